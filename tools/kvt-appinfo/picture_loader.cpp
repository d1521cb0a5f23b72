// SPDX-License-Identifier: MIT
// The Linux tool links Qt Core only: every function that touches pixels is defined here as
// a call into the picture module, loaded the first time one is called. A command that
// decodes no picture (version, resources, show, edit without --icon, ...) never loads it,
// nor Qt Gui and Widgets with it.
#include "picture_module_p.h"
#include "pictures_p.h"

#include "pictures/error_box_p.h"
#include "pictures/icon_convert_p.h"
#include "pictures/stored_icon_p.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLibrary>

#include <cstring>

namespace kvt::cli {

namespace {
struct Loaded
{
    const PictureModule *module = nullptr;
    QString error;
};

Loaded load()
{
    Loaded l;
    // Beside the executable as it is installed (or built): the same relative path as the
    // library's own, found from the program's real file as $ORIGIN is.
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString path = QDir::cleanPath(QFileInfo(exe).path() + QLatin1Char('/')
                                         + QLatin1String(KVT_PICTURE_MODULE));
    if (!QFileInfo(path).isFile()) {
        l.error = QStringLiteral("the picture support %1 is missing").arg(path);
        return l;
    }
    QLibrary library(path);
    const auto entry = reinterpret_cast<PictureModuleEntry>(library.resolve(kPictureModuleEntry));
    const PictureModule *module = entry ? entry() : nullptr;
    if (!module)
        l.error = QStringLiteral("the picture support %1 cannot be loaded (%2)")
                      .arg(path, library.errorString());
    else if (std::strcmp(module->build, KVT_PICTURE_MODULE_BUILD) != 0)
        l.error = QStringLiteral("the picture support %1 is of another build (%2, not %3)")
                      .arg(path, QString::fromUtf8(module->build),
                           QStringLiteral(KVT_PICTURE_MODULE_BUILD));
    else
        l.module = module;
    return l; // the library stays loaded: QLibrary unloads only when asked
}

// The module, loaded once; null and *error when it cannot be.
const PictureModule *module(QString *error)
{
    static const Loaded loaded = load();
    if (!loaded.module && error)
        *error = loaded.error;
    return loaded.module;
}
} // namespace

QCoreApplication *newGuiApplication(int &argc, char **argv, QString *error)
{
    const PictureModule *m = module(error);
    return m ? m->newGuiApplication(argc, argv, error) : nullptr;
}

std::shared_ptr<const QPixmap> readPixmap(const QByteArray &bytes, QString *error)
{
    const PictureModule *m = module(error);
    return m ? m->readPixmap(bytes, error) : nullptr;
}

bool writeSampleIcon(const QString &path)
{
    const PictureModule *m = module(nullptr);
    return m && m->writeSampleIcon(path);
}

QSize writeIconAsPng(const QByteArray &ico, const QString &path)
{
    const PictureModule *m = module(nullptr);
    return m ? m->writeIconAsPng(ico, path) : QSize();
}

} // namespace kvt::cli

namespace kvt::pictures {

bool iconFileFromImage(const QByteArray &bytes, QByteArray *ico, QString *error)
{
    const cli::PictureModule *m = cli::module(error);
    return m && m->iconFileFromImage(bytes, ico, error);
}

QString iconImagesProblem(const QByteArray &ico)
{
    QString error;
    const cli::PictureModule *m = cli::module(&error);
    return m ? m->iconImagesProblem(ico) : error;
}

QMap<int, QByteArray> squareIconPngs(const QByteArray &ico, QString *error)
{
    const cli::PictureModule *m = cli::module(error);
    return m ? m->squareIconPngs(ico, error) : QMap<int, QByteArray>();
}

QByteArray storedIconOf(const QPixmap &pixmap)
{
    // Only set-icon stores a picture, and its pixmap came from the module.
    const cli::PictureModule *m = cli::module(nullptr);
    return m ? m->storedIconOf(pixmap) : QByteArray();
}

// The tool never runs a widget application: the line goes to standard error, without
// loading Widgets.
bool showErrorBox(const QString &)
{
    return false;
}

} // namespace kvt::pictures
