// SPDX-License-Identifier: MIT
#include "apply/desktop_entries_p.h"

#include "platform/link_file_p.h"
#include "platform/paths_p.h"
#include "platform/user_folders_p.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>
#include <QtCore/QStandardPaths>

namespace kvt::apply {

namespace {
// A desktop entry larger than this is not one.
constexpr qint64 kMaxEntryBytes = 1024 * 1024;

QString applicationsOf(const QString &dataDir)
{
    return dataDir + QLatin1String("/applications");
}

// Whether `path` lies in `folder` or below it.
bool inside(const QString &path, const QString &folder)
{
    const QString f = QDir::cleanPath(folder) + QLatin1Char('/');
    return QDir::cleanPath(path).startsWith(f);
}

// Whether `program` (as an Exec or TryExec line names it) is `exePath` or `launched`.
bool isProgram(const QString &program, const QString &exePath, const QString &launched)
{
    const QString file = resolveProgram(program);
    return !file.isEmpty()
           && (platform::samePath(file, exePath) || platform::samePath(file, launched));
}

bool execRuns(const QString &exec, const QString &exePath, const QString &launched)
{
    formats::desktop::ExecProgram p;
    const QString program = execStarts(exec, nullptr, &p);
    return !program.isEmpty() && p.kind == formats::desktop::ExecProgram::Direct
           && isProgram(program, exePath, launched);
}

// Whether the entry runs a Flatpak or Snap application of the program's name (its ID's
// last part, its --command, or the snap's name).
bool runsSandboxed(const formats::desktop::File &entry, const QString &exePath)
{
    formats::desktop::ExecProgram p;
    if (execStarts(entryValue(entry, "Exec"), nullptr, &p).isEmpty()
        || p.kind == formats::desktop::ExecProgram::Direct)
        return false;
    const QString name = QFileInfo(exePath).fileName();
    const QString app = QString::fromStdString(p.program);
    const QString command = QFileInfo(QString::fromStdString(p.command)).fileName();
    const QString last =
        app.section(QLatin1Char('.'), p.kind == formats::desktop::ExecProgram::Snap ? 0 : -1,
                    p.kind == formats::desktop::ExecProgram::Snap ? 0 : -1);
    return last.compare(name, Qt::CaseInsensitive) == 0
           || (!command.isEmpty() && command.compare(name, Qt::CaseInsensitive) == 0);
}

// What a file that is not a usable entry says in its first group's Exec and TryExec
// lines, read leniently: whether either names the program.
bool namesProgram(QByteArray raw, const QString &exePath, const QString &launched)
{
    if (raw.startsWith(formats::desktop::kByteOrderMark))
        raw.remove(0, 3);
    bool inGroup = false;
    for (QByteArray line : raw.split('\n')) {
        line = line.trimmed();
        if (line.startsWith('[')) {
            if (inGroup)
                break;
            inGroup = true;
            continue;
        }
        const auto eq = line.indexOf('=');
        if (!inGroup || eq < 0)
            continue;
        const QByteArray key = line.left(eq).trimmed();
        const QString value = QFile::decodeName(QByteArray::fromStdString(
            formats::desktop::unescapeValue(line.mid(eq + 1).trimmed().toStdString())));
        if ((key == "Exec" && execRuns(value, exePath, launched))
            || (key == "TryExec" && isProgram(value, exePath, launched)))
            return true;
    }
    return false;
}

enum class EntryRead { Read, Unreadable, TooLarge, Unusable };

// Reads and parses an entry; *raw keeps what was read (at most the size cap) and *why the
// parser's reason.
EntryRead readEntry(const QString &path, formats::desktop::File *out, QByteArray *raw,
                    std::string *why)
{
    QFile f(path);
    if (!QFileInfo(path).isFile() || !f.open(QIODevice::ReadOnly))
        return EntryRead::Unreadable;
    *raw = f.read(kMaxEntryBytes + 1);
    if (raw->size() > kMaxEntryBytes) {
        raw->truncate(int(kMaxEntryBytes));
        return EntryRead::TooLarge;
    }
    const formats::Status st = formats::desktop::parse(raw->toStdString(), out);
    *why = st.reason;
    return st ? EntryRead::Read : EntryRead::Unusable;
}
} // namespace

QString dataHome()
{
    // An unset variable reads as an empty string, which is not absolute, so it takes the fallback
    // like a relative path does.
    const QString set = qEnvironmentVariable("XDG_DATA_HOME");
    if (QDir::isAbsolutePath(set))
        return QDir::cleanPath(set);
    return QDir::homePath() + QLatin1String("/.local/share");
}

QStringList systemDataDirs()
{
    QStringList dirs;
    // Splitting an unset variable yields one empty item; the absolute-path test drops it, and the
    // defaults then apply.
    for (const QString &d : qEnvironmentVariable("XDG_DATA_DIRS").split(QLatin1Char(':'))) {
        if (QDir::isAbsolutePath(d))
            dirs << QDir::cleanPath(d);
    }
    if (dirs.isEmpty())
        dirs << QStringLiteral("/usr/local/share") << QStringLiteral("/usr/share");
    return dirs;
}

bool isDesktopProgram(const QString &exePath)
{
    const QFileInfo info(exePath);
    if (!desktopEntriesLaunchPrograms() || exePath.isEmpty() || !info.isFile()
        || !info.isExecutable())
        return false;
    QFile f(exePath);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    return f.read(2) != "MZ";
}

// Each run of other characters becomes one '-': "My App (1).bin" gives "my-app-1-bin", and the
// result is "kvt-my-app-1-bin-" plus 12 hexadecimal digits. The same path must keep giving the
// same name, because a later icon change replaces the files stored under it.
QString desktopIconName(const QString &exePath)
{
    const QFileInfo info(exePath);
    QString base;
    for (const QChar c : info.fileName().toLower()) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
                           || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
        if (plain)
            base += c;
        else if (!base.endsWith(QLatin1Char('-')))
            base += QLatin1Char('-');
    }
    while (base.endsWith(QLatin1Char('-')))
        base.chop(1);
    while (base.startsWith(QLatin1Char('-')))
        base.remove(0, 1);
    // Reached when the name has no ASCII letter or digit: its single '-' was trimmed above.
    if (base.isEmpty())
        base = QStringLiteral("program");
    // The hash follows links to the real file, but the readable part comes from the path as given,
    // so a link with another file name gets another icon name.
    const QString canonical = info.canonicalFilePath();
    const QString absolute =
        canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
    const QByteArray hash =
        QCryptographicHash::hash(QFile::encodeName(absolute), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("kvt-%1-%2").arg(base, QString::fromLatin1(hash.left(12)));
}

bool readDesktopEntry(const QString &path, formats::desktop::File *out, QString *error)
{
    const QString shown = platform::shownPath(path);
    QByteArray raw;
    std::string why;
    switch (readEntry(path, out, &raw, &why)) {
    case EntryRead::Read:
        return true;
    case EntryRead::Unreadable:
        *error = QStringLiteral("%1 could not be read").arg(shown);
        break;
    case EntryRead::TooLarge:
        *error = QStringLiteral("%1 is not a desktop entry: it is larger than 1 MiB").arg(shown);
        break;
    case EntryRead::Unusable:
        *error = QStringLiteral("%1 is not a usable desktop entry: %2")
                     .arg(shown, QString::fromStdString(why));
        break;
    }
    return false;
}

QString resolveProgram(const QString &program)
{
    if (program.isEmpty())
        return QString();
    // A relative path with a slash, such as bin/tool, resolves to nothing rather than against this
    // process's working directory.
    if (program.contains(QLatin1Char('/')))
        return QDir::isAbsolutePath(program) ? program : QString();
    return QStandardPaths::findExecutable(program);
}

QString entryValue(const formats::desktop::File &entry, const char *key)
{
    std::string raw;
    return formats::desktop::rawValue(entry, key, &raw)
               ? QString::fromStdString(formats::desktop::unescapeValue(raw))
               : QString();
}

QString execStarts(const QString &exec, QString *why, formats::desktop::ExecProgram *parsed)
{
    formats::desktop::ExecProgram p;
    if (const formats::Status st = formats::desktop::execProgram(exec.toStdString(), &p); !st) {
        if (why)
            *why = QString::fromStdString(st.reason);
        return QString();
    }
    if (parsed)
        *parsed = p;
    // Through Flatpak or Snap, the program the desktop starts is their runner.
    const QString program = QString::fromStdString(
        p.kind == formats::desktop::ExecProgram::Direct ? p.program : p.runner);
    const QString resolved = resolveProgram(program);
    return resolved.isEmpty() ? program : resolved;
}

QString launchedFile(const QString &exePath)
{
    const QString image = qEnvironmentVariable("APPIMAGE");
    if (exePath.isEmpty() || !QDir::isAbsolutePath(image) || !QFileInfo(image).isFile()
        || platform::samePath(image, exePath))
        return exePath;
    const QString mount = qEnvironmentVariable("APPDIR");
    const QString program = QFileInfo(exePath).absoluteFilePath();
    const bool inMount = QDir::isAbsolutePath(mount) ? inside(program, mount)
                                                     : platform::onReadOnlyFileSystem(program);
    return inMount ? QDir::cleanPath(image) : exePath;
}

QString themeIconName(const QString &exePath)
{
    return desktopIconName(launchedFile(exePath));
}

bool launches(const formats::desktop::File &entry, const QString &exePath, bool tryExecCounts)
{
    if (exePath.isEmpty())
        return false;
    const QString launched = launchedFile(exePath);
    if (execRuns(entryValue(entry, "Exec"), exePath, launched))
        return true;
    return tryExecCounts && isProgram(entryValue(entry, "TryExec"), exePath, launched);
}

LauncherScan scanLaunchers(const QString &exePath)
{
    LauncherScan scan;
    QSet<QString> seenIds;
    const QString home = dataHome();
    const QString launched = launchedFile(exePath);
    const QStringList dirs = QStringList {home} + systemDataDirs();
    for (const QString &dataDir : dirs) {
        const QString apps = applicationsOf(dataDir);
        if (!QFileInfo(apps).isDir())
            continue;
        // Symbolic links to folders are not followed: no loops, and nothing outside.
        QDirIterator it(apps, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        QStringList paths;
        while (it.hasNext()) {
            const QString path = it.next();
            if (platform::isLauncherName(path))
                paths << path;
        }
        paths.sort();
        for (const QString &path : qAsConst(paths)) {
            const QString relative = QDir(apps).relativeFilePath(path);
            // The desktop file ID: the path below applications/ with '/' as '-'.
            const QString id = QString(relative).replace(QLatin1Char('/'), QLatin1Char('-'));
            if (seenIds.contains(id))
                continue;
            seenIds.insert(id);
            DesktopEntry entry;
            QByteArray raw;
            std::string why;
            const EntryRead read = readEntry(path, &entry.file, &raw, &why);
            const QString shown = platform::shownPath(path);
            if (read == EntryRead::TooLarge && namesProgram(raw, exePath, launched))
                scan.skipped << QStringLiteral("%1 (larger than 1 MiB)").arg(shown);
            if (read == EntryRead::Unusable && namesProgram(raw, exePath, launched))
                scan.skipped << QStringLiteral("%1 (%2)").arg(shown, QString::fromStdString(why));
            if (read != EntryRead::Read)
                continue;
            if (runsSandboxed(entry.file, exePath)) {
                scan.outOfReach << shown;
                continue;
            }
            if (!launches(entry.file, exePath, true))
                continue;
            entry.path = path;
            entry.relativePath = relative;
            entry.userOwned = dataDir == home;
            scan.entries.append(entry);
        }
    }
    return scan;
}

QList<DesktopEntry> entriesLaunching(const QString &exePath)
{
    return scanLaunchers(exePath).entries;
}

} // namespace kvt::apply
