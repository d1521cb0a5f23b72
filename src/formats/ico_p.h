// SPDX-License-Identifier: MIT
// The ICO file's directory: ICONDIR (6 bytes) and its first ICONDIRENTRY (16 bytes).
#pragma once

#include "formats/byte_reader_p.h"

#include <array>
#include <cstdint>

namespace kvt::formats {

constexpr std::size_t IconDirSize = 6;
constexpr std::size_t IconDirEntrySize = 16;
constexpr std::size_t IconHeadSize = IconDirSize + IconDirEntrySize;
constexpr std::size_t GroupIconDirSize = 20; // GRPICONDIR + one GRPICONDIRENTRY, packed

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

// Decodes the first 22 bytes of an ICO file. The header must declare icons (type 1, not a
// cursor) and the image must lie wholly inside a file of fileSize bytes and be non-empty;
// ICO has no magic number, so nothing else is judged.
Status parseIconHead(const std::uint8_t *head, std::size_t headSize, std::uint64_t fileSize,
                     IconHead *out);

// The RT_GROUP_ICON payload for one image whose RT_ICON resource has id imageId.
std::array<std::uint8_t, GroupIconDirSize> groupIconDir(const IconHead &head,
                                                        std::uint16_t imageId);

} // namespace kvt::formats
