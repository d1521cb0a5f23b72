// SPDX-License-Identifier: MIT
// Changing an existing link's icon location with our own codec on every platform, so that
// nothing else of the link changes (the shell-link object rewrites the whole file).
#include "platform/shell_link_p.h"

#include "formats/lnk/lnk_p.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>

namespace kvt::platform {

namespace {
// No link is this large; a bigger ".lnk" file is not read as one.
constexpr qint64 MaxLinkFileSize = 16 * 1024 * 1024;

Status readLink(const QString &path, formats::Bytes *out)
{
    const QFileInfo fi(path);
    if (fi.isSymLink())
        return Status::failure(Error::NotAShellLink, path,
                               QStringLiteral("it is a symbolic link, not a link file"));
    if (!fi.exists())
        return Status::failure(Error::NotFound, path);
    if (!fi.isFile())
        return Status::failure(fi.isDir() ? Error::IsAFolder : Error::NotARegularFile, path);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return Status::failure(Error::OpenFailed, path, f.errorString());
    if (f.size() > MaxLinkFileSize)
        return Status::failure(Error::TooLarge, path, QStringLiteral("for a shell link"));
    const QByteArray data = f.readAll();
    out->assign(data.begin(), data.end());
    return Status::okay();
}

// Writes a new file under a temporary name beside `path` and renames it over `path`.
Status replaceWith(const QString &path, const formats::Bytes &bytes)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return Status::failure(Error::WriteFailed, path, f.errorString());
    // A write that fails while commit() flushes is not seen by it: flush first.
    if (f.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size()))
            != qint64(bytes.size())
        || !f.flush()) {
        const QString why = f.errorString();
        f.cancelWriting();
        return Status::failure(Error::WriteFailed, path, why);
    }
    if (!f.commit())
        return Status::failure(Error::WriteFailed, path, f.errorString());
    return Status::okay();
}

bool samePath(const QString &a, const QString &b)
{
    return QFileInfo(a).absoluteFilePath().compare(QFileInfo(b).absoluteFilePath(),
                                                   pathCaseSensitivity())
           == 0;
}
} // namespace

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
    // Moved first (QFile::rename never replaces a file), then given its new bytes in one
    // step; moved back when that fails.
    QFile link(linkPath);
    if (!link.rename(newLinkPath))
        return Status::failure(Error::ReplaceFailed, newLinkPath, link.errorString());
    const Status written = replaceWith(newLinkPath, out);
    if (!written)
        QFile::rename(newLinkPath, linkPath);
    return written;
}

} // namespace kvt::platform
