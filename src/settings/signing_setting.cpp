// SPDX-License-Identifier: MIT
#include "settings/signing_setting_p.h"

#include "settings/settings_place_p.h"

#include <QtCore/QDir>
#include <QtCore/QSettings>
#include <QtCore/QString>

namespace kvt::settings {

bool allowsUnsigning()
{
    // Where the exported settings are: the working folder's file, and over it a per-user
    // one. QSettings shares one cache per file, so what this process set and did not sync
    // yet reads back too.
    const QString key = QStringLiteral("allow_unsign");
    const SettingsPlace place = settingsPlace(QDir::currentPath());
    QVariant value = QSettings(place.workingFile, QSettings::IniFormat).value(key);
    if (place.perUser) {
        const QSettings perUser(place.file, QSettings::IniFormat);
        if (perUser.contains(key))
            value = perUser.value(key);
    }
    return value.toBool();
}

} // namespace kvt::settings
