// SPDX-License-Identifier: MIT
// The settings' shortcut request carried out on the desktop's shortcuts to the executable:
// each gets a new icon location and, when a name is wanted, that name.
#pragma once

#include "apply/icon_apply_p.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace kvt::apply {

// Why `name` cannot name a shortcut file "<name>.lnk" on Windows; empty when it can.
QString linkNameProblem(const QString &name);

struct ShortcutChange
{
    QString from; // the link as found
    QString to; // where it is now: `from`, or "<name>.lnk" beside it
    QString error; // empty when it was changed; else why not, one line (it is unchanged)
    QString warning; // changed, but: why it kept its name, one line
};

struct ShortcutRequestResult
{
    QString iconLocation; // what every link now names, index 0
    QList<ShortcutChange> links; // every shortcut to the executable, in walk order

    bool ok() const
    {
        for (const ShortcutChange &c : links)
            if (!c.error.isEmpty())
                return false;
        return true;
    }
};

// Points every shortcut to `appPathName` below `desktopPath` at `iconLocation` (index 0),
// and renames it "<linkName>.lnk" in its own folder when linkName is not empty and no
// other file has that name. Every other byte of each link is kept. linkName must pass
// linkNameProblem.
ShortcutRequestResult repointShortcuts(const QString &desktopPath, const QString &appPathName,
                                       const QString &iconLocation, const QString &linkName);

// Whether a refused icon write failed for want of writing the executable (read-only, a
// folder the user may not write, in use), not for what the files hold.
bool executableNotWritable(const IconApplyResult &result);

// Whether the executable's shown group icon holds the first image of the icon file, so
// that a shortcut taking its icon from the executable shows the custom icon.
bool executableCarriesIcon(const QString &exePath, const QString &icoPath);

} // namespace kvt::apply
