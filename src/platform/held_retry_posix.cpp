// SPDX-License-Identifier: MIT
#include "platform/held_retry_p.h"

#include <QtCore/QFile>

namespace kvt::platform {

int readerWaitMs()
{
    return 0;
}

bool heldForAMoment(const QString &)
{
    return false;
}

// Nothing holds a file against its removal here.
bool removeHeldForAMoment(const QString &path)
{
    return QFile::remove(path);
}

} // namespace kvt::platform
