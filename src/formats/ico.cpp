// SPDX-License-Identifier: MIT
#include "formats/ico_p.h"

#include <algorithm>

namespace kvt::formats {

namespace {

IconDirEntry readEntry(ByteReader &r)
{
    IconDirEntry e;
    e.format = pe::readIconFormat(r);
    e.bytes = r.u32();
    e.offset = r.u32();
    return e;
}

} // namespace

IconDirectory readIconDirectory(const std::uint8_t *data, std::size_t size)
{
    ByteReader r(data, size);
    IconDirectory d;
    d.reserved = r.u16();
    d.type = r.u16();
    d.count = r.u16();
    d.headComplete = r.ok();
    for (std::uint16_t k = 0; r.ok() && k < d.count; ++k) {
        const IconDirEntry e = readEntry(r);
        if (r.ok())
            d.entries.push_back(e);
    }
    return d;
}

std::uint16_t iconFileType(const std::uint8_t *data, std::size_t size)
{
    ByteReader r(data, size);
    const std::uint16_t reserved = r.u16();
    const std::uint16_t type = r.u16();
    return r.ok() && reserved == 0 && (type == 1 || type == CursorType) ? type : 0;
}

bool readIconHead(const std::uint8_t *data, std::size_t size, IconHead *out)
{
    ByteReader r(data, size);
    IconHead h;
    h.reserved = r.u16();
    h.type = r.u16();
    h.count = r.u16();
    const IconDirEntry e = readEntry(r);
    if (!r.ok())
        return false;
    h.width = e.format.width;
    h.height = e.format.height;
    h.colorCount = e.format.colorCount;
    h.entryReserved = e.format.reserved;
    h.planes = e.format.planes;
    h.bitCount = e.format.bitCount;
    h.imageSize = e.bytes;
    h.imageOffset = e.offset;
    *out = h;
    return true;
}

Status parseIconHead(const std::uint8_t *head, std::size_t headSize, std::uint64_t fileSize,
                     IconHead *out)
{
    IconHead h;
    if (!readIconHead(head, headSize, &h) || fileSize < IconHeadSize)
        return Status::at(Error::Truncated, "ICONDIR",
                          "the file is too short for an icon directory");
    // Type 2 is a cursor file, laid out alike; only type 1 holds icons.
    if (h.type == CursorType)
        return Status::at(Error::Unsupported, "ICONDIR.idType", "it is a cursor file, not an icon");
    if (h.type != 1)
        return Status::at(Error::BadMagic, "ICONDIR.idType",
                          "its header declares type " + std::to_string(h.type) + ", not an icon");
    if (h.imageSize == 0)
        return Status::at(Error::BadValue, "ICONDIRENTRY.dwBytesInRes",
                          "the first icon image is empty");
    if (!imageInside(h.imageOffset, h.imageSize, fileSize))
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

bool isPngImage(const std::uint8_t *data, std::size_t size)
{
    static const std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    return size >= sizeof png && std::equal(png, png + sizeof png, data);
}

namespace {

Status dibFailure(Error code, std::string detail)
{
    return Status::at(code, "BITMAPINFOHEADER", std::move(detail));
}

std::string pixels(std::int64_t w, std::int64_t h)
{
    return std::to_string(w) + "x" + std::to_string(h) + " pixels";
}

} // namespace

Status parseIconDib(const std::uint8_t *data, std::size_t size, std::uint32_t maxSide, IconDib *out)
{
    ByteReader r(data, size);
    IconDib d;
    d.headerSize = r.u32();
    d.width = std::int32_t(r.u32());
    d.height = std::int32_t(r.u32());
    d.planes = r.u16();
    d.bitCount = r.u16();
    d.compression = r.u32();
    r.skip(12); // biSizeImage and the resolution
    d.colorsUsed = r.u32();
    if (!r.ok() || size < DibHeaderSize)
        return dibFailure(Error::Truncated, "its bitmap header is cut off");
    if (d.headerSize < DibHeaderSize || d.headerSize > size)
        return dibFailure(Error::BadValue, "its bitmap header has a bad size ("
                                               + std::to_string(d.headerSize) + ")");
    const std::int64_t w = d.width, h2 = d.height;
    if (w <= 0 || h2 <= 0)
        return dibFailure(Error::BadValue, "its bitmap declares " + pixels(w, h2));
    if (w > maxSide || h2 / 2 > maxSide)
        return dibFailure(Error::Limit, "it declares " + pixels(w, h2 / 2) + ", more than the "
                                            + std::to_string(maxSide) + "x"
                                            + std::to_string(maxSide) + " taken");
    const unsigned bits = d.bitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return dibFailure(Error::Unsupported,
                          "its bitmap has " + std::to_string(bits) + " bits a pixel");
    if (d.compression != 0 && d.compression != 3)
        return dibFailure(Error::Unsupported,
                          "its bitmap is compressed (" + std::to_string(d.compression) + ")");
    // The palette holds biClrUsed entries when it is set, all 2^bits otherwise.
    if (bits <= 8)
        d.colours = d.colorsUsed ? std::min<std::uint32_t>(d.colorsUsed, 256) : 1u << bits;
    const std::uint64_t masks = bits > 8 && d.compression == 3 ? 12 : 0;
    d.rows = std::uint32_t(h2 / 2);
    d.pixelOffset = d.headerSize + std::uint64_t(d.colours) * 4 + masks;
    d.stride = (std::uint64_t(w) * bits + 31) / 32 * 4;
    d.maskOffset = d.pixelOffset + d.stride * d.rows;
    d.maskStride = (std::uint64_t(w) + 31) / 32 * 4;
    // An odd height's extra row counts with the colours.
    const std::uint64_t colourRows = std::uint64_t(h2 + 1) / 2;
    const std::uint64_t need = d.pixelOffset + d.stride * colourRows;
    if (need > size)
        return dibFailure(Error::OutOfRange, "its bitmap declares " + pixels(w, h2 / 2 + h2 % 2)
                                                 + " in " + std::to_string(size) + " bytes ("
                                                 + std::to_string(need) + " needed)");
    d.hasMask = d.maskOffset + d.maskStride * d.rows <= size;
    *out = d;
    return Status::okay();
}

} // namespace kvt::formats
