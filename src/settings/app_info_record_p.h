// SPDX-License-Identifier: MIT
#pragma once

#include "settings/settings_place_p.h"

#include <QtCore/QString>

#include <memory>

class QSettings;

namespace KVT_MODIFYAPPIINFOBASE_MODULE {

// What "AppInfo.ini" remembers, plus the executable's full path (never stored).
struct AppInfoRecord
{
    QString app_path;
    QString app_name;
    QString appPathName;
    QString link_file_name;
    QString ico_name;
    QString ico_md5;
    bool is_modify_link = false;
    bool is_modify_app_ico = false;
    // The last saveIco of this instance stored nothing: saveMd5 then commits nothing, so
    // a fingerprint never names a picture that is not in the icon folder. Never stored.
    bool icon_store_failed = false;

    // The six values that sync() stores, as this instance last read or wrote them
    // (app_path standardised): a value that differs is one this instance changed.
    struct Stored
    {
        QString app_path;
        QString app_name;
        QString link_file_name;
        QString ico_name;
        bool is_modify_link = false;
        bool is_modify_app_ico = false;
    };
    Stored stored;

    // Where the settings object's file is, chosen when the instance is built; for a
    // per-user place, "./AppInfo.ini" is read under it (never written).
    kvt::settings::SettingsPlace place;
    std::unique_ptr<QSettings> working;
};

} // namespace KVT_MODIFYAPPIINFOBASE_MODULE
