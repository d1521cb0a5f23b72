// SPDX-License-Identifier: MIT
// Writing a new shell link, and replacing the icon location of an existing one.
#include "formats/lnk/lnk_parts_p.h"

namespace kvt::lnk {

using namespace detail;

namespace {
constexpr std::uint32_t FileAttributeDirectory = 0x10;
constexpr std::uint32_t FileAttributeArchive = 0x20;
constexpr std::uint32_t ShowNormal = 1; // SW_SHOWNORMAL
constexpr std::size_t MaxStringChars = 0xFFFF;

bool isDriveLetter(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// Characters no Windows file name may hold.
bool validComponent(const std::u16string &name)
{
    for (const char16_t c : name) {
        if (c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'/' || c == u'|'
            || c == u'?' || c == u'*')
            return false;
    }
    return true;
}

void putCountedString(ByteWriter &w, const std::u16string &text, bool unicode)
{
    w.u16(std::uint16_t(text.size()));
    if (unicode) {
        putUtf16(w, text);
    } else {
        const std::string ansi = encodeAnsi(text);
        w.append(reinterpret_cast<const std::uint8_t *>(ansi.data()), ansi.size());
    }
}
} // namespace

Status writeShellLink(const NewLink &link, Bytes *out)
{
    const std::u16string &t = link.target;
    if (t.size() < 3 || !isDriveLetter(t[0]) || t[1] != u':' || t[2] != u'\\')
        return Status::at(Error::BadValue, "target", "target: not an absolute drive path");
    std::vector<std::u16string> components;
    for (std::size_t pos = 3; pos < t.size();) {
        std::size_t next = t.find(u'\\', pos);
        if (next == std::u16string::npos)
            next = t.size();
        if (next > pos) {
            components.push_back(t.substr(pos, next - pos));
            if (!validComponent(components.back()))
                return Status::at(Error::BadValue, "target",
                                  "target: a path component holds a character Windows refuses");
        }
        pos = next + 1;
    }
    const std::u16string drive = t.substr(0, 3);
    std::u16string path = drive;
    std::u16string folder = drive;
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0)
            path.push_back(u'\\');
        path += components[i];
        if (i + 2 == components.size())
            folder = path;
    }
    const bool isFolder = link.targetIsFolder || components.empty();
    if (path.size() > MaxStringChars || link.iconLocation.size() > MaxStringChars)
        return Status::at(Error::TooLarge, "target", "target: path too long");

    std::uint32_t flags = HasLinkTargetIdList | HasLinkInfo | HasWorkingDir | IsUnicode;
    if (!link.iconLocation.empty())
        flags |= HasIconLocation;

    ByteWriter w;
    w.u32(std::uint32_t(HeaderSize));
    w.append(ShellLinkClsid, sizeof ShellLinkClsid);
    w.u32(flags);
    w.u32(isFolder ? FileAttributeDirectory : FileAttributeArchive);
    w.u64(link.creationTime);
    w.u64(link.accessTime);
    w.u64(link.writeTime);
    w.u32(isFolder ? 0 : link.fileSize);
    w.u32(std::uint32_t(link.iconIndex));
    w.u32(ShowNormal);
    w.u16(0); // no hot key
    w.zeros(10); // reserved

    const Status st = buildIdList(drive, components, isFolder, link.fileSize, w);
    if (!st)
        return st;
    buildLinkInfo(path, w);
    putCountedString(w, folder, true);
    if (!link.iconLocation.empty())
        putCountedString(w, link.iconLocation, true);
    w.u32(0); // terminal block

    // What we write must read back as what we meant.
    ShellLink check;
    const Status back = readShellLink(w.bytes(), &check);
    if (!back)
        return back;
    if (check.target() != path || check.idListPath != path)
        return Status::at(Error::ReadBack, "target", "target: does not read back as written");
    *out = std::move(w.bytes());
    return Status::okay();
}

Status setIconLocation(const Bytes &in, const std::u16string &iconLocation, std::int32_t index,
                       Bytes *out)
{
    ShellLink l;
    const Status st = readShellLink(in, &l);
    if (!st)
        return st;
    if (iconLocation.size() > MaxStringChars)
        return Status::at(Error::TooLarge, "ICON_LOCATION", "ICON_LOCATION: too long");

    // An ANSI link keeps its encoding unless the new path does not fit the code page;
    // then every string moves to UTF-16, with the same text.
    const bool wasUnicode = l.linkFlags & IsUnicode;
    bool fitsAnsi = true;
    if (!wasUnicode)
        encodeAnsi(iconLocation, &fitsAnsi);
    const bool toUnicode = !wasUnicode && !fitsAnsi;
    const bool unicode = wasUnicode || toUnicode;

    std::uint32_t flags = l.linkFlags & ~std::uint32_t(HasExpIcon);
    if (iconLocation.empty())
        flags &= ~std::uint32_t(HasIconLocation);
    else
        flags |= HasIconLocation;
    if (toUnicode)
        flags |= IsUnicode;

    ByteWriter w;
    w.append(in.data(), l.stringData.offset);
    formats::putU32(w.bytes().data() + LinkFlagsOffset, flags);
    formats::putU32(w.bytes().data() + IconIndexOffset, std::uint32_t(index));
    for (int i = 0; i < StringCount; ++i) {
        const StringField &f = l.strings[i];
        if (i == int(StringId::IconLocation)) {
            if (!iconLocation.empty())
                putCountedString(w, iconLocation, unicode);
        } else if (f.present) {
            if (toUnicode)
                putCountedString(w, f.text, true);
            else
                w.append(in.data() + f.span.offset, f.span.size);
        }
    }
    // The expandable icon location describes the old icon: drop it with its flag.
    std::size_t blocksEnd = l.extraData.offset;
    for (const ExtraBlock &b : l.extraBlocks) {
        if (b.signature != IconEnvironmentBlockSignature)
            w.append(in.data() + b.span.offset, b.span.size);
        blocksEnd = b.span.end();
    }
    w.append(in.data() + blocksEnd, in.size() - blocksEnd);

    ShellLink check;
    const Status back = readShellLink(w.bytes(), &check);
    if (!back)
        return back;
    if (check.string(StringId::IconLocation).text != iconLocation || check.target() != l.target())
        return Status::at(Error::ReadBack, "ICON_LOCATION",
                          "ICON_LOCATION: does not read back as written");
    *out = std::move(w.bytes());
    return Status::okay();
}

} // namespace kvt::lnk
