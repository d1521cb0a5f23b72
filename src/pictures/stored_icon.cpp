// SPDX-License-Identifier: MIT
// The store's picture step: a QPixmap made the ICO file the store keeps.
#include "pictures/stored_icon_p.h"

#include "formats/pe/icon_group_p.h"

#include <QtGui/QImage>
#include <QtGui/QPixmap>

#include <vector>

namespace kvt::pictures {

namespace {
constexpr int kIconSide = 128;
} // namespace

// Written by our own encoder so that no image-format plugin is needed: one 32-bit image
// with alpha, as Qt's ICO writer makes it.
QByteArray storedIconOf(const QPixmap &pixmap)
{
    if (pixmap.isNull())
        return QByteArray();
    const QImage img =
        pixmap.scaled(kIconSide, kIconSide, Qt::IgnoreAspectRatio, Qt::FastTransformation)
            .toImage()
            .convertToFormat(QImage::Format_ARGB32);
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

} // namespace kvt::pictures
