// SPDX-License-Identifier: MIT
// LinkInfo, [MS-SHLLINK] 2.3, with its VolumeID (2.3.1) and CommonNetworkRelativeLink (2.3.2).
#include "formats/lnk/lnk_parts_p.h"

namespace kvt::lnk::detail {

namespace {
constexpr std::uint32_t MinHeaderSize = 0x1C;
constexpr std::uint32_t UnicodeHeaderSize = 0x24; // with the two Unicode offsets
constexpr std::uint32_t VolumeIdAndLocalBasePath = 0x1;
constexpr std::uint32_t CommonNetworkRelativeLinkAndPathSuffix = 0x2;
constexpr std::uint32_t MinVolumeIdSize = 0x10;
constexpr std::uint32_t VolumeLabelUnicodeMarker = 0x14;
constexpr std::uint32_t MinNetworkLinkSize = 0x14;
constexpr std::uint32_t ValidDevice = 0x1;
constexpr std::uint32_t DriveFixed = 3;

// Offsets and sizes are 32-bit values: sums are taken in 64 bits so they cannot wrap.
bool fits(std::uint64_t offset, std::uint64_t size, std::uint64_t limit)
{
    return offset <= limit && size <= limit - offset;
}

Status readVolumeId(const std::uint8_t *data, std::size_t size, std::uint32_t at, LinkInfo *out)
{
    ByteReader r(data, size);
    r.seek(at);
    const std::uint32_t volumeSize = r.u32();
    out->driveType = r.u32();
    r.u32(); // serial number
    const std::uint32_t labelOffset = r.u32();
    if (!r.ok())
        return Status::at(Error::Truncated, "LinkInfo.VolumeID", "LinkInfo: VolumeID truncated");
    if (volumeSize < MinVolumeIdSize || !fits(at, volumeSize, size))
        return Status::at(Error::OutOfRange, "LinkInfo.VolumeID",
                          "LinkInfo: VolumeID size out of range");
    const std::uint8_t *volume = data + at;
    if (labelOffset == VolumeLabelUnicodeMarker) {
        if (volumeSize < VolumeLabelUnicodeMarker + 4)
            return Status::at(Error::BadValue, "LinkInfo.VolumeID",
                              "LinkInfo: VolumeID Unicode label offset missing");
        const std::uint32_t unicodeOffset = r.u32();
        std::u16string label;
        if (!readUtf16Z(volume, volumeSize, unicodeOffset, &label))
            return Status::at(Error::OutOfRange, "LinkInfo.VolumeID",
                              "LinkInfo: VolumeID label out of range");
    } else {
        std::string label;
        if (!readAnsiZ(volume, volumeSize, labelOffset, &label))
            return Status::at(Error::OutOfRange, "LinkInfo.VolumeID",
                              "LinkInfo: VolumeID label out of range");
    }
    return Status::okay();
}

Status readNetworkLink(const std::uint8_t *data, std::size_t size, std::uint32_t at, LinkInfo *out)
{
    ByteReader r(data, size);
    r.seek(at);
    const std::uint32_t linkSize = r.u32();
    const std::uint32_t flags = r.u32();
    const std::uint32_t netNameOffset = r.u32();
    const std::uint32_t deviceNameOffset = r.u32();
    r.u32(); // network provider type
    if (!r.ok())
        return Status::at(Error::Truncated, "LinkInfo.CommonNetworkRelativeLink",
                          "LinkInfo: CommonNetworkRelativeLink truncated");
    if (linkSize < MinNetworkLinkSize || !fits(at, linkSize, size))
        return Status::at(Error::OutOfRange, "LinkInfo.CommonNetworkRelativeLink",
                          "LinkInfo: CommonNetworkRelativeLink size out of range");
    const std::uint8_t *link = data + at;
    if (!readAnsiZ(link, linkSize, netNameOffset, &out->netName))
        return Status::at(Error::OutOfRange, "LinkInfo.CommonNetworkRelativeLink",
                          "LinkInfo: NetName out of range");
    std::string device;
    if ((flags & ValidDevice) && !readAnsiZ(link, linkSize, deviceNameOffset, &device))
        return Status::at(Error::OutOfRange, "LinkInfo.CommonNetworkRelativeLink",
                          "LinkInfo: DeviceName out of range");
    if (netNameOffset > MinNetworkLinkSize) {
        const std::uint32_t netNameUnicode = r.u32();
        const std::uint32_t deviceNameUnicode = r.u32();
        if (!r.ok() || linkSize < MinNetworkLinkSize + 8)
            return Status::at(Error::BadValue, "LinkInfo.CommonNetworkRelativeLink",
                              "LinkInfo: CommonNetworkRelativeLink Unicode offsets missing");
        if (!readUtf16Z(link, linkSize, netNameUnicode, &out->netNameUnicode))
            return Status::at(Error::OutOfRange, "LinkInfo.CommonNetworkRelativeLink",
                              "LinkInfo: NetNameUnicode out of range");
        out->hasNetNameUnicode = true;
        std::u16string deviceUnicode;
        if ((flags & ValidDevice) && !readUtf16Z(link, linkSize, deviceNameUnicode, &deviceUnicode))
            return Status::at(Error::OutOfRange, "LinkInfo.CommonNetworkRelativeLink",
                              "LinkInfo: DeviceNameUnicode out of range");
    }
    return Status::okay();
}
} // namespace

Status readLinkInfo(const std::uint8_t *data, std::size_t size, LinkInfo *out)
{
    ByteReader r(data, size);
    const std::uint32_t infoSize = r.u32();
    const std::uint32_t headerSize = r.u32();
    out->flags = r.u32();
    const std::uint32_t volumeIdOffset = r.u32();
    const std::uint32_t localBasePathOffset = r.u32();
    const std::uint32_t networkLinkOffset = r.u32();
    const std::uint32_t suffixOffset = r.u32();
    if (!r.ok() || infoSize != size)
        return Status::at(Error::Truncated, "LinkInfo", "LinkInfo: header truncated");
    if (headerSize < MinHeaderSize || headerSize > infoSize
        || (headerSize > MinHeaderSize && headerSize < UnicodeHeaderSize))
        return Status::at(Error::OutOfRange, "LinkInfo", "LinkInfo: header size out of range");
    std::uint32_t localBasePathUnicodeOffset = 0;
    std::uint32_t suffixUnicodeOffset = 0;
    if (headerSize >= UnicodeHeaderSize) {
        localBasePathUnicodeOffset = r.u32();
        suffixUnicodeOffset = r.u32();
        if (!r.ok())
            return Status::at(Error::Truncated, "LinkInfo", "LinkInfo: header truncated");
    }

    if (out->flags & VolumeIdAndLocalBasePath) {
        if (volumeIdOffset == 0 || localBasePathOffset == 0)
            return Status::at(Error::BadValue, "LinkInfo",
                              "LinkInfo: VolumeIDAndLocalBasePath set without its data");
        const Status st = readVolumeId(data, size, volumeIdOffset, out);
        if (!st)
            return st;
        if (!readAnsiZ(data, size, localBasePathOffset, &out->localBasePath))
            return Status::at(Error::OutOfRange, "LinkInfo",
                              "LinkInfo: LocalBasePath out of range");
        if (localBasePathUnicodeOffset != 0) {
            if (!readUtf16Z(data, size, localBasePathUnicodeOffset, &out->localBasePathUnicode))
                return Status::at(Error::OutOfRange, "LinkInfo",
                                  "LinkInfo: LocalBasePathUnicode out of range");
            out->hasLocalBasePathUnicode = true;
        }
    }
    if (out->flags & CommonNetworkRelativeLinkAndPathSuffix) {
        if (networkLinkOffset == 0)
            return Status::at(Error::BadValue, "LinkInfo",
                              "LinkInfo: CommonNetworkRelativeLink set without its data");
        const Status st = readNetworkLink(data, size, networkLinkOffset, out);
        if (!st)
            return st;
    }
    if (suffixOffset != 0 && !readAnsiZ(data, size, suffixOffset, &out->commonPathSuffix))
        return Status::at(Error::OutOfRange, "LinkInfo", "LinkInfo: CommonPathSuffix out of range");
    if (suffixUnicodeOffset != 0) {
        if (!readUtf16Z(data, size, suffixUnicodeOffset, &out->commonPathSuffixUnicode))
            return Status::at(Error::OutOfRange, "LinkInfo",
                              "LinkInfo: CommonPathSuffixUnicode out of range");
        out->hasCommonPathSuffixUnicode = true;
    }
    return Status::okay();
}

void buildLinkInfo(const std::u16string &localPath, ByteWriter &w)
{
    const std::string ansi = encodeAnsi(localPath);
    constexpr std::uint32_t volumeIdSize = MinVolumeIdSize + 1; // an empty label
    const std::uint32_t volumeIdOffset = UnicodeHeaderSize;
    const std::uint32_t basePathOffset = volumeIdOffset + volumeIdSize;
    const std::uint32_t suffixOffset = basePathOffset + std::uint32_t(ansi.size()) + 1;
    const std::uint32_t basePathUnicodeOffset = suffixOffset + 1;
    const std::uint32_t suffixUnicodeOffset =
        basePathUnicodeOffset + 2 * (std::uint32_t(localPath.size()) + 1);
    const std::uint32_t infoSize = suffixUnicodeOffset + 2;

    w.u32(infoSize);
    w.u32(UnicodeHeaderSize);
    w.u32(VolumeIdAndLocalBasePath);
    w.u32(volumeIdOffset);
    w.u32(basePathOffset);
    w.u32(0); // no network link
    w.u32(suffixOffset);
    w.u32(basePathUnicodeOffset);
    w.u32(suffixUnicodeOffset);

    w.u32(volumeIdSize);
    w.u32(DriveFixed);
    w.u32(0); // serial number, unknown
    w.u32(MinVolumeIdSize); // label offset
    w.u8(0);

    w.append(reinterpret_cast<const std::uint8_t *>(ansi.c_str()), ansi.size() + 1);
    w.u8(0); // empty suffix
    putUtf16(w, localPath);
    w.u16(0);
    w.u16(0); // empty Unicode suffix
}

} // namespace kvt::lnk::detail
