// SPDX-License-Identifier: MIT
// POSIX steps: a read-only, non-blocking open (a pipe without a writer cannot hold it),
// then a non-blocking exclusive flock, so a file that another handle holds locked is
// refused as Windows refuses a file opened elsewhere.
#include "platform/exclusive_file_p.h"

#include <QtCore/QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvt::platform {

namespace {
Status readError(int err, const QString &path)
{
    return Status::failure(Error::ReadFailed, path,
                           err == EIO ? QString() : systemMessage_sys(err));
}
} // namespace

Status ExclusiveFile::open_sys(Kind *kind)
{
    const QByteArray name = QFile::encodeName(m_path);
    // A terminal never becomes the controlling one.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return systemError_sys(errno, m_path, Error::OpenFailed);
    m_handle = fd;
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return systemError_sys(errno, m_path, Error::OpenFailed);
    if (S_ISREG(st.st_mode))
        *kind = Kind::Regular;
    else if (S_ISDIR(st.st_mode))
        *kind = Kind::Folder;
    else if (S_ISFIFO(st.st_mode))
        *kind = Kind::Pipe;
    else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        *kind = Kind::Device;
    else if (S_ISSOCK(st.st_mode))
        *kind = Kind::Socket;
    else
        *kind = Kind::Other;
    return Status::okay();
}

Status ExclusiveFile::lock_sys()
{
    const int fd = int(m_handle);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return systemError_sys(errno, m_path, Error::OpenFailed);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return systemError_sys(errno, m_path, Error::OpenFailed);
    return Status::okay();
}

Status ExclusiveFile::readSome_sys(void *buffer, qint64 n, qint64 *got)
{
    for (;;) {
        const ssize_t r = ::read(int(m_handle), buffer, size_t(n));
        if (r >= 0) {
            *got = qint64(r);
            return Status::okay();
        }
        if (errno != EINTR)
            return readError(errno, m_path);
    }
}

Status ExclusiveFile::seek_sys(qint64 offset)
{
    if (::lseek(int(m_handle), off_t(offset), SEEK_SET) < 0)
        return readError(errno, m_path);
    return Status::okay();
}

qint64 ExclusiveFile::size_sys() const
{
    struct stat st;
    return ::fstat(int(m_handle), &st) == 0 ? qint64(st.st_size) : -1;
}

Status ExclusiveFile::close_sys()
{
    const int fd = int(m_handle);
    m_handle = -1;
    if (::close(fd) != 0)
        return readError(errno, m_path);
    return Status::okay();
}

} // namespace kvt::platform
