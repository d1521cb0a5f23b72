// SPDX-License-Identifier: MIT
#include "platform/paths_p.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

namespace kvt::platform {

QString shownPath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

bool samePath(const QString &a, const QString &b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    const QFileInfo fa(a);
    const QFileInfo fb(b);
    QString ca = fa.canonicalFilePath();
    QString cb = fb.canonicalFilePath();
    if (ca.isEmpty() || cb.isEmpty()) {
        ca = QDir::cleanPath(fa.absoluteFilePath());
        cb = QDir::cleanPath(fb.absoluteFilePath());
    }
    return ca.compare(cb, pathCaseSensitivity()) == 0;
}

} // namespace kvt::platform
