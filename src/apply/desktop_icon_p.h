// SPDX-License-Identifier: MIT
// The icon of a program that is not a Windows executable: installed in the user's hicolor
// icon theme under a name of its own, and named by the desktop entries that launch it.
#pragma once

#include "apply/targets/icon_target_p.h"

namespace kvt::apply {

// Installs the icon file's square images in the theme, then names them in every desktop
// entry that launches the program (a system entry through a user entry of its ID).
IconTargetResult writeDesktopIcon(const QString &exePath, const QString &icoPath);
// Each desktop entry launching the program, with its Icon value.
QStringList desktopShownIcon(const QString &exePath);

} // namespace kvt::apply
