// SPDX-License-Identifier: MIT
// Where the settings and the icon store of a working folder live: "AppInfo.ini" and
// "icon/" in the folder itself, or, when the folder may not be written (an install folder
// given as "Start in", a read-only mount) or already has one, a per-user folder kept for
// that working folder.
#pragma once

#include <QtCore/QString>

namespace kvt::settings {

inline constexpr char kSettingsFileName[] = "AppInfo.ini";
// The one folder below the user's data folder that holds the per-user folders.
inline constexpr char kPerUserFolderName[] = "KVT_ModifyAppInfoBase";

// The per-user folder kept for `workingFolder`: below the user's data folder, named by the
// folder's last name and a hash of its canonical path, so that it is found again from any
// spelling of that path and no two folders share one.
QString perUserFolder(const QString &workingFolder);

struct SettingsPlace
{
    QString workingFolder; // absolute
    QString workingFile; // "AppInfo.ini" in the working folder, always read first
    QString file; // the settings file changes are written to
    bool perUser = false; // file is the per-user one, read over workingFile key by key

    // The folder new icons are stored in (absolute, ending in '/'); "icon/" beside `file`.
    // In the working folder it is resolved against the current folder at each call.
    QString iconFolder() const;
    // Where the icon `name` is: in iconFolder(), or, for a per-user place, in the working
    // folder's "icon/" when it is there and not in the per-user one (stored there while
    // the folder could be written). Empty `name`: iconFolder().
    QString iconPath(const QString &name) const;
};

// The place of `workingFolder`'s settings: the per-user one once it has a settings file,
// or when the working folder refuses new files; else the working folder, as always.
SettingsPlace settingsPlace(const QString &workingFolder);

} // namespace kvt::settings
