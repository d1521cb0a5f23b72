// SPDX-License-Identifier: MIT
#include "settings/icon_store_p.h"

#include "pictures/stored_icon_p.h"
#include "platform/held_retry_p.h"
#include "platform/replace_whole_p.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace kvt::settings {

namespace {
bool makeFolderFor(const QString &target)
{
    return QDir().mkpath(QFileInfo(target).absolutePath());
}

bool writeIcon(const QByteArray &ico, const QString &target)
{
    return makeFolderFor(target)
           && platform::replaceWhole(target, ico, platform::WriteRule::Always).result
                  == platform::WholeFileWrite::Written;
}
} // namespace

bool writeIconFromPixmap(const QPixmap &pixmap, const QString &target)
{
    const QByteArray ico = pictures::storedIconOf(pixmap);
    return !ico.isEmpty() && writeIcon(ico, target);
}

bool writeIconCopy(const QString &source, const QString &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray ico = in.readAll();
    return in.error() == QFileDevice::NoError && writeIcon(ico, target);
}

bool removeIconFile(const QString &path, QString *error)
{
    // Windows refuses the removal while another process reads the file.
    QFile file(path);
    const platform::Attempt removed = platform::retryWhileHeld(
        [&] {
            return file.remove() || !file.exists() ? platform::Attempt::Done
                                                   : platform::Attempt::Held;
        },
        platform::readerWaitMs());
    if (removed == platform::Attempt::Done)
        return true;
    if (error)
        *error = file.errorString();
    return false;
}

} // namespace kvt::settings
