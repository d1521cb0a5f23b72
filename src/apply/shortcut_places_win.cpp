// SPDX-License-Identifier: MIT
#include "apply/shortcut_places_p.h"

#include <QtCore/QDir>

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace kvt::apply {

namespace {
// A known folder's path, empty when the system has none for this user.
QString knownFolder(REFKNOWNFOLDERID id)
{
    PWSTR path = nullptr;
    QString result;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path)) && path)
        result = QDir::fromNativeSeparators(QString::fromWCharArray(path));
    CoTaskMemFree(path);
    return result;
}
} // namespace

ShortcutPlaces shortcutPlaces()
{
    ShortcutPlaces places;
    const auto add = [&](REFKNOWNFOLDERID id, const QString &below, bool recursive,
                         const QString &name, bool renamable) {
        const QString folder = knownFolder(id);
        if (!folder.isEmpty())
            places.append({folder + below, recursive, name, renamable});
    };
    add(FOLDERID_Desktop, QString(), true, QStringLiteral("the desktop"), true);
    add(FOLDERID_PublicDesktop, QString(), true, QStringLiteral("the Public desktop"), true);
    add(FOLDERID_Programs, QString(), true, QStringLiteral("the Start menu"), true);
    add(FOLDERID_CommonPrograms, QString(), true, QStringLiteral("the shared Start menu"), true);
    // The taskbar's pins have no known folder of their own.
    add(FOLDERID_RoamingAppData,
        QStringLiteral("/Microsoft/Internet Explorer/Quick Launch/User Pinned/TaskBar"), false,
        QStringLiteral("the taskbar"), false);
    return places;
}

} // namespace kvt::apply
