// SPDX-License-Identifier: MIT
// Win32 form: MessageBoxW with an OK button, as a reported file exception shows.
#include "platform/error_report_p.h"

#include <QtCore/QCoreApplication>

#include <windows.h>

namespace kvt::platform {

void showFileError_sys(const QString &description)
{
    const QString title = QCoreApplication::applicationName();
    MessageBoxW(nullptr, reinterpret_cast<LPCWSTR>(description.utf16()),
                reinterpret_cast<LPCWSTR>(title.utf16()), MB_OK | MB_ICONEXCLAMATION);
}

} // namespace kvt::platform
