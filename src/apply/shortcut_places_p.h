// SPDX-License-Identifier: MIT
// Where the shortcuts a user starts a program from live: the folders the shortcut road
// walks, per platform (shortcut_places_win.cpp, shortcut_places_posix.cpp).
#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

namespace kvt::apply {

struct ShortcutPlace
{
    QString folder; // absolute; may not exist
    bool recursive = true; // subfolders too (a Start menu's program groups)
    QString name; // as the user knows it: "the Start menu", ...; may be empty
    // Whether a shortcut here may take the wanted shortcut name: a taskbar pin is known to
    // the taskbar by its file, and renaming it would unpin it.
    bool renamable = true;
};

using ShortcutPlaces = QList<ShortcutPlace>;

// This user's places, from the system: on Windows the user's and the Public desktop, the
// user's and the shared Start menu's programs and the taskbar pins; elsewhere the desktop.
// Folders the system does not know are left out.
ShortcutPlaces shortcutPlaces();

// The place for one folder alone, walked with its subfolders.
inline ShortcutPlaces placesIn(const QString &folder, const QString &name = QString())
{
    return {ShortcutPlace {folder, true, name, true}};
}

} // namespace kvt::apply
