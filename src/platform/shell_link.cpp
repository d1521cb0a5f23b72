// SPDX-License-Identifier: MIT
// Shell links, the same on every platform: the checks of the arguments before the
// platform's own steps.
#include "platform/shell_link_p.h"

namespace kvt::platform {

bool hasLnkSuffix(const QString &fileName)
{
    return fileName.endsWith(QLatin1String(".lnk"), Qt::CaseInsensitive);
}

Status createShellLink(const QString &target, const QString &linkPath)
{
    if (target.isEmpty() || linkPath.isEmpty())
        return Status::failure(Error::InvalidArgument, QString());
    return createShellLink_sys(target, linkPath);
}

QString shellLinkTarget(const QString &path)
{
    return path.isEmpty() ? QString() : shellLinkTarget_sys(path);
}

bool isShellLink(const QString &path)
{
    return !path.isEmpty() && isShellLink_sys(path);
}

Status setShellLinkIcon(const QString &linkPath, const QString &iconPath)
{
    if (linkPath.isEmpty() || iconPath.isEmpty())
        return Status::failure(Error::InvalidArgument, QString());
    return setShellLinkIcon_sys(linkPath, iconPath);
}

Status readShellLink(const QString &path, ShellLinkDetails *out)
{
    *out = ShellLinkDetails();
    if (path.isEmpty())
        return Status::failure(Error::InvalidArgument, path);
    return readShellLink_sys(path, out);
}

Status replaceFile(const QString &from, const QString &to)
{
    if (from.isEmpty() || to.isEmpty())
        return Status::failure(Error::InvalidArgument, QString());
    return replaceFile_sys(from, to);
}

Status listFolder(const QString &folder, QList<FolderEntry> *out)
{
    out->clear();
    if (folder.isEmpty())
        return Status::failure(Error::InvalidArgument, folder);
    return listFolder_sys(folder, out);
}

} // namespace kvt::platform
