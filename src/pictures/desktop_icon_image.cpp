// SPDX-License-Identifier: MIT
// A launcher's icon images: the square images of an ICO file, decoded without the image
// plugins and written as PNG for the icon theme.
#include "formats/ico_p.h"
#include "pictures/icon_convert_p.h"

#include <QtCore/QBuffer>
#include <QtGui/QImage>

namespace kvt::pictures {

namespace {

// One image of an icon file: PNG, or a Windows bitmap (1, 4, 8, 24 or 32 bits, rows from
// the bottom, the AND mask after the colours) without the image plugins. Null when it is
// neither.
QImage decodeIconImage(const QByteArray &b)
{
    const auto *data = reinterpret_cast<const uchar *>(b.constData());
    if (formats::isPngImage(data, std::size_t(b.size())))
        return QImage::fromData(b, "PNG");
    constexpr quint32 kMaxHeader = 1024;
    constexpr quint32 kMaxSide = 1024;
    formats::IconDib dib;
    if (!formats::parseIconDib(data, std::size_t(b.size()), kMaxSide, &dib)
        || dib.headerSize > kMaxHeader || dib.rows == 0 || dib.compression != 0
        || dib.bitCount == 16)
        return QImage();
    const int w = dib.width;
    const int h = int(dib.rows);
    const int bits = dib.bitCount;
    const int colours = int(dib.colours);
    const qint64 palette = dib.headerSize;
    const qint64 pixels = qint64(dib.pixelOffset);
    const qint64 stride = qint64(dib.stride);
    const qint64 maskStride = qint64(dib.maskStride);
    const bool hasMask = dib.hasMask;
    QImage image(w, h, QImage::Format_ARGB32);
    bool anyAlpha = false;
    for (int y = 0; y < h; ++y) {
        const auto *row =
            reinterpret_cast<const uchar *>(b.constData()) + pixels + (h - 1 - y) * stride;
        auto *out = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            if (bits == 32) {
                out[x] = qRgba(row[x * 4 + 2], row[x * 4 + 1], row[x * 4], row[x * 4 + 3]);
                anyAlpha = anyAlpha || row[x * 4 + 3] != 0;
                continue;
            }
            if (bits == 24) {
                out[x] = qRgb(row[x * 3 + 2], row[x * 3 + 1], row[x * 3]);
                continue;
            }
            const int perByte = 8 / bits;
            const int index =
                (row[x / perByte] >> ((perByte - 1 - x % perByte) * bits)) & ((1 << bits) - 1);
            if (index >= colours) {
                out[x] = qRgb(0, 0, 0);
                continue;
            }
            const auto *c = reinterpret_cast<const uchar *>(b.constData()) + palette + index * 4;
            out[x] = qRgb(c[2], c[1], c[0]);
        }
    }
    // Without alpha of its own, the AND mask says which pixels are transparent.
    if (!anyAlpha && hasMask) {
        const qint64 mask = qint64(dib.maskOffset);
        for (int y = 0; y < h; ++y) {
            const auto *row =
                reinterpret_cast<const uchar *>(b.constData()) + mask + (h - 1 - y) * maskStride;
            auto *out = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < w; ++x) {
                const bool clear = row[x / 8] & (0x80 >> (x % 8));
                out[x] = clear ? qRgba(0, 0, 0, 0) : (out[x] | 0xff000000u);
            }
        }
    } else if (!anyAlpha) {
        image = image.convertToFormat(QImage::Format_RGB32).convertToFormat(QImage::Format_ARGB32);
    }
    return image;
}

// Every square image of the icon file, the deepest of each size.
QMap<int, QImage> squareImages(const QByteArray &ico)
{
    QMap<int, QImage> bySize;
    const formats::IconDirectory dir = formats::readIconDirectory(
        reinterpret_cast<const std::uint8_t *>(ico.constData()), std::size_t(ico.size()));
    for (const formats::IconDirEntry &e : dir.entries) {
        if (!formats::imageInside(e.offset, e.bytes, std::uint64_t(ico.size())))
            continue;
        const QImage image = decodeIconImage(ico.mid(int(e.offset), int(e.bytes)));
        if (image.isNull() || image.width() != image.height())
            continue;
        const int depth = e.format.bitCount;
        const auto known = bySize.constFind(image.width());
        // Among images of one size, the one with the most bits per pixel.
        if (known == bySize.constEnd() || known->text(QStringLiteral("bits")).toInt() < depth) {
            QImage kept = image;
            kept.setText(QStringLiteral("bits"), QString::number(depth));
            bySize.insert(image.width(), kept);
        }
    }
    return bySize;
}

QByteArray pngOf(const QImage &image)
{
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    return image.convertToFormat(QImage::Format_ARGB32).save(&out, "PNG") ? png : QByteArray();
}

} // namespace

QMap<int, QByteArray> squareIconPngs(const QByteArray &ico, QString *)
{
    QMap<int, QByteArray> pngs;
    const QMap<int, QImage> images = squareImages(ico);
    for (auto it = images.constBegin(); it != images.constEnd(); ++it) {
        const QByteArray png = pngOf(it.value());
        if (!png.isEmpty())
            pngs.insert(it.key(), png);
    }
    return pngs;
}

} // namespace kvt::pictures
