// SPDX-License-Identifier: MIT
#include "platform/save_file_p.h"

#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>

namespace kvt::platform {

QString saveWhole(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // The new file takes the old one's mode exactly, before any byte goes in: nothing is
    // loosened, even for a moment (a read-only file is refused by the caller).
    const QFileInfo old(path);
    if (old.exists() && !file.setPermissions(old.permissions())) {
        const QString why = file.errorString();
        file.cancelWriting();
        return why;
    }
    // commit() does not see a write that fails while it flushes the buffer, and would put
    // an empty or short file in place: the last piece is flushed and checked first.
    if (file.write(bytes) != qint64(bytes.size()) || !file.flush()) {
        const QString why = file.errorString();
        file.cancelWriting();
        return why;
    }
    if (!file.commit())
        return file.errorString();
    return QString();
}

} // namespace kvt::platform
