// SPDX-License-Identifier: MIT
// An icon file for an executable from whatever image the user has, and a launcher's icon
// images. Everything here decodes pixels (Qt Gui) behind Core types, so that a program can
// link it (kvt_pictures) or load it when a command first needs it (the Linux tool).
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QMap>
#include <QtCore/QString>

#include <array>

namespace kvt::pictures {

// The sizes an image becomes, smallest first; the largest is stored as PNG.
constexpr std::array<int, 7> kIconSizes {16, 24, 32, 48, 64, 128, 256};

// The ICO file for an image file's bytes: an ICO is checked and kept as it is; any other
// image Qt reads becomes one image per kIconSizes, scaled smoothly with its aspect kept and
// centred on a transparent square, 32-bit with alpha (and an AND mask), 256 as PNG.
// False and *error (one line) when the bytes are neither.
bool iconFileFromImage(const QByteArray &bytes, QByteArray *ico, QString *error);

// The largest picture taken, a side: 4096x4096 32-bit pixels are 64 MiB decoded.
constexpr int kMaxPictureSide = 4096;

// Why the ICO file `ico` cannot be used, checking every image: its header against its
// bytes and its size against kMaxPictureSide, then decoding it; empty when all are usable.
QString iconImagesProblem(const QByteArray &ico);

// A PNG file of every square image of the icon file, by its side: the deepest of each size
// (PNG images and 1 to 32-bit bitmaps, no image plugin needed). Empty when none decodes;
// then *error says why where the decoder itself is missing, else stays as it was.
QMap<int, QByteArray> squareIconPngs(const QByteArray &ico, QString *error);

} // namespace kvt::pictures
