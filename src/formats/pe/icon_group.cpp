// SPDX-License-Identifier: MIT
#include "formats/pe/icon_group_p.h"

#include "formats/ico_p.h"

#include <algorithm>
#include <set>

namespace kvt::pe {

using formats::ByteReader;
using formats::ByteWriter;

namespace {

constexpr std::size_t MaxIconImages = 256; // sanity cap on the 16-bit count

} // namespace

IconFormat readIconFormat(ByteReader &r)
{
    IconFormat f;
    f.width = r.u8();
    f.height = r.u8();
    f.colorCount = r.u8();
    f.reserved = r.u8();
    f.planes = r.u16();
    f.bitCount = r.u16();
    return f;
}

namespace {

void writeFormat(ByteWriter &w, const IconFormat &f)
{
    w.u8(f.width);
    w.u8(f.height);
    w.u8(f.colorCount);
    w.u8(f.reserved);
    w.u16(f.planes);
    w.u16(f.bitCount);
}

// ICONDIR and GRPICONDIR: reserved 0, type 1, the image count.
void writeDirHead(ByteWriter &w, std::size_t count)
{
    w.u16(0);
    w.u16(IconType);
    w.u16(std::uint16_t(count));
}

// The directory head's verdict, shared by ICO files and icon groups.
Status judgeDirHead(bool complete, std::uint16_t reserved, std::uint16_t type, std::uint16_t count,
                    const char *what)
{
    if (!complete)
        return Status::at(Error::Truncated, "ICONDIR",
                          std::string(what) + ": too short for its header");
    if (reserved != 0 || type != IconType)
        return Status::at(Error::BadMagic, "ICONDIR",
                          std::string(what) + ": not an icon (reserved " + std::to_string(reserved)
                              + ", type " + std::to_string(type) + ")");
    if (count == 0)
        return Status::at(Error::BadValue, "ICONDIR.idCount",
                          std::string(what) + ": it holds no images");
    if (count > MaxIconImages)
        return Status::at(Error::Limit, "ICONDIR.idCount",
                          std::string(what) + ": " + std::to_string(count) + " images, more than "
                              + std::to_string(MaxIconImages));
    return Status::okay();
}

Status readDirHead(ByteReader &r, const char *what, std::uint16_t *count)
{
    const std::uint16_t reserved = r.u16();
    const std::uint16_t type = r.u16();
    *count = r.u16();
    return judgeDirHead(r.ok(), reserved, type, *count, what);
}

} // namespace

Status parseIconFile(const std::uint8_t *data, std::size_t size, IconFile *out)
{
    const formats::IconDirectory dir = formats::readIconDirectory(data, size);
    const Status st =
        judgeDirHead(dir.headComplete, dir.reserved, dir.type, dir.count, "icon file");
    if (!st)
        return st;
    if (dir.entries.size() < dir.count)
        return Status::at(Error::Truncated, "ICONDIRENTRY",
                          "icon file: the directory of " + std::to_string(dir.count)
                              + " images is cut off");
    IconFile ico;
    for (std::size_t k = 0; k < dir.entries.size(); ++k) {
        const formats::IconDirEntry &e = dir.entries[k];
        const std::string which = "icon file: image " + std::to_string(k + 1);
        if (e.bytes == 0)
            return Status::at(Error::BadValue, "ICONDIRENTRY.dwBytesInRes", which + " is empty");
        if (!formats::imageInside(e.offset, e.bytes, size))
            return Status::at(Error::OutOfRange, "ICONDIRENTRY.dwImageOffset",
                              which + " lies outside the file");
        if (e.offset < IcoDirSize + IcoEntrySize * dir.entries.size())
            return Status::at(Error::Overlap, "ICONDIRENTRY.dwImageOffset",
                              which + " overlaps the directory");
        ico.images.push_back(
            IconImage {e.format, Bytes(data + e.offset, data + e.offset + e.bytes)});
    }
    *out = std::move(ico);
    return Status::okay();
}

Bytes buildIconFile(const IconFile &ico)
{
    ByteWriter w;
    writeDirHead(w, ico.images.size());
    std::uint32_t offset = std::uint32_t(IcoDirSize + IcoEntrySize * ico.images.size());
    for (const IconImage &img : ico.images) {
        writeFormat(w, img.format);
        w.u32(std::uint32_t(img.data.size()));
        w.u32(offset);
        offset += std::uint32_t(img.data.size());
    }
    for (const IconImage &img : ico.images)
        w.append(img.data);
    return std::move(w.bytes());
}

Bytes buildIconBitmap(const std::uint32_t *argb, std::uint32_t width, std::uint32_t height)
{
    const std::size_t w = width, h = height;
    const std::size_t maskRow = (w + 31) / 32 * 4;
    ByteWriter out;
    out.u32(40); // biSize
    out.u32(width);
    out.u32(2 * height); // colour rows and mask rows
    out.u16(1); // planes
    out.u16(32); // bits per pixel
    out.u32(0); // BI_RGB
    out.u32(std::uint32_t(w * h * 4 + maskRow * h));
    for (int i = 0; i < 4; ++i)
        out.u32(0); // resolution and palette: unused
    for (std::size_t y = h; y-- > 0;) {
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint32_t c = argb[y * w + x];
            out.u8(std::uint8_t(c & 0xff));
            out.u8(std::uint8_t(c >> 8 & 0xff));
            out.u8(std::uint8_t(c >> 16 & 0xff));
            out.u8(std::uint8_t(c >> 24));
        }
    }
    for (std::size_t y = h; y-- > 0;) {
        Bytes row(maskRow, 0);
        for (std::size_t x = 0; x < w; ++x)
            if ((argb[y * w + x] >> 24) == 0)
                row[x / 8] = std::uint8_t(row[x / 8] | 0x80u >> (x % 8));
        out.append(row);
    }
    return std::move(out.bytes());
}

Bytes singleBitmapIcon(const std::uint32_t *argb, std::uint32_t width, std::uint32_t height)
{
    IconImage img;
    // 256 is written as 0 in the directory's one-byte fields.
    img.format.width = std::uint8_t(width >= 256 ? 0 : width);
    img.format.height = std::uint8_t(height >= 256 ? 0 : height);
    img.format.planes = 1;
    img.format.bitCount = 32;
    img.data = buildIconBitmap(argb, width, height);
    IconFile ico;
    ico.images.push_back(std::move(img));
    return buildIconFile(ico);
}

Status parseGroupIconDir(const std::uint8_t *data, std::size_t size, GroupIconDir *out)
{
    ByteReader r(data, size);
    std::uint16_t count = 0;
    const Status st = readDirHead(r, "icon group", &count);
    if (!st)
        return st;
    GroupIconDir dir;
    for (std::uint16_t k = 0; k < count; ++k) {
        GroupIconEntry e;
        e.format = readIconFormat(r);
        e.bytesInRes = r.u32();
        e.id = r.u16();
        if (!r.ok())
            return Status::at(Error::Truncated, "GRPICONDIRENTRY",
                              "icon group: the directory of " + std::to_string(count)
                                  + " images is cut off");
        dir.entries.push_back(e);
    }
    *out = std::move(dir);
    return Status::okay();
}

Bytes buildGroupIconDir(const GroupIconDir &dir)
{
    ByteWriter w;
    writeDirHead(w, dir.entries.size());
    for (const GroupIconEntry &e : dir.entries) {
        writeFormat(w, e.format);
        w.u32(e.bytesInRes);
        w.u16(e.id);
    }
    return std::move(w.bytes());
}

GroupIconDir groupForIcon(const IconFile &ico, const std::vector<std::uint16_t> &ids)
{
    GroupIconDir dir;
    for (std::size_t k = 0; k < ico.images.size() && k < ids.size(); ++k) {
        GroupIconEntry e;
        e.format = ico.images[k].format;
        e.bytesInRes = std::uint32_t(ico.images[k].data.size());
        e.id = ids[k];
        dir.entries.push_back(e);
    }
    return dir;
}

Status iconFileFromGroup(const GroupIconDir &dir, const std::vector<Bytes> &images, IconFile *out)
{
    if (dir.entries.empty() || images.size() != dir.entries.size())
        return Status::at(Error::BadValue, "GRPICONDIR",
                          "the icon group and its images do not match");
    IconFile ico;
    for (std::size_t k = 0; k < dir.entries.size(); ++k) {
        if (images[k].empty())
            return Status::at(Error::NotFound, "RT_ICON",
                              "the icon group names image " + std::to_string(dir.entries[k].id)
                                  + ", which is missing");
        ico.images.push_back(IconImage {dir.entries[k].format, images[k]});
    }
    *out = std::move(ico);
    return Status::okay();
}

int shownIconGroup(const std::vector<IconGroupRef> &groups)
{
    int best = -1;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (best < 0)
            best = int(i);
        else {
            const IconGroupRef &b = groups[std::size_t(best)];
            const int c = compareKeys(groups[i].name, b.name);
            if (c < 0 || (c == 0 && groups[i].language < b.language))
                best = int(i);
        }
    }
    return best;
}

int findIconGroup(const std::vector<IconGroupRef> &groups, const ResourceKey *pick)
{
    if (!pick)
        return shownIconGroup(groups);
    int found = -1;
    for (std::size_t i = 0; i < groups.size(); ++i)
        if (groups[i].name == *pick
            && (found < 0 || groups[i].language < groups[std::size_t(found)].language))
            found = int(i);
    return found;
}

Status planIconReplacement(const std::vector<IconGroupRef> &groups,
                           const std::vector<std::uint16_t> &iconIds, std::size_t count,
                           const ResourceKey *pick, IconReplacement *out)
{
    IconReplacement plan;
    const int target = findIconGroup(groups, pick);
    if (pick && target < 0)
        return Status::at(Error::NotFound, "RT_GROUP_ICON",
                          "there is no icon group " + keyLabel(*pick));

    // The group in every language it has: which one the loader picks depends on the
    // user's language, so each gets the new icon.
    std::set<std::uint16_t> usedByOthers, usedByTarget, languages;
    for (const IconGroupRef &g : groups) {
        const bool replaced = target >= 0 && g.name == groups[std::size_t(target)].name;
        if (replaced)
            languages.insert(g.language);
        for (const GroupIconEntry &e : g.dir.entries)
            (replaced ? usedByTarget : usedByOthers).insert(e.id);
    }
    if (target >= 0) {
        plan.existing = true;
        plan.name = groups[std::size_t(target)].name;
        plan.language = groups[std::size_t(target)].language;
        plan.languages.assign(languages.begin(), languages.end());
        for (std::uint16_t id : usedByTarget)
            if (!usedByOthers.count(id))
                plan.removeIds.push_back(id);
    } else {
        plan.name = ResourceKey::number(1);
        plan.languages = {0};
    }

    // Ids taken: every image another group uses, and every RT_ICON the target does not free.
    std::set<std::uint16_t> taken(usedByOthers);
    for (std::uint16_t id : iconIds)
        if (!std::binary_search(plan.removeIds.begin(), plan.removeIds.end(), id))
            taken.insert(id);
    for (std::uint32_t id = 1; id <= 0xFFFF && plan.newIds.size() < count; ++id)
        if (!taken.count(std::uint16_t(id)))
            plan.newIds.push_back(std::uint16_t(id));
    if (plan.newIds.size() < count)
        return Status::at(Error::NoRoom, "RT_ICON",
                          "there are not enough free icon ids for the new images");
    *out = std::move(plan);
    return Status::okay();
}

Status planShownIcon(const std::vector<IconGroupRef> &groups,
                     const std::vector<std::uint16_t> &iconIds, IconReplacement *out)
{
    const int shown = shownIconGroup(groups);
    const ResourceKey groupOne = ResourceKey::number(1);
    if (shown < 0
        || (groups[std::size_t(shown)].name == groupOne
            && groups[std::size_t(shown)].language == 0)) {
        IconReplacement plan;
        plan.existing = shown >= 0;
        plan.name = groupOne;
        plan.languages = {0};
        plan.newIds = {1};
        *out = std::move(plan);
        return Status::okay();
    }
    return planIconReplacement(groups, iconIds, 1, nullptr, out);
}

} // namespace kvt::pe
