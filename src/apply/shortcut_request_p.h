// SPDX-License-Identifier: MIT
// The shortcut road, beside the executable's: every shortcut to the executable in the
// places a user starts it from gets a new icon location (the executable once it carries the
// icon, else the stored icon file) and, when a name is wanted, that name. The library's
// host road and the tool's apply both go this way.
#pragma once

#include "apply/icon_apply_p.h"
#include "apply/shortcut_places_p.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace kvt::apply {

struct ShortcutChange
{
    QString from; // the link as found
    QString to; // where it is now: `from`, or "<name>.lnk" beside it
    QString error; // empty when it was changed; else why not, one line (it is unchanged)
    QString warning; // changed, but: why it kept its name, one line
    QString place; // the name of the place it is in ("the Start menu")
};

// The source after this run's icon change (`iconPending`: one was asked for, `icon`: what
// it did): the executable once it carries the stored icon; the stored icon file where it
// does not and may not be written (read-only, a folder the user may not write, in use);
// nothing where the change failed otherwise. A desktop program's launchers name its icon
// theme name once the theme holds the icon.
ShortcutIconSource shortcutIconSource(const QString &exePath, const QString &icoPath,
                                      bool iconPending, const IconApplyResult &icon);

struct ShortcutRequestResult
{
    ShortcutIconSource source;
    QList<ShortcutChange> links; // every shortcut to the executable, in walk order

    bool ok() const
    {
        for (const ShortcutChange &c : links)
            if (!c.error.isEmpty())
                return false;
        return true;
    }
    // The request is done once every shortcut takes its icon from the executable.
    bool done() const { return ok() && source.fromExecutable; }
    // The shortcuts that could not be changed, with why, in one line; empty when none.
    QString refusedLine() const;
};

// Points every shortcut to `appPathName` in the places at the source (a link at linkIcon,
// index 0; a launcher at launcherIcon), and renames a link "<linkName>.lnk" in its own
// folder when linkName is not empty, its place allows it and no other file has that name.
// Every other byte of each shortcut is kept; each changes in one step, and the shell is
// told about each one changed. linkName must pass platform::linkNameProblem.
ShortcutRequestResult repointShortcuts(const ShortcutPlaces &places, const QString &appPathName,
                                       const ShortcutIconSource &source, const QString &linkName);

struct OlderIconSweep
{
    QStringList kept; // named by a shortcut: kept until nothing names it
    QStringList notRemoved; // neither named nor removed
    QStringList why; // for each of notRemoved
};

// Removes the stored icons ("*_app_ico.ico") beside `currentIcon` but it, as the store's
// sweep does, keeping those a shortcut in the places still shows.
OlderIconSweep removeOlderIcons(const QString &currentIcon, const ShortcutPlaces &places);

// Whether a refused icon write failed for want of writing the executable (read-only, a
// folder the user may not write, in use), not for what the files hold.
bool executableNotWritable(const IconApplyResult &result);

// Whether the executable's shown group icon holds the first image of the icon file, so
// that a shortcut taking its icon from the executable shows the custom icon.
bool executableCarriesIcon(const QString &exePath, const QString &icoPath);

} // namespace kvt::apply
