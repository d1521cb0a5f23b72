// SPDX-License-Identifier: MIT
// The plan written through one buffer with ReadFile / WriteFile.
#include "platform/plan_writer_p.h"

#include "formats/pe/resource_writer_p.h"

#include <algorithm>
#include <vector>

#include <windows.h>

namespace kvt::platform {

namespace {

// Carries out a write plan by passing PlanWriter to pe::carryOut as the target, whose private
// copy, put, zeros and putAt are opened to it by friendship. New bytes are appended at m_at, while
// putAt writes at a given offset. Reads and writes carry their own offset, so the handles' file
// positions play no part. A failure travels up as false with the reason in GetLastError(), which
// write() turns into error().
constexpr std::size_t CopyBuffer = 1 << 20; // copied ranges and zeros
constexpr DWORD MaxStep = 1u << 30; // one ReadFile / WriteFile call

// Splits the offset into halves: 0x123456789 gives Offset 0x23456789 and OffsetHigh 1.
OVERLAPPED at(std::uint64_t offset)
{
    OVERLAPPED ov = {};
    ov.Offset = DWORD(offset);
    ov.OffsetHigh = DWORD(offset >> 32);
    return ov;
}

// One ReadFile() or WriteFile() of at most MaxStep bytes at `offset`: the bytes moved, or 0
// with GetLastError() (`none` where none could be).
template <class Call>
std::size_t oneStep(Call call, std::size_t n, std::uint64_t offset, DWORD none)
{
    OVERLAPPED ov = at(offset);
    DWORD moved = 0;
    if (!call(DWORD(std::min<std::size_t>(n, MaxStep)), &moved, &ov))
        return 0;
    if (moved == 0)
        SetLastError(none);
    return moved;
}

class PlanWriter : public PlanFiles
{
public:
    PlanWriter(HANDLE in, HANDLE out, std::uint64_t inSize, std::vector<std::uint8_t> *head)
        : PlanFiles(in, out, inSize, head)
    {
    }

    bool write(const pe::WritePlan &plan)
    {
        FdSource old(m_in, m_inSize);
        bool unreadable = false;
        if (!pe::carryOut(plan, old, *this, &unreadable)) {
            m_err = unreadable ? ERROR_READ_FAULT : int(GetLastError());
            if (!m_err)
                m_err = ERROR_WRITE_FAULT;
            return false;
        }
        return true;
    }

private:
    template <class Sink>
    friend bool platform::putZeros(Sink &, std::vector<std::uint8_t> &, std::size_t, std::uint64_t);
    template <class Target>
    friend bool pe::carryOut(const pe::WritePlan &, pe::Source &, Target &, bool *);

    bool copy(std::uint64_t from, std::uint64_t n)
    {
        return copyThrough(m_in, from, n, m_buf, CopyBuffer,
                           [this](const std::uint8_t *p, std::size_t k) { return put(p, k); });
    }

    bool put(const std::uint8_t *p, std::size_t n)
    {
        return putHeld(m_out, m_at, p, n, m_head, [this](std::size_t k) {
            m_at += k;
            return true;
        });
    }

    bool zeros(std::uint64_t n) { return putZeros(*this, m_zeros, CopyBuffer, n); }
};

} // namespace

bool preadAll(NativeFile fd, std::uint8_t *p, std::size_t n, std::uint64_t offset)
{
    return moveAll(p, n, offset, [fd](std::uint8_t *q, std::size_t k, std::uint64_t o) {
        const auto read = [&](DWORD m, DWORD *got, OVERLAPPED *ov) {
            return ReadFile(fd, q, m, got, ov);
        };
        return oneStep(read, k, o, ERROR_HANDLE_EOF); // the file is shorter than it was
    });
}

bool pwriteAll(NativeFile fd, const std::uint8_t *p, std::size_t n, std::uint64_t offset)
{
    return moveAll(p, n, offset, [fd](const std::uint8_t *q, std::size_t k, std::uint64_t o) {
        const auto write = [&](DWORD m, DWORD *put, OVERLAPPED *ov) {
            return WriteFile(fd, q, m, put, ov);
        };
        return oneStep(write, k, o, ERROR_WRITE_FAULT);
    });
}

PlanOutcome writePlanToFile(NativeFile in, NativeFile out, const pe::WritePlan &plan,
                            std::uint64_t inSize, std::uint64_t, std::vector<std::uint8_t> *head)
{
    // Emptied first, so that what it holds afterwards comes from this plan alone.
    head->clear();
    PlanWriter writer(in, out, inSize, head);
    PlanOutcome outcome;
    outcome.ok = writer.write(plan);
    outcome.error = writer.error();
    return outcome;
}

} // namespace kvt::platform
