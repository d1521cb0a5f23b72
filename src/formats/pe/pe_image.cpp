// SPDX-License-Identifier: MIT
#include "formats/pe/pe_image_p.h"

#include <algorithm>

namespace kvt::pe {

using formats::ByteReader;
using formats::putU16;
using formats::putU32;

namespace {

// Turns the start of an executable into a PeImage and answers questions about its layout.
// parseImage runs the read steps in a fixed order, because they share one PeImage and a later step
// relies on fields an earlier one stored: the DOS header locates the COFF header, which gives the
// size of the optional header and the section count, and these fix where the section table ends.
// The directories and sections are then decoded from the header bytes kept in memory. The lookups
// by RVA build on the section order and bounds checked here, and the two store functions write
// changed records back into a header buffer at the same offsets.
bool isPowerOfTwo(std::uint32_t v)
{
    // Clearing the lowest set bit leaves 0 for a power of two: 512 & 511 is 0, but 768 & 767 is
    // 512. Zero would pass that test too, so it is refused first.
    return v && !(v & (v - 1));
}

// PE/COFF 3.1 MS-DOS Stub: "MZ" and e_lfanew, the offset of the PE signature.
Status readDosHeader(Source &src, PeImage *img)
{
    std::uint8_t dos[DosHeaderSize];
    if (img->fileSize < DosHeaderSize || !src.read(0, dos, sizeof dos))
        return Status::at(Error::Truncated, "IMAGE_DOS_HEADER",
                          "the file is too short to be a Windows executable", 0);
    if (dos[0] != 'M' || dos[1] != 'Z')
        return Status::at(Error::BadMagic, "IMAGE_DOS_HEADER.e_magic",
                          "the file is not a Windows executable (no MZ header)", 0);
    ByteReader r(dos, sizeof dos);
    r.seek(DosLfanewOffset);
    img->peOffset = r.u32();
    // The last term asks for 26 bytes at peOffset: signature, COFF header and the 2-byte magic
    // that readCoffHeader loads in one go. The cap of 1 MiB also keeps the 32-bit offsets derived
    // from peOffset far from wrapping.
    if (img->peOffset < PeSignatureSize || img->peOffset > MaxHeaderBytes
        || std::uint64_t(img->peOffset) + PeSignatureSize + CoffHeaderSize + 2 > img->fileSize)
        return Status::at(Error::OutOfRange, "IMAGE_DOS_HEADER.e_lfanew",
                          "the file's PE header lies outside the file", DosLfanewOffset);
    return Status::okay();
}

// PE/COFF 3.2 Signature and 3.3 COFF File Header, with the optional header's magic: they
// tell how much more to read.
Status readCoffHeader(Source &src, PeImage *img, std::uint16_t *numberOfSections)
{
    std::uint8_t coff[PeSignatureSize + CoffHeaderSize + 2];
    if (!src.read(img->peOffset, coff, sizeof coff))
        return Status::at(Error::Io, "IMAGE_FILE_HEADER", "the PE header could not be read",
                          img->peOffset);
    if (coff[0] != 'P' || coff[1] != 'E' || coff[2] || coff[3])
        return Status::at(Error::BadMagic, "PE signature",
                          "the file is not a PE image (no PE signature)", img->peOffset);
    // The reader starts after the signature, so the Coff offsets apply as they stand. Its length
    // takes in the 2 bytes after the COFF header, where the magic is read.
    ByteReader r(coff + PeSignatureSize, CoffHeaderSize + 2);
    r.seek(CoffMachine);
    img->machine = r.u16();
    *numberOfSections = r.u16();
    // Skips the 4 bytes at offset 4. From here the fields are adjacent, so the reads must stay in
    // this order, ending with the magic at offset 20.
    r.seek(CoffPointerToSymbolTable);
    img->pointerToSymbolTable = r.u32();
    img->numberOfSymbols = r.u32();
    img->sizeOfOptionalHeader = r.u16();
    img->fileCharacteristics = r.u16();
    const std::uint16_t magic = r.u16();
    img->optionalOffset = img->coffOffset() + CoffHeaderSize;
    if (magic == Pe32PlusMagic)
        img->pe32Plus = true;
    else if (magic != Pe32Magic)
        return Status::at(Error::BadMagic, "IMAGE_OPTIONAL_HEADER.Magic",
                          "the optional header is neither PE32 nor PE32+", img->optionalOffset);
    if (*numberOfSections > MaxSections)
        return Status::at(Error::Limit, "IMAGE_FILE_HEADER.NumberOfSections",
                          "the section count is absurd", img->numberOfSectionsOffset());
    // pe32Plus has to be set before this test, as it selects 96 or 112 bytes. Passing it means the
    // subtraction in readDataDirectories cannot go below zero.
    if (img->sizeOfOptionalHeader < (img->pe32Plus ? Pe32PlusFixedSize : Pe32FixedSize))
        return Status::at(Error::Truncated, "IMAGE_FILE_HEADER.SizeOfOptionalHeader",
                          "the optional header is too short", img->optionalOffset);
    return Status::okay();
}

// File alignment: a power of two from 512 to 64 KiB, or any power of two equal to a section
// alignment below the page size. Larger values would pad the file enormously.
Status checkAlignment(const PeImage &img)
{
    // With both alignments at 32 the image counts as small and skips the 512-byte minimum. A file
    // alignment of 32 with a section alignment of 4096 does not, and is refused.
    const bool smallImage =
        img.sectionAlignment < PageSize && img.fileAlignment == img.sectionAlignment;
    // The power-of-two tests also turn away an alignment of 0.
    if (!isPowerOfTwo(img.fileAlignment) || !isPowerOfTwo(img.sectionAlignment)
        || img.sectionAlignment < img.fileAlignment || img.sectionAlignment > MaxSectionAlignment
        || (!smallImage
            && (img.fileAlignment < MinFileAlignment || img.fileAlignment > MaxFileAlignment)))
        return Status::at(Error::BadValue, "IMAGE_OPTIONAL_HEADER.FileAlignment",
                          "the image's alignment values are invalid", img.fileAlignmentOffset());
    return Status::okay();
}

// PE/COFF 3.4.1 Standard Fields and 3.4.2 Windows-Specific Fields: the ones needed here
// sit in the first `fixed` bytes.
Status readOptionalHeader(Source &src, PeImage *img)
{
    const std::uint32_t fixed = img->pe32Plus ? Pe32PlusFixedSize : Pe32FixedSize;
    Bytes opt;
    if (!src.readBytes(img->optionalOffset, fixed, &opt))
        return Status::at(Error::Io, "IMAGE_OPTIONAL_HEADER",
                          "the optional header could not be read", img->optionalOffset);
    ByteReader r(opt);
    r.seek(OptSizeOfInitializedData);
    img->sizeOfInitializedData = r.u32();
    r.seek(OptAddressOfEntryPoint);
    img->addressOfEntryPoint = r.u32();
    r.seek(OptSectionAlignment);
    img->sectionAlignment = r.u32();
    img->fileAlignment = r.u32();
    r.seek(OptSizeOfImage);
    img->sizeOfImage = r.u32();
    img->sizeOfHeaders = r.u32();
    img->checkSum = r.u32();
    r.seek(OptDllCharacteristics);
    img->dllCharacteristics = r.u16();
    r.seek(fixed - 4);
    img->numberOfRvaAndSizes = r.u32();
    if (!r.ok())
        return Status::at(Error::Io, "IMAGE_OPTIONAL_HEADER",
                          "the optional header could not be read", img->optionalOffset);
    img->dataDirOffset = img->optionalOffset + fixed;
    img->sectionTableOffset = img->optionalOffset + img->sizeOfOptionalHeader;
    return checkAlignment(*img);
}

// Every byte up to SizeOfHeaders (at least the section table), kept for patching.
Status readHeaderBytes(Source &src, PeImage *img, std::uint64_t tableEnd)
{
    if (img->sizeOfHeaders < tableEnd)
        return Status::at(Error::OutOfRange, "IMAGE_SECTION_HEADER",
                          "the section table lies outside the headers", img->sectionTableOffset);
    // Together with the test above this gives tableEnd <= sizeOfHeaders <= fileSize. The buffer
    // read below therefore holds the complete section table, which readSectionTable decodes from
    // it.
    if (img->sizeOfHeaders > img->fileSize || img->sizeOfHeaders > MaxHeaderBytes)
        return Status::at(Error::OutOfRange, "IMAGE_OPTIONAL_HEADER.SizeOfHeaders",
                          "the headers' size is larger than the file", img->sizeOfHeadersOffset());
    const std::uint64_t headerLen = std::min<std::uint64_t>(
        img->fileSize, std::max<std::uint64_t>(tableEnd, img->sizeOfHeaders));
    if (!src.readBytes(0, std::size_t(headerLen), &img->headers))
        return Status::at(Error::Io, "headers", "the headers could not be read", 0);
    return Status::okay();
}

// PE/COFF 3.4.3 Optional Header Data Directories: as many as the header has room for.
void readDataDirectories(PeImage *img)
{
    const std::uint32_t fixed = img->dataDirOffset - img->optionalOffset;
    // A PE32 optional header of 224 bytes leaves (224 - 96) / 8 = 16 entries. A partial entry at
    // the end is dropped by the division.
    const std::uint32_t room = (img->sizeOfOptionalHeader - fixed) / DataDirectorySize;
    // numberOfRvaAndSizes keeps the value from the file, which can exceed the number of entries
    // stored. Use dirs.size() or dir() to learn what is really there.
    const std::uint32_t count = std::min({img->numberOfRvaAndSizes, room, MaxDataDirectories});
    ByteReader r(img->headers);
    r.seek(img->dataDirOffset);
    for (std::uint32_t i = 0; i < count; ++i) {
        DataDir d;
        d.rva = r.u32();
        d.size = r.u32();
        img->dirs.push_back(d);
    }
}

// Consumes exactly 40 bytes in file order (8 + 6 * 4 + 2 * 2 + 4), which leaves the reader on the
// next header. Adding, dropping or reordering a read would shift the sections that follow.
Section readSectionHeader(ByteReader &r)
{
    Section s;
    for (auto &c : s.name)
        c = r.u8();
    s.virtualSize = r.u32();
    s.virtualAddress = r.u32();
    s.sizeOfRawData = r.u32();
    s.pointerToRawData = r.u32();
    s.pointerToRelocations = r.u32();
    s.pointerToLinenumbers = r.u32();
    s.numberOfRelocations = r.u16();
    s.numberOfLinenumbers = r.u16();
    s.characteristics = r.u32();
    return s;
}

// PE/COFF 4 Section Table: every section's raw data inside the file, after the table.
Status readSectionTable(PeImage *img, std::uint16_t count, std::uint64_t tableEnd)
{
    ByteReader r(img->headers);
    r.seek(img->sectionTableOffset);
    for (std::uint32_t i = 0; i < count; ++i) {
        const Section s = readSectionHeader(r);
        const std::uint64_t at = img->sectionHeaderOffset(i);
        // A section without raw data, such as one for zeroed memory, may carry any file pointer,
        // so both tests skip it. rawEnd adds in 64 bits, so a pointer near 4 GiB cannot wrap round
        // and pass.
        if (s.sizeOfRawData && s.rawEnd() > img->fileSize)
            return Status::at(Error::OutOfRange, "IMAGE_SECTION_HEADER.PointerToRawData",
                              "section " + s.shortName() + " lies outside the file", at);
        // The bound is the end of the section table, not sizeOfHeaders, so raw data may begin in
        // the space between the two.
        if (s.sizeOfRawData && s.pointerToRawData < tableEnd)
            return Status::at(Error::Overlap, "headers",
                              "section " + s.shortName() + " overlaps the headers", at);
        img->sections.push_back(s);
    }
    if (!r.ok())
        return Status::at(Error::Truncated, "IMAGE_SECTION_HEADER",
                          "the section table could not be read", img->sectionTableOffset);
    return Status::okay();
}

// The loader maps sections in table order, each above the last; their file data must not
// overlap either, or a rewrite would copy one section's bytes into another.
Status checkSectionLayout(const PeImage &img)
{
    for (std::size_t i = 0; i < img.sections.size(); ++i) {
        const Section &s = img.sections[i];
        // Comparing with the previous section is enough, because the floor cannot fall from one
        // section to the next. A section at 0x1000 with 0x1234 mapped bytes ends at 0x2234, so a
        // next one at 0x2000 is refused and one at 0x3000 passes.
        const std::uint64_t floor = i ? img.sections[i - 1].virtualEnd() : img.sizeOfHeaders;
        if (s.virtualAddress < floor)
            return Status::at(Error::Overlap, "IMAGE_SECTION_HEADER.VirtualAddress",
                              "section " + s.shortName()
                                  + " is out of order or overlaps another in memory",
                              img.sectionHeaderOffset(i));
        // File order may differ from table order, so the raw ranges are compared pair by pair;
        // with at most 1024 sections that is about half a million tests. Ranges that merely touch,
        // such as 0x400-0x600 and 0x600-0x800, do not overlap.
        for (std::size_t j = 0; j < i && s.sizeOfRawData; ++j) {
            const Section &t = img.sections[j];
            if (t.sizeOfRawData && s.pointerToRawData < t.rawEnd()
                && t.pointerToRawData < s.rawEnd())
                return Status::at(Error::Overlap, "IMAGE_SECTION_HEADER.PointerToRawData",
                                  "sections " + t.shortName() + " and " + s.shortName()
                                      + " overlap in the file",
                                  img.sectionHeaderOffset(i));
        }
    }
    return Status::okay();
}

} // namespace

// The result is cut to 32 bits: 0xfffff001 aligned to 0x1000 gives 0. Values that close to 4 GiB
// need alignUp64.
std::uint32_t alignUp(std::uint32_t v, std::uint32_t a)
{
    return a > 1 ? std::uint32_t(alignUp64(v, a)) : v;
}

std::uint64_t alignUp64(std::uint64_t v, std::uint64_t a)
{
    // An alignment of 0 or 1 means no rounding, and the early return keeps 0 away from the modulo.
    if (a <= 1)
        return v;
    const std::uint64_t r = v % a;
    // Rounding 0x1234 to 0x200 has the remainder 0x34, so 0x1cc is added and the result is 0x1400.
    // The remainder form also works for alignments that are not powers of two.
    return r ? v + (a - r) : v;
}

std::string Section::shortName() const
{
    std::size_t n = 0;
    // A name that fills the field has no NUL, so the bound is tested before the byte.
    while (n < sizeof name && name[n])
        ++n;
    return std::string(reinterpret_cast<const char *>(name), n);
}

std::uint64_t PeImage::endOfSectionData() const
{
    // Starting from the headers gives a sensible end for an image whose sections have no file
    // data. The maximum is needed because the last section in the table need not be the last in
    // the file.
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
        // The range is half open and not rounded up to the section alignment, so an address in the
        // gap after a section belongs to none. Parsed sections do not overlap in memory, so the
        // first match is the sole one.
        if (rva >= s.virtualAddress && rva < s.virtualEnd())
            return int(i);
    }
    return -1;
}

bool PeImage::rvaToOffset(std::uint32_t rva, std::uint32_t n, std::uint64_t *offset) const
{
    const int i = sectionOfRva(rva);
    // An address in a gap between sections comes here as well. It fails the limit for an n above
    // 0, since parsed sections start at or above sizeOfHeaders.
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
    // Mapped memory can be larger than the raw data, and that tail has no bytes in the file. With
    // 0x200 raw bytes, 0x10 bytes at delta 0x1f0 succeed and 0x11 fail. On failure *offset is left
    // as it was.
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
    // The search covers the kept header bytes, not section contents. marker + 4 leaves out the
    // string's terminating NUL.
    return std::search(headers.begin(), headers.end(), marker, marker + 4) != headers.end();
}

Status parseImage(Source &src, PeImage *out)
{
    // Filled locally and moved out at the end, so a failed parse leaves *out unchanged.
    PeImage img;
    img.fileSize = src.size();
    std::uint16_t numberOfSections = 0;
    Status st = readDosHeader(src, &img);
    if (st)
        st = readCoffHeader(src, &img, &numberOfSections);
    if (!st)
        return st;
    // Computed before the optional header is read, because readOptionalHeader and readHeaderBytes
    // depend on the table fitting in the file.
    const std::uint64_t tableEnd = std::uint64_t(img.optionalOffset) + img.sizeOfOptionalHeader
                                   + std::uint64_t(numberOfSections) * SectionHeaderSize;
    if (tableEnd > img.fileSize || tableEnd > MaxHeaderBytes)
        return Status::at(Error::OutOfRange, "IMAGE_FILE_HEADER.NumberOfSections",
                          "the section table lies outside the file", img.numberOfSectionsOffset());
    // This order matters: readOptionalHeader supplies the sizeOfHeaders that readHeaderBytes
    // needs, and the directory and section steps decode the buffer it fills.
    st = readOptionalHeader(src, &img);
    if (st)
        st = readHeaderBytes(src, &img, tableEnd);
    if (!st)
        return st;
    readDataDirectories(&img);
    st = readSectionTable(&img, numberOfSections, tableEnd);
    if (st)
        st = checkSectionLayout(img);
    if (!st)
        return st;
    *out = std::move(img);
    return Status::okay();
}

// img supplies the offset alone; its own sections and headers stay as they are, and so does the
// section count in the file header. Slot 2 starts 80 bytes into the table. There is no bounds
// check, so headers must already reach the end of slot i.
void storeSection(Bytes &headers, const PeImage &img, std::size_t i, const Section &sec)
{
    std::uint8_t *p = headers.data() + img.sectionHeaderOffset(i);
    std::copy(std::begin(sec.name), std::end(sec.name), p + SecName);
    putU32(p + SecVirtualSize, sec.virtualSize);
    putU32(p + SecVirtualAddress, sec.virtualAddress);
    putU32(p + SecSizeOfRawData, sec.sizeOfRawData);
    putU32(p + SecPointerToRawData, sec.pointerToRawData);
    putU32(p + SecPointerToRelocations, sec.pointerToRelocations);
    putU32(p + SecPointerToLinenumbers, sec.pointerToLinenumbers);
    putU16(p + SecNumberOfRelocations, sec.numberOfRelocations);
    putU16(p + SecNumberOfLinenumbers, sec.numberOfLinenumbers);
    putU32(p + SecCharacteristics, sec.characteristics);
}

// The index should be below img.dirs.size(): beyond the room in the optional header the offset
// runs into the section table. In PE32+, directory 2 lies 112 + 2 * 8 = 128 bytes into the
// optional header. img.dirs is not updated.
void storeDataDirectory(Bytes &headers, const PeImage &img, unsigned index, const DataDir &d)
{
    std::uint8_t *p = headers.data() + img.dataDirectoryOffset(index);
    putU32(p, d.rva);
    putU32(p + 4, d.size);
}

} // namespace kvt::pe
