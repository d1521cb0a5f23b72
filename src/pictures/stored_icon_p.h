// SPDX-License-Identifier: MIT
// The icon store's one step that touches pixels: a picture made the ICO file it keeps.
#pragma once

#include <QtCore/QByteArray>

class QPixmap;

namespace kvt::pictures {

// The ICO file the store keeps for a picture: scaled to 128x128 (aspect ignored, fast),
// one 32-bit image with alpha. Empty for a null picture.
QByteArray storedIconOf(const QPixmap &pixmap);

} // namespace kvt::pictures
