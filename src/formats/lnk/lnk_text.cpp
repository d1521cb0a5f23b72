// SPDX-License-Identifier: MIT
// Strings inside links: NUL-terminated ANSI and UTF-16, and the Windows-1252 code page.
#include "formats/lnk/lnk_parts_p.h"

namespace kvt::lnk {

namespace {
// Windows-1252 0x80..0x9F; the five unassigned bytes map to the same code point, as
// MultiByteToWideChar maps them.
constexpr char16_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
} // namespace

std::u16string decodeAnsi(const std::string &text)
{
    std::u16string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto b = std::uint8_t(c);
        out.push_back(b >= 0x80 && b < 0xA0 ? Cp1252High[b - 0x80] : char16_t(b));
    }
    return out;
}

std::string encodeAnsi(const std::u16string &text, bool *lossless)
{
    return detail::encodeAnsiWith(text, '?', lossless);
}

namespace detail {

std::string encodeAnsiWith(const std::u16string &text, char replacement, bool *lossless)
{
    std::string out;
    out.reserve(text.size());
    bool exact = true;
    for (const char16_t c : text) {
        int byte = -1;
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            byte = int(c);
        } else {
            for (int i = 0; i < 32; ++i) {
                if (Cp1252High[i] == c) {
                    byte = 0x80 + i;
                    break;
                }
            }
        }
        if (byte < 0) {
            exact = false;
            out.push_back(replacement);
        } else {
            out.push_back(char(byte));
        }
    }
    if (lossless)
        *lossless = exact;
    return out;
}

bool readAnsiZ(const std::uint8_t *data, std::size_t size, std::uint64_t offset, std::string *out)
{
    if (offset >= size)
        return false;
    for (std::size_t i = std::size_t(offset); i < size; ++i) {
        if (data[i] == 0) {
            out->assign(reinterpret_cast<const char *>(data + offset), i - std::size_t(offset));
            return true;
        }
    }
    return false;
}

bool readUtf16Z(const std::uint8_t *data, std::size_t size, std::uint64_t offset,
                std::u16string *out)
{
    if (offset >= size)
        return false;
    for (std::size_t i = std::size_t(offset); size - i >= 2; i += 2) {
        if (data[i] == 0 && data[i + 1] == 0) {
            *out = utf16FromBytes(data + offset, (i - std::size_t(offset)) / 2);
            return true;
        }
    }
    return false;
}

std::u16string utf16FromBytes(const std::uint8_t *p, std::size_t units)
{
    return formats::getUtf16(p, units);
}

void putUtf16(ByteWriter &w, const std::u16string &text)
{
    for (const char16_t c : text)
        w.u16(std::uint16_t(c));
}

} // namespace detail
} // namespace kvt::lnk
