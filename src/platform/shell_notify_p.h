// SPDX-License-Identifier: MIT
// Telling the shell that a file changed, so that Explorer drops the icon it cached for it.
#pragma once

#include <QtCore/QString>

namespace kvt::platform {

// Windows: SHChangeNotify(SHCNE_UPDATEITEM) for the path, without waiting for the shell
// (callers may be on a GUI thread). Elsewhere nothing: no shell caches a file's icon.
void notifyShellOfUpdate(const QString &path);

// Windows: the system image list's picture of icon `index` in `iconFile` is reloaded
// (SHUpdateImageW), for a file whose icons changed while Explorer held them. Elsewhere
// nothing.
void notifyShellOfNewImage(const QString &iconFile, int index);

} // namespace kvt::platform
