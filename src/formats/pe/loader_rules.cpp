// SPDX-License-Identifier: MIT
#include "formats/pe/loader_rules_p.h"

namespace kvt::pe {

namespace {

// Checks the layout of a parsed PE image and reports the first broken rule as a BadValue status
// with the field's name and file offset. checkLoaderRules runs the header check, then the
// sections, then the data directories, stopping at the first failure. The section check carries
// one expected address from the rounded end of the headers through the sections to SizeOfImage.
// The directory check then uses the same header and section ranges as the places where a directory
// may lie.
Status broken(const char *field, const std::string &why, std::uint64_t at = formats::NoOffset)
{
    return Status::at(Error::BadValue, field, why, at);
}

// PE/COFF 4 Section Table: "The VAs for sections must be assigned by the linker so that
// they are in ascending order and adjacent, and they must be a multiple of the
// SectionAlignment value in the optional header."
Status checkSections(const PeImage &img)
{
    // Both alignments are divisors below, so they must not be zero. With 0x400 bytes of headers
    // and a section alignment of 0x1000, the first section must start at 0x1000.
    std::uint64_t expected = alignUp64(img.sizeOfHeaders, img.sectionAlignment);
    const Section *prev = nullptr;
    for (std::size_t i = 0; i < img.sections.size(); ++i) {
        const Section &s = img.sections[i];
        const std::uint64_t at = img.sectionHeaderOffset(i);
        if (s.virtualAddress % img.sectionAlignment)
            return broken("IMAGE_SECTION_HEADER.VirtualAddress",
                          "section " + s.shortName()
                              + " does not start at a multiple of the section alignment",
                          at);
        if (s.virtualAddress != expected)
            return broken(
                "IMAGE_SECTION_HEADER.VirtualAddress",
                "section " + s.shortName() + " does not start where "
                    + (prev ? "section " + prev->shortName() + " ends" : "the headers end")
                    + " in memory",
                at);
        // A section without raw data occupies nothing in the file, so its file pointer is not
        // checked.
        if (s.sizeOfRawData) {
            if (s.pointerToRawData % img.fileAlignment)
                return broken("IMAGE_SECTION_HEADER.PointerToRawData",
                              "the data of section " + s.shortName()
                                  + " does not start at a multiple of the file alignment",
                              at);
            if (s.rawEnd() > img.fileSize)
                return broken("IMAGE_SECTION_HEADER.SizeOfRawData",
                              "the data of section " + s.shortName() + " lies outside the file",
                              at);
        }
        // With an alignment of 0x1000, a section ending at 0x2345 puts the next one at 0x3000.
        // After the loop this is the value SizeOfImage must equal.
        expected = alignUp64(s.virtualEnd(), img.sectionAlignment);
        prev = &s;
    }
    if (img.sizeOfImage != expected)
        return broken("IMAGE_OPTIONAL_HEADER.SizeOfImage",
                      "the image size is not where the last section ends in memory",
                      img.sizeOfImageOffset());
    return Status::okay();
}

Status checkHeaders(const PeImage &img)
{
    if (img.sizeOfHeaders < img.sectionTableEnd() || img.sizeOfHeaders % img.fileAlignment)
        return broken("IMAGE_OPTIONAL_HEADER.SizeOfHeaders",
                      "the headers' size does not cover the section table in whole file "
                      "alignment units",
                      img.sizeOfHeadersOffset());
    return Status::okay();
}

// The end is exclusive and the sum is 64-bit: in the range 0x1000 to 0x2000, size 0x100 at 0x1F00
// fits and 0x101 does not.
bool inside(std::uint64_t rva, std::uint64_t size, std::uint64_t start, std::uint64_t end)
{
    return rva >= start && rva + size <= end;
}

Status checkDirectories(const PeImage &img)
{
    for (unsigned j = 0; j < img.dirs.size(); ++j) {
        const DataDir d = img.dirs[j];
        const std::uint64_t at = img.dataDirectoryOffset(j);
        if (j == SecurityDirectory) {
            if ((d.rva || d.size) && std::uint64_t(d.rva) + d.size > img.fileSize)
                return broken("IMAGE_DATA_DIRECTORY", "the certificate table lies outside the file",
                              at);
            continue;
        }
        // A zero address marks an absent directory, whatever its size says.
        if (!d.rva)
            continue;
        // Each range is tested by itself, so a directory running from one section into the next is
        // refused although the two adjoin in memory.
        bool placed = inside(d.rva, d.size, 0, img.sizeOfHeaders);
        for (const Section &s : img.sections)
            placed = placed || inside(d.rva, d.size, s.virtualAddress, s.virtualEnd());
        if (!placed)
            return broken("IMAGE_DATA_DIRECTORY",
                          "data directory " + std::to_string(j)
                              + " does not lie inside the headers or one section",
                          at);
    }
    // The loop above also accepts the headers, and section memory with no file data behind it;
    // resources need both a section and file data.
    const DataDir rd = img.dir(ResourceDirectory);
    std::uint64_t offset = 0;
    if (rd.rva && (img.sectionOfRva(rd.rva) < 0 || !img.rvaToOffset(rd.rva, rd.size, &offset)))
        return broken("IMAGE_DATA_DIRECTORY",
                      "the resource directory does not lie inside the file data of one section",
                      img.dataDirectoryOffset(ResourceDirectory));
    return Status::okay();
}

} // namespace

Status checkLoaderRules(const PeImage &img)
{
    Status st = checkHeaders(img);
    if (st)
        st = checkSections(img);
    if (st)
        st = checkDirectories(img);
    return st;
}

} // namespace kvt::pe
