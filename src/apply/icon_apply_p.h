// SPDX-License-Identifier: MIT
// Carrying out a pending icon change and telling what happened: the exported
// ModifyAppIconBase::modifyAppFileIcon reports from this, and so does the tool.
#pragma once

#include "platform/resource_update_p.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <vector>

namespace kvt::apply {

// The group icon the shell shows for a file.
struct ShownIconGroup
{
    bool found = false; // false: the file has no group icon
    pe::ResourceKey name;
    quint16 language = 0;
};

// The group the shell shows among these resources: the one rule used by every caller.
ShownIconGroup shownIconGroup(const QList<platform::ResourceItem> &items);

// What the user should hear after a resource write of exePath, one line each: `after` is
// its resource tree as written, groupsWritten the RT_GROUP_ICON names written, in order.
// The warning for a write under one of several names of a file (`others` > 0).
QString otherNamesWarning(const QString &exePath, int others);
QStringList resourceWriteWarnings(const QString &exePath, const pe::ResourceTree &after,
                                  const std::vector<pe::ResourceKey> &groupsWritten);

enum class IconApplyStatus { Written, NothingPending, Refused };

// What an icon write does with a signed executable. A write cannot keep a signature: the
// host road keeps the file instead, and its shortcuts show the icon.
enum class SignedExecutable {
    Keep, // not rewritten (ExecutableNotUpdated, ResourceUpdateError::Signed)
    RemoveSignature, // rewritten without it, as the user allowed; never a FORCE_INTEGRITY image
};

enum class IconRefusal {
    None,
    IconFileUnusable, // missing, in use, unreadable or not a usable ICO; executable untouched
    IconEmpty, // the icon's first image or group came out empty; executable untouched
    ExecutableNotUpdated, // the executable could not be updated; it is unchanged
    DesktopNotUpdated, // the icon theme or a desktop entry could not be written
};

enum class IconWarning {
    IconFileNotClosed, // written, but closing the icon file failed
    NoLauncherFound, // installed in the icon theme, but no desktop entry launches the program
    IconCacheNotRefreshed, // installed, but the icon theme's cache could not be refreshed
    OtherNamesKeepOld, // written under one name of a hard-linked file; the others keep the old
    LaunchersOutOfReach, // launchers through Flatpak or Snap (or a sandboxed host) left alone
    LaunchersSkipped, // launchers naming the program that cannot be read as entries left alone
    SignatureRemoved, // written, and the signature it had is gone, as the user allowed
};

struct IconApplyWarning
{
    IconWarning code;
    QString message; // one line
};

// A program that is not a Windows executable gets its icon through the desktop: the
// icon theme and the desktop entries that launch it.
struct DesktopIconInstall
{
    QString iconName; // the icon theme name, as desktop entries name it
    QStringList iconFiles; // the images installed, smallest first
    QStringList entries; // the desktop entries that name it (rewritten, user overrides, or
                         // already naming it)
};

struct IconApplyResult
{
    IconApplyStatus status = IconApplyStatus::NothingPending;
    IconRefusal refusal = IconRefusal::None;
    // ExecutableNotUpdated: which failure of the update (in use, read-only, not a PE image, ...).
    platform::ResourceUpdateError updateError = platform::ResourceUpdateError::None;
    QString exePath; // empty when nothing was pending
    QString iconPath;
    QString message; // why it was refused: one line, made here
    QString fileError; // an icon-file error the user is to see (also after a write)
    QList<IconApplyWarning> warnings;
    ShownIconGroup shown; // after a write: the group icon the shell shows, the one written
    DesktopIconInstall desktop; // after a write to a program that is not a Windows executable

    bool written() const { return status == IconApplyStatus::Written; }
};

// Writes the first image of the icon file into the group icon the shell shows for the
// executable (see pe::planShownIcon). Shows and logs nothing; the caller tells the user.
IconApplyResult applyIcon(const QString &exePath, const QString &iconPath,
                          SignedExecutable signedExe = SignedExecutable::Keep);

// Tells the user what a host's icon change did: an icon-file error in the error box, any
// other failure once in the "kvt.apply" log; a write that succeeded says nothing.
void reportIconResult(const IconApplyResult &result);

// Whether `icoPath` is an icon file applyIcon can use, read as it reads it: empty when it
// is, else the reason, one line.
QString iconFileProblem(const QString &icoPath);

} // namespace kvt::apply
