// SPDX-License-Identifier: MIT
#include "settings/signing_setting_p.h"

#include <QtCore/QSettings>
#include <QtCore/QString>

namespace kvt::settings {

bool allowsUnsigning()
{
    // The same file as the exported settings: QSettings shares one cache per file, so what
    // this process set and did not sync yet reads back too.
    const QSettings settings(QStringLiteral("./AppInfo.ini"), QSettings::IniFormat);
    return settings.value(QStringLiteral("allow_unsign"), false).toBool();
}

} // namespace kvt::settings
