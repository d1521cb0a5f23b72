// SPDX-License-Identifier: MIT
#include "pictures_p.h"

#include "pictures/icon_image_p.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>

#include <utility>

namespace kvt::cli {

QCoreApplication *newGuiApplication(int &argc, char **argv, QString *)
{
    return new QGuiApplication(argc, argv);
}

std::shared_ptr<const QPixmap> readPixmap(const QByteArray &bytes, QString *error)
{
    QImage image = pictures::readPicture(bytes, error);
    if (image.isNull())
        return nullptr;
    return std::make_shared<const QPixmap>(QPixmap::fromImage(std::move(image)));
}

bool writeSampleIcon(const QString &path)
{
    QImage image(256, 256, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 256, 256);
    g.setColorAt(0, QColor(0x1e, 0x88, 0xe5));
    g.setColorAt(1, QColor(0x8e, 0x24, 0xaa));
    p.setBrush(g);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(8, 8, 240, 240, 48, 48);
    p.setBrush(QColor(0xff, 0xd5, 0x4f));
    p.drawEllipse(QPointF(128, 128), 64, 64);
    p.setBrush(Qt::white);
    p.drawRect(60, 180, 136, 20);
    p.end();
    return image.save(path, "PNG");
}

QSize writeIconAsPng(const QByteArray &ico, const QString &path)
{
    const QImage icon = QImage::fromData(ico, "ICO");
    return !icon.isNull() && icon.save(path, "PNG") ? icon.size() : QSize();
}

} // namespace kvt::cli
