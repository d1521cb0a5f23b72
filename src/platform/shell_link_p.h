// SPDX-License-Identifier: MIT
// Shell links (".lnk") as Qt's Windows file layer and the Windows shell-link object
// treat them. The Win32 build (shell_link_win.cpp) uses QFile::link / QFile::symLinkTarget
// and COM; the POSIX build (shell_link_posix.cpp) uses our own codec (src/formats/lnk) and
// stores a target the way Wine names the same file ("Z:" and the absolute path with
// backslashes). The icon change is ours on both (shell_link_edit.cpp). An empty path is
// refused as an invalid argument.
#pragma once

#include "platform/status_p.h"

#include <QtCore/QDir>
#include <QtCore/QList>
#include <QtCore/QString>

namespace kvt::platform {

// Makes a link at `linkPath` to `target`, as QFile::link does on Windows: the target and
// its folder as working folder, nothing else. A file at `linkPath` is replaced.
Status createShellLink(const QString &target, const QString &linkPath);

// The target stored in a link (a ".lnk" file or a native symbolic link), as
// QFile::symLinkTarget gives it on Windows: not resolved further, not checked.
// Empty when `path` is not a link or cannot be read.
QString shellLinkTarget(const QString &path);

// Sets the icon location of an existing link: load read-write, icon location `iconPath`
// with index 0, save. Succeeds only when the save succeeded.
Status setShellLinkIcon(const QString &linkPath, const QString &iconPath);

// Gives an existing link the icon location iconPath with index 0 and, when newLinkPath
// names another file, moves it there (a file at newLinkPath is never replaced). Every
// other byte of the link stays as it was, but for an expandable icon location, which
// would win over the new one. The link changes in one step; on failure it is as it was.
Status repointShellLinkIcon(const QString &linkPath, const QString &iconPath,
                            const QString &newLinkPath);

struct ShellLinkDetails
{
    QString target;
    QString workingDir;
    QString iconLocation;
    int iconIndex = 0;
};

// What a link holds, paths in this platform's form; refused when it is not a readable link.
Status readShellLink(const QString &path, ShellLinkDetails *out);

// The icon location a link stores, as it stores it (see linkPathForm_sys), read with our
// own codec, so from any thread; empty when it has none or is not a readable link.
QString storedShellLinkIcon(const QString &linkPath);

// Moves `from` over `to`, replacing a file or a link there (the link itself, never what it
// points to) in one step; `to` is untouched when it fails.
Status replaceFile(const QString &from, const QString &to);
// Moves `from` to `to`, which must not exist; `from` is untouched when it fails. On Windows
// both wait out a program that holds the file for a moment (Explorer reading a link).
Status moveFile(const QString &from, const QString &to);

// One entry of a folder listing.
struct FolderEntry
{
    enum Kind { Plain, SymbolicLink, ShellLinkFile };
    QString fileName;
    QString filePath; // folder + "/" + fileName, as QFileInfo::filePath
    QString absoluteFilePath;
    Kind kind = Plain;
    bool isFolder = false; // a folder, or a link whose target is one
    QString linkTarget; // for links: the stored target
};

// Lists `folder` as Qt's Windows file layer does with QDir::Dirs | QDir::Files and
// QDir::DirsFirst: "." and ".." included, hidden and system entries left out (a link whose
// target is missing counts as a system entry), links to folders among the folders, each
// group sorted by name, case-sensitively. Refused when `folder` cannot be listed.
Status listFolder(const QString &folder, QList<FolderEntry> *out);

// What every listing checks first: an empty path is an invalid argument, a missing folder
// is not found; `out` is emptied.
inline Status folderToList(const QString &folder, QList<FolderEntry> *out)
{
    out->clear();
    if (folder.isEmpty())
        return Status::failure(Error::InvalidArgument, folder);
    if (!QDir(folder).exists())
        return Status::failure(Error::NotFound, folder);
    return Status::okay();
}

// The form a link stores a path in on this platform: the absolute Windows path, or on
// POSIX Wine's name for it. Empty when the path has no such form.
QString linkPathForm_sys(const QString &path);

} // namespace kvt::platform
