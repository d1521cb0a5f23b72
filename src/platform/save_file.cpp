// SPDX-License-Identifier: MIT
#include "platform/save_file_p.h"

#include <QtCore/QSaveFile>

namespace kvt::platform {

QString saveWhole(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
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
