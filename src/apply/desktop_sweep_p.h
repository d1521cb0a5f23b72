// SPDX-License-Identifier: MIT
// The desktop shortcut sweep: find the shortcuts below the desktop that point at the
// application's executable, delete them, and report the folders they were in.
#pragma once

#include "apply/shortcut_places_p.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace kvt::apply {

// Appends the absolute path of every shortcut (platform::isShortcutName) below `folder`,
// a subfolder's before its parent's own. Links to folders are walked as folders, but
// each real folder is visited once and the walk never leaves `folder`'s tree. False when
// `folder` is empty or does not exist.
bool collectShortcuts(QList<QString> &list, const QString &folder);

struct SweepOutcome
{
    QSet<QString> folders; // the desktop and the folder of every matching shortcut
    QStringList matches; // the matching shortcuts, in walk order
    QStringList notDeleted; // matches whose delete failed (or, in a dry run, all of them)
};

// Deletes (unless `dryRun`) every shortcut below `desktopPath` whose target equals
// `appPathName` as QDir compares paths, and every desktop launcher whose Exec program is
// that file; nothing when `appPathName` is empty. Unreadable or malformed ones are left.
SweepOutcome sweepDesktop(const QString &desktopPath, const QString &appPathName,
                          bool dryRun = false);

// The user's desktop folder: the one the exported class sweeps.
QString userDesktop();

// Every shortcut (".lnk") and, on a build that is not for Windows, desktop launcher in
// the places (a place that is not recursive without its subfolders), place by place in
// walk order.
QStringList shortcutsIn(const ShortcutPlaces &places);

// The ones among them that start `appPathName`: the one finder of the sweep and the
// shortcut road. None when `appPathName` is empty.
QStringList shortcutsTo(const ShortcutPlaces &places, const QString &appPathName);

// The whole file, or an empty array when it is missing or cannot be opened.
QByteArray readWholeFile(const QString &path);

} // namespace kvt::apply
