// SPDX-License-Identifier: MIT
// The tool's own steps that decode or draw pixels (Qt Gui), behind Core types. On Linux
// they live in the picture module with the library's picture code (picture_loader.cpp);
// elsewhere they are linked in.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QSize>
#include <QtCore/QString>

#include <memory>

class QCoreApplication;
class QPixmap;

namespace kvt::cli {

// The GUI application that set-icon and the demo need for a QPixmap; null and *error when
// the picture code cannot be had.
QCoreApplication *newGuiApplication(int &argc, char **argv, QString *error);

// A picture file's bytes decoded as set-icon stores them (see pictures::readPicture); null
// and *error (one clause) when they cannot be used.
std::shared_ptr<const QPixmap> readPixmap(const QByteArray &bytes, QString *error);

// Draws the demo's sample icon, 256x256, into a PNG file at `path`.
bool writeSampleIcon(const QString &path);

// The ICO file's image as a PNG file at `path`; its size, or an invalid size when either
// step fails.
QSize writeIconAsPng(const QByteArray &ico, const QString &path);

} // namespace kvt::cli
