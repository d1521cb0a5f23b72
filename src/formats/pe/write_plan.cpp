// SPDX-License-Identifier: MIT
#include "formats/pe/write_plan_p.h"

#include "formats/pe/pe_checksum_p.h"

#include <algorithm>
#include <iterator>
#include <map>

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

// Sums are kept modulo 0xffff; bytes at an odd offset count with low and high swapped.
std::uint64_t atOffset(std::uint64_t sum, std::uint64_t offset)
{
    return offset & 1 ? sum * 256 % 0xffff : sum;
}

std::uint64_t sumOf(const std::uint8_t *p, std::size_t n, std::uint64_t at)
{
    PeChecksum c;
    c.add(p, n);
    return atOffset(c.partial(), at);
}

struct Range
{
    std::uint64_t start, end;
};

// Reads the old file's ranges and sums them, each as it counts at its own offset.
class RangeSummer
{
public:
    explicit RangeSummer(Source &old)
        : m_old(old)
    {
    }
    // Old bytes [from, from + n) as they count at output (or old) offset `at`.
    bool add(std::uint64_t from, std::uint64_t n, std::uint64_t at, std::uint64_t *sum)
    {
        if (n && m_buf.empty())
            m_buf.resize(SumChunk);
        for (std::uint64_t done = 0; done < n;) {
            const std::size_t step = std::size_t(std::min<std::uint64_t>(SumChunk, n - done));
            if (!m_old.read(from + done, m_buf.data(), step))
                return false;
            *sum = (*sum + sumOf(m_buf.data(), step, at + done)) % 0xffff;
            done += step;
        }
        read += n;
        return true;
    }
    std::uint64_t read = 0;

private:
    Source &m_old;
    Bytes m_buf;
};

// Old ranges whose bytes keep their place in the sum, sorted and disjoint: each old byte
// counts once in the old file and once where a copy takes it to an offset of the same parity.
class Claims
{
public:
    // Claims what of [a, b) is free; the parts already claimed go to *taken.
    void claim(std::uint64_t a, std::uint64_t b, std::vector<Range> *taken)
    {
        std::vector<Range> fresh;
        auto it = m_claimed.upper_bound(a);
        if (it != m_claimed.begin() && std::prev(it)->second > a)
            --it;
        std::uint64_t pos = a;
        for (; it != m_claimed.end() && it->first < b; ++it) {
            if (pos < it->first)
                fresh.push_back({pos, it->first});
            const std::uint64_t s = std::max(pos, it->first), e = std::min(b, it->second);
            if (s < e && taken)
                taken->push_back({s, e});
            pos = std::max(pos, e);
        }
        if (pos < b)
            fresh.push_back({pos, b});
        for (const Range &r : fresh)
            m_claimed.emplace(r.start, r.end);
    }
    // What of [0, size) nobody claimed.
    std::vector<Range> unclaimed(std::uint64_t size) const
    {
        std::vector<Range> out;
        std::uint64_t pos = 0;
        for (const auto &c : m_claimed) {
            if (c.first >= size)
                break;
            if (pos < c.first)
                out.push_back({pos, c.first});
            pos = std::max(pos, c.second);
        }
        if (pos < size)
            out.push_back({pos, size});
        return out;
    }

private:
    std::map<std::uint64_t, std::uint64_t> m_claimed; // start -> end
};

} // namespace

Status planChecksum(const WritePlan &plan, Source &old, std::uint32_t *out, std::uint64_t *read)
{
    const Status unreadable = Status::at(Error::Io, "executable", "the old file could not be read");
    RangeSummer summer(old);
    Claims claims;
    // The old field counts as zero: claimed up front, so it is never taken off, and a copy
    // of it counts what it holds.
    if (plan.oldChecksumAt != NoChecksum && plan.oldChecksumAt < old.size())
        claims.claim(plan.oldChecksumAt, std::min(plan.oldChecksumAt + 4, old.size()), nullptr);
    std::uint64_t added = 0, removed = 0, at = 0;
    for (const PlanPiece &p : plan.pieces) {
        if (p.kind == PlanPiece::Kind::Data) {
            added = (added + sumOf(p.bytes.data(), p.bytes.size(), at)) % 0xffff;
        } else if (p.kind == PlanPiece::Kind::Copy) {
            std::vector<Range> counted;
            if ((p.from ^ at) & 1)
                counted.push_back({p.from, p.from + p.size}); // lands at an odd distance
            else
                claims.claim(p.from, p.from + p.size, &counted);
            for (const Range &r : counted)
                if (!summer.add(r.start, r.end - r.start, at + (r.start - p.from), &added))
                    return unreadable;
        }
        at += p.size;
    }
    for (const Range &r : claims.unclaimed(old.size()))
        if (!summer.add(r.start, r.end - r.start, r.start, &removed))
            return unreadable;
    // The new field counts as zero too, whatever the plan holds there.
    std::uint8_t field[4];
    PlanSource now(plan, old);
    if (plan.checksumAt == NoChecksum || !now.read(plan.checksumAt, field, sizeof field))
        return Status::at(Error::OutOfRange, "IMAGE_OPTIONAL_HEADER.CheckSum",
                          "the checksum field lies outside the file");
    removed = (removed + sumOf(field, sizeof field, plan.checksumAt)) % 0xffff;
    // What the old field says the old sum is, kept modulo 0xffff from its exact distance.
    const std::int64_t said = std::int64_t(plan.oldChecksum) - std::int64_t(old.size());
    const std::uint64_t base = std::uint64_t(said % 0xffff + 0xffff) % 0xffff;
    // A PE file is never all zeros ("MZ"), so its sum is never 0: a multiple of 0xffff is 0xffff.
    std::uint64_t sum = (base + added + 0xffff - removed) % 0xffff;
    if (!sum)
        sum = 0xffff;
    *out = std::uint32_t(sum + plan.size());
    if (read)
        *read = summer.read;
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
