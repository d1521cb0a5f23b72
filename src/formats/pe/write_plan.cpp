// SPDX-License-Identifier: MIT
#include "formats/pe/write_plan_p.h"

#include "formats/pe/pe_checksum_p.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

namespace kvt::pe {

// Builds and edits the piece list that makes up a new executable, reads its output without writing
// it, and computes the image checksum. The append methods add pieces in output order. A piece does
// not store its output offset, which is the sum of the sizes before it, so patching, reading and
// summing each work it out from the list. PlanSource does so once, when it is constructed, so the
// plan has to be finished by then. renderPlan joins the parts: it reads the output through a
// PlanSource, then puts the sum from planChecksum into the checksum field.
std::uint64_t WritePlan::size() const
{
    std::uint64_t n = 0;
    for (const PlanPiece &p : pieces)
        n += p.size;
    return n;
}

void WritePlan::copy(std::uint64_t from, std::uint64_t n)
{
    if (!n)
        return;
    // A range that continues the previous one extends it: copy(0, 100) then copy(100, 50) leaves
    // one piece of 150 bytes.
    if (!pieces.empty() && pieces.back().kind == PlanPiece::Kind::Copy
        && pieces.back().from + pieces.back().size == from) {
        pieces.back().size += n;
        return;
    }
    PlanPiece p;
    p.kind = PlanPiece::Kind::Copy;
    p.size = n;
    p.from = from;
    pieces.push_back(std::move(p));
}

void WritePlan::data(Bytes bytes)
{
    if (bytes.empty())
        return;
    PlanPiece p;
    p.kind = PlanPiece::Kind::Data;
    // The size has to be read before the move below gives the contents away.
    p.size = bytes.size();
    p.bytes = std::move(bytes);
    pieces.push_back(std::move(p));
}

void WritePlan::zeros(std::uint64_t n)
{
    if (!n)
        return;
    if (!pieces.empty() && pieces.back().kind == PlanPiece::Kind::Zeros) {
        pieces.back().size += n;
        return;
    }
    PlanPiece p;
    p.kind = PlanPiece::Kind::Zeros;
    p.size = n;
    pieces.push_back(std::move(p));
}

// The plan's total size stays the same: a byte in a Data piece is overwritten in place, and a Copy
// or Zeros piece is replaced by up to three pieces that add up to its size.
bool WritePlan::patch(std::uint64_t at, const std::uint8_t *bytes, std::size_t n)
{
    // One byte at a time keeps the splitting simple; patches are a few fields.
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint64_t pos = at + k;
        std::uint64_t start = 0;
        std::size_t i = 0;
        // Skips pieces that end at or before pos, so a position on a boundary belongs to the later
        // piece.
        for (; i < pieces.size() && start + pieces[i].size <= pos; ++i)
            start += pieces[i].size;
        if (i == pieces.size())
            return false;
        PlanPiece &p = pieces[i];
        const std::uint64_t rel = pos - start;
        if (p.kind == PlanPiece::Kind::Data) {
            p.bytes[std::size_t(rel)] = bytes[k];
            continue;
        }
        // Split [before][one new byte][after] out of a copied or zero range.
        PlanPiece before = p, after = p, mid;
        // Patching byte 4 of a Copy piece with from 100 and size 10 gives from 100 size 4, the new
        // byte, then from 105 size 5.
        before.size = rel;
        after.size = p.size - rel - 1;
        if (p.kind == PlanPiece::Kind::Copy)
            after.from = p.from + rel + 1;
        mid.kind = PlanPiece::Kind::Data;
        mid.size = 1;
        mid.bytes.assign(1, bytes[k]);
        std::vector<PlanPiece> repl;
        if (before.size)
            repl.push_back(std::move(before));
        repl.push_back(std::move(mid));
        if (after.size)
            repl.push_back(std::move(after));
        // p refers into pieces and is invalid after this erase, so the parts were copied out of it
        // first.
        pieces.erase(pieces.begin() + std::ptrdiff_t(i));
        pieces.insert(pieces.begin() + std::ptrdiff_t(i), repl.begin(), repl.end());
    }
    // Merge neighbouring one-byte data pieces again.
    std::vector<PlanPiece> merged;
    for (PlanPiece &p : pieces) {
        if (!merged.empty() && p.kind == PlanPiece::Kind::Data
            && merged.back().kind == PlanPiece::Kind::Data) {
            merged.back().bytes.insert(merged.back().bytes.end(), p.bytes.begin(), p.bytes.end());
            merged.back().size += p.size;
        } else {
            merged.push_back(std::move(p));
        }
    }
    pieces = std::move(merged);
    return true;
}

// Both arguments are held by reference and must outlive this object; changing the plan's pieces
// afterwards would make m_starts wrong.
PlanSource::PlanSource(const WritePlan &plan, Source &old)
    : m_plan(plan)
    , m_old(old)
{
    for (const PlanPiece &p : plan.pieces) {
        // Sizes 10, 20 and 5 give the starts 0, 10 and 30 and a total of 35.
        m_starts.push_back(m_size);
        m_size += p.size;
    }
}

bool PlanSource::read(std::uint64_t offset, std::uint8_t *out, std::size_t n)
{
    // Comparing n with the remaining bytes avoids computing offset + n, which could wrap around.
    if (offset > m_size || n > m_size - offset)
        return false;
    // Finds the first piece that starts after offset, one past the piece wanted. With starts 0, 10
    // and 30, offset 10 gives index 2, and the decrement in the loop makes it 1.
    auto it = std::upper_bound(m_starts.begin(), m_starts.end(), offset);
    std::size_t i = std::size_t(it - m_starts.begin());
    while (n) {
        --i; // the piece that holds offset
        const PlanPiece &p = m_plan.pieces[i];
        const std::uint64_t rel = offset - m_starts[i];
        const std::size_t take = std::size_t(std::min<std::uint64_t>(n, p.size - rel));
        switch (p.kind) {
        case PlanPiece::Kind::Copy:
            if (!m_old.read(p.from + rel, out, take))
                return false;
            break;
        case PlanPiece::Kind::Data:
            std::copy_n(p.bytes.begin() + std::ptrdiff_t(rel), take, out);
            break;
        case PlanPiece::Kind::Zeros:
            std::fill_n(out, take, std::uint8_t(0));
            break;
        }
        out += take;
        offset += take;
        n -= take;
        i += 2; // step to the next piece on the following round
    }
    return true;
}

namespace {

constexpr std::size_t SumChunk = 1 << 20; // one read
constexpr std::uint64_t SumJob = 16 << 20; // one thread's share at a time (even)
constexpr std::uint64_t ThreadedFrom = 64 << 20; // copied bytes worth more threads
constexpr unsigned MaxSumThreads = 4;

// Sums are kept modulo 0xffff; a range at an odd offset counts with its bytes swapped.
std::uint32_t atOffset(std::uint32_t sum, std::uint64_t offset)
{
    // Multiplying by 256 modulo 0xffff swaps the two bytes of a 16-bit sum: 0x1234 becomes
    // 0x123400, which reduces to 0x3400 + 0x12 = 0x3412.
    return offset & 1 ? std::uint32_t(std::uint64_t(sum) * 256 % 0xffff) : sum;
}

// Old bytes [from, from + size) that land at output offset `at`.
struct SumJobRange
{
    std::uint64_t from, size, at;
};

// Sums the jobs from next onward, one at a time, into *total (modulo 0xffff).
class SumWorker
{
public:
    SumWorker(Source &old, const std::vector<SumJobRange> &jobs, std::atomic<std::size_t> &next,
              std::atomic<bool> &failed)
        : m_old(old)
        , m_jobs(jobs)
        , m_next(next)
        , m_failed(failed)
    {
    }
    void operator()()
    {
        Bytes buf(SumChunk);
        // The atomic increment hands each job index to one worker. After a failed read the others
        // stop before their next job.
        for (std::size_t j = m_next++; j < m_jobs.size() && !m_failed; j = m_next++) {
            const SumJobRange &r = m_jobs[j];
            PeChecksum c;
            for (std::uint64_t done = 0; done < r.size;) {
                const std::size_t n = std::size_t(std::min<std::uint64_t>(SumChunk, r.size - done));
                if (!m_old.read(r.from + done, buf.data(), n)) {
                    m_failed = true;
                    return;
                }
                c.add(buf.data(), n);
                done += n;
            }
            // The partial sum was taken as if the job began at an even offset, so it is adjusted
            // for its real output offset before it is added.
            total = (total + atOffset(c.partial(), r.at)) % 0xffff;
        }
    }
    std::uint64_t total = 0;

private:
    Source &m_old;
    const std::vector<SumJobRange> &m_jobs;
    std::atomic<std::size_t> &m_next;
    std::atomic<bool> &m_failed;
};

} // namespace

Status planChecksum(const WritePlan &plan, Source &old, std::uint32_t *out)
{
    std::vector<SumJobRange> jobs;
    std::uint64_t at = 0, copied = 0, total = 0;
    for (const PlanPiece &p : plan.pieces) {
        if (p.kind == PlanPiece::Kind::Copy) {
            // A copied range of 40 MiB becomes jobs of 16, 16 and 8 MiB.
            for (std::uint64_t done = 0; done < p.size; done += SumJob)
                jobs.push_back({p.from + done, std::min(SumJob, p.size - done), at + done});
            copied += p.size;
        } else if (p.kind == PlanPiece::Kind::Data) {
            PeChecksum c;
            c.add(p.bytes.data(), p.bytes.size());
            total += atOffset(c.partial(), at);
        }
        // Zeros add nothing to the sum, but they still move the offset and so can change the
        // parity of later pieces.
        at += p.size;
    }
    // The old file is read through pread-like calls that may run side by side.
    std::atomic<std::size_t> next {0};
    std::atomic<bool> failed {false};
    std::vector<SumWorker> workers;
    // hardware_concurrency() may return 0 when the number is unknown.
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    const unsigned count = copied >= ThreadedFrom ? std::min(MaxSumThreads, hw) : 1;
    // The vector must be complete before a thread starts, because the threads hold references to
    // its elements and growth would move them.
    for (unsigned k = 0; k < count; ++k)
        workers.emplace_back(old, jobs, next, failed);
    std::vector<std::thread> threads;
    for (unsigned k = 1; k < count; ++k) {
        try {
            threads.emplace_back(std::ref(workers[k]));
        } catch (const std::system_error &) {
            break; // the others share the work
        }
    }
    // The calling thread works too, so the jobs get done even if no thread could be started.
    workers[0]();
    for (std::thread &t : threads)
        t.join();
    // Checked after the joins, when no worker can still set it or change its total.
    if (failed)
        return Status::at(Error::Io, "executable", "the old file could not be read");
    for (const SumWorker &w : workers)
        total += w.total;
    // A PE file is never all zeros ("MZ"), so its sum is never 0: a multiple of 0xffff is 0xffff.
    std::uint32_t sum = std::uint32_t(total % 0xffff);
    if (!sum)
        sum = 0xffff;
    *out = std::uint32_t(sum + plan.size());
    return Status::okay();
}

// *out is assigned only on success; on failure the caller's bytes stay as they were.
Status renderPlan(const WritePlan &plan, Source &old, Bytes *out)
{
    PlanSource ps(plan, old);
    Bytes bytes;
    if (!ps.readBytes(0, std::size_t(ps.size()), &bytes))
        return Status::at(Error::Io, "plan", "the old file could not be read");
    if (plan.checksumAt != NoChecksum) {
        std::uint32_t sum = 0;
        const Status st = planChecksum(plan, old, &sum);
        if (!st)
            return st;
        if (plan.checksumAt + 4 > bytes.size())
            return Status::at(Error::OutOfRange, "IMAGE_OPTIONAL_HEADER.CheckSum",
                              "the checksum field lies outside the file");
        // The sum counted this field as zero, so it goes in last.
        formats::putU32(bytes.data() + plan.checksumAt, sum);
    }
    *out = std::move(bytes);
    return Status::okay();
}

} // namespace kvt::pe
