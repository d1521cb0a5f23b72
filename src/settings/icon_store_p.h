// SPDX-License-Identifier: MIT
// Writing a custom icon file all-or-nothing: a failed write leaves no file behind.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

class QPixmap;

namespace kvt::settings {

// Writes storedIconOf(pixmap) at `target`, creating its folder. False, with nothing left at
// `target`, when any step fails.
bool writeIconFromPixmap(const QPixmap &pixmap, const QString &target);

// The ICO file the store keeps for a picture: scaled to 128x128 (aspect ignored, fast),
// one 32-bit image with alpha. Empty for a null picture. Picture code (kvt_pictures): the
// only step of the store that touches pixels.
QByteArray storedIconOf(const QPixmap &pixmap);

// Copies `source` byte for byte to `target`, creating its folder. False, with nothing
// left at `target`, when any step fails.
bool writeIconCopy(const QString &source, const QString &target);

// Removes the icon file at `path`, trying again for a while when it stays (another process
// reading it); false with `error` (may be null) when it is still there.
bool removeIconFile(const QString &path, QString *error = nullptr);

} // namespace kvt::settings
