// SPDX-License-Identifier: MIT
#include "apply/icon_convert_p.h"

#include "formats/pe/icon_group_p.h"

#include <QtCore/QBuffer>
#include <QtGui/QImageReader>
#include <QtGui/QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kvt::apply {

namespace {

// The image at `size`, fitted inside the square and centred on transparency.
QImage square(const QImage &src, int size)
{
    // The longer side becomes `size` and the other keeps the proportion: 512x256 at 48 gives
    // 48x24, drawn at (0, 12). `src` must not be empty, as `longest` is the divisor.
    const int longest = std::max(src.width(), src.height());
    // At least one pixel, because scaling to an empty size yields a null image: 256x2 at 16 has a
    // height of 0.125, which rounds to 0 and is raised to 1.
    const int w = std::max(1, int(std::lround(double(src.width()) * size / longest)));
    const int h = std::max(1, int(std::lround(double(src.height()) * size / longest)));
    const QImage scaled = src.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage out(size, size, QImage::Format_ARGB32);
    out.fill(Qt::transparent);
    QPainter p(&out);
    // Source mode copies the pixels with their alpha in place of blending them with the
    // background.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage((size - w) / 2, (size - h) / 2, scaled);
    // Painting must be finished before the image is handed out.
    p.end();
    return out;
}

// The ARGB32 image's pixels, rows top-down with no padding.
std::vector<std::uint32_t> argbPixels(const QImage &img)
{
    std::vector<std::uint32_t> pixels;
    pixels.reserve(std::size_t(img.width()) * std::size_t(img.height()));
    for (int y = 0; y < img.height(); ++y) {
        // Reading a row as QRgb needs a 32-bit format, which square() provides. Going row by row
        // and taking width() pixels leaves out whatever padding a row has.
        const auto *line = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        pixels.insert(pixels.end(), line, line + img.width());
    }
    return pixels;
}

pe::Bytes bitmapImage(const QImage &img)
{
    const std::vector<std::uint32_t> pixels = argbPixels(img);
    return pe::buildIconBitmap(pixels.data(), std::uint32_t(img.width()),
                               std::uint32_t(img.height()));
}

pe::Bytes pngImage(const QImage &img)
{
    // The buffer writes straight into `b`, which is declared first so that it outlives the buffer.
    QByteArray b;
    QBuffer buf(&b);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return pe::Bytes(b.begin(), b.end());
}

} // namespace

QByteArray multiSizeIcon(const QImage &image)
{
    QImage src = image.convertToFormat(QImage::Format_ARGB32);
    // A large image is brought down to the largest size once; every size is scaled from that.
    const int largest = kIconSizes.back();
    // Relies on the last entry of kIconSizes being the largest. If that is 256, a 1024x512 image
    // becomes 256x128 here; a smaller image is left alone and enlarged by square() where needed.
    if (src.width() > largest || src.height() > largest)
        src = src.scaled(largest, largest, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    pe::IconFile ico;
    for (const int size : kIconSizes) {
        const QImage sq = square(src, size);
        pe::IconImage img;
        // The directory entry has one byte for each side, so 256 does not fit and the ICO format
        // writes it as 0.
        img.format.width = std::uint8_t(size >= 256 ? 0 : size);
        img.format.height = img.format.width;
        img.format.planes = 1;
        img.format.bitCount = 32;
        // Sizes from 256 up are stored as PNG, which keeps them small; the others are plain
        // bitmaps.
        img.data = size >= 256 ? pngImage(sq) : bitmapImage(sq);
        ico.images.push_back(std::move(img));
    }
    const pe::Bytes file = pe::buildIconFile(ico);
    // This constructor copies the bytes, so the result does not depend on the local `file`.
    return QByteArray(reinterpret_cast<const char *>(file.data()), int(file.size()));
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
