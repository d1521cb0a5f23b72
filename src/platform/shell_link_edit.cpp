// SPDX-License-Identifier: MIT
// Changing an existing link's icon location with our own codec on every platform, so that
// nothing else of the link changes (the shell-link object rewrites the whole file).
#include "platform/shell_link_p.h"

#include "formats/lnk/lnk_p.h"
#include "platform/link_file_p.h"
#include "platform/paths_p.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>

namespace kvt::platform {

namespace {
Status readLink(const QString &path, formats::Bytes *out)
{
    // Qt's Windows file layer takes a ".lnk" file for a link to its target: only a native
    // symbolic link is one here, and the file itself is what is read.
    if (QFileInfo(path).isSymbolicLink())
        return Status::failure(Error::NotAShellLink, path,
                               QStringLiteral("it is a symbolic link, not a link file"));
    // Read-write, as the shell-link object loads a link it is to change: a link its user
    // made read-only is left alone.
    return readLinkBytes(path, QIODevice::ReadWrite, out);
}

// Writes a new file under a temporary name beside `path` and renames it over `path`.
// Not QSaveFile: it writes through links, and Qt's Windows file layer takes every ".lnk"
// file for one, so it would overwrite the link's target.
Status replaceWith(const QString &path, const formats::Bytes &bytes)
{
    const QFileInfo fi(path);
    QFile temp;
    for (int attempt = 0; attempt < 16 && !temp.isOpen(); ++attempt) {
        temp.setFileName(fi.dir().filePath(
            QStringLiteral(".%1.%2")
                .arg(fi.fileName())
                .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'))));
        if (!temp.open(QIODevice::WriteOnly | QIODevice::NewOnly) && !temp.exists())
            break;
    }
    if (!temp.isOpen())
        return Status::failure(Error::WriteFailed, path, temp.errorString());
#ifndef Q_OS_WIN
    // The new link may be read by whoever could read the old one.
    temp.setPermissions(fi.permissions());
#endif
    const bool written =
        temp.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size()))
            == qint64(bytes.size())
        && temp.flush();
    const QString why = temp.errorString();
    temp.close();
    Status replaced = written ? replaceFile(temp.fileName(), path)
                              : Status::failure(Error::WriteFailed, path, why);
    if (!replaced)
        temp.remove();
    return replaced;
}
} // namespace

QString storedShellLinkIcon(const QString &linkPath)
{
    if (linkPath.isEmpty() || QFileInfo(linkPath).isSymbolicLink())
        return QString();
    formats::Bytes bytes;
    lnk::ShellLink link;
    if (!readLinkBytes(linkPath, QIODevice::ReadOnly, &bytes) || !lnk::readShellLink(bytes, &link))
        return QString();
    return QString::fromStdU16String(link.string(lnk::StringId::IconLocation).text);
}

Status repointShellLinkIcon(const QString &linkPath, const QString &iconPath,
                            const QString &newLinkPath)
{
    if (linkPath.isEmpty() || iconPath.isEmpty() || newLinkPath.isEmpty())
        return Status::failure(Error::InvalidArgument, QString());
    const QString stored = linkPathForm_sys(iconPath);
    if (stored.isEmpty())
        return Status::failure(Error::InvalidArgument, iconPath);
    formats::Bytes in;
    if (const Status read = readLink(linkPath, &in); !read)
        return read;
    formats::Bytes out;
    const formats::Status edited = lnk::setIconLocation(in, stored.toStdU16String(), 0, &out);
    if (!edited)
        return Status::failure(Error::NotAShellLink, linkPath,
                               QString::fromStdString(edited.reason));
    if (samePath(linkPath, newLinkPath))
        return replaceWith(linkPath, out);
    // Moved first (never over another file), then given its new bytes in one step; moved
    // back when that fails.
    if (const Status moved = moveFile(linkPath, newLinkPath); !moved)
        return moved;
    const Status written = replaceWith(newLinkPath, out);
    if (!written)
        (void)moveFile(newLinkPath, linkPath);
    return written;
}

} // namespace kvt::platform
