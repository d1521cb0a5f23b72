// SPDX-License-Identifier: MIT
// The record of what the desktop road changed, and the restore that takes it back.
#include "apply/desktop_restore_p.h"

#include "apply/desktop_entries_p.h"
#include "platform/paths_p.h"
#include "platform/replace_whole_p.h"
#include "platform/status_p.h"
#include "platform/temp_files_p.h"
#include "platform/user_folders_p.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

namespace kvt::apply {

namespace {
// 1 << 20 is 1,048,576 bytes. readRecord() reports a larger file as no record at all, without
// reading it into memory.
constexpr qint64 kMaxRecordBytes = 1 << 20;

QString themeDir()
{
    // This folder holds the size folders, the icon cache and the hidden records side by side,
    // which is why the restore looks at what is left here before removing it.
    return dataHome() + QLatin1String("/icons/hicolor");
}

// The record's entries, by path, in the order they were first changed.
QJsonArray readRecord(const QString &path, bool *found)
{
    QFile f(path);
    *found = f.open(QIODevice::ReadOnly) && f.size() <= kMaxRecordBytes;
    if (!*found)
        return QJsonArray();
    // The first line says what the file is (a sweep of a dead writer's temporaries knows it).
    QByteArray bytes = f.readAll();
    // sizeof counts the closing zero of the character array, hence the - 1. A file without the
    // head is parsed from its first byte.
    if (bytes.startsWith(platform::temp::RecordHead))
        bytes.remove(0, int(sizeof platform::temp::RecordHead - 1));
    // Bytes that are not valid JSON give a null document, and from it an empty array: the caller
    // then sees *found true with no entries.
    return QJsonDocument::fromJson(bytes).object().value(QLatin1String("entries")).toArray();
}

// Paths are compared as plain strings, so two spellings of one file count as two entries.
bool holds(const QJsonArray &entries, const QString &path)
{
    for (const QJsonValue &v : entries) {
        if (v.toObject().value(QLatin1String("path")).toString() == path)
            return true;
    }
    return false;
}

// The entry as it is now: absent, a link, or a file with its raw Icon value, if any.
QJsonObject stateOf(const QString &path)
{
    QJsonObject o;
    o.insert(QLatin1String("path"), path);
    const QFileInfo info(path);
    // The link test has to come first: exists() follows links, so a link whose target is gone
    // would otherwise be recorded as absent, and the restore would remove it instead of linking it
    // again.
    if (info.isSymLink()) {
        o.insert(QLatin1String("link"), info.symLinkTarget());
    } else if (!info.exists()) {
        o.insert(QLatin1String("made"), true);
    } else {
        formats::desktop::File file;
        QString why;
        std::string raw;
        // The value is stored raw, as escaped in the file. With no Icon key the object gets no
        // "icon" member, which the plan turns into an empty detail and the restore into removing
        // the key.
        if (readDesktopEntry(path, &file, &why) && formats::desktop::rawValue(file, "Icon", &raw))
            o.insert(QLatin1String("icon"), QString::fromStdString(raw));
    }
    return o;
}

// The file's bytes without the unlocalized Icon key of [Desktop Entry].
std::string withoutIcon(const formats::desktop::File &file)
{
    std::string bytes = file.bytes;
    // Goes from the last line to the first because begin and next are offsets into the bytes. With
    // Icon lines at 20 to 30 and 50 to 60, erasing the first one first would move the second to 40
    // and the wrong bytes would go. Localized keys such as Icon[de] stay.
    for (auto it = file.lines.rbegin(); it != file.lines.rend(); ++it) {
        if (it->kind == formats::desktop::Line::Key && it->group == formats::desktop::kMainGroup
            && it->key == "Icon" && it->locale.empty())
            bytes.erase(it->begin, it->next - it->begin);
    }
    return bytes;
}

// Removes `folder` and its parents while they are empty, up to `top`, which stays.
void removeEmptyFolders(QString folder, const QString &top)
{
    // rmdir() refuses a folder that is not empty, which ends the loop. The added slash keeps `top`
    // itself out, and also a sibling whose name merely starts the same, such as applications-old
    // beside applications.
    while (folder.startsWith(top + QLatin1Char('/')) && QDir().rmdir(folder))
        folder = QFileInfo(folder).path();
}

// Through the writer's flushed temporary, so that a full disk never leaves it empty.
QString writeWhole(const QString &path, const QByteArray &bytes)
{
    // An empty string means success, and a file that already had these bytes counts as that.
    // Failed leaves the switch for the common error text below.
    const platform::WholeFileWrite w = platform::replaceWhole(path, bytes);
    switch (w.result) {
    case platform::WholeFileWrite::Written:
    case platform::WholeFileWrite::Unchanged:
        return QString();
    case platform::WholeFileWrite::ReadOnly:
        return QStringLiteral("%1 is read-only").arg(platform::shownPath(path));
    case platform::WholeFileWrite::Failed:
        break;
    }
    return platform::Status::failure(platform::Error::WriteFailed, path, w.why).text();
}
} // namespace

QString desktopRecordPath(const QString &iconName)
{
    return themeDir() + QStringLiteral("/.%1.kvt-record").arg(iconName);
}

QString recordDesktopChanges(const QString &exePath, const QString &iconName,
                             const QStringList &entries, const QString &setIcon)
{
    const QString path = desktopRecordPath(iconName);
    bool found = false;
    QJsonArray recorded = readRecord(path, &found);
    // Entries are appended and never replaced here, so an equal size later on means that nothing
    // new was learnt.
    const qsizetype before = recorded.size();
    // holds() looks at the growing array, so a path given twice in `entries` is recorded once.
    for (const QString &entry : entries) {
        if (holds(recorded, entry))
            continue;
        QJsonObject state = stateOf(entry);
        // Kept unescaped; planDesktopRestore() escapes it before comparing. Without "set" the plan
        // expects the theme icon name instead.
        if (!setIcon.isEmpty())
            state.insert(QLatin1String("set"), setIcon);
        recorded.append(state);
    }
    // A record that exists and gained nothing is not rewritten. When none was found, one is
    // written even for an empty `entries`.
    if (found && recorded.size() == before)
        return QString();
    // The record may be the first thing ever put in the theme, before any icon has made the
    // folder.
    if (!QDir().mkpath(themeDir()))
        return QStringLiteral("%1 could not be made").arg(platform::shownPath(themeDir()));
    QJsonObject o;
    o.insert(QLatin1String("program"), QFileInfo(exePath).absoluteFilePath());
    o.insert(QLatin1String("icon"), iconName);
    o.insert(QLatin1String("entries"), recorded);
    return writeWhole(path, platform::temp::RecordHead + QJsonDocument(o).toJson());
}

RecordUndo::RecordUndo(const QString &recordPath)
    : m_path(recordPath)
{
    // The snapshot is taken here, so the object has to be built before recordDesktopChanges()
    // runs; built later, it would save the new record as the old one.
    QFile f(m_path);
    m_existed = f.open(QIODevice::ReadOnly);
    if (m_existed)
        m_bytes = f.readAll();
}

RecordUndo::~RecordUndo()
{
    if (m_kept)
        return;
    // The bytes are compared first, so a record that was not touched is not written again. A
    // failure has no caller to go to from a destructor and is dropped.
    QFile now(m_path);
    if (!m_existed)
        QFile::remove(m_path);
    else if (!now.open(QIODevice::ReadOnly) || now.readAll() != m_bytes)
        (void)writeWhole(m_path, m_bytes);
}

// The order of the steps matters to runDesktopRestore(): entries come first, then icons, and the
// record last, since it goes only if all before it succeeded.
RestorePlan planDesktopRestore(const QString &exePath)
{
    RestorePlan plan;
    plan.iconName = themeIconName(exePath);
    // Escaped, because rawValue() gives the text as it stands in the file and the two are compared
    // directly.
    const std::string ours = formats::desktop::escapeValue(plan.iconName.toStdString());
    const QString record = desktopRecordPath(plan.iconName);
    const QJsonArray entries = readRecord(record, &plan.recorded);

    QStringList handled;
    for (const QJsonValue &v : entries) {
        const QJsonObject o = v.toObject();
        const QString path = o.value(QLatin1String("path")).toString();
        if (path.isEmpty() || !QFileInfo::exists(path))
            continue;
        // Noted before the checks below, so that an entry left alone here is not reported a second
        // time by the loop over entriesLaunching().
        handled << path;
        formats::desktop::File file;
        QString why;
        std::string icon;
        if (!readDesktopEntry(path, &file, &why)) {
            plan.steps.append({RestoreStep::LeaveEntry, path, why});
            continue;
        }
        const QString set = o.value(QLatin1String("set")).toString();
        const std::string expected =
            set.isEmpty() ? ours : formats::desktop::escapeValue(set.toStdString());
        // An entry is taken back only while its Icon is still what we set. Recorded with "set"
        // /opt/app/a.ico, it must still name that path; if it now says firefox, someone chose that
        // later and it stays.
        if (!formats::desktop::rawValue(file, "Icon", &icon) || icon != expected) {
            plan.steps.append(
                {RestoreStep::LeaveEntry, path, QStringLiteral("its Icon was changed since")});
            continue;
        }
        // stateOf() writes at most one of "made", "link" and "icon". The last branch therefore
        // also takes entries that had none of them, with an empty detail.
        if (o.value(QLatin1String("made")).toBool())
            plan.steps.append({RestoreStep::RemoveEntry, path, QString()});
        else if (o.contains(QLatin1String("link")))
            plan.steps.append(
                {RestoreStep::RestoreLink, path, o.value(QLatin1String("link")).toString()});
        else
            plan.steps.append(
                {RestoreStep::RestoreIcon, path, o.value(QLatin1String("icon")).toString()});
    }
    // Without a record (an icon installed before records were kept) a user's entry that
    // names our icon cannot be taken back: it is reported.
    for (const DesktopEntry &e : entriesLaunching(exePath)) {
        std::string icon;
        if (!e.userOwned || handled.contains(e.path)
            || !formats::desktop::rawValue(e.file, "Icon", &icon) || icon != ours)
            continue;
        plan.steps.append(
            {RestoreStep::LeaveEntry, e.path, QStringLiteral("no record says what it was")});
    }

    const QString theme = themeDir();
    // Each subfolder is tried as a size: for 48x48 the file looked for is 48x48/apps/ICONNAME.png.
    // This finds icons even when there is no record.
    for (const QString &size : QDir(theme).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString icon = QStringLiteral("%1/%2/apps/%3.png").arg(theme, size, plan.iconName);
        if (QFileInfo(icon).isFile())
            plan.steps.append({RestoreStep::RemoveIcon, icon, QString()});
    }
    if (plan.recorded)
        plan.steps.append({RestoreStep::RemoveRecord, record, QString()});
    return plan;
}

// A failed step does not stop the others; its message is collected, and any message keeps the
// record in place.
QStringList runDesktopRestore(const RestorePlan &plan)
{
    QStringList failed;
    bool iconsGone = false;
    for (const RestoreStep &s : plan.steps) {
        const QString shown = platform::shownPath(s.path);
        switch (s.kind) {
        case RestoreStep::RemoveIcon:
        case RestoreStep::RemoveEntry:
            if (!QFile::remove(s.path))
                failed << QStringLiteral("%1 could not be removed").arg(shown);
            // An override may sit in a subfolder of applications, which goes too once it is empty.
            if (s.kind == RestoreStep::RemoveEntry)
                removeEmptyFolders(QFileInfo(s.path).path(),
                                   dataHome() + QLatin1String("/applications"));
            if (s.kind == RestoreStep::RemoveIcon) {
                // Its size's folder goes too when nothing else is in it.
                const QString apps = QFileInfo(s.path).path();
                // First 48x48/apps, then 48x48, the second only if the first went. The theme
                // folder itself waits until all steps are done.
                if (QDir().rmdir(apps))
                    QDir().rmdir(QFileInfo(apps).path());
                iconsGone = true;
            }
            break;
        case RestoreStep::RestoreIcon: {
            // The entry is read again instead of taken from the plan, so that the new bytes are
            // built from the file as it is now and its other keys are kept.
            formats::desktop::File file;
            QString why;
            if (!readDesktopEntry(s.path, &file, &why)) {
                failed << why;
                break;
            }
            const std::string bytes =
                s.detail.isEmpty()
                    ? withoutIcon(file)
                    : formats::desktop::withValue(file, "Icon", s.detail.toStdString());
            if (const QString error = writeWhole(s.path, QByteArray::fromStdString(bytes));
                !error.isEmpty())
                failed << error;
            break;
        }
        case RestoreStep::RestoreLink:
            // The file has to go first, as QFile::link() does not overwrite an existing name. If
            // it cannot be removed, no link is tried.
            if (!QFile::remove(s.path) || !QFile::link(s.detail, s.path))
                failed << QStringLiteral("%1 could not be made a link to %2 again")
                              .arg(shown, platform::shownPath(s.detail));
            break;
        // Nothing to do: the step exists so that the plan can tell why the entry stays.
        case RestoreStep::LeaveEntry:
            break;
        case RestoreStep::RemoveRecord:
            // Kept after a failure, so that a later restore can finish.
            if (failed.isEmpty() && !QFile::remove(s.path))
                failed << QStringLiteral("%1 could not be removed").arg(shown);
            break;
        }
    }
    if (iconsGone) {
        // A theme left with nothing but the cache made for our icons goes too.
        const QString theme = themeDir();
        const QString cache = QStringLiteral("icon-theme.cache");
        // Hidden is needed to see the records, whose names start with a dot: another program's
        // record, or ours kept after a failure, keeps the theme folder in place.
        const QStringList rest =
            QDir(theme).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        if (rest.isEmpty() || rest == QStringList {cache}) {
            QFile::remove(theme + QLatin1Char('/') + cache);
            // The parent, icons, goes only if no other theme is in it, since rmdir() fails on a
            // folder with contents.
            if (QDir().rmdir(theme))
                QDir().rmdir(QFileInfo(theme).path());
        } else {
            // A cache that could not be refreshed is not added to `failed`: the restore itself is
            // done by then.
            platform::touchFolder(theme);
            (void)refreshIconCache(theme);
        }
    }
    return failed;
}

} // namespace kvt::apply
