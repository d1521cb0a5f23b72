// SPDX-License-Identifier: MIT
// A launcher's icon images: the square images of an ICO file, decoded without the image
// plugins and written as PNG for the icon theme.
#include "apply/icon_convert_p.h"

#include <QtCore/QBuffer>
#include <QtCore/QtEndian>
#include <QtGui/QImage>

namespace kvt::apply {

namespace {
quint32 le32(const QByteArray &b, int at)
{
    return qFromLittleEndian<quint32>(b.constData() + at);
}
quint16 le16(const QByteArray &b, int at)
{
    return qFromLittleEndian<quint16>(b.constData() + at);
}

// One image of an icon file: PNG, or a Windows bitmap (1, 4, 8, 24 or 32 bits, rows from
// the bottom, the AND mask after the colours) without the image plugins. Null when it is
// neither.
QImage decodeIconImage(const QByteArray &b)
{
    if (b.startsWith("\x89PNG\r\n\x1a\n"))
        return QImage::fromData(b, "PNG");
    constexpr int kInfoHeader = 40;
    constexpr qint32 kMaxSide = 1024;
    if (b.size() < kInfoHeader || le32(b, 0) < quint32(kInfoHeader) || le32(b, 0) > 1024)
        return QImage();
    const qint32 w = qint32(le32(b, 4));
    const qint32 h = qint32(le32(b, 8)) / 2; // the colours and the mask
    const int bits = le16(b, 14);
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || le32(b, 16) != 0)
        return QImage();
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
        return QImage();
    const int colours =
        bits <= 8 ? (le32(b, 32) ? int(qMin<quint32>(le32(b, 32), 256)) : 1 << bits) : 0;
    const int palette = int(le32(b, 0));
    const int pixels = palette + colours * 4;
    const int stride = ((w * bits + 31) / 32) * 4;
    const int maskStride = ((w + 31) / 32) * 4;
    const bool hasMask = qint64(pixels) + qint64(stride) * h + qint64(maskStride) * h <= b.size();
    if (qint64(pixels) + qint64(stride) * h > b.size())
        return QImage();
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
        const int mask = pixels + stride * h;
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
    constexpr int kDir = 6;
    constexpr int kEntry = 16;
    if (ico.size() < kDir)
        return bySize;
    const int count = le16(ico, 4);
    for (int i = 0; i < count && kDir + (i + 1) * kEntry <= ico.size(); ++i) {
        const int at = kDir + i * kEntry;
        const quint32 size = le32(ico, at + 8);
        const quint32 offset = le32(ico, at + 12);
        if (offset > quint32(ico.size()) || size > quint32(ico.size()) - offset)
            continue;
        const QImage image = decodeIconImage(ico.mid(int(offset), int(size)));
        if (image.isNull() || image.width() != image.height())
            continue;
        const int depth = le16(ico, at + 6);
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

} // namespace kvt::apply
