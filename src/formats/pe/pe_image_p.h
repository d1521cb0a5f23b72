// SPDX-License-Identifier: MIT
// The headers of a PE32 or PE32+ image: DOS stub pointer, COFF file header, optional
// header with its data directories, and the section table (Microsoft PE/COFF layout).
#pragma once

#include "formats/pe/pe_source_p.h"

#include <string>
#include <vector>

namespace kvt::pe {

// PE/COFF 3.1 MS-DOS Stub: "MZ", and at 0x3c the file offset of the PE signature.
constexpr std::uint32_t DosHeaderSize = 64;
constexpr std::uint32_t DosLfanewOffset = 0x3c;
constexpr std::uint32_t PeSignatureSize = 4; // PE/COFF 3.2 Signature: "PE\0\0"

// PE/COFF 3.3 COFF File Header, offsets from its start (right after the signature).
constexpr std::uint32_t CoffHeaderSize = 20;
constexpr std::uint32_t CoffMachine = 0;
constexpr std::uint32_t CoffNumberOfSections = 2;
constexpr std::uint32_t CoffPointerToSymbolTable = 8;
constexpr std::uint32_t CoffNumberOfSymbols = 12;
constexpr std::uint32_t CoffSizeOfOptionalHeader = 16;
constexpr std::uint32_t CoffCharacteristics = 18;

// PE/COFF 3.4 Optional Header, offsets from its start.
constexpr std::uint16_t Pe32Magic = 0x10b;
constexpr std::uint16_t Pe32PlusMagic = 0x20b;
// PE/COFF 3.4.1 Optional Header Standard Fields
constexpr std::uint32_t OptMagic = 0;
constexpr std::uint32_t OptSizeOfCode = 4;
constexpr std::uint32_t OptSizeOfInitializedData = 8;
constexpr std::uint32_t OptAddressOfEntryPoint = 16;
constexpr std::uint32_t OptBaseOfCode = 20;
// PE/COFF 3.4.2 Optional Header Windows-Specific Fields
constexpr std::uint32_t OptImageBase32 = 28; // PE32+: 8 bytes at OptImageBase64
constexpr std::uint32_t OptImageBase64 = 24;
constexpr std::uint32_t OptSectionAlignment = 32;
constexpr std::uint32_t OptFileAlignment = 36;
constexpr std::uint32_t OptMajorOperatingSystemVersion = 40;
constexpr std::uint32_t OptMajorSubsystemVersion = 48;
constexpr std::uint32_t OptSizeOfImage = 56;
constexpr std::uint32_t OptSizeOfHeaders = 60;
constexpr std::uint32_t OptCheckSum = 64;
constexpr std::uint32_t OptSubsystem = 68;
constexpr std::uint32_t OptDllCharacteristics = 70;
constexpr std::uint32_t OptSizeOfStackReserve64 = 72; // PE32+: four 8-byte sizes from here
// Bytes before the data directories; NumberOfRvaAndSizes is their last 4 bytes.
constexpr std::uint32_t Pe32FixedSize = 96;
constexpr std::uint32_t Pe32PlusFixedSize = 112;
// PE/COFF 3.4.3 Optional Header Data Directories: RVA and size, 4 bytes each.
constexpr std::uint32_t DataDirectorySize = 8;

// PE/COFF 4 Section Table, offsets inside one 40-byte section header.
constexpr std::uint32_t SectionHeaderSize = 40;
constexpr std::uint32_t SecName = 0; // 8 bytes
constexpr std::uint32_t SecVirtualSize = 8;
constexpr std::uint32_t SecVirtualAddress = 12;
constexpr std::uint32_t SecSizeOfRawData = 16;
constexpr std::uint32_t SecPointerToRawData = 20;
constexpr std::uint32_t SecPointerToRelocations = 24;
constexpr std::uint32_t SecPointerToLinenumbers = 28;
constexpr std::uint32_t SecNumberOfRelocations = 32;
constexpr std::uint32_t SecNumberOfLinenumbers = 34;
constexpr std::uint32_t SecCharacteristics = 36;

// PE/COFF 6.1.1 Debug Directory (Image Only): one 28-byte entry per debug record.
constexpr std::uint32_t DebugDirectoryEntrySize = 28;
constexpr std::uint32_t DebugAddressOfRawData = 20;
constexpr std::uint32_t DebugPointerToRawData = 24;

// Data directory indices.
enum DirectoryIndex : unsigned {
    ExportDirectory = 0,
    ImportDirectory = 1,
    ResourceDirectory = 2,
    ExceptionDirectory = 3,
    SecurityDirectory = 4, // a file offset, not an RVA
    BaseRelocationDirectory = 5,
    DebugDirectory = 6,
    IatDirectory = 12,
};

// PE/COFF 4.1 Section Flags used here.
constexpr std::uint32_t ScnCntCode = 0x00000020;
constexpr std::uint32_t ScnCntInitializedData = 0x00000040;
constexpr std::uint32_t ScnMemDiscardable = 0x02000000;
constexpr std::uint32_t ScnMemExecute = 0x20000000;
constexpr std::uint32_t ScnMemRead = 0x40000000;
constexpr std::uint32_t ScnMemWrite = 0x80000000;

// Sanity caps on header fields that come straight from the file.
constexpr std::uint32_t MaxSections = 1024;
constexpr std::uint32_t MaxHeaderBytes = 1u << 20;
constexpr std::uint32_t MaxDataDirectories = 16;
constexpr std::uint32_t MinFileAlignment = 512;
constexpr std::uint32_t MaxFileAlignment = 64 * 1024;
constexpr std::uint32_t MaxSectionAlignment = 1u << 28;
constexpr std::uint32_t PageSize = 4096;

struct DataDir
{
    std::uint32_t rva = 0;
    std::uint32_t size = 0;
};

struct Section
{
    std::uint8_t name[8] = {};
    std::uint32_t virtualSize = 0;
    std::uint32_t virtualAddress = 0;
    std::uint32_t sizeOfRawData = 0;
    std::uint32_t pointerToRawData = 0;
    std::uint32_t pointerToRelocations = 0;
    std::uint32_t pointerToLinenumbers = 0;
    std::uint16_t numberOfRelocations = 0;
    std::uint16_t numberOfLinenumbers = 0;
    std::uint32_t characteristics = 0;

    std::string shortName() const; // the 8-byte field up to its first NUL
    // What the loader maps: VirtualSize, or the raw size when a linker left it 0.
    std::uint32_t mappedSize() const { return virtualSize ? virtualSize : sizeOfRawData; }
    std::uint64_t rawEnd() const { return std::uint64_t(pointerToRawData) + sizeOfRawData; }
    std::uint64_t virtualEnd() const { return std::uint64_t(virtualAddress) + mappedSize(); }
};

struct PeImage
{
    std::uint64_t fileSize = 0;
    std::uint32_t peOffset = 0; // e_lfanew
    std::uint32_t optionalOffset = 0; // file offset of the optional header
    std::uint16_t machine = 0;
    std::uint16_t fileCharacteristics = 0;
    std::uint32_t pointerToSymbolTable = 0;
    std::uint32_t numberOfSymbols = 0;
    std::uint16_t sizeOfOptionalHeader = 0;
    bool pe32Plus = false;
    std::uint32_t sizeOfInitializedData = 0;
    std::uint32_t addressOfEntryPoint = 0;
    std::uint32_t sectionAlignment = 0;
    std::uint32_t fileAlignment = 0;
    std::uint32_t sizeOfImage = 0;
    std::uint32_t sizeOfHeaders = 0;
    std::uint32_t checkSum = 0;
    std::uint16_t dllCharacteristics = 0;
    std::uint32_t numberOfRvaAndSizes = 0;
    std::uint32_t dataDirOffset = 0; // file offset of data directory 0
    std::uint32_t sectionTableOffset = 0;
    std::vector<DataDir> dirs; // numberOfRvaAndSizes entries, at most MaxDataDirectories
    std::vector<Section> sections;
    Bytes headers; // the file's first headerBytes() bytes

    // Field offsets for patching.
    std::uint32_t coffOffset() const { return peOffset + PeSignatureSize; }
    std::uint32_t numberOfSectionsOffset() const { return coffOffset() + CoffNumberOfSections; }
    std::uint32_t pointerToSymbolTableOffset() const
    {
        return coffOffset() + CoffPointerToSymbolTable;
    }
    std::uint32_t checkSumOffset() const { return optionalOffset + OptCheckSum; }
    std::uint32_t dllCharacteristicsOffset() const
    {
        return optionalOffset + OptDllCharacteristics;
    }
    std::uint32_t sizeOfImageOffset() const { return optionalOffset + OptSizeOfImage; }
    std::uint32_t sizeOfHeadersOffset() const { return optionalOffset + OptSizeOfHeaders; }
    std::uint32_t fileAlignmentOffset() const { return optionalOffset + OptFileAlignment; }
    std::uint32_t sizeOfInitializedDataOffset() const
    {
        return optionalOffset + OptSizeOfInitializedData;
    }
    std::uint32_t dataDirectoryOffset(unsigned index) const
    {
        return dataDirOffset + DataDirectorySize * index;
    }
    std::uint32_t sectionHeaderOffset(std::size_t i) const
    {
        return sectionTableOffset + std::uint32_t(i) * SectionHeaderSize;
    }
    std::uint32_t sectionTableEnd() const { return sectionHeaderOffset(sections.size()); }

    DataDir dir(unsigned index) const { return index < dirs.size() ? dirs[index] : DataDir {}; }
    // End of the raw data of every section (at least the headers): what follows is overlay.
    std::uint64_t endOfSectionData() const;
    // The section whose mapped range holds rva, or -1.
    int sectionOfRva(std::uint32_t rva) const;
    // File offset of [rva, rva + n) when all n bytes have file data behind them.
    bool rvaToOffset(std::uint32_t rva, std::uint32_t n, std::uint64_t *offset) const;
    // A packer (UPX) left its marks: such images unpack themselves and cannot be edited.
    bool looksPacked() const;
};

// Reads and checks the headers. Refuses what is not a PE image or is inconsistent enough
// that editing it would be guesswork (sections outside the file, absurd counts).
Status parseImage(Source &src, PeImage *out);

// Writes the fields of sec back into the header bytes of img at section slot i.
void storeSection(Bytes &headers, const PeImage &img, std::size_t i, const Section &sec);
// Writes data directory `index` into the header bytes of img.
void storeDataDirectory(Bytes &headers, const PeImage &img, unsigned index, const DataDir &d);

std::uint32_t alignUp(std::uint32_t v, std::uint32_t a);
std::uint64_t alignUp64(std::uint64_t v, std::uint64_t a);

} // namespace kvt::pe
