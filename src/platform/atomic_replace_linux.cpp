// SPDX-License-Identifier: MIT
#include "platform/atomic_replace_p.h"
#include "platform/resource_update_p.h"

#include <atomic>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kvt::platform {

namespace {

std::atomic<bool> g_unnamedTempAllowed {true}; // see setUnnamedTempAllowed()

// Temporaries are ".kvt-" and six letters or digits: short whatever the executable's name.
constexpr char TempPrefix[] = ".kvt-";
constexpr std::size_t TempPrefixLength = sizeof TempPrefix - 1;
constexpr std::size_t TempSuffixLength = 6;
// Before the short names, a temporary was ".<executable name>.kvt-" and six characters.
constexpr char OldTempInfix[] = ".kvt-";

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
    static std::mt19937_64 rng(std::random_device {}() ^ std::uint64_t(::getpid()) << 32);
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

// The new file, open for writing and locked, in dir: unnamed where the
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

} // namespace

struct ReplaceBatch::Private
{
    struct Folder
    {
        dev_t dev;
        ino_t ino;
        int fd; // held until the flush
        bool renamed;
    };
    std::vector<Folder> folders;
    Private *outer = nullptr;
};

namespace {
thread_local ReplaceBatch::Private *t_batch = nullptr;

// The batch's record of the folder `dir` is open on; nullptr without a batch.
ReplaceBatch::Private::Folder *batchFolder(int dir)
{
    if (!t_batch)
        return nullptr;
    struct stat st = {};
    if (::fstat(dir, &st) != 0)
        return nullptr;
    for (auto &f : t_batch->folders) {
        if (f.dev == st.st_dev && f.ino == st.st_ino)
            return &f;
    }
    const int held = ::dup(dir);
    if (held < 0)
        return nullptr;
    t_batch->folders.push_back({st.st_dev, st.st_ino, held, false});
    return nullptr; // first seen: swept as without a batch
}
} // namespace

ReplaceBatch::ReplaceBatch()
    : d(new Private)
{
    d->outer = t_batch;
    t_batch = d.get();
}

ReplaceBatch::~ReplaceBatch()
{
    close();
    t_batch = d->outer;
}

bool ReplaceBatch::close()
{
    bool ok = true;
    for (auto &f : d->folders) {
        if (f.renamed && ::fsync(f.fd) != 0)
            ok = false;
        ::close(f.fd);
    }
    d->folders.clear();
    return ok;
}

bool setUnnamedTempAllowed(bool allowed)
{
    return g_unnamedTempAllowed.exchange(allowed);
}

AtomicReplace::~AtomicReplace()
{
    discard();
}

void AtomicReplace::discard()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_name.empty() && m_dir >= 0)
        ::unlinkat(m_dir, m_name.c_str(), 0);
    if (m_dir >= 0)
        ::close(m_dir);
    m_fd = m_dir = -1;
    m_name.clear();
}

bool AtomicReplace::fail(Step step, int err)
{
    discard();
    m_step = step;
    m_err = err;
    return false;
}

bool AtomicReplace::open(const QByteArray &folder, const QByteArray &fileName,
                         const struct stat &like)
{
    discard();
    m_fileName = fileName;
    m_dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_dir < 0)
        return fail(Step::Folder, errno);
    if (!batchFolder(m_dir)) // a batch sweeps each folder once
        removeStaleTemps(m_dir, fileName);
    m_fd = createTemp(m_dir, &m_name);
    if (m_fd < 0)
        return fail(Step::Create, errno);
    // The new file keeps the old one's owner, group and mode; a file that would change
    // hands is not written at all.
    struct stat made = {};
    if (::fstat(m_fd, &made) != 0)
        return fail(Step::Write, errno);
    if ((made.st_uid != like.st_uid || made.st_gid != like.st_gid)
        && ::fchown(m_fd, like.st_uid, like.st_gid) != 0)
        return fail(Step::Owner, errno);
    if (::fchmod(m_fd, like.st_mode & 07777) != 0)
        return fail(Step::Write, errno);
    return true;
}

bool AtomicReplace::commit()
{
    if (::fsync(m_fd) != 0)
        return fail(Step::Write, errno);
    if (m_name.empty() && !nameTemp(m_fd, m_dir, &m_name))
        return fail(Step::Write, errno);
    if (::renameat(m_dir, m_name.c_str(), m_dir, m_fileName.constData()) != 0)
        return fail(Step::Rename, errno);
    m_name.clear();
    // Make the rename itself durable (in a batch, once for the folder at its end); the
    // lock goes with the last descriptor.
    if (auto *folder = t_batch ? batchFolder(m_dir) : nullptr)
        folder->renamed = true;
    else
        ::fsync(m_dir);
    discard();
    return true;
}

} // namespace kvt::platform
