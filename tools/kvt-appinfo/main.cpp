// SPDX-License-Identifier: MIT
// kvt-appinfo: works on the "AppInfo.ini" of the working directory, as the library does.
#include "cli_p.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtGui/QGuiApplication>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace kvt::cli {

namespace {

const Command kCommands[] = {
    {"show", "", "print the settings as key=value lines", "", cmdShow},
    {"set-exe", "PATH", "set the executable's path and save", "", cmdSetExe},
    {"set-link-name", "NAME", "set the wanted shortcut name and save", "", cmdSetLinkName},
    {"set-flags", "[--icon on|off] [--link on|off]", "set the change requests and save", "",
     cmdSetFlags},
    {"set-icon", "FILE [--copy]", "store FILE as the custom icon and ask for an icon change",
     "FILE is decoded and stored as a 128x128 ICO; with --copy its bytes are stored unchanged.\n"
     "Nothing changes when FILE is the icon already in use.",
     cmdSetIcon},
    {"apply", "", "carry out a pending icon change on the executable",
     "Exits 0 when the executable then carries the icon, 1 with the reason when not.", cmdApply},
    {"resources", "EXE", "list the resource tree of a Windows executable", "", cmdResources},
    {"edit", "EXE [--icon FILE [--icon-group NAME|ID]] [--version-string KEY=VALUE]... [--file-version A.B.C.D] [--product-version A.B.C.D] [--manifest FILE] [--execution-level LEVEL] [--string ID=TEXT]...",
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
     "set-icon and apply as separate runs, and shows the resources before and after.",
     cmdDemo},
    {"shortcut", "create --exe PATH --dir DIR [--name NAME] --icon ICO | show LNK | sweep [--dry-run]",
     "make, show or sweep desktop shortcuts",
     "create  makes DIR/NAME.lnk (NAME defaults to the executable's file name) pointing at PATH\n"
     "        with the icon ICO, replacing a shortcut of that name only once the new one is\n"
     "        complete.\n"
     "show    prints a link's target, working folder, icon location and index.\n"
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

void printUsage(QTextStream &s, const QString &program)
{
    s << "usage: " << program << " [-C DIR] COMMAND [ARGS]\n\n"
      << "Works on the AppInfo.ini of the working directory; -C DIR changes to DIR first.\n\n"
      << "Commands:\n";
    for (const Command &c : kCommands)
        s << "  " << QString::fromLatin1(c.name).leftJustified(16) << c.summary << '\n';
    s << "\nRun '" << program << " COMMAND --help' for a command's details.\n";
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
    ctx.err << ctx.program << ": " << message << '\n'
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
        ctx.err << ctx.program << ": unknown command '" << name << "'\n";
        printUsage(ctx.err, ctx.program);
        return Usage;
    }
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        printCommandHelp(ctx.out, ctx.program, *cmd);
        return Ok;
    }
    int rc = cmd->run(ctx, args);
    if (const int sig = stopSignal()) {
        // Held back until the command had finished what it began.
        if (!stopWasReported())
            ctx.err << ctx.program << ": stopped by " << signalName(sig)
                    << (rc == Ok ? "; the change was completed first\n" : "\n");
        rc = 128 + sig;
    }
    ctx.out.flush();
    ctx.err.flush();
    return rc;
}

bool ArgParser::option(const QString &name, QString *value)
{
    const int i = args.indexOf(name);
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
    // Decoding and drawing images needs a GUI application, not a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Without a session, give Qt the runtime folder it would pick itself, so it says nothing.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QByteArray runtime = QDir::tempPath().toLocal8Bit() + "/runtime-"
            + QByteArray::number(uint(::getuid()));
        if (::mkdir(runtime.constData(), 0700) == 0 || errno == EEXIST)
            qputenv("XDG_RUNTIME_DIR", runtime);
    }
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kvt-appinfo"));

    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList args = QCoreApplication::arguments().mid(1);
    kvt::cli::Context ctx{out, err, QStringLiteral("kvt-appinfo"), QDir::currentPath()};

    if (args.value(0) == QLatin1String("-C")) {
        if (args.size() < 2) {
            err << ctx.program << ": -C needs a folder\n";
            return kvt::cli::Usage;
        }
        if (!QDir::setCurrent(args.at(1))) {
            err << ctx.program << ": cannot change to " << args.at(1) << '\n';
            return kvt::cli::Failed;
        }
        ctx.workingDir = QDir::currentPath();
        args = args.mid(2);
    }
    if (args.isEmpty() || args.first() == QLatin1String("--help")
        || args.first() == QLatin1String("-h")) {
        kvt::cli::printUsage(args.isEmpty() ? err : out, ctx.program);
        return args.isEmpty() ? kvt::cli::Usage : kvt::cli::Ok;
    }
    const QString name = args.takeFirst();
    return kvt::cli::runCommand(ctx, name, args);
}
