// SPDX-License-Identifier: MIT
#include "apply/icon_convert_p.h"

#include "formats/pe/icon_group_p.h"

#include <QtCore/QBuffer>
#include <QtGui/QImageReader>
#include <QtGui/QPainter>

#include <algorithm>
#include <cmath>

namespace kvt::apply {

namespace {

void putU16(QByteArray &b, quint32 v)
{
    b.append(char(v & 0xff)).append(char(v >> 8 & 0xff));
}

void putU32(QByteArray &b, quint32 v)
{
    putU16(b, v & 0xffff);
    putU16(b, v >> 16);
}

// The image at `size`, fitted inside the square and centred on transparency.
QImage square(const QImage &src, int size)
{
    const int longest = std::max(src.width(), src.height());
    const int w = std::max(1, int(std::lround(double(src.width()) * size / longest)));
    const int h = std::max(1, int(std::lround(double(src.height()) * size / longest)));
    const QImage scaled = src.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage out(size, size, QImage::Format_ARGB32);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage((size - w) / 2, (size - h) / 2, scaled);
    p.end();
    return out;
}

// A BITMAPINFOHEADER image as icons hold it: double height, 32-bit BGRA rows bottom-up,
// then the AND mask (1 = transparent), rows padded to 32 bits.
QByteArray dibImage(const QImage &img)
{
    const int s = img.width();
    const int maskRow = (s + 31) / 32 * 4;
    QByteArray b;
    putU32(b, 40);
    putU32(b, quint32(s));
    putU32(b, quint32(2 * s));
    putU16(b, 1);
    putU16(b, 32);
    putU32(b, 0);
    putU32(b, quint32(s * s * 4 + maskRow * s));
    for (int i = 0; i < 4; ++i)
        putU32(b, 0);
    for (int y = s - 1; y >= 0; --y) {
        const auto *line = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        for (int x = 0; x < s; ++x) {
            const QRgb c = line[x];
            b.append(char(qBlue(c)))
                .append(char(qGreen(c)))
                .append(char(qRed(c)))
                .append(char(qAlpha(c)));
        }
    }
    for (int y = s - 1; y >= 0; --y) {
        const auto *line = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        QByteArray row(maskRow, '\0');
        for (int x = 0; x < s; ++x)
            if (qAlpha(line[x]) == 0)
                row[x / 8] = char(uchar(row[x / 8]) | 0x80 >> (x % 8));
        b.append(row);
    }
    return b;
}

QByteArray pngImage(const QImage &img)
{
    QByteArray b;
    QBuffer buf(&b);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return b;
}

} // namespace

QByteArray multiSizeIcon(const QImage &image)
{
    QImage src = image.convertToFormat(QImage::Format_ARGB32);
    // A large image is brought down to the largest size once; every size is scaled from that.
    const int largest = kIconSizes.back();
    if (src.width() > largest || src.height() > largest)
        src = src.scaled(largest, largest, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QList<QByteArray> images;
    for (const int size : kIconSizes) {
        const QImage sq = square(src, size);
        images << (size >= 256 ? pngImage(sq) : dibImage(sq));
    }
    QByteArray ico;
    putU16(ico, 0);
    putU16(ico, 1);
    putU16(ico, quint32(images.size()));
    quint32 offset = quint32(6 + 16 * images.size());
    for (int i = 0; i < images.size(); ++i) {
        const int size = kIconSizes[std::size_t(i)];
        ico.append(char(size >= 256 ? 0 : size)).append(char(size >= 256 ? 0 : size));
        ico.append('\0').append('\0');
        putU16(ico, 1);
        putU16(ico, 32);
        putU32(ico, quint32(images.at(i).size()));
        putU32(ico, offset);
        offset += quint32(images.at(i).size());
    }
    for (const QByteArray &b : qAsConst(images))
        ico.append(b);
    return ico;
}

bool iconFileFromImage(const QByteArray &bytes, QByteArray *ico, QString *error)
{
    const auto *p = reinterpret_cast<const std::uint8_t *>(bytes.constData());
    // An ICO (or cursor) directory: reserved 0, then type 1 (2 for cursors).
    if (bytes.size() >= 4 && p[0] == 0 && p[1] == 0 && p[3] == 0 && (p[2] == 1 || p[2] == 2)) {
        if (p[2] == 2) {
            *error = QStringLiteral("it is a cursor file, not an icon");
            return false;
        }
        pe::IconFile parsed;
        const formats::Status st = pe::parseIconFile(p, std::size_t(bytes.size()), &parsed);
        if (!st) {
            *error = QStringLiteral("it is not a valid ICO file (%1)")
                         .arg(QString::fromStdString(st.reason));
            return false;
        }
        *ico = bytes;
        return true;
    }
    QBuffer buf;
    buf.setData(bytes);
    buf.open(QIODevice::ReadOnly);
    QImageReader reader(&buf);
    const QImage img = reader.read();
    if (img.isNull()) {
        *error = QStringLiteral("it is not an image Qt can read (%1)").arg(reader.errorString());
        return false;
    }
    *ico = multiSizeIcon(img);
    return true;
}

} // namespace kvt::apply
