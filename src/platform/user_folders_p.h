// SPDX-License-Identifier: MIT
// The user's own folders, whether a folder takes new files and whether a file lies on a
// read-only file system, as the system tells them; a folder's time set to now.
#pragma once

#include <QtCore/QString>

namespace kvt::platform {

// The user's own data folder: %LOCALAPPDATA% on Windows, $XDG_DATA_HOME when it is
// absolute (else ~/.local/share) elsewhere.
QString userDataFolder();

// Whether `folder` refuses new files (its permissions, a read-only file system), as far as
// the system tells without making one where it can.
bool folderRefusesFiles(const QString &folder);

// Whether `path` lies on a file system mounted read-only (an AppImage's mount, say). False
// where the system does not tell (Windows).
bool onReadOnlyFileSystem(const QString &path);

// Sets the folder's modification time to now, so that caches keyed on it (an icon theme's)
// see the change; nothing where no cache looks (Windows). Best effort.
void touchFolder(const QString &folder);

} // namespace kvt::platform
