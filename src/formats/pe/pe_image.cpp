// SPDX-License-Identifier: MIT
#include "formats/pe/pe_image_p.h"

#include <algorithm>

namespace kvt::pe {

using formats::ByteReader;
using formats::putU16;
using formats::putU32;

namespace {
constexpr std::uint32_t DosHeaderSize = 64;
constexpr std::uint32_t LfanewOffset = 0x3c;
// Optional header bytes before the data directories.
constexpr std::uint32_t Pe32FixedSize = 96;
constexpr std::uint32_t Pe32PlusFixedSize = 112;

bool isPowerOfTwo(std::uint32_t v)
{
    return v && !(v & (v - 1));
}
} // namespace

std::uint32_t alignUp(std::uint32_t v, std::uint32_t a)
{
    return a > 1 ? std::uint32_t(alignUp64(v, a)) : v;
}

std::uint64_t alignUp64(std::uint64_t v, std::uint64_t a)
{
    if (a <= 1)
        return v;
    const std::uint64_t r = v % a;
    return r ? v + (a - r) : v;
}

std::string Section::shortName() const
{
    std::size_t n = 0;
    while (n < sizeof name && name[n])
        ++n;
    return std::string(reinterpret_cast<const char *>(name), n);
}

std::uint64_t PeImage::endOfSectionData() const
{
    std::uint64_t end = std::min<std::uint64_t>(sizeOfHeaders, fileSize);
    for (const Section &s : sections)
        if (s.sizeOfRawData)
            end = std::max(end, s.rawEnd());
    return end;
}

int PeImage::sectionOfRva(std::uint32_t rva) const
{
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const Section &s = sections[i];
        if (rva >= s.virtualAddress && rva < s.virtualEnd())
            return int(i);
    }
    return -1;
}

bool PeImage::rvaToOffset(std::uint32_t rva, std::uint32_t n, std::uint64_t *offset) const
{
    const int i = sectionOfRva(rva);
    if (i < 0) {
        // Headers are mapped at RVA 0 as they stand in the file.
        const std::uint64_t limit = std::min<std::uint64_t>(sizeOfHeaders, fileSize);
        if (std::uint64_t(rva) + n > limit)
            return false;
        *offset = rva;
        return true;
    }
    const Section &s = sections[std::size_t(i)];
    const std::uint64_t delta = rva - s.virtualAddress;
    if (delta + n > s.sizeOfRawData)
        return false;
    *offset = s.pointerToRawData + delta;
    return true;
}

bool PeImage::looksPacked() const
{
    for (const Section &s : sections)
        if (s.shortName().compare(0, 3, "UPX") == 0)
            return true;
    static const char marker[] = "UPX!";
    return std::search(headers.begin(), headers.end(), marker, marker + 4) != headers.end();
}

Status parseImage(Source &src, PeImage *out)
{
    PeImage img;
    img.fileSize = src.size();
    std::uint8_t dos[DosHeaderSize];
    if (img.fileSize < DosHeaderSize || !src.read(0, dos, sizeof dos))
        return Status::fail("the file is too short to be a Windows executable");
    if (dos[0] != 'M' || dos[1] != 'Z')
        return Status::fail("the file is not a Windows executable (no MZ header)");
    ByteReader dr(dos, sizeof dos);
    dr.seek(LfanewOffset);
    img.peOffset = dr.u32();
    if (img.peOffset < 4 || img.peOffset > MaxHeaderBytes
        || std::uint64_t(img.peOffset) + 4 + CoffHeaderSize + 2 > img.fileSize)
        return Status::fail("the file's PE header lies outside the file");

    // COFF header and optional header magic first: they tell how much more to read.
    std::uint8_t coff[4 + CoffHeaderSize + 2];
    if (!src.read(img.peOffset, coff, sizeof coff))
        return Status::fail("the PE header could not be read");
    if (coff[0] != 'P' || coff[1] != 'E' || coff[2] || coff[3])
        return Status::fail("the file is not a PE image (no PE signature)");
    ByteReader cr(coff, sizeof coff);
    cr.skip(4);
    img.machine = cr.u16();
    const std::uint16_t numberOfSections = cr.u16();
    cr.u32(); // TimeDateStamp
    img.pointerToSymbolTable = cr.u32();
    img.numberOfSymbols = cr.u32();
    img.sizeOfOptionalHeader = cr.u16();
    img.fileCharacteristics = cr.u16();
    const std::uint16_t magic = cr.u16();
    if (magic == Pe32PlusMagic)
        img.pe32Plus = true;
    else if (magic != Pe32Magic)
        return Status::fail("the optional header is neither PE32 nor PE32+");
    if (numberOfSections > MaxSections)
        return Status::fail("the section count is absurd");
    const std::uint32_t fixed = img.pe32Plus ? Pe32PlusFixedSize : Pe32FixedSize;
    if (img.sizeOfOptionalHeader < fixed)
        return Status::fail("the optional header is too short");

    img.optionalOffset = img.peOffset + 4 + CoffHeaderSize;
    img.sectionTableOffset = img.optionalOffset + img.sizeOfOptionalHeader;
    const std::uint64_t tableEnd =
        std::uint64_t(img.sectionTableOffset) + std::uint64_t(numberOfSections) * SectionHeaderSize;
    if (tableEnd > img.fileSize || tableEnd > MaxHeaderBytes)
        return Status::fail("the section table lies outside the file");

    // The optional header fields needed here sit in the first `fixed` bytes.
    Bytes opt;
    if (!src.readBytes(img.optionalOffset, fixed, &opt))
        return Status::fail("the optional header could not be read");
    ByteReader r(opt);
    r.seek(8);
    img.sizeOfInitializedData = r.u32();
    r.seek(16);
    img.addressOfEntryPoint = r.u32();
    r.seek(32);
    img.sectionAlignment = r.u32();
    img.fileAlignment = r.u32();
    r.seek(56);
    img.sizeOfImage = r.u32();
    img.sizeOfHeaders = r.u32();
    img.checkSum = r.u32();
    r.seek(fixed - 4);
    img.numberOfRvaAndSizes = r.u32();
    if (!r.ok())
        return Status::fail("the optional header could not be read");
    // File alignment: a power of two from 512 to 64 KiB, or any power of two equal to a
    // section alignment below the page size. Larger values would pad the file enormously.
    const bool smallImage = img.sectionAlignment < PageSize && img.fileAlignment == img.sectionAlignment;
    if (!isPowerOfTwo(img.fileAlignment) || !isPowerOfTwo(img.sectionAlignment)
        || img.sectionAlignment < img.fileAlignment || img.sectionAlignment > MaxSectionAlignment
        || (!smallImage && (img.fileAlignment < MinFileAlignment || img.fileAlignment > MaxFileAlignment)))
        return Status::fail("the image's alignment values are invalid");
    if (img.sizeOfHeaders < tableEnd)
        return Status::fail("the section table lies outside the headers");
    if (img.sizeOfHeaders > img.fileSize || img.sizeOfHeaders > MaxHeaderBytes)
        return Status::fail("the headers' size is larger than the file");

    const std::uint64_t headerLen =
        std::min<std::uint64_t>(img.fileSize, std::max<std::uint64_t>(tableEnd, img.sizeOfHeaders));
    if (headerLen > MaxHeaderBytes)
        return Status::fail("the headers are absurdly large");
    if (!src.readBytes(0, std::size_t(headerLen), &img.headers))
        return Status::fail("the headers could not be read");

    img.dataDirOffset = img.optionalOffset + fixed;
    const std::uint32_t dirRoom = (img.sizeOfOptionalHeader - fixed) / DataDirectorySize;
    const std::uint32_t dirCount =
        std::min({img.numberOfRvaAndSizes, dirRoom, MaxDataDirectories});
    ByteReader hr(img.headers);
    hr.seek(img.dataDirOffset);
    for (std::uint32_t i = 0; i < dirCount; ++i) {
        DataDir d;
        d.rva = hr.u32();
        d.size = hr.u32();
        img.dirs.push_back(d);
    }
    hr.seek(img.sectionTableOffset);
    for (std::uint32_t i = 0; i < numberOfSections; ++i) {
        Section s;
        for (auto &c : s.name)
            c = hr.u8();
        s.virtualSize = hr.u32();
        s.virtualAddress = hr.u32();
        s.sizeOfRawData = hr.u32();
        s.pointerToRawData = hr.u32();
        s.pointerToRelocations = hr.u32();
        s.pointerToLinenumbers = hr.u32();
        s.numberOfRelocations = hr.u16();
        s.numberOfLinenumbers = hr.u16();
        s.characteristics = hr.u32();
        if (s.sizeOfRawData && s.rawEnd() > img.fileSize)
            return Status::fail("section " + s.shortName() + " lies outside the file");
        if (s.sizeOfRawData && s.pointerToRawData < tableEnd)
            return Status::fail("section " + s.shortName() + " overlaps the headers");
        img.sections.push_back(s);
    }
    if (!hr.ok())
        return Status::fail("the section table could not be read");
    // The loader maps sections in table order, each above the last; their file data must
    // not overlap either, or a rewrite would copy one section's bytes into another.
    for (std::size_t i = 0; i < img.sections.size(); ++i) {
        const Section &s = img.sections[i];
        const std::uint64_t floor = i ? img.sections[i - 1].virtualEnd() : img.sizeOfHeaders;
        if (s.virtualAddress < floor)
            return Status::fail("section " + s.shortName()
                                + " is out of order or overlaps another in memory");
        for (std::size_t j = 0; j < i && s.sizeOfRawData; ++j) {
            const Section &t = img.sections[j];
            if (t.sizeOfRawData && s.pointerToRawData < t.rawEnd() && t.pointerToRawData < s.rawEnd())
                return Status::fail("sections " + t.shortName() + " and " + s.shortName()
                                    + " overlap in the file");
        }
    }
    *out = std::move(img);
    return Status::okay();
}

void storeSection(Bytes &headers, const PeImage &img, std::size_t i, const Section &sec)
{
    std::uint8_t *p = headers.data() + img.sectionHeaderOffset(i);
    std::copy(std::begin(sec.name), std::end(sec.name), p);
    putU32(p + 8, sec.virtualSize);
    putU32(p + 12, sec.virtualAddress);
    putU32(p + 16, sec.sizeOfRawData);
    putU32(p + 20, sec.pointerToRawData);
    putU32(p + 24, sec.pointerToRelocations);
    putU32(p + 28, sec.pointerToLinenumbers);
    putU16(p + 32, sec.numberOfRelocations);
    putU16(p + 34, sec.numberOfLinenumbers);
    putU32(p + 36, sec.characteristics);
}

} // namespace kvt::pe
