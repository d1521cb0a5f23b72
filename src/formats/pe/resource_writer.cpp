// SPDX-License-Identifier: MIT
#include "formats/pe/resource_writer_p.h"

#include "formats/pe/loader_rules_p.h"

#include <algorithm>
#include <limits>

namespace kvt::pe {

using formats::ByteReader;
using formats::putU16;
using formats::putU32;

namespace {

constexpr std::uint32_t MaxDebugEntries = 256;
constexpr std::uint64_t NoAddress = std::numeric_limits<std::uint64_t>::max();
constexpr std::size_t CompareChunk = 64 * 1024;
// What moves behind the resources moves by a multiple of this, whatever the file system:
// the bytes written depend on the file and the edit alone, and a file system that shares
// blocks between files (4 KiB blocks, or a divisor) can share every moved block.
constexpr std::uint64_t ShiftGranularity = 4096;

bool rvaInSection(std::uint32_t rva, const Section &s)
{
    return rva >= s.virtualAddress && rva < s.virtualEnd();
}

// Old file ranges that survive, and where they land.
struct Segment
{
    std::uint64_t oldStart, oldEnd, newStart;
};

struct Moves
{
    std::vector<Segment> kept;

    // Where an old file offset lands; identity outside the kept ranges (headers, prefix).
    std::uint64_t map(std::uint64_t p) const
    {
        for (const Segment &s : kept)
            if (p >= s.oldStart && p < s.oldEnd)
                return s.newStart + (p - s.oldStart);
        return p;
    }
    // Whether the byte at old offset p is in the new file: the unchanged prefix, or kept.
    bool survives(std::uint64_t p, std::uint64_t prefixEnd) const
    {
        if (p < prefixEnd)
            return true;
        for (const Segment &s : kept)
            if (p >= s.oldStart && p < s.oldEnd)
                return true;
        return false;
    }
};

// The resource directory owns its whole section: it starts it and nothing else lives there.
bool ownsSection(const PeImage &img, std::size_t si)
{
    const Section &s = img.sections[si];
    if (img.dir(ResourceDirectory).rva != s.virtualAddress || !s.sizeOfRawData)
        return false;
    if (s.characteristics & (ScnCntCode | ScnMemExecute))
        return false;
    if (img.addressOfEntryPoint && rvaInSection(img.addressOfEntryPoint, s))
        return false;
    for (unsigned j = 0; j < img.dirs.size(); ++j) {
        if (j == ResourceDirectory || j == SecurityDirectory || !img.dirs[j].rva)
            continue;
        if (rvaInSection(img.dirs[j].rva, s))
            return false;
    }
    return true;
}

// Only .reloc and unloaded debug data follow the resource section, in memory and in the
// file, so they can move up without anything in the program pointing into them.
bool canGrow(const PeImage &img, std::size_t si)
{
    const Section &s = img.sections[si];
    const DataDir reloc = img.dir(BaseRelocationDirectory);
    for (std::size_t i = 0; i < img.sections.size(); ++i) {
        if (i == si)
            continue;
        const Section &t = img.sections[i];
        if (t.virtualAddress <= s.virtualAddress) {
            if (t.sizeOfRawData && t.rawEnd() > s.pointerToRawData)
                return false;
            continue;
        }
        const bool isReloc = reloc.rva && rvaInSection(reloc.rva, t);
        const bool isDebug = (t.characteristics & ScnMemDiscardable)
                             && !(t.characteristics & (ScnCntCode | ScnMemExecute | ScnMemWrite));
        if (!isReloc && !isDebug)
            return false;
        if (img.addressOfEntryPoint && rvaInSection(img.addressOfEntryPoint, t))
            return false;
        for (unsigned j = 0; j < img.dirs.size(); ++j) {
            if (j == ResourceDirectory || j == SecurityDirectory || j == BaseRelocationDirectory
                || j == DebugDirectory || !img.dirs[j].rva)
                continue;
            if (rvaInSection(img.dirs[j].rva, t))
                return false;
        }
        if (t.sizeOfRawData && t.pointerToRawData < s.rawEnd())
            return false;
    }
    return true;
}

bool fits32(std::uint64_t v)
{
    return v <= 0xffffffffu;
}

bool sameData(const ResourceLeaf &want, Source &old, const ResourceLeaf &got, Source &now)
{
    Bytes a(CompareChunk), b(CompareChunk);
    for (std::uint64_t done = 0; done < want.size;) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(CompareChunk, want.size - done));
        if (want.inSource) {
            if (!old.read(want.sourceOffset + done, a.data(), n))
                return false;
        } else {
            std::copy_n(want.bytes.begin() + std::ptrdiff_t(done), n, a.begin());
        }
        if (!now.read(got.sourceOffset + done, b.data(), n)
            || !std::equal(a.begin(), a.begin() + std::ptrdiff_t(n), b.begin()))
            return false;
        done += n;
    }
    return true;
}

Status compareNodes(const ResourceNode &want, Source &old, const ResourceNode &got, Source &now)
{
    static const Status mismatch = Status::at(Error::ReadBack, "resource directory",
                                              "the rebuilt resource directory does not read back");
    if (want.key != got.key || want.isLeaf != got.isLeaf)
        return mismatch;
    if (want.isLeaf) {
        const ResourceLeaf &a = want.leaf, &b = got.leaf;
        if (a.size != b.size || a.codepage != b.codepage || a.reserved != b.reserved
            || !sameData(a, old, b, now))
            return mismatch;
        return Status::okay();
    }
    if (!(want.dir == got.dir) || want.children.size() != got.children.size())
        return mismatch;
    for (std::size_t i = 0; i < want.children.size(); ++i) {
        const Status st = compareNodes(want.children[i], old, got.children[i], now);
        if (!st)
            return st;
    }
    return Status::okay();
}

// What the stages of a plan share: the old image, the decisions taken so far, and the new
// headers and pieces under construction (LIEF's resource builder works the same way).
struct Layout
{
    Layout(const PeImage &image, Source &source, const ResourceTree &resources)
        : img(image)
        , src(source)
        , tree(resources)
        , n(image.sections.size())
        , follower(n, false)
    {
        sortTree(tree);
    }

    const PeImage &img;
    Source &src;
    ResourceTree tree; // sorted into loader order
    std::size_t n = 0; // old section count

    std::uint64_t headerEnd = 0; // header bytes that stay: up to the first section's data
    std::uint64_t endRaw = 0; // end of all section data: overlay follows
    bool hadCert = false, dropCertBytes = false;
    std::uint64_t certStart = 0, certEnd = 0;

    BuiltResources built;
    Placement placement = Placement::NewSection;
    int rs = -1; // the resource section rewritten in place or grown
    std::uint64_t cutStart = 0, cutEnd = 0, newStart = 0, newRaw = 0;
    std::uint32_t newRva = 0, vaDelta = 0;
    std::vector<bool> follower; // sections that move up in memory by vaDelta

    Moves moves;
    std::uint64_t pad = 0; // zeros after the resource section, before the next section's data
    std::uint64_t padded = 0; // all zeros added for the shift granularity
    Bytes hdr;
    std::vector<Section> sections;
    std::int64_t initDelta = 0;
    WritePlan plan;

    // An RVA inside a section that moves, moved with it.
    std::uint32_t shifted(std::uint32_t rva) const
    {
        if (vaDelta && rva)
            for (std::size_t i = 0; i < n; ++i)
                if (follower[i] && rvaInSection(rva, img.sections[i]))
                    return rva + vaDelta;
        return rva;
    }
};

Status tooLarge(const char *what)
{
    return Status::at(Error::TooLarge, what, std::string("the ") + what + " would grow too large");
}

// Where the headers end and the section data ends; what the certificate table covers.
Status measureImage(Layout &L)
{
    const PeImage &img = L.img;
    std::uint64_t firstRaw = img.headers.size();
    for (const Section &s : img.sections)
        if (s.sizeOfRawData)
            firstRaw = std::min<std::uint64_t>(firstRaw, s.pointerToRawData);
    L.headerEnd = std::min<std::uint64_t>(img.headers.size(), firstRaw);
    if (L.headerEnd < img.sectionTableEnd())
        return Status::at(Error::Overlap, "IMAGE_SECTION_HEADER",
                          "its section table overlaps section data", img.sectionTableOffset);
    L.endRaw = std::max(img.endOfSectionData(), L.headerEnd);
    // PE/COFF 5.7 The Attribute Certificate Table: a file offset, not an RVA.
    const DataDir cert = img.dir(SecurityDirectory);
    L.hadCert = cert.rva || cert.size;
    L.certStart = cert.rva;
    L.certEnd = L.certStart + cert.size;
    L.dropCertBytes =
        L.hadCert && cert.size && L.certStart >= L.endRaw && L.certEnd <= img.fileSize;
    return Status::okay();
}

// Stage 1: the size of the rebuilt tree, laid out for the resource section it had.
Status sizeTree(Layout &L)
{
    const DataDir rd = L.img.dir(ResourceDirectory);
    if (rd.rva)
        L.rs = L.img.sectionOfRva(rd.rva);
    if (L.rs < 0 || !ownsSection(L.img, std::size_t(L.rs))) {
        L.rs = -1;
        return Status::okay(); // sized where the new section goes
    }
    return buildResources(L.tree, L.img.sections[std::size_t(L.rs)].virtualAddress, &L.built);
}

// Stage 2a: the old resource section takes the new tree in place, or grows at the end.
void placeInOwnSection(Layout &L)
{
    const PeImage &img = L.img;
    const Section &s = img.sections[std::size_t(L.rs)];
    std::uint64_t nextVa = NoAddress;
    bool overlap = false;
    for (std::size_t i = 0; i < L.n; ++i) {
        const Section &t = img.sections[i];
        if (int(i) == L.rs)
            continue;
        if (t.virtualAddress > s.virtualAddress)
            nextVa = std::min<std::uint64_t>(nextVa, t.virtualAddress);
        if (t.sizeOfRawData && t.pointerToRawData < s.rawEnd() && t.rawEnd() > s.pointerToRawData)
            overlap = true;
    }
    if (overlap || s.pointerToRawData < L.headerEnd)
        return;
    const std::uint64_t size = L.built.size;
    const bool fitsVirtual = nextVa == NoAddress || s.virtualAddress + size <= nextVa;
    if (size <= s.sizeOfRawData && fitsVirtual) {
        L.placement = Placement::InPlace;
        L.newRaw = s.sizeOfRawData;
    } else if (canGrow(img, std::size_t(L.rs))) {
        L.placement = Placement::Grow;
        L.newRaw = alignUp64(size, img.fileAlignment);
        if (nextVa != NoAddress) {
            const std::uint64_t end = alignUp64(s.virtualAddress + size, img.sectionAlignment);
            if (end > nextVa)
                L.vaDelta = std::uint32_t(end - nextVa);
            for (std::size_t i = 0; i < L.n; ++i)
                L.follower[i] = img.sections[i].virtualAddress > s.virtualAddress;
        }
    } else {
        return;
    }
    L.newRva = s.virtualAddress;
    L.cutStart = s.pointerToRawData;
    L.cutEnd = s.rawEnd();
    L.newStart = L.cutStart;
}

// Stage 2b: a new section after the last one, in a free slot of the section table.
Status placeNewSection(Layout &L)
{
    const PeImage &img = L.img;
    if (L.n + 1 > 0xffff || img.sectionTableEnd() + SectionHeaderSize > L.headerEnd)
        return Status::at(Error::NoRoom, "IMAGE_SECTION_HEADER",
                          "there is no room for another section header", img.sectionTableEnd());
    const auto slot = img.headers.begin() + std::ptrdiff_t(img.sectionTableEnd());
    if (std::any_of(slot, slot + SectionHeaderSize, [](std::uint8_t b) { return b != 0; }))
        return Status::at(Error::NoRoom, "IMAGE_SECTION_HEADER",
                          "there is no room for another section header", img.sectionTableEnd());
    std::uint64_t vend = alignUp64(img.sizeOfHeaders, img.sectionAlignment);
    for (const Section &s : img.sections)
        vend = std::max(vend, s.virtualEnd());
    vend = alignUp64(vend, img.sectionAlignment);
    if (!fits32(vend))
        return Status::at(Error::NoRoom, "address space",
                          "the image has no address space left for resources");
    L.newRva = std::uint32_t(vend);
    const Status st = buildResources(L.tree, L.newRva, &L.built);
    if (!st)
        return st;
    L.cutStart = L.cutEnd = L.endRaw;
    L.newStart = alignUp64(L.endRaw, img.fileAlignment);
    L.newRaw = alignUp64(L.built.size, img.fileAlignment);
    L.rs = -1;
    return Status::okay();
}

// Stage 2: where the section goes.
Status placeSection(Layout &L)
{
    if (L.rs >= 0)
        placeInOwnSection(L);
    if (L.placement == Placement::NewSection) {
        const Status st = placeNewSection(L);
        if (!st)
            return st;
    }
    if (!fits32(L.newRaw) || !fits32(L.newStart + L.newRaw)
        || !fits32(std::uint64_t(L.newRva) + L.newRaw))
        return tooLarge("file");
    return Status::okay();
}

// Stage 3: old ranges that survive. The prefix stays, the tail moves behind the new
// section, without the certificate's bytes (a signature no longer holds).
void moveFollowing(Layout &L)
{
    const std::uint64_t tail = L.newStart + L.newRaw;
    if (L.dropCertBytes) {
        L.moves.kept.push_back({L.cutEnd, L.certStart, tail});
        L.moves.kept.push_back({L.certEnd, L.img.fileSize, tail + (L.certStart - L.cutEnd)});
    } else {
        L.moves.kept.push_back({L.cutEnd, L.img.fileSize, tail});
    }
}

// Stage 3b: zeros make the shift of the largest moved range a multiple of the shift
// granularity: before the next section's data, or where only appended data follows, at the
// end of the resource section, so that the appended data still starts where the last
// section ends.
Status alignShift(Layout &L)
{
    const std::uint64_t fa = L.img.fileAlignment;
    const std::uint64_t granularity = ShiftGranularity;
    const Segment *largest = nullptr;
    for (const Segment &s : L.moves.kept)
        if (s.oldEnd > s.oldStart
            && (!largest || s.oldEnd - s.oldStart > largest->oldEnd - largest->oldStart))
            largest = &s;
    if (granularity <= fa || granularity % fa != 0 || !largest)
        return Status::okay();
    const std::uint64_t rem =
        largest->newStart >= largest->oldStart
            ? (largest->newStart - largest->oldStart) % granularity
            : (granularity - (largest->oldStart - largest->newStart) % granularity) % granularity;
    const std::uint64_t pad = (granularity - rem) % granularity;
    if (pad == 0 || pad % fa != 0)
        return Status::okay();
    bool sectionFollows = false;
    for (std::size_t i = 0; i < L.n; ++i) {
        const Section &s = L.img.sections[i];
        sectionFollows =
            sectionFollows || (int(i) != L.rs && s.sizeOfRawData && s.pointerToRawData >= L.cutEnd);
    }
    if (!sectionFollows)
        L.newRaw += pad;
    for (Segment &s : L.moves.kept)
        s.newStart += pad;
    if (!fits32(L.newRaw) || !fits32(L.newStart + L.newRaw + pad))
        return tooLarge("file");
    L.padded = pad;
    L.pad = sectionFollows ? pad : 0; // otherwise already inside the section
    return Status::okay();
}

// The resource section's new VirtualSize. The loader refuses a gap in memory before the next
// section, so a section that shrinks keeps the size it had (or, where that already left a
// gap, reaches the next section); the last section simply ends with its resources.
std::uint32_t fittedVirtualSize(const Layout &L, const Section &old)
{
    std::uint64_t next = NoAddress;
    for (std::size_t i = 0; i < L.n; ++i) {
        const Section &t = L.img.sections[i];
        if (t.virtualAddress > old.virtualAddress)
            next =
                std::min<std::uint64_t>(next, t.virtualAddress + (L.follower[i] ? L.vaDelta : 0));
    }
    const std::uint32_t size = L.built.size;
    if (next == NoAddress)
        return size;
    const std::uint64_t sa = L.img.sectionAlignment;
    std::uint64_t vs = std::max<std::uint64_t>(size, old.mappedSize());
    if (alignUp64(old.virtualAddress + vs, sa) != next)
        vs = next - old.virtualAddress;
    return std::uint32_t(vs);
}

// Stage 4a: every section header, with its new file pointers and addresses.
Status rebuildSectionHeaders(Layout &L)
{
    const PeImage &img = L.img;
    L.sections = img.sections;
    for (std::size_t i = 0; i < L.n; ++i) {
        Section &s = L.sections[i];
        if (int(i) == L.rs) {
            s.virtualSize = fittedVirtualSize(L, img.sections[i]);
            s.sizeOfRawData = std::uint32_t(L.newRaw);
            if (s.characteristics & ScnCntInitializedData)
                L.initDelta = std::int64_t(L.newRaw) - std::int64_t(img.sections[i].sizeOfRawData);
        } else {
            if (s.sizeOfRawData)
                s.pointerToRawData = std::uint32_t(L.moves.map(s.pointerToRawData));
            if (s.pointerToRelocations)
                s.pointerToRelocations = std::uint32_t(L.moves.map(s.pointerToRelocations));
            if (s.pointerToLinenumbers)
                s.pointerToLinenumbers = std::uint32_t(L.moves.map(s.pointerToLinenumbers));
            if (L.follower[i]) {
                s.virtualAddress += L.vaDelta;
                if (s.virtualAddress < L.vaDelta)
                    return tooLarge("image");
            }
            if (!fits32(L.moves.map(img.sections[i].pointerToRawData)))
                return tooLarge("file");
        }
        storeSection(L.hdr, img, i, s);
    }
    if (L.placement != Placement::NewSection)
        return Status::okay();
    Section s;
    const bool taken = std::any_of(L.sections.begin(), L.sections.end(),
                                   [](const Section &t) { return t.shortName() == ".rsrc"; });
    const char *name = taken ? ".rsrc2" : ".rsrc";
    std::copy_n(name, std::char_traits<char>::length(name), s.name);
    s.virtualSize = L.built.size;
    s.virtualAddress = L.newRva;
    s.sizeOfRawData = std::uint32_t(L.newRaw);
    s.pointerToRawData = std::uint32_t(L.newStart);
    s.characteristics = ScnCntInitializedData | ScnMemRead;
    storeSection(L.hdr, img, L.n, s);
    L.sections.push_back(s);
    putU16(L.hdr.data() + img.numberOfSectionsOffset(), std::uint16_t(L.n + 1));
    L.initDelta = std::int64_t(L.newRaw);
    return Status::okay();
}

// Stage 4: the new headers: sections, the COFF symbol pointer, the image's sizes, the
// checksum left for the executor.
Status rebuildHeaders(Layout &L)
{
    const PeImage &img = L.img;
    L.hdr.assign(img.headers.begin(), img.headers.begin() + std::ptrdiff_t(L.headerEnd));
    Status st = rebuildSectionHeaders(L);
    if (!st)
        return st;
    if (img.pointerToSymbolTable) {
        const std::uint64_t p = L.moves.map(img.pointerToSymbolTable);
        if (!fits32(p))
            return tooLarge("file");
        putU32(L.hdr.data() + img.pointerToSymbolTableOffset(), std::uint32_t(p));
    }
    std::uint64_t vend = 0;
    for (const Section &s : L.sections)
        vend = std::max(vend, s.virtualEnd());
    const std::uint64_t sizeOfImage = alignUp64(vend, img.sectionAlignment);
    if (!fits32(sizeOfImage))
        return tooLarge("image");
    putU32(L.hdr.data() + img.sizeOfImageOffset(), std::uint32_t(sizeOfImage));
    const std::int64_t init = std::clamp<std::int64_t>(
        std::int64_t(img.sizeOfInitializedData) + L.initDelta, 0, 0xffffffffll);
    putU32(L.hdr.data() + img.sizeOfInitializedDataOffset(), std::uint32_t(init));
    // Filled in by whoever carries out the plan (carryOut, renderPlan).
    putU32(L.hdr.data() + img.checkSumOffset(), 0);
    if (keepsChecksum(img)) {
        L.plan.checksumAt = img.checkSumOffset();
        L.plan.oldChecksumAt = img.checkSumOffset();
        L.plan.oldChecksum = img.checkSum;
    }
    return Status::okay();
}

// Stage 5: the data directories: resources where they now are, no certificate, and the
// RVAs of whatever moved up in memory.
Status patchDirectories(Layout &L)
{
    const PeImage &img = L.img;
    if (img.dirs.size() <= ResourceDirectory)
        return Status::at(Error::NotFound, "IMAGE_DATA_DIRECTORY",
                          "its optional header has no resource directory entry", img.dataDirOffset);
    for (unsigned j = 0; j < img.dirs.size(); ++j) {
        DataDir d = img.dirs[j];
        if (j == ResourceDirectory)
            d = {L.newRva, L.built.size};
        else if (j == SecurityDirectory)
            d = {};
        else
            d.rva = L.shifted(d.rva);
        storeDataDirectory(L.hdr, img, j, d);
    }
    return Status::okay();
}

// Stage 6: the pieces, in output order.
void emit(Layout &L)
{
    WritePlan &plan = L.plan;
    plan.data(std::move(L.hdr));
    plan.copy(L.headerEnd, L.cutStart - L.headerEnd);
    plan.zeros(L.newStart - L.cutStart);
    std::uint64_t at = L.built.head.size();
    plan.data(L.built.head);
    for (const BuiltResources::Placed &p : L.built.data) {
        plan.zeros(p.offset - at);
        if (p.leaf->inSource)
            plan.copy(p.leaf->sourceOffset, p.leaf->size);
        else
            plan.data(p.leaf->bytes);
        at = std::uint64_t(p.offset) + p.leaf->size;
    }
    plan.zeros(L.newRaw - at + L.pad);
    for (const Segment &s : L.moves.kept)
        plan.copy(s.oldStart, s.oldEnd - s.oldStart);
}

// Stage 7: debug directory entries carry raw file pointers (and RVAs) of their data;
// patched in the emitted plan wherever the entries landed.
Status patchDebugEntries(Layout &L)
{
    const PeImage &img = L.img;
    const DataDir dbg = img.dir(DebugDirectory);
    std::uint64_t dbgOffset = 0;
    const std::uint32_t count = std::min(dbg.size / DebugDirectoryEntrySize, MaxDebugEntries);
    if (!dbg.rva || !count || !img.rvaToOffset(dbg.rva, count * DebugDirectoryEntrySize, &dbgOffset)
        || !L.moves.survives(dbgOffset, L.cutStart))
        return Status::okay();
    Bytes entries;
    if (!L.src.readBytes(dbgOffset, count * DebugDirectoryEntrySize, &entries))
        return Status::okay();
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint64_t entry = std::uint64_t(k) * DebugDirectoryEntrySize;
        ByteReader r(entries);
        r.seek(entry + DebugAddressOfRawData);
        const std::uint32_t addr = L.shifted(r.u32());
        const std::uint32_t ptr = r.u32();
        const std::uint64_t np = ptr && L.moves.survives(ptr, L.cutStart) ? L.moves.map(ptr) : ptr;
        std::uint8_t field[8];
        putU32(field, addr);
        putU32(field + 4, std::uint32_t(np));
        const std::uint64_t where = L.moves.map(dbgOffset + entry) + DebugAddressOfRawData;
        if (!fits32(np) || !L.plan.patch(where, field, sizeof field))
            return Status::at(Error::TooLarge, "IMAGE_DEBUG_DIRECTORY",
                              "a debug directory entry could not be moved", dbgOffset + entry);
    }
    return Status::okay();
}

} // namespace

Status ResourceEditor::open(Source &src)
{
    m_src = &src;
    m_modified = false;
    Status st = parseImage(src, &m_img);
    if (!st)
        return st;
    if (m_img.looksPacked())
        return Status::at(
            Error::Unsupported, "UPX",
            "the executable is packed (UPX); unpack it before changing its resources");
    st = parseResourceTree(src, m_img, &m_tree);
    if (!st)
        return st.within("its resource directory is malformed");
    return Status::okay();
}

void ResourceEditor::set(const ResourceKey &type, const ResourceKey &name, std::uint16_t language,
                         Bytes data)
{
    setResource(m_tree, type, name, ResourceKey::number(language), std::move(data));
    m_modified = true;
}

Status ResourceEditor::plan(WritePlan *out, PlanInfo *infoOut) const
{
    if (!m_src)
        return Status::at(Error::NotFound, "executable", "no executable is open");
    PlanInfo info;
    if (!m_modified) {
        WritePlan plan;
        plan.copy(0, m_img.fileSize);
        *out = std::move(plan);
        if (infoOut)
            *infoOut = info;
        return Status::okay();
    }

    Layout L(m_img, *m_src, m_tree);
    Status st = measureImage(L);
    if (st)
        st = sizeTree(L);
    if (st)
        st = placeSection(L);
    if (!st)
        return st;
    moveFollowing(L);
    st = alignShift(L);
    if (st)
        st = rebuildHeaders(L);
    if (st)
        st = patchDirectories(L);
    if (!st)
        return st;
    emit(L);
    st = patchDebugEntries(L);
    if (!st)
        return st;

    info.placement = L.placement;
    info.resourceRva = L.newRva;
    info.resourceSize = L.built.size;
    info.removedCertificate = L.hadCert;
    info.shiftPadding = std::uint32_t(L.padded);
    st = verifyPlan(L.plan, *m_src, L.tree, info);
    if (!st)
        return st;
    *out = std::move(L.plan);
    if (infoOut)
        *infoOut = info;
    return Status::okay();
}

Status verifyPlan(const WritePlan &plan, Source &old, const ResourceTree &expected,
                  const PlanInfo &info)
{
    PlanSource now(plan, old);
    PeImage img;
    Status st = parseImage(now, &img);
    if (!st)
        return Status::at(Error::ReadBack, st.field,
                          "the new headers do not read back: " + st.reason, st.offset);
    // The old file, the rebuilt resources, and at most an alignment's padding before and
    // after them: anything larger is a planning fault, not something to write.
    if (plan.size()
        > old.size() + info.resourceSize + 2 * std::uint64_t(img.fileAlignment) + info.shiftPadding)
        return Status::at(Error::ReadBack, "file size",
                          "the new file would be larger than the old one and its resources");
    const DataDir rd = img.dir(ResourceDirectory);
    if (rd.rva != info.resourceRva || rd.size != info.resourceSize)
        return Status::at(Error::ReadBack, "IMAGE_DATA_DIRECTORY",
                          "the new resource directory entry does not read back");
    if (info.removedCertificate
        && (img.dir(SecurityDirectory).rva || img.dir(SecurityDirectory).size))
        return Status::at(Error::ReadBack, "IMAGE_DATA_DIRECTORY",
                          "the certificate table entry was not cleared");
    st = checkLoaderRules(img);
    if (!st)
        return Status::at(Error::ReadBack, st.field,
                          "the new file would not load on Windows: " + st.reason, st.offset);
    ResourceTree got;
    st = parseResourceTree(now, img, &got);
    if (!st)
        return Status::at(Error::ReadBack, st.field,
                          "the new resource directory does not read back: " + st.reason, st.offset);
    return compareNodes(expected.root, old, got.root, now);
}

} // namespace kvt::pe
