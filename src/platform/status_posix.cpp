// SPDX-License-Identifier: MIT
// errno as the platform layer's shared codes.
#include "platform/status_p.h"

#include <cerrno>

namespace kvt::platform {

QString systemMessage_sys(qint64 error)
{
    return qt_error_string(int(error));
}

Status systemError_sys(qint64 error, const QString &path, Error fallback)
{
    switch (error) {
    case ENOENT:
        return Status::failure(Error::NotFound, path);
    case ENOTDIR:
        return Status::failure(Error::PathNotAFolder, path);
    case EACCES:
    case EPERM:
        return Status::failure(Error::AccessDenied, path);
    case EWOULDBLOCK:
    case ETXTBSY:
        return Status::failure(Error::InUse, path);
    case EROFS:
        return Status::failure(Error::ReadOnlyFileSystem, path);
    case ENOSPC:
    case EDQUOT:
        return Status::failure(Error::NoSpace, path);
    case EISDIR:
        return Status::failure(Error::IsAFolder, path);
    case ENAMETOOLONG:
        return Status::failure(Error::NameTooLong, path);
    case ELOOP:
        return Status::failure(Error::LinkLoop, path);
    case ENXIO:
    case ENODEV:
        return Status::failure(Error::NotARegularFile, path);
    case EMFILE:
    case ENFILE:
        return Status::failure(Error::TooManyOpenFiles, path);
    case EIO:
        return Status::failure(Error::ReadFailed, path);
    default:
        return Status::failure(fallback, path, systemMessage_sys(error));
    }
}

} // namespace kvt::platform
