// SPDX-License-Identifier: MIT
// restore: takes back what the icon road did to a Linux desktop for the configured program.
#include "cli_p.h"
#include "os_p.h"

#include <KVT_ModifyAppInfoBase.h>

#include "apply/desktop_restore_p.h"

namespace kvt::cli {

int cmdRestore(Context &ctx, const QStringList &args)
{
    bool dryRun = false;
    QString appPathName;
    if (const int rc =
            configuredProgram(ctx, "restore", QStringLiteral("cannot restore the desktop"), args,
                              &dryRun, &appPathName);
        rc != Ok)
        return rc;
    if (!hasLinuxDesktop())
        return fail(ctx, QStringLiteral("cannot restore the desktop"),
                    QStringLiteral("only a Linux desktop's launchers and icons are taken back"));
    const apply::RestorePlan plan = apply::planDesktopRestore(appPathName);
    const QStringList failed = dryRun ? QStringList() : apply::runDesktopRestore(plan);
    bool anything = false;
    for (const apply::RestoreStep &s : plan.steps) {
        const QString path = printable(s.path);
        switch (s.kind) {
        case apply::RestoreStep::RemoveIcon:
        case apply::RestoreStep::RemoveEntry:
        case apply::RestoreStep::RemoveRecord:
            ctx.out << (dryRun ? "would_remove=" : "removed=") << path << '\n';
            anything = true;
            break;
        case apply::RestoreStep::RestoreIcon:
        case apply::RestoreStep::RestoreLink:
            ctx.out << (dryRun ? "would_restore=" : "restored=") << path << '\n';
            anything = true;
            break;
        case apply::RestoreStep::LeaveEntry:
            warn(ctx, QStringLiteral("%1 is left as it is").arg(s.path), s.detail);
            break;
        }
    }
    if (!anything)
        warn(ctx, QStringLiteral("nothing of ours was found for %1").arg(appPathName));
    if (!failed.isEmpty()) {
        for (const QString &f : failed)
            warn(ctx, f);
        return fail(ctx, QStringLiteral("cannot restore the desktop"),
                    QStringLiteral("%1 of its steps failed").arg(failed.size()));
    }
    return Ok;
}

} // namespace kvt::cli
