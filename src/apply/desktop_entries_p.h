// SPDX-License-Identifier: MIT
// Desktop entries on a Linux desktop: where they live ($XDG_DATA_HOME and $XDG_DATA_DIRS),
// which program one launches, and the icon name a program gets in the user's icon theme.
#pragma once

#include "formats/desktop_entry_p.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace kvt::apply {

// $XDG_DATA_HOME when it is absolute, else ~/.local/share.
QString dataHome();
// $XDG_DATA_DIRS' absolute folders, else /usr/local/share and /usr/share.
QStringList systemDataDirs();

// Whether this build's desktop launches programs through desktop entries: a Linux one,
// not Windows (said by the build's choice of icon targets, targets/choice_*.cpp).
bool desktopEntriesLaunchPrograms();

// Whether `exePath` takes the desktop road: a program file (executable, not a folder)
// that is not a Windows executable, where desktop entries launch programs.
bool isDesktopProgram(const QString &exePath);

// The name the program's icon has in the user's icon theme: "kvt-", the executable's
// name reduced to lowercase letters, digits and '-', and a hash of its absolute path, so
// that two programs of the same name never share one.
QString desktopIconName(const QString &exePath);
// The theme name the program's launchers show: that of the file it is launched as.
QString themeIconName(const QString &exePath);

// Reads and parses a desktop entry file; false and *error (one line) when it cannot be
// read or is malformed.
bool readDesktopEntry(const QString &path, formats::desktop::File *out, QString *error);

// The file a command's program names: an absolute path as it stands, a bare name looked
// up on PATH; empty when there is none.
QString resolveProgram(const QString &program);

// A key's value in the entry's [Desktop Entry] group, unescaped; empty when it has none.
QString entryValue(const formats::desktop::File &entry, const char *key);

// The program the desktop starts for an Exec value (formats::desktop::execProgram): the
// command's own or, through Flatpak or Snap, their runner; the file resolveProgram finds,
// else as the line names it. Empty, with the parser's reason in *why, when the value names
// no program. *parsed, when given, gets what the parser found.
QString execStarts(const QString &exec, QString *why,
                   formats::desktop::ExecProgram *parsed = nullptr);

// The file the launchers of `exePath` run: for a program started from an AppImage
// ($APPIMAGE names the .AppImage file, and the program lies inside its mount: below
// $APPDIR when that is set, else on a read-only file system) that file; else exePath.
QString launchedFile(const QString &exePath);

// Whether the entry's Exec program (formats::desktop::execProgram), or (when
// tryExecCounts) its TryExec, is `exePath` or the file it is launched as (launchedFile).
bool launches(const formats::desktop::File &entry, const QString &exePath, bool tryExecCounts);

struct DesktopEntry
{
    QString path;
    QString relativePath; // below the applications folder; names its user override
    bool userOwned = false; // below $XDG_DATA_HOME
    formats::desktop::File file;
};

struct LauncherScan
{
    QList<DesktopEntry> entries; // the entries that launch the program
    QStringList outOfReach; // entries that run it through Flatpak or Snap, left alone
    QStringList skipped; // entries naming it that cannot be read as entries: "PATH (why)"
};

// The desktop entries that launch `exePath` (Exec or TryExec): for each desktop file ID
// the one that takes precedence ($XDG_DATA_HOME first, then $XDG_DATA_DIRS in order).
// Entries that are unreadable, malformed, not UTF-8 or too large are left out; those whose
// Exec or TryExec line names the program are listed as skipped, with why.
LauncherScan scanLaunchers(const QString &exePath);
QList<DesktopEntry> entriesLaunching(const QString &exePath);

} // namespace kvt::apply
