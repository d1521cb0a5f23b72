// SPDX-License-Identifier: MIT
#include "apply/desktop_sweep_p.h"

#include "platform/held_retry_p.h"

#include "apply/desktop_entries_p.h"
#include "platform/link_file_p.h"
#include "platform/paths_p.h"
#include "platform/shell_link_p.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>

namespace kvt::apply {

namespace {
// A folder link may lead back into the tree (a loop) or out of it (to a drive, the home
// folder, the Start menu): the walk visits each real folder once and only inside the tree.
struct Walk
{
    // Has to be canonical because insideTree() compares it with canonical paths; a root reached
    // through a link would otherwise fail its own test.
    QString root; // canonical
    QSet<QString> visited;
    // The caller's list, which walk() appends to.
    QList<QString> *list = nullptr;
    bool launchers = false; // desktop launchers (".desktop") too
    bool recursive = true;
};

QString visitKey(const QString &canonical)
{
    // Where case does not matter, Games and games are one folder and must give one key.
    return platform::pathCaseSensitivity() == Qt::CaseInsensitive ? canonical.toCaseFolded()
                                                                  : canonical;
}

bool insideTree(const QString &root, const QString &canonical)
{
    const Qt::CaseSensitivity cs = platform::pathCaseSensitivity();
    if (canonical.compare(root, cs) == 0)
        return true;
    // The slash stops /a/Desktop2 from passing as inside /a/Desktop. A root such as / already ends
    // in one and gets no second.
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return canonical.startsWith(prefix, cs);
}

void walk(Walk &w, const QString &folder)
{
    // Empty when the folder does not exist, as with a link whose target is gone.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty() || !insideTree(w.root, canonical))
        return;
    const QString key = visitKey(canonical);
    if (w.visited.contains(key))
        return;
    // Marked before its contents are walked, so a link further down that leads back here ends at
    // once instead of recursing forever.
    w.visited.insert(key);

    QList<platform::FolderEntry> entries;
    if (!platform::listFolder(folder, &entries))
        return;
    for (const platform::FolderEntry &e : qAsConst(entries)) {
        if (e.fileName == QLatin1String(".") || e.fileName == QLatin1String(".."))
            continue;
        if (e.isFolder) {
            if (!w.recursive)
                continue;
            // A shortcut file cannot be listed itself: its target is.
            walk(w, e.kind == platform::FolderEntry::ShellLinkFile ? e.linkTarget : e.filePath);
            continue;
        }
        if (platform::isShortcutName(e.fileName)
            || (w.launchers && platform::isLauncherName(e.fileName)))
            w.list->append(e.absoluteFilePath);
    }
}
// Appends to `list` without clearing it. False means an empty or missing folder; one that exists
// but cannot be listed still gives true. Each call has its own visited set, so overlapping folders
// can add the same path twice.
bool collect(QList<QString> &list, const QString &folder, bool launchers, bool recursive = true)
{
    // QDir takes an empty path for the working folder, which would then be searched instead.
    if (folder.isEmpty())
        return false;
    if (!QDir(folder).exists())
        return false;
    Walk w;
    w.root = QFileInfo(folder).canonicalFilePath();
    w.list = &list;
    w.launchers = launchers;
    w.recursive = recursive;
    walk(w, folder);
    return true;
}

// Whether the shortcut or launcher at `path` starts `app`. Unreadable ones do not.
bool pointsAt(const QString &path, const QDir &app, const QString &appPathName)
{
    if (platform::isLauncherName(path)) {
        formats::desktop::File entry;
        QString why;
        return readDesktopEntry(path, &entry, &why) && launches(entry, appPathName, false);
    }
    const QString target = platform::shellLinkTarget(path);
    // An unreadable link has no target; QDir would take its empty path for ".".
    return !target.isEmpty() && QDir(target) == app;
}
} // namespace

bool collectShortcuts(QList<QString> &list, const QString &folder)
{
    return collect(list, folder, false);
}

// A dry run never reaches the removal, so every match is also in notDeleted: with three matches,
// three and three. In a real run where one cannot be removed, matches holds three and notDeleted
// one.
SweepOutcome sweepDesktop(const QString &desktopPath, const QString &appPathName, bool dryRun)
{
    SweepOutcome out;
    out.folders.insert(desktopPath);
    for (const QString &path : shortcutsTo(placesIn(desktopPath), appPathName)) {
        out.folders.insert(QFileInfo(path).path());
        out.matches.append(path);
        if (dryRun || !platform::removeHeldForAMoment(path))
            out.notDeleted.append(path);
    }
    return out;
}

QString userDesktop()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

QStringList shortcutsIn(const ShortcutPlaces &places)
{
    QList<QString> links;
    const bool launchers = desktopEntriesLaunchPrograms();
    // The result of collect() is ignored: a place that does not exist adds nothing.
    for (const ShortcutPlace &place : places)
        collect(links, place.folder, launchers, place.recursive);
    return links;
}

QStringList shortcutsTo(const ShortcutPlaces &places, const QString &appPathName)
{
    QStringList found;
    // An empty path would make `app` below the working folder, and shortcuts to that would match.
    if (appPathName.isEmpty())
        return found;
    const QDir app(appPathName);
    // The duplicate test comes first: places may overlap, and a path already found need not be
    // opened again.
    for (const QString &link : shortcutsIn(places))
        if (!found.contains(link) && pointsAt(link, app, appPathName))
            found << link;
    return found;
}

// A missing file, one that cannot be opened and an empty one all give the same empty result.
QByteArray readWholeFile(const QString &path)
{
    if (!QFile::exists(path))
        return QByteArray();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

} // namespace kvt::apply
