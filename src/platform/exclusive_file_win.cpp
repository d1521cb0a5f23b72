// SPDX-License-Identifier: MIT
// Win32 form: CreateFileW with share mode 0, as a read-only exclusive open does. Anything
// but a disk file (a pipe, a device, a folder) is refused, as on POSIX.
#include "platform/exclusive_file_p.h"

#include "platform/error_report_p.h"

#include <QtCore/QDir>

#include <windows.h>

namespace kvt::platform {

namespace {
QString describe(DWORD err, const QString &path)
{
    const QString shown = shownPath(path);
    switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
        return QStringLiteral("%1 was not found.").arg(shown);
    case ERROR_DIRECTORY:
        return QStringLiteral("%1 was not found: a part of its path is not a folder.").arg(shown);
    case ERROR_ACCESS_DENIED:
        return QStringLiteral("Access to %1 was denied.").arg(shown);
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return QStringLiteral("%1 is in use by another program.").arg(shown);
    case ERROR_FILENAME_EXCED_RANGE:
        return QStringLiteral("%1 could not be opened: its name is too long.").arg(shown);
    case ERROR_INVALID_NAME:
        return QStringLiteral("%1 could not be opened: its name is not valid.").arg(shown);
    case ERROR_CANT_RESOLVE_FILENAME:
        return QStringLiteral("%1 could not be opened: its path has too many levels of symbolic "
                              "links.").arg(shown);
    case ERROR_TOO_MANY_OPEN_FILES:
        return QStringLiteral("%1 could not be opened: too many files are open.").arg(shown);
    default:
        return QStringLiteral("A read error occurred on %1 (error %2).").arg(shown).arg(err);
    }
}

bool fail(FileError *error, DWORD err, const QString &path)
{
    if (error)
        error->description = describe(err, path);
    return false;
}

bool failWith(FileError *error, const QString &description)
{
    if (error)
        error->description = description;
    return false;
}

HANDLE handleOf(qintptr h)
{
    return reinterpret_cast<HANDLE>(h);
}
} // namespace

ExclusiveFile::~ExclusiveFile()
{
    if (m_handle != -1)
        CloseHandle(handleOf(m_handle));
}

bool ExclusiveFile::open(const QString &path, FileError *error)
{
    m_path = path;
    const QString native = QDir::toNativeSeparators(path);
    HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(native.utf16()), GENERIC_READ, 0, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        // A folder cannot be opened as a file: say so rather than "access denied".
        const DWORD attributes = GetFileAttributesW(reinterpret_cast<LPCWSTR>(native.utf16()));
        if (err == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES
            && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return failWith(error, QStringLiteral("%1 is a folder, not a file.").arg(shownPath(path)));
        return fail(error, err, path);
    }
    // Pipes and devices (NUL, CON, COM1) never end or are not files: only a disk file is read.
    const DWORD type = GetFileType(h);
    if (type != FILE_TYPE_DISK) {
        CloseHandle(h);
        const QString shown = shownPath(path);
        if (type == FILE_TYPE_PIPE)
            return failWith(error, QStringLiteral("%1 is a pipe, not a regular file.").arg(shown));
        if (type == FILE_TYPE_CHAR)
            return failWith(error, QStringLiteral("%1 is a device, not a regular file.").arg(shown));
        return failWith(error, QStringLiteral("%1 is not a regular file.").arg(shown));
    }
    m_handle = reinterpret_cast<qintptr>(h);
    return true;
}

qint64 ExclusiveFile::read(void *buffer, qint64 n, FileError *error)
{
    qint64 done = 0;
    while (done < n) {
        DWORD chunk = DWORD(qMin<qint64>(n - done, 1 << 30));
        DWORD got = 0;
        if (!ReadFile(handleOf(m_handle), static_cast<char *>(buffer) + done, chunk, &got, nullptr)) {
            fail(error, GetLastError(), m_path);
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
    LARGE_INTEGER to;
    to.QuadPart = offset;
    if (!SetFilePointerEx(handleOf(m_handle), to, nullptr, FILE_BEGIN))
        return fail(error, GetLastError(), m_path);
    return true;
}

qint64 ExclusiveFile::size() const
{
    LARGE_INTEGER sz;
    return GetFileSizeEx(handleOf(m_handle), &sz) ? qint64(sz.QuadPart) : -1;
}

bool ExclusiveFile::close(FileError *error)
{
    if (m_handle == -1)
        return true;
    HANDLE h = handleOf(m_handle);
    m_handle = -1;
    if (!CloseHandle(h))
        return fail(error, GetLastError(), m_path);
    return true;
}

bool ExclusiveFile::isOpen() const
{
    return m_handle != -1;
}

} // namespace kvt::platform
