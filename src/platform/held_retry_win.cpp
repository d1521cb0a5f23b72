// SPDX-License-Identifier: MIT
#include "platform/held_retry_p.h"

#include "platform/atomic_replace_p.h"

#include <QtCore/QDir>

#include <windows.h>

namespace kvt::platform {

int readerWaitMs()
{
    return 3000;
}

bool heldForAMoment(const QString &path)
{
    const unsigned long err = writeAccessError(QDir::toNativeSeparators(path).toStdWString());
    return err == 0 || isHeldError(err);
}

bool removeHeldForAMoment(const QString &path)
{
    const std::wstring wide = QDir::toNativeSeparators(path).toStdWString();
    return retryWhileHeld([&] {
               if (DeleteFileW(wide.c_str()))
                   return Attempt::Done;
               return isHeldError(GetLastError()) ? Attempt::Held : Attempt::Failed;
           })
           == Attempt::Done;
}

} // namespace kvt::platform
