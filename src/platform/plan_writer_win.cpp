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

class PlanWriter
{
public:
    PlanWriter(HANDLE in, HANDLE out, std::uint64_t inSize, std::vector<std::uint8_t> *head)
        : m_in(in)
        , m_out(out)
        , m_inSize(inSize)
        , m_head(head)
    {
    }

    bool write(const pe::WritePlan &plan)
    {
        FdSource old(m_in, m_inSize);
        bool unreadable = false;
        if (!pe::carryOut(plan, old, *this, &unreadable)) {
            // An unreadable source takes precedence over the last error. The fallback below keeps
            // a failed write from reporting 0, which would read as no error.
            m_err = unreadable ? ERROR_READ_FAULT : int(GetLastError());
            if (!m_err)
                m_err = ERROR_WRITE_FAULT;
            return false;
        }
        return true;
    }
    int error() const { return m_err; }

private:
    template <class Sink>
    friend bool platform::putZeros(Sink &, std::vector<std::uint8_t> &, std::size_t, std::uint64_t);
    template <class Target>
    friend bool pe::carryOut(const pe::WritePlan &, pe::Source &, Target &, bool *);

    bool copy(std::uint64_t from, std::uint64_t n)
    {
        if (n && m_buf.empty())
            m_buf.resize(CopyBuffer);
        while (n) {
            const std::size_t step = std::size_t(std::min<std::uint64_t>(n, m_buf.size()));
            // Copied bytes go through put() too, so a range at the start of the file also passes
            // holdHead() and m_at advances.
            if (!preadAll(m_in, m_buf.data(), step, from) || !put(m_buf.data(), step))
                return false;
            from += step;
            n -= step;
        }
        return true;
    }

    bool put(const std::uint8_t *p, std::size_t n)
    {
        // The first held bytes are written from markerBytes() instead of p, at the same offset.
        // With m_at 0, n 100 and held 64, markers fill 0 to 63 and p[64] onwards lands at 64; m_at
        // still advances by 100.
        const std::size_t held = holdHead(m_at, p, n, m_head);
        if (held && !pwriteAll(m_out, markerBytes() + m_at, held, m_at))
            return false;
        if (!pwriteAll(m_out, p + held, n - held, m_at + held))
            return false;
        m_at += n;
        return true;
    }

    bool zeros(std::uint64_t n) { return putZeros(*this, m_zeros, CopyBuffer, n); }

    // Leaves m_at alone and bypasses holdHead(), unlike put().
    bool putAt(std::uint64_t at, const std::uint8_t *p, std::size_t n)
    {
        return pwriteAll(m_out, p, n, at);
    }

    const HANDLE m_in;
    const HANDLE m_out;
    const std::uint64_t m_inSize;
    std::vector<std::uint8_t> *const m_head;
    std::uint64_t m_at = 0; // bytes of the new file written
    std::vector<std::uint8_t> m_buf;
    std::vector<std::uint8_t> m_zeros;
    int m_err = 0;
};

} // namespace

bool preadAll(NativeFile fd, std::uint8_t *p, std::size_t n, std::uint64_t offset)
{
    while (n) {
        OVERLAPPED ov = at(offset);
        DWORD got = 0;
        // The count is a DWORD, so a 4 GiB request would be cut to 0 without the clamp; 2.5 GiB
        // goes as 1, 1 and 0.5 GiB.
        if (!ReadFile(fd, p, DWORD(std::min<std::size_t>(n, MaxStep)), &got, &ov))
            return false;
        if (got == 0) {
            SetLastError(ERROR_HANDLE_EOF); // the file is shorter than it was
            return false;
        }
        p += got;
        offset += got;
        n -= got;
    }
    return true;
}

bool pwriteAll(NativeFile fd, const std::uint8_t *p, std::size_t n, std::uint64_t offset)
{
    while (n) {
        OVERLAPPED ov = at(offset);
        DWORD put = 0;
        if (!WriteFile(fd, p, DWORD(std::min<std::size_t>(n, MaxStep)), &put, &ov))
            return false;
        // A successful call without progress would loop forever, and it need not have set an
        // error.
        if (put == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        p += put;
        offset += put;
        n -= put;
    }
    return true;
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
