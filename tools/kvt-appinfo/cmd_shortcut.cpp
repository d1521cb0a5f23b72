// SPDX-License-Identifier: MIT
// Shortcut commands: make one with the internal builder, show what a link holds, and run
// the desktop sweep for the configured executable.
#include "cli_p.h"

#include <KVT_ModifyAppInfoBase.h>

#include "apply/desktop_sweep_p.h"
#include "apply/shortcut_builder_p.h"
#include "platform/shell_link_p.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>

#include <algorithm>

using KVT_MODIFYAPPIINFOBASE_MODULE::ModifyAppConfig;

namespace kvt::cli {

namespace {
const Command &self()
{
    return *findCommand(QStringLiteral("shortcut"));
}

int printLink(Context &ctx, const QString &path)
{
    platform::ShellLinkDetails d;
    const platform::Status st = platform::readShellLink(path, &d);
    if (!st) {
        ctx.err << ctx.program << ": " << st.text() << '\n';
        return Failed;
    }
    ctx.out << "target=" << d.target << '\n'
            << "working_dir=" << d.workingDir << '\n'
            << "icon_location=" << d.iconLocation << '\n'
            << "icon_index=" << d.iconIndex << '\n';
    return Ok;
}

int create(Context &ctx, const QStringList &args)
{
    const Command &cmd = self();
    ArgParser p{ctx, cmd, args};
    QString exe, dir, name, icon;
    QStringList rest;
    if (!p.option(QStringLiteral("--exe"), &exe) || !p.option(QStringLiteral("--dir"), &dir)
        || !p.option(QStringLiteral("--name"), &name) || !p.option(QStringLiteral("--icon"), &icon)
        || !p.positionals(0, 0, &rest))
        return p.status;
    if (exe.isEmpty() || dir.isEmpty() || icon.isEmpty())
        return usageError(ctx, cmd, QStringLiteral("create needs --exe, --dir and --icon"));
    const QFileInfo exeInfo(exe);
    if (!exeInfo.isFile()) {
        ctx.err << ctx.program << ": " << exe << ": no such file\n";
        return Failed;
    }
    if (!QFileInfo(dir).isDir()) {
        ctx.err << ctx.program << ": " << dir << ": no such folder\n";
        return Failed;
    }
    apply::ShortcutSpec spec;
    spec.setAppDir(exeInfo.absolutePath());
    spec.setAppFileName(exeInfo.fileName());
    spec.setLinkDir(QFileInfo(dir).absoluteFilePath());
    spec.setLinkName(name);
    spec.setIconPath(QFileInfo(icon).absoluteFilePath());
    const QString link = spec.shortcutPath();
    if (!spec.createShortcut()) {
        ctx.err << ctx.program << ": could not create " << link
                << " (an existing shortcut there is unchanged)\n";
        return Failed;
    }
    ctx.out << "link=" << link << '\n';
    return printLink(ctx, link);
}

int show(Context &ctx, const QStringList &args)
{
    ArgParser p{ctx, self(), args};
    QStringList rest;
    if (!p.positionals(1, 1, &rest))
        return p.status;
    return printLink(ctx, rest.first());
}

int sweep(Context &ctx, const QStringList &args)
{
    ArgParser p{ctx, self(), args};
    const bool dryRun = p.flag(QStringLiteral("--dry-run"));
    QStringList rest;
    if (!p.positionals(0, 0, &rest))
        return p.status;
    const QString appPathName = SettingsLook().config().appPathName();

    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const apply::SweepOutcome outcome = apply::sweepDesktop(desktop, appPathName, dryRun);
    QStringList folders = outcome.folders.values();
    folders.removeAll(desktop);
    std::sort(folders.begin(), folders.end());
    folders.prepend(desktop);
    for (const QString &f : qAsConst(folders))
        ctx.out << "folder=" << f << '\n';
    for (const QString &m : outcome.matches) {
        if (dryRun)
            ctx.out << "would_delete=" << m << '\n';
        else if (outcome.notDeleted.contains(m))
            ctx.out << "not_deleted=" << m << '\n';
        else
            ctx.out << "deleted=" << m << '\n';
    }
    return !dryRun && !outcome.notDeleted.isEmpty() ? Failed : Ok;
}
} // namespace

int cmdShortcut(Context &ctx, const QStringList &args)
{
    const QString sub = args.value(0);
    const QStringList rest = args.mid(1);
    if (sub == QLatin1String("create"))
        return create(ctx, rest);
    if (sub == QLatin1String("show"))
        return show(ctx, rest);
    if (sub == QLatin1String("sweep"))
        return sweep(ctx, rest);
    return usageError(ctx, self(),
                      sub.isEmpty() ? QStringLiteral("missing create, show or sweep")
                                    : QStringLiteral("unknown shortcut command '%1'").arg(sub));
}

} // namespace kvt::cli
