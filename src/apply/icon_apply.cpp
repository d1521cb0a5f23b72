// SPDX-License-Identifier: MIT
#include "apply/icon_apply_p.h"

#include "platform/hard_links_p.h"

#include "apply/icon_resource_p.h"
#include "apply/targets/icon_target_p.h"
#include "formats/pe/shell_icon_p.h"
#include "platform/error_report_p.h"
#include "platform/paths_p.h"
#include "platform/pe_file_p.h"

#include <QtCore/QDir>

#include <vector>

namespace kvt::apply {

ShownIconGroup shownIconGroup(const pe::ResourceTree &tree)
{
    ShownIconGroup shown;
    shown.found = pe::shellIconGroup(tree, &shown.name, &shown.language);
    return shown;
}

QString otherNamesWarning(const QString &exePath, int others)
{
    return QStringLiteral("%1 had %2 other name%3 (hard links), which keep the old file: the "
                          "write made a new file under this name only")
        .arg(platform::shownPath(exePath))
        .arg(others)
        .arg(others == 1 ? QString() : QStringLiteral("s"));
}

QStringList resourceWriteWarnings(const QString &exePath, const pe::ResourceTree &after,
                                  const std::vector<pe::ResourceKey> &groupsWritten)
{
    QStringList lines;
    for (const pe::WriteNote &note : pe::writeWarnings(after, groupsWritten)) {
        switch (note.code) {
        case pe::WriteWarning::ShownGroupNotWritten:
            lines << QStringLiteral("%1 still shows its group icon %2 first: the shell takes the "
                                    "first group icon of the file, and the new group icon %3 "
                                    "comes after it")
                         .arg(platform::shownPath(exePath), platform::keyText(note.shown),
                              platform::keyText(note.written));
            break;
        }
    }
    return lines;
}

// The file error is tested first and whatever the status, so a refusal that carries one is told
// once, in the error box, and not logged as well.
void reportIconResult(const IconApplyResult &result)
{
    // What the shell shows after a write that succeeded is for the host to tell.
    if (!result.fileError.isEmpty())
        platform::reportFileError(result.fileError);
    else if (result.status == IconApplyStatus::Refused)
        qCWarning(lcKvtApply).noquote() << platform::escapeControls(result.message);
}

IconApplyResult applyIcon(const QString &exePath, const QString &iconPath,
                          SignedExecutable signedExe)
{
    IconApplyResult result;
    result.exePath = exePath;
    result.iconPath = iconPath;

    const int others = platform::otherHardLinks(result.exePath);
    static_cast<IconTargetResult &>(result) =
        iconTargetFor(result.exePath, signedExe)->writeIcon(result.iconPath);
    if (result.refusal != IconRefusal::None) {
        // A write may have done part of its work: what, and what was left alone, stays.
        result.status = IconApplyStatus::Refused;
        return result;
    }
    result.status = IconApplyStatus::Written;
    if (!result.fileError.isEmpty())
        result.warnings.append({IconWarning::IconFileNotClosed, result.fileError});
    if (others > 0 && platform::otherHardLinks(result.exePath) < others)
        result.warnings.append(
            {IconWarning::OtherNamesKeepOld, otherNamesWarning(result.exePath, others)});
    return result;
}

} // namespace kvt::apply
