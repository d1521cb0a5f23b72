// SPDX-License-Identifier: MIT
// String-table resources (RT_STRING): each block holds 16 strings, each a 16-bit length in
// UTF-16 code units followed by that many code units, no terminator. Block n holds the
// strings with ids (n - 1) * 16 to (n - 1) * 16 + 15.
#pragma once

#include "formats/byte_reader_p.h"

#include <array>
#include <string>

namespace kvt::pe {

using formats::Bytes;
using formats::Error;
using formats::Status;

constexpr std::size_t StringsPerBlock = 16;

struct StringBlock
{
    std::array<std::u16string, StringsPerBlock> strings;
    Bytes tail; // zero bytes some compilers leave after the 16th string
};

inline std::uint16_t stringBlockId(std::uint16_t stringId)
{
    return std::uint16_t(stringId / StringsPerBlock + 1);
}
inline std::size_t stringSlot(std::uint16_t stringId)
{
    return stringId % StringsPerBlock;
}

// Reads a block: all 16 strings present, only zero bytes after them.
Status parseStringBlock(const std::uint8_t *data, std::size_t size, StringBlock *out);
inline Status parseStringBlock(const Bytes &b, StringBlock *out)
{
    return parseStringBlock(b.data(), b.size(), out);
}
Bytes buildStringBlock(const StringBlock &block);

} // namespace kvt::pe
