// SPDX-License-Identifier: MIT
// What a new executable consists of: ranges of the old file, new byte blocks and zero
// fill, in output order. The writer computes it; the platform layer carries it out.
#pragma once

#include "formats/pe/pe_source_p.h"

#include <vector>

namespace kvt::pe {

struct PlanPiece
{
    enum class Kind { Copy, Data, Zeros };
    Kind kind = Kind::Zeros;
    std::uint64_t size = 0;
    std::uint64_t from = 0; // Copy: offset in the old file
    Bytes bytes; // Data
};

struct WritePlan
{
    std::vector<PlanPiece> pieces;
    // When set, the executor computes the image checksum over the output (whose CheckSum
    // field the plan leaves zero) and stores it at checksumOffset.
    bool setChecksum = false;
    std::uint64_t checksumOffset = 0;

    std::uint64_t size() const;
    void copy(std::uint64_t from, std::uint64_t n);
    void data(Bytes bytes);
    void zeros(std::uint64_t n);
    // Overwrites output bytes [at, at + n), splitting copied ranges where needed.
    bool patch(std::uint64_t at, const std::uint8_t *bytes, std::size_t n);
};

// Reads the plan's output as if it had been written (checksum field as planned, i.e. 0).
class PlanSource : public Source
{
public:
    PlanSource(const WritePlan &plan, Source &old);
    std::uint64_t size() const override { return m_size; }
    bool read(std::uint64_t offset, std::uint8_t *out, std::size_t n) override;

private:
    const WritePlan &m_plan;
    Source &m_old;
    std::vector<std::uint64_t> m_starts;
    std::uint64_t m_size = 0;
};

// The CheckSum value of the plan's output without reading the large ranges it copies: their
// sum follows from the old file's CheckSum field (oldSum, at oldSumOffset), which must be
// right, minus the sums of the old bytes outside them, which are read (at most readLimit
// bytes). False when that does not work out; the output must then be summed instead.
bool checksumFromOld(const WritePlan &plan, Source &old, std::uint64_t oldSumOffset,
                     std::uint32_t oldSum, std::uint64_t readLimit, std::uint32_t *out);

// The whole output in memory, checksum included: for small images (samples, tests, fuzzing).
Status renderPlan(const WritePlan &plan, Source &old, Bytes *out);

} // namespace kvt::pe
