// SPDX-License-Identifier: MIT
// What a new executable consists of: ranges of the old file, new byte blocks and zero
// fill, in output order. The writer computes it; the platform layer carries it out.
#pragma once

#include "formats/pe/pe_source_p.h"

#include <system_error>
#include <thread>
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
    // Where the image's CheckSum field lies when it is to be computed over the output (the
    // plan holds it as zero), else NoChecksum: the pieces are the whole file as it is.
    std::uint64_t checksumAt = NoChecksum;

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

// The image checksum of the plan's output, its CheckSum field counted as zero. Reads each
// range the plan copies from the old file once (large ones on several threads), never the
// output: where a file system shares the copied blocks, nothing is read back, and every
// writer gets the same value.
Status planChecksum(const WritePlan &plan, Source &old, std::uint32_t *out);

// Carries out the plan through a new file's steps, in output order: out.copy(from, n) puts
// old bytes [from, from + n) next (sharing or copying them), out.put(p, n) new bytes,
// out.zeros(n) zeros; out.putAt(at, p, n) then fills in the checksum, computed from the old
// file while the rest is written. False at the first step that fails; *unreadable set when
// it was reading the old file for the checksum. Every writer goes through here.
template <class Target>
bool carryOut(const WritePlan &plan, Source &old, Target &out, bool *unreadable)
{
    *unreadable = false;
    const bool summing = plan.checksumAt != NoChecksum;
    std::uint32_t sum = 0;
    Status summed = Status::okay();
    std::thread summer;
    if (summing) {
        try {
            summer = std::thread([&] { summed = planChecksum(plan, old, &sum); });
        } catch (const std::system_error &) {
            summed = planChecksum(plan, old, &sum);
        }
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
    if (summer.joinable())
        summer.join();
    if (!ok || !summing)
        return ok;
    if (!summed) {
        *unreadable = true;
        return false;
    }
    std::uint8_t field[4];
    formats::putU32(field, sum);
    return out.putAt(plan.checksumAt, field, sizeof field);
}

// The whole output in memory, checksum included: for small images (samples, tests, fuzzing).
Status renderPlan(const WritePlan &plan, Source &old, Bytes *out);

} // namespace kvt::pe
