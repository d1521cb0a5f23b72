// SPDX-License-Identifier: MIT
// POSIX form: the shell-link codec and plain file I/O. A target is stored as Wine names
// it (the "Z:" drive maps to the root folder), so that Wine and this library agree on a
// link, and is read back to the native path. New and changed links are written beside
// the old file and renamed over it, so a crash leaves either the old or the new link.
#include "platform/shell_link_p.h"

#include "platform/replace_whole_p.h"

#include "formats/lnk/lnk_p.h"
#include "platform/link_file_p.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace kvt::platform {

namespace {
// 100 ns intervals between 1601-01-01 and 1970-01-01 (FILETIME epoch).
constexpr quint64 FileTimeUnixEpoch = 116444736000000000ULL;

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

Status readLinkFile(const QString &path, lnk::ShellLink *link, formats::Bytes *bytes)
{
    if (const Status read = readLinkBytes(path, QIODevice::ReadOnly, bytes); !read)
        return read;
    const formats::Status st = lnk::readShellLink(*bytes, link);
    if (!st)
        return Status::failure(Error::NotAShellLink, path, QString::fromStdString(st.reason));
    return Status::okay();
}

Status writeCrashSafe(const QString &path, const formats::Bytes &bytes)
{
    const QByteArray data(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));
    const WholeFileWrite w = replaceWhole(path, data, WriteRule::Always);
    if (w.result != WholeFileWrite::Written)
        return Status::failure(Error::WriteFailed, path, w.why);
    return Status::okay();
}

QString native(const std::u16string &s)
{
    return fromWineName(QString::fromStdU16String(s));
}
} // namespace

Status createShellLink(const QString &target, const QString &linkPath)
{
    if (target.isEmpty() || linkPath.isEmpty())
        return Status::failure(Error::InvalidArgument, QString());
    const QFileInfo fi(target);
    const QString wine = wineNameOf(target);
    if (wine.isEmpty())
        return Status::failure(Error::InvalidArgument, target);
    lnk::NewLink n;
    n.target = wine.toStdU16String();
    n.targetIsFolder = fi.isDir();
    if (fi.isFile())
        n.fileSize = quint32(qMin<qint64>(fi.size(), 0xFFFFFFFF));
    n.creationTime = fileTime(fi.birthTime());
    n.accessTime = fileTime(fi.lastRead());
    n.writeTime = fileTime(fi.lastModified());
    formats::Bytes bytes;
    const formats::Status encoded = lnk::writeShellLink(n, &bytes);
    if (!encoded)
        return Status::failure(Error::WriteFailed, linkPath,
                               QString::fromStdString(encoded.reason));
    return writeCrashSafe(linkPath, bytes);
}

QString shellLinkTarget(const QString &path)
{
    if (path.isEmpty())
        return QString();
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

Status setShellLinkIcon(const QString &linkPath, const QString &iconPath)
{
    if (linkPath.isEmpty() || iconPath.isEmpty())
        return Status::failure(Error::InvalidArgument, QString());
    // Read-write access, as the shell-link object loads it.
    const QFileInfo fi(linkPath);
    if (!fi.exists())
        return Status::failure(Error::NotFound, linkPath);
    if (!fi.isFile())
        return Status::failure(fi.isDir() ? Error::IsAFolder : Error::NotARegularFile, linkPath);
    if (!fi.isWritable())
        return Status::failure(Error::AccessDenied, linkPath);
    const QString icon = wineNameOf(iconPath);
    if (icon.isEmpty())
        return Status::failure(Error::InvalidArgument, iconPath);
    lnk::ShellLink link;
    formats::Bytes in;
    const Status read = readLinkFile(linkPath, &link, &in);
    if (!read)
        return read;
    formats::Bytes out;
    const formats::Status edited = lnk::setIconLocation(in, icon.toStdU16String(), 0, &out);
    if (!edited)
        return Status::failure(Error::NotAShellLink, linkPath,
                               QString::fromStdString(edited.reason));
    return writeCrashSafe(linkPath, out);
}

QString linkPathForm_sys(const QString &path)
{
    return wineNameOf(path);
}

Status readShellLink(const QString &path, ShellLinkDetails *out)
{
    *out = ShellLinkDetails();
    if (path.isEmpty())
        return Status::failure(Error::InvalidArgument, path);
    const QFileInfo fi(path);
    if (fi.isSymLink()) {
        out->target = fi.symLinkTarget();
        return Status::okay();
    }
    if (!fi.exists())
        return Status::failure(Error::NotFound, path);
    if (!fi.isFile())
        return Status::failure(fi.isDir() ? Error::IsAFolder : Error::NotARegularFile, path);
    lnk::ShellLink link;
    formats::Bytes bytes;
    const Status read = readLinkFile(path, &link, &bytes);
    if (!read)
        return read;
    out->target = native(link.target());
    out->workingDir = native(link.string(lnk::StringId::WorkingDir).text);
    out->iconLocation = native(link.string(lnk::StringId::IconLocation).text);
    out->iconIndex = link.iconIndex;
    return Status::okay();
}

Status replaceFile(const QString &from, const QString &to)
{
    if (from.isEmpty() || to.isEmpty())
        return Status::failure(Error::InvalidArgument, QString());
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        const int err = errno;
        // A missing source is named as such; every other refusal concerns the target.
        return systemError_sys(err, err == ENOENT ? from : to, Error::ReplaceFailed);
    }
    return Status::okay();
}

Status moveFile(const QString &from, const QString &to)
{
    if (from.isEmpty() || to.isEmpty())
        return Status::failure(Error::InvalidArgument, QString());
    QFile file(from);
    if (!file.rename(to)) // never over an existing file
        return Status::failure(Error::ReplaceFailed, to, file.errorString());
    return Status::okay();
}

Status listFolder(const QString &folder, QList<FolderEntry> *out)
{
    if (const Status checked = folderToList(folder, out); !checked)
        return checked;
    const QDir dir(folder);
    if (!QFileInfo(folder).isReadable())
        return Status::failure(Error::AccessDenied, folder);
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
    std::stable_sort(entries.begin(), entries.end(),
                     [](const FolderEntry &a, const FolderEntry &b) {
                         if (a.isFolder != b.isFolder)
                             return a.isFolder;
                         return a.fileName.compare(b.fileName, Qt::CaseSensitive) < 0;
                     });
    *out = entries;
    return Status::okay();
}

} // namespace kvt::platform
