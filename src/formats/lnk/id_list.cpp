// SPDX-License-Identifier: MIT
// LinkTargetIDList, [MS-SHLLINK] 2.2, and the shell items a file-system path is made of
// (root folder, volume and file entry items, as libfwsi documents them).
#include "formats/lnk/lnk_parts_p.h"

#include <cstring>

namespace kvt::lnk::detail {

namespace {
// {20D04FE0-3AEA-1069-A2D8-08002B30309D}, "My Computer", in its on-disk byte order.
constexpr std::uint8_t MyComputerClsid[16] = {0xE0, 0x4F, 0xD0, 0x20, 0xEA, 0x3A, 0x69, 0x10,
                                              0xA2, 0xD8, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D};
constexpr std::uint8_t RootFolderType = 0x1F;
constexpr std::uint8_t MyComputerSortIndex = 0x50;
constexpr std::uint8_t DriveType = 0x2F;
constexpr std::size_t DriveItemSize = 25; // as Windows writes it
constexpr std::uint8_t FolderType = 0x31;
constexpr std::uint8_t FileType = 0x32;
constexpr std::uint8_t UnicodeNameFlag = 0x04;
constexpr std::size_t FileEntryNameOffset = 14;
constexpr std::uint16_t FileAttributeDirectory = 0x10;
constexpr std::uint16_t FileAttributeArchive = 0x20;
// Extension block 0xBEEF0004 carries a file entry's long name.
constexpr std::uint32_t FileEntryExtensionSignature = 0xBEEF0004;
constexpr std::uint16_t ExtensionVersion = 9;
constexpr std::uint16_t ExtensionIdentifier = 0x2E;

using formats::getU16;
using formats::getU32;

// Where the long name starts in a 0xBEEF0004 block, by block version.
std::size_t longNameOffset(std::uint16_t version)
{
    if (version >= 9)
        return 46;
    if (version == 8)
        return 42;
    if (version == 7)
        return 38;
    return 20;
}

// The long name of a file entry item: its 0xBEEF0004 block's, else its primary name.
bool fileEntryName(const std::uint8_t *item, std::size_t size, std::u16string *out)
{
    if (size < FileEntryNameOffset + 1)
        return false;
    const bool unicode = item[2] & UnicodeNameFlag;
    std::size_t pos = FileEntryNameOffset;
    std::u16string primary;
    if (unicode) {
        if (!readUtf16Z(item, size, pos, &primary))
            return false;
        pos += (primary.size() + 1) * 2;
    } else {
        std::string ansi;
        if (!readAnsiZ(item, size, pos, &ansi))
            return false;
        primary = decodeAnsi(ansi);
        pos += ansi.size() + 1;
        pos += pos & 1;
    }
    // Look for the extension block from the end of the primary name on; writers differ
    // in what they put between the two.
    for (std::size_t q = pos; q + 8 <= size; q += 2) {
        if (getU32(item + q + 4) != FileEntryExtensionSignature)
            continue;
        const std::size_t blockSize = getU16(item + q);
        const std::size_t nameAt = longNameOffset(getU16(item + q + 2));
        if (blockSize > size - q || blockSize < nameAt + 2)
            break;
        std::u16string name;
        if (readUtf16Z(item + q, blockSize, nameAt, &name) && !name.empty()) {
            *out = name;
            return true;
        }
        break;
    }
    *out = primary;
    return !primary.empty();
}

bool isDriveType(std::uint8_t type)
{
    return (type & 0xF0) == 0x20 && type != 0x2E;
}

void putItemHead(ByteWriter &w, std::size_t sizeAt, std::size_t size)
{
    formats::putU16(w.bytes().data() + sizeAt, std::uint16_t(size));
}
} // namespace

Status readIdList(ByteReader &r, std::vector<Span> *items)
{
    const std::uint16_t listSize = r.u16();
    if (!r.ok())
        return Status::at(Error::Truncated, "IDList", "IDList: size field truncated");
    if (!r.canRead(listSize))
        return Status::at(Error::OutOfRange, "IDList", "IDList: overruns the file");
    const std::size_t start = r.pos();
    const std::size_t end = start + listSize;
    std::size_t pos = start;
    const std::uint8_t *data = r.data();
    for (;;) {
        if (end - pos < 2)
            return Status::at(Error::Truncated, "IDList", "IDList: no terminal item");
        const std::uint16_t itemSize = getU16(data + pos);
        if (itemSize == 0)
            break;
        if (itemSize < 2)
            return Status::at(Error::BadValue, "IDList", "IDList: item shorter than 2 bytes");
        if (itemSize > end - pos)
            return Status::at(Error::OutOfRange, "IDList", "IDList: item overruns the list");
        items->push_back(Span {pos, itemSize});
        pos += itemSize;
    }
    r.skip(listSize);
    return Status::okay();
}

std::u16string idListPath(const std::uint8_t *data, const std::vector<Span> &items)
{
    std::u16string path;
    bool haveDrive = false;
    for (const Span &s : items) {
        const std::uint8_t *item = data + s.offset;
        if (s.size < 3)
            return {};
        const std::uint8_t type = item[2];
        if (!haveDrive && type == RootFolderType) {
            if (s.size < 20 || std::memcmp(item + 4, MyComputerClsid, 16) != 0)
                return {};
            continue;
        }
        if (!haveDrive && isDriveType(type)) {
            std::string drive;
            if (!readAnsiZ(item, s.size, 3, &drive) || drive.empty())
                return {};
            path = decodeAnsi(drive);
            if (path.back() != u'\\')
                path.push_back(u'\\');
            haveDrive = true;
            continue;
        }
        if (!haveDrive || (type & 0xF0) != 0x30)
            return {};
        std::u16string name;
        if (!fileEntryName(item, s.size, &name))
            return {};
        if (path.back() != u'\\')
            path.push_back(u'\\');
        path += name;
    }
    return haveDrive ? path : std::u16string();
}

Status buildIdList(const std::u16string &drive, const std::vector<std::u16string> &components,
                   bool lastIsFolder, std::uint32_t fileSize, ByteWriter &w)
{
    const std::size_t listSizeAt = w.size();
    w.u16(0);
    const std::size_t start = w.size();

    w.u16(20);
    w.u8(RootFolderType);
    w.u8(MyComputerSortIndex);
    w.append(MyComputerClsid, sizeof MyComputerClsid);

    const std::size_t driveAt = w.size();
    w.u16(std::uint16_t(DriveItemSize));
    w.u8(DriveType);
    w.append(reinterpret_cast<const std::uint8_t *>(encodeAnsi(drive).c_str()), drive.size() + 1);
    if (w.size() - driveAt > DriveItemSize)
        return Status::at(Error::TooLarge, "IDList", "IDList: drive name too long");
    w.zeros(DriveItemSize - (w.size() - driveAt));

    for (std::size_t i = 0; i < components.size(); ++i) {
        const std::u16string &name = components[i];
        const bool last = i + 1 == components.size();
        const bool folder = !last || lastIsFolder;
        const std::size_t itemAt = w.size();
        w.u16(0);
        w.u8(folder ? FolderType : FileType);
        w.u8(0);
        w.u32(folder ? 0 : fileSize);
        w.u32(0); // modification time (FAT), unknown
        w.u16(folder ? FileAttributeDirectory : FileAttributeArchive);
        // The primary name stands for the 8.3 alias; readers take the long name below.
        const std::string primary = encodeAnsiWith(name, '_', nullptr);
        w.append(reinterpret_cast<const std::uint8_t *>(primary.c_str()), primary.size() + 1);
        if ((w.size() - itemAt) % 2)
            w.u8(0);

        const std::size_t blockAt = w.size();
        const std::size_t blockOffsetInItem = blockAt - itemAt;
        w.u16(0);
        w.u16(ExtensionVersion);
        w.u32(FileEntryExtensionSignature);
        w.u32(0); // creation time (FAT)
        w.u32(0); // access time (FAT)
        w.u16(ExtensionIdentifier);
        w.zeros(longNameOffset(ExtensionVersion) - 18); // file reference, localised name size...
        putUtf16(w, name);
        w.u16(0);
        w.u16(std::uint16_t(blockOffsetInItem));
        const std::size_t blockSize = w.size() - blockAt;
        const std::size_t itemSize = w.size() - itemAt;
        if (itemSize > 0xFFFF)
            return Status::at(Error::TooLarge, "IDList", "IDList: path component too long");
        putItemHead(w, blockAt, blockSize);
        putItemHead(w, itemAt, itemSize);
    }
    w.u16(0); // terminal item
    const std::size_t listSize = w.size() - start;
    if (listSize > 0xFFFF)
        return Status::at(Error::TooLarge, "IDList", "IDList: path too long");
    putItemHead(w, listSizeAt, listSize);
    return Status::okay();
}

} // namespace kvt::lnk::detail
