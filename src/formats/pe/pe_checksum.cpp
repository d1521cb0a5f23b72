// SPDX-License-Identifier: MIT
#include "formats/pe/pe_checksum_p.h"

#include "formats/byte_reader_p.h"

namespace kvt::pe {

using formats::getU32;
using formats::getU64;

// A 32-bit word lo + hi * 2^16 is congruent to lo + hi modulo 0xffff, so summing 32-bit
// words and reducing modulo 0xffff gives the same one's-complement sum as 16-bit words.
// The sum is zero only when every word is zero; reduction keeps that apart from 0xffff.
void PeChecksum::fold()
{
    if (m_sum)
        m_sum = (m_sum - 1) % 0xffff + 1;
}

void PeChecksum::add(const std::uint8_t *data, std::size_t n)
{
    m_length += n;
    while (n && m_pendingCount) {
        m_pending[m_pendingCount++] = *data++;
        --n;
        if (m_pendingCount == 4) {
            m_sum += getU32(m_pending);
            fold();
            m_pendingCount = 0;
        }
    }
    // Eight bytes at a time, as two 32-bit words: each step adds less than 2^33, so a block
    // of 2^20 steps, added to a folded sum, stays far below 2^64.
    while (n >= 8) {
        const std::size_t steps = n / 8 < (1u << 20) ? n / 8 : (1u << 20);
        std::uint64_t s = 0;
        for (std::size_t i = 0; i < steps; ++i) {
            const std::uint64_t v = getU64(data + 8 * i);
            s += (v & 0xffffffffu) + (v >> 32);
        }
        m_sum += s;
        fold();
        data += 8 * steps;
        n -= 8 * steps;
    }
    if (n >= 4) {
        m_sum += getU32(data);
        fold();
        data += 4;
        n -= 4;
    }
    while (n--)
        m_pending[m_pendingCount++] = *data++;
}

std::uint32_t PeChecksum::partial() const
{
    std::uint64_t sum = m_sum;
    for (unsigned i = 0; i < m_pendingCount; ++i)
        sum += std::uint64_t(m_pending[i]) << (8 * i);
    return std::uint32_t(sum % 0xffff);
}

std::uint32_t PeChecksum::finish() const
{
    std::uint64_t sum = m_sum;
    if (m_pendingCount) {
        std::uint32_t w = 0;
        for (unsigned i = 0; i < m_pendingCount; ++i)
            w |= std::uint32_t(m_pending[i]) << (8 * i);
        sum += w;
    }
    if (sum)
        sum = (sum - 1) % 0xffff + 1;
    return std::uint32_t(sum + m_length);
}

} // namespace kvt::pe
