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

constexpr std::uint64_t NoChecksum = ~std::uint64_t(0);

struct WritePlan
{
    std::vector<PlanPiece> pieces;
    // Where the image's CheckSum field lies when it is to be brought up to date (the plan
    // holds it as zero), else NoChecksum: the pieces are the whole file as it is.
    std::uint64_t checksumAt = NoChecksum;
    // The old file's CheckSum field: where it lies there, and what it holds.
    std::uint64_t oldChecksumAt = NoChecksum;
    std::uint32_t oldChecksum = 0;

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

// The CheckSum field of the plan's output, brought up from the old file's field by what
// changed: the old file's sum less what its replaced ranges summed, plus what the new bytes
// sum, and the new length for the old. Ranges the plan copies to an offset of the same
// parity sum the same and are never read; only the replaced ranges, and copies that land at
// an odd distance or a second time, are. A valid checksum comes out equal to a fresh
// computation, and a stale one as far off as it was (modulo 0xffff, the sum's own range).
// *read: bytes of the old file read for it, where asked.
Status planChecksum(const WritePlan &plan, Source &old, std::uint32_t *out,
                    std::uint64_t *read = nullptr);

// Carries out the plan through a new file's steps, in output order: out.copy(from, n) puts
// old bytes [from, from + n) next (sharing or copying them), out.put(p, n) new bytes,
// out.zeros(n) zeros; out.putAt(at, p, n) then fills in the checksum, brought up to date
// from the changed ranges before the rest is written. False at the first step that fails;
// *unreadable set when it was reading the old file for the checksum. Every writer goes
// through here.
template <class Target>
bool carryOut(const WritePlan &plan, Source &old, Target &out, bool *unreadable)
{
    *unreadable = false;
    const bool summing = plan.checksumAt != NoChecksum;
    std::uint32_t sum = 0;
    if (summing && !planChecksum(plan, old, &sum)) {
        *unreadable = true;
        return false;
    }
    bool ok = true;
    for (std::size_t i = 0; ok && i < plan.pieces.size(); ++i) {
        const PlanPiece &p = plan.pieces[i];
        switch (p.kind) {
        case PlanPiece::Kind::Copy:
            ok = out.copy(p.from, p.size);
            break;
        case PlanPiece::Kind::Data:
            ok = out.put(p.bytes.data(), p.bytes.size());
            break;
        case PlanPiece::Kind::Zeros:
            ok = out.zeros(p.size);
            break;
        }
    }
    if (!ok || !summing)
        return ok;
    std::uint8_t field[4];
    formats::putU32(field, sum);
    return out.putAt(plan.checksumAt, field, sizeof field);
}

// The whole output in memory, checksum included: for small images (samples, tests, fuzzing).
Status renderPlan(const WritePlan &plan, Source &old, Bytes *out);

} // namespace kvt::pe
