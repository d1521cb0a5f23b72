// SPDX-License-Identifier: MIT
// Hostile executables built in memory: inputs that once made the writer plan huge or
// invalid files. Shared by the format tests and the fuzzer's regression corpus.
#pragma once

#include "common/sample_executable_p.h"
#include "formats/pe/pe_image_p.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace kvt::pe::crafted {

// A 563-byte PE32+ image with one code section and no resources, whose file and section
// alignment are both 2^28: adding a resource section once padded it to 512 MiB.
inline Bytes hugeFileAlignment()
{
    constexpr std::uint32_t Align = 1u << 28;
    constexpr std::uint32_t PeAt = 64, OptAt = PeAt + 4 + CoffHeaderSize, OptSize = 240;
    constexpr std::uint32_t TableAt = OptAt + OptSize;
    constexpr std::uint32_t Headers = TableAt + 2 * SectionHeaderSize; // room for one more
    constexpr std::uint32_t Code = 563 - Headers;
    Bytes b(Headers + Code, 0);
    std::uint8_t *p = b.data();
    p[0] = 'M';
    p[1] = 'Z';
    formats::putU32(p + 0x3c, PeAt);
    std::copy_n("PE\0\0", 4, p + PeAt);
    formats::putU16(p + PeAt + 4, 0x8664); // AMD64
    formats::putU16(p + PeAt + 6, 1); // sections
    formats::putU16(p + PeAt + 20, OptSize);
    formats::putU16(p + PeAt + 22, 0x0022); // executable, large address aware
    formats::putU16(p + OptAt, Pe32PlusMagic);
    formats::putU32(p + OptAt + 4, Code); // SizeOfCode
    formats::putU32(p + OptAt + 16, Align); // entry point
    formats::putU32(p + OptAt + 20, Align); // BaseOfCode
    formats::putU64(p + OptAt + 24, 0x140000000ull);
    formats::putU32(p + OptAt + 32, Align); // SectionAlignment
    formats::putU32(p + OptAt + 36, Align); // FileAlignment
    formats::putU16(p + OptAt + 48, 6); // subsystem version
    formats::putU32(p + OptAt + 56, 2 * Align); // SizeOfImage
    formats::putU32(p + OptAt + 60, Headers);
    formats::putU16(p + OptAt + 68, 3); // console
    formats::putU32(p + OptAt + 108, 16); // data directories
    std::uint8_t *s = p + TableAt;
    std::copy_n(".text", 5, s);
    formats::putU32(s + 8, Code);
    formats::putU32(s + 12, Align);
    formats::putU32(s + 16, Code);
    formats::putU32(s + 20, Headers);
    formats::putU32(s + 36, ScnCntCode | ScnMemExecute | ScnMemRead);
    std::fill(p + Headers, p + Headers + Code, std::uint8_t(0xc3)); // ret
    return b;
}

// The built-in sample with its optional header's alignment fields replaced, and nothing
// else: where the sections do not fit the new values, a file the loader refuses.
inline Bytes sampleWithAlignment(std::uint32_t fileAlignment, std::uint32_t sectionAlignment)
{
    Bytes b = buildSampleExecutable();
    const std::uint32_t pe = std::uint32_t(b[0x3c]) | std::uint32_t(b[0x3d]) << 8;
    formats::putU32(b.data() + pe + 24 + 32, sectionAlignment);
    formats::putU32(b.data() + pe + 24 + 36, fileAlignment);
    return b;
}

// Named inputs for the fuzzer's regression corpus.
inline std::vector<std::pair<std::string, Bytes>> regressionInputs()
{
    return {
        {"huge-file-alignment.exe", hugeFileAlignment()},
        {"sample-file-alignment-2p28.exe", sampleWithAlignment(1u << 28, 1u << 28)},
        {"sample-file-alignment-128k.exe", sampleWithAlignment(128u << 10, 128u << 10)},
        {"sample-file-alignment-256.exe", sampleWithAlignment(256, 4096)},
        {"sample-file-alignment-512-small.exe", sampleWithAlignment(512, 512)},
    };
}

} // namespace kvt::pe::crafted
