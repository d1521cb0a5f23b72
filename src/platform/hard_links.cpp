// SPDX-License-Identifier: MIT
#include "platform/hard_links_p.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace kvt::platform {

int otherHardLinks(const QString &path)
{
#ifdef _WIN32
    const HANDLE h =
        CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()), 0,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION info = {};
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    return ok && info.nNumberOfLinks > 1 ? int(info.nNumberOfLinks - 1) : 0;
#else
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return st.st_nlink > 1 ? int(st.st_nlink - 1) : 0;
#endif
}

} // namespace kvt::platform
