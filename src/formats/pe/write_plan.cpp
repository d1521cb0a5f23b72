// SPDX-License-Identifier: MIT
#include "formats/pe/write_plan_p.h"

#include "formats/pe/pe_checksum_p.h"

#include <algorithm>

namespace kvt::pe {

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

bool WritePlan::patch(std::uint64_t at, const std::uint8_t *bytes, std::size_t n)
{
    // One byte at a time keeps the splitting simple; patches are a few fields.
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint64_t pos = at + k;
        std::uint64_t start = 0;
        std::size_t i = 0;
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

PlanSource::PlanSource(const WritePlan &plan, Source &old)
    : m_plan(plan)
    , m_old(old)
{
    for (const PlanPiece &p : plan.pieces) {
        m_starts.push_back(m_size);
        m_size += p.size;
    }
}

bool PlanSource::read(std::uint64_t offset, std::uint8_t *out, std::size_t n)
{
    if (offset > m_size || n > m_size - offset)
        return false;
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

constexpr std::uint64_t LargeCopy = 1 << 20; // copies at least this long are derived
constexpr std::size_t SumChunk = 256 << 10;
constexpr std::uint64_t NoField = ~std::uint64_t(0);

// Sums are kept modulo 0xffff; a range at an odd offset counts with its bytes swapped.
std::uint32_t atOffset(std::uint32_t sum, std::uint64_t offset)
{
    return offset & 1 ? std::uint32_t(std::uint64_t(sum) * 256 % 0xffff) : sum;
}

// The sum of old bytes [from, from + n) where they lie, the old CheckSum field as zero.
bool sumOld(Source &old, std::uint64_t from, std::uint64_t n, std::uint64_t fieldAt, Bytes &buf,
            std::uint32_t *sum)
{
    PeChecksum c;
    const std::uint64_t start = from;
    while (n) {
        const std::size_t step = std::size_t(std::min<std::uint64_t>(n, buf.size()));
        if (!old.read(from, buf.data(), step))
            return false;
        if (fieldAt != NoField)
            for (std::uint64_t k = std::max(fieldAt, from); k < std::min(fieldAt + 4, from + step);
                 ++k)
                buf[std::size_t(k - from)] = 0;
        c.add(buf.data(), step);
        from += step;
        n -= step;
    }
    *sum = atOffset(c.partial(), start);
    return true;
}

} // namespace

bool checksumFromOld(const WritePlan &plan, Source &old, std::uint64_t oldSumOffset,
                     std::uint32_t oldSum, std::uint64_t readLimit, std::uint32_t *out)
{
    // The old file's CheckSum is its sum plus its length, the sum at most 0xffff.
    const std::uint64_t oldSize = old.size();
    if (oldSize > 0xffffffffu || oldSum < oldSize || oldSum - oldSize > 0xffff)
        return false;
    const std::uint32_t oldTotal = std::uint32_t(oldSum - oldSize) % 0xffff;

    struct Copy
    {
        std::uint64_t from, size, at;
    };
    std::vector<Copy> copies;
    std::uint64_t at = 0;
    std::uint64_t total = 0; // of the output, modulo 0xffff
    for (const PlanPiece &p : plan.pieces) {
        if (p.kind == PlanPiece::Kind::Copy) {
            copies.push_back({p.from, p.size, at});
        } else if (p.kind == PlanPiece::Kind::Data) {
            PeChecksum c;
            c.add(p.bytes.data(), p.bytes.size());
            total += atOffset(c.partial(), at);
        }
        at += p.size;
    }

    // The large copies that do not overlap and move by the same parity have their sum
    // derived together; the rest are read.
    std::sort(copies.begin(), copies.end(),
              [](const Copy &a, const Copy &b) { return a.size > b.size; });
    std::vector<Copy> derived;
    std::uint64_t toRead = 0;
    Bytes buf(SumChunk);
    for (const Copy &c : copies) {
        const bool parity = (c.at - c.from) & 1;
        const bool take =
            c.size >= LargeCopy
            && (derived.empty() || parity == bool((derived.front().at - derived.front().from) & 1))
            && std::none_of(derived.begin(), derived.end(), [&](const Copy &d) {
                   return c.from < d.from + d.size && d.from < c.from + c.size;
               });
        if (take) {
            derived.push_back(c);
            continue;
        }
        toRead += c.size;
        std::uint32_t s = 0;
        if (toRead > readLimit || !sumOld(old, c.from, c.size, NoField, buf, &s))
            return false;
        total += atOffset(s, c.at - c.from);
    }
    if (!derived.empty()) {
        // The old field counted as zero: it must lie outside the derived ranges.
        for (const Copy &d : derived)
            if (oldSumOffset < d.from + d.size && d.from < oldSumOffset + 4)
                return false;
        // What the old sum holds besides the derived ranges: the gaps between them.
        std::sort(derived.begin(), derived.end(),
                  [](const Copy &a, const Copy &b) { return a.from < b.from; });
        std::uint64_t rest = 0, pos = 0;
        for (std::size_t i = 0; i <= derived.size(); ++i) {
            const std::uint64_t end = i < derived.size() ? derived[i].from : oldSize;
            if (end > pos) {
                toRead += end - pos;
                std::uint32_t s = 0;
                if (toRead > readLimit || !sumOld(old, pos, end - pos, oldSumOffset, buf, &s))
                    return false;
                rest += s;
            }
            if (i < derived.size())
                pos = derived[i].from + derived[i].size;
        }
        const std::uint32_t inDerived = std::uint32_t((oldTotal + 0xffff - rest % 0xffff) % 0xffff);
        total += atOffset(inDerived, derived.front().at - derived.front().from);
    }
    // A PE file is never all zeros ("MZ"), so its sum is never 0: a multiple of 0xffff is 0xffff.
    std::uint32_t sum = std::uint32_t(total % 0xffff);
    if (!sum)
        sum = 0xffff;
    *out = std::uint32_t(sum + plan.size());
    return true;
}

Status renderPlan(const WritePlan &plan, Source &old, Bytes *out)
{
    PlanSource ps(plan, old);
    Bytes bytes;
    if (!ps.readBytes(0, std::size_t(ps.size()), &bytes))
        return Status::at(Error::Io, "plan", "the old file could not be read");
    if (plan.setChecksum) {
        if (plan.checksumOffset + 4 > bytes.size())
            return Status::at(Error::OutOfRange, "IMAGE_OPTIONAL_HEADER.CheckSum",
                              "the checksum field lies outside the file");
        PeChecksum sum;
        sum.add(bytes.data(), bytes.size());
        formats::putU32(bytes.data() + plan.checksumOffset, sum.finish());
    }
    *out = std::move(bytes);
    return Status::okay();
}

} // namespace kvt::pe
