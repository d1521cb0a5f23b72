// SPDX-License-Identifier: MIT
// A Source that counts what is read through it: what a writer reads of the old file.
#pragma once

#include "formats/pe/pe_source_p.h"

namespace kvt::pe {

class CountingSource : public Source
{
public:
    explicit CountingSource(Source &inner)
        : m_inner(inner)
    {
    }
    std::uint64_t size() const override { return m_inner.size(); }
    bool read(std::uint64_t offset, std::uint8_t *out, std::size_t n) override
    {
        bytes += n;
        return m_inner.read(offset, out, n);
    }
    std::uint64_t bytes = 0;

private:
    Source &m_inner;
};

} // namespace kvt::pe
