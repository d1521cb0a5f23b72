// SPDX-License-Identifier: MIT
// The PE image checksum as Windows computes it (imagehlp CheckSumMappedFile): a 16-bit
// one's-complement sum of the file's little-endian words, with the CheckSum field counted
// as zero and a trailing odd byte as a word with a zero high byte, plus the file length.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvt::pe {

// Streaming form: feed the bytes of the file in order, in pieces of any size.
class PeChecksum
{
public:
    void add(const std::uint8_t *data, std::size_t n);
    // The value for the CheckSum field of a file of the bytes fed so far.
    std::uint32_t finish() const;
    // The one's-complement sum of the bytes fed so far, without the length, reduced modulo
    // 0xffff, for bytes that start at an even file offset. The same bytes at an odd offset
    // sum to this times 256 modulo 0xffff (low and high bytes trade places), and sums of
    // neighbouring ranges add modulo 0xffff.
    std::uint32_t partial() const;

private:
    void fold();
    std::uint64_t m_sum = 0; // sum of 32-bit words, folded after each piece
    std::uint64_t m_length = 0; // bytes fed
    std::uint8_t m_pending[4] = {};
    unsigned m_pendingCount = 0;
};

} // namespace kvt::pe
