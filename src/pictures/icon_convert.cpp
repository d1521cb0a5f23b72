// SPDX-License-Identifier: MIT
#include "pictures/icon_image_p.h"

#include "formats/ico_p.h"
#include "formats/pe/icon_group_p.h"

#include <QtCore/QBuffer>
#include <QtGui/QImageReader>
#include <QtGui/QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kvt::pictures {

namespace {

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

// The ARGB32 image's pixels, rows top-down with no padding.
std::vector<std::uint32_t> argbPixels(const QImage &img)
{
    std::vector<std::uint32_t> pixels;
    pixels.reserve(std::size_t(img.width()) * std::size_t(img.height()));
    for (int y = 0; y < img.height(); ++y) {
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
    if (src.width() > largest || src.height() > largest)
        src = src.scaled(largest, largest, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    pe::IconFile ico;
    for (const int size : kIconSizes) {
        const QImage sq = square(src, size);
        pe::IconImage img;
        img.format.width = std::uint8_t(size >= 256 ? 0 : size);
        img.format.height = img.format.width;
        img.format.planes = 1;
        img.format.bitCount = 32;
        img.data = size >= 256 ? pngImage(sq) : bitmapImage(sq);
        ico.images.push_back(std::move(img));
    }
    const pe::Bytes file = pe::buildIconFile(ico);
    return QByteArray(reinterpret_cast<const char *>(file.data()), int(file.size()));
}

namespace {
QByteArray toQt(const pe::Bytes &b)
{
    return QByteArray(reinterpret_cast<const char *>(b.data()), int(b.size()));
}

QString unreadable(const QImageReader &reader)
{
    if (reader.error() == QImageReader::UnknownError)
        return QStringLiteral("it is not an image Qt can read (its data is cut off or damaged)");
    return QStringLiteral("it is not an image Qt can read (%1)").arg(reader.errorString());
}

QString tooLarge(qint64 w, qint64 h)
{
    return QStringLiteral("it declares %1x%2 pixels, more than the %3x%3 taken")
        .arg(w)
        .arg(h)
        .arg(kMaxPictureSide);
}

} // namespace

QImage readPicture(const QByteArray &bytes, QString *error)
{
    QBuffer buf;
    buf.setData(bytes);
    buf.open(QIODevice::ReadOnly);
    QImageReader reader(&buf);
    if (!reader.canRead()) {
        *error = unreadable(reader);
        return QImage();
    }
    const QSize size = reader.size(); // from the header, nothing decoded yet
    if (!size.isValid()) {
        *error = QStringLiteral("its size cannot be read before it is decoded");
        return QImage();
    }
    if (size.width() > kMaxPictureSide || size.height() > kMaxPictureSide) {
        *error = tooLarge(size.width(), size.height());
        return QImage();
    }
    QImage image = reader.read();
    if (image.isNull())
        *error = unreadable(reader);
    return image;
}

QString iconImagesProblem(const QByteArray &ico)
{
    pe::IconFile parsed;
    const formats::Status st = pe::parseIconFile(
        reinterpret_cast<const std::uint8_t *>(ico.constData()), std::size_t(ico.size()), &parsed);
    if (!st)
        return QStringLiteral("it is not a valid ICO file (%1)")
            .arg(QString::fromStdString(st.reason));
    for (std::size_t k = 0; k < parsed.images.size(); ++k) {
        const pe::Bytes &data = parsed.images[k].data;
        QString why;
        if (formats::isPngImage(data.data(), data.size())) {
            readPicture(toQt(data), &why);
        } else {
            // Its header must fit the picture limit and its colour rows its bytes.
            formats::IconDib dib;
            const formats::Status dibSt = formats::parseIconDib(
                data.data(), data.size(), std::uint32_t(kMaxPictureSide), &dib);
            if (!dibSt)
                why = QString::fromStdString(dibSt.reason);
            // Decoded as an icon of this image alone, as the shell would.
            if (why.isEmpty()
                && QImage::fromData(toQt(pe::buildIconFile(pe::IconFile {{parsed.images[k]}})),
                                    "ICO")
                       .isNull())
                why = QStringLiteral("Qt cannot decode its bitmap");
        }
        if (!why.isEmpty())
            return QStringLiteral("image %1 of the icon file is unusable: %2").arg(k + 1).arg(why);
    }
    return QString();
}

bool iconFileFromImage(const QByteArray &bytes, QByteArray *ico, QString *error)
{
    const std::uint16_t type = formats::iconFileType(
        reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size()));
    if (type != 0) {
        if (type == formats::CursorType) {
            *error = QStringLiteral("it is a cursor file, not an icon");
            return false;
        }
        *error = iconImagesProblem(bytes);
        if (!error->isEmpty())
            return false;
        *ico = bytes;
        return true;
    }
    QImage img = readPicture(bytes, error);
    if (img.isNull())
        return false;
    // A large picture is brought down to a working size first, converted in place: the
    // decoded picture is the only large copy.
    constexpr int kWorkingSide = 1024;
    if (img.width() > kWorkingSide || img.height() > kWorkingSide) {
        img = std::move(img).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        img = img.scaled(kWorkingSide, kWorkingSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    *ico = multiSizeIcon(img);
    return true;
}

} // namespace kvt::pictures
