// SPDX-License-Identifier: MIT
#include "settings/icon_store_p.h"

#include "formats/pe/icon_group_p.h"
#include "settings/settings_lock_p.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtCore/QThread>
#include <QtGui/QImage>
#include <QtGui/QPixmap>

#include <vector>

namespace kvt::settings {

namespace {
constexpr int kIconSide = 128;

// The ICO file of the scaled picture, written by our own encoder so that no image-format
// plugin is needed: one 32-bit image with alpha, as Qt's ICO writer makes it.
QByteArray iconFileOf(const QPixmap &scaled)
{
    const QImage img = scaled.toImage().convertToFormat(QImage::Format_ARGB32);
    std::vector<std::uint32_t> pixels;
    pixels.reserve(std::size_t(img.width()) * std::size_t(img.height()));
    for (int y = 0; y < img.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        pixels.insert(pixels.end(), line, line + img.width());
    }
    const kvt::formats::Bytes file = kvt::pe::singleBitmapIcon(
        pixels.data(), std::uint32_t(img.width()), std::uint32_t(img.height()));
    return QByteArray(reinterpret_cast<const char *>(file.data()), int(file.size()));
}

bool makeFolderFor(const QString &target)
{
    return QDir().mkpath(QFileInfo(target).absolutePath());
}
} // namespace

bool writeIconFromPixmap(const QPixmap &pixmap, const QString &target)
{
    if (pixmap.isNull() || !makeFolderFor(target))
        return false;
    const QByteArray ico = iconFileOf(
        pixmap.scaled(kIconSide, kIconSide, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    if (out.write(ico) != ico.size() || !out.flush()) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

bool writeIconCopy(const QString &source, const QString &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly) || !makeFolderFor(target))
        return false;
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    char buffer[64 * 1024];
    for (;;) {
        const qint64 got = in.read(buffer, sizeof buffer);
        if (got < 0) {
            out.cancelWriting();
            return false;
        }
        if (got == 0)
            break;
        if (out.write(buffer, got) != got) {
            out.cancelWriting();
            return false;
        }
    }
    // commit() does not see a write that fails while it flushes the buffer, and would put
    // a short file in place: the last piece is flushed and checked first.
    if (!out.flush()) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

bool removeIconFile(const QString &path, QString *error)
{
    constexpr int stepMs = 50;
    QFile file(path);
    for (int waited = 0;; waited += stepMs) {
        if (file.remove() || !file.exists())
            return true;
        if (waited >= kSaveRetryMs)
            break;
        QThread::msleep(stepMs);
    }
    if (error)
        *error = file.errorString();
    return false;
}

} // namespace kvt::settings
