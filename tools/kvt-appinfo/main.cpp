// SPDX-License-Identifier: MIT
// kvt-appinfo: works on the "AppInfo.ini" of the working directory, as the library does.
#include "cli_p.h"
#include "os_p.h"
#include "pictures_p.h"

#include "common/resource_edit_p.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <cstring>
#include <initializer_list>
#include <memory>

namespace kvt::cli {

namespace {

// One table of commands drives the help texts, the argument check and the dispatch. main builds
// the application object and the streams, then passes the arguments to runTopLevel, which handles
// what stands before the command, changes folder for -C and calls runCommand. That looks the
// command up, checks its whole argument list and only then calls its function. The status travels
// back to main, where finishOutput can still turn a success into a failure. The help command is
// declared ahead of the table because its row needs the function, which itself goes back through
// runCommand.
int cmdHelp(Context &ctx, const QStringList &args);

const std::vector<Option> kJson {
    {"json", Option::Flag, nullptr, "print one JSON object on one line instead (shape below)"}};

// edit's options: one for each edit type, then `rest`.
std::vector<Option> editOptions(std::initializer_list<Option> rest)
{
    std::vector<Option> options;
    for (const apply::EditType &t : apply::editTypes())
        options.push_back(
            {t.option, t.repeated ? Option::Repeated : Option::Once, t.valueName, t.help});
    options.insert(options.end(), rest);
    return options;
}

// What --json prints, by command: the keys and their types.
const struct
{
    const char *command;
    const char *shape;
} kJsonShapes[] = {
    {"show", "{\"app_path\", \"app_name\", \"app_path_name\", \"link_file_name\", \"ico_name\", "
             "\"ico_md5\",\n"
             " \"icon_path\", \"settings_file\", \"icon_folder\": string, \"is_modify_link\",\n"
             " \"is_modify_app_ico\", \"per_user\": boolean}"},
    {"resources",
     "{\"file\": string, \"resources\": [{\"type\": string, \"type_id\": number | \"type_name\": "
     "string,\n"
     " \"id\": number | \"name\": string, \"language\", \"codepage\", \"size\": number}],\n"
     " \"shown_group_icon\": {\"id\": number} | {\"name\": string} | null,\n"
     " \"signature\": {\"signed\", \"force_integrity\": boolean, \"certificate_table\":\n"
     " \"absent\" | \"well_formed\" | \"malformed\", \"problem\": string}}"},
    {"version",
     "{\"found\": boolean, \"fixed\": {\"file_version\", \"product_version\": \"A.B.C.D\",\n"
     " \"file_flags_mask\", \"file_flags\", \"file_os\", \"file_type\", \"file_subtype\": "
     "number},\n"
     " \"translations\": [{\"language\", \"codepage\": number}], \"string_tables\": [{\"key\": "
     "string,\n"
     " \"language\", \"codepage\": number, \"strings\": [[key, value], ...]}],\n"
     " \"signature\": {\"signed\", \"force_integrity\": boolean, \"certificate_table\":\n"
     " \"absent\" | \"well_formed\" | \"malformed\", \"problem\": string}}"},
    {"edit", "{\"dry_run\": boolean, \"files\": [{\"file\": string, \"ok\": boolean, \"changes\": "
             "[string],\n"
             " \"resources\": [{\"action\": \"add\" | \"replace\" | \"remove\", \"type\": string,\n"
             " \"type_id\" | \"type_name\", \"id\" | \"name\", \"language\", \"size\": number,\n"
             " \"old_size\": number | null}], \"warnings\": [string], \"error\": string | null,\n"
             " \"signed\": boolean, \"signature\": \"none\" | \"removed\" | \"signed\" | null}]}"},
    {"shortcut show",
     "{\"link\", \"target\", \"working_dir\", \"icon_location\": string, \"icon_index\": number}"},
};

const Command kCommands[] = {
    {"show",
     "",
     "print the settings as key=value lines",
     "Also says where they are: the settings file, the icon folder, and whether both are the\n"
     "per-user ones kept for a working folder that may not be written (per_user).",
     kJson,
     cmdShow,
     {}},
    {"set-exe",
     "PATH",
     "set the executable's path and save",
     "Warns when PATH does not exist or is not a Windows executable; it is saved anyway.",
     {},
     cmdSetExe,
     {}},
    {"set-link-name", "NAME", "set the wanted shortcut name and save", "", {}, cmdSetLinkName, {}},
    {"set-flags",
     "",
     "set the change requests and save",
     "At least one of --icon and --link is needed.",
     {{"icon", Option::Once, "on|off", "whether the executable's icon is to be changed"},
      {"link", Option::Once, "on|off", "whether the shortcut is to be changed"}},
     cmdSetFlags,
     {}},
    {"set-icon",
     "FILE",
     "store FILE as the custom icon and ask for an icon change",
     "FILE is decoded and stored as a 128x128 ICO. Nothing changes when FILE is the icon\n"
     "already in use, unless --force is given.",
     {{"copy", Option::Flag, nullptr,
       "store FILE's bytes unchanged; it must be an ICO file\n'apply' can use"},
      {"force", Option::Flag, nullptr, "store it even when it is the icon in use"}},
     cmdSetIcon,
     {}},
    {"apply",
     "",
     "carry out a pending icon change on the executable and a pending shortcut change",
     "Exits 0 when the icon was written, 1 with the reason when not or when no change is\n"
     "requested. A failed change stays requested, unless the icon file cannot be read.\n"
     "With the shortcut change requested (set-flags --link on), every shortcut to the\n"
     "executable (the desktops, the Start menus, the taskbar pins; on Linux the desktop's\n"
     "launchers) takes its icon from the executable once it carries the icon (from the icon\n"
     "file while the executable cannot be written; the change then stays requested), and the\n"
     "name set-link-name gave (a taskbar pin keeps its own); nothing else of a shortcut\n"
     "changes.\n"
     "A signed executable is kept as it is (a rewrite would break its signature) and its\n"
     "shortcuts show the icon file, unless --remove-signature or allow_unsign=true in\n"
     "AppInfo.ini let the signature go; one that loads only while signed (FORCE_INTEGRITY)\n"
     "is always kept.",
     {{"remove-signature", Option::Flag, nullptr,
       "rewrite a signed executable, removing its\nsignature"}},
     cmdApply,
     {}},
    {"resources",
     "EXE",
     "list the resource tree of a Windows executable",
     "Also names the group icon the shell shows.",
     kJson,
     cmdResources,
     {}},
    {"edit",
     "EXE...",
     "change executables' icon, version information, manifest and strings",
     "Each EXE gets the same edits in one write: it is replaced in one step with everything\n"
     "else kept, and on any error it is unchanged. The icon and manifest are read once. A\n"
     "failure on one EXE is reported and the others are still edited; the exit status is 1\n"
     "when any failed. Each EXE's line says what changed, or the error.\n"
     "A signed EXE is refused (an edit breaks its signature) unless --remove-signature writes\n"
     "it unsigned or --sign signs it again; one that loads only while signed\n"
     "(FORCE_INTEGRITY) needs --sign. --sign's password comes from --sign-password-file or\n"
     "the environment variable KVT_SIGN_PASSWORD, never from the command line.",
     editOptions({{"output", Option::Once, "FILE",
                   "write the edited copy to FILE and leave EXE as it\nis (one EXE only)"},
                  {"dry-run", Option::Flag, nullptr,
                   "print what would change (resources added, replaced,\nremoved, with sizes); "
                   "write nothing"},
                  {"remove-signature", Option::Flag, nullptr, "write a signed EXE unsigned"},
                  {"sign", Option::Once, "FILE",
                   "sign the edited file (Authenticode, SHA-256):\nFILE is PKCS#12, or PEM with "
                   "the private "
                   "key and\nthe certificate chain"},
                  {"sign-password-file", Option::Once, "FILE",
                   "the first line of FILE is --sign's password"},
                  kJson.front()}),
     cmdEdit,
     {}},
    {"version", "EXE", "print an executable's version information", "", kJson, cmdVersion, {}},
    {"extract-icon",
     "EXE OUT.ico",
     "save the icon Windows shows for an executable as an ICO file",
     "",
     {{"icon-group", Option::Once, "NAME|ID", "that group instead of the one Windows shows"}},
     cmdExtractIcon,
     {}},
    {"demo",
     "",
     "run the whole icon road on a built-in sample executable",
     "Writes a sample executable and icon into a new temporary folder (or DIR), runs set-exe,\n"
     "set-icon and apply as separate runs, and shows the resources before and after.\n"
     "--desktop takes the Linux road instead: a sample program that is not a Windows\n"
     "executable and its launcher in DIR/xdg-data (used as XDG_DATA_HOME), shown before and\n"
     "after its icon is installed into that folder's icon theme.",
     {{"keep", Option::Once, "DIR",
       "work in DIR; it may hold an earlier demo's files,\nwhich are removed first, but nothing "
       "else"},
      {"desktop", Option::Flag, nullptr, "a Linux program and its desktop launcher"}},
     cmdDemo,
     {}},
    {"shortcut",
     "",
     "make, show or sweep desktop shortcuts",
     "",
     {},
     cmdShortcut,
     {{"shortcut create",
       "",
       "make DIR/NAME.lnk pointing at PATH with the icon ICO",
       "NAME defaults to the executable's file name. A shortcut of that name is replaced only\n"
       "once the new one is complete. Warns when ICO does not exist. For a program that is not\n"
       "a Windows executable (on Linux) it makes DIR/NAME.desktop, a launcher, instead.",
       {{"exe", Option::Required, "PATH", "the executable the shortcut starts"},
        {"dir", Option::Required, "DIR", "the folder the shortcut is made in"},
        {"name", Option::Once, "NAME", "the shortcut's name, without .lnk"},
        {"icon", Option::Required, "ICO", "the icon file the shortcut shows"}},
       nullptr,
       {}},
      {"shortcut show",
       "LNK",
       "print a link's target, working folder, icon location and index",
       "Of a .desktop launcher: its Exec program, Path and Icon.",
       kJson,
       nullptr,
       {}},
      {"shortcut sweep",
       "",
       "delete the desktop shortcuts (at any depth) to the configured executable",
       "Prints the folders they were in. Desktop launchers (.desktop) whose Exec starts it go\n"
       "too.",
       {{"dry-run", Option::Flag, nullptr, "only print what would be deleted"}},
       nullptr,
       {}}}},
    {"restore",
     "",
     "take back what apply did to a Linux desktop for the configured program",
     "Removes its icon from the user's icon theme and the launcher overrides apply made in\n"
     "$XDG_DATA_HOME/applications, and gives each of the user's own launchers the Icon it had\n"
     "before the first change (recorded beside the icons). A launcher whose Icon was changed\n"
     "since is left, with a warning. Prints what it removed and restored.",
     {{"dry-run", Option::Flag, nullptr, "only print what would be removed and restored"}},
     cmdRestore,
     {}},
    {"help", "[COMMAND]", "show the program's or a command's help", "", {}, cmdHelp, {}},
};

// Width of the left column in option tables, counting the two leading spaces; continuation lines
// of a help text are indented by the same amount.
constexpr int kOptionColumn = 26;

// A flag has a null valueName and yields only "--dry-run"; an option with a value yields "--icon
// FILE".
QString optionWords(const Option &o)
{
    QString s = QLatin1String("--") + QLatin1String(o.name);
    if (o.valueName)
        s += QLatin1Char(' ') + QLatin1String(o.valueName);
    return s;
}

// "[--icon FILE] [--string ID=TEXT]... EXE...": the options, then the operands.
QString synopsis(const Command &c)
{
    QStringList words;
    for (const Option &o : c.options) {
        // Only a required option goes without brackets. For shortcut create this gives "--exe PATH
        // --dir DIR [--name NAME] --icon ICO"; a repeatable one gets its dots after the bracket,
        // as in "[--string ID=TEXT]...".
        if (o.kind == Option::Required)
            words << optionWords(o);
        else
            words << QLatin1Char('[') + optionWords(o) + QLatin1Char(']')
                         + (o.kind == Option::Repeated ? QLatin1String("...") : QLatin1String());
    }
    if (*c.operands)
        words << QLatin1String(c.operands);
    return words.join(QLatin1Char(' '));
}

QString usageLine(const QString &program, const Command &c)
{
    // Both values go into one arg() call, so a percent sign in the program name is not taken for a
    // place marker.
    QString line = QStringLiteral("usage: %1 %2").arg(program, QLatin1String(c.name));
    // A command with subcommands shows them as alternatives and leaves out its own options and
    // operands. The last word of each full name is used, so "shortcut show" becomes "show", and
    // the line ends in "create ... | show [--json] LNK | sweep [--dry-run]".
    if (!c.subcommands.empty()) {
        QStringList alternatives;
        for (const Command &sub : c.subcommands) {
            const QString word = QString::fromLatin1(sub.name).section(QLatin1Char(' '), -1);
            const QString rest = synopsis(sub);
            alternatives << (rest.isEmpty() ? word : word + QLatin1Char(' ') + rest);
        }
        return line + QLatin1Char(' ') + alternatives.join(QLatin1String(" | "));
    }
    const QString rest = synopsis(c);
    return rest.isEmpty() ? line : line + QLatin1Char(' ') + rest;
}

void printOptionTable(QTextStream &s, const std::vector<Option> &options)
{
    for (const Option &o : options) {
        // split() gives at least one entry even for an empty text, so first() below has something
        // to return.
        const QStringList help = QString::fromLatin1(o.help).split(QLatin1Char('\n'));
        QString first = QLatin1String("  ") + optionWords(o);
        // At least two spaces must separate the option from its help. "  --icon FILE" has 13
        // characters and is padded to 26; "  --version-string KEY=VALUE" has 28, so it gets two
        // spaces and its help starts further right.
        first = first.size() + 2 <= kOptionColumn ? first.leftJustified(kOptionColumn)
                                                  : first + QLatin1String("  ");
        s << first << help.first() << '\n';
        for (int i = 1; i < help.size(); ++i)
            s << QString(kOptionColumn, QLatin1Char(' ')) << help.at(i) << '\n';
    }
    // No row of kCommands lists -h, so it is added here and ends every option table, including
    // that of a command without options.
    s << QStringLiteral("  -h, --help").leftJustified(kOptionColumn) << "show this help and exit\n";
}

// "With --json: {...}", for a command that has the option.
void printJsonShape(QTextStream &s, const Command &c, bool blankLine)
{
    for (const auto &shape : kJsonShapes) {
        if (std::strcmp(shape.command, c.name) == 0) {
            s << (blankLine ? "\n" : "") << "With --json, one line: "
              << QString::fromLatin1(shape.shape).replace(QLatin1String("\n "), QLatin1String("\n"))
              << '\n';
            return;
        }
    }
}

void printCommandHelp(QTextStream &s, const QString &program, const Command &c)
{
    s << usageLine(program, c) << "\n\n" << c.summary << ".\n";
    if (c.subcommands.empty()) {
        s << '\n';
        printOptionTable(s, c.options);
    }
    if (*c.details)
        s << '\n' << c.details << '\n';
    printJsonShape(s, c, c.subcommands.empty());
    for (const Command &sub : c.subcommands) {
        s << '\n' << usageLine(program, sub).mid(7) << '\n' << "  " << sub.summary << ".\n";
        printOptionTable(s, sub.options);
        if (*sub.details)
            s << sub.details << '\n';
        printJsonShape(s, sub, false);
    }
}

// With no operand it prints the short usage. With one it runs that command with --help, so a
// mistyped name gets the same error, suggestion and status as it would when run directly. "help
// help" ends as well, because runCommand returns after printing the help and does not call the
// function.
int cmdHelp(Context &ctx, const QStringList &args)
{
    ArgParser p {ctx, self("help"), args};
    QStringList rest;
    if (!p.positionals(0, 1, &rest))
        return p.status;
    if (rest.isEmpty()) {
        printUsage(ctx.out, ctx.program, false);
        return Ok;
    }
    return runCommand(ctx, rest.first(), {QStringLiteral("--help")});
}

} // namespace

void printUsage(QTextStream &s, const QString &program, bool all)
{
    s << "Usage: " << program << " [-C DIR]... COMMAND [ARGS]\n"
      << "  or:  " << program << " --help | --help-all | --version\n\n"
      << "Changes how a Qt program presents itself, as the KVT_ModifyAppInfoBase library does\n"
      << "for its host: the settings in AppInfo.ini, the custom icon, the icon resources of the\n"
      << "Windows executable, and desktop shortcuts. Works on the AppInfo.ini of the working\n"
      << "directory (or on the per-user one kept for it when it may not be written).\n\n"
      << "Options:\n"
      << "  -C DIR                  change to DIR first; each -C is taken relative to the\n"
      << "                          one before it, as git's is\n"
      << "  -h, --help              show this help and exit\n"
      << "      --help-all          show this help with every command's details and exit\n"
      << "      --version           show the version and exit\n\n"
      << "Commands:\n";
    for (const Command &c : kCommands)
        s << "  " << QString::fromLatin1(c.name).leftJustified(16) << c.summary << '\n';
    if (all) {
        for (const Command &c : kCommands) {
            // A heading and an indented line: a subsection of its own in the manual page.
            s << "\nThe " << c.name << " command:\n  " << program << ' ' << c.name << ": "
              << c.summary << "\n\n";
            printCommandHelp(s, program, c);
        }
    } else {
        s << "\nRun '" << program << " help COMMAND' or '" << program
          << " COMMAND --help' for a command's details.\n";
    }
    s << "\nOptions may come before or after the operands, as --opt VALUE or --opt=VALUE; '--'\n"
      << "ends the options. An option that takes one value may be given once.\n"
      << "Messages go to standard error as '" << program << ": error: WHAT: WHY' and '" << program
      << ": warning: ...'.\n"
      << "Exit status: 0 when done, 1 when a command failed, 2 on bad usage, 128+N when stopped\n"
      << "by signal N (SIGINT, SIGTERM) before or after a change.\n";
}

// Takes "show" or a full pair such as "shortcut create", and returns null for anything else,
// including an empty name. For the pair, the first word selects the row and the whole name is then
// compared with its subcommands; "show x" finds the row but no subcommand, and ends as null. The
// pointer leads into kCommands, so nobody frees it.
const Command *findCommand(const QString &name)
{
    const QString top = name.section(QLatin1Char(' '), 0, 0);
    for (const Command &c : kCommands) {
        if (top != QLatin1String(c.name))
            continue;
        if (top == name)
            return &c;
        for (const Command &sub : c.subcommands) {
            if (name == QLatin1String(sub.name))
                return &sub;
        }
    }
    return nullptr;
}

// The result is used without a null check, so the name has to be one that findCommand knows,
// spelled exactly as in the table.
const Command &self(const char *name)
{
    return *findCommand(QString::fromLatin1(name));
}

// Standard output is flushed first, so that on a shared terminal the error appears after what was
// printed before it. The usage line is that of `cmd`, which may be a subcommand.
int usageError(Context &ctx, const Command &cmd, const QString &message)
{
    ctx.out.flush();
    ctx.err << ctx.program << ": error: " << printable(message) << '\n'
            << usageLine(ctx.program, cmd) << '\n';
    ctx.err.flush();
    return Usage;
}

int runCommand(Context &ctx, const QString &name, const QStringList &args)
{
    // A name with a space can only come from one quoted argument, such as "shortcut create". It is
    // refused here because findCommand would return the subcommand's row, whose function is null.
    // Subcommands are reached through the next argument instead.
    const Command *cmd = name.contains(QLatin1Char(' ')) ? nullptr : findCommand(name);
    if (!cmd) {
        QStringList names;
        for (const Command &c : kCommands)
            names << QLatin1String(c.name);
        ctx.err << ctx.program << ": error: unknown command '" << printable(name) << '\'';
        const QString near = nearestWords(name, names);
        if (!near.isEmpty())
            ctx.err << "; did you mean " << near << '?';
        ctx.err << "\nusage: " << ctx.program << " [-C DIR]... COMMAND [ARGS]; run '" << ctx.program
                << " --help' for the commands\n";
        ctx.err.flush();
        return Usage;
    }
    // `target` is the row whose options and help apply, `cmd` the one whose function runs. They
    // differ only when a subcommand is named.
    const Command *target = cmd;
    QStringList rest = args;
    // A first argument with a dash belongs to the command itself, so "shortcut --help" shows the
    // help for all its subcommands. Any other first word has to be a subcommand: "sweep" is looked
    // up as "shortcut sweep".
    if (!cmd->subcommands.empty() && !rest.isEmpty()
        && !rest.first().startsWith(QLatin1Char('-'))) {
        target = findCommand(name + QLatin1Char(' ') + rest.first());
        if (!target) {
            QStringList words;
            for (const Command &sub : cmd->subcommands)
                words << QString::fromLatin1(sub.name).section(QLatin1Char(' '), -1);
            const QString near = nearestWords(rest.first(), words);
            return usageError(ctx, *cmd,
                              QStringLiteral("unknown %1 command '%2'").arg(name, rest.first())
                                  + (near.isEmpty()
                                         ? QString()
                                         : QStringLiteral("; did you mean %1?").arg(near)));
        }
        // The subcommand's word is dropped so that the check below sees only options and operands
        // and does not count it as an operand.
        rest.removeFirst();
    }
    // The whole command line is checked first, so that bad usage changes nothing.
    bool help = false;
    if (!checkArguments(ctx, *target, rest, &help))
        return Usage;
    // Help is answered before the function is called, so asking for it carries out nothing.
    if (help) {
        printCommandHelp(ctx.out, ctx.program, *target);
        return Ok;
    }
    // The function gets `args`, not `rest`: the subcommand's word is still in front, which is how
    // the parent's function can tell which one was asked for.
    int rc = cmd->run(ctx, args);
    // Nonzero once a stop signal has arrived. The extra error line is skipped when the stop was
    // already reported, and it speaks of a completed change only if the command returned Ok.
    if (const int sig = stopSignal()) {
        // Held back until the command had finished what it began.
        if (!stopWasReported() && rc == Ok)
            fail(ctx, QStringLiteral("stopped by %1").arg(signalName(sig)),
                 QStringLiteral("the change was completed first"));
        else if (!stopWasReported())
            fail(ctx, QStringLiteral("stopped by %1").arg(signalName(sig)));
        // Replaces the command's own status, even Ok: SIGINT, signal 2, gives 130 and SIGTERM,
        // signal 15, gives 143.
        rc = 128 + sig;
    }
    ctx.err.flush();
    return rc;
}

// Reads the raw arguments because the answer decides which application class is built, before Qt's
// parser runs. The first word that is neither an option nor the folder after -C is the command and
// settles it: "-C dir set-icon x.png" gives true, "help set-icon" gives false.
bool needsPixels(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        // The folder after a separate -C has to be skipped, or a folder called "demo" would pass
        // for the command. The joined form "-Cdir" is one argument and is passed over by the dash
        // test below.
        if (std::strcmp(argv[i], "-C") == 0) {
            ++i;
            continue;
        }
        if (argv[i][0] == '-')
            continue;
        // set-icon hands a QPixmap to the library; the demo runs set-icon.
        return std::strcmp(argv[i], "set-icon") == 0 || std::strcmp(argv[i], "demo") == 0;
    }
    // No command at all, as with --version alone: text output needs no GUI application.
    return false;
}

namespace {
// The options before the command; Ok to go on, or the status to end with.
int runTopLevel(Context &ctx, const QStringList &args)
{
    QCommandLineParser p;
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    p.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const QCommandLineOption dir(QStringLiteral("C"), QString(), QStringLiteral("DIR"));
    const QCommandLineOption help(QStringList {QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption helpAll(QStringLiteral("help-all"));
    const QCommandLineOption version(QStringLiteral("version"));
    p.addOptions({dir, help, helpAll, version});
    if (!p.parse(QStringList {ctx.program} + args)) {
        const QStringList unknown = p.unknownOptionNames();
        const QString why =
            !unknown.isEmpty()
                ? QStringLiteral("unknown option '%1'").arg(optionWord(unknown.first()))
                : QStringLiteral("-C needs a folder");
        ctx.err << ctx.program << ": error: " << printable(why) << '\n'
                << "usage: " << ctx.program << " [-C DIR]... COMMAND [ARGS]\n";
        return Usage;
    }
    // Each -C from the folder the one before it reached, as git does.
    for (const QString &d : p.values(dir)) {
        if (!QDir::setCurrent(d))
            return fail(ctx, QStringLiteral("cannot change to %1").arg(d),
                        QFileInfo(d).isDir() ? QStringLiteral("permission denied")
                                             : QStringLiteral("no such folder"));
    }
    ctx.workingDir = QDir::currentPath();
    putBackInterruptedWrites(ctx.workingDir);
    if (p.isSet(version)) {
        ctx.out << ctx.program << " (KVT_ModifyAppInfoBase) " << KVT_APPINFO_VERSION << '\n';
        return Ok;
    }
    const QStringList words = p.positionalArguments();
    if (p.isSet(help) || p.isSet(helpAll) || words.isEmpty()) {
        const bool asked = p.isSet(help) || p.isSet(helpAll);
        printUsage(asked ? ctx.out : ctx.err, ctx.program, p.isSet(helpAll));
        return asked ? Ok : Usage;
    }
    return runCommand(ctx, words.first(), words.mid(1));
}
} // namespace

} // namespace kvt::cli

int main(int argc, char **argv)
{
    kvt::cli::installMessageHandler();
    // A GUI application only where pixels are decoded or drawn: it loads a platform plugin,
    // its theme and the font caches, which every other command goes without.
    std::unique_ptr<QCoreApplication> app;
    if (kvt::cli::needsPixels(argc, argv)) {
        kvt::cli::prepareProcess();
        QString why;
        app.reset(kvt::cli::newGuiApplication(argc, argv, &why));
        if (!app) {
            std::fprintf(stderr, "kvt-appinfo: error: %s\n",
                         kvt::cli::printable(why).toLocal8Bit().constData());
            return kvt::cli::Failed;
        }
    } else {
        app.reset(new QCoreApplication(argc, argv));
    }
    QCoreApplication::setApplicationName(QStringLiteral("kvt-appinfo"));

    QTextStream out(stdout);
    QTextStream err(stderr);
    kvt::cli::openConsole(out, err);
    kvt::cli::Context ctx {out, err, QStringLiteral("kvt-appinfo"), QDir::currentPath()};
    const int rc = kvt::cli::runTopLevel(ctx, QCoreApplication::arguments().mid(1));
    return kvt::cli::finishOutput(ctx, rc);
}
