// SPDX-License-Identifier: MIT
// Shell links (".lnk"), [MS-SHLLINK]: reading, writing a new link, and setting the icon
// location of an existing one. Bytes in, bytes out: no file I/O here, and no Qt.
#pragma once

#include "formats/byte_reader_p.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvt::lnk {

using formats::Bytes;
using formats::Error;
using formats::Status;

// ShellLinkHeader.LinkFlags, [MS-SHLLINK] 2.1.1.
enum LinkFlag : std::uint32_t {
    HasLinkTargetIdList = 0x00000001,
    HasLinkInfo = 0x00000002,
    HasName = 0x00000004,
    HasRelativePath = 0x00000008,
    HasWorkingDir = 0x00000010,
    HasArguments = 0x00000020,
    HasIconLocation = 0x00000040,
    IsUnicode = 0x00000080,
    ForceNoLinkInfo = 0x00000100,
    HasExpIcon = 0x00004000,
};

// Where a structure lies in the link's bytes.
struct Span
{
    std::size_t offset = 0;
    std::size_t size = 0;
    std::size_t end() const { return offset + size; }
};

// LinkInfo, [MS-SHLLINK] 2.3: only the pieces that name the target.
struct LinkInfo
{
    std::uint32_t flags = 0; // 1: VolumeIDAndLocalBasePath, 2: CommonNetworkRelativeLink
    std::uint32_t driveType = 0; // from the VolumeID
    std::string localBasePath; // in the ANSI code page
    std::string commonPathSuffix;
    std::string netName;
    std::u16string localBasePathUnicode; // empty when the link has none
    std::u16string commonPathSuffixUnicode;
    std::u16string netNameUnicode;
    bool hasLocalBasePathUnicode = false;
    bool hasCommonPathSuffixUnicode = false;
    bool hasNetNameUnicode = false;
};

// The StringData fields in their on-disk order, [MS-SHLLINK] 2.4.
enum class StringId { Name, RelativePath, WorkingDir, Arguments, IconLocation };
constexpr int StringCount = 5;

struct StringField
{
    bool present = false;
    std::u16string text; // trailing NULs stripped
    Span span; // the count and the characters
};

// One ExtraData block, [MS-SHLLINK] 2.5, kept as raw bytes in the link.
struct ExtraBlock
{
    std::uint32_t signature = 0;
    Span span;
};
constexpr std::uint32_t IconEnvironmentBlockSignature = 0xA0000007;

struct ShellLink
{
    // ShellLinkHeader, [MS-SHLLINK] 2.1
    std::uint32_t linkFlags = 0;
    std::uint32_t fileAttributes = 0;
    std::uint64_t creationTime = 0;
    std::uint64_t accessTime = 0;
    std::uint64_t writeTime = 0;
    std::uint32_t fileSize = 0;
    std::int32_t iconIndex = 0;
    std::uint32_t showCommand = 0;
    std::uint16_t hotKey = 0;

    std::vector<Span> idItems; // each ItemID, its size field included
    std::u16string idListPath; // the file-system path the IDList names; empty if none
    bool hasLinkInfo = false;
    LinkInfo linkInfo;
    StringField strings[StringCount];
    Span stringData; // from the first counted string to the ExtraData
    std::vector<ExtraBlock> extraBlocks;
    Span extraData; // all blocks and the terminal block, when present
    bool hasTerminalBlock = false;

    const StringField &string(StringId id) const { return strings[int(id)]; }
    // The path the link points to: the LinkInfo's Unicode local path, else its ANSI
    // path with the suffix, else its network share with the suffix, else the IDList's
    // long names. Empty when none of them names a path.
    std::u16string target() const;
};

// Parses a whole link. Every length and offset is checked against the buffer.
Status readShellLink(const std::uint8_t *data, std::size_t size, ShellLink *out);
inline Status readShellLink(const Bytes &bytes, ShellLink *out)
{
    return readShellLink(bytes.data(), bytes.size(), out);
}

// What a new link holds. `target` is a Windows path of the form "X:\..." (backslashes).
struct NewLink
{
    std::u16string target;
    bool targetIsFolder = false;
    std::uint32_t fileSize = 0;
    std::uint64_t creationTime = 0; // FILETIME values, 0 when unknown
    std::uint64_t accessTime = 0;
    std::uint64_t writeTime = 0;
    std::u16string iconLocation; // none when empty
    std::int32_t iconIndex = 0;
};

// Header, IDList (My Computer, the drive, one item per component), LinkInfo with the
// ANSI and Unicode local path, the target's folder as working folder, the icon location
// when given, and the terminal block.
Status writeShellLink(const NewLink &link, Bytes *out);

// The same link with its icon location and index replaced; every other field and block
// is kept byte for byte, except an expandable icon location (HasExpIcon and its block),
// which would otherwise win over the new one.
Status setIconLocation(const Bytes &in, const std::u16string &iconLocation, std::int32_t index,
                       Bytes *out);

// Windows-1252, the ANSI code page links are read and written with here.
std::u16string decodeAnsi(const std::string &text);
// Characters outside the code page become '?'; *lossless tells whether any did.
std::string encodeAnsi(const std::u16string &text, bool *lossless = nullptr);

} // namespace kvt::lnk
