// SPDX-License-Identifier: MIT
#include "platform/replace_whole_p.h"

#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>

namespace kvt::platform {

WholeFileWrite replaceWhole_sys(const QFileInfo &info, const QByteArray &bytes, WriteRule rule)
{
    const QString path = info.filePath();
    // The desktop's files are a Linux matter; here the flushed and checked save.
    if (rule == WriteRule::LeaveSame && info.isFile() && !info.isSymLink()
        && wholeFileHolds(path, bytes))
        return wholeFileDone(WholeFileWrite::Unchanged);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return wholeFileFailed(file.errorString());
    // The new file takes the old one's mode exactly, before any byte goes in: nothing is
    // loosened, even for a moment.
    if (info.exists() && !file.setPermissions(info.permissions())) {
        const QString why = file.errorString();
        file.cancelWriting();
        return wholeFileFailed(why);
    }
    // commit() does not see a write that fails while it flushes the buffer, and would put
    // an empty or short file in place: the last piece is flushed and checked first.
    if (file.write(bytes) != qint64(bytes.size()) || !file.flush()) {
        const QString why = file.errorString();
        file.cancelWriting();
        return wholeFileFailed(why);
    }
    if (!file.commit())
        return wholeFileFailed(file.errorString());
    return wholeFileDone(WholeFileWrite::Written);
}

QString syncToDisk(QFileDevice &)
{
    return QString();
}

} // namespace kvt::platform
