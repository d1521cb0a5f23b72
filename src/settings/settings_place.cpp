// SPDX-License-Identifier: MIT
#include "settings/settings_place_p.h"

#include "platform/paths_p.h"
#include "platform/user_folders_p.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>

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
    const QString path = canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
    return platform::pathCaseSensitivity() == Qt::CaseInsensitive ? path.toLower() : path;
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

QString perUserFolder(const QString &workingFolder)
{
    const QByteArray hash =
        QCryptographicHash::hash(identity(workingFolder).toUtf8(), QCryptographicHash::Sha256)
            .toHex();
    const QString key = readableName(workingFolder) + QLatin1Char('-')
                        + QString::fromLatin1(hash.left(kHashDigits));
    return platform::userDataFolder() + QLatin1Char('/') + QLatin1String(kPerUserFolderName)
           + QLatin1Char('/') + key;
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
    place.perUser = QFileInfo::exists(own) || platform::folderRefusesFiles(place.workingFolder);
    place.file = place.perUser ? own : place.workingFile;
    return place;
}

} // namespace kvt::settings
