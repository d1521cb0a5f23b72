// SPDX-License-Identifier: MIT
#include "apply/desktop_entries_p.h"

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

// Both name the same file: the same canonical path, or the same clean absolute path when
// either does not exist.
bool samePath(const QString &a, const QString &b)
{
    // canonicalFilePath() resolves symbolic links and is empty for a missing file, so
    // /usr/bin/tool linking to /opt/tool/tool equals its target.
    const QString ca = QFileInfo(a).canonicalFilePath();
    const QString cb = QFileInfo(b).canonicalFilePath();
    if (!ca.isEmpty() && !cb.isEmpty())
        return ca == cb;
    return QDir::cleanPath(QFileInfo(a).absoluteFilePath())
           == QDir::cleanPath(QFileInfo(b).absoluteFilePath());
}

// False when the key is absent, with *out left as it was. A key that is present but empty gives
// true and an empty string.
bool valueOf(const formats::desktop::File &entry, const char *key, QString *out)
{
    std::string raw;
    if (!formats::desktop::rawValue(entry, key, &raw))
        return false;
    *out = QString::fromStdString(formats::desktop::unescapeValue(raw));
    return true;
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
#ifdef Q_OS_WIN
    Q_UNUSED(exePath);
    return false;
#else
    const QFileInfo info(exePath);
    if (exePath.isEmpty() || !info.isFile() || !info.isExecutable())
        return false;
    QFile f(exePath);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // Only the two-byte signature is compared, so a script or an ELF file passes, and so does a
    // file shorter than two bytes.
    return f.read(2) != "MZ";
#endif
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
    const QString shown = QDir::toNativeSeparators(path);
    QFile f(path);
    if (!QFileInfo(path).isFile() || !f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1 cannot be read").arg(shown);
        return false;
    }
    // Checked before readAll() so that a huge file is not loaded; exactly 1048576 bytes is still
    // accepted.
    if (f.size() > kMaxEntryBytes) {
        *error = QStringLiteral("%1 is not a desktop entry: it is larger than 1 MiB").arg(shown);
        return false;
    }
    const QByteArray bytes = f.readAll();
    const formats::Status st = formats::desktop::parse(bytes.toStdString(), out);
    if (!st) {
        *error = QStringLiteral("%1 is not a usable desktop entry: %2")
                     .arg(shown, QString::fromStdString(st.reason));
        return false;
    }
    return true;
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

// Only the first word of Exec is compared. "env LANG=C /opt/app/tool" names env, so such an entry
// matches /opt/app/tool only through TryExec, and only when the caller lets that count.
bool launches(const formats::desktop::File &entry, const QString &exePath, bool tryExecCounts)
{
    if (exePath.isEmpty())
        return false;
    QString exec;
    if (valueOf(entry, "Exec", &exec)) {
        std::vector<std::string> args;
        if (formats::desktop::splitExec(exec.toStdString(), &args)) {
            const QString program = resolveProgram(QString::fromStdString(args.front()));
            if (!program.isEmpty() && samePath(program, exePath))
                return true;
        }
    }
    QString tryExec;
    if (tryExecCounts && valueOf(entry, "TryExec", &tryExec)) {
        const QString program = resolveProgram(tryExec);
        return !program.isEmpty() && samePath(program, exePath);
    }
    return false;
}

QList<DesktopEntry> entriesLaunching(const QString &exePath)
{
    QList<DesktopEntry> found;
    QSet<QString> seenIds;
    const QString home = dataHome();
    // The user's folder must come first: the first file seen for an ID wins.
    const QStringList dirs = QStringList {home} + systemDataDirs();
    for (const QString &dataDir : dirs) {
        const QString apps = applicationsOf(dataDir);
        if (!QFileInfo(apps).isDir())
            continue;
        // Symbolic links to folders are not followed: no loops, and nothing outside.
        QDirIterator it(apps, {QStringLiteral("*.desktop")}, QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        QStringList paths;
        while (it.hasNext())
            paths << it.next();
        // Directory order is unspecified; sorting settles ties within one folder. "a-b.desktop"
        // and "a/b.desktop" share an ID, and the first wins because '-' sorts before '/'.
        paths.sort();
        for (const QString &path : qAsConst(paths)) {
            const QString relative = QDir(apps).relativeFilePath(path);
            // The desktop file ID: the path below applications/ with '/' as '-'.
            const QString id = QString(relative).replace(QLatin1Char('/'), QLatin1Char('-'));
            if (seenIds.contains(id))
                continue;
            // Recorded before the entry is read or matched, so a user entry that is malformed or
            // launches something else still hides the system entry of the same ID.
            seenIds.insert(id);
            DesktopEntry entry;
            QString why;
            if (!readDesktopEntry(path, &entry.file, &why) || !launches(entry.file, exePath, true))
                continue;
            entry.path = path;
            entry.relativePath = relative;
            // Decides where the icon writer saves its change: in this file when true, otherwise in
            // a user copy at relativePath below the user's applications folder.
            entry.userOwned = dataDir == home;
            found.append(entry);
        }
    }
    return found;
}

} // namespace kvt::apply
