// SPDX-License-Identifier: MIT
// Random-access input for the PE code: the writer reads only the headers and the resource
// structures through it, so a large executable is never held in memory.
#pragma once

#include "formats/byte_reader_p.h"

#include <cstdint>
#include <cstring>

namespace kvt::pe {

using formats::Bytes;
using formats::Error;
using formats::Status;

class Source
{
public:
    virtual ~Source() = default;
    virtual std::uint64_t size() const = 0;
    // Reads exactly n bytes at offset; false when they are not all there or on a read fault.
    virtual bool read(std::uint64_t offset, std::uint8_t *out, std::size_t n) = 0;

    // Reads n bytes into a fresh buffer; empty and false on failure.
    bool readBytes(std::uint64_t offset, std::size_t n, Bytes *out)
    {
        out->assign(n, 0);
        if (n && !read(offset, out->data(), n)) {
            out->clear();
            return false;
        }
        return true;
    }
};

// A file image held in memory (tests, the fuzzer, built samples).
class MemorySource : public Source
{
public:
    MemorySource(const std::uint8_t *data, std::size_t size)
        : m_data(data)
        , m_size(size)
    {
    }
    explicit MemorySource(const Bytes &bytes)
        : m_data(bytes.data())
        , m_size(bytes.size())
    {
    }

    std::uint64_t size() const override { return m_size; }
    bool read(std::uint64_t offset, std::uint8_t *out, std::size_t n) override
    {
        if (offset > m_size || n > m_size - offset)
            return false;
        if (n)
            std::memcpy(out, m_data + offset, n);
        return true;
    }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
};

} // namespace kvt::pe
