// SPDX-License-Identifier: MIT
#include "formats/pe/resource_writer_p.h"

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
    static const Status mismatch = Status::fail("the rebuilt resource directory does not read back");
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

} // namespace

const char *placementName(Placement p)
{
    switch (p) {
    case Placement::Unchanged:
        return "unchanged";
    case Placement::InPlace:
        return "in place";
    case Placement::Grow:
        return "grown";
    case Placement::NewSection:
        return "new section";
    }
    return "?";
}

Status ResourceEditor::open(Source &src)
{
    m_src = &src;
    m_modified = false;
    Status st = parseImage(src, &m_img);
    if (!st)
        return st;
    if (m_img.looksPacked())
        return Status::fail("the executable is packed (UPX); unpack it before changing its resources");
    st = parseResourceTree(src, m_img, &m_tree);
    if (!st)
        return Status::fail("its resource directory is malformed: " + st.reason);
    return Status::okay();
}

void ResourceEditor::set(const ResourceKey &type, const ResourceKey &name, std::uint16_t language,
                         Bytes data)
{
    setResource(m_tree, type, name, ResourceKey::number(language), std::move(data));
    m_modified = true;
}

Status ResourceEditor::plan(WritePlan *out, PlanInfo *infoOut, std::uint32_t shiftGranularity) const
{
    const PeImage &img = m_img;
    PlanInfo info;
    WritePlan plan;
    if (!m_src)
        return Status::fail("no executable is open");
    if (!m_modified) {
        plan.copy(0, img.fileSize);
        *out = std::move(plan);
        if (infoOut)
            *infoOut = info;
        return Status::okay();
    }

    ResourceTree tree = m_tree;
    sortTree(tree);
    const std::uint32_t fa = img.fileAlignment, sa = img.sectionAlignment;
    const std::size_t n = img.sections.size();

    std::uint64_t firstRaw = img.headers.size();
    for (const Section &s : img.sections)
        if (s.sizeOfRawData)
            firstRaw = std::min<std::uint64_t>(firstRaw, s.pointerToRawData);
    const std::uint64_t headerEnd = std::min<std::uint64_t>(img.headers.size(), firstRaw);
    if (headerEnd < img.sectionTableEnd())
        return Status::fail("its section table overlaps section data");
    const std::uint64_t endRaw = std::max(img.endOfSectionData(), headerEnd);

    const DataDir cert = img.dir(SecurityDirectory);
    const bool hadCert = cert.rva || cert.size;
    const std::uint64_t certStart = cert.rva, certEnd = certStart + cert.size;
    const bool dropCertBytes = hadCert && cert.size && certStart >= endRaw && certEnd <= img.fileSize;

    // Choose the placement.
    BuiltResources built;
    Placement placement = Placement::NewSection;
    int rs = -1;
    std::uint64_t cutStart = 0, cutEnd = 0, newStart = 0, newRaw = 0;
    std::uint32_t newRva = 0, vaDelta = 0;
    std::vector<bool> follower(n, false);
    const DataDir rd = img.dir(ResourceDirectory);
    if (rd.rva)
        rs = img.sectionOfRva(rd.rva);
    if (rs >= 0 && ownsSection(img, std::size_t(rs))) {
        const Section &s = img.sections[std::size_t(rs)];
        std::uint64_t nextVa = NoAddress;
        bool overlap = false;
        for (std::size_t i = 0; i < n; ++i) {
            if (int(i) == rs)
                continue;
            const Section &t = img.sections[i];
            if (t.virtualAddress > s.virtualAddress)
                nextVa = std::min<std::uint64_t>(nextVa, t.virtualAddress);
            if (t.sizeOfRawData && t.pointerToRawData < s.rawEnd() && t.rawEnd() > s.pointerToRawData)
                overlap = true;
        }
        Status st = buildResources(tree, s.virtualAddress, &built);
        if (!st)
            return st;
        if (!overlap && s.pointerToRawData >= headerEnd) {
            const bool fitsVirtual = nextVa == NoAddress || s.virtualAddress + std::uint64_t(built.size) <= nextVa;
            if (built.size <= s.sizeOfRawData && fitsVirtual) {
                placement = Placement::InPlace;
                newRaw = s.sizeOfRawData;
            } else if (canGrow(img, std::size_t(rs))) {
                placement = Placement::Grow;
                newRaw = alignUp64(built.size, fa);
                if (nextVa != NoAddress) {
                    const std::uint64_t end = alignUp64(s.virtualAddress + std::uint64_t(built.size), sa);
                    if (end > nextVa)
                        vaDelta = std::uint32_t(end - nextVa);
                    for (std::size_t i = 0; i < n; ++i)
                        follower[i] = img.sections[i].virtualAddress > s.virtualAddress;
                }
            }
            if (placement != Placement::NewSection) {
                newRva = s.virtualAddress;
                cutStart = s.pointerToRawData;
                cutEnd = s.rawEnd();
                newStart = cutStart;
            }
        }
    }
    if (placement == Placement::NewSection) {
        if (n + 1 > 0xffff || img.sectionTableEnd() + SectionHeaderSize > headerEnd)
            return Status::fail("there is no room for another section header");
        const auto slot = img.headers.begin() + std::ptrdiff_t(img.sectionTableEnd());
        if (std::any_of(slot, slot + SectionHeaderSize, [](std::uint8_t b) { return b != 0; }))
            return Status::fail("there is no room for another section header");
        std::uint64_t vend = alignUp64(img.sizeOfHeaders, sa);
        for (const Section &s : img.sections)
            vend = std::max(vend, s.virtualEnd());
        vend = alignUp64(vend, sa);
        if (!fits32(vend))
            return Status::fail("the image has no address space left for resources");
        newRva = std::uint32_t(vend);
        Status st = buildResources(tree, newRva, &built);
        if (!st)
            return st;
        cutStart = cutEnd = endRaw;
        newStart = alignUp64(endRaw, fa);
        newRaw = alignUp64(built.size, fa);
        rs = -1;
    }
    if (!fits32(newRaw) || !fits32(newStart + newRaw) || !fits32(std::uint64_t(newRva) + newRaw))
        return Status::fail("the file would grow too large");

    // Old ranges that survive: the prefix stays, the tail moves behind the new section.
    Moves moves;
    const std::uint64_t tail = newStart + newRaw;
    if (dropCertBytes) {
        moves.kept.push_back({cutEnd, certStart, tail});
        moves.kept.push_back({certEnd, img.fileSize, tail + (certStart - cutEnd)});
    } else {
        moves.kept.push_back({cutEnd, img.fileSize, tail});
    }
    // Zeros make the shift of the largest moved range a multiple of the granularity asked
    // for: before the next section's data, or where only appended data follows, at the end
    // of the resource section, so that the appended data still starts where it ends.
    std::uint64_t pad = 0, padded = 0;
    const Segment *largest = nullptr;
    for (const Segment &s : moves.kept)
        if (s.oldEnd > s.oldStart && (!largest || s.oldEnd - s.oldStart > largest->oldEnd - largest->oldStart))
            largest = &s;
    if (shiftGranularity > fa && shiftGranularity % fa == 0 && largest) {
        const std::uint64_t g = shiftGranularity;
        const std::uint64_t rem = largest->newStart >= largest->oldStart
            ? (largest->newStart - largest->oldStart) % g
            : (g - (largest->oldStart - largest->newStart) % g) % g;
        pad = (g - rem) % g;
        if (pad % fa)
            pad = 0;
    }
    if (pad) {
        padded = pad;
        bool sectionFollows = false;
        for (std::size_t i = 0; i < n; ++i)
            sectionFollows = sectionFollows
                || (int(i) != rs && img.sections[i].sizeOfRawData && img.sections[i].pointerToRawData >= cutEnd);
        if (!sectionFollows)
            newRaw += pad;
        for (Segment &s : moves.kept)
            s.newStart += pad;
        if (!fits32(newRaw) || !fits32(newStart + newRaw + pad))
            return Status::fail("the file would grow too large");
        if (!sectionFollows)
            pad = 0; // already in the section
    }

    // New headers.
    Bytes hdr(img.headers.begin(), img.headers.begin() + std::ptrdiff_t(headerEnd));
    std::vector<Section> sections = img.sections;
    std::int64_t initDelta = 0;
    for (std::size_t i = 0; i < n; ++i) {
        Section &s = sections[i];
        if (int(i) == rs) {
            s.virtualSize = built.size;
            s.sizeOfRawData = std::uint32_t(newRaw);
            if (s.characteristics & ScnCntInitializedData)
                initDelta = std::int64_t(newRaw) - std::int64_t(img.sections[i].sizeOfRawData);
        } else {
            if (s.sizeOfRawData)
                s.pointerToRawData = std::uint32_t(moves.map(s.pointerToRawData));
            if (s.pointerToRelocations)
                s.pointerToRelocations = std::uint32_t(moves.map(s.pointerToRelocations));
            if (s.pointerToLinenumbers)
                s.pointerToLinenumbers = std::uint32_t(moves.map(s.pointerToLinenumbers));
            if (follower[i]) {
                s.virtualAddress += vaDelta;
                if (s.virtualAddress < vaDelta)
                    return Status::fail("the image would grow too large");
            }
            if (!fits32(moves.map(img.sections[i].pointerToRawData)))
                return Status::fail("the file would grow too large");
        }
        storeSection(hdr, img, i, s);
    }
    if (placement == Placement::NewSection) {
        Section s;
        const bool taken = std::any_of(sections.begin(), sections.end(),
                                       [](const Section &t) { return t.shortName() == ".rsrc"; });
        const char *name = taken ? ".rsrc2" : ".rsrc";
        std::copy_n(name, std::char_traits<char>::length(name), s.name);
        s.virtualSize = built.size;
        s.virtualAddress = newRva;
        s.sizeOfRawData = std::uint32_t(newRaw);
        s.pointerToRawData = std::uint32_t(newStart);
        s.characteristics = ScnCntInitializedData | ScnMemRead;
        storeSection(hdr, img, n, s);
        sections.push_back(s);
        putU16(hdr.data() + img.peOffset + 6, std::uint16_t(n + 1));
        initDelta = std::int64_t(newRaw);
    }
    if (img.pointerToSymbolTable) {
        const std::uint64_t p = moves.map(img.pointerToSymbolTable);
        if (!fits32(p))
            return Status::fail("the file would grow too large");
        putU32(hdr.data() + img.peOffset + 12, std::uint32_t(p));
    }
    for (unsigned j = 0; j < img.dirs.size(); ++j) {
        DataDir d = img.dirs[j];
        if (j == ResourceDirectory) {
            d = {newRva, built.size};
        } else if (j == SecurityDirectory) {
            d = {};
        } else if (vaDelta && d.rva) {
            for (std::size_t i = 0; i < n; ++i)
                if (follower[i] && rvaInSection(d.rva, img.sections[i])) {
                    d.rva += vaDelta;
                    break;
                }
        }
        putU32(hdr.data() + img.dataDirOffset + DataDirectorySize * j, d.rva);
        putU32(hdr.data() + img.dataDirOffset + DataDirectorySize * j + 4, d.size);
    }
    if (img.dirs.size() <= ResourceDirectory)
        return Status::fail("its optional header has no resource directory entry");
    std::uint64_t vend = 0;
    for (const Section &s : sections)
        vend = std::max(vend, s.virtualEnd());
    const std::uint64_t sizeOfImage =
        std::max(alignUp64(vend, sa), std::uint64_t(img.sizeOfImage) + vaDelta);
    if (!fits32(sizeOfImage))
        return Status::fail("the image would grow too large");
    putU32(hdr.data() + img.sizeOfImageOffset(), std::uint32_t(sizeOfImage));
    const std::int64_t init =
        std::clamp<std::int64_t>(std::int64_t(img.sizeOfInitializedData) + initDelta, 0, 0xffffffffll);
    putU32(hdr.data() + img.sizeOfInitializedDataOffset(), std::uint32_t(init));
    if (img.checkSum) {
        putU32(hdr.data() + img.checkSumOffset(), 0);
        plan.setChecksum = true;
        plan.checksumOffset = img.checkSumOffset();
    }

    // The pieces, in output order.
    plan.data(std::move(hdr));
    plan.copy(headerEnd, cutStart - headerEnd);
    plan.zeros(newStart - cutStart);
    std::uint64_t at = built.head.size();
    plan.data(built.head);
    for (const BuiltResources::Placed &p : built.data) {
        plan.zeros(p.offset - at);
        if (p.leaf->inSource)
            plan.copy(p.leaf->sourceOffset, p.leaf->size);
        else
            plan.data(p.leaf->bytes);
        at = std::uint64_t(p.offset) + p.leaf->size;
    }
    plan.zeros(newRaw - at + pad);
    for (const Segment &s : moves.kept)
        plan.copy(s.oldStart, s.oldEnd - s.oldStart);

    // Debug directory entries carry raw file pointers (and RVAs) of their data.
    const DataDir dbg = img.dir(DebugDirectory);
    std::uint64_t dbgOffset = 0;
    const std::uint32_t dbgCount = std::min(dbg.size / DebugDirectoryEntrySize, MaxDebugEntries);
    if (dbg.rva && dbgCount
        && img.rvaToOffset(dbg.rva, dbgCount * DebugDirectoryEntrySize, &dbgOffset)
        && moves.survives(dbgOffset, cutStart)) {
        Bytes entries;
        if (m_src->readBytes(dbgOffset, dbgCount * DebugDirectoryEntrySize, &entries)) {
            for (std::uint32_t k = 0; k < dbgCount; ++k) {
                ByteReader r(entries);
                r.seek(std::uint64_t(k) * DebugDirectoryEntrySize + 20);
                std::uint32_t addr = r.u32();
                const std::uint32_t ptr = r.u32();
                const std::uint64_t where = moves.map(dbgOffset + std::uint64_t(k) * DebugDirectoryEntrySize);
                if (vaDelta && addr)
                    for (std::size_t i = 0; i < n; ++i)
                        if (follower[i] && rvaInSection(addr, img.sections[i])) {
                            addr += vaDelta;
                            break;
                        }
                std::uint8_t field[8];
                putU32(field, addr);
                const std::uint64_t np = ptr && moves.survives(ptr, cutStart) ? moves.map(ptr) : ptr;
                putU32(field + 4, std::uint32_t(np));
                if (!fits32(np) || !plan.patch(where + 20, field, sizeof field))
                    return Status::fail("a debug directory entry could not be moved");
            }
        }
    }

    info.placement = placement;
    info.resourceRva = newRva;
    info.resourceSize = built.size;
    info.removedCertificate = hadCert;
    info.checksumUpdated = plan.setChecksum;
    info.shiftPadding = std::uint32_t(padded);
    const Status st = verifyPlan(plan, *m_src, tree, info);
    if (!st)
        return st;
    *out = std::move(plan);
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
        return Status::fail("the new headers do not read back: " + st.reason);
    // The old file, the rebuilt resources, and at most an alignment's padding before and
    // after them: anything larger is a planning fault, not something to write.
    if (plan.size() > old.size() + info.resourceSize + 2 * std::uint64_t(img.fileAlignment) + info.shiftPadding)
        return Status::fail("the new file would be larger than the old one and its resources");
    const DataDir rd = img.dir(ResourceDirectory);
    if (rd.rva != info.resourceRva || rd.size != info.resourceSize)
        return Status::fail("the new resource directory entry does not read back");
    if (info.removedCertificate && (img.dir(SecurityDirectory).rva || img.dir(SecurityDirectory).size))
        return Status::fail("the certificate table entry was not cleared");
    std::vector<const Section *> byVa;
    for (const Section &s : img.sections)
        byVa.push_back(&s);
    std::sort(byVa.begin(), byVa.end(), [](const Section *a, const Section *b) {
        return a->virtualAddress < b->virtualAddress;
    });
    for (std::size_t i = 1; i < byVa.size(); ++i)
        if (byVa[i]->virtualAddress < byVa[i - 1]->virtualEnd())
            return Status::fail("the new sections overlap in memory");
    if (!byVa.empty() && img.sizeOfImage < byVa.back()->virtualEnd())
        return Status::fail("the new image size is too small");
    ResourceTree got;
    st = parseResourceTree(now, img, &got);
    if (!st)
        return Status::fail("the new resource directory does not read back: " + st.reason);
    return compareNodes(expected.root, old, got.root, now);
}

} // namespace kvt::pe
