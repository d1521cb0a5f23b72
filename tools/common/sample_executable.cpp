// SPDX-License-Identifier: MIT
#include "common/sample_executable_p.h"

#include "formats/pe/pe_checksum_p.h"
#include "formats/pe/pe_image_p.h"
#include "formats/pe/resource_tree_p.h"

#include <algorithm>
#include <cstring>

namespace kvt::pe {

using formats::Bytes;
using formats::ByteWriter;
using formats::putU16;
using formats::putU32;
using formats::putU64;

namespace {

constexpr std::uint64_t ImageBase = 0x140000000ull;

void utf16z(ByteWriter &w, const std::u16string &s)
{
    for (char16_t c : s)
        w.u16(std::uint16_t(c));
    w.u16(0);
}

// One VS_VERSIONINFO-style node: length, value length, type, key, value, children, each
// 32-bit aligned.
Bytes versionNode(const std::u16string &key, const Bytes &value, std::uint16_t valueLength,
                  bool text, const std::vector<Bytes> &children)
{
    ByteWriter w;
    w.u16(0);
    w.u16(valueLength);
    w.u16(text ? 1 : 0);
    utf16z(w, key);
    w.alignTo(4);
    w.append(value);
    for (const Bytes &c : children) {
        w.alignTo(4);
        w.append(c);
    }
    putU16(w.bytes().data(), std::uint16_t(w.size()));
    return w.bytes();
}

Bytes versionString(const std::u16string &key, const std::u16string &value)
{
    ByteWriter v;
    utf16z(v, value);
    return versionNode(key, v.bytes(), std::uint16_t(value.size() + 1), true, {});
}

Bytes versionInfo()
{
    ByteWriter fixed;
    for (std::uint32_t v : {0xfeef04bdu, 0x00010000u, 0x00010000u, 0u, 0x00010000u, 0u, 0x3fu, 0u,
                            0x00040004u, 1u, 0u, 0u, 0u})
        fixed.u32(v);
    const Bytes table = versionNode(u"040904B0", {}, 0, true,
                                    {versionString(u"CompanyName", u"KVT"),
                                     versionString(u"FileDescription", u"KVT sample program"),
                                     versionString(u"FileVersion", u"1.0.0.0"),
                                     versionString(u"ProductName", u"KVT sample"),
                                     versionString(u"ProductVersion", u"1.0.0.0")});
    const Bytes strings = versionNode(u"StringFileInfo", {}, 0, true, {table});
    const Bytes translation = versionNode(u"Translation", {0x09, 0x04, 0xb0, 0x04}, 4, false, {});
    const Bytes vars = versionNode(u"VarFileInfo", {}, 0, true, {translation});
    return versionNode(u"VS_VERSION_INFO", fixed.bytes(), std::uint16_t(fixed.size()), false,
                       {strings, vars});
}

// A 32x32 32-bit icon image (BITMAPINFOHEADER, bottom-up BGRA rows, AND mask): a blue disc.
Bytes iconImage()
{
    constexpr int Side = 32;
    ByteWriter w;
    for (std::uint32_t v : {40u, std::uint32_t(Side), std::uint32_t(2 * Side)})
        w.u32(v);
    w.u16(1);
    w.u16(32);
    for (std::uint32_t v : {0u, std::uint32_t(Side * Side * 4 + Side * 4), 0u, 0u, 0u, 0u})
        w.u32(v);
    for (int y = 0; y < Side; ++y)
        for (int x = 0; x < Side; ++x) {
            const int dx = 2 * x - Side + 1, dy = 2 * y - Side + 1;
            const bool in = dx * dx + dy * dy <= (Side - 2) * (Side - 2);
            w.u8(in ? 0xd0 : 0);
            w.u8(in ? 0x70 : 0);
            w.u8(in ? 0x20 : 0);
            w.u8(in ? 0xff : 0);
        }
    w.zeros(Side * 4); // AND mask: all drawn through alpha
    return w.bytes();
}

Bytes groupIcon(std::uint32_t imageSize)
{
    ByteWriter w;
    w.u16(0);
    w.u16(1);
    w.u16(1);
    w.u8(32);
    w.u8(32);
    w.u8(0);
    w.u8(0);
    w.u16(1);
    w.u16(32);
    w.u32(imageSize);
    w.u16(1);
    return w.bytes();
}

Bytes resourceSection(std::uint32_t rva)
{
    ResourceTree tree;
    const Bytes image = iconImage();
    setResource(tree, ResourceKey::number(RtIcon), ResourceKey::number(1), ResourceKey::number(0),
                image);
    setResource(tree, ResourceKey::number(RtGroupIcon), ResourceKey::number(1),
                ResourceKey::number(0), groupIcon(std::uint32_t(image.size())));
    setResource(tree, ResourceKey::number(RtVersion), ResourceKey::number(1),
                ResourceKey::number(0x409), versionInfo());
    sortTree(tree);
    BuiltResources built;
    if (!buildResources(tree, rva, &built))
        return {};
    Bytes out = built.head;
    out.resize(built.size, 0);
    for (const BuiltResources::Placed &p : built.data)
        std::copy(p.leaf->bytes.begin(), p.leaf->bytes.end(), out.begin() + p.offset);
    return out;
}

// .rdata: the import of kernel32!ExitProcess; *iat is the RVA of its address table.
Bytes importSection(std::uint32_t rva, std::uint32_t *iat)
{
    ByteWriter rdata;
    const std::uint32_t ilt = rva + 40, hint = rva + 72, dll = rva + 88;
    *iat = rva + 56;
    for (std::uint32_t v : {ilt, 0u, 0u, dll, *iat, 0u, 0u, 0u, 0u, 0u})
        rdata.u32(v);
    for (int k = 0; k < 2; ++k) {
        rdata.u64(hint);
        rdata.u64(0);
    }
    rdata.u16(0);
    for (const char *p = "ExitProcess";; ++p) {
        rdata.u8(std::uint8_t(*p));
        if (!*p)
            break;
    }
    rdata.alignTo(8);
    for (const char *p = "KERNEL32.dll";; ++p) {
        rdata.u8(std::uint8_t(*p));
        if (!*p)
            break;
    }
    return std::move(rdata.bytes());
}

// Where the sample's parts go.
struct SampleLayout
{
    std::uint32_t peOffset = 0x40, optOffset = 0x40 + PeSignatureSize + CoffHeaderSize,
                  optSize = 240;
    std::uint32_t tableOffset = 0, headerSize = 0, rsrcRawSize = 0, imageSize = 0, iat = 0;
    std::uint16_t sectionCount = 0;
    std::uint32_t fileAlign = 0x200, sectionAlign = 0x1000;
    // One alignment unit each for .text and .rdata, right after the headers.
    std::uint32_t textRva = 0, rdataRva = 0, rsrcRva = 0;
};

// PE/COFF 3.3 COFF File Header and 3.4 Optional Header of a PE32+ console program.
void writeHeaders(std::uint8_t *p, const SampleLayout &lay, std::uint32_t rsrcSize)
{
    p[0] = 'M';
    p[1] = 'Z';
    putU32(p + DosLfanewOffset, lay.peOffset);
    std::memcpy(p + lay.peOffset, "PE\0\0", PeSignatureSize);
    std::uint8_t *c = p + lay.peOffset + PeSignatureSize;
    putU16(c + CoffMachine, 0x8664);
    putU16(c + CoffNumberOfSections, lay.sectionCount);
    putU16(c + CoffSizeOfOptionalHeader, std::uint16_t(lay.optSize));
    putU16(c + CoffCharacteristics,
           0x0023); // relocations stripped, executable, large address aware

    std::uint8_t *o = p + lay.optOffset;
    putU16(o + OptMagic, Pe32PlusMagic);
    o[2] = 14; // MajorLinkerVersion
    putU32(o + OptSizeOfCode, lay.fileAlign);
    putU32(o + OptSizeOfInitializedData, lay.fileAlign + lay.rsrcRawSize);
    putU32(o + OptAddressOfEntryPoint, lay.textRva);
    putU32(o + OptBaseOfCode, lay.textRva);
    putU64(o + OptImageBase64, ImageBase);
    putU32(o + OptSectionAlignment, lay.sectionAlign);
    putU32(o + OptFileAlignment, lay.fileAlign);
    putU16(o + OptMajorOperatingSystemVersion, 6);
    putU16(o + OptMajorSubsystemVersion, 6);
    putU32(o + OptSizeOfImage, lay.imageSize);
    putU32(o + OptSizeOfHeaders, lay.headerSize);
    putU16(o + OptSubsystem, 3); // console
    putU16(o + OptDllCharacteristics, 0x8100); // NX compatible, TS aware
    const std::uint64_t stack[] = {0x100000, 0x1000, 0x100000,
                                   0x1000}; // stack, heap: reserve, commit
    for (int k = 0; k < 4; ++k)
        putU64(o + OptSizeOfStackReserve64 + 8 * k, stack[k]);
    putU32(o + Pe32PlusFixedSize - 4, MaxDataDirectories); // NumberOfRvaAndSizes
    std::uint8_t *dirs = o + Pe32PlusFixedSize;
    putU32(dirs + DataDirectorySize * ImportDirectory, lay.rdataRva);
    putU32(dirs + DataDirectorySize * ImportDirectory + 4, 40);
    putU32(dirs + DataDirectorySize * IatDirectory, lay.iat);
    putU32(dirs + DataDirectorySize * IatDirectory + 4, 16);
    if (rsrcSize) {
        putU32(dirs + DataDirectorySize * ResourceDirectory, lay.rsrcRva);
        putU32(dirs + DataDirectorySize * ResourceDirectory + 4, rsrcSize);
    }
}

// PE/COFF 4 Section Table: .text, .rdata and, with resources, .rsrc.
void writeSectionTable(std::uint8_t *p, const SampleLayout &lay, std::uint32_t textSize,
                       std::uint32_t rdataSize, std::uint32_t rsrcSize)
{
    struct Sec
    {
        const char *name;
        std::uint32_t vsize, rva, rawSize, raw, flags;
    };
    const std::uint32_t fa = lay.fileAlign;
    const std::uint32_t textRaw = lay.headerSize, rdataRaw = textRaw + fa, rsrcRaw = rdataRaw + fa;
    const Sec secs[] = {
        {".text", textSize, lay.textRva, fa, textRaw, ScnCntCode | ScnMemExecute | ScnMemRead},
        {".rdata", rdataSize, lay.rdataRva, fa, rdataRaw, ScnCntInitializedData | ScnMemRead},
        {".rsrc", rsrcSize, lay.rsrcRva, lay.rsrcRawSize, rsrcRaw,
         ScnCntInitializedData | ScnMemRead},
    };
    for (std::uint16_t i = 0; i < lay.sectionCount; ++i) {
        std::uint8_t *s = p + lay.tableOffset + SectionHeaderSize * i;
        std::memcpy(s + SecName, secs[i].name, std::strlen(secs[i].name));
        putU32(s + SecVirtualSize, secs[i].vsize);
        putU32(s + SecVirtualAddress, secs[i].rva);
        putU32(s + SecSizeOfRawData, secs[i].rawSize);
        putU32(s + SecPointerToRawData, secs[i].raw);
        putU32(s + SecCharacteristics, secs[i].flags);
    }
}

} // namespace

Bytes buildSampleExecutable(const SampleOptions &options)
{
    SampleLayout lay;
    lay.fileAlign = options.fileAlignment;
    lay.sectionAlign = options.sectionAlignment;
    const Bytes rsrcProbe = options.withResources ? resourceSection(0) : Bytes();
    lay.sectionCount = rsrcProbe.empty() ? 2 : 3;
    lay.tableOffset = lay.optOffset + lay.optSize;
    // Room for two more section headers, as linkers leave.
    lay.headerSize =
        alignUp(lay.tableOffset + SectionHeaderSize * (lay.sectionCount + 2u), lay.fileAlign);
    lay.textRva = alignUp(lay.headerSize, lay.sectionAlign);
    lay.rdataRva = lay.textRva + lay.sectionAlign;
    lay.rsrcRva = lay.rdataRva + lay.sectionAlign;

    const Bytes rdata = importSection(lay.rdataRva, &lay.iat);
    const std::uint32_t rdataSize = std::uint32_t(rdata.size());

    // .text: sub rsp,28h; xor ecx,ecx; call [rip+IAT]; int3
    Bytes text = {0x48, 0x83, 0xec, 0x28, 0x31, 0xc9, 0xff, 0x15, 0, 0, 0, 0, 0xcc};
    putU32(text.data() + 8, lay.iat - (lay.textRva + 12));

    const Bytes rsrc = options.withResources ? resourceSection(lay.rsrcRva) : Bytes();
    const std::uint32_t rsrcSize = std::uint32_t(rsrc.size());
    lay.rsrcRawSize = alignUp(rsrcSize, lay.fileAlign);
    lay.imageSize = rsrc.empty() ? lay.rsrcRva : alignUp(lay.rsrcRva + rsrcSize, lay.sectionAlign);
    const std::uint32_t textRaw = lay.headerSize, rdataRaw = textRaw + lay.fileAlign,
                        rsrcRaw = rdataRaw + lay.fileAlign;

    Bytes f(rsrcRaw + lay.rsrcRawSize, 0);
    writeHeaders(f.data(), lay, rsrcSize);
    writeSectionTable(f.data(), lay, std::uint32_t(text.size()), rdataSize, rsrcSize);
    std::copy(text.begin(), text.end(), f.begin() + textRaw);
    std::copy(rdata.begin(), rdata.end(), f.begin() + rdataRaw);
    std::copy(rsrc.begin(), rsrc.end(), f.begin() + rsrcRaw);

    PeChecksum sum;
    sum.add(f.data(), f.size());
    putU32(f.data() + lay.optOffset + OptCheckSum, sum.finish());
    return f;
}

} // namespace kvt::pe
