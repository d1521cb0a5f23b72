// SPDX-License-Identifier: MIT
// Reading a shell link: header, IDList, LinkInfo, StringData, ExtraData.
#include "formats/lnk/lnk_parts_p.h"

#include <cstring>

namespace kvt::lnk {

using namespace detail;

namespace {
constexpr std::uint32_t StringFlags[StringCount] = {HasName, HasRelativePath, HasWorkingDir,
                                                    HasArguments, HasIconLocation};
constexpr const char *StringNames[StringCount] = {"NAME_STRING", "RELATIVE_PATH", "WORKING_DIR",
                                                  "COMMAND_LINE_ARGUMENTS", "ICON_LOCATION"};
// ExtraData: a BlockSize below 4 is the terminal block, [MS-SHLLINK] 2.5.
constexpr std::uint32_t TerminalBlockLimit = 4;
constexpr std::uint32_t MinBlockSize = 8;

Status fail(Error code, const char *what, const char *detail, std::uint64_t offset)
{
    return Status::at(code, what, std::string(what) + ": " + detail, offset);
}

// Joins a base path and a suffix with exactly one backslash between them.
std::u16string joinPath(std::u16string base, const std::u16string &suffix)
{
    if (suffix.empty())
        return base;
    if (!base.empty() && base.back() != u'\\')
        base.push_back(u'\\');
    return base + suffix;
}

void stripTrailingNuls(std::u16string *s)
{
    while (!s->empty() && s->back() == u'\0')
        s->pop_back();
}
} // namespace

std::u16string ShellLink::target() const
{
    if (hasLinkInfo && !(linkFlags & ForceNoLinkInfo)) {
        const LinkInfo &li = linkInfo;
        const std::u16string suffix = li.hasCommonPathSuffixUnicode
                                          ? li.commonPathSuffixUnicode
                                          : decodeAnsi(li.commonPathSuffix);
        if (li.flags & 0x1) {
            if (li.hasLocalBasePathUnicode && !li.localBasePathUnicode.empty())
                return joinPath(li.localBasePathUnicode, suffix);
            if (!li.localBasePath.empty())
                return joinPath(decodeAnsi(li.localBasePath), suffix);
        }
        if (li.flags & 0x2) {
            const std::u16string net =
                li.hasNetNameUnicode ? li.netNameUnicode : decodeAnsi(li.netName);
            if (!net.empty())
                return joinPath(net, suffix);
        }
    }
    return idListPath;
}

namespace {

// [MS-SHLLINK] 2.1 ShellLinkHeader: 0x4C bytes, fixed size and CLSID.
Status readHeader(ByteReader &r, ShellLink *l)
{
    const std::uint32_t headerSize = r.u32();
    const Bytes clsid = r.take(16);
    l->linkFlags = r.u32();
    l->fileAttributes = r.u32();
    l->creationTime = r.u64();
    l->accessTime = r.u64();
    l->writeTime = r.u64();
    l->fileSize = r.u32();
    l->iconIndex = std::int32_t(r.u32());
    l->showCommand = r.u32();
    l->hotKey = r.u16();
    r.skip(10); // reserved
    if (!r.ok())
        return Status::at(Error::Truncated, "ShellLinkHeader", "header: truncated", 0);
    if (headerSize != HeaderSize)
        return Status::at(Error::BadMagic, "ShellLinkHeader.HeaderSize", "header: size is not 0x4C",
                          0);
    if (std::memcmp(clsid.data(), ShellLinkClsid, sizeof ShellLinkClsid) != 0)
        return Status::at(Error::BadMagic, "ShellLinkHeader.LinkCLSID",
                          "header: not the shell-link CLSID", 4);
    return Status::okay();
}

// [MS-SHLLINK] 2.3 LinkInfo: its size first, then the structure within that size.
Status readLinkInfoBlock(const std::uint8_t *data, ByteReader &r, ShellLink *l)
{
    const std::size_t at = r.pos();
    const std::uint32_t infoSize = r.u32();
    if (!r.ok())
        return Status::at(Error::Truncated, "LinkInfo", "LinkInfo: flag set without its data", at);
    if (infoSize < 4 || !r.seek(at) || !r.canRead(infoSize))
        return Status::at(Error::OutOfRange, "LinkInfo", "LinkInfo: size overruns the file", at);
    const Status st = readLinkInfo(data + at, infoSize, &l->linkInfo);
    if (!st)
        return st;
    r.skip(infoSize);
    l->hasLinkInfo = true;
    return Status::okay();
}

// [MS-SHLLINK] 2.4 StringData: a count of characters, then ANSI or UTF-16 text.
Status readStringData(const std::uint8_t *data, ByteReader &r, ShellLink *l)
{
    const bool unicode = l->linkFlags & IsUnicode;
    l->stringData.offset = r.pos();
    for (int i = 0; i < StringCount; ++i) {
        if (!(l->linkFlags & StringFlags[i]))
            continue;
        StringField &f = l->strings[i];
        f.span.offset = r.pos();
        const std::uint64_t count = r.u16();
        const std::uint64_t bytes = unicode ? 2 * count : count;
        if (!r.ok())
            return fail(Error::Truncated, StringNames[i], "flag set without its data",
                        f.span.offset);
        if (!r.canRead(bytes))
            return fail(Error::OutOfRange, StringNames[i], "overruns the file", f.span.offset);
        const std::uint8_t *p = data + r.pos();
        if (unicode)
            f.text = utf16FromBytes(p, std::size_t(count));
        else
            f.text = decodeAnsi(std::string(reinterpret_cast<const char *>(p), std::size_t(count)));
        stripTrailingNuls(&f.text);
        r.skip(bytes);
        f.span.size = r.pos() - f.span.offset;
        f.present = true;
    }
    l->stringData.size = r.pos() - l->stringData.offset;
    return Status::okay();
}

// [MS-SHLLINK] 2.5 ExtraData: blocks of BlockSize and signature, up to the terminal block.
Status readExtraData(ByteReader &r, ShellLink *l)
{
    l->extraData.offset = r.pos();
    while (r.remaining() > 0) {
        const std::size_t at = r.pos();
        const std::uint32_t blockSize = r.u32();
        if (!r.ok())
            return Status::at(Error::Truncated, "ExtraData", "ExtraData: block size truncated", at);
        if (blockSize < TerminalBlockLimit) {
            l->hasTerminalBlock = true;
            break;
        }
        if (blockSize < MinBlockSize)
            return Status::at(Error::BadValue, "ExtraData", "ExtraData: block shorter than 8 bytes",
                              at);
        if (!r.canRead(std::uint64_t(blockSize) - 4))
            return Status::at(Error::OutOfRange, "ExtraData", "ExtraData: block overruns the file",
                              at);
        const std::uint32_t signature = r.u32();
        r.skip(blockSize - 8);
        l->extraBlocks.push_back(ExtraBlock {signature, Span {at, blockSize}});
    }
    l->extraData.size = r.pos() - l->extraData.offset;
    return Status::okay();
}

} // namespace

Status readShellLink(const std::uint8_t *data, std::size_t size, ShellLink *out)
{
    ShellLink l;
    ByteReader r(data, size);
    Status st = readHeader(r, &l);
    if (st && (l.linkFlags & HasLinkTargetIdList)) {
        st = readIdList(r, &l.idItems); // [MS-SHLLINK] 2.2 LinkTargetIDList
        if (st)
            l.idListPath = idListPath(data, l.idItems);
    }
    if (st && (l.linkFlags & HasLinkInfo))
        st = readLinkInfoBlock(data, r, &l);
    if (st)
        st = readStringData(data, r, &l);
    if (st)
        st = readExtraData(r, &l);
    if (!st)
        return st;
    *out = std::move(l);
    return Status::okay();
}

} // namespace kvt::lnk
