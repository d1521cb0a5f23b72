// SPDX-License-Identifier: MIT
#include "settings/folder_form_p.h"

#include <QtCore/QDir>

namespace kvt::settings {

QString standardFolder(QString path)
{
    // Converted first, so that on Windows a trailing forward slash already counts as the
    // separator.
    path = QDir::toNativeSeparators(path);
    if (!path.endsWith(QDir::separator()))
        path.append(QDir::separator());
    return path;
}

} // namespace kvt::settings
