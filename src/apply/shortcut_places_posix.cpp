// SPDX-License-Identifier: MIT
#include "apply/shortcut_places_p.h"

#include <QtCore/QStandardPaths>

namespace kvt::apply {

ShortcutPlaces shortcutPlaces()
{
    // The menu entries in applications/ are the desktop target's; here only the desktop.
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (desktop.isEmpty())
        return {};
    return placesIn(desktop, QStringLiteral("the desktop"));
}

} // namespace kvt::apply
