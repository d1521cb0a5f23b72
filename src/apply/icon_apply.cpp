// SPDX-License-Identifier: MIT
#include "apply/icon_apply_p.h"

#include "apply/icon_resource_p.h"
#include "apply/icon_target_p.h"
#include "formats/pe/icon_group_p.h"
#include "formats/pe/shell_icon_p.h"
#include "platform/error_report_p.h"
#include "platform/pe_file_p.h"

#include <QtCore/QDir>

#include <vector>

namespace kvt::apply {

namespace {
IconApplyWarning shellWarning(const QString &exePath, const ShownIconGroup &shown)
{
    const QString label = shown.isName ? QStringLiteral("\"%1\"").arg(shown.label) : shown.label;
    return {IconWarning::ShellShowsAnotherGroup,
            QStringLiteral("Windows shows the group icon %1 of %2 first, so it keeps showing that "
                           "one; group icon %3 is only used where asked for by id")
                .arg(platform::escapeControls(label), platform::shownPath(exePath))
                .arg(kIconResourceId)};
}
} // namespace

ShownIconGroup shownIconGroup(const QList<platform::ResourceItem> &items)
{
    std::vector<pe::IconGroupRef> groups;
    QList<const platform::ResourceItem *> origin;
    for (const platform::ResourceItem &it : items) {
        if (it.typeIsName || it.typeId != pe::RtGroupIcon)
            continue;
        pe::IconGroupRef ref;
        ref.name = it.nameIsName ? pe::ResourceKey::named(it.name.toStdU16String())
                                 : pe::ResourceKey::number(it.nameId);
        ref.language = it.language;
        groups.push_back(std::move(ref));
        origin.append(&it);
    }
    ShownIconGroup shown;
    const int at = pe::shownIconGroup(groups);
    if (at < 0)
        return shown;
    const platform::ResourceItem &it = *origin.at(at);
    shown.found = true;
    shown.isName = it.nameIsName;
    shown.id = it.nameId;
    shown.language = it.language;
    shown.label = it.name;
    return shown;
}

QStringList resourceWriteWarnings(const QString &exePath, const pe::ResourceTree &after,
                                  const std::vector<pe::ResourceKey> &groupsWritten)
{
    QStringList lines;
    for (const pe::WriteNote &note : pe::writeWarnings(after, groupsWritten)) {
        switch (note.code) {
        case pe::WriteWarning::ShownGroupNotWritten: {
            const QString shown = platform::keyText(note.shown);
            lines << QStringLiteral("%1 still shows its group icon %2 first: the shell takes the "
                                    "first group icon of the file, and the new group icon %3 "
                                    "comes after it")
                         .arg(QDir::toNativeSeparators(exePath),
                              note.shown.isName ? QStringLiteral("\"%1\"").arg(shown) : shown,
                              platform::keyText(note.written));
            break;
        }
        }
    }
    return lines;
}

void reportIconResult(const IconApplyResult &result)
{
    // What the shell shows after a write that succeeded is for the host to tell.
    if (!result.fileError.isEmpty())
        platform::reportFileError(result.fileError);
    else if (result.status == IconApplyStatus::Refused)
        qCWarning(lcKvtApply).noquote() << result.message;
}

IconApplyResult applyIcon(const QString &exePath, const QString &iconPath)
{
    IconApplyResult result;
    result.exePath = exePath;
    result.iconPath = iconPath;

    const IconWriteResult w = iconTargetFor(result.exePath)->writeIcon(result.iconPath);
    result.fileError = w.fileError;
    if (!w.written) {
        result.status = IconApplyStatus::Refused;
        result.refusal = w.refusal;
        result.updateError = w.updateError;
        result.message = w.reason;
        return result;
    }
    result.status = IconApplyStatus::Written;
    result.desktop = w.desktop;
    result.warnings = w.warnings;
    if (!w.fileError.isEmpty())
        result.warnings.append(
            {IconWarning::IconFileNotClosed, platform::escapeControls(w.fileError)});

    result.shown = w.shown;
    if (result.shown.found
        && (result.shown.isName || result.shown.id != kIconResourceId
            || result.shown.language != kNeutralLanguage))
        result.warnings.append(shellWarning(result.exePath, result.shown));
    return result;
}

} // namespace kvt::apply
