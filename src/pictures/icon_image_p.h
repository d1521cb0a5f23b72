// SPDX-License-Identifier: MIT
// The picture code's QImage steps, for the picture code itself and its tests.
#pragma once

#include "pictures/icon_convert_p.h"

#include <QtGui/QImage>

namespace kvt::pictures {

// `image` as an ICO file of the given sizes, as iconFileFromImage makes it.
QByteArray multiSizeIcon(const QImage &image);

// A picture file's bytes decoded, refused before decoding when its header declares more
// than kMaxPictureSide pixels a side (or declares no size). A null image and *error (one
// clause) when it cannot be used.
QImage readPicture(const QByteArray &bytes, QString *error);

} // namespace kvt::pictures
