// SPDX-License-Identifier: MIT
#include "formats/pe/string_table_p.h"

#include <algorithm>

namespace kvt::pe {

Status parseStringBlock(const std::uint8_t *data, std::size_t size, StringBlock *out)
{
    formats::ByteReader r(data, size);
    StringBlock block;
    for (std::size_t k = 0; k < StringsPerBlock; ++k) {
        const std::uint16_t n = r.u16();
        if (!r.canRead(std::uint64_t(n) * 2)) {
            r.fail();
            return Status::at(Error::Truncated, "string block",
                              "string table: string " + std::to_string(k)
                                  + " of its block is cut off");
        }
        std::u16string &s = block.strings[k];
        s.reserve(n);
        for (std::uint16_t i = 0; i < n; ++i)
            s.push_back(char16_t(r.u16()));
    }
    block.tail.assign(data + r.pos(), data + size);
    if (std::any_of(block.tail.begin(), block.tail.end(), [](std::uint8_t b) { return b != 0; }))
        return Status::at(Error::BadValue, "string block",
                          "string table: data follows the 16 strings of its block");
    *out = std::move(block);
    return Status::okay();
}

Bytes buildStringBlock(const StringBlock &block)
{
    formats::ByteWriter w;
    for (const std::u16string &s : block.strings) {
        w.u16(std::uint16_t(s.size()));
        for (char16_t c : s)
            w.u16(std::uint16_t(c));
    }
    w.append(block.tail);
    return std::move(w.bytes());
}

} // namespace kvt::pe
