// SPDX-License-Identifier: MIT
#include "platform/user_folders_p.h"

#include <QtCore/QDir>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryFile>

namespace kvt::platform {

QString userDataFolder()
{
    const QString set = qEnvironmentVariable("LOCALAPPDATA");
    if (QDir::isAbsolutePath(set))
        return QDir::cleanPath(QDir::fromNativeSeparators(set));
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

bool folderRefusesFiles(const QString &folder)
{
    // Folder rights are not told without trying: a probe that is removed again.
    QTemporaryFile probe(QDir(folder).absoluteFilePath(QStringLiteral(".kvt-probe-XXXXXX")));
    return !probe.open();
}

bool onReadOnlyFileSystem(const QString &)
{
    return false;
}

void touchFolder(const QString &) { }

} // namespace kvt::platform
