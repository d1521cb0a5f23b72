// SPDX-License-Identifier: MIT
#include "platform/user_folders_p.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kvt::platform {

QString userDataFolder()
{
    const QString set = qEnvironmentVariable("XDG_DATA_HOME");
    if (QDir::isAbsolutePath(set))
        return QDir::cleanPath(set);
    return QDir::homePath() + QLatin1String("/.local/share");
}

bool folderRefusesFiles(const QString &folder)
{
    // Asked, not tried: a folder that may be written is left as it was.
    if (::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), W_OK, AT_EACCESS) == 0)
        return false;
    return errno == EACCES || errno == EPERM || errno == EROFS;
}

} // namespace kvt::platform
