// SPDX-License-Identifier: MIT
#include "formats/pe/resource_tree_p.h"
#include "formats/pe/version_info_p.h"

#include <cstdio>

namespace kvt::pe {

using formats::ByteReader;
using formats::ByteWriter;

namespace {

// Which block a position in the tree holds; the depth of the tree follows from it.
enum class Kind { Root, StringFileInfo, StringTable, String, VarFileInfo, Var };

constexpr std::size_t align4(std::size_t v)
{
    return (v + 3) & ~std::size_t(3);
}

std::string at(std::size_t offset)
{
    return " at offset " + std::to_string(offset);
}

Bytes utf16Bytes(const std::u16string &s, bool terminate)
{
    Bytes b;
    b.reserve(2 * (s.size() + 1));
    for (char16_t c : s) {
        b.push_back(std::uint8_t(c));
        b.push_back(std::uint8_t(c >> 8));
    }
    if (terminate) {
        b.push_back(0);
        b.push_back(0);
    }
    return b;
}

// Text up to the first NUL of a UTF-16LE value.
std::u16string utf16Text(const Bytes &b)
{
    std::u16string s;
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
        const char16_t c = char16_t(formats::getU16(&b[i]));
        if (!c)
            break;
        s.push_back(c);
    }
    return s;
}

FixedFileInfo decodeFixed(const Bytes &v)
{
    ByteReader r(v);
    FixedFileInfo f;
    f.signature = r.u32();
    f.strucVersion = r.u32();
    f.fileVersionMS = r.u32();
    f.fileVersionLS = r.u32();
    f.productVersionMS = r.u32();
    f.productVersionLS = r.u32();
    f.fileFlagsMask = r.u32();
    f.fileFlags = r.u32();
    f.fileOS = r.u32();
    f.fileType = r.u32();
    f.fileSubtype = r.u32();
    f.fileDateMS = r.u32();
    f.fileDateLS = r.u32();
    return f;
}

Bytes encodeFixed(const FixedFileInfo &f)
{
    ByteWriter w;
    for (std::uint32_t v : {f.signature, f.strucVersion, f.fileVersionMS, f.fileVersionLS,
                            f.productVersionMS, f.productVersionLS, f.fileFlagsMask, f.fileFlags,
                            f.fileOS, f.fileType, f.fileSubtype, f.fileDateMS, f.fileDateLS})
        w.u32(v);
    return std::move(w.bytes());
}

bool isLeaf(Kind k)
{
    return k == Kind::String || k == Kind::Var;
}

const char *kindName(Kind k)
{
    switch (k) {
    case Kind::Root:
        return "VS_VERSIONINFO";
    case Kind::StringFileInfo:
        return "StringFileInfo";
    case Kind::StringTable:
        return "StringTable";
    case Kind::String:
        return "String";
    case Kind::VarFileInfo:
        return "VarFileInfo";
    case Kind::Var:
        return "Var";
    }
    return "block";
}

class Parser
{
public:
    explicit Parser(const std::uint8_t *data)
        : m_data(data)
    {
    }

    // Reads the block at begin, which must end by limit; *end is its last byte + 1.
    Status block(std::size_t begin, std::size_t limit, Kind kind, VersionBlock *out,
                 std::size_t *end)
    {
        Header h;
        Status st = header(begin, limit, kind, &h);
        if (!st)
            return st;
        if (kind == Kind::Root && h.key != u"VS_VERSION_INFO")
            return Status::at(Error::BadMagic, "VS_VERSIONINFO.szKey",
                              "the version resource does not start with VS_VERSION_INFO", begin);
        if (kind == Kind::StringFileInfo || kind == Kind::VarFileInfo) {
            // A child of the root: its key says what it is.
            if (h.key == u"VarFileInfo") {
                kind = Kind::VarFileInfo;
            } else if (h.key == u"StringFileInfo") {
                kind = Kind::StringFileInfo;
            } else {
                out->opaque = true;
                out->key = h.key;
                out->raw.assign(m_data + begin, m_data + h.blockEnd);
                *end = h.blockEnd;
                return Status::okay();
            }
        }
        out->key = std::move(h.key);
        out->type = h.type;
        out->valueLength = h.valueLength;
        *end = h.blockEnd;
        if (isLeaf(kind))
            return leafValue(h, kind, begin, out);
        return children(h, kind, begin, out);
    }

private:
    // The fields every block starts with: wLength, wValueLength, wType, szKey.
    struct Header
    {
        std::uint16_t length = 0, valueLength = 0, type = 0;
        std::u16string key;
        std::size_t blockEnd = 0, keyEnd = 0;
        std::string what; // the block's kind and offset, for messages
    };

    Status header(std::size_t begin, std::size_t limit, Kind kind, Header *h) const
    {
        ByteReader r(m_data, limit);
        r.seek(begin);
        h->length = r.u16();
        h->valueLength = r.u16();
        h->type = r.u16();
        h->what = std::string(kindName(kind)) + at(begin);
        if (!r.ok())
            return Status::at(Error::Truncated, "version block",
                              h->what + ": the block header is cut off", begin);
        if (h->length < VersionBlockHeaderSize)
            return Status::at(Error::BadValue, "version block.wLength",
                              h->what + ": length " + std::to_string(h->length)
                                  + " is shorter than the block header",
                              begin);
        if (h->length > limit - begin)
            return Status::at(Error::OutOfRange, "version block.wLength",
                              h->what + ": length " + std::to_string(h->length)
                                  + " runs past its parent, which ends at " + std::to_string(limit),
                              begin);
        h->blockEnd = begin + h->length;
        ByteReader k(m_data, h->blockEnd);
        k.seek(begin + VersionBlockHeaderSize);
        for (;;) {
            const char16_t c = char16_t(k.u16());
            if (!k.ok())
                return Status::at(Error::Truncated, "version block.szKey",
                                  h->what + ": the key has no terminator inside the block", begin);
            if (!c)
                break;
            h->key.push_back(c);
        }
        h->keyEnd = k.pos();
        return Status::okay();
    }

    // A String or Var: everything after the key is its value.
    Status leafValue(const Header &h, Kind kind, std::size_t begin, VersionBlock *out) const
    {
        const std::size_t valueStart = align4(h.keyEnd);
        if (valueStart < h.blockEnd)
            out->value.assign(m_data + valueStart, m_data + h.blockEnd);
        else
            out->paddedLength = h.blockEnd > h.keyEnd;
        if (kind == Kind::String && h.type == 1 && out->value.size() % 2)
            return Status::at(Error::BadValue, "version block.Value",
                              h.what + ": the text value has an odd number of bytes", begin);
        return Status::okay();
    }

    // A block with children: its value (the fixed file info of the root), then the children.
    Status children(const Header &h, Kind kind, std::size_t begin, VersionBlock *out)
    {
        const std::size_t valueStart = align4(h.keyEnd);
        std::size_t valueSize = h.valueLength;
        if (kind != Kind::Root && h.type == 1)
            valueSize = std::size_t(h.valueLength) * 2;
        std::size_t contentEnd = h.keyEnd;
        if (valueSize) {
            if (valueStart > h.blockEnd || valueSize > h.blockEnd - valueStart)
                return Status::at(Error::OutOfRange, "version block.wValueLength",
                                  h.what + ": the value runs past the block", begin);
            out->value.assign(m_data + valueStart, m_data + valueStart + valueSize);
            contentEnd = valueStart + valueSize;
        }
        const Kind childKind = kind == Kind::Root             ? Kind::StringFileInfo
                               : kind == Kind::StringFileInfo ? Kind::StringTable
                               : kind == Kind::StringTable    ? Kind::String
                                                              : Kind::Var;
        // Every child is at least a header long, so the loop ends.
        for (std::size_t pos = align4(contentEnd); pos < h.blockEnd; pos = align4(contentEnd)) {
            VersionBlock child;
            std::size_t childEnd = 0;
            const Status st = block(pos, h.blockEnd, childKind, &child, &childEnd);
            if (!st)
                return st;
            out->children.push_back(std::move(child));
            contentEnd = childEnd;
        }
        out->paddedLength = h.blockEnd > contentEnd;
        return Status::okay();
    }

    const std::uint8_t *m_data;
};

Status writeBlock(ByteWriter &w, const VersionBlock &b, Kind kind, const Bytes &value)
{
    if (b.opaque) {
        w.append(b.raw);
        return Status::okay();
    }
    const std::size_t start = w.size();
    w.u16(0);
    w.u16(b.valueLength);
    w.u16(b.type);
    w.append(utf16Bytes(b.key, true));
    if (!value.empty()) {
        w.alignTo(4);
        w.append(value);
    }
    if (!isLeaf(kind)) {
        for (const VersionBlock &c : b.children) {
            w.alignTo(4);
            Kind ck = Kind::Var;
            if (kind == Kind::Root)
                ck = c.key == u"VarFileInfo" ? Kind::VarFileInfo : Kind::StringFileInfo;
            else if (kind == Kind::StringFileInfo)
                ck = Kind::StringTable;
            else if (kind == Kind::StringTable)
                ck = Kind::String;
            const Status st = writeBlock(w, c, ck, c.value);
            if (!st)
                return st;
        }
    }
    if (b.paddedLength)
        w.alignTo(4);
    const std::size_t length = w.size() - start;
    if (length > 0xFFFF)
        return Status::at(Error::TooLarge, "version block",
                          "the version block \"" + toUtf8(b.key) + "\" would be "
                              + std::to_string(length)
                              + " bytes, more than a version block can hold");
    formats::putU16(w.bytes().data() + start, std::uint16_t(length));
    return Status::okay();
}

VersionBlock textBlock(const std::u16string &key)
{
    VersionBlock b;
    b.key = key;
    b.type = 1;
    return b;
}

void setStringValue(VersionBlock &s, const std::u16string &value)
{
    s.type = 1;
    s.value = utf16Bytes(value, true);
    s.valueLength = std::uint16_t(value.size() + 1);
    s.paddedLength = false;
}

std::u16string hex4(std::uint16_t v)
{
    static const char digits[] = "0123456789ABCDEF";
    std::u16string s;
    for (int shift = 12; shift >= 0; shift -= 4)
        s.push_back(char16_t(digits[(v >> shift) & 0xF]));
    return s;
}

bool parseHex4(const std::u16string &s, std::size_t from, std::uint16_t *out)
{
    std::uint16_t v = 0;
    for (std::size_t i = from; i < from + 4; ++i) {
        const char16_t c = s[i];
        int d = -1;
        if (c >= u'0' && c <= u'9')
            d = c - u'0';
        else if (c >= u'a' && c <= u'f')
            d = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        if (d < 0)
            return false;
        v = std::uint16_t(v << 4 | d);
    }
    *out = v;
    return true;
}

VersionBlock *translationVar(VersionInfo &info, bool create)
{
    VersionBlock *vfi = info.root.child(u"VarFileInfo");
    if (!vfi) {
        if (!create)
            return nullptr;
        info.root.children.push_back(textBlock(u"VarFileInfo"));
        vfi = &info.root.children.back();
    }
    VersionBlock *var = vfi->child(u"Translation");
    if (!var && create) {
        VersionBlock t;
        t.key = u"Translation";
        t.type = 0;
        vfi->children.push_back(std::move(t));
        var = &vfi->children.back();
    }
    return var;
}

} // namespace

std::string VersionNumber::text() const
{
    return std::to_string(parts[0]) + '.' + std::to_string(parts[1]) + '.'
           + std::to_string(parts[2]) + '.' + std::to_string(parts[3]);
}

bool parseVersionNumber(const std::string &text, VersionNumber *out)
{
    VersionNumber v;
    std::size_t part = 0, i = 0;
    if (text.empty())
        return false;
    for (;;) {
        if (part >= 4 || i >= text.size() || text[i] < '0' || text[i] > '9')
            return false;
        std::uint32_t n = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            n = n * 10 + std::uint32_t(text[i++] - '0');
            if (n > 0xFFFF)
                return false;
        }
        v.parts[part++] = std::uint16_t(n);
        if (i == text.size())
            break;
        if (text[i++] != '.')
            return false;
    }
    *out = v;
    return true;
}

const VersionBlock *VersionBlock::child(const std::u16string &k) const
{
    for (const VersionBlock &c : children)
        if (!c.opaque && c.key == k)
            return &c;
    return nullptr;
}

VersionBlock *VersionBlock::child(const std::u16string &k)
{
    for (VersionBlock &c : children)
        if (!c.opaque && c.key == k)
            return &c;
    return nullptr;
}

Status parseVersionInfo(const std::uint8_t *data, std::size_t size, VersionInfo *out)
{
    VersionInfo info;
    Parser p(data);
    std::size_t end = 0;
    const Status st = p.block(0, size, Kind::Root, &info.root, &end);
    if (!st)
        return st.within("malformed version resource");
    if (!info.root.value.empty()) {
        if (info.root.value.size() != FixedFileInfoSize)
            return Status::at(Error::BadValue, "VS_FIXEDFILEINFO",
                              "malformed version resource: the fixed file info is "
                                  + std::to_string(info.root.value.size()) + " bytes, not 52");
        info.fixed = decodeFixed(info.root.value);
        if (info.fixed.signature != FixedFileInfoSignature)
            return Status::at(
                Error::BadMagic, "VS_FIXEDFILEINFO.dwSignature",
                "malformed version resource: the fixed file info has a wrong signature");
        info.hasFixed = true;
    }
    info.tail.assign(data + end, data + size);
    *out = std::move(info);
    return Status::okay();
}

Status serializeVersionInfo(const VersionInfo &info, Bytes *out)
{
    ByteWriter w;
    VersionBlock root = info.root;
    if (info.hasFixed) {
        root.value = encodeFixed(info.fixed);
        root.valueLength = std::uint16_t(FixedFileInfoSize);
    }
    const Status st = writeBlock(w, root, Kind::Root, root.value);
    if (!st)
        return st;
    w.append(info.tail);
    *out = std::move(w.bytes());
    return Status::okay();
}

VersionInfo newVersionInfo(std::uint16_t language)
{
    VersionInfo info;
    info.root.key = u"VS_VERSION_INFO";
    info.root.type = 0;
    info.root.valueLength = std::uint16_t(FixedFileInfoSize);
    info.hasFixed = true;
    info.root.value = encodeFixed(info.fixed);
    VersionBlock sfi = textBlock(u"StringFileInfo");
    sfi.children.push_back(textBlock(hex4(language) + hex4(UnicodeCodepage)));
    info.root.children.push_back(std::move(sfi));
    VersionBlock *var = translationVar(info, true);
    formats::ByteWriter w;
    w.u16(language);
    w.u16(UnicodeCodepage);
    var->value = std::move(w.bytes());
    var->valueLength = 4;
    return info;
}

std::vector<VersionStringTable> versionStringTables(const VersionInfo &info)
{
    std::vector<VersionStringTable> tables;
    for (const VersionBlock &sfi : info.root.children) {
        if (sfi.opaque || sfi.key != u"StringFileInfo")
            continue;
        for (const VersionBlock &t : sfi.children) {
            VersionStringTable table;
            table.key = t.key;
            if (t.key.size() == 8) {
                std::uint16_t lang = 0, cp = 0;
                if (parseHex4(t.key, 0, &lang) && parseHex4(t.key, 4, &cp)) {
                    table.language = lang;
                    table.codepage = cp;
                }
            }
            for (const VersionBlock &s : t.children)
                table.strings.emplace_back(s.key, utf16Text(s.value));
            tables.push_back(std::move(table));
        }
    }
    return tables;
}

std::vector<std::pair<std::uint16_t, std::uint16_t>> versionTranslations(const VersionInfo &info)
{
    std::vector<std::pair<std::uint16_t, std::uint16_t>> out;
    const VersionBlock *vfi = info.root.child(u"VarFileInfo");
    const VersionBlock *var = vfi ? vfi->child(u"Translation") : nullptr;
    if (!var)
        return out;
    for (std::size_t i = 0; i + 3 < var->value.size(); i += 4)
        out.emplace_back(formats::getU16(&var->value[i]), formats::getU16(&var->value[i + 2]));
    return out;
}

void setVersionString(VersionInfo &info, const std::u16string &key, const std::u16string &value)
{
    VersionBlock *sfi = info.root.child(u"StringFileInfo");
    if (!sfi) {
        // String information goes before the var information, as resource compilers write it.
        std::size_t at = 0;
        while (at < info.root.children.size()
               && !(!info.root.children[at].opaque && info.root.children[at].key == u"VarFileInfo"))
            ++at;
        info.root.children.insert(info.root.children.begin() + std::ptrdiff_t(at),
                                  textBlock(u"StringFileInfo"));
        sfi = &info.root.children[at];
    }
    if (sfi->children.empty()) {
        const auto translations = versionTranslations(info);
        std::uint16_t lang = 1033, cp = UnicodeCodepage;
        if (!translations.empty()) {
            lang = translations.front().first;
            cp = translations.front().second;
        } else {
            VersionBlock *var = translationVar(info, true);
            formats::ByteWriter w;
            w.u16(lang);
            w.u16(cp);
            var->value.insert(var->value.end(), w.bytes().begin(), w.bytes().end());
            var->valueLength = std::uint16_t(var->value.size());
            sfi = info.root.child(u"StringFileInfo");
        }
        sfi->children.push_back(textBlock(hex4(lang) + hex4(cp)));
    }
    for (VersionBlock &table : sfi->children) {
        if (table.opaque)
            continue;
        VersionBlock *s = table.child(key);
        if (!s) {
            table.children.push_back(textBlock(key));
            s = &table.children.back();
        }
        setStringValue(*s, value);
        table.paddedLength = false;
    }
    sfi->paddedLength = false;
    info.root.paddedLength = false;
}

namespace {
std::u16string ascii16(const std::string &s)
{
    return std::u16string(s.begin(), s.end());
}

void ensureFixed(VersionInfo &info)
{
    if (!info.hasFixed) {
        info.hasFixed = true;
        info.fixed = FixedFileInfo {};
        info.root.valueLength = std::uint16_t(FixedFileInfoSize);
    }
}
} // namespace

void setFileVersion(VersionInfo &info, const VersionNumber &v)
{
    ensureFixed(info);
    info.fixed.fileVersionMS = v.ms();
    info.fixed.fileVersionLS = v.ls();
    setVersionString(info, u"FileVersion", ascii16(v.text()));
}

void setProductVersion(VersionInfo &info, const VersionNumber &v)
{
    ensureFixed(info);
    info.fixed.productVersionMS = v.ms();
    info.fixed.productVersionLS = v.ls();
    setVersionString(info, u"ProductVersion", ascii16(v.text()));
}

} // namespace kvt::pe
