// SPDX-License-Identifier: MIT
// What the shared sentences say about a GetLastError() value, for both Windows updaters.
#include "platform/resource_update_sys_p.h"

#include <windows.h>

namespace kvt::platform {

// Translates GetLastError() values for the shared sentences: osCause_sys() sorts codes with a
// common meaning into causes, and osErrorText_sys() fetches the system's own text for a code.
// Codes not listed become OsCause::Other.
OsCause osCause_sys(int err)
{
    switch (DWORD(err)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
        return OsCause::NotFound;
    case ERROR_ACCESS_DENIED:
        return OsCause::AccessDenied;
    case ERROR_WRITE_PROTECT:
        return OsCause::ReadOnlyFileSystem;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return OsCause::NoSpace;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return OsCause::InUse;
    case ERROR_DIRECTORY:
        return OsCause::IsFolder;
    default:
        return OsCause::Other; // FormatMessage's text, in the system's language
    }
}

QString osErrorText_sys(int err)
{
    wchar_t *buf = nullptr;
    // With ALLOCATE_BUFFER the call stores the address of its own buffer in buf, hence the cast.
    // IGNORE_INSERTS is needed because no arguments are supplied for placeholders in the message.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, DWORD(err), 0, reinterpret_cast<wchar_t *>(&buf), 0, nullptr);
    QString text =
        n ? QString::fromWCharArray(buf, int(n)).trimmed() : QStringLiteral("error %1").arg(err);
    if (buf)
        LocalFree(buf);
    // Lets the text stand inside a sentence or parentheses. It works only after trimmed(), as
    // system messages end in a line break behind the period.
    while (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

} // namespace kvt::platform
