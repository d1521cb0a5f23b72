// SPDX-License-Identifier: MIT
// libFuzzer target for the ICO codec. Its readers must agree: a file the strict reader
// takes has every entry in the lenient walk with its image inside the file, a first entry
// the store's reader takes, and writes back to the same images; a bitmap the codec takes
// has its palette and colour rows, and its mask when it says so, inside the image.
// Built with KVT_ICO_MAKE_SEEDS, the same file writes a small seed corpus instead.
#include "formats/ico_p.h"

#include <cstdio>
#include <filesystem>
#include <string>

using namespace kvt;
using formats::Bytes;

#ifndef KVT_ICO_MAKE_SEEDS
namespace {
void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

void checkImage(const Bytes &img)
{
    if (formats::isPngImage(img.data(), img.size()))
        return;
    formats::IconDib dib;
    if (!formats::parseIconDib(img.data(), img.size(), 4096, &dib))
        return;
    check(dib.width > 0 && dib.rows <= 4096 && std::uint32_t(dib.width) <= 4096);
    check(dib.pixelOffset + dib.stride * dib.rows <= img.size());
    check(!dib.hasMask || dib.maskOffset + dib.maskStride * dib.rows <= img.size());
    check(dib.bitCount > 8 || (dib.colours >= 1 && dib.colours <= 256));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const formats::IconDirectory dir = formats::readIconDirectory(data, size);
    check(dir.entries.size() <= dir.count);
    formats::IconHead head;
    const bool headRead = formats::readIconHead(data, size, &head);
    formats::IconHead judged;
    if (formats::parseIconHead(data, size < formats::IconHeadSize ? size : formats::IconHeadSize,
                               size, &judged)) {
        check(headRead && judged.type == 1 && judged.imageSize > 0);
        check(formats::imageInside(judged.imageOffset, judged.imageSize, size));
    }

    pe::IconFile ico;
    if (!pe::parseIconFile(data, size, &ico))
        return 0;
    check(formats::iconFileType(data, size) == 1);
    check(ico.images.size() == dir.count && dir.entries.size() == dir.count);
    for (const formats::IconDirEntry &e : dir.entries)
        check(formats::imageInside(e.offset, e.bytes, size));
    check(formats::parseIconHead(data, formats::IconHeadSize, size, &judged).ok());
    for (const pe::IconImage &img : ico.images)
        checkImage(img.data);

    const Bytes rebuilt = pe::buildIconFile(ico);
    pe::IconFile back;
    check(pe::parseIconFile(rebuilt, &back).ok());
    check(back.images.size() == ico.images.size());
    for (std::size_t k = 0; k < ico.images.size(); ++k)
        check(back.images[k].data == ico.images[k].data);
    return 0;
}
#else
namespace {
bool save(const std::string &path, const Bytes &bytes)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    const bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return f ? std::fclose(f) == 0 && ok : false;
}

// A width x width 8-bit bitmap of `colours` palette entries, with its mask.
Bytes palettedBitmap(std::uint32_t width, std::uint32_t colours)
{
    formats::ByteWriter w;
    w.u32(40);
    w.u32(width);
    w.u32(2 * width);
    w.u16(1);
    w.u16(8);
    w.zeros(16);
    w.u32(colours);
    w.u32(0);
    for (std::uint32_t c = 0; c < colours; ++c)
        w.u32(c * 0x010203u);
    const std::uint32_t stride = (width + 3) / 4 * 4, mask = (width + 31) / 32 * 4;
    for (std::uint32_t i = 0; i < stride * width; ++i)
        w.u8(std::uint8_t(i % colours));
    w.zeros(mask * width);
    return std::move(w.bytes());
}
} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::vector<Bytes> seeds;
    for (std::uint32_t side : {1u, 16u, 33u}) {
        std::vector<std::uint32_t> argb(side * side, 0x80402010u);
        argb[0] = 0;
        seeds.push_back(pe::singleBitmapIcon(argb.data(), side, side));
    }
    pe::IconFile mixed;
    mixed.images.push_back({pe::IconFormat {16, 16, 0, 0, 1, 8}, palettedBitmap(16, 16)});
    mixed.images.push_back({pe::IconFormat {0, 0, 0, 0, 1, 32},
                            Bytes {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13}});
    seeds.push_back(pe::buildIconFile(mixed));
    for (std::size_t n = 0; n < seeds.size(); ++n)
        if (!save(dir + "/seed" + std::to_string(n) + ".ico", seeds[n]))
            return 1;
    return 0;
}
#endif
