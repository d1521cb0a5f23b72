// SPDX-License-Identifier: MIT
// Shortcut commands: make one with the internal builder, show what a link holds, and run
// the desktop sweep for the configured executable.
#include "cli_p.h"

#include <KVT_ModifyAppInfoBase.h>

#include "apply/desktop_sweep_p.h"
#include "apply/icon_apply_p.h"
#include "common/resource_edit_p.h"
#include "common/shortcut_builder_p.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonObject>
#include <QtCore/QStandardPaths>

#include <algorithm>

using KVT_MODIFYAPPIINFOBASE_MODULE::ModifyAppConfig;

namespace kvt::cli {

namespace {
int printLink(Context &ctx, const QString &path, bool json)
{
    platform::ShellLinkDetails d;
    if (QString why; !apply::readShortcut(path, &d, &why))
        return fail(ctx, why);
    if (json) {
        printJson(ctx, QJsonObject {{QStringLiteral("link"), platform::shownPath(path)},
                                    {QStringLiteral("target"), d.target},
                                    {QStringLiteral("working_dir"), d.workingDir},
                                    {QStringLiteral("icon_location"), d.iconLocation},
                                    {QStringLiteral("icon_index"), d.iconIndex}});
        return Ok;
    }
    ctx.out << "target=" << printable(d.target) << '\n'
            << "working_dir=" << printable(d.workingDir) << '\n'
            << "icon_location=" << printable(d.iconLocation) << '\n'
            << "icon_index=" << d.iconIndex << '\n';
    return Ok;
}

// Why a shortcut could show no icon from `icon`; empty for an icon file, or an executable
// or DLL with icons. A file that is not there yet is judged by its name.
QString linkIconProblem(const QString &icon)
{
    const QString shown = platform::shownPath(icon);
    const QString suffix = QFileInfo(icon).suffix().toLower();
    if (!QFileInfo::exists(icon)) {
        if (suffix == QLatin1String("ico") || suffix == QLatin1String("exe")
            || suffix == QLatin1String("dll"))
            return QString();
        return QStringLiteral("%1 does not name an icon file (.ico) or an executable or DLL with "
                              "icons, the icons a shortcut can show")
            .arg(shown);
    }
    if (apply::iconFileProblem(icon).isEmpty())
        return QString();
    const apply::ResourceListing listing = apply::listResources(icon);
    if (listing.ok && listing.shown.found)
        return QString();
    return QStringLiteral("%1 is neither an icon file (.ico) nor an executable or DLL with icons, "
                          "so a shortcut cannot show it")
        .arg(shown);
}

int create(Context &ctx, const QStringList &args)
{
    const Command &cmd = self("shortcut create");
    ArgParser p {ctx, cmd, args};
    QString exe, dir, name, icon;
    QStringList rest;
    if (!p.option(QStringLiteral("--exe"), &exe) || !p.option(QStringLiteral("--dir"), &dir)
        || !p.option(QStringLiteral("--name"), &name) || !p.option(QStringLiteral("--icon"), &icon)
        || !p.positionals(0, 0, &rest))
        return p.status;
    if (exe.isEmpty() || dir.isEmpty() || icon.isEmpty())
        return usageError(ctx, cmd, QStringLiteral("create needs --exe, --dir and --icon"));
    const QFileInfo exeInfo(exe);
    if (!exeInfo.isFile())
        return fail(ctx, exe, QStringLiteral("no such file"));
    if (!QFileInfo(dir).isDir())
        return fail(ctx, dir, QStringLiteral("no such folder"));
    if (const QString why = linkIconProblem(icon); !why.isEmpty()) {
        fail(ctx, why, QStringLiteral("no shortcut was made"));
        return Usage;
    }
    apply::ShortcutSpec spec;
    spec.setAppDir(exeInfo.absolutePath());
    spec.setAppFileName(exeInfo.fileName());
    spec.setLinkDir(QFileInfo(dir).absoluteFilePath());
    spec.setLinkName(name);
    spec.setIconPath(QFileInfo(icon).absoluteFilePath());
    const QString link = spec.shortcutPath();
    if (!spec.createShortcut())
        return fail(ctx, QStringLiteral("could not create %1").arg(link),
                    QStringLiteral("the link cannot be written (an existing shortcut there is "
                                   "unchanged)"));
    ctx.out << "link=" << printable(link) << '\n';
    const int rc = printLink(ctx, link, false);
    // A shortcut may name an icon that is put there later; until then it shows none.
    if (!QFileInfo(icon).isFile())
        warn(ctx, QStringLiteral("%1 does not exist").arg(platform::shownPath(icon)),
             QStringLiteral("the shortcut shows no icon until it does"));
    return rc;
}

int show(Context &ctx, const QStringList &args)
{
    return showOperand(ctx, "shortcut show", args, printLink);
}

int sweep(Context &ctx, const QStringList &args)
{
    bool dryRun = false;
    QString appPathName;
    if (const int rc =
            configuredProgram(ctx, "shortcut sweep", QStringLiteral("cannot sweep the desktop"),
                              args, &dryRun, &appPathName);
        rc != Ok)
        return rc;

    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const apply::SweepOutcome outcome = apply::sweepDesktop(desktop, appPathName, dryRun);
    QStringList folders = outcome.folders.values();
    folders.removeAll(desktop);
    std::sort(folders.begin(), folders.end());
    folders.prepend(desktop);
    for (const QString &f : qAsConst(folders))
        ctx.out << "folder=" << printable(f) << '\n';
    for (const QString &m : outcome.matches) {
        if (dryRun)
            ctx.out << "would_delete=" << printable(m) << '\n';
        else if (outcome.notDeleted.contains(m))
            ctx.out << "not_deleted=" << printable(m) << '\n';
        else
            ctx.out << "deleted=" << printable(m) << '\n';
    }
    if (!dryRun && !outcome.notDeleted.isEmpty())
        return fail(ctx, QStringLiteral("cannot sweep the desktop"),
                    QStringLiteral("%1 of the shortcuts found could not be deleted")
                        .arg(outcome.notDeleted.size()));
    return Ok;
}
} // namespace

// Picks the subcommand and hands it the remaining arguments.
int cmdShortcut(Context &ctx, const QStringList &args)
{
    // value(0) gives an empty string for an empty list, so a call with no arguments falls through
    // the comparisons to the "missing" usage error instead of reading past the end.
    const QString sub = args.value(0);
    const QStringList rest = args.mid(1);
    if (sub == QLatin1String("create"))
        return create(ctx, rest);
    if (sub == QLatin1String("show"))
        return show(ctx, rest);
    if (sub == QLatin1String("sweep"))
        return sweep(ctx, rest);
    return usageError(ctx, self("shortcut"),
                      sub.isEmpty() ? QStringLiteral("missing create, show or sweep")
                                    : QStringLiteral("unknown shortcut command '%1'").arg(sub));
}

} // namespace kvt::cli
