// SPDX-License-Identifier: MIT
// An icon file for an executable from whatever image the user has.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtGui/QImage>

#include <array>

namespace kvt::apply {

// The sizes an image becomes, smallest first; the largest is stored as PNG.
constexpr std::array<int, 7> kIconSizes {16, 24, 32, 48, 64, 128, 256};

// The ICO file for an image file's bytes: an ICO is checked and kept as it is; any other
// image Qt reads becomes one image per kIconSizes, scaled smoothly with its aspect kept and
// centred on a transparent square, 32-bit with alpha (and an AND mask), 256 as PNG.
// False and *error (one line) when the bytes are neither.
bool iconFileFromImage(const QByteArray &bytes, QByteArray *ico, QString *error);

// `image` as an ICO file of the given sizes, as iconFileFromImage makes it.
QByteArray multiSizeIcon(const QImage &image);

// The largest picture taken, a side: 4096x4096 32-bit pixels are 64 MiB decoded.
constexpr int kMaxPictureSide = 4096;

// A picture file's bytes decoded, refused before decoding when its header declares more
// than kMaxPictureSide pixels a side (or declares no size). A null image and *error (one
// clause) when it cannot be used.
QImage readPicture(const QByteArray &bytes, QString *error);

// Why the ICO file `ico` cannot be used, checking every image: its header against its
// bytes and its size against kMaxPictureSide, then decoding it; empty when all are usable.
QString iconImagesProblem(const QByteArray &ico);

} // namespace kvt::apply
