// SPDX-License-Identifier: MIT
// The picture module of the Linux tool: a private shared library in
// LIBDIR/kvt-appinfo/ holding every function that touches pixels (the library's picture
// code and pictures_p.h), loaded the first time a command calls one. Only Core types
// cross, and it holds no state of the library (no settings, no locks), so the program
// keeps one copy of those.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QMap>
#include <QtCore/QSize>
#include <QtCore/QString>

#include <memory>

class QCoreApplication;
class QPixmap;

namespace kvt::cli {

struct PictureModule
{
    // The tool's version and the Qt it was built with: a module of another build is refused.
    const char *build;
    bool (*iconFileFromImage)(const QByteArray &bytes, QByteArray *ico, QString *error);
    QString (*iconImagesProblem)(const QByteArray &ico);
    QMap<int, QByteArray> (*squareIconPngs)(const QByteArray &ico, QString *error);
    QByteArray (*storedIconOf)(const QPixmap &pixmap);
    QCoreApplication *(*newGuiApplication)(int &argc, char **argv, QString *error);
    std::shared_ptr<const QPixmap> (*readPixmap)(const QByteArray &bytes, QString *error);
    bool (*writeSampleIcon)(const QString &path);
    QSize (*writeIconAsPng)(const QByteArray &ico, const QString &path);
};

// The module's one exported symbol: its table.
constexpr char kPictureModuleEntry[] = "kvt_appinfo_picture_module";
using PictureModuleEntry = const PictureModule *(*)();

} // namespace kvt::cli

#define KVT_PICTURE_MODULE_BUILD KVT_APPINFO_VERSION " Qt " QT_VERSION_STR
