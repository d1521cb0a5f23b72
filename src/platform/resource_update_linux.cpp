// SPDX-License-Identifier: MIT
// Linux primitives of the resource update: our PE resource writer plans the new file, the
// plan writer fills a new file beside the executable, and the atomic replace renames it
// over the old one, so the executable is at every instant either the old file or the new.
#include "platform/resource_update_writer_p.h"

#include "platform/atomic_replace_p.h"
#include "platform/paths_p.h"
#include "platform/testing_p.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvt::platform {

namespace {
std::atomic<Cloning> g_cloning {Cloning::Auto}; // see setCloning()
std::atomic<std::uint64_t> g_lastCloned {0}; // see lastClonedBytes()

UpdateFailure failure(ResourceUpdateError code, int err = 0, const QString &detail = QString())
{
    return UpdateFailure {code, err, detail};
}

bool refuse(UpdateFailure *why, const UpdateFailure &f)
{
    *why = f;
    return false;
}
} // namespace

Cloning setCloning(Cloning mode)
{
    return g_cloning.exchange(mode);
}

quint64 lastClonedBytes()
{
    return g_lastCloned;
}

void UpdateSys::closeFile()
{
    if (file >= 0)
        ::close(file);
    file = -1;
}

bool UpdateSys::openFile(UpdateFailure *why)
{
    // Without blocking: a FIFO or a device given as the executable must not hang the open.
    file =
        ::open(QFile::encodeName(real).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file < 0)
        return refuse(why, failure(ResourceUpdateError::CannotOpen, errno));
    if (::fstat(file, &info) != 0)
        return refuse(why, failure(ResourceUpdateError::CannotOpen, errno));
    if (S_ISDIR(info.st_mode))
        return refuse(why, failure(ResourceUpdateError::CannotOpen, EISDIR));
    if (!S_ISREG(info.st_mode))
        return refuse(why, failure(ResourceUpdateError::NotRegularFile));
    size = std::uint64_t(info.st_size);
    const int flags = ::fcntl(file, F_GETFL);
    if (flags >= 0)
        ::fcntl(file, F_SETFL, flags & ~O_NONBLOCK);
    // Read-only for its owner is read-only for everybody, as Windows' read-only attribute
    // holds even for administrators; otherwise the caller must be allowed to write it.
    if (!(info.st_mode & S_IWUSR))
        return refuse(why, failure(ResourceUpdateError::ReadOnly));
    if (::faccessat(AT_FDCWD, QFile::encodeName(real).constData(), W_OK, AT_EACCESS) != 0)
        return refuse(why, failure(ResourceUpdateError::NotWritable, errno));
    return true;
}

namespace {
// The file is still the one opened, and no other program holds a lock on it.
bool unchangedAndFree(const UpdateSys &u, UpdateFailure *why)
{
    struct stat now = {};
    if (::stat(QFile::encodeName(u.real).constData(), &now) != 0 || now.st_ino != u.info.st_ino
        || now.st_dev != u.info.st_dev || now.st_size != u.info.st_size
        || now.st_mtim.tv_sec != u.info.st_mtim.tv_sec
        || now.st_mtim.tv_nsec != u.info.st_mtim.tv_nsec)
        return refuse(why, failure(ResourceUpdateError::Changed));
    // Another program holding a lock on it is using it, as a running program on Windows.
    if (::flock(u.file, LOCK_EX | LOCK_NB) != 0)
        return refuse(why, failure(ResourceUpdateError::InUse, errno));
    return true;
}
} // namespace

bool UpdateSys::writePlan(const pe::WritePlan &plan, UpdateFailure *why)
{
    if (!unchangedAndFree(*this, why))
        return false;
    const QFileInfo fi(real);
    const QString folder = shownPath(fi.absolutePath());
    AtomicReplace replace;
    if (!replace.open(QFile::encodeName(fi.absolutePath()), QFile::encodeName(fi.fileName()), info))
        return refuse(why, replaceFailure(replace.failedStep(), replace.error(), folder));
    const int out = replace.fd();

    // Where the file system shares blocks between files, the copied ranges share them; the
    // bytes are the same either way.
    const std::uint64_t blk = g_cloning == Cloning::Off ? 0 : cloneBlockSize(file, out, size);
    std::vector<std::uint8_t> head;
    const PlanOutcome written = writePlanToFile(file, out, plan, size, blk, &head);
    g_lastCloned = written.cloned;
    replace.setHead(head);
    const bool ok = written.ok || replace.fail(written.error);
    if (!ok || !replace.commit())
        return refuse(why, replaceFailure(replace, folder));
    return true;
}

} // namespace kvt::platform
