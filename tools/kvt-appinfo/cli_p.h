// SPDX-License-Identifier: MIT
// The kvt-appinfo command table: a command is one function and one row.
#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTextStream>

#include <KVT_ModifyAppInfoBase.h>

#include "formats/pe/certificate_table_p.h"
#include "platform/paths_p.h" // the one way a path is shown

#include <cstdio>
#include <memory>
#include <vector>

namespace kvt::settings {
class LockedChange;
struct SettingsPlace;
} // namespace kvt::settings

namespace kvt::cli {

enum Exit { Ok = 0, Failed = 1, Usage = 2 };

struct Context
{
    QTextStream &out;
    QTextStream &err;
    QString program; // for messages and for running a later step as its own process
    QString workingDir; // where "AppInfo.ini" is read, after -C
};

// One option of a command. `name` is the long name without "--".
struct Option
{
    enum Kind : unsigned char {
        Flag, // may be given again, to no further effect
        Once, // takes a value; given twice is an error
        Required, // the same, and must be given
        Repeated, // takes a value each time; every value is kept, in order
    };
    const char *name;
    Kind kind;
    const char *valueName; // for the help, e.g. "FILE"; nullptr for a flag
    const char *help; // may hold "\n" for more lines
};

struct Command
{
    const char *name; // "shortcut create" for a subcommand
    const char *operands; // after the options in the usage line, e.g. "EXE"
    const char *summary; // one line
    const char *details; // the rest of --help, may be empty
    std::vector<Option> options;
    int (*run)(Context &ctx, const QStringList &args);
    std::vector<Command> subcommands; // "shortcut" has create, show and sweep
};

// Prints "<program>: error: <message>" and the command's usage to stderr; returns Usage.
int usageError(Context &ctx, const Command &cmd, const QString &message);
// Prints "<program>: error: WHAT: WHY" (or only WHAT) as one line to stderr; returns Failed.
// Each failure is printed once, by the command that gives up.
int fail(Context &ctx, const QString &what, const QString &why = QString());
// Prints "<program>: warning: WHAT: WHY" (or only WHAT) as one line to stderr.
void warn(Context &ctx, const QString &what, const QString &why = QString());
// The command or subcommand ("shortcut create") of that name; nullptr if there is none.
const Command *findCommand(const QString &name);
// The same, for a name from the table itself.
const Command &self(const char *name);
// The program's help; `all` adds every command's details.
void printUsage(QTextStream &s, const QString &program, bool all);
// Runs `name args` as a command of this program (no new process).
int runCommand(Context &ctx, const QString &name, const QStringList &args);
// Whether the command given on this command line decodes or draws pictures, so that the
// run needs a GUI application. Looks only at the words, before any application exists.
bool needsPixels(int argc, char **argv);

// A command's arguments, parsed by its table row: "--opt VALUE" or "--opt=VALUE", options
// before or after the operands, "--" to end the options. A malformed command line makes
// every call return false with `status` set (the error already printed).
class ArgParser
{
public:
    ArgParser(Context &ctx, const Command &cmd, const QStringList &args);
    ~ArgParser();

    // Whether "--name" was given.
    bool flag(const QString &name);
    // The value of "--name", left as it is when absent.
    bool option(const QString &name, QString *value);
    // Every value of a repeated "--name", in order.
    bool values(const QString &name, QStringList *values);
    // The operands, between min and max of them.
    bool positionals(int min, int max, QStringList *out);

    int status = Ok;
    struct Private;

private:
    std::unique_ptr<Private> d;
    Context *m_ctx = nullptr;
    const Command *m_cmd = nullptr;
};

// Checks a command line before the command runs: false (the usage error printed) when it
// is refused; *help when it asks for the command's help.
bool checkArguments(Context &ctx, const Command &cmd, const QStringList &args, bool *help);
// An option's name as typed: "-C", "--json".
QString optionWord(const QString &name);
// The candidates nearest to a mistyped word, quoted: "'apply'", "'a' or 'b'"; empty when
// none is near.
QString nearestWords(const QString &word, const QStringList &candidates);

// The settings of the working directory, read for a look without writing anything: the
// settings write their file when destroyed, so they are read from a private copy (of the
// working folder's file with the per-user one over it, where there is one).
class SettingsLook
{
public:
    SettingsLook();
    ~SettingsLook();
    const KVT_MODIFYAPPIINFOBASE_MODULE::ModifyAppConfig &config() const { return *m_config; }
    // Why the settings were not read (a file too large to be settings); empty when read.
    QString problem() const;
    // A stored value the settings have no getter for ("ico_name", "ico_md5").
    QString value(const QString &key) const;
    // Where the settings and the icon store are.
    const settings::SettingsPlace &place() const;
    // Where the current icon is (the library's lnkIcon in that place).
    QString iconPath() const;

private:
    struct Private;
    std::unique_ptr<Private> m_d;
    std::unique_ptr<KVT_MODIFYAPPIINFOBASE_MODULE::ModifyAppConfig> m_config;
};

// The arguments of a command that takes one flag (or none: nullptr) and between min and
// max operands: Ok with *on and *operands, else the usage status (the error printed).
int flagAndOperands(Context &ctx, const char *command, const char *flag, int min, int max,
                    const QStringList &args, bool *on, QStringList *operands);

// A command whose one operand is what `print` shows, as text or, with --json, as JSON.
int showOperand(Context &ctx, const char *command, const QStringList &args,
                int (*print)(Context &ctx, const QString &operand, bool json));

// The start of a command on the configured program whose only option is --dry-run: its
// arguments, then the program (the settings' appPathName) read for a look. Ok, else the
// status of the failure printed (usage, "WHAT: no executable is configured ...", or the
// settings' problem).
int configuredProgram(Context &ctx, const char *command, const QString &what,
                      const QStringList &args, bool *dryRun, QString *appPathName);

// A command that changes the settings, as one locked change of the settings layer: holds
// the settings folder's lock from before they are read until this object goes, checks
// that they can be saved before anything changes, and that they reached the file after.
// SIGINT and SIGTERM are held back meanwhile and end the run at the next safe point.
class SettingsChange
{
public:
    explicit SettingsChange(Context &ctx);
    ~SettingsChange();
    // Reports and returns false when the lock or a save is out of reach, or on a signal.
    bool begin();
    KVT_MODIFYAPPIINFOBASE_MODULE::ModifyAppConfig &config();
    // Syncs; reports and returns false when the settings did not reach the file.
    bool save();
    // Reports and returns true when a signal arrived; nothing has been changed yet.
    bool stopBeforeChange();

private:
    // Reports the change's error, naming the working folder of a per-user place.
    void report() const;

    Context &m_ctx;
    std::unique_ptr<settings::LockedChange> m_change;
    QString m_keptFor; // the working folder, when the settings are its per-user ones
};

// What is written to standard error meanwhile (by libraries printing on their own), kept
// instead of shown.
class StderrCapture
{
public:
    StderrCapture();
    ~StderrCapture();
    // Ends the capture; the lines written meanwhile.
    QStringList finish();

private:
    std::FILE *m_file = nullptr;
    int m_saved = -1;
};

// Stop signals (SIGINT, SIGTERM) are held back from here on, to end the run at a safe point.
void holdBackStopSignals();
// The signal that asked the run to stop, or 0.
int stopSignal();
bool stopWasReported();
void setStopReported();
QString signalName(int sig);
// Routes Qt's own messages away from the output (KVT_APPINFO_DEBUG=1 shows them).
void installMessageHandler();
// `text` with control characters escaped, for echoing stored or given bytes: the one rule
// the library's error report uses too.
QString printable(const QString &text);
// A JSON document as one line of output.
void printJson(Context &ctx, const QJsonObject &object);
// Whether a file is signed, as resources, version and edit report it in JSON.
QJsonObject signatureJson(const pe::CertificateTable &table);
// Flushes the output at the end of the run. A write that failed (a full disk, a closed
// file) is reported as "write error: WHY" and turns a success into Failed.
int finishOutput(Context &ctx, int status);

// The commands; each has one row in the table in main.cpp.
int cmdShow(Context &ctx, const QStringList &args);
int cmdSetExe(Context &ctx, const QStringList &args);
int cmdSetLinkName(Context &ctx, const QStringList &args);
int cmdSetFlags(Context &ctx, const QStringList &args);
int cmdSetIcon(Context &ctx, const QStringList &args);
int cmdApply(Context &ctx, const QStringList &args);
int cmdResources(Context &ctx, const QStringList &args);
int cmdDemo(Context &ctx, const QStringList &args);
int cmdShortcut(Context &ctx, const QStringList &args);
int cmdRestore(Context &ctx, const QStringList &args);
int cmdEdit(Context &ctx, const QStringList &args);
int cmdVersion(Context &ctx, const QStringList &args);
int cmdExtractIcon(Context &ctx, const QStringList &args);

// Shared by the icon commands and the demo.
int printResources(Context &ctx, const QString &exePath, bool json = false);
QByteArray carriedIcon(const QString &exePath); // as an ICO file; empty if none

} // namespace kvt::cli
