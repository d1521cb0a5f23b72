// SPDX-License-Identifier: MIT
// Win32 steps: CreateFileW with share mode 0, as a read-only exclusive open does; the
// handle is exclusive from the start.
#include "platform/exclusive_file_p.h"

#include <QtCore/QDir>

#include <windows.h>

namespace kvt::platform {

namespace {
HANDLE handleOf(qintptr h)
{
    return reinterpret_cast<HANDLE>(h);
}

Status readError(DWORD err, const QString &path)
{
    return Status::failure(Error::ReadFailed, path, systemMessage_sys(err));
}
} // namespace

Status ExclusiveFile::open_sys(Kind *kind)
{
    const QString native = QDir::toNativeSeparators(m_path);
    const auto *name = reinterpret_cast<LPCWSTR>(native.utf16());
    HANDLE h =
        CreateFileW(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        // A folder cannot be opened as a file: say so rather than "access denied".
        const DWORD attributes = GetFileAttributesW(name);
        if (err == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES
            && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return Status::failure(Error::IsAFolder, m_path);
        return systemError_sys(err, m_path, Error::OpenFailed);
    }
    m_handle = reinterpret_cast<qintptr>(h);
    switch (GetFileType(h)) {
    case FILE_TYPE_DISK:
        *kind = Kind::Regular;
        break;
    case FILE_TYPE_PIPE:
        *kind = Kind::Pipe;
        break;
    case FILE_TYPE_CHAR: // NUL, CON, COM1
        *kind = Kind::Device;
        break;
    default:
        *kind = Kind::Other;
    }
    return Status::okay();
}

Status ExclusiveFile::lock_sys()
{
    return Status::okay(); // share mode 0 at the open
}

Status ExclusiveFile::readSome_sys(void *buffer, qint64 n, qint64 *got)
{
    const DWORD chunk = DWORD(qMin<qint64>(n, 1 << 30));
    DWORD read = 0;
    if (!ReadFile(handleOf(m_handle), buffer, chunk, &read, nullptr))
        return readError(GetLastError(), m_path);
    *got = qint64(read);
    return Status::okay();
}

Status ExclusiveFile::seek_sys(qint64 offset)
{
    LARGE_INTEGER to;
    to.QuadPart = offset;
    if (!SetFilePointerEx(handleOf(m_handle), to, nullptr, FILE_BEGIN))
        return readError(GetLastError(), m_path);
    return Status::okay();
}

qint64 ExclusiveFile::size_sys() const
{
    LARGE_INTEGER sz;
    return GetFileSizeEx(handleOf(m_handle), &sz) ? qint64(sz.QuadPart) : -1;
}

Status ExclusiveFile::close_sys()
{
    HANDLE h = handleOf(m_handle);
    m_handle = -1;
    if (!CloseHandle(h))
        return readError(GetLastError(), m_path);
    return Status::okay();
}

} // namespace kvt::platform
