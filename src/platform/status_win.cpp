// SPDX-License-Identifier: MIT
// GetLastError() as the platform layer's shared codes.
#include "platform/status_p.h"

#include <windows.h>

namespace kvt::platform {

QString systemMessage_sys(qint64 error)
{
    return qt_error_string(int(error));
}

Status systemError_sys(qint64 error, const QString &path, Error fallback)
{
    switch (DWORD(error)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
        return Status::failure(Error::NotFound, path);
    case ERROR_DIRECTORY: // "the directory name is invalid": a folder was expected
        return Status::failure(Error::PathNotAFolder, path);
    case ERROR_ACCESS_DENIED:
        return Status::failure(Error::AccessDenied, path);
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE: // a section (a loaded image or a data mapping) holds it
        return Status::failure(Error::InUse, path);
    case ERROR_WRITE_PROTECT:
        return Status::failure(Error::ReadOnlyFileSystem, path);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return Status::failure(Error::NoSpace, path);
    case ERROR_FILENAME_EXCED_RANGE:
        return Status::failure(Error::NameTooLong, path);
    case ERROR_INVALID_NAME:
        return Status::failure(Error::InvalidName, path);
    case ERROR_CANT_RESOLVE_FILENAME:
        return Status::failure(Error::LinkLoop, path);
    case ERROR_TOO_MANY_OPEN_FILES:
        return Status::failure(Error::TooManyOpenFiles, path);
    default:
        return Status::failure(fallback, path, systemMessage_sys(error));
    }
}

} // namespace kvt::platform
