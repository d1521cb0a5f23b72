// SPDX-License-Identifier: MIT
#include "platform/shell_notify_p.h"

#include <QtCore/QDir>

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

namespace kvt::platform {

void notifyShellOfUpdate(const QString &path)
{
    const std::wstring wide = QDir::toNativeSeparators(path).toStdWString();
    SHChangeNotify(SHCNE_UPDATEITEM, SHCNF_PATHW | SHCNF_FLUSHNOWAIT, wide.c_str(), nullptr);
}

void notifyShellOfNewImage(const QString &iconFile, int index)
{
    // The image list's index as SHGetFileInfoW tells it (Shell_GetCachedImageIndexW is
    // not in every shell32); the shell wants COM on the thread for it.
    const std::wstring wide = QDir::toNativeSeparators(iconFile).toStdWString();
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    SHFILEINFOW info {};
    if (SHGetFileInfoW(wide.c_str(), 0, &info, sizeof info, SHGFI_SYSICONINDEX) != 0)
        SHUpdateImageW(wide.c_str(), index, 0, info.iIcon);
    if (SUCCEEDED(com))
        CoUninitialize();
}

} // namespace kvt::platform
