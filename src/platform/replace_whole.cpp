// SPDX-License-Identifier: MIT
#include "platform/replace_whole_p.h"

#include "platform/paths_p.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace kvt::platform {

WholeFileWrite wholeFileFailed(const QString &why, bool noSpace)
{
    WholeFileWrite w;
    w.result = WholeFileWrite::Failed;
    w.noSpace = noSpace;
    w.why = why;
    return w;
}

WholeFileWrite wholeFileDone(WholeFileWrite::Result result)
{
    WholeFileWrite w;
    w.result = result;
    return w;
}

bool wholeFileHolds(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.size() == bytes.size() && f.open(QIODevice::ReadOnly) && f.readAll() == bytes;
}

WholeFileWrite replaceWhole(const QString &path, const QByteArray &bytes, WriteRule rule)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    if (rule == WriteRule::LeaveSame && !QDir().mkpath(folder))
        return wholeFileFailed(
            QStringLiteral("its folder %1 could not be made").arg(shownPath(folder)));
    return replaceWhole_sys(info, bytes, rule);
}

} // namespace kvt::platform
