// SPDX-License-Identifier: MIT
// The version resource (RT_VERSION): VS_VERSIONINFO with its VS_FIXEDFILEINFO, the
// StringFileInfo string tables and the VarFileInfo translations, as a tree of blocks that
// serializes back to the same bytes, plus the edits a build pipeline asks for.
//
// Every block is wLength, wValueLength, wType, a NUL-terminated UTF-16 key, padding to a
// 32-bit boundary, the value, then children, each starting on a 32-bit boundary. wLength
// does not count the padding after the block's last byte.
#pragma once

#include "formats/byte_reader_p.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kvt::pe {

using formats::Bytes;
using formats::Error;
using formats::Status;

constexpr std::size_t VersionBlockHeaderSize = 6;
constexpr std::size_t FixedFileInfoSize = 52;
constexpr std::uint32_t FixedFileInfoSignature = 0xFEEF04BD;
constexpr std::uint16_t UnicodeCodepage = 1200;

struct FixedFileInfo
{
    std::uint32_t signature = FixedFileInfoSignature;
    std::uint32_t strucVersion = 0x00010000;
    std::uint32_t fileVersionMS = 0;
    std::uint32_t fileVersionLS = 0;
    std::uint32_t productVersionMS = 0;
    std::uint32_t productVersionLS = 0;
    std::uint32_t fileFlagsMask = 0x3F; // VS_FFI_FILEFLAGSMASK
    std::uint32_t fileFlags = 0;
    std::uint32_t fileOS = 0x00040004; // VOS_NT_WINDOWS32
    std::uint32_t fileType = 1; // VFT_APP
    std::uint32_t fileSubtype = 0;
    std::uint32_t fileDateMS = 0;
    std::uint32_t fileDateLS = 0;
};

// A version number A.B.C.D, each part 0..65535.
struct VersionNumber
{
    std::array<std::uint16_t, 4> parts {};
    std::uint32_t ms() const { return std::uint32_t(parts[0]) << 16 | parts[1]; }
    std::uint32_t ls() const { return std::uint32_t(parts[2]) << 16 | parts[3]; }
    std::string text() const;
};
// Accepts "A", "A.B", "A.B.C" or "A.B.C.D" (missing parts are 0); false on anything else.
bool parseVersionNumber(const std::string &text, VersionNumber *out);

// One block. A block the codec does not know (a child of the root other than
// StringFileInfo and VarFileInfo) is kept as its raw bytes.
struct VersionBlock
{
    std::u16string key;
    std::uint16_t type = 1; // 1 text, 0 binary
    std::uint16_t valueLength = 0; // as stored: words for text values, bytes for binary ones
    Bytes value; // the bytes after the key's padding (leaves: to the block's end)
    std::vector<VersionBlock> children;
    bool paddedLength = false; // wLength counts the padding after the last byte
    bool opaque = false;
    Bytes raw; // the whole block when opaque

    const VersionBlock *child(const std::u16string &k) const;
    VersionBlock *child(const std::u16string &k);
};

struct VersionInfo
{
    VersionBlock root; // key VS_VERSION_INFO; value is the fixed info when hasFixed
    bool hasFixed = false;
    FixedFileInfo fixed; // decoded from and encoded into root.value
    Bytes tail; // resource bytes after the root block (alignment padding)
};

// Reads a whole RT_VERSION payload. Lengths past their parent, blocks too short for their
// header and key, keys without a terminator, an odd-sized text value, a bad fixed-info
// signature or anything but padding after the last child are errors.
Status parseVersionInfo(const std::uint8_t *data, std::size_t size, VersionInfo *out);
inline Status parseVersionInfo(const Bytes &b, VersionInfo *out)
{
    return parseVersionInfo(b.data(), b.size(), out);
}

// The payload again; fails when a block would outgrow its 16-bit length.
Status serializeVersionInfo(const VersionInfo &info, Bytes *out);

// A complete resource: fixed info (version 0.0.0.0), one string table for language /
// codepage 1200 and its Translation var.
VersionInfo newVersionInfo(std::uint16_t language);

// The string tables, in file order.
struct VersionStringTable
{
    std::u16string key; // 8 hex digits: language then codepage
    std::uint16_t language = 0;
    std::uint16_t codepage = 0;
    std::vector<std::pair<std::u16string, std::u16string>> strings;
};
std::vector<VersionStringTable> versionStringTables(const VersionInfo &info);
// The Translation var's (language, codepage) pairs.
std::vector<std::pair<std::uint16_t, std::uint16_t>> versionTranslations(const VersionInfo &info);

// Sets key=value in every string table present (replacing or appending the string). With
// no string table, one is added for the first Translation pair (else language 1033,
// codepage 1200) and the pair is added to the Translation var.
void setVersionString(VersionInfo &info, const std::u16string &key, const std::u16string &value);
// The fixed info's file version and every "FileVersion" string.
void setFileVersion(VersionInfo &info, const VersionNumber &v);
// The fixed info's product version and every "ProductVersion" string.
void setProductVersion(VersionInfo &info, const VersionNumber &v);

} // namespace kvt::pe
