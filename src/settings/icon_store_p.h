// SPDX-License-Identifier: MIT
// Writing a custom icon file all-or-nothing: a failed write leaves no file behind.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

class QPixmap;

namespace kvt::settings {

// Writes pictures::storedIconOf(pixmap) at `target`, creating its folder. False, with nothing left
// at `target`, when any step fails.
bool writeIconFromPixmap(const QPixmap &pixmap, const QString &target);

// Copies `source` byte for byte to `target`, creating its folder. False, with nothing
// left at `target`, when any step fails.
bool writeIconCopy(const QString &source, const QString &target);

// Removes the icon file at `path`, trying again for a while when it stays (another process
// reading it); false with `error` (may be null) when it is still there.
bool removeIconFile(const QString &path, QString *error = nullptr);

} // namespace kvt::settings
