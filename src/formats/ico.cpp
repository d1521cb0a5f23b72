// SPDX-License-Identifier: MIT
#include "formats/ico_p.h"

#include "formats/pe/icon_group_p.h"

#include <algorithm>

namespace kvt::formats {

Status parseIconHead(const std::uint8_t *head, std::size_t headSize, std::uint64_t fileSize,
                     IconHead *out)
{
    ByteReader r(head, headSize);
    IconHead h;
    h.reserved = r.u16();
    h.type = r.u16();
    h.count = r.u16();
    const pe::IconFormat f = pe::readIconFormat(r);
    h.width = f.width;
    h.height = f.height;
    h.colorCount = f.colorCount;
    h.entryReserved = f.reserved;
    h.planes = f.planes;
    h.bitCount = f.bitCount;
    h.imageSize = r.u32();
    h.imageOffset = r.u32();
    if (!r.ok() || fileSize < IconHeadSize)
        return Status::at(Error::Truncated, "ICONDIR",
                          "the file is too short for an icon directory");
    // Type 2 is a cursor file, laid out alike; only type 1 holds icons.
    if (h.type == 2)
        return Status::at(Error::Unsupported, "ICONDIR.idType", "it is a cursor file, not an icon");
    if (h.type != 1)
        return Status::at(Error::BadMagic, "ICONDIR.idType",
                          "its header declares type " + std::to_string(h.type) + ", not an icon");
    if (h.imageSize == 0)
        return Status::at(Error::BadValue, "ICONDIRENTRY.dwBytesInRes",
                          "the first icon image is empty");
    // 64-bit sum: both fields are 32-bit and come straight from the file.
    if (std::uint64_t(h.imageOffset) + h.imageSize > fileSize)
        return Status::at(Error::OutOfRange, "ICONDIRENTRY.dwImageOffset",
                          "the first icon image lies outside the file");
    *out = h;
    return Status::okay();
}

std::array<std::uint8_t, GroupIconDirSize> groupIconDir(const IconHead &h, std::uint16_t imageId)
{
    pe::GroupIconEntry e;
    e.format =
        pe::IconFormat {h.width, h.height, h.colorCount, h.entryReserved, h.planes, h.bitCount};
    e.bytesInRes = h.imageSize;
    e.id = imageId;
    const Bytes dir = pe::buildGroupIconDir(pe::GroupIconDir {{e}});
    std::array<std::uint8_t, GroupIconDirSize> g {};
    std::copy_n(dir.begin(), std::min(dir.size(), g.size()), g.begin());
    return g;
}

} // namespace kvt::formats
