// SPDX-License-Identifier: MIT
// Portable form: the shell-link codec and plain file I/O. A target is stored as Wine names
// it (the "Z:" drive maps to the root folder), so that Wine and this library agree on a
// link, and is read back to the native path. New and changed links are written beside
// the old file and renamed over it, so a crash leaves either the old or the new link.
#include "platform/shell_link_p.h"

#include "formats/lnk/lnk_p.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>

#include <algorithm>
#include <cstdio>

namespace kvt::platform {

namespace {
// No link is this large; a bigger ".lnk" file is not read as one.
constexpr qint64 MaxLinkFileSize = 16 * 1024 * 1024;
// 100 ns intervals between 1601-01-01 and 1970-01-01 (FILETIME epoch).
constexpr quint64 FileTimeUnixEpoch = 116444736000000000ULL;

bool hasLnkSuffix(const QString &fileName)
{
    return fileName.endsWith(QLatin1String(".lnk"), Qt::CaseInsensitive);
}

QString toWineName(const QString &nativeAbsolute)
{
    QString p = QDir::cleanPath(nativeAbsolute);
    p.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return QLatin1String("Z:") + p;
}

QString fromWineName(const QString &windows)
{
    if (windows.isEmpty())
        return windows;
    QString p = windows;
    const bool zDrive = p.size() >= 2 && p.at(1) == QLatin1Char(':')
        && (p.at(0) == QLatin1Char('Z') || p.at(0) == QLatin1Char('z'))
        && (p.size() == 2 || p.at(2) == QLatin1Char('\\'));
    if (zDrive) {
        p = p.mid(2);
        if (p.isEmpty())
            p = QStringLiteral("/");
    }
    // Other drives have no native name; they keep theirs, with forward slashes.
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return p;
}

// Wine's name for a native path, resolved against the working directory; empty when the
// path has a backslash in a name, which Windows would read as a separator.
QString wineNameOf(const QString &path)
{
    const QString abs = QFileInfo(path).absoluteFilePath();
    if (abs.contains(QLatin1Char('\\')))
        return QString();
    return toWineName(abs);
}

quint64 fileTime(const QDateTime &t)
{
    if (!t.isValid() || t.toMSecsSinceEpoch() < 0)
        return 0;
    return FileTimeUnixEpoch + quint64(t.toMSecsSinceEpoch()) * 10000ULL;
}

bool readLinkFile(const QString &path, lnk::ShellLink *link, formats::Bytes *bytes,
                  QString *error = nullptr)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return fail(f.errorString());
    if (f.size() > MaxLinkFileSize)
        return fail(QStringLiteral("too large for a shell link"));
    const QByteArray data = f.readAll();
    bytes->assign(data.begin(), data.end());
    const formats::Status st = lnk::readShellLink(*bytes, link);
    if (!st)
        return fail(QString::fromStdString(st.reason));
    return true;
}

bool writeCrashSafe(const QString &path, const formats::Bytes &bytes)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // A write that fails while the buffer is flushed inside commit() is not seen by
    // commit(), which would then put an empty or partial file in place: flush first.
    if (f.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size()))
            != qint64(bytes.size())
        || !f.flush()) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}

QString native(const std::u16string &s)
{
    return fromWineName(QString::fromStdU16String(s));
}
} // namespace

bool createShellLink(const QString &target, const QString &linkPath)
{
    if (target.isEmpty() || linkPath.isEmpty())
        return false;
    const QFileInfo fi(target);
    const QString wine = wineNameOf(target);
    if (wine.isEmpty())
        return false;
    lnk::NewLink n;
    n.target = wine.toStdU16String();
    n.targetIsFolder = fi.isDir();
    if (fi.isFile())
        n.fileSize = quint32(qMin<qint64>(fi.size(), 0xFFFFFFFF));
    n.creationTime = fileTime(fi.birthTime());
    n.accessTime = fileTime(fi.lastRead());
    n.writeTime = fileTime(fi.lastModified());
    formats::Bytes bytes;
    if (!lnk::writeShellLink(n, &bytes))
        return false;
    return writeCrashSafe(linkPath, bytes);
}

QString shellLinkTarget(const QString &path)
{
    const QFileInfo fi(path);
    if (fi.isSymLink())
        return fi.symLinkTarget();
    if (!fi.isFile() || !hasLnkSuffix(fi.fileName()))
        return QString();
    lnk::ShellLink link;
    formats::Bytes bytes;
    if (!readLinkFile(path, &link, &bytes))
        return QString();
    return native(link.target());
}

bool isShellLink(const QString &path)
{
    const QFileInfo fi(path);
    return fi.isSymLink() || (fi.isFile() && hasLnkSuffix(fi.fileName()));
}

bool setShellLinkIcon(const QString &linkPath, const QString &iconPath)
{
    if (linkPath.isEmpty() || iconPath.isEmpty())
        return false;
    // Read-write access, as the shell-link object loads it.
    const QFileInfo fi(linkPath);
    if (!fi.isFile() || !fi.isWritable())
        return false;
    const QString icon = wineNameOf(iconPath);
    if (icon.isEmpty())
        return false;
    lnk::ShellLink link;
    formats::Bytes in;
    if (!readLinkFile(linkPath, &link, &in))
        return false;
    formats::Bytes out;
    if (!lnk::setIconLocation(in, icon.toStdU16String(), 0, &out))
        return false;
    return writeCrashSafe(linkPath, out);
}

bool readShellLink(const QString &path, ShellLinkDetails *out, QString *error)
{
    const QFileInfo fi(path);
    if (fi.isSymLink()) {
        *out = ShellLinkDetails();
        out->target = fi.symLinkTarget();
        return true;
    }
    if (!fi.isFile()) {
        if (error)
            *error = QStringLiteral("not a file");
        return false;
    }
    lnk::ShellLink link;
    formats::Bytes bytes;
    if (!readLinkFile(path, &link, &bytes, error))
        return false;
    out->target = native(link.target());
    out->workingDir = native(link.string(lnk::StringId::WorkingDir).text);
    out->iconLocation = native(link.string(lnk::StringId::IconLocation).text);
    out->iconIndex = link.iconIndex;
    return true;
}

// The file systems the portable build runs on tell case apart.
Qt::CaseSensitivity pathCaseSensitivity()
{
    return Qt::CaseSensitive;
}

bool replaceFile(const QString &from, const QString &to)
{
    if (from.isEmpty() || to.isEmpty())
        return false;
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData())
        == 0;
}

bool listFolder(const QString &folder, QList<FolderEntry> *out)
{
    const QDir dir(folder);
    if (folder.isEmpty() || !dir.exists() || !QFileInfo(folder).isReadable())
        return false;
    const QFileInfoList infos = dir.entryInfoList(QDir::Dirs | QDir::Files, QDir::NoSort);
    QList<FolderEntry> entries;
    for (const QFileInfo &fi : infos) {
        FolderEntry e;
        e.fileName = fi.fileName();
        e.filePath = fi.filePath();
        e.absoluteFilePath = fi.absoluteFilePath();
        if (fi.isSymLink()) {
            e.kind = FolderEntry::SymbolicLink;
            e.linkTarget = fi.symLinkTarget();
            e.isFolder = fi.isDir();
        } else if (fi.isFile() && hasLnkSuffix(e.fileName)) {
            // Windows' file layer resolves shortcuts while listing: a dead one is a
            // system entry, one to a folder is a folder.
            e.kind = FolderEntry::ShellLinkFile;
            e.linkTarget = shellLinkTarget(e.filePath);
            const QFileInfo target(e.linkTarget);
            if (e.linkTarget.isEmpty() || !target.exists())
                continue;
            e.isFolder = target.isDir();
        } else {
            e.isFolder = fi.isDir();
        }
        entries.append(e);
    }
    std::stable_sort(entries.begin(), entries.end(), [](const FolderEntry &a, const FolderEntry &b) {
        if (a.isFolder != b.isFolder)
            return a.isFolder;
        return a.fileName.compare(b.fileName, Qt::CaseSensitive) < 0;
    });
    *out = entries;
    return true;
}

} // namespace kvt::platform
