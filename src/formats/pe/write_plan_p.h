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

// Complete: the executor writes the pieces as they are, the checksum already among them.
struct WritePlan
{
    std::vector<PlanPiece> pieces;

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

// Computes the image checksum of the plan's output, whose CheckSum field (4 bytes at
// fieldOffset) the plan holds as zero, and writes it there. Reads each range the plan copies
// from the old file once (large ones on several threads), never the output: a file system
// that shares the copied blocks writes nothing for them, and every writer gets the same
// value.
Status stampChecksum(WritePlan *plan, Source &old, std::uint64_t fieldOffset);

// The whole output in memory: for small images (samples, tests, fuzzing).
Status renderPlan(const WritePlan &plan, Source &old, Bytes *out);

} // namespace kvt::pe
