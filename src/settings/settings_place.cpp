// SPDX-License-Identifier: MIT
#include "settings/settings_place_p.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>

#ifdef Q_OS_WIN
#include <QtCore/QTemporaryFile>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kvt::settings {

namespace {
constexpr int kNameChars = 40;
constexpr int kHashDigits = 16;

// The folder's last name as a file name on every system: letters, digits, ' ', '.', '-'
// and '_' kept, anything else '_'; no dot or space at the end (Windows drops them).
QString readableName(const QString &folder)
{
    QString name;
    for (const QChar c : QFileInfo(folder).fileName().left(kNameChars)) {
        const bool kept = c.isLetterOrNumber() || c == QLatin1Char(' ') || c == QLatin1Char('.')
                          || c == QLatin1Char('-') || c == QLatin1Char('_');
        name += kept ? c : QLatin1Char('_');
    }
    while (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        name.chop(1);
    return name.isEmpty() ? QStringLiteral("folder") : name;
}

// The folder's path as the system tells one folder from another: links resolved, and on
// Windows, whose file names ignore case, in one case.
QString identity(const QString &folder)
{
    const QFileInfo info(folder);
    const QString canonical = info.canonicalFilePath();
    QString path = canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
#ifdef Q_OS_WIN
    path = path.toLower();
#endif
    return path;
}

// "./icon/" in native separators, as the icon folder has always been named.
QString relativeIconFolder()
{
    return QStringLiteral(".") + QDir::separator() + QStringLiteral("icon") + QDir::separator();
}

QString absoluteFolder(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}
} // namespace

QString userDataFolder()
{
#ifdef Q_OS_WIN
    const QString set = qEnvironmentVariable("LOCALAPPDATA");
    if (QDir::isAbsolutePath(set))
        return QDir::cleanPath(QDir::fromNativeSeparators(set));
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
#else
    const QString set = qEnvironmentVariable("XDG_DATA_HOME");
    if (QDir::isAbsolutePath(set))
        return QDir::cleanPath(set);
    return QDir::homePath() + QLatin1String("/.local/share");
#endif
}

QString perUserFolder(const QString &workingFolder)
{
    const QByteArray hash =
        QCryptographicHash::hash(identity(workingFolder).toUtf8(), QCryptographicHash::Sha256)
            .toHex();
    const QString key = readableName(workingFolder) + QLatin1Char('-')
                        + QString::fromLatin1(hash.left(kHashDigits));
    return userDataFolder() + QLatin1Char('/') + QLatin1String(kPerUserFolderName)
           + QLatin1Char('/') + key;
}

bool folderRefusesFiles(const QString &folder)
{
#ifdef Q_OS_WIN
    // Folder rights are not told without trying: a probe that is removed again.
    QTemporaryFile probe(QDir(folder).absoluteFilePath(QStringLiteral(".kvt-probe-XXXXXX")));
    return !probe.open();
#else
    // Asked, not tried: a folder that may be written is left as it was.
    if (::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), W_OK, AT_EACCESS) == 0)
        return false;
    return errno == EACCES || errno == EPERM || errno == EROFS;
#endif
}

QString SettingsPlace::iconFolder() const
{
    QString folder = QFileInfo(perUser ? QFileInfo(file).absolutePath() + QStringLiteral("/icon/")
                                       : relativeIconFolder())
                         .absoluteFilePath();
    // Not every system's file library keeps the trailing separator.
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

QString SettingsPlace::iconPath(const QString &name) const
{
    if (!perUser) {
        // As always: "./icon/" and the name, resolved against the current folder.
        return QFileInfo(relativeIconFolder() + name).absoluteFilePath();
    }
    const QString here = QFileInfo(iconFolder() + name).absoluteFilePath();
    if (name.isEmpty() || QFileInfo::exists(here))
        return here;
    const QString earlier = QDir(workingFolder).absoluteFilePath(QStringLiteral("icon/") + name);
    return QFileInfo(earlier).isFile() ? earlier : here;
}

SettingsPlace settingsPlace(const QString &workingFolder)
{
    SettingsPlace place;
    place.workingFolder = absoluteFolder(workingFolder);
    place.workingFile =
        QDir(place.workingFolder).absoluteFilePath(QLatin1String(kSettingsFileName));
    const QString own =
        QDir(perUserFolder(place.workingFolder)).absoluteFilePath(QLatin1String(kSettingsFileName));
    place.perUser = QFileInfo::exists(own) || folderRefusesFiles(place.workingFolder);
    place.file = place.perUser ? own : place.workingFile;
    return place;
}

} // namespace kvt::settings
