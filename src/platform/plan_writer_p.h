// SPDX-License-Identifier: MIT
// Writing a planned executable into a new file: pe::carryOut drives the plan, these give
// it the file steps (copy or share old bytes, write, write at an offset). On Linux unchanged ranges
// share the old file's blocks or are copied in the kernel where the file system allows it
// (plan_writer_linux.cpp); on Windows everything goes through one buffer (plan_writer_win.cpp).
// Reports errno or GetLastError() values, never sentences.
#pragma once

#include "formats/pe/pe_source_p.h"
#include "formats/pe/write_plan_p.h"
#include "platform/temp_files_p.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvt::platform {

#ifdef _WIN32
using NativeFile = void *; // a HANDLE
#else
using NativeFile = int; // a file descriptor
#endif

// pread/pwrite of exactly n bytes at `at`; false with errno's (GetLastError()'s) reason, EIO
// (ERROR_HANDLE_EOF) for a short file.
bool preadAll(NativeFile fd, std::uint8_t *p, std::size_t n, std::uint64_t at);
bool pwriteAll(NativeFile fd, const std::uint8_t *p, std::size_t n, std::uint64_t at);

// All n bytes from `p` moved at offset `at` by `step(p, n, at)`, which moves some of them and
// says how many: 0 when it cannot (it has set the system's error).
template <class Byte, class Step> bool moveAll(Byte *p, std::size_t n, std::uint64_t at, Step step)
{
    while (n) {
        const std::size_t moved = step(p, n, at);
        if (!moved)
            return false;
        p += moved;
        at += moved;
        n -= moved;
    }
    return true;
}

// The old executable, read through its descriptor.
class FdSource : public pe::Source
{
public:
    FdSource(NativeFile fd, std::uint64_t size)
        : m_fd(fd)
        , m_size(size)
    {
    }
    std::uint64_t size() const override { return m_size; }
    bool read(std::uint64_t offset, std::uint8_t *out, std::size_t n) override
    {
        return offset <= m_size && n <= m_size - offset && preadAll(m_fd, out, n, offset);
    }

private:
    NativeFile m_fd;
    std::uint64_t m_size;
};

#ifndef _WIN32
// The block size at which the new file `out` can share the blocks of `in`, or 0 where the
// file system does not share blocks. Leaves `out` as it was.
std::uint64_t cloneBlockSize(int in, int out, std::uint64_t inSize);
#endif

// n zero bytes handed to sink.put() from `buffer`, which grows to at most `limit` bytes.
template <class Sink>
bool putZeros(Sink &sink, std::vector<std::uint8_t> &buffer, std::size_t limit, std::uint64_t n)
{
    if (buffer.size() < std::min<std::uint64_t>(n, limit))
        buffer.resize(std::size_t(std::min<std::uint64_t>(n, limit)));
    while (n) {
        const std::size_t step = std::size_t(std::min<std::uint64_t>(n, buffer.size()));
        if (!sink.put(buffer.data(), step))
            return false;
        n -= step;
    }
    return true;
}

// n bytes of `in` from offset `from` handed to put(p, k) in pieces through `buffer`, which
// grows to `limit` bytes.
template <class Put>
bool copyThrough(NativeFile in, std::uint64_t from, std::uint64_t n,
                 std::vector<std::uint8_t> &buffer, std::size_t limit, Put put)
{
    if (n && buffer.empty())
        buffer.resize(limit);
    while (n) {
        const std::size_t step = std::size_t(std::min<std::uint64_t>(n, buffer.size()));
        if (!preadAll(in, buffer.data(), step, from) || !put(buffer.data(), step))
            return false;
        from += step;
        n -= step;
    }
    return true;
}

struct PlanOutcome
{
    bool ok = false;
    int error = 0; // errno's (GetLastError()'s) reason when !ok
    std::uint64_t cloned = 0; // bytes that share the old file's blocks
};

// Carries out the plan into the empty file `out`, front to back. cloneBlock: share the old
// file's blocks at this size where the offsets allow it (0: never). On Windows cloneBlock
// must be 0. The file's first temp::MarkerLength bytes are the temporary marker; what
// belongs there goes to *head, for AtomicReplace::setHead().
PlanOutcome writePlanToFile(NativeFile in, NativeFile out, const pe::WritePlan &plan,
                            std::uint64_t inSize, std::uint64_t cloneBlock,
                            std::vector<std::uint8_t> *head);

// Of n bytes bound for offset `at` of the new file, how many lie in its first
// temp::MarkerLength bytes: those are appended to *head, and the marker's own bytes from
// offset `at` are to be written in their place.
inline std::size_t holdHead(std::uint64_t at, const std::uint8_t *p, std::size_t n,
                            std::vector<std::uint8_t> *head)
{
    if (at >= temp::MarkerLength)
        return 0;
    const std::size_t k = std::min<std::size_t>(n, std::size_t(temp::MarkerLength - at));
    head->insert(head->end(), p, p + k);
    return k;
}

inline const std::uint8_t *markerBytes()
{
    return reinterpret_cast<const std::uint8_t *>(temp::Marker);
}

// What each system's plan writer keeps: the old file and the new, the new file's held-back
// head, how far the new file is written, the buffers, and errno's (GetLastError()'s) reason.
class PlanFiles
{
protected:
    PlanFiles(NativeFile in, NativeFile out, std::uint64_t inSize, std::vector<std::uint8_t> *head)
        : m_in(in)
        , m_out(out)
        , m_inSize(inSize)
        , m_head(head)
    {
    }

public:
    int error() const { return m_err; }
    bool putAt(std::uint64_t at, const std::uint8_t *p, std::size_t n)
    {
        return pwriteAll(m_out, p, n, at);
    }

protected:
    const NativeFile m_in;
    const NativeFile m_out;
    const std::uint64_t m_inSize;
    std::vector<std::uint8_t> *const m_head;
    std::uint64_t m_at = 0; // bytes of the new file written
    std::vector<std::uint8_t> m_buf;
    std::vector<std::uint8_t> m_zeros;
    int m_err = 0;
};

// n bytes from `p` written at offset `at` of the new file `out`, those of its first
// temp::MarkerLength bytes held in *head (holdHead()); advance(k) is told of each piece.
template <class Advance>
bool putHeld(NativeFile out, std::uint64_t at, const std::uint8_t *p, std::size_t n,
             std::vector<std::uint8_t> *head, Advance advance)
{
    const std::size_t held = holdHead(at, p, n, head);
    if (held && (!pwriteAll(out, markerBytes() + at, held, at) || !advance(held)))
        return false;
    return pwriteAll(out, p + held, n - held, at + held) && advance(n - held);
}

} // namespace kvt::platform
