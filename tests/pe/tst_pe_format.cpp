// SPDX-License-Identifier: MIT
// The PE resource writer on images built in memory: checksum, entry order, rebuild,
// placement, fix-ups, and malformed input.
#include "common/sample_executable_p.h"
#include "counting_source_p.h"
#include "crafted_pe_p.h"
#include "formats/pe/certificate_table_p.h"
#include "formats/pe/loader_rules_p.h"
#include "formats/pe/pe_checksum_p.h"
#include "formats/pe/resource_writer_p.h"
#include "formats/pe/shell_icon_p.h"

#include <QtTest/QtTest>

#include <cstring>
#include <random>

using namespace kvt::pe;
using kvt::formats::Bytes;
using kvt::formats::Error;

namespace {

// Reads a little-endian value. Nothing is checked, so at + 3 must lie inside b. Each byte is
// widened before the shift, which keeps a byte of 0x80 or more out of an int's sign bit.
std::uint32_t rd32(const Bytes &b, std::size_t at)
{
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16
           | std::uint32_t(b[at + 3]) << 24;
}
// Overwrites four bytes in place and does not grow b, so at + 3 must lie inside it; wr16 below
// does the same for two bytes.
void wr32(Bytes &b, std::size_t at, std::uint32_t v)
{
    kvt::formats::putU32(b.data() + at, v);
}
void wr16(Bytes &b, std::size_t at, std::uint16_t v)
{
    kvt::formats::putU16(b.data() + at, v);
}

// Windows' own word-by-word formulation, to check the fast streaming one against.
std::uint32_t referenceChecksum(const Bytes &b)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < b.size(); i += 2) {
        // In a file of odd length the last byte is the low half of a word whose high half is zero.
        const std::uint32_t w = b[i] | (i + 1 < b.size() ? std::uint32_t(b[i + 1]) << 8 : 0u);
        sum += w;
        // Folds the carry back in, so the sum is at most 0xffff after each step: 0xffff + 0x0002 =
        // 0x10001 becomes 0x0001 + 1 = 0x0002.
        sum = (sum & 0xffff) + (sum >> 16);
    }
    sum = (sum & 0xffff) + (sum >> 16);
    // The length is added after folding, so the result can be larger than 16 bits.
    return sum + std::uint32_t(b.size());
}

// For images that must be valid: a parse failure ends the whole test program through qFatal().
// Damaged input goes through apply() instead, which hands back a status.
PeImage parse(const Bytes &b)
{
    MemorySource src(b);
    PeImage img;
    if (!parseImage(src, &img))
        qFatal("test image does not parse");
    return img;
}

// Appends a section with the given bytes after the last one (in memory and in the file).
void appendSection(Bytes &b, const char *name, const Bytes &raw, std::uint32_t flags)
{
    const PeImage img = parse(b);
    Section s;
    // The length is not checked: a section name has eight bytes. ".debug_x" fills them exactly and
    // then has no terminating zero.
    std::memcpy(s.name, name, std::strlen(name));
    std::uint64_t vend = 0;
    for (const Section &t : img.sections)
        vend = std::max(vend, t.virtualEnd());
    // The first aligned address after the highest section end: with an end of 0x3010 and an
    // alignment of 0x1000 this is 0x4000.
    s.virtualAddress = alignUp(std::uint32_t(vend), img.sectionAlignment);
    s.virtualSize = std::uint32_t(raw.size());
    s.sizeOfRawData = alignUp(std::uint32_t(raw.size()), img.fileAlignment);
    // Counted from the end of the file and not from the last section, so data already appended
    // stays where it is.
    s.pointerToRawData = std::uint32_t(alignUp64(b.size(), img.fileAlignment));
    s.characteristics = flags;
    Bytes hdr = img.headers;
    // Writes the slot just after the last section header, so the headers need room for one more.
    // The count in the file header is raised separately below.
    storeSection(hdr, img, img.sections.size(), s);
    std::copy(hdr.begin(), hdr.end(), b.begin());
    wr16(b, img.peOffset + 6, std::uint16_t(img.sections.size() + 1));
    // SizeOfImage has to reach the end of the new section, rounded up to the section alignment.
    wr32(b, img.sizeOfImageOffset(),
         alignUp(s.virtualAddress + s.virtualSize, img.sectionAlignment));
    // The padding comes first, so that the bytes land at the PointerToRawData just stored. The
    // second resize fills the section up to its SizeOfRawData.
    b.resize(s.pointerToRawData, 0);
    b.insert(b.end(), raw.begin(), raw.end());
    b.resize(s.pointerToRawData + s.sizeOfRawData, 0);
}

// Pseudo-random bytes that depend on the seed alone, so a failing test fails the same way again.
// Different seeds keep the blobs of one test apart.
Bytes pattern(std::size_t n, unsigned seed)
{
    Bytes b(n);
    std::mt19937 rng(seed);
    for (auto &c : b)
        c = std::uint8_t(rng());
    return b;
}

// What one apply() run gave. Check status first: out is filled only by the last step, and info not
// before planning.
struct Written
{
    Status status;
    PlanInfo info;
    Bytes out;
};

// The path most tests take through the writer: open the image, set each pair as an RT_RCDATA
// resource of that id in language 0, plan, and render in memory. The first step that fails ends
// the run, and its status is returned, so a caller does not see which step refused.
Written apply(const Bytes &in, const std::vector<std::pair<std::uint16_t, Bytes>> &rcdata)
{
    MemorySource src(in);
    ResourceEditor ed;
    Written w;
    w.status = ed.open(src);
    if (!w.status)
        return w;
    for (const auto &r : rcdata)
        ed.set(ResourceKey::number(RtRcData), ResourceKey::number(r.first), 0, r.second);
    WritePlan plan;
    w.status = ed.plan(&plan, &w.info);
    // Rendered in memory: a plan far beyond the sample's size is a fault in itself.
    if (w.status && plan.size() > in.size() + (16u << 20))
        w.status = Status::at(Error::TooLarge, "plan",
                              "planned a file of " + std::to_string(plan.size()) + " bytes");
    // Asked again because the size limit above may have replaced a good status.
    if (w.status)
        w.status = renderPlan(plan, src, &w.out);
    return w;
}

// The 16-bit one's-complement sum of a file, its CheckSum field counted as zero.
std::uint32_t wordSum(const Bytes &b)
{
    Bytes zeroed = b;
    wr32(zeroed, parse(b).checkSumOffset(), 0);
    // referenceChecksum() adds the length at the end; taking it off leaves the folded sum. For a
    // file with any non-zero word that is 1 to 0xffff, since folding does not turn a non-zero sum
    // into 0.
    return referenceChecksum(zeroed) - std::uint32_t(b.size());
}

// Sets the 16-bit word at `at` so that the file's word sum becomes `target` (1 to 0xffff);
// `at` even.
void steerSum(Bytes &b, std::size_t at, std::uint32_t target)
{
    // The word is cleared first, so that `now` is the sum of everything else.
    kvt::formats::putU16(b.data() + at, 0);
    const std::uint32_t now = wordSum(b);
    // With now = 0xfff0 and target = 5 the word becomes 0x14, and 0xfff0 + 0x14 = 0x10004 folds to
    // 5. Adding 0xffff before the subtraction keeps the unsigned value from going below zero.
    kvt::formats::putU16(b.data() + at, std::uint16_t((target + 0xffff - now % 0xffff) % 0xffff));
}

// The stored field is part of the file, so the sum is taken over a copy with the field cleared,
// and b stays as it is.
bool checksumHolds(const Bytes &b)
{
    const PeImage img = parse(b);
    Bytes zeroed = b;
    wr32(zeroed, img.checkSumOffset(), 0);
    return img.checkSum == referenceChecksum(zeroed);
}

// The bytes of the first listed language of a resource with a numeric type and id. Gives empty
// Bytes both when the file does not parse and when the resource is absent, so two files that both
// lack it compare equal.
Bytes dataOf(const Bytes &file, std::uint16_t type, std::uint16_t id)
{
    MemorySource src(file);
    PeImage img;
    ResourceTree tree;
    if (!parseImage(src, &img) || !parseResourceTree(src, img, &tree))
        return {};
    // The entries point at leaves inside tree, which must outlive them. An id means something only
    // where isName is false, so named keys are passed over.
    for (const ResourceEntry &e : listResources(tree))
        if (!e.type.isName && e.type.id == type && !e.name.isName && e.name.id == id)
            return Bytes(file.begin() + std::ptrdiff_t(e.leaf->sourceOffset),
                         file.begin() + std::ptrdiff_t(e.leaf->sourceOffset + e.leaf->size));
    return {};
}

// One kind of damage each. mutated() applies it and refusesMalformed_data() pairs it with the
// error it must cause. A value without a case in mutated() would leave the sample whole, and the
// test would then fail because the writer accepts it.
enum Mutation {
    TooShort,
    NoMz,
    LfanewOutside,
    NoPeSignature,
    BadMagic,
    AbsurdSectionCount,
    SectionOutsideFile,
    BadAlignment,
    ResourceOutsideSections,
    LoopToRoot,
    SharedSubdirectory,
    TooDeep,
    NameOutside,
    DataOutsideFile,
    AbsurdCounts,
    DuplicateEntry,
    Packed,
    NoRoomForHeader,
    HugeFileAlignment,
    FileAlignment128K,
    FileAlignment256,
    SectionAlignmentBelowFile,
    TableOutsideHeaders,
    HeadersBeyondFile,
    SectionsOutOfOrder,
    SectionsOverlapInMemory,
    SectionsOverlapInFile,
    SectionInHeaders,
    CraftedHugeAlignment,
};

// Offsets inside the sample's resource section, read from its own directory.
struct RsrcMap
{
    // All are offsets in the file. typeDir is the first entry of the root directory, after its
    // 16-byte header, while nameDir and langDir are the starts of directories, so their first
    // entries lie 16 bytes further on.
    std::size_t root, typeDir, nameDir, langDir, dataEntry;
};

// Follows the first type to its first name and that to its first language, reading the raw bytes
// instead of asking the resource parser under test.
RsrcMap mapRsrc(const Bytes &b)
{
    const PeImage img = parse(b);
    std::uint64_t root = 0;
    img.rvaToOffset(img.dir(ResourceDirectory).rva, 16, &root);
    RsrcMap m;
    m.root = std::size_t(root);
    m.typeDir = m.root + 16; // first type entry
    // An entry is eight bytes, the key and then the offset. The high bit of the offset marks a
    // subdirectory and is masked off; the rest counts from the root directory, not from the start
    // of the file.
    m.nameDir = m.root + (rd32(b, m.typeDir + 4) & 0x7fffffff); // its name directory
    m.langDir = m.root + (rd32(b, m.nameDir + 16 + 4) & 0x7fffffff);
    // No mask here: on the third level the offset leads to a data entry, and its high bit is
    // clear.
    m.dataEntry = m.root + rd32(b, m.langDir + 16 + 4);
    return m;
}

// Returns the sample with one kind of damage. img and r describe the undamaged sample, so a case
// that replaces b by another image must not use them; NoRoomForHeader parses its own.
Bytes mutated(Mutation m)
{
    Bytes b = buildSampleExecutable();
    const PeImage img = parse(b);
    const RsrcMap r = mapRsrc(b);
    switch (m) {
    case TooShort:
        // Shorter than the 64 bytes of a DOS header, so not even e_lfanew can be read.
        b.resize(40);
        break;
    case NoMz:
        b[0] = 'X';
        break;
    case LfanewOutside:
        // So close to 2^32 that a 32-bit sum with 256 bytes or more would wrap round to a small
        // offset that looks valid.
        wr32(b, 0x3c, 0xffffff00u);
        break;
    case NoPeSignature:
        b[img.peOffset + 1] = 'X';
        break;
    case BadMagic:
        wr16(b, img.optionalOffset, 0x1234);
        break;
    case AbsurdSectionCount:
        wr16(b, img.peOffset + 6, 0xffff);
        break;
    case SectionOutsideFile:
        // Changes the SizeOfRawData of the third section to 1 MiB. The error names
        // PointerToRawData nevertheless, as the pointer and the size are judged together.
        wr32(b, img.sectionHeaderOffset(2) + 16, 0x100000);
        break;
    case BadAlignment:
        // 3 is no power of two.
        wr32(b, img.optionalOffset + 36, 3);
        break;
    case ResourceOutsideSections:
        wr32(b, img.dataDirOffset + 8 * ResourceDirectory, 0x900000);
        break;
    case LoopToRoot:
        // The subdirectory bit with offset 0 is the root itself, so a reader that does not notice
        // would go round without end.
        wr32(b, r.typeDir + 4, 0x80000000u);
        break;
    case SharedSubdirectory:
        // The second type gets the first one's subdirectory. That is no cycle, but a directory
        // reached twice is refused as a loop as well.
        wr32(b, r.typeDir + 8 + 4, rd32(b, r.typeDir + 4));
        break;
    case TooDeep:
        // The language entry, which should lead to data, leads to a directory again, which makes a
        // fourth level. The row expects Limit although that directory was visited before, so the
        // depth has to be judged first.
        wr32(b, r.langDir + 16 + 4, 0x80000000u | std::uint32_t(r.nameDir - r.root));
        break;
    case NameOutside:
        // The high bit marks a name, and the rest is its offset, 0x0ffffff0, far behind the
        // resources. The two counts are changed to match: one named entry, then two ids.
        wr32(b, r.typeDir, 0x8ffffff0u);
        wr16(b, r.root + 12, 1);
        wr16(b, r.root + 14, 2);
        break;
    case DataOutsideFile:
        wr32(b, r.dataEntry, 0xffffff00u);
        break;
    case AbsurdCounts:
        // Together the two counts claim 131070 entries, at eight bytes each about 1 MiB, and must
        // be refused as a limit.
        wr16(b, r.root + 12, 0xffff);
        wr16(b, r.root + 14, 0xffff);
        break;
    case DuplicateEntry:
        // The second type gets the key of the first, so one directory holds the same key twice.
        wr32(b, r.typeDir + 8, rd32(b, r.typeDir));
        break;
    case Packed:
        // The name with its zeros fills the eight-byte name field, so nothing of the old section
        // name is left.
        std::memcpy(b.data() + img.sectionHeaderOffset(0), "UPX0\0\0\0\0", 8);
        break;
    case HugeFileAlignment:
        b = crafted::sampleWithAlignment(1u << 28, 1u << 28);
        break;
    case FileAlignment128K:
        b = crafted::sampleWithAlignment(128u << 10, 128u << 10);
        break;
    case FileAlignment256:
        b = crafted::sampleWithAlignment(256, 4096);
        break;
    case SectionAlignmentBelowFile:
        // The file alignment is the first argument: 4096 in the file against only 2048 in memory.
        b = crafted::sampleWithAlignment(4096, 2048);
        break;
    case TableOutsideHeaders:
        // Eight bytes short of the end of the section table, so the last section header is cut.
        wr32(b, img.optionalOffset + 60, img.sectionTableEnd() - 8);
        break;
    case HeadersBeyondFile:
        wr32(b, img.optionalOffset + 60, std::uint32_t(b.size()) + 0x200);
        break;
    case SectionsOutOfOrder:
        // Exchanges the addresses of the first two sections, read from the parsed image because
        // the first write has already replaced one of them in b.
        wr32(b, img.sectionHeaderOffset(0) + 12, img.sections[1].virtualAddress);
        wr32(b, img.sectionHeaderOffset(1) + 12, img.sections[0].virtualAddress);
        break;
    case SectionsOverlapInMemory:
        // virtualEnd() is the first address after the section, so one less makes the two share
        // exactly one byte.
        wr32(b, img.sectionHeaderOffset(1) + 12, std::uint32_t(img.sections[0].virtualEnd() - 1));
        break;
    case SectionsOverlapInFile:
        // Offset 20 is PointerToRawData: both sections now claim the same bytes of the file.
        wr32(b, img.sectionHeaderOffset(1) + 20, img.sections[0].pointerToRawData);
        break;
    case SectionInHeaders:
        wr32(b, img.sectionHeaderOffset(0) + 20, img.peOffset);
        break;
    case CraftedHugeAlignment:
        b = crafted::hugeFileAlignment();
        break;
    case NoRoomForHeader: {
        // Without a resource section the writer has to add one, and for that it needs a free
        // section header. With resources present this small payload could go in place.
        b = buildSampleExecutable(SampleOptions {false});
        const PeImage bare = parse(b);
        // Fills the gap between the section table and the end of the headers with bytes that are
        // not zero, so that it does not pass for unused room.
        std::fill(b.begin() + bare.sectionTableEnd(), b.begin() + bare.sizeOfHeaders, 0xcc);
        break;
    }
    }
    return b;
}

// "7" is the id 7, anything else a name; "@1031" after it the language (default 0).
ResourceKey keyOf(const QString &text)
{
    // toUInt() clears the flag unless the whole text is a number, so "1A" becomes a name and not
    // the id 1.
    bool isNumber = false;
    const uint id = text.toUInt(&isNumber);
    return isNumber ? ResourceKey::number(std::uint16_t(id))
                    : ResourceKey::named(text.toStdU16String());
}

// A resource tree with the given icon groups, for the functions that only look at keys; the
// contents are mere filler.
ResourceTree groupTree(const QStringList &groups)
{
    ResourceTree tree;
    // An icon image is there in all trees, also where groups is empty, so that it is seen not to
    // count as a group.
    setResource(tree, ResourceKey::number(RtIcon), ResourceKey::number(1), ResourceKey::number(0),
                Bytes(4, 1));
    for (const QString &g : groups) {
        const QStringList parts = g.split(QLatin1Char('@'));
        const std::uint16_t lang = parts.size() > 1 ? std::uint16_t(parts[1].toUInt()) : 0;
        setResource(tree, ResourceKey::number(RtGroupIcon), keyOf(parts[0]),
                    ResourceKey::number(lang), Bytes(20, 2));
    }
    return tree;
}

// "a,b" as a list; "" as none.
QStringList names(const char *commaSeparated)
{
    // Without SkipEmptyParts the empty string would split into one empty name instead of none.
    return QString::fromLatin1(commaSeparated).split(QLatin1Char(','), Qt::SkipEmptyParts);
}

// Turns a key back into the text that keyOf() reads, so results can be compared with the test
// rows.
QString plainKey(const ResourceKey &k)
{
    return k.isName ? QString::fromStdU16String(k.name) : QString::number(k.id);
}

} // namespace

// Nearly all tests edit the built-in sample in memory and touch no file on disk. Each slot whose
// name ends in _data supplies the rows for the slot named without it.
class PeFormatTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void checksumMatchesWindows_data();
    void checksumMatchesWindows();
    void checksumFollowsTheChange_data();
    void checksumFollowsTheChange();
    void keyOrder_data();
    void keyOrder();
    void treeRoundTrip();
    void placement_data();
    void placement();
    void keepsOverlayDropsCertificate();
    void certificateTable_data();
    void certificateTable();
    void movesDebugDataPointers();
    void refusesMalformed_data();
    void refusesMalformed();
    void shellIconGroup_data();
    void shellIconGroup();
    void writeWarnings_data();
    void writeWarnings();
    void resourceTypeNames_data();
    void resourceTypeNames();
    void loaderRules_data();
    void loaderRules();
    void acceptsAlignments_data();
    void acceptsAlignments();
    void survivesTruncationAndNoise();
};

void PeFormatTest::checksumMatchesWindows_data()
{
    QTest::addColumn<int>("length");
    // How many bytes each add() call gets; the result must not depend on it.
    QTest::addColumn<int>("chunk");
    QTest::addColumn<int>("fill"); // -1: random bytes
    // add() is not called at all here, and the sum of nothing must still be 0.
    QTest::newRow("empty") << 0 << 1 << -1;
    QTest::newRow("one byte") << 1 << 1 << -1;
    QTest::newRow("odd, bytewise") << 1001 << 1 << -1;
    QTest::newRow("three, whole") << 3 << 64 << -1;
    // With 7 bytes at a time every second chunk starts in the middle of a word, so the odd byte
    // has to be carried from one call to the next.
    QTest::newRow("odd chunks") << 70001 << 7 << -1;
    QTest::newRow("large odd") << (1 << 20) + 3 << 65535 << -1;
    // Words of 0xffff give the most carries a sum can have, and the odd length ends it with a half
    // word.
    QTest::newRow("all 0xff") << 262147 << 4096 << 0xff;
    // The word sum is 0, so the result is the length alone, 4096.
    QTest::newRow("all zero") << 4096 << 100 << 0;
}

void PeFormatTest::checksumMatchesWindows()
{
    QFETCH(int, length);
    QFETCH(int, chunk);
    QFETCH(int, fill);
    // The length also serves as the seed, so a row gets the same bytes on each run.
    Bytes b = fill < 0 ? pattern(std::size_t(length), unsigned(length))
                       : Bytes(std::size_t(length), std::uint8_t(fill));
    PeChecksum sum;
    // The last chunk is cut to what is left.
    for (std::size_t at = 0; at < b.size(); at += std::size_t(chunk))
        sum.add(b.data() + at, std::min<std::size_t>(std::size_t(chunk), b.size() - at));
    QCOMPARE(sum.finish(), referenceChecksum(b));
}

void PeFormatTest::checksumFollowsTheChange_data()
{
    QTest::addColumn<int>("oldSum"); // the old file's word sum, 0: as it comes
    QTest::addColumn<int>("newSum"); // the new file's, 0: as it comes
    QTest::addColumn<qint64>("field"); // -1: valid, -2: valid + 0x1234, else this value
    QTest::addColumn<bool>("odd"); // of odd length
    QTest::addColumn<int>("payload"); // 16: in place, 200000: the resources grow
    // The sum's zero is 0xffff, never 0: a result that is a multiple of 0xffff, a field
    // that says 0xffff, and the two together.
    QTest::newRow("valid, new sum 0xffff") << 0 << 0xffff << -1ll << false << 16;
    QTest::newRow("valid, old sum 0xffff") << 0xffff << 0 << -1ll << false << 16;
    QTest::newRow("valid, both 0xffff") << 0xffff << 0xffff << -1ll << false << 200000;
    QTest::newRow("valid, old 1, new 0xffff") << 1 << 0xffff << -1ll << false << 16;
    QTest::newRow("valid, old 0xffff, new 1") << 0xffff << 1 << -1ll << false << 200000;
    QTest::newRow("valid, new sum 0xfffe") << 0 << 0xfffe << -1ll << false << 16;
    QTest::newRow("valid, grown") << 0 << 0 << -1ll << false << 200000;
    QTest::newRow("valid, odd length, new 0xffff") << 0 << 0xffff << -1ll << true << 16;
    QTest::newRow("valid, odd length, grown, old 0xffff") << 0xffff << 0 << -1ll << true << 200000;
    QTest::newRow("valid, odd length, grown, new 1") << 0 << 1 << -1ll << true << 200000;
    QTest::newRow("stale, new sum 0xffff") << 0 << 0xffff << -2ll << false << 16;
    QTest::newRow("stale, odd length, old 0xffff") << 0xffff << 0 << -2ll << true << 200000;
    // Field values below the file's length make the stored value minus the length negative, which
    // the update has to bear.
    QTest::newRow("stale, field 1, below the length") << 0 << 0 << 1ll << false << 16;
    QTest::newRow("stale, field 0xffffffff") << 0 << 0xffff << 0xffffffffll << true << 200000;
}

// The checksum brought up from the change equals a fresh computation on a valid input,
// stays as far off on a stale one, and reads none of the appended data it leaves alone.
void PeFormatTest::checksumFollowsTheChange()
{
    QFETCH(int, oldSum);
    QFETCH(int, newSum);
    QFETCH(qint64, field);
    QFETCH(bool, odd);
    QFETCH(int, payload);
    Bytes in = buildSampleExecutable();
    // An even start keeps the words of the appended data on the words of the sum, also when the
    // data itself has an odd length.
    const std::size_t overlayAt = alignUp64(in.size(), 2);
    in.resize(overlayAt);
    // At least 1 MiB, much more than the rest of the sample needs, so that reading it would show
    // in the byte count at the end.
    const Bytes overlay = pattern((1u << 20) + (odd ? 1 : 0), 31);
    in.insert(in.end(), overlay.begin(), overlay.end());
    // Lies in the appended data, where a changed word alters the sum but not the structure of the
    // image. The offset is even, as steerSum() requires.
    const std::size_t knob = overlayAt + 4096; // a word of the appended data
    Bytes data = pattern(std::size_t(payload), 32);
    // May come before the CheckSum is written, since wordSum() counts that field as zero.
    if (oldSum)
        steerSum(in, knob, std::uint32_t(oldSum));
    const std::size_t checkSumAt = parse(in).checkSumOffset();
    Bytes out;
    std::uint64_t read = 0;
    // One whole run on the current in and data: store the CheckSum the row asks for, then plan,
    // render and work out the new checksum. It is called a second time when data has been steered.
    const auto edit = [&] {
        // referenceChecksum() counts the field like any other bytes, so it has to be zero before
        // the valid value is worked out.
        wr32(in, checkSumAt, 0);
        const std::uint32_t valid = referenceChecksum(in);
        wr32(in, checkSumAt,
             field == -1   ? valid
             : field == -2 ? valid + 0x1234
                           : std::uint32_t(field));
        MemorySource src(in);
        ResourceEditor ed;
        WritePlan plan;
        if (!ed.open(src))
            return false;
        ed.set(ResourceKey::number(RtRcData), ResourceKey::number(5), 0, data);
        // Only planChecksum() reads through the counter. Rendering copies the appended data and so
        // reads src directly.
        CountingSource counted(src);
        std::uint32_t sum = 0;
        if (!ed.plan(&plan) || !renderPlan(plan, src, &out) || !planChecksum(plan, counted, &sum))
            return false;
        read = counted.bytes;
        return true;
    };
    QVERIFY(edit());
    // The sum of the new file is known only once it has been rendered, so the first run measures
    // it and the second one hits the target.
    if (newSum) {
        // Steer with the new resource's first word, which only the new file holds.
        MemorySource src(out);
        ResourceEditor ed;
        QVERIFY(ed.open(src));
        const std::vector<ResourceEntry> entries = listResources(ed.tree());
        const ResourceEntry *e = nullptr;
        for (const ResourceEntry &r : entries)
            if (!r.type.isName && r.type.id == RtRcData && r.name.id == 5)
                e = &r;
        // At an odd offset the first two data bytes would belong to two different words of the
        // sum.
        QVERIFY(e && e->leaf->sourceOffset % 2 == 0);
        const std::uint32_t now = wordSum(out);
        const std::uint32_t word = data[0] | std::uint32_t(data[1]) << 8;
        // Takes the old word out of the sum and puts in what is missing. With word = 0x1000, now =
        // 5 and a target of 0xffff the new word is 0x0ffb: 5 - 0x1000 + 0x0ffb = 0, which is the
        // same as 0xffff modulo 0xffff.
        const std::uint32_t want = (word + std::uint32_t(newSum) + 0xffff - now % 0xffff) % 0xffff;
        kvt::formats::putU16(data.data(), std::uint16_t(want));
        QVERIFY(edit());
    }
    // The crafted sums are the ones asked for.
    if (oldSum)
        QCOMPARE(wordSum(in), std::uint32_t(oldSum));
    if (newSum)
        QCOMPARE(wordSum(out), std::uint32_t(newSum));
    // Everything before the appended data has an even length, so only its own odd byte can make
    // the file odd.
    QCOMPARE(out.size() % 2, odd ? 1u : 0u);
    const std::uint32_t fresh = wordSum(out) + std::uint32_t(out.size());
    const std::uint32_t got = rd32(out, checkSumAt);
    if (field == -1) {
        QCOMPARE(got, fresh);
    } else {
        // How far the stored field is from the valid value, before and after the edit. The
        // arithmetic is signed and 64 bits wide because a stale field can lie on either side.
        const qint64 before = qint64(rd32(in, checkSumAt)) - (wordSum(in) + qint64(in.size()));
        const qint64 after = qint64(got) - qint64(fresh);
        // The sum wraps at 0xffff, so the two distances need to agree only modulo 0xffff.
        QVERIFY2((after - before) % 0xffff == 0,
                 qPrintable(QStringLiteral("off by %1, was %2").arg(after).arg(before)));
    }
    // Fewer bytes than the appended data holds: its sum must have been derived from the old
    // checksum and not read again.
    QVERIFY2(read < overlay.size(), qPrintable(QString::number(read)));
}

void PeFormatTest::keyOrder_data()
{
    QTest::addColumn<QString>("first"); // "#12" for ids
    QTest::addColumn<QString>("second");
    QTest::newRow("name before id") << "ZZZ"
                                    << "#1";
    // As text "10" would come before "2"; ids compare as numbers.
    QTest::newRow("ids ascending") << "#2"
                                   << "#10";
    // Compared as they stand, 'a' (0x61) would sort after 'A' (0x41); with case ignored the third
    // letter decides.
    QTest::newRow("case-insensitive") << "abc"
                                      << "ABD";
    QTest::newRow("prefix first") << "IDI_ICON1"
                                  << "idi_icon10";
    // Upper-cased comparison: 'z' is 'Z' (0x5a), which sorts before '_' (0x5f).
    QTest::newRow("upper-cased, not lower-cased") << "z"
                                                  << "_";
    // U+00E9 upper-cased is U+00C9 and sorts before U+00CA. Without upper-casing outside ASCII,
    // 0xe9 would sort after it.
    QTest::newRow("Latin-1 upper-cased")
        << QString::fromUtf8("\xc3\xa9") << QString::fromUtf8("\xc3\x8a");
}

void PeFormatTest::keyOrder()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    auto key = [](const QString &s) {
        if (s.startsWith(QLatin1Char('#')))
            return ResourceKey::number(std::uint16_t(s.mid(1).toUInt()));
        return ResourceKey::named(s.toStdU16String());
    };
    // Both directions are asked, so a comparison that answers "less" for any pair does not pass.
    QVERIFY(compareKeys(key(first), key(second)) < 0);
    QVERIFY(compareKeys(key(second), key(first)) > 0);
}

void PeFormatTest::treeRoundTrip()
{
    // Named and numbered types, names and languages, directory metadata: all read back.
    ResourceTree tree;
    // Added out of order, "b" before "A" and language 1033 before 0, so the order checked at the
    // end cannot be that of these calls.
    setResource(tree, ResourceKey::named(u"MYTYPE"), ResourceKey::named(u"b"),
                ResourceKey::number(7), pattern(5, 1));
    setResource(tree, ResourceKey::named(u"MYTYPE"), ResourceKey::named(u"A"),
                ResourceKey::number(7), pattern(9, 2));
    setResource(tree, ResourceKey::number(RtIcon), ResourceKey::number(2),
                ResourceKey::number(1033), pattern(17, 3));
    setResource(tree, ResourceKey::number(RtIcon), ResourceKey::number(2), ResourceKey::number(0),
                pattern(1, 4));
    setResource(tree, ResourceKey::number(RtVersion), ResourceKey::named(u"\u00e9t\u00e9"),
                ResourceKey::number(0), pattern(300, 5));
    tree.root.dir = DirectoryInfo {1, 0x12345678, 4, 2};
    tree.root.children[0].dir.timeDateStamp = 99;
    // The lists are compared index by index below, so the expected tree has to be in the writer's
    // order.
    sortTree(tree);
    // The sample without resources, so the output holds those of the tree and no others.
    Bytes file = buildSampleExecutable(SampleOptions {false});
    MemorySource src(file);
    ResourceEditor ed;
    QVERIFY(ed.open(src));
    for (const ResourceEntry &e : listResources(tree))
        ed.set(e.type, e.name, e.language.id, e.leaf->bytes);
    WritePlan plan;
    PlanInfo info;
    const Status st = ed.plan(&plan, &info);
    QVERIFY2(st, st.reason.c_str());
    Bytes out;
    QVERIFY(renderPlan(plan, src, &out));
    MemorySource again(out);
    PeImage img;
    ResourceTree got;
    QVERIFY(parseImage(again, &img));
    QVERIFY(parseResourceTree(again, img, &got));
    // The entries point into tree and got, and both live to the end of the test.
    const auto want = listResources(tree), have = listResources(got);
    QCOMPARE(have.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        QVERIFY(want[i].type == have[i].type && want[i].name == have[i].name
                && want[i].language == have[i].language);
        // A leaf that was read back tells where its data lies in the file, while a leaf of the
        // tree built above holds the bytes themselves.
        const Bytes body(out.begin() + std::ptrdiff_t(have[i].leaf->sourceOffset),
                         out.begin()
                             + std::ptrdiff_t(have[i].leaf->sourceOffset + have[i].leaf->size));
        QVERIFY(body == want[i].leaf->bytes);
        QCOMPARE(have[i].leaf->sourceOffset % ResourceDataAlignment, 0u);
    }
    // Loader order: names first, case-insensitively, then ids.
    QVERIFY(got.root.children[0].key.isName);
    QVERIFY(got.root.children[0].children[0].key == ResourceKey::named(u"A"));
    QCOMPARE(got.root.children[1].key.id, std::uint16_t(RtIcon));
    // Language 0 comes before 1033 although it was set later.
    QCOMPARE(got.root.children[1].children[0].children[0].key.id, std::uint16_t(0));
}

// The rows cover the three ways to place the resources. What follows the resource section decides:
// debug data may make way, so the section grows, but data of the program may not, so a new section
// is added.
void PeFormatTest::placement_data()
{
    QTest::addColumn<int>("extra"); // 0 none, 1 debug section, 2 data section after .rsrc
    QTest::addColumn<bool>("resources"); // the sample starts with resources
    QTest::addColumn<int>("payload");
    QTest::addColumn<int>("expected");
    QTest::newRow("fits in place") << 0 << true << 16 << int(Placement::InPlace);
    QTest::newRow("last section grows") << 0 << true << 200000 << int(Placement::Grow);
    QTest::newRow("grows over debug data") << 1 << true << 200000 << int(Placement::Grow);
    QTest::newRow("data follows: new section") << 2 << true << 200000 << int(Placement::NewSection);
    QTest::newRow("no resources: new section") << 0 << false << 100 << int(Placement::NewSection);
}

void PeFormatTest::placement()
{
    QFETCH(int, extra);
    QFETCH(bool, resources);
    QFETCH(int, payload);
    QFETCH(int, expected);
    Bytes in = buildSampleExecutable(SampleOptions {resources});
    // 5000 is no multiple of the usual alignments, so the extra section ends in padding.
    const Bytes tail = pattern(5000, 9);
    if (extra == 1)
        appendSection(in, ".debug_x", tail, ScnCntInitializedData | ScnMemRead | ScnMemDiscardable);
    if (extra == 2)
        appendSection(in, ".kvtdat", tail, ScnCntInitializedData | ScnMemRead | ScnMemWrite);
    {
        // Give the input a valid checksum, so the result must have one too.
        const PeImage img = parse(in);
        // The field is cleared first because the reference sum counts it like any other bytes.
        wr32(in, img.checkSumOffset(), 0);
        wr32(in, img.checkSumOffset(), referenceChecksum(in));
    }
    const Bytes data = pattern(std::size_t(payload), 11);
    const Written w = apply(in, {{5, data}});
    QVERIFY2(w.status, w.status.reason.c_str());
    QCOMPARE(int(w.info.placement), expected);
    QVERIFY(dataOf(w.out, RtRcData, 5) == data);
    QVERIFY(checksumHolds(w.out));
    const PeImage before = parse(in), after = parse(w.out);
    // The comparison counts as 1 or 0, so exactly one more section is expected when a new one was
    // added, and the same number otherwise.
    QCOMPARE(after.sections.size(),
             before.sections.size() + (expected == int(Placement::NewSection)));
    // Every resource that was there is still there, byte for byte.
    for (std::uint16_t type :
         {std::uint16_t(RtIcon), std::uint16_t(RtGroupIcon), std::uint16_t(RtVersion)})
        QVERIFY(dataOf(w.out, type, 1) == dataOf(in, type, 1));
    // The extra section kept its bytes wherever it went, and the loader's sizes cover it.
    if (extra) {
        // The extra section was the last one of the input. It keeps its index, because a new
        // section would come after it.
        const Section &s = after.sections[before.sections.size() - 1];
        // Only the 5000 given bytes are compared, not the padding behind them.
        QVERIFY(std::equal(tail.begin(), tail.end(), w.out.begin() + s.pointerToRawData));
        if (extra == 2) // a section the program uses never moves
            QCOMPARE(s.virtualAddress, before.sections.back().virtualAddress);
    }
    std::uint64_t vend = 0;
    for (const Section &s : after.sections)
        vend = std::max(vend, s.virtualEnd());
    // An image smaller than the end of its last section would not cover all of it; the next check
    // wants whole section alignments as well.
    QVERIFY(after.sizeOfImage >= vend);
    QCOMPARE(after.sizeOfImage % after.sectionAlignment, 0u);
    // The same update again changes nothing.
    const Written again = apply(w.out, {{5, data}});
    QVERIFY(again.status);
    QCOMPARE(int(again.info.placement), int(Placement::InPlace));
    // Equal in all bytes, the checksum included: repeating an update must not let the file grow or
    // drift.
    QVERIFY(again.out == w.out);
}

void PeFormatTest::keepsOverlayDropsCertificate()
{
    Bytes in = buildSampleExecutable();
    const Bytes overlay = pattern(1001, 21); // odd length: the checksum's last word is half
    in.insert(in.end(), overlay.begin(), overlay.end());
    // A certificate table starts at a multiple of 8. These zeros count as appended data and must
    // survive with it.
    in.resize(alignUp64(in.size(), 8), 0);
    const std::uint32_t certAt = std::uint32_t(in.size());
    const Bytes cert = pattern(520, 22);
    in.insert(in.end(), cert.begin(), cert.end());
    const PeImage img = parse(in);
    // Unlike the other directories this one holds a file offset and not an address in memory, so
    // certAt goes in as it is.
    wr32(in, img.dataDirOffset + 8 * SecurityDirectory, certAt);
    wr32(in, img.dataDirOffset + 8 * SecurityDirectory + 4, std::uint32_t(cert.size()));
    const auto makeValid = [](Bytes &b) {
        const std::size_t at = parse(b).checkSumOffset();
        wr32(b, at, 0);
        wr32(b, at, referenceChecksum(b));
    };
    makeValid(in); // so the result's must be valid too

    // 300000 bytes do not fit the old resource section, so the appended data has to move, and this
    // shows that it moves whole.
    const Written w = apply(in, {{1, pattern(300000, 23)}});
    QVERIFY2(w.status, w.status.reason.c_str());
    QVERIFY(w.info.removedCertificate);
    const PeImage after = parse(w.out);
    QCOMPARE(after.dir(SecurityDirectory).rva, 0u);
    QCOMPARE(after.dir(SecurityDirectory).size, 0u);
    // What followed the sections, up to the certificate, follows them still.
    const Bytes kept(w.out.begin() + std::ptrdiff_t(after.endOfSectionData()), w.out.end());
    const Bytes was(in.begin() + std::ptrdiff_t(img.endOfSectionData()), in.begin() + certAt);
    QVERIFY(kept == was);
    QVERIFY(std::equal(overlay.begin(), overlay.end(), kept.begin()));
    QVERIFY(checksumHolds(w.out));

    // An odd-length file: the checksum's last word is half a word.
    Bytes odd = buildSampleExecutable();
    odd.insert(odd.end(), overlay.begin(), overlay.end());
    makeValid(odd);
    // Ten bytes are a small change this time; the odd length of the file is the point.
    const Written o = apply(odd, {{1, pattern(10, 24)}});
    QVERIFY(o.status);
    QCOMPARE(o.out.size() % 2, 1u);
    QVERIFY(checksumHolds(o.out));
    QVERIFY(
        std::equal(overlay.begin(), overlay.end(), o.out.end() - std::ptrdiff_t(overlay.size())));
}

// A sample with a certificate table of entries (dwLength, revision, padding to 8 after
// each), placed `at` (0: after the sections), its directory entry covering `size` bytes
// (0: the entries), FORCE_INTEGRITY set when asked.
struct CertEntry
{
    // Goes into the file as given, even when it is too small to be true; the test still lays down
    // the eight bytes of the header.
    std::uint32_t length;
    std::uint16_t revision;
};
// Needed to pass the vector through a test column. It has to stand at global scope and before the
// first addColumn() or QFETCH that uses the type.
Q_DECLARE_METATYPE(std::vector<CertEntry>)

void PeFormatTest::certificateTable_data()
{
    QTest::addColumn<std::vector<CertEntry>>("entries");
    QTest::addColumn<int>("shift"); // the directory's offset moved by this many bytes
    QTest::addColumn<int>("extra"); // the directory's size changed by this many bytes
    QTest::addColumn<bool>("forceIntegrity");
    QTest::addColumn<int>("tail"); // zero bytes appended after the table
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("problem");
    const int absent = int(CertificateState::Absent), good = int(CertificateState::WellFormed),
              bad = int(CertificateState::Malformed);
    // 1037 is 5 more than a multiple of 8, so the entry is padded with 3 bytes to 1040, the number
    // the offsets in the rows below are based on.
    const std::vector<CertEntry> one {{1037, WinCertRevision2}};
    QTest::newRow("unsigned") << std::vector<CertEntry>() << 0 << 0 << false << 0 << absent
                              << QString();
    QTest::newRow("unsigned, FORCE_INTEGRITY")
        << std::vector<CertEntry>() << 0 << 0 << true << 0 << absent << QString();
    QTest::newRow("one entry, padded") << one << 0 << 0 << false << 0 << good << QString();
    QTest::newRow("one entry, FORCE_INTEGRITY") << one << 0 << 0 << true << 0 << good << QString();
    // 1040 - 3 = 1037: the directory ends with the entry itself and leaves out its padding, which
    // is still well formed.
    QTest::newRow("one entry, size without its padding")
        << one << 0 << -3 << false << 0 << good << QString();
    QTest::newRow("two entries") << std::vector<CertEntry> {{600, WinCertRevision2},
                                                            {81, WinCertRevision1}}
                                 << 0 << 0 << false << 0 << good << QString();
    // The entry claims 1061 bytes and is padded to 1064, but the directory covers only 1064 - 24 =
    // 1040.
    QTest::newRow("dwLength past the table")
        << std::vector<CertEntry> {{1037 + 24, WinCertRevision2}} << 0 << -24 << false << 0 << bad
        << QStringLiteral("dwLength");
    QTest::newRow("dwLength below its header")
        << std::vector<CertEntry> {{4, WinCertRevision2}} << 0 << 0 << false << 0 << bad
        << QStringLiteral("dwLength");
    // The directory reaching into data appended after the table.
    QTest::newRow("table longer than its entries")
        << one << 0 << 5 << false << 64 << bad << QStringLiteral("entry's header");
    // The 16 extra bytes are zeros from the tail; read as an entry they give a dwLength of 0, less
    // than its own header.
    QTest::newRow("trailing bytes that are no entry")
        << one << 0 << 16 << false << 64 << bad << QStringLiteral("dwLength");
    QTest::newRow("table followed by appended data")
        << one << 0 << 0 << false << 64 << good << QString();
    QTest::newRow("unknown revision") << std::vector<CertEntry> {{100, 0x0300}} << 0 << 0 << false
                                      << 0 << bad << QStringLiteral("revision");
    // Start and size change by 4 in opposite directions, so the table still ends where it did and
    // only its alignment is wrong.
    QTest::newRow("not 8-byte aligned")
        << one << 4 << -4 << false << 0 << bad << QStringLiteral("multiple of 8");
    // 4096 is a multiple of 8, so the alignment stays good and the overlap is what gets reported.
    QTest::newRow("overlapping section data")
        << one << -4096 << 0 << false << 0 << bad << QStringLiteral("overlaps section data");
    QTest::newRow("past the end of the file")
        << one << 0 << 64 << false << 0 << bad << QStringLiteral("outside the file");
    // 1040 - 1036 = 4 bytes, less than the 8 of one entry's header.
    QTest::newRow("shorter than a header")
        << one << 0 << -1036 << false << 0 << bad << QStringLiteral("too short");
}

// Builds the table byte by byte behind the sample's sections, points the directory at it with the
// row's deviations, and checks what readCertificateTable() makes of it.
void PeFormatTest::certificateTable()
{
    QFETCH(std::vector<CertEntry>, entries);
    QFETCH(int, shift);
    QFETCH(int, extra);
    QFETCH(bool, forceIntegrity);
    QFETCH(int, tail);
    QFETCH(int, state);
    QFETCH(QString, problem);
    Bytes in = buildSampleExecutable();
    in.resize(alignUp64(in.size(), 8), 0);
    const std::uint32_t at = std::uint32_t(in.size());
    for (const CertEntry &e : entries) {
        const std::size_t start = in.size();
        // At least eight bytes, so that the header written next fits even when the claimed length
        // is 4.
        in.resize(start + std::max<std::uint32_t>(e.length, 8), 0x5a);
        wr32(in, start, e.length);
        wr16(in, start + 4, e.revision);
        wr16(in, start + 6, WinCertTypePkcsSignedData);
        in.resize(alignUp64(in.size(), 8), 0);
    }
    const PeImage img = parse(in);
    // Taken before the tail is added, so the appended zeros are outside the table unless extra
    // reaches into them.
    const std::uint32_t size = std::uint32_t(in.size() - at);
    in.resize(in.size() + std::size_t(tail), 0);
    // Without entries the directory is left as the sample has it, and the state must be Absent.
    if (!entries.empty()) {
        wr32(in, img.dataDirectoryOffset(SecurityDirectory), std::uint32_t(int(at) + shift));
        wr32(in, img.dataDirectoryOffset(SecurityDirectory) + 4, std::uint32_t(int(size) + extra));
    }
    if (forceIntegrity)
        wr16(in, img.dllCharacteristicsOffset(), std::uint16_t(img.dllCharacteristics | 0x80));
    MemorySource src(in);
    const CertificateTable t = readCertificateTable(src, parse(in));
    QCOMPARE(int(t.state), state);
    QCOMPARE(t.forceIntegrity, forceIntegrity);
    // An empty expectation is contained in any text, so the next check makes sure that there is a
    // problem exactly when one is expected.
    QVERIFY2(QString::fromStdString(t.problem).contains(problem), t.problem.c_str());
    QCOMPARE(t.problem.empty(), problem.isEmpty());
    if (state == int(CertificateState::WellFormed)) {
        QCOMPARE(t.entries.size(), entries.size());
        QCOMPARE(t.entries.front().offset, std::uint64_t(at));
        QCOMPARE(t.entries.back().length, entries.back().length);
        // Only a directory that covers the table with its padding and has nothing behind it ends
        // the file. The row that leaves out 3 bytes of padding is well formed but does not.
        QCOMPARE(t.endsFile(in.size()), extra == 0 && tail == 0);
    }
}

void PeFormatTest::movesDebugDataPointers()
{
    // A debug directory in .rdata whose entry points at data in the overlay: the entry
    // must follow the data when the overlay moves.
    Bytes in = buildSampleExecutable();
    const PeImage img = parse(in);
    const Section &rdata = img.sections[1];
    // Some place within the raw data of .rdata; the directory below names the same place by its
    // address, also 0x100 into the section.
    const std::uint32_t entryAt = rdata.pointerToRawData + 0x100;
    const Bytes blob = pattern(64, 31);
    const std::uint32_t blobAt = std::uint32_t(in.size());
    in.insert(in.end(), blob.begin(), blob.end());
    // The debug directory must lie within the mapped part of its section, and 0x100 could be
    // beyond the old VirtualSize.
    wr32(in, img.sectionHeaderOffset(1) + 8, rdata.sizeOfRawData); // map all of .rdata
    wr32(in, entryAt + 12, 2); // IMAGE_DEBUG_TYPE_CODEVIEW
    wr32(in, entryAt + 16, std::uint32_t(blob.size()));
    // Offset 24 is PointerToRawData, the file offset of the debug data and the value that must
    // change when the data moves.
    wr32(in, entryAt + 24, blobAt);
    wr32(in, img.dataDirOffset + 8 * DebugDirectory, rdata.virtualAddress + 0x100);
    wr32(in, img.dataDirOffset + 8 * DebugDirectory + 4, DebugDirectoryEntrySize);

    const Written w = apply(in, {{1, pattern(100000, 32)}});
    QVERIFY2(w.status, w.status.reason.c_str());
    QCOMPARE(int(w.info.placement), int(Placement::Grow));
    // The resources grow behind .rdata, so the entry itself is still at entryAt; only the data it
    // points to has moved.
    const std::uint32_t moved = rd32(w.out, entryAt + 24);
    QVERIFY(moved > blobAt);
    QVERIFY(std::equal(blob.begin(), blob.end(), w.out.begin() + moved));
}

void PeFormatTest::refusesMalformed_data()
{
    QTest::addColumn<int>("mutation");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("field");
    const QString align = QStringLiteral("IMAGE_OPTIONAL_HEADER.FileAlignment");
    const QString dir = QStringLiteral("IMAGE_RESOURCE_DIRECTORY");
    const QString rawPointer = QStringLiteral("IMAGE_SECTION_HEADER.PointerToRawData");
    const QString va = QStringLiteral("IMAGE_SECTION_HEADER.VirtualAddress");
    // Takes the enums by type, so that a mutation and an error code cannot be exchanged, and
    // stores them as the int columns.
    auto row = [](const char *name, Mutation m, Error code, const QString &field) {
        QTest::newRow(name) << int(m) << int(code) << field;
    };
    row("too short", TooShort, Error::Truncated, QStringLiteral("IMAGE_DOS_HEADER"));
    row("no MZ", NoMz, Error::BadMagic, QStringLiteral("IMAGE_DOS_HEADER.e_magic"));
    row("e_lfanew outside", LfanewOutside, Error::OutOfRange,
        QStringLiteral("IMAGE_DOS_HEADER.e_lfanew"));
    row("no PE signature", NoPeSignature, Error::BadMagic, QStringLiteral("PE signature"));
    row("bad optional magic", BadMagic, Error::BadMagic,
        QStringLiteral("IMAGE_OPTIONAL_HEADER.Magic"));
    row("absurd section count", AbsurdSectionCount, Error::Limit,
        QStringLiteral("IMAGE_FILE_HEADER.NumberOfSections"));
    row("section outside file", SectionOutsideFile, Error::OutOfRange, rawPointer);
    row("bad alignment", BadAlignment, Error::BadValue, align);
    row("resources outside sections", ResourceOutsideSections, Error::OutOfRange,
        QStringLiteral("IMAGE_DIRECTORY_ENTRY_RESOURCE"));
    row("loop to root", LoopToRoot, Error::Loop, dir);
    row("shared subdirectory", SharedSubdirectory, Error::Loop, dir);
    row("deeper than three", TooDeep, Error::Limit, dir);
    row("name outside", NameOutside, Error::OutOfRange,
        QStringLiteral("IMAGE_RESOURCE_DIR_STRING_U"));
    row("data outside file", DataOutsideFile, Error::OutOfRange,
        QStringLiteral("IMAGE_RESOURCE_DATA_ENTRY.OffsetToData"));
    row("absurd entry counts", AbsurdCounts, Error::Limit, dir);
    row("duplicate entry", DuplicateEntry, Error::Duplicate,
        QStringLiteral("IMAGE_RESOURCE_DIRECTORY_ENTRY"));
    row("packed", Packed, Error::Unsupported, QStringLiteral("UPX"));
    row("no room for a section header", NoRoomForHeader, Error::NoRoom,
        QStringLiteral("IMAGE_SECTION_HEADER"));
    row("file alignment 2^28", HugeFileAlignment, Error::BadValue, align);
    row("file alignment 128 KiB", FileAlignment128K, Error::BadValue, align);
    row("file alignment 256", FileAlignment256, Error::BadValue, align);
    // The section alignment is the lower value here, yet the error names FileAlignment, as the two
    // are judged together.
    row("section alignment below file alignment", SectionAlignmentBelowFile, Error::BadValue,
        align);
    row("section table past SizeOfHeaders", TableOutsideHeaders, Error::OutOfRange,
        QStringLiteral("IMAGE_SECTION_HEADER"));
    row("SizeOfHeaders past the end", HeadersBeyondFile, Error::OutOfRange,
        QStringLiteral("IMAGE_OPTIONAL_HEADER.SizeOfHeaders"));
    row("sections out of order", SectionsOutOfOrder, Error::Overlap, va);
    row("sections overlap in memory", SectionsOverlapInMemory, Error::Overlap, va);
    row("sections overlap in the file", SectionsOverlapInFile, Error::Overlap, rawPointer);
    row("section data in the headers", SectionInHeaders, Error::Overlap, QStringLiteral("headers"));
    row("563-byte image aligned to 2^28", CraftedHugeAlignment, Error::BadValue, align);
}

// The refusal may come from opening or from planning: a missing header slot shows only when a
// section has to be added. The code and the field must match exactly, while the reason only has to
// be there.
void PeFormatTest::refusesMalformed()
{
    QFETCH(int, mutation);
    QFETCH(int, code);
    QFETCH(QString, field);
    const Bytes in = mutated(Mutation(mutation));
    const Written w = apply(in, {{1, pattern(64, 41)}});
    // The full description is used only as the message when the code differs.
    const std::string text = kvt::formats::describe(w.status);
    QVERIFY(!w.status);
    QVERIFY2(int(w.status.code) == code, text.c_str());
    QCOMPARE(QString::fromLatin1(w.status.field), field);
    QVERIFY(!w.status.reason.empty());
}

void PeFormatTest::shellIconGroup_data()
{
    QTest::addColumn<QStringList>("groups"); // in the order the tree was given them
    QTest::addColumn<QString>("shown"); // empty: none
    QTest::addColumn<int>("language");
    QTest::newRow("none") << names("") << QString() << 0;
    QTest::newRow("lowest id") << names("5,2,9") << "2" << 0;
    // A name wins over any id, even over the lowest one.
    QTest::newRow("names before ids") << names("1,ZED") << "ZED" << 0;
    QTest::newRow("names ignore case") << names("b,A") << "A" << 0;
    QTest::newRow("upper-cased order") << names("_X,aX") << "aX" << 0; // 'A' < '_' < 'a'
    // The lowest id wins first, then its lowest language: 1031, although 1033 was added before it.
    QTest::newRow("first language") << names("3@1033,3@1031,4@0") << "3" << 1031;
}

void PeFormatTest::shellIconGroup()
{
    QFETCH(QStringList, groups);
    QFETCH(QString, shown);
    QFETCH(int, language);
    ResourceKey name;
    // A value no row expects, so a function that finds a group but leaves the language unset is
    // caught.
    std::uint16_t lang = 0xffff;
    // The qualified name is needed because the test slot of the same name hides the function.
    const bool found = kvt::pe::shellIconGroup(groupTree(groups), &name, &lang);
    QCOMPARE(found, !shown.isEmpty());
    if (found) {
        QCOMPARE(plainKey(name), shown);
        QCOMPARE(int(lang), language);
    }
}

void PeFormatTest::writeWarnings_data()
{
    QTest::addColumn<QStringList>("groups");
    // The groups a caller says it has just written; all of them are in the tree too.
    QTest::addColumn<QStringList>("written");
    QTest::addColumn<QString>("shown"); // empty: no warning
    QTest::newRow("wrote the shown group") << names("1,7") << names("1") << QString();
    // Group 1 was written, but the named group comes first and is the one shown, so the new icon
    // would not be seen.
    QTest::newRow("a name comes first") << names("MAINICON,1") << names("1") << "MAINICON";
    QTest::newRow("a lower id comes first") << names("1,2") << names("2") << "1";
    QTest::newRow("wrote the named group") << names("MAINICON,1") << names("MAINICON") << QString();
    QTest::newRow("no group written") << names("MAINICON") << names("") << QString();
}

void PeFormatTest::writeWarnings()
{
    QFETCH(QStringList, groups);
    QFETCH(QStringList, written);
    QFETCH(QString, shown);
    std::vector<ResourceKey> keys;
    for (const QString &w : written)
        keys.push_back(keyOf(w));
    const std::vector<WriteNote> notes = kvt::pe::writeWarnings(groupTree(groups), keys);
    // One note at most, however many groups there are.
    QCOMPARE(int(notes.size()), shown.isEmpty() ? 0 : 1);
    if (!notes.empty()) {
        QVERIFY(notes[0].code == WriteWarning::ShownGroupNotWritten);
        QCOMPARE(plainKey(notes[0].shown), shown);
        // The rows that expect a warning write a single group, so the first is the one meant.
        QCOMPARE(plainKey(notes[0].written), written.first());
    }
}

void PeFormatTest::resourceTypeNames_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("label");
    QTest::newRow("icon") << 3 << "RT_ICON";
    QTest::newRow("group icon") << 14 << "RT_GROUP_ICON";
    QTest::newRow("version") << 16 << "RT_VERSION";
    QTest::newRow("manifest") << 24 << "RT_MANIFEST";
    // A number without a name is shown as "#" and the number, here in a gap between named types.
    QTest::newRow("13 is unassigned") << 13 << "#13";
    QTest::newRow("application type") << 256 << "#256";
}

void PeFormatTest::resourceTypeNames()
{
    QFETCH(int, id);
    QFETCH(QString, label);
    QCOMPARE(QString::fromStdString(resourceTypeLabel(std::uint16_t(id))), label);
    // The name is null where the label falls back to the number, so the two functions have to
    // agree on which types are known.
    QCOMPARE(resourceTypeName(std::uint16_t(id)) != nullptr,
             label.startsWith(QLatin1String("RT_")));
}

// Layouts the loader refuses, each made from the sample by one change.
enum class Layout {
    // This one and CertificateInOverlay are accepted; the others are refused.
    Valid,
    Gap,
    Overlap,
    UnalignedAddress,
    Descending,
    FirstAwayFromHeaders,
    UnalignedRawData,
    RawDataPastEnd,
    ImageTooLarge,
    ImageTooSmall,
    HeadersBelowTable,
    UnalignedHeaders,
    DirectoryOutsideSections,
    DirectoryAcrossSectionEnd,
    ResourcesWithoutFileData,
    CertificatePastEnd,
    CertificateInOverlay,
};

// The expected field also carries the verdict: when it is empty the layout must pass, otherwise
// checkLoaderRules() must name exactly that field.
void PeFormatTest::loaderRules_data()
{
    QTest::addColumn<int>("layout");
    QTest::addColumn<QString>("field"); // empty: the layout is valid
    const QString va = QStringLiteral("IMAGE_SECTION_HEADER.VirtualAddress");
    const QString dir = QStringLiteral("IMAGE_DATA_DIRECTORY");
    QTest::newRow("the sample as built") << int(Layout::Valid) << QString();
    QTest::newRow("gap before .rsrc") << int(Layout::Gap) << va;
    QTest::newRow(".rdata overlaps .rsrc") << int(Layout::Overlap) << va;
    QTest::newRow("address not a multiple of the section alignment")
        << int(Layout::UnalignedAddress) << va;
    QTest::newRow("sections out of order") << int(Layout::Descending) << va;
    QTest::newRow("first section away from the headers") << int(Layout::FirstAwayFromHeaders) << va;
    QTest::newRow("raw data not file aligned")
        << int(Layout::UnalignedRawData) << "IMAGE_SECTION_HEADER.PointerToRawData";
    QTest::newRow("raw data past the end of the file")
        << int(Layout::RawDataPastEnd) << "IMAGE_SECTION_HEADER.SizeOfRawData";
    QTest::newRow("SizeOfImage a page too large")
        << int(Layout::ImageTooLarge) << "IMAGE_OPTIONAL_HEADER.SizeOfImage";
    QTest::newRow("SizeOfImage a page too small")
        << int(Layout::ImageTooSmall) << "IMAGE_OPTIONAL_HEADER.SizeOfImage";
    QTest::newRow("SizeOfHeaders short of the section table")
        << int(Layout::HeadersBelowTable) << "IMAGE_OPTIONAL_HEADER.SizeOfHeaders";
    QTest::newRow("SizeOfHeaders not file aligned")
        << int(Layout::UnalignedHeaders) << "IMAGE_OPTIONAL_HEADER.SizeOfHeaders";
    QTest::newRow("import directory outside every section")
        << int(Layout::DirectoryOutsideSections) << dir;
    QTest::newRow("import directory across the end of .text")
        << int(Layout::DirectoryAcrossSectionEnd) << dir;
    QTest::newRow("resource directory past the section's file data")
        << int(Layout::ResourcesWithoutFileData) << dir;
    QTest::newRow("certificate table past the end of the file")
        << int(Layout::CertificatePastEnd) << dir;
    QTest::newRow("certificate table in the appended data (a file offset)")
        << int(Layout::CertificateInOverlay) << QString();
}

// The changes are made to the parsed image and not to the bytes, so the rules are tested without
// the parser refusing the layout first.
void PeFormatTest::loaderRules()
{
    QFETCH(int, layout);
    QFETCH(QString, field);
    PeImage img = parse(buildSampleExecutable());
    // The cases reach for three sections by index, so the number has to be right before the
    // references are bound.
    QCOMPARE(img.sections.size(), std::size_t(3));
    // References into img.sections, so a change made through them is a change to the image that is
    // checked.
    Section &text = img.sections[0], &rdata = img.sections[1], &rsrc = img.sections[2];
    switch (Layout(layout)) {
    case Layout::Valid:
        break;
    case Layout::Gap:
        rsrc.virtualAddress += 0x1000;
        // SizeOfImage grows with the moved section; otherwise it would be wrong too and could be
        // the field reported.
        img.sizeOfImage += 0x1000;
        break;
    case Layout::Overlap:
        rdata.virtualSize = 0x1800;
        break;
    case Layout::UnalignedAddress:
        rdata.virtualAddress += 0x200;
        break;
    case Layout::Descending:
        // Exchanges whole sections, file positions included, so each one stays sound and only
        // their order is wrong.
        std::swap(rdata, rsrc);
        break;
    case Layout::FirstAwayFromHeaders:
        // All sections move by the same amount, so no gap opens between them, only one behind the
        // headers.
        for (Section &s : img.sections)
            s.virtualAddress += 0x1000;
        img.sizeOfImage += 0x1000;
        break;
    case Layout::UnalignedRawData:
        rdata.pointerToRawData += 0x10;
        break;
    case Layout::RawDataPastEnd:
        // .rsrc is expected to end the file, so 0x200 more bytes of raw data are not there.
        rsrc.sizeOfRawData += 0x200;
        break;
    case Layout::ImageTooLarge:
        img.sizeOfImage += 0x1000;
        break;
    case Layout::ImageTooSmall:
        img.sizeOfImage -= 0x1000;
        break;
    case Layout::HeadersBelowTable:
        img.sizeOfHeaders = img.sectionTableEnd() - 8;
        break;
    case Layout::UnalignedHeaders:
        // 0x100 more still covers the section table but is only half of a 512-byte step.
        img.sizeOfHeaders += 0x100;
        break;
    case Layout::DirectoryOutsideSections:
        img.dirs[ImportDirectory] = {img.sizeOfImage + 0x100, 40};
        break;
    case Layout::DirectoryAcrossSectionEnd:
        // Starts 4 bytes before the end of .text and is 40 long, so 36 bytes lie outside it.
        img.dirs[ImportDirectory] = {text.virtualAddress + text.virtualSize - 4, 40};
        break;
    case Layout::ResourcesWithoutFileData:
        // The section is 0x100 bytes longer in memory than in the file. SizeOfImage follows, so
        // only the directory is wrong: its last 0x100 bytes have no file data.
        rsrc.virtualSize = rsrc.sizeOfRawData + 0x100;
        img.sizeOfImage = alignUp(rsrc.virtualAddress + rsrc.virtualSize, img.sectionAlignment);
        img.dirs[ResourceDirectory].size = rsrc.virtualSize;
        break;
    case Layout::CertificatePastEnd:
        // Starts 8 bytes before the end of the file and is 16 long, so half of it is missing.
        img.dirs[SecurityDirectory] = {std::uint32_t(img.fileSize) - 8, 16};
        break;
    case Layout::CertificateInOverlay:
        // The file grows by 16 bytes and the table takes exactly those. As an address its offset
        // might lie in no section, but it is a file offset and must pass.
        img.fileSize += 16;
        img.dirs[SecurityDirectory] = {std::uint32_t(img.fileSize) - 16, 16};
        break;
    }
    const Status st = checkLoaderRules(img);
    if (field.isEmpty()) {
        QVERIFY2(st, st.reason.c_str());
        return;
    }
    QVERIFY(!st);
    QCOMPARE(QString::fromLatin1(st.field), field);
    QVERIFY(!st.reason.empty());
}

// The accepted side of the limits: 512 and 64 KiB pass here, while refusesMalformed() has 256 and
// 128 KiB refused.
void PeFormatTest::acceptsAlignments_data()
{
    QTest::addColumn<uint>("fileAlignment");
    QTest::addColumn<uint>("sectionAlignment");
    QTest::newRow("512 in 4 KiB") << 512u << 4096u;
    QTest::newRow("64 KiB") << 65536u << 65536u;
    QTest::newRow("512, equal to a section alignment below the page") << 512u << 512u;
}

void PeFormatTest::acceptsAlignments()
{
    QFETCH(uint, fileAlignment);
    QFETCH(uint, sectionAlignment);
    // The sample is laid out for these alignments, unlike in sampleWithAlignment(), which only
    // overwrites the two fields.
    SampleOptions options;
    options.fileAlignment = fileAlignment;
    options.sectionAlignment = sectionAlignment;
    const Bytes in = buildSampleExecutable(options);
    // More than 64 KiB, so even with the largest alignment the data needs more than one step:
    // 70000 bytes take 131072 in the file.
    const Bytes blob = pattern(70000, 9);
    const Written w = apply(in, {{7, blob}});
    QVERIFY2(w.status, w.status.reason.c_str());
    QCOMPARE(dataOf(w.out, RtRcData, 7), blob);
    // At most the rebuilt resources and the padding to the next alignment boundary more.
    QVERIFY(w.out.size() <= in.size() + alignUp64(w.info.resourceSize, fileAlignment));
}

void PeFormatTest::survivesTruncationAndNoise()
{
    // Every prefix, then random damage: no crash, no hang, and whatever is planned reads back.
    const Bytes good = buildSampleExecutable();
    // A refusal is a good answer to damaged input. Only when a file was written does it have to
    // parse again, resources included. A failed QVERIFY leaves just the lambda, so the loops go
    // on.
    const auto check = [](const Bytes &b) {
        const Written w = apply(b, {{1, Bytes(33, 1)}});
        if (w.status) {
            MemorySource src(w.out);
            PeImage img;
            ResourceTree tree;
            QVERIFY(parseImage(src, &img) && parseResourceTree(src, img, &tree));
        }
    };
    // Steps of 7 keep the number of runs down and still cut at odd and even offsets alike.
    for (std::size_t n = 0; n < good.size(); n += 7)
        check(Bytes(good.begin(), good.begin() + std::ptrdiff_t(n)));
    // The fixed seed makes all rounds repeatable, so a failing one can be run again.
    std::mt19937 rng(1234);
    const PeImage img = parse(good);
    for (int round = 0; round < 3000; ++round) {
        Bytes b = good;
        // One to eight bytes are overwritten per round; one may by chance get the value it had.
        const int flips = 1 + int(rng() % 8);
        for (int k = 0; k < flips; ++k) {
            // Mostly the headers and the resource directory, where the structure is.
            const std::size_t span = (rng() & 1) ? img.sizeOfHeaders : b.size();
            // Half of the hits go to the first 0x200 bytes of the third section, where the
            // resource directory starts, a quarter to the headers and a quarter anywhere in the
            // file.
            const std::size_t at =
                (rng() & 1) ? rng() % span : img.sections[2].pointerToRawData + rng() % 0x200;
            // The remainder keeps the index inside the file whichever way it was chosen.
            b[at % b.size()] = std::uint8_t(rng());
        }
        check(b);
    }
}

// No application object is made; the tests work in memory and need no event loop.
QTEST_APPLESS_MAIN(PeFormatTest)
#include "tst_pe_format.moc"
