// SPDX-License-Identifier: MIT
// Whole ICO files and icon groups: an ICO's images become RT_ICON payloads and one
// RT_GROUP_ICON directory (GRPICONDIR + GRPICONDIRENTRY, each naming its image by id), and
// a group with its images becomes an ICO file again.
#pragma once

#include "formats/byte_reader_p.h"
#include "formats/pe/resource_tree_p.h"

#include <cstdint>
#include <vector>

namespace kvt::pe {

constexpr std::size_t IcoDirSize = 6;
constexpr std::size_t IcoEntrySize = 16;
constexpr std::size_t GroupEntrySize = 14;
constexpr std::uint16_t IconType = 1; // 2 would be a cursor

// Fields an ICONDIRENTRY and a GRPICONDIRENTRY share.
struct IconFormat
{
    std::uint8_t width = 0; // 0 means 256
    std::uint8_t height = 0;
    std::uint8_t colorCount = 0;
    std::uint8_t reserved = 0;
    std::uint16_t planes = 0;
    std::uint16_t bitCount = 0;
};

// Reads the fields above: width, height, colour count, reserved, planes, bit count.
IconFormat readIconFormat(formats::ByteReader &r);

struct IconImage
{
    IconFormat format;
    Bytes data; // a BITMAPINFOHEADER-based image or a PNG
};

struct IconFile
{
    std::vector<IconImage> images;
};

// Reads an ICO file: reserved 0, type 1, at least one entry, every image non-empty and
// wholly inside the file.
Status parseIconFile(const std::uint8_t *data, std::size_t size, IconFile *out);
inline Status parseIconFile(const Bytes &b, IconFile *out)
{
    return parseIconFile(b.data(), b.size(), out);
}
// The ICO file: directory, then the images in order.
Bytes buildIconFile(const IconFile &ico);

// A 32-bit image as icons hold it: BITMAPINFOHEADER with double height, BGRA rows bottom-up,
// then the AND mask (1 where alpha is 0), rows padded to 32 bits. `argb` holds width*height
// pixels 0xAARRGGBB (not premultiplied), rows top-down.
Bytes buildIconBitmap(const std::uint32_t *argb, std::uint32_t width, std::uint32_t height);

// An ICO file of one such image (width and height 1 to 256).
Bytes singleBitmapIcon(const std::uint32_t *argb, std::uint32_t width, std::uint32_t height);

struct GroupIconEntry
{
    IconFormat format;
    std::uint32_t bytesInRes = 0;
    std::uint16_t id = 0; // the RT_ICON resource holding the image
};

struct GroupIconDir
{
    std::vector<GroupIconEntry> entries;
};

// Reads an RT_GROUP_ICON payload: reserved 0, type 1, and all its entries present.
Status parseGroupIconDir(const std::uint8_t *data, std::size_t size, GroupIconDir *out);
inline Status parseGroupIconDir(const Bytes &b, GroupIconDir *out)
{
    return parseGroupIconDir(b.data(), b.size(), out);
}
Bytes buildGroupIconDir(const GroupIconDir &dir);

// The group directory naming image k of ico as RT_ICON ids[k]; ids.size() must equal the
// image count.
GroupIconDir groupForIcon(const IconFile &ico, const std::vector<std::uint16_t> &ids);

// The ICO file of a group; images[k] is the RT_ICON payload of dir.entries[k]. Fails when
// an image is missing (empty).
Status iconFileFromGroup(const GroupIconDir &dir, const std::vector<Bytes> &images, IconFile *out);

// One icon group of a resource tree.
struct IconGroupRef
{
    ResourceKey name;
    std::uint16_t language = 0;
    GroupIconDir dir;
};

// Replacing one group, in every language it has, with n new images: which group, which
// image ids only it used (to be deleted in every language), and n ids for the new images
// that no other group uses and that are not taken by other RT_ICON resources.
struct IconReplacement
{
    bool existing = false; // false: there is no group, the new one is group 1, language 0
    ResourceKey name;
    std::uint16_t language = 0; // the first of languages
    std::vector<std::uint16_t> languages; // each language of the group, ascending
    std::vector<std::uint16_t> removeIds;
    std::vector<std::uint16_t> newIds;
};

// The group the shell shows: the first group in loader order (names sorted first, then
// ids ascending; the first language of that name). -1 when there are no groups.
int shownIconGroup(const std::vector<IconGroupRef> &groups);

// The group named pick in its first language, as the loader finds it, or the shown group
// when pick is null. -1 when there is no such group.
int findIconGroup(const std::vector<IconGroupRef> &groups, const ResourceKey *pick);

// Plans the replacement of `pick` (or the shown group when pick is null) with count new
// images. iconIds are the ids of every RT_ICON resource present. Fails when pick names no
// group or there are not enough free ids.
Status planIconReplacement(const std::vector<IconGroupRef> &groups,
                           const std::vector<std::uint16_t> &iconIds, std::size_t count,
                           const ResourceKey *pick, IconReplacement *out);

// Where a host's icon change (one image) goes, so that the shell shows it: where the file
// has no group, or shows group 1 in the neutral language, group 1 and image 1 in language
// 0, nothing removed (existing tells which); otherwise planIconReplacement of the shown
// group with one image, under its name, in each of its languages.
Status planShownIcon(const std::vector<IconGroupRef> &groups,
                     const std::vector<std::uint16_t> &iconIds, IconReplacement *out);

} // namespace kvt::pe
