// SPDX-License-Identifier: MIT
// What the icon write works on: a target reads the icon it shows and takes a new one. A
// Windows executable shows the icon in its resources; any other program on a Linux desktop
// shows the icon its desktop entries name from the icon theme.
#pragma once

#include "apply/icon_resource_p.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>

namespace kvt::apply {

class IconTarget
{
public:
    virtual ~IconTarget() = default;

    // What shows the icon now, one line each: the group icon the shell shows, or each
    // desktop entry launching the program with its Icon value. Empty when nothing does.
    virtual QStringList shownIcon() const = 0;

    // Writes the icon file's images as the target's icon. Reads the icon file first; on
    // an icon-file error nothing is touched. Shows and logs nothing.
    virtual IconWriteResult writeIcon(const QString &icoPath) = 0;
};

// The target for `exePath`: a Windows executable, or whatever cannot be read as anything
// else, keeps the resource road on every platform; a program that is not a Windows
// executable takes the desktop's on a build that is not for Windows. signedExe: what the
// executable's write does when it is signed.
std::unique_ptr<IconTarget> iconTargetFor(const QString &exePath,
                                          SignedExecutable signedExe = SignedExecutable::Keep);

// The desktop target's write (desktop_icon.cpp).
IconWriteResult writeDesktopIcon(const QString &exePath, const QString &icoPath);
QStringList desktopShownIcon(const QString &exePath);

} // namespace kvt::apply
