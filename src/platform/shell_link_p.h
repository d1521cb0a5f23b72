// SPDX-License-Identifier: MIT
// Shell links (".lnk") as Qt's Windows file layer and the Windows shell-link object
// treat them. The Win32 build uses QFile::link / QFile::symLinkTarget and COM; the
// portable build uses our own codec (src/formats/lnk) and stores a target the way Wine
// names the same file ("Z:" and the absolute path with backslashes).
#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

namespace kvt::platform {

// Makes a link at `linkPath` to `target`, as QFile::link does on Windows: the target and
// its folder as working folder, nothing else. A file at `linkPath` is replaced.
bool createShellLink(const QString &target, const QString &linkPath);

// The target stored in a link (a ".lnk" file or a native symbolic link), as
// QFile::symLinkTarget gives it on Windows: not resolved further, not checked.
// Empty when `path` is not a link or cannot be read.
QString shellLinkTarget(const QString &path);

// Whether `path` is a link: a ".lnk" file (suffix in any case) or a native symbolic link.
bool isShellLink(const QString &path);

// Sets the icon location of an existing link: load read-write, icon location `iconPath`
// with index 0, save. True only when the save succeeded.
bool setShellLinkIcon(const QString &linkPath, const QString &iconPath);

struct ShellLinkDetails
{
    QString target;
    QString workingDir;
    QString iconLocation;
    int iconIndex = 0;
};

// What a link holds, paths in this platform's form. False and *error when it is not a
// readable link.
bool readShellLink(const QString &path, ShellLinkDetails *out, QString *error);

// Moves `from` over `to`, replacing a file or a link there (the link itself, never what it
// points to) in one step; `to` is untouched when it fails.
bool replaceFile(const QString &from, const QString &to);

// How this platform's file system compares paths: without regard to case on Windows.
Qt::CaseSensitivity pathCaseSensitivity();

// One entry of a folder listing.
struct FolderEntry
{
    enum Kind { Plain, SymbolicLink, ShellLinkFile };
    QString fileName;
    QString filePath;          // folder + "/" + fileName, as QFileInfo::filePath
    QString absoluteFilePath;
    Kind kind = Plain;
    bool isFolder = false;     // a folder, or a link whose target is one
    QString linkTarget;        // for links: the stored target
};

// Lists `folder` as Qt's Windows file layer does with QDir::Dirs | QDir::Files and
// QDir::DirsFirst: "." and ".." included, hidden and system entries left out (a link whose
// target is missing counts as a system entry), links to folders among the folders, each
// group sorted by name, case-sensitively. False when `folder` cannot be listed.
bool listFolder(const QString &folder, QList<FolderEntry> *out);

} // namespace kvt::platform
