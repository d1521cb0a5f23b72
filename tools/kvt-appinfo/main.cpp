// SPDX-License-Identifier: MIT
// kvt-appinfo: works on the "AppInfo.ini" of the working directory, as the library does.
#include "cli_p.h"
#include "os_p.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtGui/QGuiApplication>

#include <cstdio>

namespace kvt::cli {

namespace {

const Command kCommands[] = {
    {"show", "[--json]", "print the settings as key=value lines",
     "--json prints one JSON object instead.", cmdShow},
    {"set-exe", "PATH", "set the executable's path and save",
     "Warns when PATH does not exist or is not a Windows executable; it is saved anyway.",
     cmdSetExe},
    {"set-link-name", "NAME", "set the wanted shortcut name and save", "", cmdSetLinkName},
    {"set-flags", "[--icon on|off] [--link on|off]", "set the change requests and save", "",
     cmdSetFlags},
    {"set-icon", "FILE [--copy] [--force]",
     "store FILE as the custom icon and ask for an icon change",
     "FILE is decoded and stored as a 128x128 ICO; with --copy its bytes are stored unchanged,\n"
     "and it must be an ICO file 'apply' can use. Nothing changes when FILE is the icon already\n"
     "in use, unless --force is given.",
     cmdSetIcon},
    {"apply", "", "carry out a pending icon change on the executable",
     "Exits 0 when the icon was written, 1 with the reason when not or when no change is\n"
     "requested. A failed change stays requested.",
     cmdApply},
    {"resources", "EXE [--json]", "list the resource tree of a Windows executable",
     "Also names the group icon the shell shows. --json prints one JSON object instead.",
     cmdResources},
    {"edit",
     "EXE [--icon FILE [--icon-group NAME|ID]] [--version-string KEY=VALUE]... [--file-version "
     "A.B.C.D] [--product-version A.B.C.D] [--manifest FILE] [--execution-level LEVEL] [--string "
     "ID=TEXT]...",
     "change an executable's icon, version information, manifest and strings in one write",
     "--icon FILE            an ICO (all its images), or any image Qt reads, made into 16 to 256\n"
     "                       pixel images; replaces the group Windows shows (or --icon-group's)\n"
     "--version-string K=V   in every string table; repeatable\n"
     "--file-version, --product-version  the fixed version and its string\n"
     "--manifest FILE        RT_MANIFEST 1 (2 for a DLL)\n"
     "--execution-level L    asInvoker, highestAvailable or requireAdministrator\n"
     "--string ID=TEXT       a string-table entry; repeatable\n"
     "The file is replaced in one step with everything else kept; on any error it is unchanged.",
     cmdEdit},
    {"version", "EXE [--json]", "print an executable's version information", "", cmdVersion},
    {"extract-icon", "EXE OUT.ico [--icon-group NAME|ID]",
     "save the icon Windows shows for an executable as an ICO file", "", cmdExtractIcon},
    {"demo", "[--keep DIR]", "run the whole icon road on a built-in sample executable",
     "Writes a sample executable and icon into a new temporary folder (or DIR), runs set-exe,\n"
     "set-icon and apply as separate runs, and shows the resources before and after. DIR may\n"
     "hold an earlier demo's files, which are removed first, but nothing else.",
     cmdDemo},
    {"shortcut",
     "create --exe PATH --dir DIR [--name NAME] --icon ICO | show [--json] LNK | sweep [--dry-run]",
     "make, show or sweep desktop shortcuts",
     "create  makes DIR/NAME.lnk (NAME defaults to the executable's file name) pointing at PATH\n"
     "        with the icon ICO, replacing a shortcut of that name only once the new one is\n"
     "        complete; warns when ICO does not exist.\n"
     "show    prints a link's target, working folder, icon location and index (--json: as\n"
     "        one JSON object).\n"
     "sweep   deletes the desktop shortcuts (at any depth) to the configured executable and\n"
     "        prints the folders they were in; --dry-run only prints what it would delete.",
     cmdShortcut},
};

void printCommandHelp(QTextStream &s, const QString &program, const Command &c)
{
    s << "usage: " << program << ' ' << c.name;
    if (*c.synopsis)
        s << ' ' << c.synopsis;
    s << "\n\n" << c.summary << ".\n";
    if (*c.details)
        s << '\n' << c.details << '\n';
}

} // namespace

void printUsage(QTextStream &s, const QString &program, bool all)
{
    s << "Usage: " << program << " [-C DIR] COMMAND [ARGS]\n"
      << "  or:  " << program << " --help | --help-all | --version\n\n"
      << "Changes how a Qt program presents itself, as the KVT_ModifyAppInfoBase library does\n"
      << "for its host: the settings in AppInfo.ini, the custom icon, the icon resources of the\n"
      << "Windows executable, and desktop shortcuts. Works on the AppInfo.ini of the working\n"
      << "directory.\n\n"
      << "Options:\n"
      << "  -C DIR          change to DIR first\n"
      << "  -h, --help      show this help and exit\n"
      << "      --help-all  show this help with every command's details and exit\n"
      << "      --version   show the version and exit\n\n"
      << "Commands:\n";
    for (const Command &c : kCommands)
        s << "  " << QString::fromLatin1(c.name).leftJustified(16) << c.summary << '\n';
    if (all) {
        for (const Command &c : kCommands) {
            s << '\n';
            printCommandHelp(s, program, c);
        }
    } else {
        s << "\nRun '" << program << " COMMAND --help' for a command's details.\n";
    }
    s << "\nMessages go to standard error as '" << program << ": error: WHAT: WHY' and '" << program
      << ": warning: ...'.\n"
      << "Exit status: 0 when done, 1 when a command failed, 2 on bad usage, 128+N when stopped\n"
      << "by signal N (SIGINT, SIGTERM) before or after a change.\n";
}

const Command *findCommand(const QString &name)
{
    for (const Command &c : kCommands) {
        if (name == QLatin1String(c.name))
            return &c;
    }
    return nullptr;
}

int usageError(Context &ctx, const Command &cmd, const QString &message)
{
    ctx.err << ctx.program << ": error: " << printable(message) << '\n'
            << "usage: " << ctx.program << ' ' << cmd.name;
    if (*cmd.synopsis)
        ctx.err << ' ' << cmd.synopsis;
    ctx.err << '\n';
    ctx.err.flush();
    return Usage;
}

int runCommand(Context &ctx, const QString &name, const QStringList &args)
{
    const Command *cmd = findCommand(name);
    if (!cmd) {
        ctx.err << ctx.program << ": error: unknown command '" << printable(name) << "'\n"
                << "usage: " << ctx.program << " [-C DIR] COMMAND [ARGS]; run '" << ctx.program
                << " --help' for the commands\n";
        return Usage;
    }
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        printCommandHelp(ctx.out, ctx.program, *cmd);
        return Ok;
    }
    int rc = cmd->run(ctx, args);
    if (const int sig = stopSignal()) {
        // Held back until the command had finished what it began.
        if (!stopWasReported() && rc == Ok)
            fail(ctx, QStringLiteral("stopped by %1").arg(signalName(sig)),
                 QStringLiteral("the change was completed first"));
        else if (!stopWasReported())
            fail(ctx, QStringLiteral("stopped by %1").arg(signalName(sig)));
        rc = 128 + sig;
    }
    ctx.out.flush();
    ctx.err.flush();
    return rc;
}

bool ArgParser::option(const QString &name, QString *value)
{
    const auto i = args.indexOf(name);
    if (i < 0)
        return true;
    if (i + 1 >= args.size()) {
        status = usageError(ctx, cmd, QStringLiteral("%1 needs a value").arg(name));
        return false;
    }
    *value = args.at(i + 1);
    args.removeAt(i + 1);
    args.removeAt(i);
    return true;
}

bool ArgParser::flag(const QString &name)
{
    return args.removeAll(name) > 0;
}

bool ArgParser::positionals(int min, int max, QStringList *out)
{
    for (const QString &a : qAsConst(args)) {
        if (a.startsWith(QLatin1String("--"))) {
            status = usageError(ctx, cmd, QStringLiteral("unknown option '%1'").arg(a));
            return false;
        }
    }
    if (args.size() < min) {
        status = usageError(ctx, cmd, QStringLiteral("missing argument"));
        return false;
    }
    if (args.size() > max) {
        status = usageError(ctx, cmd, QStringLiteral("too many arguments"));
        return false;
    }
    *out = args;
    return true;
}

} // namespace kvt::cli

int main(int argc, char **argv)
{
    kvt::cli::installMessageHandler();
    kvt::cli::prepareProcess();
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kvt-appinfo"));

    QTextStream out(stdout);
    QTextStream err(stderr);
    kvt::cli::openConsole(out, err);
    QStringList args = QCoreApplication::arguments().mid(1);
    kvt::cli::Context ctx {out, err, QStringLiteral("kvt-appinfo"), QDir::currentPath()};

    if (args.value(0) == QLatin1String("-C")) {
        if (args.size() < 2) {
            err << ctx.program << ": error: -C needs a folder\n";
            return kvt::cli::Usage;
        }
        if (!QDir::setCurrent(args.at(1)))
            return kvt::cli::fail(ctx, QStringLiteral("cannot change to %1").arg(args.at(1)),
                                  QFileInfo(args.at(1)).isDir()
                                      ? QStringLiteral("permission denied")
                                      : QStringLiteral("no such folder"));
        ctx.workingDir = QDir::currentPath();
        args = args.mid(2);
    }
    if (args.value(0) == QLatin1String("--version")) {
        out << ctx.program << " (KVT_ModifyAppInfoBase) " << KVT_APPINFO_VERSION << '\n';
        return kvt::cli::Ok;
    }
    if (args.isEmpty() || args.first() == QLatin1String("--help")
        || args.first() == QLatin1String("-h") || args.first() == QLatin1String("--help-all")) {
        kvt::cli::printUsage(args.isEmpty() ? err : out, ctx.program,
                             args.value(0) == QLatin1String("--help-all"));
        return args.isEmpty() ? kvt::cli::Usage : kvt::cli::Ok;
    }
    const QString name = args.takeFirst();
    return kvt::cli::runCommand(ctx, name, args);
}
