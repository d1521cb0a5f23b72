// SPDX-License-Identifier: MIT
// The user's own folders and whether a folder takes new files, as the system tells them.
#pragma once

#include <QtCore/QString>

namespace kvt::platform {

// The user's own data folder: %LOCALAPPDATA% on Windows, $XDG_DATA_HOME when it is
// absolute (else ~/.local/share) elsewhere.
QString userDataFolder();

// Whether `folder` refuses new files (its permissions, a read-only file system), as far as
// the system tells without making one where it can.
bool folderRefusesFiles(const QString &folder);

} // namespace kvt::platform
