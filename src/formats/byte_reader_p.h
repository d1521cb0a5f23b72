// SPDX-License-Identifier: MIT
// Bounds-checked little-endian reading and writing over plain byte buffers.
// Shared by the ICO, PE and shell-link code; no Qt, so it also builds with mingw.
#pragma once

#include "formats/status_p.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kvt::formats {

using Bytes = std::vector<std::uint8_t>;

// Sticky reader: one bad read poisons every later one, so a parse function
// may read a whole structure and check ok() once.
class ByteReader
{
public:
    ByteReader(const std::uint8_t *data, std::size_t size)
        : m_data(data)
        , m_size(size)
    {
    }
    explicit ByteReader(const Bytes &bytes)
        : m_data(bytes.data())
        , m_size(bytes.size())
    {
    }

    bool ok() const { return m_ok; }
    std::size_t pos() const { return m_pos; }
    std::size_t size() const { return m_size; }
    std::size_t remaining() const { return m_size - m_pos; }
    const std::uint8_t *data() const { return m_data; }

    // Never computes pos + n, which could wrap.
    bool canRead(std::uint64_t n) const { return m_ok && n <= std::uint64_t(m_size - m_pos); }

    bool seek(std::uint64_t to)
    {
        if (!m_ok || to > m_size)
            return fail();
        m_pos = std::size_t(to);
        return true;
    }
    bool skip(std::uint64_t n)
    {
        if (!canRead(n))
            return fail();
        m_pos += std::size_t(n);
        return true;
    }

    std::uint8_t u8() { return std::uint8_t(le(1)); }
    std::uint16_t u16() { return std::uint16_t(le(2)); }
    std::uint32_t u32() { return std::uint32_t(le(4)); }
    std::uint64_t u64() { return le(8); }

    // Copies n bytes; a bad n leaves the reader failed and returns nothing.
    Bytes take(std::uint64_t n)
    {
        if (!canRead(n)) {
            fail();
            return {};
        }
        Bytes out(m_data + m_pos, m_data + m_pos + n);
        m_pos += std::size_t(n);
        return out;
    }

    bool fail()
    {
        m_ok = false;
        return false;
    }

private:
    std::uint64_t le(unsigned n)
    {
        if (!canRead(n)) {
            fail();
            return 0;
        }
        std::uint64_t v = 0;
        for (unsigned i = 0; i < n; ++i)
            v |= std::uint64_t(m_data[m_pos + i]) << (8 * i);
        m_pos += n;
        return v;
    }

    const std::uint8_t *m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_pos = 0;
    bool m_ok = true;
};

// Little-endian loads from a buffer the caller has checked holds the bytes; the only
// hand-written loads in the format code (compilers make plain loads of them).
inline std::uint16_t getU16(const std::uint8_t *p)
{
    return std::uint16_t(p[0] | p[1] << 8);
}
inline std::uint32_t getU32(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16
           | std::uint32_t(p[3]) << 24;
}
inline std::uint64_t getU64(const std::uint8_t *p)
{
    return std::uint64_t(getU32(p)) | std::uint64_t(getU32(p + 4)) << 32;
}
// UTF-16LE code units, as many as given.
inline std::u16string getUtf16(const std::uint8_t *p, std::size_t units)
{
    std::u16string out(units, u'\0');
    for (std::size_t i = 0; i < units; ++i)
        out[i] = char16_t(getU16(p + 2 * i));
    return out;
}

// Little-endian stores into a buffer the caller has sized.
inline void putU16(std::uint8_t *p, std::uint16_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
inline void putU32(std::uint8_t *p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}
inline void putU64(std::uint8_t *p, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}

// Appending writer for building structures.
class ByteWriter
{
public:
    Bytes &bytes() { return m_out; }
    std::size_t size() const { return m_out.size(); }
    void u8(std::uint8_t v) { m_out.push_back(v); }
    void u16(std::uint16_t v)
    {
        grow(2, [v](std::uint8_t *p) { putU16(p, v); });
    }
    void u32(std::uint32_t v)
    {
        grow(4, [v](std::uint8_t *p) { putU32(p, v); });
    }
    void u64(std::uint64_t v)
    {
        grow(8, [v](std::uint8_t *p) { putU64(p, v); });
    }
    void append(const std::uint8_t *p, std::size_t n) { m_out.insert(m_out.end(), p, p + n); }
    void append(const Bytes &b) { m_out.insert(m_out.end(), b.begin(), b.end()); }
    void zeros(std::size_t n) { m_out.resize(m_out.size() + n, 0); }
    void alignTo(std::size_t a)
    {
        if (a > 1 && m_out.size() % a)
            zeros(a - m_out.size() % a);
    }

private:
    template <typename F> void grow(std::size_t n, F store)
    {
        m_out.resize(m_out.size() + n);
        store(m_out.data() + m_out.size() - n);
    }
    Bytes m_out;
};

} // namespace kvt::formats
