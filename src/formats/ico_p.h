// SPDX-License-Identifier: MIT
// The ICO codec: the file's directory (ICONDIR, 6 bytes, and its ICONDIRENTRYs, 16 bytes
// each) and the images it points at, a PNG or a BITMAPINFOHEADER bitmap of double height
// (the colour rows, then the AND mask).
#pragma once

#include "formats/byte_reader_p.h"
#include "formats/pe/icon_group_p.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kvt::formats {

constexpr std::size_t IconDirSize = 6;
constexpr std::size_t IconDirEntrySize = 16;
constexpr std::size_t IconHeadSize = IconDirSize + IconDirEntrySize;
constexpr std::size_t GroupIconDirSize = 20; // GRPICONDIR + one GRPICONDIRENTRY, packed

constexpr std::uint16_t CursorType = 2; // ICONDIR.idType of a cursor file; icons are 1

// What the first 4 bytes declare: 1 for an icon, CursorType for a cursor (reserved 0, then
// the type), 0 for neither. The cheap test of whether bytes mean to be an ICO file at all.
std::uint16_t iconFileType(const std::uint8_t *data, std::size_t size);

struct IconHead
{
    std::uint16_t reserved = 0;
    std::uint16_t type = 0;
    std::uint16_t count = 0;
    std::uint8_t width = 0;
    std::uint8_t height = 0;
    std::uint8_t colorCount = 0;
    std::uint8_t entryReserved = 0;
    std::uint16_t planes = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t imageSize = 0;
    std::uint32_t imageOffset = 0;
};

// Reads the first 22 bytes of an ICO file as they are, judging nothing; false when they are
// cut off.
bool readIconHead(const std::uint8_t *data, std::size_t size, IconHead *out);

// Decodes the first 22 bytes of an ICO file. The header must declare icons (type 1, not a
// cursor) and the image must lie wholly inside a file of fileSize bytes and be non-empty;
// ICO has no magic number, so nothing else is judged.
Status parseIconHead(const std::uint8_t *head, std::size_t headSize, std::uint64_t fileSize,
                     IconHead *out);

// The RT_GROUP_ICON payload for one image whose RT_ICON resource has id imageId.
std::array<std::uint8_t, GroupIconDirSize> groupIconDir(const IconHead &head,
                                                        std::uint16_t imageId);

struct IconDirEntry
{
    pe::IconFormat format;
    std::uint32_t bytes = 0; // dwBytesInRes
    std::uint32_t offset = 0; // dwImageOffset
};

struct IconDirectory
{
    bool headComplete = false; // the 6 bytes of ICONDIR are there
    std::uint16_t reserved = 0;
    std::uint16_t type = 0;
    std::uint16_t count = 0;
    std::vector<IconDirEntry> entries; // the first `count` entries, as far as the bytes hold them
};

// Reads the directory as it is, judging nothing: what to make of a cut-off directory or an
// entry outside the file is the caller's choice.
IconDirectory readIconDirectory(const std::uint8_t *data, std::size_t size);

// Whether the image of `bytes` bytes at `offset` lies wholly inside a file of fileSize bytes.
constexpr bool imageInside(std::uint32_t offset, std::uint32_t bytes, std::uint64_t fileSize)
{
    // 64-bit sum: both fields are 32-bit and come straight from the file.
    return std::uint64_t(offset) + bytes <= fileSize;
}

// Whether an icon image is a PNG (by its 8-byte signature) rather than a bitmap.
bool isPngImage(const std::uint8_t *data, std::size_t size);

constexpr std::size_t DibHeaderSize = 40; // BITMAPINFOHEADER

// The bitmap of an icon image and where its parts lie.
struct IconDib
{
    std::uint32_t headerSize = 0; // biSize
    std::int32_t width = 0;
    std::int32_t height = 0; // biHeight: the colour rows and the mask rows
    std::uint16_t planes = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = 0; // 0 BI_RGB, 3 BI_BITFIELDS
    std::uint32_t colorsUsed = 0;

    std::uint32_t rows = 0; // the picture's height, half of biHeight
    std::uint32_t colours = 0; // palette entries (bit counts of 8 and less)
    std::uint64_t pixelOffset = 0; // after the header and the palette (or the bitfield masks)
    std::uint64_t stride = 0; // bytes per colour row, padded to 32 bits
    std::uint64_t maskOffset = 0;
    std::uint64_t maskStride = 0;
    bool hasMask = false; // the AND mask rows are all there
};

// Reads and judges an icon image's bitmap: a header of 40 bytes or more within the image,
// a positive size of at most maxSide a side, 1, 4, 8, 16, 24 or 32 bits a pixel,
// uncompressed (or bitfields), and its palette and colour rows inside the image.
Status parseIconDib(const std::uint8_t *data, std::size_t size, std::uint32_t maxSide,
                    IconDib *out);

} // namespace kvt::formats
