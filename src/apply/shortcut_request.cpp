// SPDX-License-Identifier: MIT
#include "apply/shortcut_request_p.h"

#include "apply/desktop_sweep_p.h"
#include "apply/resource_edit_p.h"
#include "platform/error_report_p.h"
#include "platform/shell_link_p.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QtEndian>

namespace kvt::apply {

namespace {
// The first image of an ICO file's bytes; empty when there is none.
QByteArray firstImage(const QByteArray &ico)
{
    if (ico.size() < 22)
        return QByteArray();
    const quint32 size = qFromLittleEndian<quint32>(ico.constData() + 14);
    const quint32 offset = qFromLittleEndian<quint32>(ico.constData() + 18);
    if (offset > quint32(ico.size()) || size > quint32(ico.size()) - offset)
        return QByteArray();
    return ico.mid(int(offset), int(size));
}

// Whether a file of this name is in its folder. Listed, not asked: Qt's Windows file layer
// answers for a link's target, and for any name ending in ".lnk" as if it were one.
bool nameTaken(const QString &path)
{
    const QFileInfo fi(path);
    const QStringList names =
        fi.dir().entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &n : names)
        if (n.compare(fi.fileName(), platform::pathCaseSensitivity()) == 0)
            return true;
    return false;
}

ShortcutChange repoint(const QString &link, const QString &iconLocation, const QString &linkName)
{
    ShortcutChange c;
    c.from = c.to = link;
    if (!linkName.isEmpty()) {
        const QFileInfo fi(link);
        const QString wanted = fi.dir().filePath(linkName + QLatin1String(".lnk"));
        const bool same =
            fi.fileName().compare(QFileInfo(wanted).fileName(), platform::pathCaseSensitivity())
            == 0;
        if (!same && nameTaken(wanted))
            c.warning = QStringLiteral("%1 keeps its name: %2 is another file")
                            .arg(platform::shownPath(link), platform::shownPath(wanted));
        else
            c.to = wanted;
    }
    const platform::Status st = platform::repointShellLinkIcon(link, iconLocation, c.to);
    if (!st) {
        c.error = st.text();
        c.to = c.from;
        c.warning.clear();
    }
    return c;
}
} // namespace

QString linkNameProblem(const QString &name)
{
    if (name.trimmed().isEmpty())
        return QStringLiteral("the shortcut name is empty");
    for (const QChar c : name)
        if (c.unicode() < 0x20 || QStringLiteral("<>:\"/\\|?*").contains(c))
            return QStringLiteral("a shortcut name cannot hold %1")
                .arg(c.unicode() < 0x20 ? QStringLiteral("control characters")
                                        : QStringLiteral("\"%1\"").arg(c));
    if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return QStringLiteral("a shortcut name cannot end in a dot or a space");
    if (name.size() > 200)
        return QStringLiteral("the shortcut name is longer than 200 characters");
    return QString();
}

ShortcutRequestResult repointShortcuts(const QString &desktopPath, const QString &appPathName,
                                       const QString &iconLocation, const QString &linkName)
{
    ShortcutRequestResult result;
    result.iconLocation = iconLocation;
    for (const QString &link : shortcutsTo(desktopPath, appPathName))
        result.links << repoint(link, iconLocation, linkName);
    return result;
}

bool executableNotWritable(const IconApplyResult &result)
{
    using platform::ResourceUpdateError;
    if (result.refusal != IconRefusal::ExecutableNotUpdated || !QFileInfo(result.exePath).isFile())
        return false;
    switch (result.updateError) {
    case ResourceUpdateError::NotRegularFile:
    case ResourceUpdateError::UnusableImage:
    case ResourceUpdateError::PlanRefused:
    case ResourceUpdateError::Changed:
    case ResourceUpdateError::NotBegun:
    case ResourceUpdateError::None:
        return false;
    default:
        return true;
    }
}

bool executableCarriesIcon(const QString &exePath, const QString &icoPath)
{
    const IconExtractResult carried = extractIcon(exePath);
    const QByteArray wanted = firstImage(readWholeFile(icoPath));
    return carried.ok && !wanted.isEmpty() && firstImage(carried.ico) == wanted;
}

} // namespace kvt::apply
