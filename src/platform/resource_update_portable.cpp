// SPDX-License-Identifier: MIT
// POSIX form of the resource update: our PE resource writer plans the new file, and the
// plan is written beside the executable, flushed and renamed over it, so the executable
// is at every instant either the old file or the new one.
//
// On Linux the new file is unnamed (O_TMPFILE) until it is complete, so a killed process
// leaves nothing behind. Elsewhere, or where the file system refuses that, it gets a short
// name with a fixed prefix and a lock held while it is written; a later write removes
// such files that no live process holds.
#include "platform/resource_update_p.h"

#include "formats/pe/pe_checksum_p.h"
#include "formats/pe/resource_writer_p.h"
#include "platform/pe_file_p.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#endif

namespace kvt::platform {

namespace {

constexpr std::size_t CopyBuffer = 1 << 20;         // buffered copy and zeros
constexpr std::size_t ReadBackBuffer = 256 << 10;   // read-back for the checksum
constexpr std::uint64_t KernelStep = 8 << 20;       // one copy_file_range call
constexpr std::uint64_t FollowStep = 8 << 20;       // sum and start write-back in steps of this

std::atomic<bool> g_kernelCopyAllowed{true}; // see setKernelCopyAllowed()
std::atomic<bool> g_unnamedTempAllowed{true}; // see setUnnamedTempAllowed()
std::atomic<Cloning> g_cloning{Cloning::Auto}; // see setCloning()
std::atomic<std::uint64_t> g_lastCloned{0};    // see lastClonedBytes()
constexpr std::uint64_t ChecksumReadLimit = 64 << 20; // old bytes read to derive the checksum

// Temporaries are ".kvt-" and six letters or digits: short whatever the executable's name.
constexpr char TempPrefix[] = ".kvt-";
constexpr std::size_t TempPrefixLength = sizeof TempPrefix - 1;
constexpr std::size_t TempSuffixLength = 6;
// Before the short names, a temporary was ".<executable name>.kvt-" and six characters.
constexpr char OldTempInfix[] = ".kvt-";

bool readAll(int fd, std::uint8_t *p, std::size_t n, std::uint64_t at)
{
    while (n) {
        const ssize_t got = ::pread(fd, p, n, off_t(at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got == 0)
                errno = EIO; // the file is shorter than it was
            return false;
        }
        p += got;
        at += std::uint64_t(got);
        n -= std::size_t(got);
    }
    return true;
}

bool isTempSuffix(const char *p, std::size_t n)
{
    if (n != TempSuffixLength)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isalnum(static_cast<unsigned char>(p[i])))
            return false;
    return true;
}

// Whether a folder entry is a temporary of ours, or of the old naming for exeName.
bool isTempName(const char *name, const QByteArray &exeName)
{
    const std::size_t n = std::strlen(name);
    if (n > TempPrefixLength && std::strncmp(name, TempPrefix, TempPrefixLength) == 0)
        return isTempSuffix(name + TempPrefixLength, n - TempPrefixLength);
    const std::size_t old = 1 + std::size_t(exeName.size()) + (sizeof OldTempInfix - 1);
    return n == old + TempSuffixLength && name[0] == '.'
        && std::strncmp(name + 1, exeName.constData(), std::size_t(exeName.size())) == 0
        && std::strncmp(name + 1 + exeName.size(), OldTempInfix, sizeof OldTempInfix - 1) == 0
        && isTempSuffix(name + old, TempSuffixLength);
}

std::string randomTempName()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::mt19937_64 rng(std::random_device{}() ^ std::uint64_t(::getpid()) << 32);
    static std::mutex lock;
    const std::lock_guard<std::mutex> g(lock);
    std::string name = TempPrefix;
    for (std::size_t i = 0; i < TempSuffixLength; ++i)
        name += letters[rng() % (sizeof letters - 1)];
    return name;
}

// Removes the temporaries in the folder that no live writer holds: a writer keeps its
// temporary locked from creation to rename, so a lock we can take marks a dead run's.
void removeStaleTemps(int dir, const QByteArray &exeName)
{
    const int scan = ::dup(dir);
    if (scan < 0)
        return;
    DIR *d = ::fdopendir(scan);
    if (!d) {
        ::close(scan);
        return;
    }
    ::rewinddir(d);
    while (const dirent *e = ::readdir(d)) {
        if (!isTempName(e->d_name, exeName))
            continue;
        const int fd = ::openat(dir, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat held = {}, named = {};
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0
            && ::fstatat(dir, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0
            && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
            ::unlinkat(dir, e->d_name, 0);
        ::close(fd);
    }
    ::closedir(d);
}

class FdSource : public pe::Source
{
public:
    FdSource(int fd, std::uint64_t size) : m_fd(fd), m_size(size) {}
    std::uint64_t size() const override { return m_size; }
    bool read(std::uint64_t offset, std::uint8_t *out, std::size_t n) override
    {
        return offset <= m_size && n <= m_size - offset && readAll(m_fd, out, n, offset);
    }

private:
    int m_fd;
    std::uint64_t m_size;
};

QString errnoText(int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("it was not found");
    case EACCES:
    case EPERM:
        return QStringLiteral("access was denied");
    case EROFS:
        return QStringLiteral("it is on a read-only file system");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("there is not enough space on the disk");
    case EWOULDBLOCK:
    case ETXTBSY:
        return QStringLiteral("it is in use by another program");
    case EISDIR:
        return QStringLiteral("it is a folder, not a file");
    default:
        return QString::fromLocal8Bit(std::strerror(err));
    }
}

bool writeAll(int fd, const std::uint8_t *p, std::size_t n, std::uint64_t at)
{
    while (n) {
        const ssize_t put = ::pwrite(fd, p, n, off_t(at));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            if (put == 0)
                errno = EIO;
            return false;
        }
        p += put;
        at += std::uint64_t(put);
        n -= std::size_t(put);
    }
    return true;
}

// Follows a file that is being written front to back, on a thread of its own, so the
// writer never waits for it: it hands what is finished to write-back, so the final flush
// has little left to do, and takes the checksum from what the file holds, read back while
// it is still in the page cache, so the sum covers exactly the bytes that will be renamed
// into place. For a small file, or without a thread, finish() does both at the end.
class Follower
{
public:
    Follower(int fd, bool summing, std::uint64_t size) : m_fd(fd), m_summing(summing)
    {
        if (size < 2 * FollowStep)
            return;
        try {
            m_thread = std::thread([this] { loop(); });
        } catch (const std::system_error &) {
        }
    }
    ~Follower()
    {
        m_abort = true;
        stop();
    }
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
    bool failed() const { return m_failed; }
    // When failed(): errno's reason.
    int error() const { return m_err; }
    // Waits for the first `end` bytes; false with errno's reason when reading them failed.
    bool finish(std::uint64_t end, int *err)
    {
        written(end);
        stop();
        if (!m_failed && m_done < end) {
            std::vector<std::uint8_t> buf(m_summing ? ReadBackBuffer : 0);
            follow(m_done, end, buf);
        }
        *err = m_err;
        return !m_failed;
    }
    // After finish(), when summing: the checksum of the file.
    std::uint32_t checksum() const { return m_sum.finish(); }

private:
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

    void loop()
    {
        std::vector<std::uint8_t> buf(m_summing ? ReadBackBuffer : 0);
        std::unique_lock<std::mutex> g(m_lock);
        for (;;) {
            m_wake.wait(g, [this] { return m_stop || m_ready - m_done >= FollowStep; });
            if (m_abort || m_ready == m_done)
                return;
            const std::uint64_t from = m_done, end = m_ready;
            g.unlock();
            const bool ok = follow(from, end, buf);
            g.lock();
            if (!ok)
                return;
        }
    }

    // Runs on one thread at a time: the worker, or the caller once the worker is gone.
    bool follow(std::uint64_t from, std::uint64_t end, std::vector<std::uint8_t> &buf)
    {
        const std::uint64_t start = from;
        while (m_summing && from < end && !m_abort) {
            const std::size_t step = std::size_t(std::min<std::uint64_t>(end - from, buf.size()));
            if (!readAll(m_fd, buf.data(), step, from)) {
                m_err = errno;
                m_failed = true;
                return false;
            }
            m_sum.add(buf.data(), step);
            from += step;
        }
#ifdef SYNC_FILE_RANGE_WRITE
        // Only a hint: where it is refused, the final fsync does all the work.
        ::sync_file_range(m_fd, off_t(start), off_t(end - start), SYNC_FILE_RANGE_WRITE);
#endif
        const std::lock_guard<std::mutex> g(m_lock);
        m_done = end;
        return true;
    }

    const int m_fd;
    const bool m_summing;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::uint64_t m_ready = 0; // written by the writer (under m_lock)
    std::uint64_t m_done = 0;  // of those, summed and handed to write-back (under m_lock)
    bool m_stop = false;       // under m_lock
    std::atomic<bool> m_abort{false};
    std::atomic<bool> m_failed{false};
    int m_err = 0;             // set before m_failed
    pe::PeChecksum m_sum;
};

// The block size at which the new file can share the old one's blocks, or 0 where the file
// system does not share blocks: one block (or the whole of a shorter file) is cloned into
// the empty new file and dropped again.
std::uint64_t cloneBlockSize(int in, int out, std::uint64_t inSize)
{
#if defined(__linux__) && defined(FICLONERANGE)
    struct statfs fs = {};
    if (!inSize || ::fstatfs(out, &fs) != 0)
        return 0;
    const std::uint64_t blk = std::uint64_t(fs.f_bsize);
    if (blk < 512 || blk > (1 << 20) || (blk & (blk - 1)))
        return 0;
    file_clone_range r = {};
    r.src_fd = in;
    r.src_length = std::min(blk, inSize);
    if (::ioctl(out, FICLONERANGE, &r) != 0)
        return 0;
    if (::ftruncate(out, 0) != 0)
        return 0;
    return blk;
#else
    (void)in;
    (void)out;
    (void)inSize;
    return 0;
#endif
}

// Carries out a plan into an empty file, front to back. Unchanged ranges go file to file
// in the kernel where the file system allows it, else through one buffer.
class PlanWriter
{
public:
    // cloneBlock: share the old file's blocks at this size where the offsets allow it (0:
    // never). summing: take the checksum from what was written.
    PlanWriter(int in, int out, const pe::WritePlan &plan, std::uint64_t inSize,
               std::uint64_t cloneBlock, bool summing)
        : m_in(in), m_out(out), m_inSize(inSize), m_cloneBlock(cloneBlock),
          m_kernelCopy(g_kernelCopyAllowed), m_follower(out, summing, plan.size())
    {
    }

    // False with errno's reason in error() when reading or writing failed.
    bool write(const pe::WritePlan &plan)
    {
        for (const pe::PlanPiece &p : plan.pieces) {
            bool ok = true;
            switch (p.kind) {
            case pe::PlanPiece::Kind::Copy: ok = copy(p.from, p.size); break;
            case pe::PlanPiece::Kind::Data: ok = put(p.bytes.data(), p.bytes.size()); break;
            case pe::PlanPiece::Kind::Zeros: ok = zeros(p.size); break;
            }
            if (!ok) {
                m_err = m_follower.failed() ? m_follower.error() : errno ? errno : EIO;
                return false;
            }
        }
        return m_follower.finish(m_at, &m_err);
    }
    int error() const { return m_err; }
    // After write(), when summing: the checksum of the new file.
    std::uint32_t checksum() const { return m_follower.checksum(); }
    // Bytes that share the old file's blocks.
    std::uint64_t cloned() const { return m_cloned; }

private:
    // The next n bytes of the new file are written.
    bool advance(std::uint64_t n)
    {
        m_at += n;
        if (m_follower.failed()) {
            errno = m_follower.error();
            return false;
        }
        m_follower.written(m_at);
        return true;
    }

    // Copies the unaligned edges of the range and clones the blocks between them, when the
    // range keeps its place within a block.
    bool copy(std::uint64_t from, std::uint64_t n)
    {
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
#if defined(__linux__) && defined(FICLONERANGE)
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
        if (n && m_buf.empty())
            m_buf.resize(CopyBuffer);
        while (n) {
            const std::size_t step = std::size_t(std::min<std::uint64_t>(n, m_buf.size()));
            if (!readAll(m_in, m_buf.data(), step, from) || !writeAll(m_out, m_buf.data(), step, m_at)
                || !advance(step))
                return false;
            from += step;
            n -= step;
        }
        return true;
    }

    bool put(const std::uint8_t *p, std::size_t n)
    {
        return writeAll(m_out, p, n, m_at) && advance(n);
    }

    bool zeros(std::uint64_t n)
    {
        if (m_zeros.size() < std::min<std::uint64_t>(n, CopyBuffer))
            m_zeros.resize(std::size_t(std::min<std::uint64_t>(n, CopyBuffer)));
        while (n) {
            const std::size_t step = std::size_t(std::min<std::uint64_t>(n, m_zeros.size()));
            if (!put(m_zeros.data(), step))
                return false;
            n -= step;
        }
        return true;
    }

    const int m_in;
    const int m_out;
    const std::uint64_t m_inSize;
    std::uint64_t m_cloneBlock;
    std::uint64_t m_cloned = 0;
    bool m_kernelCopy;
    Follower m_follower;
    std::uint64_t m_at = 0; // bytes of the new file written
    std::vector<std::uint8_t> m_buf;
    std::vector<std::uint8_t> m_zeros;
    int m_err = 0;
};

} // namespace

bool setKernelCopyAllowed(bool allowed)
{
    return g_kernelCopyAllowed.exchange(allowed);
}

bool setUnnamedTempAllowed(bool allowed)
{
    return g_unnamedTempAllowed.exchange(allowed);
}

Cloning setCloning(Cloning mode)
{
    return g_cloning.exchange(mode);
}

quint64 lastClonedBytes()
{
    return g_lastCloned;
}

struct ResourceUpdater::Private
{
    QString path;  // as given, for messages
    QString real;  // the file itself, links resolved
    int fd = -1;
    struct stat info = {};
    std::unique_ptr<FdSource> src;
    pe::ResourceEditor editor;
    QString error;
    QStringList warnings;
    std::vector<pe::ResourceKey> groupsWritten;
    bool begun = false;

    ~Private() { closeFile(); }
    void closeFile()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        begun = false;
    }
    bool fail(const QString &why)
    {
        error = QStringLiteral("The resources of %1 cannot be updated: %2.")
                    .arg(QDir::toNativeSeparators(path), why);
        return false;
    }
    bool writePlan(pe::WritePlan plan);
    void computeWarnings();
};

// The new file, open for writing and locked, beside the executable: unnamed where the
// system allows it (*name stays empty), else under a fresh short name. -1 and errno.
int createTemp(int dir, std::string *name)
{
    name->clear();
#ifdef O_TMPFILE
    static const bool procFds = ::access("/proc/self/fd", X_OK) == 0;
    if (g_unnamedTempAllowed && procFds) {
        const int fd = ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::flock(fd, LOCK_EX); // nobody else can reach it yet
            return fd;
        }
        // Only a file system without unnamed files falls back to a named one.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return -1;
    }
#endif
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name = randomTempName();
        const int fd = ::openat(dir, name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            name->clear();
            return -1;
        }
        // A sweep of another writer may have taken it between the open and the lock: then
        // it is gone from the folder and we start again.
        struct stat held = {}, named = {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0
            && ::fstatat(dir, name->c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0
            && held.st_ino == named.st_ino && held.st_dev == named.st_dev)
            return fd;
        ::close(fd);
    }
    name->clear();
    errno = EEXIST;
    return -1;
}

// Gives an unnamed file a short name in dir.
bool nameTemp(int fd, int dir, std::string *name)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name = randomTempName();
        if (::linkat(AT_FDCWD, self.c_str(), dir, name->c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno != EEXIST)
            break;
    }
    name->clear();
    return false;
}

bool ResourceUpdater::Private::writePlan(pe::WritePlan plan)
{
    const QFileInfo fi(real);
    const QString folder = QDir::toNativeSeparators(fi.absolutePath());
    const QByteArray exeName = QFile::encodeName(fi.fileName());
    const int dir = ::open(QFile::encodeName(fi.absolutePath()).constData(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        const int err = errno;
        return fail(QStringLiteral("its folder %1 cannot be opened (%2)").arg(folder, errnoText(err)));
    }
    removeStaleTemps(dir, exeName);
    std::string name;
    const int out = createTemp(dir, &name);
    if (out < 0) {
        const int err = errno;
        ::close(dir);
        return fail(QStringLiteral("no new file can be made in %1 (%2)").arg(folder, errnoText(err)));
    }
    auto bail = [&](const QString &what, int err) {
        ::close(out);
        if (!name.empty())
            ::unlinkat(dir, name.c_str(), 0);
        ::close(dir);
        return fail(QStringLiteral("%1 (%2)").arg(what, errnoText(err)));
    };
    const QString writing = QStringLiteral("writing the new file failed");

    // The new file keeps the old one's owner, group and mode; a file that would change
    // hands is not written at all.
    struct stat made = {};
    if (::fstat(out, &made) != 0)
        return bail(writing, errno);
    if ((made.st_uid != info.st_uid || made.st_gid != info.st_gid)
        && ::fchown(out, info.st_uid, info.st_gid) != 0)
        return bail(QStringLiteral("the new file cannot keep its owner and group"), errno);
    if (::fchmod(out, info.st_mode & 07777) != 0)
        return bail(writing, errno);

    // Where the file system shares blocks between files, what moves is moved by whole
    // blocks so that it can be shared, and the checksum follows from the old one and the
    // bytes that do not: nothing shared is read back.
    const std::uint64_t oldSize = std::uint64_t(info.st_size);
    const Cloning cloning = g_cloning;
    const std::uint64_t blk = cloning == Cloning::Off ? 0 : cloneBlockSize(fd, out, oldSize);
    const pe::PeImage &img = editor.image();
    if (blk > img.fileAlignment && blk % img.fileAlignment == 0 && blk <= 0xffffffffu) {
        pe::WritePlan aligned;
        if (editor.plan(&aligned, nullptr, std::uint32_t(blk)))
            plan = std::move(aligned);
    }
    const bool cloneNow = blk && cloning == Cloning::Auto;
    std::uint32_t sum = 0;
    const bool derived = cloneNow && plan.setChecksum
        && pe::checksumFromOld(plan, *src, img.checkSumOffset(), img.checkSum, ChecksumReadLimit, &sum);

    PlanWriter writer(fd, out, plan, oldSize, cloneNow ? blk : 0, plan.setChecksum && !derived);
    const bool written = writer.write(plan);
    g_lastCloned = writer.cloned();
    if (!written)
        return bail(writing, writer.error());
    if (plan.setChecksum) {
        std::uint8_t field[4];
        formats::putU32(field, derived ? sum : writer.checksum());
        if (!writeAll(out, field, 4, plan.checksumOffset))
            return bail(writing, errno);
    }
    if (::fsync(out) != 0)
        return bail(writing, errno);
    if (name.empty() && !nameTemp(out, dir, &name))
        return bail(writing, errno);
    if (::renameat(dir, name.c_str(), dir, exeName.constData()) != 0)
        return bail(QStringLiteral("the new file could not replace it"), errno);
    name.clear();
    // Make the rename itself durable; the lock goes with the last descriptor.
    ::fsync(dir);
    ::close(out);
    ::close(dir);
    return true;
}

void ResourceUpdater::Private::computeWarnings()
{
    warnings.clear();
    if (groupsWritten.empty())
        return;
    for (const pe::ResourceNode &t : editor.tree().root.children) {
        if (t.key.isName || t.key.id != pe::RtGroupIcon)
            continue;
        // Entries are in loader order after the rebuild: the shell takes the first one.
        std::vector<const pe::ResourceNode *> names;
        for (const pe::ResourceNode &n : t.children)
            names.push_back(&n);
        std::stable_sort(names.begin(), names.end(), [](const pe::ResourceNode *a, const pe::ResourceNode *b) {
            return pe::compareKeys(a->key, b->key) < 0;
        });
        if (names.empty())
            return;
        const pe::ResourceKey &first = names.front()->key;
        if (std::find(groupsWritten.begin(), groupsWritten.end(), first) != groupsWritten.end())
            return;
        const QString shownFirst = first.isName ? QStringLiteral("\"%1\"").arg(keyText(first))
                                                : keyText(first);
        const QString written = keyText(groupsWritten.front());
        warnings << QStringLiteral("%1 still shows its group icon %2 first: the shell takes the "
                                   "first group icon of the file, and the new group icon %3 comes "
                                   "after it.")
                        .arg(QDir::toNativeSeparators(path), shownFirst, written);
        return;
    }
}

ResourceUpdater::ResourceUpdater() : d(new Private) {}

ResourceUpdater::~ResourceUpdater() = default;

bool ResourceUpdater::begin(const QString &exePath)
{
    d->closeFile();
    d->error.clear();
    d->warnings.clear();
    d->groupsWritten.clear();
    d->path = exePath;
    const QFileInfo fi(exePath);
    d->real = fi.exists() ? fi.canonicalFilePath() : fi.absoluteFilePath();
    // Without blocking: a FIFO or a device given as the executable must not hang the open.
    d->fd = ::open(QFile::encodeName(d->real).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (d->fd < 0)
        return d->fail(errnoText(errno));
    const bool stated = ::fstat(d->fd, &d->info) == 0;
    if (!stated || !S_ISREG(d->info.st_mode)) {
        const int err = errno;
        d->closeFile();
        if (stated && S_ISDIR(d->info.st_mode))
            return d->fail(errnoText(EISDIR));
        return d->fail(stated ? QStringLiteral("it is not a regular file") : errnoText(err));
    }
    const int flags = ::fcntl(d->fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(d->fd, F_SETFL, flags & ~O_NONBLOCK);
    // Read-only for its owner is read-only for everybody, as Windows' read-only attribute
    // holds even for administrators; otherwise the caller must be allowed to write it.
    if (!(d->info.st_mode & S_IWUSR)) {
        d->closeFile();
        return d->fail(QStringLiteral("it is read-only"));
    }
    if (::faccessat(AT_FDCWD, QFile::encodeName(d->real).constData(), W_OK, AT_EACCESS) != 0) {
        const int err = errno;
        d->closeFile();
        return d->fail(QStringLiteral("it may not be written (%1)").arg(errnoText(err)));
    }
    d->src.reset(new FdSource(d->fd, std::uint64_t(d->info.st_size)));
    const formats::Status st = d->editor.open(*d->src);
    if (!st) {
        d->closeFile();
        return d->fail(QString::fromStdString(st.reason));
    }
    d->begun = true;
    return true;
}

bool ResourceUpdater::update(quint16 type, quint16 id, quint16 language, const QByteArray &data)
{
    if (!d->begun)
        return d->fail(QStringLiteral("no update was begun"));
    const auto *p = reinterpret_cast<const std::uint8_t *>(data.constData());
    d->editor.set(pe::ResourceKey::number(type), pe::ResourceKey::number(id), language,
                  formats::Bytes(p, p + data.size()));
    if (type == pe::RtGroupIcon && !data.isEmpty())
        d->groupsWritten.push_back(pe::ResourceKey::number(id));
    return true;
}

bool ResourceUpdater::update(const pe::ResourceKey &type, const pe::ResourceKey &name,
                             quint16 language, const QByteArray &data)
{
    if (!d->begun)
        return d->fail(QStringLiteral("no update was begun"));
    const auto *p = reinterpret_cast<const std::uint8_t *>(data.constData());
    d->editor.set(type, name, language, formats::Bytes(p, p + data.size()));
    if (type == pe::ResourceKey::number(pe::RtGroupIcon) && !data.isEmpty())
        d->groupsWritten.push_back(name);
    return true;
}

bool ResourceUpdater::commit()
{
    if (!d->begun)
        return d->fail(QStringLiteral("no update was begun"));
    pe::WritePlan plan;
    pe::PlanInfo info;
    const formats::Status st = d->editor.plan(&plan, &info);
    if (!st) {
        d->closeFile();
        return d->fail(QString::fromStdString(st.reason));
    }
    if (info.placement != pe::Placement::Unchanged) {
        struct stat now = {};
        if (::stat(QFile::encodeName(d->real).constData(), &now) != 0 || now.st_ino != d->info.st_ino
            || now.st_dev != d->info.st_dev || now.st_size != d->info.st_size
            || now.st_mtim.tv_sec != d->info.st_mtim.tv_sec
            || now.st_mtim.tv_nsec != d->info.st_mtim.tv_nsec) {
            d->closeFile();
            return d->fail(QStringLiteral("it changed while it was being updated"));
        }
        // Another program holding a lock on it is using it, as a running program on Windows.
        if (::flock(d->fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            d->closeFile();
            return d->fail(errnoText(err == EWOULDBLOCK ? EWOULDBLOCK : err));
        }
        if (!d->writePlan(plan)) {
            d->closeFile();
            return false;
        }
    }
    d->computeWarnings();
    d->closeFile();
    return true;
}

QString ResourceUpdater::errorString() const
{
    return d->error;
}

QStringList ResourceUpdater::warnings() const
{
    return d->warnings;
}

} // namespace kvt::platform
