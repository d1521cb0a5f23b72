// SPDX-License-Identifier: MIT
#include "apply/desktop_icon_p.h"

#include "apply/desktop_entries_p.h"
#include "apply/desktop_restore_p.h"
#include "apply/icon_resource_p.h"
#include "pictures/icon_convert_p.h"

#include "platform/paths_p.h"
#include "platform/replace_whole_p.h"
#include "platform/shell_link_p.h"
#include "platform/status_p.h"
#include "platform/user_folders_p.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMap>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

namespace kvt::apply {

using platform::shownPath;

namespace {
// The icon cache refresh is a courtesy: it may not hold up the host for long.
constexpr int kCacheRefreshMs = 30000;

// What a launcher shows: its Icon value.
QString shownLine(const QString &entryPath, const QString &icon)
{
    return QStringLiteral("%1: Icon=%2").arg(shownPath(entryPath), icon);
}

QString iconOf(const formats::desktop::File &entry)
{
    std::string raw;
    return formats::desktop::rawValue(entry, "Icon", &raw)
               ? QString::fromStdString(formats::desktop::unescapeValue(raw))
               : QString();
}

} // namespace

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

namespace {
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
    const QMap<int, QByteArray> images = pictures::squareIconPngs(ico, error);
    QList<PendingFile> icons;
    for (auto it = images.constBegin(); it != images.constEnd(); ++it) {
        const QString size = QStringLiteral("%1x%1").arg(it.key());
        icons.append({QStringLiteral("%1/%2/apps/%3.png").arg(theme, size, name), it.value()});
    }
    return icons;
}

// Every desktop entry that launches the program, with Icon=name.
QList<PendingFile> launchersNaming(const QList<DesktopEntry> &found, const QString &name)
{
    QList<PendingFile> entries;
    const std::string iconValue = formats::desktop::escapeValue(name.toStdString());
    for (const DesktopEntry &e : found) {
        const std::string next = formats::desktop::withValue(e.file, "Icon", iconValue);
        // A system entry is shadowed by a user entry of the same desktop file ID.
        const QString path =
            e.userOwned ? e.path : dataHome() + QLatin1String("/applications/") + e.relativePath;
        entries.append({path, QByteArray::fromStdString(next)});
    }
    return entries;
}

// What the user is told about launchers left alone: those out of reach, those that
// cannot be read as entries, and a program that runs inside a sandbox itself.
QList<IconApplyWarning> launcherWarnings(const QString &exePath, const LauncherScan &scan)
{
    QList<IconApplyWarning> warnings;
    const QStringList &outOfReach = scan.outOfReach;
    const QString sandbox = !qEnvironmentVariableIsEmpty("FLATPAK_ID") ? QStringLiteral("Flatpak")
                            : !qEnvironmentVariableIsEmpty("SNAP")     ? QStringLiteral("Snap")
                                                                       : QString();
    if (!sandbox.isEmpty() || !outOfReach.isEmpty())
        warnings.append(
            {IconWarning::LaunchersOutOfReach,
             QStringLiteral("launchers that run %1 through Flatpak or Snap are out of reach and "
                            "were left alone%2")
                 .arg(shownPath(exePath),
                      outOfReach.isEmpty()
                          ? QStringLiteral(" (it runs in a %1 sandbox)").arg(sandbox)
                          : QStringLiteral(": ") + outOfReach.join(QLatin1String(", ")))});
    if (!scan.skipped.isEmpty())
        warnings.append({IconWarning::LaunchersSkipped,
                         QStringLiteral("launchers of %1 that could not be read as desktop entries "
                                        "were left alone: %2")
                             .arg(shownPath(exePath), scan.skipped.join(QLatin1String(", ")))});
    return warnings;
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

IconTargetResult writeDesktopIcon(const QString &exePath, const QString &icoPath)
{
    IconTargetResult result;
    QByteArray ico;
    if (const QString error = readIconFile(icoPath, &ico); !error.isEmpty()) {
        result.refusal = IconRefusal::IconFileUnusable;
        result.message = error;
        result.fileError = error;
        return result;
    }
    const QString refused = QStringLiteral("The icon of %1 was not installed: %2");

    // Everything is made in memory first: a failure here leaves every file as it was.
    // An AppImage's program is named after the AppImage, which stays where its mount does
    // not.
    const QString name = themeIconName(exePath);
    const QString theme = dataHome() + QLatin1String("/icons/hicolor");
    QString undecoded =
        QStringLiteral("no square image of %1 could be decoded").arg(shownPath(icoPath));
    const QList<PendingFile> icons = themeIcons(ico, theme, name, &undecoded);
    if (icons.isEmpty()) {
        result.refusal = IconRefusal::IconEmpty;
        result.message = refused.arg(shownPath(exePath), undecoded);
        return result;
    }

    const LauncherScan scan = scanLaunchers(exePath);
    const QList<PendingFile> entries = launchersNaming(scan.entries, name);
    result.warnings = launcherWarnings(exePath, scan);
    for (const DesktopEntry &e : scan.entries)
        result.shownBefore << shownLine(e.path, iconOf(e.file));
    result.shownAfter = result.shownBefore;
    // What each launcher was before our first change, for a restore.
    QStringList entryPaths;
    for (const PendingFile &f : entries)
        entryPaths << f.path;
    RecordUndo undoRecord(desktopRecordPath(name));
    if (const QString why = recordDesktopChanges(exePath, name, entryPaths); !why.isEmpty()) {
        result.refusal = IconRefusal::TargetNotUpdated;
        result.message = refused.arg(shownPath(exePath), why);
        return result;
    }

    // The theme's images first, so that no entry names an icon that is not there.
    for (const PendingFile &f : icons) {
        const platform::WholeFileWrite w = platform::replaceWhole(f.path, f.bytes);
        if (w.result == platform::WholeFileWrite::Failed
            || w.result == platform::WholeFileWrite::ReadOnly) {
            const QString why = w.result == platform::WholeFileWrite::ReadOnly
                                    ? QStringLiteral("it is read-only")
                                    : w.why;
            result.refusal = IconRefusal::TargetNotUpdated;
            result.message = refused.arg(
                shownPath(exePath),
                platform::Status::failure(platform::Error::WriteFailed, f.path, why).text());
            return result;
        }
    }
    removeOtherSizes(theme, name, icons);
    platform::touchFolder(theme);
    if (const QString why = refreshIconCache(theme); !why.isEmpty())
        result.warnings.append({IconWarning::IconCacheNotRefreshed,
                                QStringLiteral("the icon cache of %1 was not refreshed: %2")
                                    .arg(shownPath(theme), why)});
    for (const PendingFile &f : icons)
        result.files.append({f.path, QStringLiteral("installed")});

    // Every entry that can be done is; the others are named, and the change stays
    // requested for them. What they were stays recorded from here on.
    undoRecord.keep();
    QStringList undone;
    int named = 0;
    for (int i = 0; i < entries.size(); ++i) {
        const PendingFile &f = entries.at(i);
        const platform::WholeFileWrite w = platform::replaceWhole(f.path, f.bytes);
        switch (w.result) {
        case platform::WholeFileWrite::Written:
        case platform::WholeFileWrite::Unchanged:
            result.files.append({f.path, QStringLiteral("entry")});
            result.shownAfter[i] = shownLine(f.path, name);
            ++named;
            break;
        case platform::WholeFileWrite::ReadOnly:
            undone << QStringLiteral("%1 is read-only, left as its owner set it")
                          .arg(shownPath(f.path));
            break;
        case platform::WholeFileWrite::Failed:
            undone << platform::Status::failure(platform::Error::WriteFailed, f.path, w.why).text();
            break;
        }
    }
    if (!undone.isEmpty()) {
        result.refusal = IconRefusal::TargetNotUpdated;
        result.message = QStringLiteral("The icon of %1 was not installed on every launcher (%2 of "
                                        "%3 name it): %4")
                             .arg(shownPath(exePath))
                             .arg(named)
                             .arg(entries.size())
                             .arg(undone.join(QLatin1String("; ")));
        return result;
    }
    if (entries.isEmpty())
        result.warnings.append(
            {IconWarning::NoLauncherFound,
             QStringLiteral("no desktop entry launches %1; its icon is installed as %2 "
                            "for launchers that name it")
                 .arg(shownPath(exePath), name)});
    result.summary = QStringLiteral("%1 now shows the icon %2 as %3")
                         .arg(shownPath(exePath), shownPath(icoPath), name);
    return result;
}

QStringList desktopShownIcon(const QString &exePath)
{
    QStringList lines;
    for (const DesktopEntry &e : entriesLaunching(exePath))
        lines << shownLine(e.path, iconOf(e.file));
    return lines;
}

} // namespace kvt::apply
