// SPDX-License-Identifier: MIT
#include "settings/icon_store_p.h"

#include "settings/settings_lock_p.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtCore/QThread>

namespace kvt::settings {

namespace {
bool makeFolderFor(const QString &target)
{
    return QDir().mkpath(QFileInfo(target).absolutePath());
}
} // namespace

bool writeIconFromPixmap(const QPixmap &pixmap, const QString &target)
{
    const QByteArray ico = storedIconOf(pixmap);
    if (ico.isEmpty() || !makeFolderFor(target))
        return false;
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
