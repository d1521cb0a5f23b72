// SPDX-License-Identifier: MIT
// The icon of a program that is not a Windows executable: installed in the user's hicolor
// icon theme under a name of its own, and named by the desktop entries that launch it.
#include "apply/desktop_entries_p.h"
#include "apply/icon_convert_p.h"
#include "apply/icon_target_p.h"

#include "platform/error_report_p.h"
#include "platform/shell_link_p.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMap>
#include <QtCore/QProcess>
#include <QtCore/QSaveFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryFile>

#ifndef Q_OS_WIN
#include <sys/time.h>
#endif

namespace kvt::apply {

namespace {
// The icon cache refresh is a courtesy: it may not hold up the host for long.
constexpr int kCacheRefreshMs = 30000;

QString shown(const QString &path)
{
    return platform::shownPath(path);
}

// Replaces `path` in one step (a temporary beside it, renamed over it). Empty, else why.
QString replaceWhole(const QString &path, const QByteArray &bytes)
{
    if (!QDir().mkpath(QFileInfo(path).path()))
        return QStringLiteral("%1 cannot be created").arg(shown(QFileInfo(path).path()));
    if (QFileInfo(path).isSymLink()) {
        // A link (to a system entry, say) is replaced itself; what it points to stays.
        QTemporaryFile t(QFileInfo(path).path() + QLatin1String("/.kvt-XXXXXX"));
        if (!t.open() || t.write(bytes) != bytes.size() || !t.flush())
            return QStringLiteral("%1 cannot be written: %2").arg(shown(path), t.errorString());
        t.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                         | QFile::ReadOther);
        if (const platform::Status st = platform::replaceFile(t.fileName(), path); !st)
            return QStringLiteral("%1 cannot be written: %2").arg(shown(path), st.text());
        t.setAutoRemove(false);
        return QString();
    }
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        return QStringLiteral("%1 cannot be written: %2").arg(shown(path), f.errorString());
    return QString();
}

void touchFolder(const QString &folder)
{
#ifndef Q_OS_WIN
    (void)::utimes(QFile::encodeName(folder).constData(), nullptr);
#else
    Q_UNUSED(folder);
#endif
}

// Refreshes the theme's cache where the tool is installed; empty, else why.
QString refreshIconCache(const QString &themeDir)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("gtk-update-icon-cache"));
    if (tool.isEmpty())
        return QString();
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(tool, {QStringLiteral("-q"), QStringLiteral("-t"), themeDir});
    if (!p.waitForStarted(kCacheRefreshMs))
        return QStringLiteral("gtk-update-icon-cache did not start");
    if (!p.waitForFinished(kCacheRefreshMs)) {
        p.kill();
        p.waitForFinished();
        return QStringLiteral("gtk-update-icon-cache did not finish");
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        const QString said = QString::fromLocal8Bit(p.readAll()).simplified();
        return QStringLiteral("gtk-update-icon-cache failed%1")
            .arg(said.isEmpty() ? QString() : QStringLiteral(": ") + said);
    }
    return QString();
}

struct PendingFile
{
    QString path;
    QByteArray bytes;
};

// The theme's PNG of each square image of the icon, named `name` (*error as
// squareIconPngs leaves it).
QList<PendingFile> themeIcons(const QByteArray &ico, const QString &theme, const QString &name,
                              QString *error)
{
    const QMap<int, QByteArray> images = squareIconPngs(ico, error);
    QList<PendingFile> icons;
    for (auto it = images.constBegin(); it != images.constEnd(); ++it) {
        const QString size = QStringLiteral("%1x%1").arg(it.key());
        icons.append({QStringLiteral("%1/%2/apps/%3.png").arg(theme, size, name), it.value()});
    }
    return icons;
}

// Every desktop entry that launches the program, with Icon=name.
QList<PendingFile> launchersNaming(const QString &exePath, const QString &name)
{
    QList<PendingFile> entries;
    const std::string iconValue = formats::desktop::escapeValue(name.toStdString());
    for (const DesktopEntry &e : entriesLaunching(exePath)) {
        const std::string next = formats::desktop::withValue(e.file, "Icon", iconValue);
        // A system entry is shadowed by a user entry of the same desktop file ID.
        const QString path =
            e.userOwned ? e.path : dataHome() + QLatin1String("/applications/") + e.relativePath;
        entries.append({path, QByteArray::fromStdString(next)});
    }
    return entries;
}

// Removes the theme's `name` icons at sizes the new icon does not have, which would keep
// showing the old one.
void removeOtherSizes(const QString &theme, const QString &name, const QList<PendingFile> &icons)
{
    QStringList kept;
    for (const PendingFile &f : icons)
        kept << QFileInfo(f.path).absoluteFilePath();
    for (const QString &sizeDir : QDir(theme).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString old = QStringLiteral("%1/%2/apps/%3.png").arg(theme, sizeDir, name);
        if (QFileInfo(old).isFile() && !kept.contains(QFileInfo(old).absoluteFilePath()))
            QFile::remove(old);
    }
}
} // namespace

IconWriteResult writeDesktopIcon(const QString &exePath, const QString &icoPath)
{
    IconWriteResult result;
    QByteArray ico;
    if (const QString error = readIconFile(icoPath, &ico); !error.isEmpty()) {
        result.refusal = IconRefusal::IconFileUnusable;
        result.reason = error;
        result.fileError = error;
        return result;
    }
    const QString refused = QStringLiteral("The icon of %1 was not installed: %2");

    // Everything is made in memory first: a failure here leaves every file as it was.
    const QString name = desktopIconName(exePath);
    const QString theme = dataHome() + QLatin1String("/icons/hicolor");
    QString undecoded =
        QStringLiteral("no square image of %1 could be decoded").arg(shown(icoPath));
    const QList<PendingFile> icons = themeIcons(ico, theme, name, &undecoded);
    if (icons.isEmpty()) {
        result.refusal = IconRefusal::IconEmpty;
        result.reason = refused.arg(shown(exePath), undecoded);
        return result;
    }

    const QList<PendingFile> entries = launchersNaming(exePath, name);

    for (const PendingFile &f : icons + entries) {
        if (const QString why = replaceWhole(f.path, f.bytes); !why.isEmpty()) {
            result.refusal = IconRefusal::DesktopNotUpdated;
            result.reason = refused.arg(shown(exePath), why);
            return result;
        }
    }
    removeOtherSizes(theme, name, icons);

    touchFolder(theme);
    if (const QString why = refreshIconCache(theme); !why.isEmpty())
        result.warnings.append(
            {IconWarning::IconCacheNotRefreshed,
             QStringLiteral("the icon cache of %1 was not refreshed: %2").arg(shown(theme), why)});
    if (entries.isEmpty())
        result.warnings.append(
            {IconWarning::NoLauncherFound,

             QStringLiteral("no desktop entry launches %1; its icon is installed as %2 "
                            "for launchers that name it")
                 .arg(shown(exePath), name)});
    result.written = true;
    result.desktop.iconName = name;
    for (const PendingFile &f : icons)
        result.desktop.iconFiles << f.path;
    for (const PendingFile &f : entries)
        result.desktop.entries << f.path;
    return result;
}

QStringList desktopShownIcon(const QString &exePath)
{
    QStringList lines;
    for (const DesktopEntry &e : entriesLaunching(exePath)) {
        std::string raw;
        const QString icon = formats::desktop::rawValue(e.file, "Icon", &raw)
                                 ? QString::fromStdString(formats::desktop::unescapeValue(raw))
                                 : QString();
        lines << QStringLiteral("%1: Icon=%2").arg(QDir::toNativeSeparators(e.path), icon);
    }
    return lines;
}

} // namespace kvt::apply
