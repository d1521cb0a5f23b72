// SPDX-License-Identifier: MIT
#include "platform/user_folders_p.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/time.h>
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

bool onReadOnlyFileSystem(const QString &path)
{
    struct statvfs fs = {};
    return ::statvfs(QFile::encodeName(path).constData(), &fs) == 0 && (fs.f_flag & ST_RDONLY);
}

void touchFolder(const QString &folder)
{
    (void)::utimes(QFile::encodeName(folder).constData(), nullptr);
}

} // namespace kvt::platform
