// SPDX-License-Identifier: MIT
// POSIX form: read-only open plus a non-blocking exclusive flock, so a file that
// another handle holds locked is refused as Windows refuses a file opened elsewhere.
// Anything but a regular file (a pipe, a device, a folder) is refused.
#include "platform/exclusive_file_p.h"

#include "platform/error_report_p.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvt::platform {

namespace {
// Why `path` could not be opened, in words the user can act on.
QString describeOpen(int err, const QString &path)
{
    const QString shown = shownPath(path);
    switch (err) {
    case ENOENT:
        return QStringLiteral("%1 was not found.").arg(shown);
    case ENOTDIR:
        return QStringLiteral("%1 was not found: a part of its path is not a folder.").arg(shown);
    case EACCES:
    case EPERM:
        return QStringLiteral("Access to %1 was denied.").arg(shown);
    case EWOULDBLOCK:
        return QStringLiteral("%1 is in use by another program.").arg(shown);
    case EISDIR:
        return QStringLiteral("%1 is a folder, not a file.").arg(shown);
    case ENAMETOOLONG:
        return QStringLiteral("%1 could not be opened: its name is too long.").arg(shown);
    case ELOOP:
        return QStringLiteral("%1 could not be opened: its path has too many levels of symbolic "
                              "links.").arg(shown);
    case ENXIO:
    case ENODEV:
        return QStringLiteral("%1 is not a regular file.").arg(shown);
    case EMFILE:
    case ENFILE:
        return QStringLiteral("%1 could not be opened: too many files are open.").arg(shown);
    case EIO:
        return QStringLiteral("A read error occurred on %1.").arg(shown);
    default:
        return QStringLiteral("%1 could not be opened: %2.").arg(shown, escapeControls(qt_error_string(err)));
    }
}

// What a file that is not a regular file is, for the refusal.
QString describeKind(mode_t mode, const QString &path)
{
    const QString shown = shownPath(path);
    if (S_ISDIR(mode))
        return QStringLiteral("%1 is a folder, not a file.").arg(shown);
    if (S_ISFIFO(mode))
        return QStringLiteral("%1 is a pipe, not a regular file.").arg(shown);
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("%1 is a device, not a regular file.").arg(shown);
    if (S_ISSOCK(mode))
        return QStringLiteral("%1 is a socket, not a regular file.").arg(shown);
    return QStringLiteral("%1 is not a regular file.").arg(shown);
}

QString describeRead(int err, const QString &path)
{
    const QString shown = shownPath(path);
    if (err == EIO)
        return QStringLiteral("A read error occurred on %1.").arg(shown);
    return QStringLiteral("A read error occurred on %1: %2.").arg(shown, escapeControls(qt_error_string(err)));
}

bool fail(FileError *error, const QString &description)
{
    if (error)
        error->description = description;
    return false;
}
} // namespace

ExclusiveFile::~ExclusiveFile()
{
    if (m_handle >= 0)
        ::close(int(m_handle));
}

bool ExclusiveFile::open(const QString &path, FileError *error)
{
    m_path = path;
    const QByteArray name = QFile::encodeName(path);
    // Non-blocking, so that a pipe without a writer cannot hold the open; a terminal never
    // becomes the controlling one.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return fail(error, describeOpen(errno, path));
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(error, describeOpen(err, path));
    }
    // Pipes, devices and folders never end or are not files: only a regular file is read.
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(error, describeKind(st.st_mode, path));
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(error, describeOpen(err, path));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(error, describeOpen(err, path));
    }
    m_handle = fd;
    return true;
}

qint64 ExclusiveFile::read(void *buffer, qint64 n, FileError *error)
{
    qint64 done = 0;
    while (done < n) {
        const ssize_t got = ::read(int(m_handle), static_cast<char *>(buffer) + done, size_t(n - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            fail(error, describeRead(errno, m_path));
            return -1;
        }
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

bool ExclusiveFile::seek(qint64 offset, FileError *error)
{
    if (::lseek(int(m_handle), off_t(offset), SEEK_SET) < 0)
        return fail(error, describeRead(errno, m_path));
    return true;
}

qint64 ExclusiveFile::size() const
{
    struct stat st;
    return ::fstat(int(m_handle), &st) == 0 ? qint64(st.st_size) : -1;
}

bool ExclusiveFile::close(FileError *error)
{
    if (m_handle < 0)
        return true;
    const int fd = int(m_handle);
    m_handle = -1;
    if (::close(fd) != 0)
        return fail(error, describeRead(errno, m_path));
    return true;
}

bool ExclusiveFile::isOpen() const
{
    return m_handle >= 0;
}

} // namespace kvt::platform
