// SPDX-License-Identifier: MIT
#include "platform/plan_writer_p.h"

#include "formats/pe/resource_writer_p.h"
#include "platform/resource_update_p.h"
#include "platform/testing_p.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace kvt::platform {

namespace {

constexpr std::size_t CopyBuffer = 1 << 20; // buffered copy and zeros
constexpr std::uint64_t KernelStep = 8 << 20; // one copy_file_range call
constexpr std::uint64_t FollowStep = 8 << 20; // start write-back in steps of this

// One pread() or pwrite(), tried again when a signal breaks it off: the bytes moved, or 0
// with errno (EIO where none could be: the file is shorter than it was).
template <class Call> std::size_t uninterrupted(Call call)
{
    ssize_t moved;
    do {
        moved = call();
    } while (moved < 0 && errno == EINTR);
    if (moved == 0)
        errno = EIO;
    return moved > 0 ? std::size_t(moved) : 0;
}

std::atomic<bool> g_kernelCopyAllowed {true}; // see setKernelCopyAllowed()

// Follows a file that is being written front to back, on a thread of its own, so the
// writer never waits for it: it hands what is finished to write-back, so the final flush
// has little left to do. For a small file, or without a thread, the flush does it all.
class Follower
{
public:
    Follower(int fd, std::uint64_t size)
        : m_fd(fd)
    {
        if (size < 2 * FollowStep)
            return;
        try {
            m_thread = std::thread([this] { loop(); });
        } catch (const std::system_error &) {
        }
    }
    ~Follower() { stop(); }
    Follower(const Follower &) = delete;
    Follower &operator=(const Follower &) = delete;

    // The first `end` bytes of the file are written.
    void written(std::uint64_t end)
    {
        {
            const std::lock_guard<std::mutex> g(m_lock);
            m_ready = end;
        }
        m_wake.notify_one();
    }
    void stop()
    {
        {
            const std::lock_guard<std::mutex> g(m_lock);
            m_stop = true;
        }
        m_wake.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> g(m_lock);
        for (;;) {
            m_wake.wait(g, [this] { return m_stop || m_ready - m_done >= FollowStep; });
            if (m_stop)
                return;
            const std::uint64_t from = m_done, end = m_ready;
            g.unlock();
#ifdef SYNC_FILE_RANGE_WRITE
            // Only a hint: where it is refused, the final fsync does all the work.
            ::sync_file_range(m_fd, off_t(from), off_t(end - from), SYNC_FILE_RANGE_WRITE);
#endif
            g.lock();
            m_done = end;
        }
    }

    const int m_fd;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::uint64_t m_ready = 0; // written by the writer (under m_lock)
    std::uint64_t m_done = 0; // of those, handed to write-back (under m_lock)
    bool m_stop = false; // under m_lock
};

// Carries out a plan into an empty file, front to back. Unchanged ranges go file to file
// in the kernel where the file system allows it, else through one buffer.
class PlanWriter : public PlanFiles
{
public:
    // cloneBlock: share the old file's blocks at this size where the offsets allow it (0:
    // never).
    PlanWriter(int in, int out, const pe::WritePlan &plan, std::uint64_t inSize,
               std::uint64_t cloneBlock, std::vector<std::uint8_t> *head)
        : PlanFiles(in, out, inSize, head)
        , m_cloneBlock(cloneBlock)
        , m_kernelCopy(g_kernelCopyAllowed)
        , m_follower(out, plan.size())
    {
    }

    // False with errno's reason in error() when reading or writing failed.
    bool write(const pe::WritePlan &plan)
    {
        FdSource old(m_in, m_inSize);
        bool unreadable = false;
        const bool ok = pe::carryOut(plan, old, *this, &unreadable);
        if (!ok)
            m_err = unreadable || !errno ? EIO : errno;
        m_follower.stop();
        return ok;
    }
    // Bytes that share the old file's blocks.
    std::uint64_t cloned() const { return m_cloned; }

private:
    template <class Sink>
    friend bool platform::putZeros(Sink &, std::vector<std::uint8_t> &, std::size_t, std::uint64_t);
    template <class Target>
    friend bool pe::carryOut(const pe::WritePlan &, pe::Source &, Target &, bool *);

    // The next n bytes of the new file are written.
    bool advance(std::uint64_t n)
    {
        m_at += n;
        m_follower.written(m_at);
        return true;
    }

    // Copies the unaligned edges of the range and clones the blocks between them, when the
    // range keeps its place within a block.
    bool copy(std::uint64_t from, std::uint64_t n)
    {
        if (n && m_at < temp::MarkerLength) {
            // The head goes aside (put()); the rest as any copied range.
            std::uint8_t first[temp::MarkerLength];
            const std::size_t k =
                std::size_t(std::min<std::uint64_t>(n, temp::MarkerLength - m_at));
            if (!preadAll(m_in, first, k, from) || !put(first, k))
                return false;
            from += k;
            n -= k;
        }
        const std::uint64_t blk = m_cloneBlock;
        if (!blk || (from - m_at) % blk)
            return copyBytes(from, n);
        const std::uint64_t head = std::min(n, (blk - m_at % blk) % blk);
        if (!copyBytes(from, head))
            return false;
        from += head;
        n -= head;
        // The last block of the old file may be partial.
        const std::uint64_t body = from + n == m_inSize ? n : n - n % blk;
        if (body) {
            if (clone(from, body)) {
                from += body;
                n -= body;
            } else if (errno != 0) {
                return false;
            }
        }
        return copyBytes(from, n);
    }

    // False with errno 0 where the file system refuses the clone: the bytes are copied.
    bool clone(std::uint64_t from, std::uint64_t n)
    {
#ifdef FICLONERANGE
        file_clone_range r = {};
        r.src_fd = m_in;
        r.src_offset = from;
        r.src_length = n;
        r.dest_offset = m_at;
        if (::ioctl(m_out, FICLONERANGE, &r) == 0) {
            m_cloned += n;
            return advance(n);
        }
        if (errno == ENOSPC || errno == EDQUOT || errno == EIO)
            return false;
        if (errno != EINVAL)
            m_cloneBlock = 0; // refused for this pair of files: copy from here on
#endif
        errno = 0;
        return false;
    }

    bool copyBytes(std::uint64_t from, std::uint64_t n)
    {
        while (n && m_kernelCopy) {
            loff_t inOff = loff_t(from), outOff = loff_t(m_at);
            const ssize_t done = ::copy_file_range(m_in, &inOff, m_out, &outOff,
                                                   std::size_t(std::min(n, KernelStep)), 0);
            if (done < 0 && errno == EINTR)
                continue;
            if (done < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EIO || errno == EFBIG))
                return false; // a real failure: the buffered copy would meet it too
            if (done <= 0) {
                // Refused here (another file system, an old kernel) or the source ended
                // early: the buffered copy below handles the rest, or reports why not.
                m_kernelCopy = false;
                break;
            }
            from += std::uint64_t(done);
            n -= std::uint64_t(done);
            if (!advance(std::uint64_t(done)))
                return false;
        }
        return copyThrough(m_in, from, n, m_buf, CopyBuffer,
                           [this](const std::uint8_t *p, std::size_t k) {
                               return pwriteAll(m_out, p, k, m_at) && advance(k);
                           });
    }

    bool put(const std::uint8_t *p, std::size_t n)
    {
        return putHeld(m_out, m_at, p, n, m_head, [this](std::size_t k) { return advance(k); });
    }

    bool zeros(std::uint64_t n)
    {
        return putZeros(*this, m_zeros, CopyBuffer, n);
    }

    std::uint64_t m_cloneBlock;
    std::uint64_t m_cloned = 0;
    bool m_kernelCopy;
    Follower m_follower;
};

} // namespace

bool preadAll(int fd, std::uint8_t *p, std::size_t n, std::uint64_t at)
{
    return moveAll(p, n, at, [fd](std::uint8_t *q, std::size_t k, std::uint64_t o) {
        return uninterrupted([&] { return ::pread(fd, q, k, off_t(o)); });
    });
}

bool pwriteAll(int fd, const std::uint8_t *p, std::size_t n, std::uint64_t at)
{
    return moveAll(p, n, at, [fd](const std::uint8_t *q, std::size_t k, std::uint64_t o) {
        return uninterrupted([&] { return ::pwrite(fd, q, k, off_t(o)); });
    });
}

// Probed by cloning one block (or the whole of a shorter file) behind what `out` holds (a
// named new file's marker) and cutting it off again: a writer killed meanwhile leaves a
// file that still begins with the marker.
std::uint64_t cloneBlockSize(int in, int out, std::uint64_t inSize)
{
#ifdef FICLONERANGE
    struct statfs fs = {};
    struct stat now = {};
    if (!inSize || ::fstatfs(out, &fs) != 0 || ::fstat(out, &now) != 0)
        return 0;
    const std::uint64_t blk = std::uint64_t(fs.f_bsize);
    if (blk < 512 || blk > (1 << 20) || (blk & (blk - 1)))
        return 0;
    const std::uint64_t held = std::uint64_t(now.st_size);
    file_clone_range r = {};
    r.src_fd = in;
    r.src_length = std::min(blk, inSize);
    r.dest_offset = (held + blk - 1) / blk * blk;
    if (::ioctl(out, FICLONERANGE, &r) != 0)
        return 0;
    if (::ftruncate(out, off_t(held)) != 0)
        return 0;
    return blk;
#else
    (void)in;
    (void)out;
    (void)inSize;
    return 0;
#endif
}

PlanOutcome writePlanToFile(int in, int out, const pe::WritePlan &plan, std::uint64_t inSize,
                            std::uint64_t cloneBlock, std::vector<std::uint8_t> *head)
{
    head->clear();
    PlanWriter writer(in, out, plan, inSize, cloneBlock, head);
    PlanOutcome outcome;
    outcome.ok = writer.write(plan);
    outcome.error = writer.error();
    outcome.cloned = writer.cloned();
    return outcome;
}

bool setKernelCopyAllowed(bool allowed)
{
    return g_kernelCopyAllowed.exchange(allowed);
}

} // namespace kvt::platform
