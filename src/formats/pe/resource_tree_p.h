// SPDX-License-Identifier: MIT
// The resource directory of a PE image as a tree of type, name and language, and its
// rebuild into the bytes of a resource section (IMAGE_RESOURCE_DIRECTORY layout).
#pragma once

#include "formats/pe/pe_image_p.h"
#include "formats/pe/resource_types_p.h"

#include <string>
#include <vector>

namespace kvt::pe {

constexpr unsigned ResourceDepth = 3; // type, name, language
constexpr std::size_t MaxResourceNodes = 1u << 16; // every directory entry of the tree together
constexpr std::uint32_t ResourceDirectoryHeaderSize = 16;
constexpr std::uint32_t ResourceEntrySize = 8;
constexpr std::uint32_t ResourceDataEntrySize = 16;
constexpr std::uint32_t ResourceDataAlignment = 8;

// A directory entry's identifier: a number or a UTF-16 name.
struct ResourceKey
{
    bool isName = false;
    std::uint16_t id = 0;
    std::u16string name;

    static ResourceKey number(std::uint16_t v) { return ResourceKey {false, v, {}}; }
    static ResourceKey named(std::u16string s) { return ResourceKey {true, 0, std::move(s)}; }
    bool operator==(const ResourceKey &o) const
    {
        return isName == o.isName && (isName ? name == o.name : id == o.id);
    }
    bool operator!=(const ResourceKey &o) const { return !(*this == o); }
};

// The order of entries in a directory, as the loader's binary search expects: names
// first, compared case-insensitively by upper-cased UTF-16 code units, then ids ascending.
int compareKeys(const ResourceKey &a, const ResourceKey &b);

struct DirectoryInfo
{
    std::uint32_t characteristics = 0;
    std::uint32_t timeDateStamp = 0;
    std::uint16_t majorVersion = 0;
    std::uint16_t minorVersion = 0;
    bool operator==(const DirectoryInfo &o) const
    {
        return characteristics == o.characteristics && timeDateStamp == o.timeDateStamp
               && majorVersion == o.majorVersion && minorVersion == o.minorVersion;
    }
};

// A leaf's bytes are either new (held here) or an existing resource's, left in the file
// and copied when the new file is written.
struct ResourceLeaf
{
    std::uint32_t codepage = 0;
    std::uint32_t reserved = 0;
    std::uint32_t size = 0;
    bool inSource = false;
    std::uint64_t sourceOffset = 0; // file offset when inSource
    Bytes bytes; // the data when !inSource
};

struct ResourceNode
{
    ResourceKey key;
    DirectoryInfo dir; // for directory nodes
    std::vector<ResourceNode> children; // types, names, languages
    bool isLeaf = false;
    ResourceLeaf leaf;
};

struct ResourceTree
{
    ResourceNode root;
    bool empty() const { return root.children.empty(); }
};

// Parses the resource directory that data directory 2 names. An image without one gives
// an empty tree. Refuses loops, shared subdirectories, more than three levels, duplicate
// entries, and any structure or data outside the file.
Status parseResourceTree(Source &src, const PeImage &img, ResourceTree *out);

// Puts data under (type, name, language): replaces the leaf that is there (codepage 0, as
// Windows does), or adds the nodes in their sorted places. Empty data deletes the leaf.
void setResource(ResourceTree &tree, const ResourceKey &type, const ResourceKey &name,
                 const ResourceKey &language, Bytes data);

// Sorts every directory of the tree into loader order.
void sortTree(ResourceTree &tree);

// A rebuilt resource section for a given RVA: directories, data entries and name strings
// are in `head`; each leaf's data goes at its offset (relative to the section start).
struct BuiltResources
{
    struct Placed
    {
        const ResourceLeaf *leaf;
        std::uint32_t offset;
    };
    Bytes head;
    std::vector<Placed> data; // ascending offsets, all at or after head.size()
    std::uint32_t size = 0; // exact byte size of the section's content
};

// Lays out a sorted tree: directories breadth first, then data entries, then names, then
// data, each data block 8-aligned. Fails when the result would not fit 31-bit offsets.
Status buildResources(const ResourceTree &tree, std::uint32_t sectionRva, BuiltResources *out);

// Flat view for listings and tests: every leaf with its path, in tree order.
struct ResourceEntry
{
    ResourceKey type, name, language;
    const ResourceLeaf *leaf;
};
std::vector<ResourceEntry> listResources(const ResourceTree &tree);

// UTF-8 of a resource name, for messages; unpaired surrogates become U+FFFD.
std::string toUtf8(const std::u16string &s);

// A key as messages and listings name it: a name in double quotes ("IDI_ICON1"), an id in
// decimal (1), so that a name made of digits is not taken for an id.
std::string keyLabel(const ResourceKey &key);

} // namespace kvt::pe
