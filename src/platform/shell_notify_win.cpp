// SPDX-License-Identifier: MIT
#include "platform/shell_notify_p.h"

#include <QtCore/QDir>

#include <windows.h>

#include <shlobj.h>

namespace kvt::platform {

void notifyShellOfUpdate(const QString &path)
{
    const std::wstring wide = QDir::toNativeSeparators(path).toStdWString();
    SHChangeNotify(SHCNE_UPDATEITEM, SHCNF_PATHW | SHCNF_FLUSHNOWAIT, wide.c_str(), nullptr);
}

void notifyShellOfNewImage(const QString &iconFile, int index)
{
    const std::wstring wide = QDir::toNativeSeparators(iconFile).toStdWString();
    const int image = Shell_GetCachedImageIndexW(wide.c_str(), index, 0);
    if (image >= 0)
        SHUpdateImageW(wide.c_str(), index, 0, image);
}

} // namespace kvt::platform
