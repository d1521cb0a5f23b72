// SPDX-License-Identifier: MIT
#include "settings/icon_store_p.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtGui/QImageWriter>
#include <QtGui/QPixmap>

namespace kvt::settings {

namespace {
constexpr int kIconSide = 128;

bool makeFolderFor(const QString &target)
{
    return QDir().mkpath(QFileInfo(target).absolutePath());
}
} // namespace

bool writeIconFromPixmap(const QPixmap &pixmap, const QString &target)
{
    if (pixmap.isNull() || !makeFolderFor(target))
        return false;
    const QPixmap scaled =
        pixmap.scaled(kIconSide, kIconSide, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    if (!scaled.save(&out, "ico", -1) || !out.flush()) {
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

} // namespace kvt::settings
