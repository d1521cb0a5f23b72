// SPDX-License-Identifier: MIT
#include "apply/shortcut_request_p.h"

#include "apply/desktop_entries_p.h"
#include "apply/desktop_restore_p.h"
#include "apply/desktop_sweep_p.h"
#include "apply/resource_read_p.h"
#include "apply/targets/icon_target_p.h"
#include "formats/ico_p.h"
#include "platform/link_file_p.h"
#include "platform/paths_p.h"
#include "platform/replace_whole_p.h"
#include "platform/shell_link_p.h"
#include "platform/shell_notify_p.h"
#include "platform/status_p.h"
#include "settings/icon_store_p.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace kvt::apply {

namespace {
// The first image of an ICO file's bytes; empty when there is none.
QByteArray firstImage(const QByteArray &ico)
{
    formats::IconHead head;
    if (!formats::readIconHead(reinterpret_cast<const std::uint8_t *>(ico.constData()),
                               std::size_t(ico.size()), &head)
        || !formats::imageInside(head.imageOffset, head.imageSize, std::uint64_t(ico.size())))
        return QByteArray();
    return ico.mid(int(head.imageOffset), int(head.imageSize));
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

// A launcher's Icon set to `icon` in one step through the writer's marked temporary, every
// other byte, its mode and attributes kept, what it was first noted for a restore. A
// symbolic link is left alone (what it points to may be anybody's), and so is a launcher
// its user made read-only, as a link is.
ShortcutChange repointLauncher(const QString &exePath, const QString &path, const QString &icon)
{
    ShortcutChange c;
    c.from = c.to = path;
    formats::desktop::File entry;
    QString why;
    if (QFileInfo(path).isSymLink()) {
        c.error = QStringLiteral("%1 is a symbolic link").arg(platform::shownPath(path));
        return c;
    }
    if (!readDesktopEntry(path, &entry, &why)) {
        c.error = why;
        return c;
    }
    const QByteArray bytes = QByteArray::fromStdString(formats::desktop::withValue(
        entry, "Icon", formats::desktop::escapeValue(icon.toStdString())));
    const QString name = themeIconName(exePath);
    RecordUndo undoRecord(desktopRecordPath(name));
    why = recordDesktopChanges(exePath, name, {path}, icon == name ? QString() : icon);
    if (why.isEmpty()) {
        const platform::WholeFileWrite w = platform::replaceWhole(path, bytes);
        if (w.result == platform::WholeFileWrite::ReadOnly)
            why = QStringLiteral("%1 is read-only").arg(platform::shownPath(path));
        else if (w.result == platform::WholeFileWrite::Failed)
            why = platform::Status::failure(platform::Error::WriteFailed, path, w.why).text();
        else
            undoRecord.keep();
    }
    c.error = why;
    return c;
}

ShortcutChange repoint(const QString &link, const QString &iconLocation, const QString &linkName)
{
    ShortcutChange c;
    c.from = c.to = link;
    if (!linkName.isEmpty()) {
        const QFileInfo fi(link);
        const QString wanted = fi.dir().filePath(platform::shortcutFileName(linkName));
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

// The place a shortcut found in the places is in: the innermost one holding it.
const ShortcutPlace *placeOf(const ShortcutPlaces &places, const QString &path)
{
    const ShortcutPlace *best = nullptr;
    for (const ShortcutPlace &p : places) {
        const QString folder = QDir::cleanPath(p.folder) + QLatin1Char('/');
        if (path.startsWith(folder, platform::pathCaseSensitivity())
            && (!best || folder.size() > best->folder.size()))
            best = &p;
    }
    return best;
}
} // namespace

ShortcutIconSource shortcutIconSource(const QString &exePath, const QString &icoPath,
                                      bool iconPending, const IconApplyResult &icon)
{
    ShortcutIconSource s;
    const bool customIcon = QFileInfo(icoPath).isFile();
    if (iconPending && !icon.written()) {
        // The executable keeps its old icon: the shortcuts show the stored one meanwhile.
        if (customIcon && executableNotWritable(icon))
            s.linkIcon = s.launcherIcon = icoPath;
        return s;
    }
    return iconTargetFor(exePath)->shortcutIcon(icoPath, icon.written());
}

QString ShortcutRequestResult::refusedLine() const
{
    QStringList errors;
    const ShortcutChange *first = nullptr;
    for (const ShortcutChange &c : links) {
        if (c.error.isEmpty())
            continue;
        if (!first)
            first = &c;
        errors << (c.place.isEmpty() ? c.error : QStringLiteral("%1 (%2)").arg(c.error, c.place));
    }
    if (!first)
        return QString();
    if (errors.size() == 1)
        return QStringLiteral("cannot change the shortcut %1%2, which keeps its icon: %3")
            .arg(platform::shownPath(first->from),
                 first->place.isEmpty() ? QString() : QStringLiteral(" in ") + first->place,
                 first->error);
    return QStringLiteral("cannot change %1 shortcuts, which keep their icon: %2")
        .arg(errors.size())
        .arg(errors.join(QLatin1String("; ")));
}

ShortcutRequestResult repointShortcuts(const ShortcutPlaces &places, const QString &appPathName,
                                       const ShortcutIconSource &source, const QString &linkName)
{
    ShortcutRequestResult result;
    result.source = source;
    if (source.linkIcon.isEmpty())
        return result;
    for (const QString &link : shortcutsTo(places, appPathName)) {
        ShortcutChange c;
        const ShortcutPlace *place = placeOf(places, link);
        if (platform::isLauncherName(link)) {
            if (source.launcherIcon.isEmpty())
                continue;
            c = repointLauncher(appPathName, link, source.launcherIcon);
        } else {
            c = repoint(link, source.linkIcon, place && !place->renamable ? QString() : linkName);
        }
        if (place)
            c.place = place->name;
        // Explorer shows the icon it cached for a link until it is told.
        if (c.error.isEmpty())
            platform::notifyShellOfUpdate(c.to);
        result.links << c;
    }
    return result;
}

OlderIconSweep removeOlderIcons(const QString &currentIcon, const ShortcutPlaces &places)
{
    OlderIconSweep out;
    const QFileInfo current(currentIcon);
    const QDir dir(current.absolutePath());
    QStringList older;
    for (const QFileInfo &entry : dir.entryInfoList(QDir::Files))
        if (entry.fileName() != current.fileName()
            && entry.fileName().endsWith(QLatin1String("_app_ico.ico"), Qt::CaseSensitive))
            older << entry.absoluteFilePath();
    if (older.isEmpty())
        return out;
    // One walk of the places for all of them: a launcher names a file by its path, a link
    // in its own form of the path.
    QStringList namedFiles, namedInLinks;
    for (const QString &s : shortcutsIn(places)) {
        if (!platform::isLauncherName(s)) {
            namedInLinks << platform::storedShellLinkIcon(s);
            continue;
        }
        formats::desktop::File entry;
        std::string raw;
        QString why;
        if (readDesktopEntry(s, &entry, &why) && formats::desktop::rawValue(entry, "Icon", &raw))
            namedFiles << QDir::cleanPath(
                QFileInfo(QString::fromStdString(formats::desktop::unescapeValue(raw)))
                    .absoluteFilePath());
    }
    const Qt::CaseSensitivity cs = platform::pathCaseSensitivity();
    for (const QString &path : qAsConst(older)) {
        if (namedFiles.contains(QDir::cleanPath(path), cs)
            || namedInLinks.contains(platform::linkPathForm_sys(path), cs)) {
            out.kept << path;
            continue;
        }
        QString why;
        if (!settings::removeIconFile(path, &why)) {
            out.notRemoved << path;
            out.why << why;
        }
    }
    return out;
}

bool executableNotWritable(const IconApplyResult &result)
{
    using platform::ResourceUpdateError;
    if (result.refusal != IconRefusal::TargetNotUpdated || !QFileInfo(result.exePath).isFile())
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
