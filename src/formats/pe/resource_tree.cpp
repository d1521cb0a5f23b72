// SPDX-License-Identifier: MIT
#include "formats/pe/resource_tree_p.h"

#include <algorithm>
#include <set>

namespace kvt::pe {

using formats::ByteReader;
using formats::ByteWriter;
using formats::putU16;
using formats::putU32;

namespace {

// Reads a PE resource directory into a tree of types, names and languages, edits that tree, and
// lays it out again as section bytes. parseResourceTree keeps the order found on disk and records
// where leaf data sits in the file instead of loading it. setResource replaces, adds or deletes
// leaves, and sortTree restores the order that compareKeys defines. buildResources does not sort,
// so sorting comes before it. It works in two passes: one assigns every offset, the other writes
// the head in the same traversal order and lists where each leaf's data must be copied.
constexpr std::uint32_t HighBit = 0x80000000u;
// Offsets must stay below bit 31, because directory entries use that bit to mark a name string or
// a subdirectory.
constexpr std::uint64_t MaxResourceSectionSize = 0x7fffffffu;

// Simple upper-case mapping of the ranges that resource names use in practice (ASCII,
// Latin-1, Latin Extended-A, Greek, Cyrillic), as RtlUpcaseUnicodeChar maps them.
char16_t upcase(char16_t c)
{
    if (c < 0x80)
        return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
    // 0xf7 is the division sign and has no capital. 0xe9 becomes 0xc9.
    if (c >= 0xe0 && c <= 0xfe && c != 0xf7)
        return char16_t(c - 32);
    if (c == 0xff)
        return 0x178;
    if (c >= 0x100 && c <= 0x17f) {
        // Capitals sit on odd code units in these two ranges, so 0x13a maps to 0x139. In the rest
        // of the block they sit on even ones, so 0x101 maps to 0x100.
        const bool oddLower = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17e);
        // These have no capital next to them. Without this exit 0x131 would become 0x130, 0x149
        // would become 0x148 and 0x17f would become 0x17e.
        if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17f)
            return c;
        if (oddLower)
            return (c & 1) ? c : char16_t(c - 1);
        return (c & 1) ? char16_t(c - 1) : c;
    }
    // Final sigma, 0x3c2, stays as it is: subtracting 32 would give 0x3a2, which is not a letter.
    if (c >= 0x3b1 && c <= 0x3c9 && c != 0x3c2)
        return char16_t(c - 32);
    if (c >= 0x430 && c <= 0x44f)
        return char16_t(c - 32);
    if (c >= 0x450 && c <= 0x45f)
        return char16_t(c - 80);
    return c;
}

// PE/COFF 6.9 The .rsrc Section: three levels, type, name and language.
Status tooDeep(std::uint64_t off = formats::NoOffset)
{
    return Status::at(Error::Limit, "IMAGE_RESOURCE_DIRECTORY",
                      "the resource directory is deeper than three levels", off);
}

// The parser passes the offset of the directory at fault. collectNodes checks a tree in memory,
// has no position to report and uses the default.
Status wrongLevel(std::uint64_t off = formats::NoOffset)
{
    return Status::at(Error::BadValue, "IMAGE_RESOURCE_DIRECTORY_ENTRY",
                      "resource data sits at the wrong level of the directory", off);
}

Status tooLarge(const char *what)
{
    return Status::at(Error::TooLarge, "resource section",
                      std::string("the ") + what + " would be too large");
}

// State of one parse. visited and nodes accumulate across the whole recursion, so each parse needs
// a fresh instance.
struct Parser
{
    Source &src;
    const PeImage &img;
    std::uint64_t base = 0; // file offset of the root directory
    std::uint64_t limit = 0; // bytes of the resource section from base on
    std::set<std::uint32_t> visited;
    std::size_t nodes = 0;

    // off is relative to the root directory. Testing off <= limit first keeps limit - off from
    // wrapping, and comparing n with the remainder avoids a sum that could overflow.
    bool readAt(std::uint64_t off, std::uint8_t *out, std::size_t n)
    {
        return off <= limit && n <= limit - off && src.read(base + off, out, n);
    }

    // With the high bit clear the field is an id and must fit 16 bits. With it set, the low 31
    // bits locate a length-prefixed UTF-16 string: 0x80000120 means the string at offset 0x120. A
    // length of zero is accepted and yields an empty name.
    Status readKey(std::uint32_t field, ResourceKey *key)
    {
        if (!(field & HighBit)) {
            if (field > 0xffff)
                return Status::at(Error::OutOfRange, "IMAGE_RESOURCE_DIRECTORY_ENTRY.Name",
                                  "a resource id is out of range");
            *key = ResourceKey::number(std::uint16_t(field));
            return Status::okay();
        }
        const std::uint32_t off = field & ~HighBit;
        std::uint8_t len[2];
        if (!readAt(off, len, 2))
            return Status::at(Error::OutOfRange, "IMAGE_RESOURCE_DIR_STRING_U",
                              "a resource name lies outside the resource section", off);
        const std::size_t chars = formats::getU16(len);
        Bytes text(chars * 2);
        if (chars && !readAt(std::uint64_t(off) + 2, text.data(), text.size()))
            return Status::at(Error::OutOfRange, "IMAGE_RESOURCE_DIR_STRING_U",
                              "a resource name lies outside the resource section", off);
        *key = ResourceKey::named(formats::getUtf16(text.data(), chars));
        return Status::okay();
    }

    // Only the data entry itself is read here; the data it describes stays in the file.
    Status readLeaf(std::uint32_t off, ResourceLeaf *leaf)
    {
        std::uint8_t e[ResourceDataEntrySize];
        if (!readAt(off, e, sizeof e))
            return Status::at(Error::OutOfRange, "IMAGE_RESOURCE_DATA_ENTRY",
                              "a resource data entry lies outside the resource section", off);
        ByteReader r(e, sizeof e);
        const std::uint32_t rva = r.u32();
        leaf->size = r.u32();
        leaf->codepage = r.u32();
        leaf->reserved = r.u32();
        // This field is an RVA, unlike the other offsets in the directory, which count from the
        // root. It therefore goes through the image's section mapping and not through readAt.
        if (!img.rvaToOffset(rva, leaf->size, &leaf->sourceOffset))
            return Status::at(Error::OutOfRange, "IMAGE_RESOURCE_DATA_ENTRY.OffsetToData",
                              "a resource's data lies outside the file", off);
        leaf->inSource = true;
        return Status::okay();
    }

    // level 0 is the root (types), 1 a type (names), 2 a name (languages).
    Status parseDirectory(std::uint32_t off, unsigned level, ResourceNode *node)
    {
        // Offsets are never removed from the set, so a subdirectory reached from two parents is
        // refused just like a true cycle.
        if (!visited.insert(off).second)
            return Status::at(Error::Loop, "IMAGE_RESOURCE_DIRECTORY",
                              "the resource directory loops or shares a subdirectory", off);
        std::uint8_t h[ResourceDirectoryHeaderSize];
        if (!readAt(off, h, sizeof h))
            return Status::at(Error::OutOfRange, "IMAGE_RESOURCE_DIRECTORY",
                              "a resource directory lies outside the resource section", off);
        ByteReader r(h, sizeof h);
        node->dir.characteristics = r.u32();
        node->dir.timeDateStamp = r.u32();
        node->dir.majorVersion = r.u16();
        node->dir.minorVersion = r.u16();
        // Named and id entries are read as one run, since each entry's own name field tells which
        // kind it is. The sum is taken in size_t because two 16-bit counts can reach 131070.
        const std::size_t count = std::size_t(r.u16()) + r.u16();
        // nodes never exceeds MaxResourceNodes, so the subtraction cannot wrap. Checking before
        // the allocation below also caps the entry buffer at 65536 * 8 bytes, whatever the header
        // claims.
        if (count > MaxResourceNodes - nodes)
            return Status::at(Error::Limit, "IMAGE_RESOURCE_DIRECTORY",
                              "the resource directory has too many entries", off);
        nodes += count;
        Bytes entries(count * ResourceEntrySize);
        if (count && !readAt(std::uint64_t(off) + sizeof h, entries.data(), entries.size()))
            return Status::at(Error::OutOfRange, "IMAGE_RESOURCE_DIRECTORY_ENTRY",
                              "a resource directory lies outside the resource section", off);
        ByteReader er(entries);
        // Sized once, before the loop, so the child references handed to readLeaf and
        // parseDirectory are not invalidated by growth.
        node->children.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t nameField = er.u32();
            const std::uint32_t dataField = er.u32();
            ResourceNode &child = node->children[i];
            Status st = readKey(nameField, &child.key);
            if (!st)
                return st;
            const bool isDir = dataField & HighBit;
            // Level 2 entries must be data and those above must be subdirectories. This also
            // bounds the recursion at three directories deep.
            if (level == ResourceDepth - 1) {
                if (isDir)
                    return tooDeep(off);
                child.isLeaf = true;
                st = readLeaf(dataField, &child.leaf);
            } else {
                if (!isDir)
                    return wrongLevel(off);
                st = parseDirectory(dataField & ~HighBit, level + 1, &child);
            }
            if (!st)
                return st;
        }
        return checkDuplicates(*node);
    }

    // Sorts pointers to the keys, which leaves the children in their file order.
    static Status checkDuplicates(const ResourceNode &node)
    {
        std::vector<const ResourceKey *> keys;
        for (const ResourceNode &c : node.children)
            keys.push_back(&c.key);
        std::stable_sort(keys.begin(), keys.end(), [](const ResourceKey *a, const ResourceKey *b) {
            return compareKeys(*a, *b) < 0;
        });
        // Keys that compare equal may still differ in letter case, and such names are allowed side
        // by side. An exact repeat need not be adjacent within the run, as in ICON, Icon, ICON, so
        // every pair of the run is tested.
        for (std::size_t i = 0; i < keys.size(); ++i)
            for (std::size_t j = i + 1; j < keys.size() && compareKeys(*keys[i], *keys[j]) == 0;
                 ++j)
                if (*keys[i] == *keys[j])
                    return Status::at(Error::Duplicate, "IMAGE_RESOURCE_DIRECTORY_ENTRY",
                                      "the resource directory holds the same entry twice");
        return Status::okay();
    }
};

// The sort is stable, so names that differ only in case keep their relative order.
void sortNode(ResourceNode &node)
{
    std::stable_sort(
        node.children.begin(), node.children.end(),
        [](const ResourceNode &a, const ResourceNode &b) { return compareKeys(a.key, b.key) < 0; });
    for (ResourceNode &c : node.children)
        sortNode(c);
}

// The match is exact, so "icon" does not find "ICON" and becomes a new sibling after it. The
// returned reference points into parent.children and holds only until that vector changes.
ResourceNode &findOrInsert(ResourceNode &parent, const ResourceKey &key)
{
    auto it = std::find_if(parent.children.begin(), parent.children.end(),
                           [&](const ResourceNode &c) { return c.key == key; });
    if (it != parent.children.end())
        return *it;
    ResourceNode n;
    n.key = key;
    // After every entry that sorts before or equal to it, so existing order is kept.
    auto pos = std::find_if(parent.children.begin(), parent.children.end(),
                            [&](const ResourceNode &c) { return compareKeys(key, c.key) < 0; });
    return *parent.children.insert(pos, std::move(n));
}

} // namespace

// Zero does not mean equality: names that differ only in case compare as 0, while operator== tells
// them apart. Any name sorts before any id.
int compareKeys(const ResourceKey &a, const ResourceKey &b)
{
    if (a.isName != b.isName)
        return a.isName ? -1 : 1;
    if (!a.isName)
        return a.id < b.id ? -1 : (a.id > b.id ? 1 : 0);
    const std::size_t n = std::min(a.name.size(), b.name.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t x = upcase(a.name[i]);
        const char16_t y = upcase(b.name[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    // When one name is a prefix of the other, the shorter comes first: "ICON" before "ICON1".
    return a.name.size() < b.name.size() ? -1 : (a.name.size() > b.name.size() ? 1 : 0);
}

Status parseResourceTree(Source &src, const PeImage &img, ResourceTree *out)
{
    *out = ResourceTree();
    const DataDir d = img.dir(ResourceDirectory);
    if (d.rva == 0)
        return Status::okay();
    const int si = img.sectionOfRva(d.rva);
    std::uint64_t base = 0;
    if (si < 0 || !img.rvaToOffset(d.rva, ResourceDirectoryHeaderSize, &base))
        return Status::at(Error::OutOfRange, "IMAGE_DIRECTORY_ENTRY_RESOURCE",
                          "the resource directory lies outside every section", d.rva);
    // The limit runs from the root directory to the end of the section's raw data, so directory,
    // name and data entry reads cannot leave that section.
    Parser p {src, img, base, img.sections[std::size_t(si)].rawEnd() - base, {}, 0};
    // Parsed into a local tree, so a failure part way leaves *out empty and not half filled.
    ResourceTree tree;
    const Status st = p.parseDirectory(0, 0, &tree.root);
    if (!st)
        return st;
    *out = std::move(tree);
    return Status::okay();
}

void setResource(ResourceTree &tree, const ResourceKey &type, const ResourceKey &name,
                 const ResourceKey &language, Bytes data)
{
    // Deleting something that does not exist changes nothing and is not reported.
    if (data.empty()) {
        auto &types = tree.root.children;
        for (auto t = types.begin(); t != types.end(); ++t) {
            if (t->key != type)
                continue;
            for (auto n = t->children.begin(); n != t->children.end(); ++n) {
                if (n->key != name)
                    continue;
                auto &langs = n->children;
                langs.erase(
                    std::remove_if(langs.begin(), langs.end(),
                                   [&](const ResourceNode &l) { return l.key == language; }),
                    langs.end());
                // Parents left without children go too, so the deletion leaves no empty directory
                // on its path. Each erase invalidates the loop's iterator, and the break after it
                // ends the loop before that iterator is used again.
                if (langs.empty())
                    t->children.erase(n);
                break;
            }
            if (t->children.empty())
                types.erase(t);
            break;
        }
        return;
    }
    // Each call inserts only into the vector of the node it was given, one level deeper than the
    // last, so the reference passed on stays valid.
    ResourceNode &leafNode =
        findOrInsert(findOrInsert(findOrInsert(tree.root, type), name), language);
    leafNode.isLeaf = true;
    leafNode.children.clear();
    // A replaced leaf may still point into the source file. The reset clears inSource and the old
    // codepage, so the bytes held here become the data.
    leafNode.leaf = ResourceLeaf();
    // The size has to be taken before the bytes are moved away.
    leafNode.leaf.size = std::uint32_t(data.size());
    leafNode.leaf.bytes = std::move(data);
}

void sortTree(ResourceTree &tree)
{
    sortNode(tree.root);
}

namespace {

// Where each part of a rebuilt section goes, relative to the section start.
struct SectionLayout
{
    std::vector<const ResourceNode *> dirs; // breadth first: root, every type, every name
    std::vector<const ResourceNode *> leaves;
    // dirOffset runs parallel to dirs and dataOffset to leaves. nameOffset has one element per
    // named entry, in the order the directories list them.
    std::vector<std::uint32_t> dirOffset, nameOffset, dataOffset;
    std::uint32_t dataEntriesStart = 0, headSize = 0, size = 0;
};

// Checks that data sits exactly at the third level while gathering nodes. The result holds
// pointers into the tree, which must not change while the layout is in use.
Status collectNodes(const ResourceTree &tree, SectionLayout *lay)
{
    lay->dirs.push_back(&tree.root);
    for (const ResourceNode &t : tree.root.children) {
        if (t.isLeaf)
            return wrongLevel();
        lay->dirs.push_back(&t);
    }
    // Names are added only once every type is in the list. writeEntries counts on this
    // breadth-first order to find subdirectories by position.
    for (const ResourceNode &t : tree.root.children)
        for (const ResourceNode &n : t.children) {
            if (n.isLeaf)
                return wrongLevel();
            lay->dirs.push_back(&n);
            for (const ResourceNode &l : n.children) {
                if (!l.isLeaf)
                    return tooDeep();
                lay->leaves.push_back(&l);
            }
        }
    return Status::okay();
}

// Directories, then data entries, then name strings, then the data, each block 8-aligned.
Status layOut(SectionLayout *lay, std::uint32_t sectionRva)
{
    // Summed in 64 bits so that the size checks see the true total before it is narrowed.
    std::uint64_t off = 0;
    for (const ResourceNode *d : lay->dirs) {
        lay->dirOffset.push_back(std::uint32_t(off));
        off += ResourceDirectoryHeaderSize + std::uint64_t(d->children.size()) * ResourceEntrySize;
        if (off > MaxResourceSectionSize)
            return tooLarge("resource directory");
    }
    // Directories take 16 + 8n bytes, so the data entries start 8-aligned without padding.
    lay->dataEntriesStart = std::uint32_t(off);
    off += std::uint64_t(lay->leaves.size()) * ResourceDataEntrySize;
    for (const ResourceNode *d : lay->dirs) // in the order the entries are written
        for (const ResourceNode &c : d->children)
            if (c.key.isName) {
                lay->nameOffset.push_back(std::uint32_t(off));
                off += 2 + 2 * std::uint64_t(c.key.name.size());
                if (off > MaxResourceSectionSize)
                    return tooLarge("resource directory");
            }
    off = alignUp64(off, ResourceDataAlignment);
    // The head includes the padding after the names, so the first leaf's data starts right at its
    // end.
    lay->headSize = std::uint32_t(off);
    for (const ResourceNode *l : lay->leaves) {
        // A 20-byte leaf at offset 64 ends at 84, so the next starts at 88. No padding follows the
        // last leaf, which keeps size exact.
        off = alignUp64(off, ResourceDataAlignment);
        lay->dataOffset.push_back(std::uint32_t(off));
        off += l->leaf.size;
        // writeEntries stores sectionRva plus the data offset in 32 bits, so that sum has to fit
        // as well.
        if (off > MaxResourceSectionSize || off + sectionRva > 0xffffffffu)
            return tooLarge("resources");
    }
    lay->size = std::uint32_t(off);
    return Status::okay();
}

// PE/COFF 6.9.1 Resource Directory Table: characteristics, stamp, version, counts.
std::uint8_t *writeDirectoryHeader(std::uint8_t *h, const ResourceNode &d)
{
    putU32(h, d.dir.characteristics);
    putU32(h + 4, d.dir.timeDateStamp);
    putU16(h + 8, d.dir.majorVersion);
    putU16(h + 10, d.dir.minorVersion);
    // The counts are derived from the children, since edits may have changed them and the parser
    // does not keep the stored ones.
    std::uint16_t named = 0, ids = 0;
    for (const ResourceNode &c : d.children)
        ++(c.key.isName ? named : ids);
    putU16(h + 12, named);
    putU16(h + 14, ids);
    return h + ResourceDirectoryHeaderSize;
}

// PE/COFF 6.9.3 Resource Directory String: a length, then UTF-16 without a terminator.
void writeName(std::uint8_t *p, const std::u16string &name)
{
    putU16(p, std::uint16_t(name.size()));
    for (std::size_t k = 0; k < name.size(); ++k)
        putU16(p + 2 + 2 * k, std::uint16_t(name[k]));
}

// PE/COFF 6.9.2 Resource Directory Entries and 6.9.4 Resource Data Entry.
void writeEntries(const SectionLayout &lay, std::uint32_t sectionRva, BuiltResources *b)
{
    std::uint8_t *p = b->head.data();
    // These cursors rely on visiting entries in the order collectNodes and layOut used. nextDir
    // starts at 1 because no entry points to the root. With two types, the root's entries take
    // directories 1 and 2, and the first type's first name takes 3.
    std::size_t nextDir = 1, nextLeaf = 0, nextName = 0;
    for (std::size_t i = 0; i < lay.dirs.size(); ++i) {
        std::uint8_t *e = writeDirectoryHeader(p + lay.dirOffset[i], *lay.dirs[i]);
        for (const ResourceNode &c : lay.dirs[i]->children) {
            if (c.key.isName) {
                const std::uint32_t so = lay.nameOffset[nextName++];
                putU32(e, so | HighBit);
                writeName(p + so, c.key.name);
            } else {
                putU32(e, c.key.id);
            }
            if (c.isLeaf) {
                const std::size_t li = nextLeaf++;
                const std::uint32_t de =
                    std::uint32_t(lay.dataEntriesStart + li * ResourceDataEntrySize);
                putU32(e + 4, de);
                // The data entry holds an RVA, while the entry pointing to it holds a section
                // offset. With the section at 0x5000, data at offset 0x60 is stored as 0x5060.
                putU32(p + de, sectionRva + lay.dataOffset[li]);
                putU32(p + de + 4, c.leaf.size);
                putU32(p + de + 8, c.leaf.codepage);
                putU32(p + de + 12, c.leaf.reserved);
                // Refers to the leaf inside the tree without copying it, so the tree must outlive
                // the built result and stay unmodified.
                b->data.push_back({&c.leaf, lay.dataOffset[li]});
            } else {
                putU32(e + 4, lay.dirOffset[nextDir++] | HighBit);
            }
            e += ResourceEntrySize;
        }
    }
}

} // namespace

Status buildResources(const ResourceTree &tree, std::uint32_t sectionRva, BuiltResources *out)
{
    SectionLayout lay;
    Status st = collectNodes(tree, &lay);
    if (st)
        st = layOut(&lay, sectionRva);
    if (!st)
        return st;
    BuiltResources b;
    // Filled with zeros so that the alignment padding after the names is defined.
    b.head.assign(lay.headSize, 0);
    writeEntries(lay, sectionRva, &b);
    b.size = lay.size;
    *out = std::move(b);
    return Status::okay();
}

// The entries point to leaves inside the tree and hold only until it is modified or destroyed.
std::vector<ResourceEntry> listResources(const ResourceTree &tree)
{
    std::vector<ResourceEntry> out;
    for (const ResourceNode &t : tree.root.children)
        for (const ResourceNode &n : t.children)
            for (const ResourceNode &l : n.children)
                if (l.isLeaf)
                    out.push_back({t.key, n.key, l.key, &l.leaf});
    return out;
}

std::string toUtf8(const std::u16string &s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        std::uint32_t c = s[i];
        // A valid pair is tested first, since the next branch would also catch its high half. The
        // ++i consumes the low half: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written
        // as F0 9F 98 80.
        if (c >= 0xd800 && c < 0xdc00 && i + 1 < s.size() && s[i + 1] >= 0xdc00
            && s[i + 1] < 0xe000)
            c = 0x10000 + ((c - 0xd800) << 10) + (s[++i] - 0xdc00);
        else if (c >= 0xd800 && c < 0xe000)
            c = 0xfffd;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xc0 | (c >> 6));
            out += char(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            out += char(0xe0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3f));
            out += char(0x80 | (c & 0x3f));
        } else {
            out += char(0xf0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3f));
            out += char(0x80 | ((c >> 6) & 0x3f));
            out += char(0x80 | (c & 0x3f));
        }
    }
    return out;
}

std::string keyLabel(const ResourceKey &key)
{
    return key.isName ? "\"" + toUtf8(key.name) + "\"" : std::to_string(key.id);
}

} // namespace kvt::pe
