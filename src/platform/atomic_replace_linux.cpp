// SPDX-License-Identifier: MIT
#include "platform/atomic_replace_p.h"
#include "platform/resource_update_p.h"

#include "platform/temp_files_p.h"
#include "platform/testing_p.h"

#include <atomic>
#include <utility>
#include <vector>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace kvt::platform {

namespace {

std::atomic<bool> g_unnamedTempAllowed {true}; // see setUnnamedTempAllowed()

// Removes the new files that dead writers left in the folder: a writer keeps its new file
// locked from creation to rename, and it carries the marker until it is complete.
void removeStaleTemps(int dir)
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
        const temp::Kind kind = temp::kindOf(std::string(e->d_name));
        if (kind != temp::Kind::New)
            continue; // aside files are the Windows writer's
        const int fd = ::openat(dir, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        std::uint8_t head[temp::HeadLength] = {};
        ssize_t got = -1;
        struct stat held = {}, named = {};
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0
            && (got = ::pread(fd, head, sizeof head, 0)) >= 0
            && temp::mayRemove(kind, head, std::size_t(got))
            && ::fstatat(dir, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0
            && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
            ::unlinkat(dir, e->d_name, 0);
        ::close(fd);
    }
    ::closedir(d);
}

// The names of the extended attributes of `path` (not following a link), or false with
// errno.
bool attributeNames(const char *path, std::vector<std::string> *names)
{
    names->clear();
    std::vector<char> list;
    for (;;) {
        const ssize_t need = ::llistxattr(path, nullptr, 0);
        if (need < 0)
            return errno == ENOTSUP; // a file system without them: nothing to keep
        list.resize(std::size_t(need) + 1);
        const ssize_t got = ::llistxattr(path, list.data(), list.size());
        if (got >= 0) {
            list.resize(std::size_t(got));
            break;
        }
        if (errno != ERANGE)
            return false;
    }
    for (std::size_t at = 0; at < list.size();) {
        const std::string name(list.data() + at);
        at += name.size() + 1;
        if (!name.empty())
            names->push_back(name);
    }
    return true;
}

// Gives the new file fd every extended attribute of `path`; false with errno and the name
// of the one that could not be read or set.
bool copyAttributes(const char *path, int fd, std::string *failed)
{
    std::vector<std::string> names;
    if (!attributeNames(path, &names)) {
        *failed = "list";
        return false;
    }
    std::vector<char> value;
    for (const std::string &name : names) {
        *failed = name;
        ssize_t got = -1;
        for (;;) {
            const ssize_t need = ::lgetxattr(path, name.c_str(), nullptr, 0);
            if (need < 0)
                return false;
            value.resize(std::size_t(need) + 1);
            got = ::lgetxattr(path, name.c_str(), value.data(), value.size());
            if (got >= 0 || errno != ERANGE)
                break;
        }
        if (got < 0 || ::fsetxattr(fd, name.c_str(), value.data(), std::size_t(got), 0) != 0)
            return false;
    }
    failed->clear();
    return true;
}

bool putMarker(int fd)
{
    return ::pwrite(fd, temp::Marker, temp::MarkerLength, 0) == ssize_t(temp::MarkerLength);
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
        *name = temp::randomName(temp::Kind::New);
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
            && held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
            if (putMarker(fd))
                return fd;
            const int err = errno;
            ::unlinkat(dir, name->c_str(), 0);
            ::close(fd);
            name->clear();
            errno = err;
            return -1;
        }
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
        *name = temp::randomName(temp::Kind::New);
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

void removeStaleTemporaries(const QByteArray &folder)
{
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return;
    removeStaleTemps(dir);
    ::close(dir);
}

bool setUnnamedTempAllowed(bool allowed)
{
    return g_unnamedTempAllowed.exchange(allowed);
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

bool AtomicReplace::open(const QByteArray &folder, const QByteArray &fileName,
                         const struct stat &like)
{
    discard();
    m_keepAttributes = true;
    m_fileName = fileName;
    m_oldPath = folder + '/' + fileName;
    m_mode = like.st_mode & 07777;
    m_dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_dir < 0)
        return fail(Step::Folder, errno);
    if (!batchFolder(m_dir)) // a batch sweeps each folder once
        removeStaleTemps(m_dir);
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

bool AtomicReplace::openNew(const QByteArray &folder, const QByteArray &fileName, mode_t mode)
{
    struct stat like = {};
    like.st_uid = uid_t(-1); // as made: fchown leaves both
    like.st_gid = gid_t(-1);
    like.st_mode = S_IFREG | (mode & 07777);
    if (!open(folder, fileName, like))
        return false;
    m_keepAttributes = false;
    return true;
}

bool AtomicReplace::commit()
{
    if (!m_headSet) {
        m_head.assign(temp::MarkerLength, 0);
        const ssize_t got = ::pread(m_fd, m_head.data(), m_head.size(), 0);
        if (got < 0)
            return fail(Step::Write, errno);
        m_head.resize(std::size_t(got));
    }
    // A named file carries the marker until its real first bytes go in; an unnamed one
    // gets its name only once complete and flushed, just before the rename.
    const bool named = !m_name.empty();
    if (named && ::fsync(m_fd) != 0)
        return fail(Step::Write, errno);
    if (!pwriteAll(m_fd, m_head.data(), m_head.size(), 0))
        return fail(Step::Write, errno);
    if (m_head.size() < temp::MarkerLength && ::ftruncate(m_fd, off_t(m_head.size())) != 0)
        return fail(Step::Write, errno);
    // After the last write, which drops capabilities and may drop set-id bits: the mode
    // again, then every extended attribute of the old file (an ACL sets the mode's group
    // bits as the old file has them).
    if (::fchmod(m_fd, m_mode) != 0)
        return fail(Step::Write, errno);
    if (m_keepAttributes && !copyAttributes(m_oldPath.constData(), m_fd, &m_attribute))
        return fail(Step::Attributes, errno);
    if (::fsync(m_fd) != 0)
        return fail(Step::Write, errno);
    if (!named && !nameTemp(m_fd, m_dir, &m_name))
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
