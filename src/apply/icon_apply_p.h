// SPDX-License-Identifier: MIT
// Carrying out a pending icon change and telling what happened: the exported
// ModifyAppIconBase::modifyAppFileIcon reports from this, and so does the tool.
#pragma once

#include "apply/targets/icon_target_p.h"
#include "formats/pe/resource_tree_p.h"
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

// The group the shell shows in this resource tree (pe::shellIconGroup).
ShownIconGroup shownIconGroup(const pe::ResourceTree &tree);

// What the user should hear after a resource write of exePath, one line each: `after` is
// its resource tree as written, groupsWritten the RT_GROUP_ICON names written, in order.
// The warning for a write under one of several names of a file (`others` > 0).
QString otherNamesWarning(const QString &exePath, int others);
QStringList resourceWriteWarnings(const QString &exePath, const pe::ResourceTree &after,
                                  const std::vector<pe::ResourceKey> &groupsWritten);

enum class IconApplyStatus { Written, NothingPending, Refused };

// What the icon write did, as its target said it (refusal, message, what was shown and
// written, warnings), for the program and icon file it was asked for.
struct IconApplyResult : IconTargetResult
{
    IconApplyStatus status = IconApplyStatus::NothingPending;
    QString exePath; // empty when nothing was pending
    QString iconPath;

    bool written() const { return status == IconApplyStatus::Written; }
};

// Writes the icon file into the program's icon through the first target that takes it
// (iconTargetFor): for an executable, its first image into the group icon the shell shows
// (see pe::planShownIcon). Shows and logs nothing; the caller tells the user.
IconApplyResult applyIcon(const QString &exePath, const QString &iconPath,
                          SignedExecutable signedExe = SignedExecutable::Keep);

// Tells the user what a host's icon change did: an icon-file error in the error box, any
// other failure once in the "kvt.apply" log; a write that succeeded says nothing.
void reportIconResult(const IconApplyResult &result);

// Whether `icoPath` is an icon file applyIcon can use, read as it reads it: empty when it
// is, else the reason, one line.
QString iconFileProblem(const QString &icoPath);

} // namespace kvt::apply
