// SPDX-License-Identifier: MIT
// The exclusive read, the same on every platform: open, refuse anything but a regular
// file, make the handle exclusive, then read to the end or the count.
#include "platform/exclusive_file_p.h"

namespace kvt::platform {

ExclusiveFile::~ExclusiveFile()
{
    if (isOpen())
        (void)close_sys();
}

Status ExclusiveFile::open(const QString &path)
{
    if (isOpen())
        (void)close_sys();
    m_path = path;
    if (path.isEmpty())
        return Status::failure(Error::InvalidArgument, path);
    Kind kind = Kind::Other;
    Status st = open_sys(&kind);
    if (!st) {
        if (isOpen())
            (void)close_sys();
        return st;
    }
    // Pipes, devices and folders never end or are not files: only a regular file is read.
    if (kind != Kind::Regular) {
        (void)close_sys();
        switch (kind) {
        case Kind::Folder:
            return Status::failure(Error::IsAFolder, path);
        case Kind::Pipe:
            return Status::failure(Error::IsAPipe, path);
        case Kind::Device:
            return Status::failure(Error::IsADevice, path);
        case Kind::Socket:
            return Status::failure(Error::IsASocket, path);
        default:
            return Status::failure(Error::NotARegularFile, path);
        }
    }
    st = lock_sys();
    if (!st)
        (void)close_sys();
    return st;
}

Status ExclusiveFile::read(void *buffer, qint64 n, qint64 *done)
{
    *done = 0;
    if (!isOpen())
        return Status::failure(Error::ReadFailed, m_path);
    while (*done < n) {
        qint64 got = 0;
        const Status st = readSome_sys(static_cast<char *>(buffer) + *done, n - *done, &got);
        if (!st)
            return st;
        if (got == 0)
            break;
        *done += got;
    }
    return Status::okay();
}

Status ExclusiveFile::seek(qint64 offset)
{
    if (!isOpen() || offset < 0)
        return Status::failure(Error::ReadFailed, m_path);
    return seek_sys(offset);
}

qint64 ExclusiveFile::size() const
{
    return isOpen() ? size_sys() : -1;
}

Status ExclusiveFile::close()
{
    return isOpen() ? close_sys() : Status::okay();
}

bool ExclusiveFile::isOpen() const
{
    return m_handle != -1;
}

} // namespace kvt::platform
