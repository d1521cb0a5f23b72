// SPDX-License-Identifier: MIT
// kvt-appinfo as a user runs it: each command's effect on the file, and bad usage.
#include "common/sample_executable_p.h"
#include "icon_fixtures_p.h"
#include "settings/settings_lock_p.h"
#include "test_support_p.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QLockFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QSettings>
#include <QtGui/QImage>

#include <algorithm>
#include <csignal>
#include <memory>
#include <sys/types.h>
#include <vector>

using kvt::test::cli;
using kvt::test::run;
using kvt::test::snapshot;

namespace {
// Turns the text form of `show` into a map, cutting a line at its first "=", so a value may hold
// further "=" signs. Lines without "=" or with nothing before it are dropped, and of a key printed
// twice the last value wins. The map sorts by key: a test of the printed order has to read the raw
// output, as showPrintsKeysInOrder does.
QMap<QString, QString> parseShow(const QByteArray &out)
{
    QMap<QString, QString> m;
    for (const QByteArray &line : out.split('\n')) {
        const auto eq = line.indexOf('=');
        if (eq > 0)
            m.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    return m;
}
} // namespace

namespace {
// Takes the lock's name from the settings code itself, so that a QLockFile the test holds here is
// the one the tool runs into. A name spelled out in the test would stop blocking the tool as soon
// as the constant changed.
QString lockPath(const QTemporaryDir &dir)
{
    return dir.filePath(QLatin1String(kvt::settings::kLockFileName));
}

// Gives back the path only when the save worked, else an empty string. A picture of one plain
// colour lets a test read a single pixel of the stored icon and tell which picture it came from.
QString writePng(const QString &folder, const QString &name, const QColor &color)
{
    QImage image(64, 48, QImage::Format_ARGB32);
    image.fill(color);
    const QString path = QDir(folder).filePath(name);
    return image.save(path, "PNG") ? path : QString();
}

// Writes under the fixed name sample.exe, on which failedApplyAdvisesWhatCanWork relies, so a
// second call in one folder replaces the first file. An empty result means the write failed.
QString writeSampleExe(const QString &folder)
{
    // The executable is put together in memory, so the tests need no binary file in the source
    // tree. The size is cast to int below because QByteArray counts in int in Qt 5.
    const auto bytes = kvt::pe::buildSampleExecutable();
    const QString path = QDir(folder).filePath(QStringLiteral("sample.exe"));
    return kvt::test::writeAll(
               path, QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size())))
               ? path
               : QString();
}

// Points the configuration in `folder` at the sample executable and sets a PNG of one
// colour as its icon, both with the tool; empty when both ran, else what the failing run said.
QByteArray setExeAndIcon(const QString &folder, const QString &png, const QColor &color)
{
    const QStringList c {QStringLiteral("-C"), folder};
    // Both files are written while this list is built, before the first run. The loop ends at the
    // first failing run, so a set-icon that never ran is not blamed for a set-exe that failed.
    for (const QStringList &step :
         {QStringList {QStringLiteral("set-exe"), writeSampleExe(folder)},
          QStringList {QStringLiteral("set-icon"), writePng(folder, png, color)}}) {
        const kvt::test::ProcessResult r = run(cli(), c + step);
        if (r.exitCode != 0)
            return step.first().toUtf8() + " exited with " + QByteArray::number(r.exitCode) + ": "
                   + r.err;
    }
    // Callers compare the result with an empty QByteArray, which puts the failing command, its
    // exit code and its error text straight into the test's report.
    return QByteArray();
}

// Every file below `folder` with its bytes, to see that nothing changed.
bool signalCaught(qint64 pid, int sig)
{
    // Linux lists the signals a process has a handler for as a hexadecimal mask in which signal n
    // is bit n - 1. SIGTERM, 15, is bit 14 or 0x4000, and SIGINT, 2, is bit 1 or 0x2. When the
    // process has ended there is no status to read, no line matches, and the answer is false.
    const QByteArray status = kvt::test::readAll(QStringLiteral("/proc/%1/status").arg(pid));
    for (const QByteArray &line : status.split('\n')) {
        // The seven characters cut off are "SigCgt:" itself. The shift brings the wanted bit to
        // the lowest place, where & 1 picks it out: a mask of 0x4002 shifted by 14 gives 1, so
        // SIGTERM is caught.
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (sig - 1)) & 1;
    }
    return false;
}
} // namespace

namespace {
// The owner and others may list and enter the folder, and no write bit is set. Root is not held
// back by mode bits, which is why the runs that meet this mode are made as an unprivileged user.
const QFile::Permissions kFolderReadOnly =
    QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther;
// Adds the write bit for the owner alone; others can still just list and enter. It also serves for
// parent folders that the unprivileged user has to pass through.
const QFile::Permissions kFolderOpen = kFolderReadOnly | QFile::WriteOwner;

// A program's folder its user may not write, as an administrator installs one: root's
// 0555 folder that the runs reach as nobody (setpriv), or, not as root, the user's own
// 0555 folder. The runs keep their per-user settings in a data folder of that user's.
class InstalledFolder
{
public:
    // Lays out two neighbours in one temporary folder: Program, which the tests lock against
    // writing, and data, which is handed to the user the runs are made as. Program stays writable
    // until a test calls setWritable(false), so its files have to be put in before that.
    InstalledFolder()
    {
        // QTemporaryDir creates its folder for the owner alone, so without the wider mode on the
        // top folder the unprivileged user could not reach Program or data at all. The chain stops
        // at the first step that fails and leaves m_ok false, which the tests check through
        // isValid() first.
        m_ok = m_top.isValid() && QDir().mkpath(folder()) && QDir().mkpath(data())
               && QFile::setPermissions(m_top.path(), kFolderOpen)
               && kvt::test::handToUnprivileged(data());
    }
    // Write permission has to come back before m_top is destroyed, which happens after this body:
    // QTemporaryDir then deletes the tree, and an ordinary user cannot delete files from a folder
    // without its write bit.
    ~InstalledFolder() { setWritable(true); }
    bool isValid() const { return m_ok; }
    QString folder() const { return m_top.filePath(QStringLiteral("Program")); }
    QString data() const { return m_top.filePath(QStringLiteral("data")); }
    // An empty name gives the top folder itself, without a slash at the end;
    // perUserPlaceFoundFromEverySpelling uses that to put the parent folder in for "@".
    QString path(const QString &name) const { return m_top.filePath(name); }
    // Changes the mode of the folder alone, not of the files in it. A read-only AppInfo.ini stays
    // read-only after the folder is opened again. The result is false when the mode could not be
    // set.
    bool setWritable(bool writable)
    {
        // Writable for the runs: as root, nobody needs the folder's mode for others.
        const QFile::Permissions open =
            kvt::test::isRoot() ? kFolderOpen | QFile::WriteOther | QFile::WriteGroup : kFolderOpen;
        return QFile::setPermissions(folder(), writable ? open : kFolderReadOnly);
    }
    // The tool in `in` (the folder by default), as the folder's user.
    kvt::test::ProcessResult tool(const QStringList &args, const QString &in = QString()) const
    {
        // On Linux XDG_DATA_HOME decides where Qt looks for a user's data folder. Pointing it at
        // data() keeps the per-user settings inside the temporary tree, so the runs neither read
        // nor leave anything in the tester's own home.
        kvt::test::RunOptions how;
        how.variables = {{QStringLiteral("XDG_DATA_HOME"), data()}};
        how.unprivileged = true;
        return kvt::test::runTool(in.isEmpty() ? folder() : in, args, how);
    }
    // `show --json` in `in`; empty when it failed (*err says why).
    QJsonObject show(QByteArray *err, const QString &in = QString()) const
    {
        // *err receives the run's error output on success as well. Output that is not a JSON
        // object also gives an empty object, so callers test isEmpty() before they look at single
        // keys.
        const auto r = tool({QStringLiteral("show"), QStringLiteral("--json")}, in);
        *err = r.err;
        // The exit code decides first: whatever a failing run printed on standard output is not
        // parsed as if it were an answer.
        return r.exitCode == 0 ? QJsonDocument::fromJson(r.out).object() : QJsonObject();
    }

private:
    QTemporaryDir m_top;
    bool m_ok = false;
};

// Puts the files in for the placeholders ("EXE", "PNG", ...) a command's rows name, in one
// pass: a file's path is never read again, so a temporary folder's random name that holds a
// placeholder itself is left as it is.
void fillIn(QStringList &args, const QHash<QString, QString> &files)
{
    // Longer names go first because a regular expression takes the first alternative that fits.
    // With both "TEXT" and "TEXT.ico" in a table, the shorter one in front would replace the first
    // four letters and leave ".ico" hanging behind the path.
    QStringList keys = files.keys();
    std::sort(keys.begin(), keys.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
    // Escaped because a name such as "RO.ico" holds a dot, which would otherwise stand for any
    // character. The lookup further down uses the matched text, which equals the plain key, so the
    // escaping does not get in its way.
    for (QString &key : keys)
        key = QRegularExpression::escape(key);
    // The pattern is not tied to a whole word, so a placeholder inside a longer argument is
    // replaced too, as in "-CSUB". The price is that fixed words in a command must not contain one
    // of the names in capitals.
    const QRegularExpression placeholder(keys.join(QLatin1Char('|')));
    for (QString &arg : args) {
        QString out;
        decltype(QRegularExpressionMatch().capturedEnd()) from = 0; // int in Qt 5
        for (auto it = placeholder.globalMatch(arg); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            // Copies the text between the last match and this one, then the file's path. For
            // "-CSUB" the match runs from 2 to 5: "-C" is copied, the path follows, and from
            // becomes 5, so nothing is left for the tail.
            out += arg.mid(from, m.capturedStart() - from) + files.value(m.captured());
            from = m.capturedEnd();
        }
        // The argument is replaced after the loop is done, so the positions of the matches refer
        // to the text they were found in. An argument without a placeholder comes out as it went
        // in, since from is still 0.
        arg = out + arg.mid(from);
    }
}
} // namespace

// Runs the built tool as a child process and judges it from outside: exit code, both output
// streams and the files it leaves. Exit code 0 stands for success, 1 for a request that failed, 2
// for bad usage, and 128 plus the signal's number for a run that was stopped. The tests make
// temporary folders of their own, so they share no settings and can run in any order; what they
// have in common is the environment set in initTestCase. A slot ending in _data supplies the rows
// for the slot of the same name.
class CliTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this once before the tests, and a failed check here keeps them from running.
    // The environment set here is inherited by the child processes, so it has to be in place
    // before the first one starts.
    void initTestCase()
    {
        // Without this check a tool that was not built would show up as a failure in one test
        // after another. The message is the path that was tried.
        QVERIFY2(QFileInfo(cli()).isExecutable(), qPrintable(cli()));
        // The desktop the shortcut sweep looks at: an empty one of our own.
        QVERIFY(m_home.isValid());
        // HOME alone is not enough: Qt finds the desktop folder through a file in the
        // configuration folder, and an XDG_CONFIG_HOME from the tester's session would lead back
        // to the real one.
        qputenv("HOME", QFile::encodeName(m_home.path()));
        qunsetenv("XDG_CONFIG_HOME");
        // The tests compare the error output strictly, often down to the number of lines, so a
        // setting from the tester's shell must not reach the runs.
        qunsetenv("KVT_APPINFO_DEBUG");
    }
    void showPrintsKeysInOrder();
    void showLeavesNoFileBehind();
    void setCommandsSave();
    void badUsage_data();
    void badUsage();
    void helpForEveryCommand();
    void readOnlyCommandsLeaveSettingsAlone_data();
    void readOnlyCommandsLeaveSettingsAlone();
    void showEscapesControlCharacters();
    void changeRefusedWhenSettingsCannotBeSaved_data();
    void changeRefusedWhenSettingsCannotBeSaved();
    void heldLockEndsWithAClearMessage();
    void readOnlyFolderChangesGoPerUser_data();
    void readOnlyFolderChangesGoPerUser();
    void perUserPlaceFoundFromEverySpelling_data();
    void perUserPlaceFoundFromEverySpelling();
    void heldPerUserLockEndsWithAClearMessage();
    void parallelSetIconKeepsTheIconInUse();
    void stopSignalEndsTheRunCleanly_data();
    void stopSignalEndsTheRunCleanly();
    void failedApplyKeepsTheRequest_data();
    void failedApplyKeepsTheRequest();
    void qtMessagesStayOut_data();
    void qtMessagesStayOut();
    void versionAndFullHelp();
    void jsonOutput_data();
    void jsonOutput();
    void messagesAreOneLineEach_data();
    void messagesAreOneLineEach();
    void refusedAtTheSetter_data();
    void refusedAtTheSetter();
    void failedApplyAdvisesWhatCanWork_data();
    void failedApplyAdvisesWhatCanWork();
    void setIconCopyRefusesWhatApplyCannotUse_data();
    void setIconCopyRefusesWhatApplyCannotUse();
    void setIconForceStoresAgain();
    void demoRerunsIntoItsFolder_data();
    void demoRerunsIntoItsFolder();
    void completion_data();
    void completion();
    void manualPage();
    void commandLineConventions_data();
    void commandLineConventions();
    void errorLinesEscapeWhatTheyName_data();
    void errorLinesEscapeWhatTheyName();
    void outputThatCannotBeWrittenFails_data();
    void outputThatCannotBeWrittenFails();

private:
    // A member and not a local of initTestCase, because HOME names this folder for as long as
    // tests run; it is deleted with the test object.
    QTemporaryDir m_home;
};

// Pins the text form of `show`: which keys are printed, in which order, and the values worked out
// from the stored ones. The settings leave out link_file_name and is_modify_link, so the run also
// shows that a missing key is still printed with its default.
void CliTest::showPrintsKeysInOrder()
{
    QTemporaryDir dir;
    QVERIFY(
        kvt::test::writeAll(dir.filePath(QStringLiteral("AppInfo.ini")),
                            "[General]\napp_path=/opt/a\napp_name=a.exe\nico_name=x_app_ico.ico\n"
                            "ico_md5=abc\nis_modify_app_ico=true\n"));
    const auto r = run(cli(), {QStringLiteral("-C"), dir.path(), QStringLiteral("show")});
    QCOMPARE(r.exitCode, 0);
    QStringList keys;
    // Read from the raw lines because parseShow loses the order. A line without "=" still adds an
    // entry to the list, so stray output breaks the comparison instead of slipping through.
    for (const QByteArray &line : r.out.split('\n')) {
        if (!line.isEmpty())
            keys << QString::fromUtf8(line.left(line.indexOf('=')));
    }
    // The whole list is compared, so a key that is added, dropped or moved fails here. jsonOutput
    // holds the same keys in alphabetical order; the two lists have to be changed together.
    QCOMPARE(keys,
             (QStringList {QStringLiteral("app_path"), QStringLiteral("app_name"),
                           QStringLiteral("app_path_name"), QStringLiteral("link_file_name"),
                           QStringLiteral("ico_name"), QStringLiteral("ico_md5"),
                           QStringLiteral("is_modify_link"), QStringLiteral("is_modify_app_ico"),
                           QStringLiteral("icon_path"), QStringLiteral("settings_file"),
                           QStringLiteral("icon_folder"), QStringLiteral("per_user")}));
    const auto m = parseShow(r.out);
    // The stored path is /opt/a without a slash, and the shown one ends in a separator: the folder
    // is completed on reading, whatever form the file has.
    QCOMPARE(m.value(QStringLiteral("app_path")),
             QDir::toNativeSeparators(QStringLiteral("/opt/a/")));
    QCOMPARE(m.value(QStringLiteral("ico_md5")), QStringLiteral("abc"));
    QCOMPARE(m.value(QStringLiteral("is_modify_app_ico")), QStringLiteral("true"));
    QCOMPARE(m.value(QStringLiteral("is_modify_link")), QStringLiteral("false"));
    // The path is put together from the settings folder, "icon/" and ico_name. There is no such
    // icon file in this test, so `show` has to name the path without needing the file.
    QCOMPARE(m.value(QStringLiteral("icon_path")),
             QDir(dir.path()).absoluteFilePath(QStringLiteral("icon/x_app_ico.ico")));
    QCOMPARE(m.value(QStringLiteral("settings_file")),
             QDir(dir.path()).absoluteFilePath(QStringLiteral("AppInfo.ini")));
    QCOMPARE(m.value(QStringLiteral("icon_folder")),
             QDir(dir.path()).absoluteFilePath(QStringLiteral("icon/")));
    QCOMPARE(m.value(QStringLiteral("per_user")), QStringLiteral("false"));
}

void CliTest::showLeavesNoFileBehind()
{
    QTemporaryDir dir;
    // A folder without settings is a normal starting state, not an error. Reading it has to work
    // from defaults and must not write them out, or merely looking at a folder would change it.
    const auto r = run(cli(), {QStringLiteral("-C"), dir.path(), QStringLiteral("show")});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("AppInfo.ini"))));
}

// Three setters run one after the other as separate processes, so what an earlier one saved must
// survive the later ones. The file is then read with QSettings, independently of the tool's own
// `show`.
void CliTest::setCommandsSave()
{
    QTemporaryDir dir;
    const QStringList c {QStringLiteral("-C"), dir.path()};
    // The path is relative and counts from the folder given with -C, not from the directory the
    // test runs in. The file does not exist, which set-exe accepts. It is stored in two parts: the
    // absolute folder with a separator at its end as app_path, and tool.exe as app_name.
    QCOMPARE(run(cli(), c + QStringList {QStringLiteral("set-exe"), QStringLiteral("bin/tool.exe")})
                 .exitCode,
             0);
    QCOMPARE(
        run(cli(), c + QStringList {QStringLiteral("set-link-name"), QStringLiteral("My Tool")})
            .exitCode,
        0);
    QCOMPARE(run(cli(), c
                            + QStringList {QStringLiteral("set-flags"), QStringLiteral("--icon"),
                                           QStringLiteral("on")})
                 .exitCode,
             0);
    // Opened after the three runs, so it sees their combined result. Keys are read by their names
    // in the file, which makes the file format itself part of what is checked.
    QSettings s(dir.filePath(QStringLiteral("AppInfo.ini")), QSettings::IniFormat);
    QCOMPARE(s.value(QStringLiteral("app_path")).toString(),
             QDir::toNativeSeparators(QDir(dir.path()).absoluteFilePath(QStringLiteral("bin")))
                 + QDir::separator());
    QCOMPARE(s.value(QStringLiteral("app_name")).toString(), QStringLiteral("tool.exe"));
    QCOMPARE(s.value(QStringLiteral("link_file_name")).toString(), QStringLiteral("My Tool"));
    QCOMPARE(s.value(QStringLiteral("is_modify_app_ico")).toBool(), true);
    // No run has touched this flag yet: setting --icon must not bring --link along with it.
    QCOMPARE(s.value(QStringLiteral("is_modify_link")).toBool(), false);
    // One command may set both flags. Each goes to the opposite of its present value here, so a
    // flag that was ignored or swapped with the other would show.
    QCOMPARE(run(cli(), c
                            + QStringList {QStringLiteral("set-flags"), QStringLiteral("--link"),
                                           QStringLiteral("on"), QStringLiteral("--icon"),
                                           QStringLiteral("off")})
                 .exitCode,
             0);
    // The QSettings object still holds the values it read before the last run. sync() makes it
    // take in what the other process has written since; without it the two checks below could see
    // the old flags.
    s.sync();
    QCOMPARE(s.value(QStringLiteral("is_modify_app_ico")).toBool(), false);
    QCOMPARE(s.value(QStringLiteral("is_modify_link")).toBool(), true);
}

// The rows hold nothing but the arguments, without a -C of the test's own. badUsage therefore
// starts the tool inside the temporary folder, which makes that the folder a wrongly accepted
// command would write to.
void CliTest::badUsage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no command") << QStringList {};
    QTest::newRow("unknown command") << QStringList {QStringLiteral("frobnicate")};
    QTest::newRow("set-exe without path") << QStringList {QStringLiteral("set-exe")};
    QTest::newRow("set-exe two paths")
        << QStringList {QStringLiteral("set-exe"), QStringLiteral("a"), QStringLiteral("b")};
    QTest::newRow("set-link-name without name") << QStringList {QStringLiteral("set-link-name")};
    QTest::newRow("set-flags nothing") << QStringList {QStringLiteral("set-flags")};
    // The flags take "on" or "off" and no other words for yes and no, so a near miss has to be
    // refused and not read as false.
    QTest::newRow("set-flags bad value") << QStringList {
        QStringLiteral("set-flags"), QStringLiteral("--icon"), QStringLiteral("yes")};
    QTest::newRow("set-flags missing value")
        << QStringList {QStringLiteral("set-flags"), QStringLiteral("--link")};
    QTest::newRow("unknown option")
        << QStringList {QStringLiteral("show"), QStringLiteral("--frob")};
    QTest::newRow("-C without folder") << QStringList {QStringLiteral("-C")};
}

void CliTest::badUsage()
{
    QFETCH(QStringList, args);
    QTemporaryDir dir;
    // The third argument is the working directory. It stands in for -C, so that the arguments
    // reach the tool exactly as the row gives them.
    const auto r = run(cli(), args, dir.path());
    QCOMPARE(r.exitCode, 2);
    // There are two kinds of message: one that comes with the usage text, and one saying that an
    // option or command needs something. The check accepts either, so a row does not have to say
    // which it expects.
    QVERIFY(r.err.contains("usage") || r.err.contains("needs"));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("AppInfo.ini"))));
}

// Takes the command names from the top-level help and asks each for its own help, so a new command
// is covered without a change here.
void CliTest::helpForEveryCommand()
{
    const auto top = run(cli(), {QStringLiteral("--help")});
    QCOMPARE(top.exitCode, 0);
    QStringList names;
    const QList<QByteArray> lines = top.out.split('\n');
    // Set from the "Commands:" heading up to the first line that is not indented by two spaces.
    // The first word of an indented line counts as a name, so a description that wraps onto an
    // indented line of its own would be taken for a command.
    bool inList = false;
    for (const QByteArray &line : lines) {
        if (line.startsWith("Commands:"))
            inList = true;
        else if (inList && line.startsWith("  "))
            names << QString::fromUtf8(line.trimmed().split(' ').first());
        else if (inList)
            inList = false;
    }
    // Guards against an empty list: if the heading or the indentation changed, the loop below
    // would run zero times and the test would pass without checking anything.
    QVERIFY(names.contains(QStringLiteral("show")));
    for (const QString &name : qAsConst(names)) {
        const auto r = run(cli(), {name, QStringLiteral("--help")});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.startsWith(QByteArray(QByteArray("usage: kvt-appinfo ") + name.toUtf8())),
                 r.out.constData());
    }
}

void CliTest::readOnlyCommandsLeaveSettingsAlone_data()
{
    QTest::addColumn<QStringList>("command"); // "EXE" stands for a sample executable
    QTest::addColumn<QByteArray>("settings"); // empty: no AppInfo.ini
    QTest::addColumn<int>("exitCode");
    // Everything in this text is something a rewrite through QSettings would be likely to alter or
    // lose: the byte order mark, CRLF line ends, a comment, a key and a section the tool does not
    // know, and "1" in place of "true". A command that saves without need therefore shows up in
    // the bytes.
    const QByteArray odd("\xef\xbb\xbf[General]\r\napp_path=/opt/a\r\napp_name=a.exe\r\n"
                         "unknown_key=\"q\\x1\"\r\n; a comment\r\nis_modify_app_ico=1\r\n"
                         "[Other]\r\nk=v\r\n");
    const QList<QPair<const char *, QStringList>> commands {
        {"show", {QStringLiteral("show")}},
        {"sweep --dry-run",
         {QStringLiteral("shortcut"), QStringLiteral("sweep"), QStringLiteral("--dry-run")}},
        {"resources", {QStringLiteral("resources"), QStringLiteral("EXE")}},
    };
    // Three commands, each with the odd settings and with none, make six rows. The odd settings do
    // name an executable, so the sweep can run there and ends with 0.
    for (const auto &c : commands) {
        QTest::addRow("%s, CRLF, BOM and unknown keys", c.first) << c.second << odd << 0;
        // A sweep without a configured executable is refused.
        QTest::addRow("%s, no settings file", c.first)
            << c.second << QByteArray() << (c.second.contains(QStringLiteral("sweep")) ? 1 : 0);
    }
}

void CliTest::readOnlyCommandsLeaveSettingsAlone()
{
    QFETCH(QStringList, command);
    QFETCH(QByteArray, settings);
    QFETCH(int, exitCode);
    QTemporaryDir dir;
    // Written before the snapshot, so that it belongs to the state the folder must keep. Commands
    // whose words do not hold "EXE" simply ignore it.
    const QString exe = writeSampleExe(dir.path());
    QVERIFY(!exe.isEmpty());
    fillIn(command, {{QStringLiteral("EXE"), exe}});
    if (!settings.isEmpty())
        QVERIFY(kvt::test::writeAll(dir.filePath(QStringLiteral("AppInfo.ini")), settings));
    // The two snapshots enclose the run alone. The comparison is made for the refused sweep as
    // well, since a command that fails must not leave anything behind either.
    const auto before = snapshot(dir.path());
    const auto r = run(cli(), QStringList {QStringLiteral("-C"), dir.path()} + command);
    // Checked with a message and not with QCOMPARE so that a wrong exit code is reported together
    // with what the tool said.
    QVERIFY2(r.exitCode == exitCode, r.err.constData());
    QCOMPARE(snapshot(dir.path()), before);
}

void CliTest::showEscapesControlCharacters()
{
    QTemporaryDir dir;
    // Raw control bytes, and a NUL written as QSettings escapes it.
    static const char raw[] = "[General]\napp_name=a\x01"
                              "b\x1b[31mc\x7f"
                              "d\n"
                              "link_file_name=x\ty\\x0z\n";
    // One less than sizeof leaves out the NUL that ends the literal. The literal is split after
    // \x01 and \x7f because a hexadecimal escape takes in as many hex digits as follow: \x01b
    // would be one character, not the byte 1 and a "b".
    QVERIFY(kvt::test::writeAll(dir.filePath(QStringLiteral("AppInfo.ini")),
                                QByteArray(raw, int(sizeof raw) - 1)));
    const auto r = run(cli(), {QStringLiteral("-C"), dir.path(), QStringLiteral("show")});
    QCOMPARE(r.exitCode, 0);
    // A line feed is the one control character let through, as it ends the lines. Bytes from 0x80
    // up pass too, since they belong to UTF-8 text. On failure the output is printed as hex, so
    // the terminal is not sent the very bytes under test.
    for (const char c : r.out)
        QVERIFY2(c == '\n' || (uchar(c) >= 0x20 && uchar(c) != 0x7f), r.out.toHex().constData());
    const auto m = parseShow(r.out);
    // A control character becomes \x and two hex digits: byte 1 turns into \x01, the escape byte
    // into \x1b while the "[31m" after it stays plain text, and 0x7f into \x7f. A tab has the
    // shorter form \t.
    QCOMPARE(m.value(QStringLiteral("app_name")), QStringLiteral("a\\x01b\\x1b[31mc\\x7fd"));
    QCOMPARE(m.value(QStringLiteral("link_file_name")), QStringLiteral("x\\ty\\x00z"));
}

// Crosses four ways in which saving can fail with five commands that save, which gives twenty
// rows, plus one for the icon folder. `apply` is among them because it has to save too: the
// request is cleared once it is carried out.
void CliTest::changeRefusedWhenSettingsCannotBeSaved_data()
{
    QTest::addColumn<QString>("condition");
    QTest::addColumn<QStringList>("command"); // "PNG" stands for a new picture
    QTest::addColumn<QByteArray>("what");
    QTest::addColumn<QByteArray>("reason");
    const QList<QPair<const char *, QStringList>> commands {
        {"set-exe", {QStringLiteral("set-exe"), QStringLiteral("other.exe")}},
        {"set-link-name", {QStringLiteral("set-link-name"), QStringLiteral("Other")}},
        {"set-flags",
         {QStringLiteral("set-flags"), QStringLiteral("--link"), QStringLiteral("on")}},
        {"set-icon", {QStringLiteral("set-icon"), QStringLiteral("PNG")}},
        {"apply", {QStringLiteral("apply")}},
    };
    const QList<std::tuple<const char *, QString, QByteArray>> conditions {
        {"read-only file", QStringLiteral("file-readonly"), QByteArray("Permission denied")},
        {"read-only folder and per-user place", QStringLiteral("folder-readonly"),
         QByteArray("Permission denied")},
        {"immutable file", QStringLiteral("file-immutable"), QByteArray("Operation not permitted")},
        {"settings path is a folder", QStringLiteral("ini-folder"), QByteArray("is a folder")},
    };
    for (const auto &c : conditions) {
        for (const auto &cmd : commands)
            QTest::addRow("%s, %s", std::get<0>(c), cmd.first)
                << std::get<1>(c) << cmd.second << QByteArray("cannot save the settings in")
                << std::get<2>(c);
    }
    // A row of its own, as the settings file can be written here and the icon cannot be stored.
    // The message differs accordingly and names the storing of the icon.
    QTest::newRow("read-only icon folder, set-icon")
        << QStringLiteral("icon-folder-readonly")
        << QStringList {QStringLiteral("set-icon"), QStringLiteral("PNG")}
        << QByteArray("could not store the icon in") << QByteArray("Permission denied");
}

// Sets up a folder with an executable and an icon, makes it refuse changes in one way, runs the
// command, and then asks for exit code 1, one line with the reason, and an unchanged folder. Modes
// and flags are put back before the checks, because a failing check leaves the function at once.
void CliTest::changeRefusedWhenSettingsCannotBeSaved()
{
    QFETCH(QString, condition);
    QFETCH(QStringList, command);
    QFETCH(QByteArray, what);
    QFETCH(QByteArray, reason);
    // The three conditions that work through mode bits all end in "readonly". Root ignores such
    // bits, so those runs go through an unprivileged user; the other two conditions stop root as
    // well.
    const bool asOther = condition.endsWith(QLatin1String("readonly"));
    if (asOther && !kvt::test::canRunUnprivileged())
        QSKIP("root writes anything, and setpriv is missing");
    // Changing the immutable flag with chattr takes root's rights, so the row cannot be set up
    // otherwise.
    if (condition == QLatin1String("file-immutable") && !kvt::test::isRoot())
        QSKIP("only root can make a file immutable; the read-only rows cover the user's case");
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("AppInfo.ini"));
    const QString png = writePng(dir.path(), QStringLiteral("new.png"), Qt::darkRed);
    fillIn(command, {{QStringLiteral("PNG"), png}});
    const QStringList c {QStringLiteral("-C"), dir.path()};
    // A folder in the place of AppInfo.ini has to be there from the start. The tool could not save
    // an executable or icon past it, so the setup runs are left out for this condition.
    if (condition == QLatin1String("ini-folder")) {
        QVERIFY(QDir().mkdir(ini));
    } else {
        QCOMPARE(setExeAndIcon(dir.path(), QStringLiteral("old.png"), Qt::darkBlue), QByteArray());
    }
    // Comes after the setup runs, which wrote their files as the test's own user, and before the
    // modes are tightened, so that the unprivileged user is refused by the mode under test and not
    // for want of access in general.
    if (asOther)
        QVERIFY(kvt::test::handToUnprivileged(dir.path()));
    // The mode put back on the folders afterwards, so that the snapshot can read them and the
    // temporary folder can be deleted.
    const QFile::Permissions rwx =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther;
    // One condition applies per row. For the read-only file the folder stays writable, so a save
    // that replaces the file by a rename would get past its mode; the row expects a refusal all
    // the same. The last condition runs chattr as part of the test itself, which the && limits to
    // its own row, and skips the row where the file system has no such flag.
    if (condition == QLatin1String("file-readonly"))
        QVERIFY(QFile::setPermissions(ini, QFile::ReadOwner | QFile::ReadOther));
    else if (condition == QLatin1String("folder-readonly"))
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner
                                                      | QFile::ReadOther | QFile::ExeOther));
    else if (condition == QLatin1String("icon-folder-readonly"))
        QVERIFY(QFile::setPermissions(dir.filePath(QStringLiteral("icon")),
                                      QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther
                                          | QFile::ExeOther));
    else if (condition == QLatin1String("file-immutable")
             && run(QStringLiteral("chattr"), {QStringLiteral("+i"), ini}).exitCode != 0)
        QSKIP("this file system does not keep files immutable");
    // A folder that refuses changes sends them to the per-user place: here it refuses too.
    QTemporaryDir noPlace;
    QVERIFY(QFile::setPermissions(noPlace.path(), QFile::ReadOwner | QFile::ExeOwner
                                                      | QFile::ReadOther | QFile::ExeOther));
    // Taken after the modes are set and before the run, so that the setup does not count as a
    // change.
    const auto before = snapshot(dir.path());
    // Wrapped in a lambda so that ScopedEnv is in force for this run alone: it ends with the
    // lambda's body, and the chattr run and the checks below see the normal environment again.
    const auto r = [&] {
        const kvt::test::ScopedEnv dataHome("XDG_DATA_HOME", noPlace.path());
        return asOther ? kvt::test::runUnprivileged(cli(), c + command) : run(cli(), c + command);
    }();
    // The cleanup starts here, before the first check. A QCOMPARE that fails returns from the
    // function, and folders without write permission or an immutable file would then be left on
    // the disk.
    QFile::setPermissions(noPlace.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (condition == QLatin1String("file-immutable"))
        run(QStringLiteral("chattr"), {QStringLiteral("-i"), ini});
    QFile::setPermissions(dir.path(), rwx);
    // For the row with a folder in place of the settings there is no icon folder, and this call
    // fails. The result is ignored on purpose of the cleanup: whatever exists is opened again.
    QFile::setPermissions(dir.filePath(QStringLiteral("icon")), rwx);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(what), r.err.constData());
    QVERIFY2(r.err.contains(reason), r.err.constData());
    // One line in all: the reason belongs to the same message, and nothing else may be printed
    // beside it.
    QCOMPARE(r.err.count('\n'), 1);
    QCOMPARE(snapshot(dir.path()), before);
}

void CliTest::heldLockEndsWithAClearMessage()
{
    QTemporaryDir dir;
    const QStringList c {QStringLiteral("-C"), dir.path()};
    // Gives the folder a saved value first, so that the snapshot has something to compare and a
    // change that got through in spite of the lock would be seen in it.
    QCOMPARE(run(cli(), c + QStringList {QStringLiteral("set-link-name"), QStringLiteral("Before")})
                 .exitCode,
             0);
    // The test process is the holder of the lock. QLockFile writes the holder's process id into
    // the lock file, and the tool is expected to name that id, which is why the message is
    // searched for applicationPid().
    QLockFile held(lockPath(dir));
    QVERIFY(held.tryLock(0));
    // Taken while the lock is held, so the lock file belongs to the state before the run as well
    // as after it.
    const auto before = snapshot(dir.path());
    const auto r =
        run(cli(), c + QStringList {QStringLiteral("set-link-name"), QStringLiteral("After")});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("is changing the settings in"), r.err.constData());
    QVERIFY2(r.err.contains(QByteArray::number(QCoreApplication::applicationPid())),
             r.err.constData());
    QCOMPARE(r.err.count('\n'), 1);
    QCOMPARE(snapshot(dir.path()), before);
}

// Each change of a folder its user may not write is kept in the per-user place, and read
// back from there: the folder itself is left as it is.
void CliTest::readOnlyFolderChangesGoPerUser_data()
{
    QTest::addColumn<QStringList>("command"); // "PNG" stands for a new picture
    QTest::addColumn<QString>("key");
    // The value is compared as text, with "true" and "false" for flags. An icon's checksum depends
    // on the bytes of the written picture, so that row asks for no more than a value that is
    // neither empty nor the old one.
    QTest::addColumn<QString>("value"); // "*" for any value but the one before
    QTest::newRow("set-exe") << QStringList {QStringLiteral("set-exe"),
                                             QStringLiteral("/opt/b/b.exe")}
                             << QStringLiteral("app_path_name")
                             << QDir::toNativeSeparators(QStringLiteral("/opt/b/b.exe"));
    QTest::newRow("set-link-name")
        << QStringList {QStringLiteral("set-link-name"), QStringLiteral("Mine")}
        << QStringLiteral("link_file_name") << QStringLiteral("Mine");
    QTest::newRow("set-flags") << QStringList {QStringLiteral("set-flags"),
                                               QStringLiteral("--link"), QStringLiteral("on")}
                               << QStringLiteral("is_modify_link") << QStringLiteral("true");
    QTest::newRow("set-icon") << QStringList {QStringLiteral("set-icon"), QStringLiteral("PNG")}
                              << QStringLiteral("ico_md5") << QStringLiteral("*");
}

// Starts from settings that an installer left in a read-only folder, makes one change as the
// unprivileged user, and asks three things: the folder is unchanged, the new value is read back,
// and the values not touched still come from the folder. It then checks where the per-user files
// lie.
void CliTest::readOnlyFolderChangesGoPerUser()
{
    QFETCH(QStringList, command);
    QFETCH(QString, key);
    QFETCH(QString, value);
    if (!kvt::test::canRunUnprivileged())
        QFAIL("root writes everything, and setpriv is missing");
    InstalledFolder installed;
    QVERIFY(installed.isValid());
    // The picture goes into the data folder because Program is compared before and after the run,
    // and because the user of the run can reach it there.
    const QString png = writePng(installed.data(), QStringLiteral("new.png"), Qt::darkGreen);
    fillIn(command, {{QStringLiteral("PNG"), png}});
    // The file is written while the folder can still be written. "old" and "Installed" are marks
    // to recognise later: the first must be gone after set-icon, the second must still be there
    // unless the command was set-link-name.
    QVERIFY(kvt::test::writeAll(QDir(installed.folder()).filePath(QStringLiteral("AppInfo.ini")),
                                "[General]\napp_path=/opt/a\napp_name=a.exe\nico_md5=old\n"
                                "link_file_name=Installed\n"));
    // Read-only as an installer leaves it: the tool's private copy must still take the
    // per-user values over it.
    QVERIFY(QFile::setPermissions(QDir(installed.folder()).filePath(QStringLiteral("AppInfo.ini")),
                                  QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    // Closed last, after the files are in place and before the snapshot. From here on the tool has
    // no way to save beside the program.
    QVERIFY(installed.setWritable(false));
    const auto before = snapshot(installed.folder());
    const auto r = installed.tool(command);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(snapshot(installed.folder()), before);

    QByteArray err;
    const QJsonObject o = installed.show(&err);
    QVERIFY2(!o.isEmpty(), err.constData());
    // In JSON the flags are true booleans and the other values strings. Both are brought to text
    // so that one column of the table serves for all the rows.
    const QString shown = o.value(key).isBool() ? (o.value(key).toBool() ? QStringLiteral("true")
                                                                         : QStringLiteral("false"))
                                                : o.value(key).toString();
    if (value == QLatin1String("*"))
        QVERIFY2(!shown.isEmpty() && shown != QLatin1String("old"), qPrintable(shown));
    else
        QCOMPARE(shown, value);
    // What the change left alone is the folder's own.
    if (key != QLatin1String("link_file_name"))
        QCOMPARE(o.value(QStringLiteral("link_file_name")).toString(), QStringLiteral("Installed"));
    // per_user tells a caller that the settings shown do not lie in the program's folder, and
    // settings_file has to name the file that is really in use.
    QCOMPARE(o.value(QStringLiteral("per_user")), QJsonValue(true));
    const QString file = o.value(QStringLiteral("settings_file")).toString();
    QVERIFY2(QFileInfo(file).isFile(), qPrintable(file));
    // The place is a folder of its own below KVT_ModifyAppInfoBase in the user's data folder. It
    // is named after the program's folder with a dash and more behind it, which leaves room to
    // keep two folders called Program apart.
    const QString place = QFileInfo(file).absolutePath();
    QCOMPARE(QFileInfo(place).absolutePath(),
             QDir(installed.data()).filePath(QStringLiteral("KVT_ModifyAppInfoBase")));
    QVERIFY2(QFileInfo(place).fileName().startsWith(QStringLiteral("Program-")), qPrintable(place));
    QCOMPARE(o.value(QStringLiteral("icon_folder")).toString(), place + QStringLiteral("/icon/"));
    // The picture has to follow the settings into the per-user place, with the request for the
    // executable set. The pixel is compared through QColor, which drops the alpha value of a plain
    // QRgb, so the colour alone counts.
    if (command.first() == QLatin1String("set-icon")) {
        const QString icon = o.value(QStringLiteral("icon_path")).toString();
        QVERIFY2(icon.startsWith(place + QStringLiteral("/icon/")), qPrintable(icon));
        QImage stored;
        QVERIFY2(stored.load(icon, "ICO"), qPrintable(icon));
        QCOMPARE(QColor(stored.pixel(10, 10)), QColor(Qt::darkGreen));
        QCOMPARE(o.value(QStringLiteral("is_modify_app_ico")), QJsonValue(true));
    }
}

// Another spelling of the folder finds the same place, and another folder of the same
// name another one.
void CliTest::perUserPlaceFoundFromEverySpelling_data()
{
    // The spellings are relative to a parent folder whose name is not known before the test runs,
    // hence the mark.
    QTest::addColumn<QString>("spelling"); // @ stands for the folder's parent
    QTest::addColumn<bool>("same");
    QTest::newRow("as given") << QStringLiteral("@/Program") << true;
    QTest::newRow("with . and ..") << QStringLiteral("@/./data/../Program/.") << true;
    QTest::newRow("through a link") << QStringLiteral("@/link") << true;
    // Its last part has the same name, so a place chosen by the folder's name alone would wrongly
    // be shared with the first one.
    QTest::newRow("another folder of that name") << QStringLiteral("@/other/Program") << false;
}

// Saves a link name through the plain path, then asks `show` from a working directory spelled as
// the row says, and compares the settings file named by both. The row with another folder makes
// sure that the places are told apart as well as found again.
void CliTest::perUserPlaceFoundFromEverySpelling()
{
    QFETCH(QString, spelling);
    QFETCH(bool, same);
    if (!kvt::test::canRunUnprivileged())
        QFAIL("root writes everything, and setpriv is missing");
    InstalledFolder installed;
    QVERIFY(installed.isValid());
    // Made in the top folder, not in Program, so it does not matter that Program is closed a few
    // lines further down.
    QVERIFY(QFile::link(installed.folder(), installed.path(QStringLiteral("link"))));
    const QString other = installed.path(QStringLiteral("other/Program"));
    // Both levels are created first and given their modes afterwards. The outer one has to stay
    // open for the unprivileged user to pass through; the inner one refuses writes like the
    // installed folder, so that it too is served from a per-user place.
    QVERIFY(QDir().mkpath(other));
    QVERIFY(QFile::setPermissions(installed.path(QStringLiteral("other")), kFolderOpen));
    QVERIFY(QFile::setPermissions(other, kFolderReadOnly));
    QVERIFY(installed.setWritable(false));
    const auto r = installed.tool({QStringLiteral("set-link-name"), QStringLiteral("Mine")});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QByteArray err;
    const QJsonObject there = installed.show(&err);
    // The copy matters: replace() changes the string it is called on. With "@/link" the tool
    // starts in the folder the link leads to, and with "@/./data/../Program/." in a path that has
    // to be tidied first.
    const QJsonObject here = installed.show(
        &err, QString(spelling).replace(QLatin1Char('@'), installed.path(QString())));
    QVERIFY2(!here.isEmpty(), err.constData());
    // Holds for the other folder too, though nothing was ever saved for it: being shown as
    // per-user depends on the folder refusing writes, not on there being saved settings.
    QCOMPARE(here.value(QStringLiteral("per_user")), QJsonValue(true));
    // The equality itself is compared with `same`, so one line checks both that the right
    // spellings meet and that the other folder stays apart.
    QCOMPARE(here.value(QStringLiteral("settings_file"))
                 == there.value(QStringLiteral("settings_file")),
             same);
    // The other folder has no settings of either kind, so its link name is empty. "Mine" appearing
    // there would mean that the two folders share values.
    QCOMPARE(here.value(QStringLiteral("link_file_name")).toString(),
             same ? QStringLiteral("Mine") : QString());
}

// The lock that keeps two changes apart is the one beside the file written.
void CliTest::heldPerUserLockEndsWithAClearMessage()
{
    if (!kvt::test::canRunUnprivileged())
        QFAIL("root writes everything, and setpriv is missing");
    InstalledFolder installed;
    QVERIFY(installed.isValid());
    QVERIFY(installed.setWritable(false));
    // The first change creates the per-user place. Before it there would be no folder in which the
    // test could hold a lock.
    QCOMPARE(installed.tool({QStringLiteral("set-link-name"), QStringLiteral("Before")}).exitCode,
             0);
    QByteArray err;
    // The tool is asked for its settings file and the path is not worked out again here, so this
    // test does not depend on how the place is named.
    const QString file = installed.show(&err).value(QStringLiteral("settings_file")).toString();
    QVERIFY2(QFileInfo(file).isFile(), err.constData());
    // The lock sits next to the per-user file. One in the program's folder would be no use, since
    // users who may not write there could not create it.
    QLockFile held(
        QFileInfo(file).absoluteDir().filePath(QLatin1String(kvt::settings::kLockFileName)));
    QVERIFY(held.tryLock(0));
    const auto r = installed.tool({QStringLiteral("set-link-name"), QStringLiteral("After")});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("is changing the settings in"), r.err.constData());
    QVERIFY2(r.err.contains(QByteArray::number(QCoreApplication::applicationPid())),
             r.err.constData());
    // Released before reading back, so that the last check does not depend on how `show` treats a
    // lock that is held.
    held.unlock();
    QCOMPARE(installed.show(&err).value(QStringLiteral("link_file_name")).toString(),
             QStringLiteral("Before"));
}

void CliTest::parallelSetIconKeepsTheIconInUse()
{
    // Four runs at once on one folder, round after round: the settings always name an icon
    // that exists, and it is the icon of one of the runs that reported success.
    const int rounds = qMax(1, qEnvironmentVariableIntValue("KVT_SET_ICON_ROUNDS") ?: 25);
    // Rounds can be set through the environment variable above. An unset or unreadable value
    // counts as 0 and gives 25, and a negative one is raised to 1.
    constexpr int kRuns = 4;
    QTemporaryDir dir;
    // The pictures are kept apart from the settings folder, so that nothing but the tool writes
    // there.
    QTemporaryDir pictures;
    const QString ini = dir.filePath(QStringLiteral("AppInfo.ini"));
    for (int round = 0; round < rounds; ++round) {
        QList<QColor> colors;
        QStringList pngs;
        for (int i = 0; i < kRuns; ++i) {
            // Within a round the hues lie 90 degrees apart, so the four pictures can be told from
            // one another, and the round shifts hue and brightness. Round 2 gives hues 74, 164,
            // 254 and 344 at brightness 180. Without different colours the last check could not
            // say whose icon was kept.
            colors << QColor::fromHsv((round * 37 + i * 90) % 360, 255, 60 + (round % 4) * 60);
            pngs << writePng(pictures.path(), QStringLiteral("r%1-%2.png").arg(round).arg(i),
                             colors.last());
        }
        // All four are started before the first is waited for, so that they really overlap.
        // QProcess cannot be copied, hence the pointers; a check that returns early destroys them,
        // and with that ends the runs still going.
        std::vector<std::unique_ptr<QProcess>> runs;
        for (int i = 0; i < kRuns; ++i) {
            runs.emplace_back(new QProcess);
            runs.back()->start(
                cli(), {QStringLiteral("-C"), dir.path(), QStringLiteral("set-icon"), pngs[i]});
        }
        // Filled from what the runs report, since the order in which they got the lock is not
        // known. It leads from the icon in use back to the colour it should have.
        QMap<QString, int> storedBy; // icon path -> run
        for (int i = 0; i < kRuns; ++i) {
            QVERIFY(runs[i]->waitForFinished(60000));
            const QByteArray out = runs[i]->readAllStandardOutput();
            const QByteArray err = runs[i]->readAllStandardError();
            // Every run has to succeed: having to wait for the others is no failure.
            QVERIFY2(runs[i]->exitCode() == 0, err.constData());
            const auto at = out.indexOf("icon stored as ");
            // The text looked for is 15 characters long, so the path begins at at + 15 and reaches
            // up to the next ";".
            QVERIFY2(at >= 0, out.constData());
            storedBy.insert(QString::fromUtf8(out.mid(at + 15, out.indexOf(';', at) - at - 15)), i);
        }
        QString name;
        // Read as plain lines and not through QSettings, so that the check is on the file as it
        // is. The nine characters cut off are "ico_name=".
        for (const QByteArray &line : kvt::test::readAll(ini).split('\n')) {
            if (line.startsWith("ico_name="))
                name = QString::fromUtf8(line.mid(9).trimmed());
        }
        // First half of the promise: the name in the settings leads to a file. A run that removed
        // the icon of a run after it would leave a name without one.
        const QString icon = QDir(dir.filePath(QStringLiteral("icon"))).absoluteFilePath(name);
        QVERIFY2(QFileInfo(icon).isFile(),
                 qPrintable(QStringLiteral("round %1: %2 is gone").arg(round).arg(name)));
        // Second half: the icon in use is the one icon file left. The icons of the other runs and
        // of earlier rounds have to be cleaned away by whichever run replaced them.
        QCOMPARE(QDir(dir.filePath(QStringLiteral("icon")))
                     .entryList({QStringLiteral("*_app_ico.ico")}, QDir::Files),
                 QStringList {name});
        // An icon left over from an earlier round, or one whose name no run reported, is not in
        // the map and fails here. It also makes the lookup below sound, since value() would return
        // 0 for an unknown path.
        QVERIFY2(storedBy.contains(icon), qPrintable(icon));
        const QImage stored(icon, "ICO");
        // Name and content have to belong to the same run, so the colour is compared with that of
        // the run which reported this path. The pixel read needs an image of at least 65 pixels
        // each way.
        QCOMPARE(stored.pixelColor(64, 64).rgb(), colors[storedBy.value(icon)].rgb());
    }
}

// Both signals are covered, and commands that save settings, store an icon or write the
// executable. A run that is stopped has to behave the same in all of them.
void CliTest::stopSignalEndsTheRunCleanly_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<int>("sig");
    QTest::newRow("set-exe, SIGTERM")
        << QStringList {QStringLiteral("set-exe"), QStringLiteral("x.exe")} << int(SIGTERM);
    QTest::newRow("set-flags, SIGINT")
        << QStringList {QStringLiteral("set-flags"), QStringLiteral("--icon"),
                        QStringLiteral("off")}
        << int(SIGINT);
    QTest::newRow("set-icon, SIGINT")
        << QStringList {QStringLiteral("set-icon"), QStringLiteral("PNG")} << int(SIGINT);
    QTest::newRow("apply, SIGTERM") << QStringList {QStringLiteral("apply")} << int(SIGTERM);
}

// Stops a run that is waiting for the lock and expects it to end by itself: a normal exit, the
// usual code for a signal, one line, and nothing changed.
void CliTest::stopSignalEndsTheRunCleanly()
{
    QFETCH(QStringList, command);
    QFETCH(int, sig);
    QTemporaryDir dir;
    const QStringList c {QStringLiteral("-C"), dir.path()};
    // An icon is set and pending, so that `apply` would have real work to do and the untouched
    // snapshot means something.
    QCOMPARE(setExeAndIcon(dir.path(), QStringLiteral("a.png"), Qt::darkGreen), QByteArray());
    fillIn(command,
           {{QStringLiteral("PNG"), writePng(dir.path(), QStringLiteral("b.png"), Qt::yellow)}});
    // Holding the lock keeps the run waiting at a known point, before it reads anything.
    QLockFile held(lockPath(dir));
    QVERIFY(held.tryLock(0));
    const auto before = snapshot(dir.path());
    QProcess p;
    p.start(cli(), c + command);
    QVERIFY(p.waitForStarted());
    // The signal must not come before the tool has installed its handler, or the default action
    // would kill it and the exit would not be a normal one. The loop looks every 10 ms, up to 500
    // times, about five seconds, and ends early when the handler is there or the process is gone.
    for (int i = 0; i < 500 && p.state() == QProcess::Running && !signalCaught(p.processId(), sig);
         ++i)
        QThread::msleep(10);
    // kill() may fail when the run has already ended. That alone is let pass here, and the checks
    // of the exit code below then decide.
    QVERIFY(::kill(pid_t(p.processId()), sig) == 0 || p.state() != QProcess::Running);
    QVERIFY(p.waitForFinished(30000));
    const QByteArray err = p.readAllStandardError();
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    // The shell's convention for a process ended by a signal: SIGINT, 2, gives 130 and SIGTERM,
    // 15, gives 143. Together with the normal exit it shows that the tool handled the signal and
    // chose the code itself.
    QCOMPARE(p.exitCode(), 128 + sig);
    QVERIFY2(err.contains(sig == SIGINT ? "stopped by SIGINT" : "stopped by SIGTERM"),
             err.constData());
    QVERIFY2(err.contains("nothing was changed"), err.constData());
    QCOMPARE(err.count('\n'), 1);
    // The test still holds the lock, and the snapshot was taken with it in place. A run that broke
    // the lock or wrote anything on its way out would differ.
    QCOMPARE(snapshot(dir.path()), before);
}

// The two rows draw the line between a fault outside the request, which keeps it pending, and a
// lost icon, after which there is nothing left to carry out.
void CliTest::failedApplyKeepsTheRequest_data()
{
    QTest::addColumn<bool>("iconGone"); // the stored icon file is removed before apply
    QTest::newRow("executable unusable") << false;
    QTest::newRow("icon file missing ends the request") << true;
}

void CliTest::failedApplyKeepsTheRequest()
{
    QFETCH(bool, iconGone);
    QTemporaryDir dir;
    const QStringList c {QStringLiteral("-C"), dir.path()};
    const QString exe = dir.filePath(QStringLiteral("app.exe"));
    // set-exe takes a file that is not an executable with a warning and exit code 0, so the fault
    // comes to light when `apply` tries to write.
    QVERIFY(kvt::test::writeAll(exe, "plain text, not an executable"));
    QCOMPARE(run(cli(), c + QStringList {QStringLiteral("set-exe"), exe}).exitCode, 0);
    QCOMPARE(run(cli(), c
                            + QStringList {QStringLiteral("set-icon"),
                                           writePng(dir.path(), QStringLiteral("a.png"), Qt::cyan)})
                 .exitCode,
             0);
    // The name of the stored icon is not fixed, so it is looked up in the settings before the file
    // is removed.
    if (iconGone) {
        const QSettings s(dir.filePath(QStringLiteral("AppInfo.ini")), QSettings::IniFormat);
        QVERIFY(QFile::remove(dir.filePath(QStringLiteral("icon/")
                                           + s.value(QStringLiteral("ico_name")).toString())));
    }
    const auto failed = run(cli(), c + QStringList {QStringLiteral("apply")});
    QCOMPARE(failed.exitCode, 1);
    // Written as one comparison for both rows: the words have to be there when the icon exists,
    // and have to be missing when it is gone.
    QVERIFY2(failed.err.contains("still requested") != iconGone, failed.err.constData());
    QCOMPARE(failed.err.count('\n'), 1);
    if (iconGone) {
        // Only an icon file that cannot be used ends the request, as a host's write does.
        QCOMPARE(QSettings(dir.filePath(QStringLiteral("AppInfo.ini")), QSettings::IniFormat)
                     .value(QStringLiteral("is_modify_app_ico"))
                     .toBool(),
                 false);
        return;
    }
    QCOMPARE(failed.err.count('\n'), 1);
    // The flag in the file has to agree with the message. If it were cleared by a failing run, the
    // retry below would find nothing to apply.
    QCOMPARE(QSettings(dir.filePath(QStringLiteral("AppInfo.ini")), QSettings::IniFormat)
                 .value(QStringLiteral("is_modify_app_ico"))
                 .toBool(),
             true);
    // Once the executable is fixed, the next run carries the change out.
    QVERIFY(QFile::remove(exe));
    // The sample is written as sample.exe and then takes the configured name. QFile::rename does
    // not replace an existing file, which is why the text file had to be removed first.
    QVERIFY(QFile::rename(writeSampleExe(dir.path()), exe));
    const auto retried = run(cli(), c + QStringList {QStringLiteral("apply")});
    QVERIFY2(retried.exitCode == 0, retried.err.constData());
    QVERIFY(retried.out.contains("now carries the icon"));
    // Success clears the request, so the same change is not written again by the next `apply`.
    QCOMPARE(QSettings(dir.filePath(QStringLiteral("AppInfo.ini")), QSettings::IniFormat)
                 .value(QStringLiteral("is_modify_app_ico"))
                 .toBool(),
             false);
}

// Two pictures that are broken behind a valid beginning, so that a reader accepts the start and
// fails on the way. That is where Qt and its image readers tend to print warnings of their own.
void CliTest::qtMessagesStayOut_data()
{
    QTest::addColumn<QByteArray>("content");
    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray full;
    QBuffer buffer(&full);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // A PNG file ends in an IEND chunk of 12 bytes. Cutting off 20 removes it and the last 8 bytes
    // of the chunk before.
    QTest::newRow("PNG cut short") << full.left(full.size() - 20);
    // An icon directory whose only image lies far past the end of the file.
    QByteArray ico("\0\0\1\0\1\0\x10\x10\0\0\1\0\x20\0", 14);
    // The lengths are given because the literals hold NUL bytes, at which a construction from the
    // text alone would stop. 14 and 8 bytes make 22, the size of an icon file's header with one
    // directory entry, and no image data follows.
    ico += QByteArray("\x40\0\0\0\0\0\0\x10", 8);
    QTest::newRow("ICO image past the end") << ico;
}

void CliTest::qtMessagesStayOut()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("broken.img"));
    QVERIFY(kvt::test::writeAll(file, content));
    const auto r = run(cli(), {QStringLiteral("-C"), dir.path(), QStringLiteral("set-icon"), file});
    QCOMPARE(r.exitCode, 1);
    // The output has to begin with the tool's own name and consist of one line. A message from Qt,
    // before or after it, breaks one of the two checks.
    QVERIFY2(r.err.startsWith("kvt-appinfo: "), r.err.constData());
    QCOMPARE(r.err.count('\n'), 1);
    QVERIFY(r.out.isEmpty());
}

namespace {
// The commands as the top-level help lists them.
QStringList commandNames()
{
    // Reads the names the way helpForEveryCommand does. A failing run gives an empty list, and a
    // loop over that checks nothing; versionAndFullHelp therefore asks for a minimum number of
    // names first.
    const auto top = run(cli(), {QStringLiteral("--help")});
    QStringList names;
    bool inList = false;
    for (const QByteArray &line : top.out.split('\n')) {
        if (line.startsWith("Commands:"))
            inList = true;
        else if (inList && line.startsWith("  "))
            names << QString::fromUtf8(line.trimmed().split(' ').first());
        else if (inList)
            inList = false;
    }
    return names;
}

// The script is taken from the source tree that KVT_SOURCE_DIR names, not from an installed copy,
// so that it matches the tool being tested.
QString completionScript()
{
    return QDir(kvt::test::env("KVT_SOURCE_DIR"))
        .filePath(QStringLiteral("tools/kvt-appinfo/kvt-appinfo.bash"));
}
} // namespace

void CliTest::versionAndFullHelp()
{
    const auto v = run(cli(), {QStringLiteral("--version")});
    QCOMPARE(v.exitCode, 0);
    QVERIFY(v.err.isEmpty());
    // Three numbers separated by dots and the line's end, with nothing around them. The numbers
    // are left open, so a new version needs no change here.
    const QRegularExpression form(
        QStringLiteral("^kvt-appinfo \\(KVT_ModifyAppInfoBase\\) \\d+\\.\\d+\\.\\d+\\n$"));
    QVERIFY2(form.match(QString::fromUtf8(v.out)).hasMatch(), v.out.constData());
    // The full help, which the manual page is made from, holds each command's own help.
    const auto all = run(cli(), {QStringLiteral("--help-all")});
    QCOMPARE(all.exitCode, 0);
    const QStringList names = commandNames();
    // A lower bound, so that commands can be added freely, while an empty or cut-off list does not
    // let the loop below pass unseen.
    QVERIFY(names.size() >= 9);
    for (const QString &name : names) {
        const auto one = run(cli(), {name, QStringLiteral("--help")});
        // The command's help has to occur in the full help byte for byte, so the two cannot drift
        // apart.
        QVERIFY2(all.out.contains(one.out), qPrintable(name));
    }
}

void CliTest::jsonOutput_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("show") << QStringLiteral("show");
    QTest::newRow("resources") << QStringLiteral("resources");
    QTest::newRow("shortcut show") << QStringLiteral("shortcut");
}

// One body for three commands, as they share the outer form: exit code 0, nothing on standard
// error, and a single line that parses as JSON. The part after that depends on the row.
void CliTest::jsonOutput()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QStringList c {QStringLiteral("-C"), dir.path()};
    const QString exe = writeSampleExe(dir.path());
    // A raw control character: the text form escapes it, JSON carries it as it is.
    static const char ini[] = "[General]\napp_path=/opt/a\napp_name=a\x01"
                              "b.exe\nico_name=x_app_ico.ico\n"
                              "ico_md5=abc\nis_modify_app_ico=true\n";
    // Written for all three rows, though `show` is the one that prints these values. The literal
    // is split after \x01 so that the "b" behind it is not read as part of the escape.
    QVERIFY(kvt::test::writeAll(dir.filePath(QStringLiteral("AppInfo.ini")),
                                QByteArray(ini, int(sizeof ini) - 1)));
    QStringList command;
    const QString link = dir.filePath(QStringLiteral("App.lnk"));
    if (kind == QLatin1String("show")) {
        command = QStringList {QStringLiteral("show"), QStringLiteral("--json")};
    } else if (kind == QLatin1String("resources")) {
        command = QStringList {QStringLiteral("resources"), exe, QStringLiteral("--json")};
    } else {
        // The shortcut has to exist before it can be shown, so the tool makes it first. The
        // executable serves as its own icon file, which is checked further down.
        QCOMPARE(
            run(cli(), c
                           + QStringList {QStringLiteral("shortcut"), QStringLiteral("create"),
                                          QStringLiteral("--exe"), exe, QStringLiteral("--dir"),
                                          dir.path(), QStringLiteral("--name"),
                                          QStringLiteral("App"), QStringLiteral("--icon"), exe})
                .exitCode,
            0);
        command = QStringList {QStringLiteral("shortcut"), QStringLiteral("show"),
                               QStringLiteral("--json"), link};
    }
    const auto r = run(cli(), c + command);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QVERIFY2(r.err.isEmpty(), r.err.constData());
    // Exactly one line end, at the end of the object, so a script can read the output line by
    // line.
    QCOMPARE(r.out.count('\n'), 1);
    QJsonParseError error;
    // On a parse error the document is empty, and so is the object. The check that follows reports
    // the reason before any key is looked at.
    const QJsonObject o = QJsonDocument::fromJson(r.out, &error).object();
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));

    if (kind == QLatin1String("show")) {
        // Sorted before comparing, as the order of members has no meaning in JSON; the order of
        // the text form is checked in showPrintsKeysInOrder.
        QStringList keys = o.keys();
        keys.sort();
        QCOMPARE(keys,
                 (QStringList {QStringLiteral("app_name"), QStringLiteral("app_path"),
                               QStringLiteral("app_path_name"), QStringLiteral("ico_md5"),
                               QStringLiteral("ico_name"), QStringLiteral("icon_folder"),
                               QStringLiteral("icon_path"), QStringLiteral("is_modify_app_ico"),
                               QStringLiteral("is_modify_link"), QStringLiteral("link_file_name"),
                               QStringLiteral("per_user"), QStringLiteral("settings_file")}));
        // The expected string holds the real control character, in contrast to the \x01 spelled
        // out in the text form: JSON has its own escaping, which the parser has undone here.
        QCOMPARE(o.value(QStringLiteral("app_name")).toString(), QString::fromLatin1("a\x01"
                                                                                     "b.exe"));
        QCOMPARE(o.value(QStringLiteral("ico_md5")).toString(), QStringLiteral("abc"));
        QCOMPARE(o.value(QStringLiteral("is_modify_app_ico")), QJsonValue(true));
        QCOMPARE(o.value(QStringLiteral("is_modify_link")), QJsonValue(false));
        QCOMPARE(o.value(QStringLiteral("icon_path")).toString(),
                 QDir(dir.path()).absoluteFilePath(QStringLiteral("icon/x_app_ico.ico")));
        QCOMPARE(o.value(QStringLiteral("settings_file")).toString(),
                 QDir(dir.path()).absoluteFilePath(QStringLiteral("AppInfo.ini")));
        QCOMPARE(o.value(QStringLiteral("per_user")), QJsonValue(false));
    } else if (kind == QLatin1String("resources")) {
        QCOMPARE(o.value(QStringLiteral("file")).toString(), QDir::toNativeSeparators(exe));
        // A numeric id is a number; a name would be a string under "name".
        QCOMPARE(o.value(QStringLiteral("shown_group_icon")).toObject(),
                 (QJsonObject {{QStringLiteral("id"), 1}}));
        // The same resources as pefile lists them: type, name, language, code page, size.
        const QString python = kvt::test::env("KVT_PYTHON3");
        // The checks above have passed by now; what is skipped without Python is the comparison
        // with an independent reader.
        if (python.isEmpty())
            QSKIP("python3 is not installed");
        // A separate program lists the resources of the same file. Agreement with it means more
        // than a list written by hand from the tool's own output.
        const auto dump = run(
            python,
            {QDir(kvt::test::env("KVT_SOURCE_DIR")).filePath(QStringLiteral("tests/pe/pe_tool.py")),
             QStringLiteral("dump"), exe});
        QVERIFY2(dump.exitCode == 0, dump.err.constData());
        QStringList expected, got;
        for (const QJsonValue &v : QJsonDocument::fromJson(dump.out)
                                       .object()
                                       .value(QStringLiteral("resources"))
                                       .toArray()) {
            // The other reader gives a resource as an array of five, where the position says what
            // a number is. Both sides are brought to the same line of five numbers, which also
            // makes a difference easy to read in the report.
            const QJsonArray a = v.toArray();
            expected << QStringLiteral("%1 %2 %3 %4 %5")
                            .arg(a[0].toInt())
                            .arg(a[1].toInt())
                            .arg(a[2].toInt())
                            .arg(a[3].toInt())
                            .arg(a[4].toInt());
        }
        for (const QJsonValue &v : o.value(QStringLiteral("resources")).toArray()) {
            const QJsonObject e = v.toObject();
            // toInt() turns a string into 0 without complaint, so the kind of the value is checked
            // before it is used as a number.
            QVERIFY(e.value(QStringLiteral("id")).isDouble());
            got << QStringLiteral("%1 %2 %3 %4 %5")
                       .arg(e.value(QStringLiteral("type_id")).toInt())
                       .arg(e.value(QStringLiteral("id")).toInt())
                       .arg(e.value(QStringLiteral("language")).toInt())
                       .arg(e.value(QStringLiteral("codepage")).toInt())
                       .arg(e.value(QStringLiteral("size")).toInt());
        }
        // Two empty lists would be equal, so the sample has to have resources for the next line to
        // prove anything. That line compares the order too.
        QVERIFY(!expected.isEmpty());
        QCOMPARE(got, expected);
    } else {
        // Target and icon were given on the command line; working_dir was not and has to come out
        // as the folder the executable is in. The index was not given either and defaults to 0.
        QCOMPARE(o.value(QStringLiteral("target")).toString(), QDir::toNativeSeparators(exe));
        QCOMPARE(o.value(QStringLiteral("working_dir")).toString(),
                 QDir::toNativeSeparators(dir.path()));
        QCOMPARE(o.value(QStringLiteral("icon_location")).toString(),
                 QDir::toNativeSeparators(exe));
        QCOMPARE(o.value(QStringLiteral("icon_index")), QJsonValue(0));
    }
}

void CliTest::messagesAreOneLineEach_data()
{
    // "EXE" stands for a sample executable, "TEXT" for a text file, "PNG" for a picture;
    // the settings name EXE unless the row says "bare" (no settings file).
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<int>("exitCode");
    // Put into the expected start of the line as "kvt-appinfo: warning: " or "kvt-appinfo: error:
    // ". A warning goes with exit code 0, as the command was still carried out.
    QTest::addColumn<QByteArray>("kind"); // "error", "warning", or empty: nothing on stderr
    QTest::addColumn<QByteArray>("saying");
    const QString exe = QStringLiteral("EXE");
    QTest::newRow("set-exe, a Windows executable")
        << QStringLiteral("bare") << QStringList {QStringLiteral("set-exe"), exe} << 0
        << QByteArray() << QByteArray();
    // A path that does not exist yet is saved all the same, since the program may be built or
    // installed later; the warning is there for typing errors.
    QTest::newRow("set-exe, no such file")
        << QStringLiteral("bare")
        << QStringList {QStringLiteral("set-exe"), QStringLiteral("later.exe")} << 0
        << QByteArray("warning") << QByteArray("later.exe does not exist");
    QTest::newRow("set-exe, not an executable")
        << QStringLiteral("bare") << QStringList {QStringLiteral("set-exe"), QStringLiteral("TEXT")}
        << 0 << QByteArray("warning") << QByteArray("is not a Windows executable");
    QTest::newRow("shortcut create, no such icon")
        << QStringLiteral("bare")
        << QStringList {QStringLiteral("shortcut"), QStringLiteral("create"),
                        QStringLiteral("--exe"),    exe,
                        QStringLiteral("--dir"),    QStringLiteral("."),
                        QStringLiteral("--icon"),   QStringLiteral("missing.ico")}
        << 0 << QByteArray("warning") << QByteArray("missing.ico does not exist");
    QTest::newRow("shortcut create, icon present")
        << QStringLiteral("bare")
        << QStringList {QStringLiteral("shortcut"), QStringLiteral("create"),
                        QStringLiteral("--exe"),    exe,
                        QStringLiteral("--dir"),    QStringLiteral("."),
                        QStringLiteral("--icon"),   QStringLiteral("ICO")}
        << 0 << QByteArray() << QByteArray();
    QTest::newRow("shortcut create, an executable's icons")
        << QStringLiteral("bare")
        << QStringList {QStringLiteral("shortcut"), QStringLiteral("create"),
                        QStringLiteral("--exe"),    exe,
                        QStringLiteral("--dir"),    QStringLiteral("."),
                        QStringLiteral("--icon"),   exe}
        << 0 << QByteArray() << QByteArray();
    QTest::newRow("shortcut sweep, no executable configured")
        << QStringLiteral("bare")
        << QStringList {QStringLiteral("shortcut"), QStringLiteral("sweep")} << 1
        << QByteArray("error")
        << QByteArray("cannot sweep the desktop: no executable is configured");
    // Here an executable is set but no icon was. The test also asks that no path is named, as
    // there is none the user could act on.
    QTest::newRow("apply, nothing pending")
        << QStringLiteral("configured") << QStringList {QStringLiteral("apply")} << 1
        << QByteArray("error") << QByteArray("nothing to apply: no icon change is requested");
    QTest::newRow("apply, executable gone")
        << QStringLiteral("pending, exe removed") << QStringList {QStringLiteral("apply")} << 1
        << QByteArray("error") << QByteArray("cannot be updated: it was not found");
    QTest::newRow("set-icon, not a picture")
        << QStringLiteral("configured")
        << QStringList {QStringLiteral("set-icon"), QStringLiteral("TEXT")} << 1
        << QByteArray("error") << QByteArray("not an image Qt can read");
    QTest::newRow("set-icon, no such file")
        << QStringLiteral("configured")
        << QStringList {QStringLiteral("set-icon"), QStringLiteral("gone.png")} << 1
        << QByteArray("error") << QByteArray("cannot read gone.png: ");
    QTest::newRow("resources, not an executable")
        << QStringLiteral("bare")
        << QStringList {QStringLiteral("resources"), QStringLiteral("TEXT")} << 1
        << QByteArray("error") << QByteArray("too short to be a Windows executable");
    // The one row with exit code 2, where the usage follows the message; the limit of one line
    // does not hold for it.
    QTest::newRow("unknown command")
        << QStringLiteral("bare") << QStringList {QStringLiteral("frobnicate")} << 2
        << QByteArray("error") << QByteArray("unknown command 'frobnicate'");
}

// Prepares the folder in the order in which a user would get there, runs one command, and checks
// that it says one thing, in one place, once.
void CliTest::messagesAreOneLineEach()
{
    QFETCH(QString, setup);
    QFETCH(QStringList, command);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, kind);
    QFETCH(QByteArray, saying);
    QTemporaryDir dir;
    const QStringList c {QStringLiteral("-C"), dir.path()};
    const QString exe = writeSampleExe(dir.path());
    const QString text = dir.filePath(QStringLiteral("notes.txt"));
    QVERIFY(kvt::test::writeAll(text, "plain text, neither a picture nor an executable"));
    const QString png = writePng(dir.path(), QStringLiteral("p.png"), Qt::darkMagenta);
    const QString ico = dir.filePath(QStringLiteral("p.ico"));
    // Converted from the PNG so that there is a real icon file for the row in which nothing may be
    // said about it.
    QVERIFY(QImage(png).save(ico, "ICO"));
    // The setup text is read in parts: anything but "bare" sets the executable, a start of
    // "pending" also sets an icon, and an end of "exe removed" deletes the executable. "pending,
    // exe removed" goes through all three, and the removal has to come last so that the request
    // names a file that is gone.
    if (setup != QLatin1String("bare"))
        QCOMPARE(run(cli(), c + QStringList {QStringLiteral("set-exe"), exe}).exitCode, 0);
    if (setup.startsWith(QLatin1String("pending")))
        QCOMPARE(run(cli(), c + QStringList {QStringLiteral("set-icon"), png}).exitCode, 0);
    if (setup.endsWith(QLatin1String("exe removed")))
        QVERIFY(QFile::remove(exe));
    fillIn(command, {{QStringLiteral("EXE"), exe},
                     {QStringLiteral("TEXT"), text},
                     {QStringLiteral("PNG"), png},
                     {QStringLiteral("ICO"), ico}});
    const auto r = run(cli(), c + command);
    QVERIFY2(r.exitCode == exitCode, r.err.constData());
    // Messages belong on standard error. On standard output they would end up in the data that a
    // script reads.
    QVERIFY2(!r.out.contains("warning") && !r.out.contains("error:") && !r.out.contains("note:"),
             r.out.constData());
    // A command that has nothing to warn about stays silent; the rows with a good executable or
    // icon make sure that the warnings are not given too freely.
    if (kind.isEmpty()) {
        QVERIFY2(r.err.isEmpty(), r.err.constData());
        return;
    }
    QVERIFY2(r.err.startsWith(QByteArray("kvt-appinfo: " + kind + ": ")), r.err.constData());
    QVERIFY2(r.err.contains(saying), r.err.constData());
    // Said once: one line (a usage error adds the usage), no sentence nested in another.
    QCOMPARE(r.err.count("kvt-appinfo: "), 1);
    if (exitCode != 2)
        QCOMPARE(r.err.count('\n'), 1);
    // These are the marks of a whole sentence pasted into another: a full stop before a colon, or
    // two colons with nothing between them.
    QVERIFY2(!r.err.contains(".:") && !r.err.contains(": :") && !r.err.contains("was not written"),
             r.err.constData());
    // Nothing pending: no icon or executable path is named, empty or not.
    if (saying.startsWith("nothing to apply"))
        QVERIFY2(!r.err.contains('/'), r.err.constData());
}

void CliTest::refusedAtTheSetter_data()
{
    // "EXE", "DIR", "PNG", "TEXT.ico" and "RO.ico" (a read-only icon) stand for files of
    // the test's folder.
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QByteArray>("saying");
    // An empty argument is not the same as a missing one: it reaches the command as a value, and
    // has to be refused there instead of clearing the setting.
    QTest::newRow("set-exe, empty")
        << QStringList {QStringLiteral("set-exe"), QString()} << QByteArray("path is empty");
    QTest::newRow("set-exe, a folder")
        << QStringList {QStringLiteral("set-exe"), QStringLiteral("DIR")}
        << QByteArray("is a folder");
    // No such folder exists in the test. The slash at the end alone says that a folder is meant,
    // so no file name could be taken from it.
    QTest::newRow("set-exe, a folder's name with a slash")
        << QStringList {QStringLiteral("set-exe"), QStringLiteral("later/")}
        << QByteArray("is a folder");
    QTest::newRow("set-link-name, a slash")
        << QStringList {QStringLiteral("set-link-name"), QStringLiteral("a/b")}
        << QByteArray("cannot hold \"/\"");
    QTest::newRow("set-link-name, a trailing dot")
        << QStringList {QStringLiteral("set-link-name"), QStringLiteral("My App.")}
        << QByteArray("cannot end in a dot");
    // Windows keeps the device names in any mixture of capitals and small letters, so the small
    // form has to be recognised too. The message repeats the spelling that was given.
    QTest::newRow("set-link-name, a device name")
        << QStringList {QStringLiteral("set-link-name"), QStringLiteral("nul")}
        << QByteArray("\"nul\" is a name Windows keeps for a device");
    // Windows looks at the part before the dot and ignores spaces at its end. "COM1 .app"
    // therefore counts as COM1, which is the name the message has to show.
    QTest::newRow("set-link-name, a device name before an extension")
        << QStringList {QStringLiteral("set-link-name"), QStringLiteral("COM1 .app")}
        << QByteArray("\"COM1\" is a name Windows keeps for a device");
    // The beginning shared by the three rows that differ in the icon alone. Executable and folder
    // are good, so the refusal can come from nothing else.
    const QStringList create {QStringLiteral("shortcut"), QStringLiteral("create"),
                              QStringLiteral("--exe"),    QStringLiteral("EXE"),
                              QStringLiteral("--dir"),    QStringLiteral("DIR"),
                              QStringLiteral("--icon")};
    QTest::newRow("shortcut create, a PNG icon")
        << create + QStringList {QStringLiteral("PNG")} << QByteArray("a shortcut cannot show");
    // The name is right and the content is not: a file that exists is judged by what is in it.
    QTest::newRow("shortcut create, text named .ico")
        << create + QStringList {QStringLiteral("TEXT.ico")}
        << QByteArray("a shortcut cannot show");
    // With no file to look into, the extension has to decide. A missing .ico, in contrast, is
    // taken with a warning, as messagesAreOneLineEach checks.
    QTest::newRow("shortcut create, a missing PNG")
        << create + QStringList {QStringLiteral("later.png")}
        << QByteArray("the icons a shortcut can show");
    // The file could be replaced through its folder, which is writable. The row makes sure that
    // the read-only mark is respected in spite of that.
    QTest::newRow("extract-icon over a read-only file")
        << QStringList {QStringLiteral("extract-icon"), QStringLiteral("EXE"),
                        QStringLiteral("RO.ico")}
        << QByteArray("is read-only");
}

// A value that cannot work is refused where it is given, in one line with the usage exit
// code, and nothing in the folder changes (the settings, an earlier file, a new link);
// root's run is refused alike.
void CliTest::refusedAtTheSetter()
{
    QFETCH(QStringList, command);
    QFETCH(QByteArray, saying);
    QTemporaryDir dir;
    const QStringList c {QStringLiteral("-C"), dir.path()};
    const QString exe = writeSampleExe(dir.path());
    const QString folder = dir.filePath(QStringLiteral("sub"));
    // An existing folder for the "DIR" rows. It is empty, so a shortcut written there by a refused
    // command would show in the snapshot.
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(kvt::test::writeAll(dir.filePath(QStringLiteral("TEXT.ico")), "plain text"));
    const QString readOnly = dir.filePath(QStringLiteral("RO.ico"));
    // Saved without a format, so Qt takes it from the file's extension and writes a real icon
    // file.
    QVERIFY(QImage(writePng(dir.path(), QStringLiteral("p.png"), Qt::darkRed)).save(readOnly));
    QVERIFY(QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    // Two good values are stored first. A refused setter has to leave them as they are, which is
    // more than not storing the bad one.
    QCOMPARE(run(cli(), c + QStringList {QStringLiteral("set-exe"), exe}).exitCode, 0);
    QCOMPARE(run(cli(), c + QStringList {QStringLiteral("set-link-name"), QStringLiteral("Kept")})
                 .exitCode,
             0);
    fillIn(command, {{QStringLiteral("EXE"), exe},
                     {QStringLiteral("DIR"), folder},
                     {QStringLiteral("PNG"), dir.filePath(QStringLiteral("p.png"))},
                     {QStringLiteral("TEXT.ico"), dir.filePath(QStringLiteral("TEXT.ico"))},
                     {QStringLiteral("RO.ico"), readOnly}});
    const auto before = snapshot(dir.path());
    // Kept apart from the snapshot: the tool must not have lifted the read-only mark on its way,
    // even if the content stayed the same.
    const auto mode = QFile::permissions(readOnly);
    const auto r = run(cli(), c + command);
    QVERIFY2(r.exitCode == 2, r.err.constData());
    QVERIFY2(r.err.startsWith("kvt-appinfo: error: ") && r.err.count('\n') == 1, r.err.constData());
    QVERIFY2(r.err.contains(saying), r.err.constData());
    QVERIFY(snapshot(dir.path()) == before);
    QCOMPARE(QFile::permissions(readOnly), mode);
}

// The advice names the command that mends the fault. set-icon helps when the stored icon is lost,
// and set-exe when the executable is gone or is something else.
void CliTest::failedApplyAdvisesWhatCanWork_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("advice");
    QTest::newRow("the stored icon deleted") << "icon deleted" << QByteArray("'set-icon'");
    QTest::newRow("a text file as the executable") << "text exe" << QByteArray("'set-exe'");
    QTest::newRow("the executable gone") << "exe gone" << QByteArray("'set-exe'");
}

// A failed apply that another plain run cannot mend says what will.
void CliTest::failedApplyAdvisesWhatCanWork()
{
    QFETCH(QString, fault);
    QFETCH(QByteArray, advice);
    QTemporaryDir dir;
    const QStringList c {QStringLiteral("-C"), dir.path()};
    QVERIFY2(setExeAndIcon(dir.path(), QStringLiteral("a.png"), Qt::darkCyan).isEmpty(), "setup");
    // The name is the one writeSampleExe gives, which setExeAndIcon has stored in the settings.
    const QString exe = dir.filePath(QStringLiteral("sample.exe"));
    // The folder holds the icon that was just set; its name is not known here, so whatever files
    // are there are removed.
    if (fault == QLatin1String("icon deleted")) {
        for (const QFileInfo &f :
             QDir(dir.filePath(QStringLiteral("icon"))).entryInfoList(QDir::Files))
            QVERIFY(QFile::remove(f.absoluteFilePath()));
    } else if (fault == QLatin1String("text exe")) {
        QVERIFY(kvt::test::writeAll(exe, "plain text, not an executable"));
    } else {
        QVERIFY(QFile::remove(exe));
    }
    const auto r = run(cli(), c + QStringList {QStringLiteral("apply")});
    QCOMPARE(r.exitCode, 1);
    // A missing icon file ends the request; anything else leaves it pending.
    QVERIFY2(r.err.count('\n') == 1
                 && r.err.contains("still requested") != (fault == QLatin1String("icon deleted")),
             r.err.constData());
    // The quotes belong to the expected text: the command is set off in the message, ready to be
    // typed.
    QVERIFY2(r.err.contains(advice), r.err.constData());
}

// Four files that --copy has to refuse. The first is a perfectly good picture, but --copy asks for
// a file that is an icon already, so the format counts here.
void CliTest::setIconCopyRefusesWhatApplyCannotUse_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("reason");
    QImage image(20, 20, QImage::Format_ARGB32);
    image.fill(Qt::green);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    QTest::newRow("a PNG file") << png << QByteArray("is not a usable icon file");
    QByteArray cursor = kvt::test::icoFile(1);
    // The third byte belongs to the type field of the file's header, which is 1 for icons and 2
    // for cursors. The two formats are alike otherwise, so nothing else would give the file away.
    cursor[2] = 2;
    QTest::newRow("a cursor file") << cursor << QByteArray("cursor file");
    // The header takes 6 bytes and a directory entry 16, so a cut after 15 bytes falls in the
    // middle of the first entry.
    QTest::newRow("directory cut short")
        << kvt::test::icoFile(1).left(15) << QByteArray("is not a usable icon file");
    QByteArray past = kvt::test::icoFile(1);
    // Offset 18 is the 6 bytes of the header plus 12 within the first entry, where the position of
    // the image data is kept. 0x10000, or 65536, lies beyond the end of this small file.
    kvt::test::patch32(&past, 18, 0x10000);
    QTest::newRow("image past the end") << past << QByteArray("is not a usable icon file");
}

void CliTest::setIconCopyRefusesWhatApplyCannotUse()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, reason);
    QTemporaryDir dir;
    const QStringList c {QStringLiteral("-C"), dir.path()};
    // An icon is in use before the attempt. The snapshot then shows that a refusal leaves the old
    // icon and the request for it as they were.
    QCOMPARE(setExeAndIcon(dir.path(), QStringLiteral("a.png"), Qt::blue), QByteArray());
    const QString file = dir.filePath(QStringLiteral("candidate.ico"));
    QVERIFY(kvt::test::writeAll(file, content));
    const auto before = snapshot(dir.path());
    const auto r =
        run(cli(), c + QStringList {QStringLiteral("set-icon"), QStringLiteral("--copy"), file});
    QCOMPARE(r.exitCode, 1);
    // The prefix also proves that the refusal comes from the tool and is no message of an image
    // reader.
    QVERIFY2(r.err.startsWith("kvt-appinfo: error: "), r.err.constData());
    QVERIFY2(r.err.contains(reason), r.err.constData());
    QCOMPARE(r.err.count('\n'), 1);
    QCOMPARE(snapshot(dir.path()), before);
    // A well-formed icon file is taken, and the write takes it as well.
    QImage image(48, 48, QImage::Format_ARGB32);
    image.fill(Qt::red);
    // Takes the place of the refused file under the same path, so the content is the one thing
    // that changed between the two attempts.
    QVERIFY(image.save(file, "ICO"));
    const auto stored =
        run(cli(), c + QStringList {QStringLiteral("set-icon"), QStringLiteral("--copy"), file});
    QVERIFY2(stored.exitCode == 0, stored.err.constData());
    // The check at set-icon and the one at the write have to agree: a file accepted by the first
    // must not be turned down by the second.
    const auto applied = run(cli(), c + QStringList {QStringLiteral("apply")});
    QVERIFY2(applied.exitCode == 0, applied.err.constData());
}

// Without --force a picture that is already in use is left alone, request included. With it the
// icon is stored anew under a new name and the request is set again.
void CliTest::setIconForceStoresAgain()
{
    QTemporaryDir dir;
    const QStringList c {QStringLiteral("-C"), dir.path()};
    const QString ini = dir.filePath(QStringLiteral("AppInfo.ini"));
    const QString png = writePng(dir.path(), QStringLiteral("a.png"), Qt::darkYellow);
    QCOMPARE(run(cli(), c + QStringList {QStringLiteral("set-icon"), png}).exitCode, 0);
    const QString first =
        QSettings(ini, QSettings::IniFormat).value(QStringLiteral("ico_name")).toString();
    // The request is switched off so that the next two runs can be told apart: the plain one has
    // to leave it off, the forced one has to bring it back.
    QCOMPARE(run(cli(), c
                            + QStringList {QStringLiteral("set-flags"), QStringLiteral("--icon"),
                                           QStringLiteral("off")})
                 .exitCode,
             0);
    const auto same = run(cli(), c + QStringList {QStringLiteral("set-icon"), png});
    QCOMPARE(same.exitCode, 0);
    QVERIFY(same.out.contains("already in use"));
    // "Already in use" means nothing is to be done, so a flag the user has switched off must stay
    // off.
    QCOMPARE(
        QSettings(ini, QSettings::IniFormat).value(QStringLiteral("is_modify_app_ico")).toBool(),
        false);
    const auto forced =
        run(cli(), c + QStringList {QStringLiteral("set-icon"), QStringLiteral("--force"), png});
    QVERIFY2(forced.exitCode == 0, forced.err.constData());
    QSettings s(ini, QSettings::IniFormat);
    const QString second = s.value(QStringLiteral("ico_name")).toString();
    // A new name although the picture is the same, so the name does not follow from the content
    // alone.
    QVERIFY(!second.isEmpty() && second != first);
    QCOMPARE(s.value(QStringLiteral("is_modify_app_ico")).toBool(), true);
    // The checksum is that of the picture file's bytes as the user gave it, not of the icon made
    // from it. Repeating set-icon with the same file can be recognised by it.
    QCOMPARE(
        s.value(QStringLiteral("ico_md5")).toString(),
        QString::fromLatin1(
            QCryptographicHash::hash(kvt::test::readAll(png), QCryptographicHash::Md5).toHex()));
    // The earlier icon has to go once the new one is in the settings; otherwise each forced run
    // would leave another file behind.
    QCOMPARE(QDir(dir.filePath(QStringLiteral("icon"))).entryList(QDir::Files),
             QStringList {second});
}

void CliTest::demoRerunsIntoItsFolder_data()
{
    QTest::addColumn<QString>("extra"); // a file of someone else's in the folder, or empty
    // An empty name adds no file, and the second run is expected to succeed. The two other rows
    // expect a refusal, in the folder itself and one level below.
    QTest::newRow("the demo's own files") << QString();
    QTest::newRow("someone else's file beside them") << QStringLiteral("notes.txt");
    QTest::newRow("someone else's file in the icon folder") << QStringLiteral("icon/mine.ico");
}

void CliTest::demoRerunsIntoItsFolder()
{
    QFETCH(QString, extra);
    QTemporaryDir dir;
    // --keep names the folder the demo leaves its files in. Here it is one that exists and is
    // empty.
    const QStringList demo {QStringLiteral("demo"), QStringLiteral("--keep"), dir.path()};
    const auto first = run(cli(), demo);
    QVERIFY2(first.exitCode == 0, QByteArray(first.out + first.err).constData());
    if (!extra.isEmpty())
        QVERIFY(kvt::test::writeAll(dir.filePath(extra), "mine"));
    const auto before = snapshot(dir.path());
    const auto again = run(cli(), demo);
    // A demo that cleans its folder could delete files that are not its own. It has to notice them
    // before it touches anything, which the unchanged snapshot shows.
    if (!extra.isEmpty()) {
        QCOMPARE(again.exitCode, 1);
        QVERIFY2(again.err.startsWith("kvt-appinfo: error: cannot run the demo in "),
                 again.err.constData());
        QCOMPARE(again.err.count('\n'), 1);
        QCOMPARE(snapshot(dir.path()), before);
        return;
    }
    QVERIFY2(again.exitCode == 0, QByteArray(again.out + again.err).constData());
    QVERIFY(again.out.contains("Resources after"));
    // The picture is read back from the second run's result, so its size shows that the demo went
    // all the way through.
    QCOMPARE(QImage(dir.filePath(QStringLiteral("carried-icon.png"))).size(), QSize(128, 128));
    // One icon file: the earlier run's was removed, not kept beside the new one.
    QCOMPARE(QDir(dir.filePath(QStringLiteral("icon"))).entryList(QDir::Files).size(), 1);
    // Proves that the second run did its work again and did not just report what was lying there.
    QVERIFY(snapshot(dir.path()) != before);
}

void CliTest::completion_data()
{
    // An empty last word means that the cursor stands after a space, where everything that fits
    // the position is offered.
    QTest::addColumn<QStringList>("words"); // the words typed; the last is being completed
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("absent");
    QTest::newRow("commands") << QStringList {QString()}
                              << QStringList {QStringLiteral("show"), QStringLiteral("apply"),
                                              QStringLiteral("shortcut"), QStringLiteral("demo")}
                              << QStringList {QStringLiteral("Commands:")};
    QTest::newRow("commands starting with se")
        << QStringList {QStringLiteral("se")}
        << QStringList {QStringLiteral("set-exe"), QStringLiteral("set-flags"),
                        QStringLiteral("set-icon"), QStringLiteral("set-link-name")}
        << QStringList {QStringLiteral("show")};
    // The word after -C is a folder and must not be taken for the command; the command is looked
    // for behind it.
    QTest::newRow("after -C DIR") << QStringList {QStringLiteral("-C"), QStringLiteral("/tmp"),
                                                  QStringLiteral("ap")}
                                  << QStringList {QStringLiteral("apply")} << QStringList();
    QTest::newRow("top-level options")
        << QStringList {QStringLiteral("--")}
        << QStringList {QStringLiteral("--help"), QStringLiteral("--version")} << QStringList();
    QTest::newRow("set-icon options")
        << QStringList {QStringLiteral("set-icon"), QStringLiteral("--")}
        << QStringList {QStringLiteral("--copy"), QStringLiteral("--force"),
                        QStringLiteral("--help")}
        << QStringList {QStringLiteral("--json")};
    QTest::newRow("show options") << QStringList {QStringLiteral("show"), QStringLiteral("--")}
                                  << QStringList {QStringLiteral("--json")}
                                  << QStringList {QStringLiteral("--copy")};
    // After an option that takes a value the offer consists of its values, not of further options.
    QTest::newRow("set-flags values")
        << QStringList {QStringLiteral("set-flags"), QStringLiteral("--icon"), QString()}
        << QStringList {QStringLiteral("on"), QStringLiteral("off")} << QStringList();
    QTest::newRow("shortcut subcommands")
        << QStringList {QStringLiteral("shortcut"), QString()}
        << QStringList {QStringLiteral("create"), QStringLiteral("show"), QStringLiteral("sweep")}
        << QStringList();
    QTest::newRow("shortcut create options")
        << QStringList {QStringLiteral("shortcut"), QStringLiteral("create"), QStringLiteral("--")}
        << QStringList {QStringLiteral("--exe"), QStringLiteral("--dir"), QStringLiteral("--name"),
                        QStringLiteral("--icon")}
        << QStringList {QStringLiteral("--dry-run"), QStringLiteral("--json")};
    QTest::newRow("after -CDIR") << QStringList {QStringLiteral("-C/tmp"), QStringLiteral("ap")}
                                 << QStringList {QStringLiteral("apply")} << QStringList();
    QTest::newRow("edit options") << QStringList {QStringLiteral("edit"), QStringLiteral("--")}
                                  << QStringList {QStringLiteral("--icon"),
                                                  QStringLiteral("--version-string"),
                                                  QStringLiteral("--output"),
                                                  QStringLiteral("--dry-run"),
                                                  QStringLiteral("--json")}
                                  << QStringList {QStringLiteral("--copy")};
    // `help` is followed by a command's name, so the names are offered a second time there.
    QTest::newRow("help's command")
        << QStringList {QStringLiteral("help"), QStringLiteral("ex")}
        << QStringList {QStringLiteral("extract-icon")} << QStringList {QStringLiteral("edit")};
    QTest::newRow("shortcut sweep options")
        << QStringList {QStringLiteral("shortcut"), QStringLiteral("sweep"), QStringLiteral("--")}
        << QStringList {QStringLiteral("--dry-run")} << QStringList {QStringLiteral("--exe")};
    // The run's folder holds app.exe: a value that is no file offers no file names.
    QTest::newRow("execution levels")
        << QStringList {QStringLiteral("edit"), QStringLiteral("--execution-level"), QString()}
        << QStringList {QStringLiteral("asInvoker"), QStringLiteral("highestAvailable"),
                        QStringLiteral("requireAdministrator")}
        << QStringList {QStringLiteral("app.exe")};
    QTest::newRow("a version is no file")
        << QStringList {QStringLiteral("edit"), QStringLiteral("--file-version"), QString()}
        << QStringList() << QStringList {QStringLiteral("app.exe")};
    QTest::newRow("a group is no file")
        << QStringList {QStringLiteral("extract-icon"), QStringLiteral("--icon-group"), QString()}
        << QStringList() << QStringList {QStringLiteral("app.exe")};
    // Checks the narrowing by what is typed so far: both offers begin with "--si", and the other
    // options of the command have to be gone.
    QTest::newRow("edit's signing options")
        << QStringList {QStringLiteral("edit"), QStringLiteral("--si")}
        << QStringList {QStringLiteral("--sign"), QStringLiteral("--sign-password-file")}
        << QStringList {QStringLiteral("--icon")};
    QTest::newRow("apply options") << QStringList {QStringLiteral("apply"), QStringLiteral("--")}
                                   << QStringList {QStringLiteral("--remove-signature")}
                                   << QStringList {QStringLiteral("--json")};
}

// Calls the completion function without an interactive shell: it fills the variables that bash
// would fill, runs the function, and prints the offers one to a line.
void CliTest::completion()
{
    QFETCH(QStringList, words);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, absent);
    // COMP_WORDS as bash gives it to the function; the program is this build's tool.
    QString script =
        QStringLiteral("source \"$1\"; shift; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); "
                       "_kvt_appinfo; printf '%s\\n' \"${COMPREPLY[@]}\"");
    // The run's folder holds one file, so an offer of file names in the wrong place is seen as
    // "app.exe".
    QTemporaryDir dir;
    QVERIFY(kvt::test::touch(dir.filePath(QStringLiteral("app.exe"))));
    // After the script's text the first word becomes $0, the next $1, the completion file, which
    // shift then removes. What is left is the tool and the words typed, and the last index is the
    // one being completed: for the tool, "set-icon" and "--" that is 3 words and index 2.
    const auto r = run(QStringLiteral("bash"),
                       QStringList {QStringLiteral("-c"), script, QStringLiteral("bash"),
                                    completionScript(), cli()}
                           + words,
                       dir.path());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    // With no offers printf still prints one empty line. It is dropped here, so the list is truly
    // empty.
    const QStringList offered =
        QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &e : expected)
        QVERIFY2(offered.contains(e),
                 qPrintable(e + QStringLiteral(" not in: ") + offered.join(QLatin1Char(' '))));
    for (const QString &a : absent)
        QVERIFY2(!offered.contains(a),
                 qPrintable(a + QStringLiteral(" in: ") + offered.join(QLatin1Char(' '))));
    // The rows name just a few commands. For the empty first word the count is also compared with
    // the top-level help, so a command missing from the script is noticed.
    if (words.size() == 1 && words.first().isEmpty())
        QCOMPARE(offered.size(), commandNames().size());
}

void CliTest::manualPage()
{
    // Set by the build when it can make the page; empty or without a file means that there is
    // nothing to check.
    const QString page = kvt::test::env("KVT_CLI_MAN");
    if (page.isEmpty() || !QFile::exists(page))
        QSKIP("help2man is not installed, so no manual page was made");
    const QByteArray text = kvt::test::readAll(page);
    // Either start will do: a comment line, as generators put in front, or the title line
    // somewhere in the text.
    QVERIFY(text.startsWith(".\\\"") || text.contains(".TH KVT-APPINFO \"1\""));
    QVERIFY(text.contains(".SH SYNOPSIS"));
    QVERIFY(text.contains(".SH OPTIONS"));
    // In the source of a manual page a hyphen that is to be typed is written as "\-". The searches
    // for options and commands below have to use that spelling.
    QVERIFY(text.contains("\\-\\-version"));
    // replace() is applied to the name before it is joined to the rest, so "set-icon" is searched
    // for as "kvt\-appinfo set\-icon".
    for (const QString &name : commandNames())
        QVERIFY2(text.contains(QByteArray("kvt\\-appinfo " + name.toUtf8().replace("-", "\\-"))),
                 qPrintable(name));
    // Each command a subsection, its options a table; the sections a manual page has.
    for (const QString &name : commandNames())
        QVERIFY2(text.contains(QByteArray(".SS \"The " + name.toUtf8() + " command:\"")),
                 qPrintable(name));
    // An option as an entry of a tagged list, with its name in bold on the line after the tag.
    // Help text in a layout the generator does not understand would end up in running text and
    // fail here.
    QVERIFY(text.contains(".TP\n\\fB\\-\\-dry\\-run\\fR"));
    for (const char *section : {".SH \"JSON OUTPUT\"", ".SH EXAMPLES", ".SH FILES",
                                ".SH ENVIRONMENT", ".SH \"EXIT STATUS\"", ".SH \"SEE ALSO\""})
        QVERIFY2(text.contains(section), section);
    QVERIFY(text.contains("AppInfo.ini") && text.contains("./icon/"));
    // man itself reads it, when it is there.
    const auto shown = run(QStringLiteral("man"), {QStringLiteral("-l"), page});
    // Where man is missing or cannot show the page, the test says nothing; the checks on the
    // page's source above hold in any case.
    if (shown.exitCode == 0)
        QVERIFY(shown.out.contains("set-icon"));
}

void CliTest::commandLineConventions_data()
{
    // "DIR" stands for the run's folder, "SUB" for a folder "sub" in it, "EXE" for a sample
    // executable. `shown` is what `show` prints afterwards, when not empty.
    QTest::addColumn<QStringList>("args");
    // out, err and shown are pieces of text to be found, not whole outputs. An empty one is
    // contained in any text and so checks nothing.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<QByteArray>("shown");
    // Splits at single spaces, which keeps the rows readable but means that no argument of this
    // table can hold a space.
    const auto words = [](const char *text) {
        return QString::fromLatin1(text).split(QLatin1Char(' '));
    };
    QTest::newRow("--opt=value") << words("set-flags --icon=on") << 0 << QByteArray()
                                 << QByteArray() << QByteArray("is_modify_app_ico=true");
    // Everything after "--" is a plain value, so a name that looks like an option can be stored.
    QTest::newRow("-- ends the options") << words("set-link-name -- --help") << 0 << QByteArray()
                                         << QByteArray() << QByteArray("link_file_name=--help");
    // The change goes to the folder "sub". The line end in the expected text makes sure that the
    // run's own folder still has an empty name, and not one that merely starts the same.
    QTest::newRow("-CDIR") << words("-CSUB set-link-name x") << 0 << QByteArray() << QByteArray()
                           << QByteArray("link_file_name=\n");
    // The second folder is taken relative to the first, so the two together give the folder "sub"
    // inside the run's folder.
    QTest::newRow("-C is cumulative") << words("-C DIR -C sub show") << 0
                                      << QByteArray("/sub/icon/") << QByteArray() << QByteArray();
    QTest::newRow("option after the operand")
        << words("resources EXE --json") << 0 << QByteArray("{\"file\":") << QByteArray()
        << QByteArray();
    QTest::newRow("option before the operand")
        << words("resources --json EXE") << 0 << QByteArray("{\"file\":") << QByteArray()
        << QByteArray();
    QTest::newRow("flag given twice")
        << words("show --json --json") << 0 << QByteArray("{") << QByteArray() << QByteArray();
    // Two values contradict each other, and neither is chosen. That the flag still reads false
    // shows that the first one was not saved before the second was seen.
    QTest::newRow("one-value option given twice")
        << words("set-flags --icon on --icon off") << 2 << QByteArray()
        << QByteArray("--icon may be given only once") << QByteArray("is_modify_app_ico=false");
    // The option itself may be repeated, once for each id; it is the same id with two texts that
    // is refused.
    QTest::newRow("the same string id twice")
        << words("edit --string 7=Hi --string 7=Ho EXE") << 2 << QByteArray()
        << QByteArray("--string 7 is given twice") << QByteArray();
    QTest::newRow("the same version string twice")
        << words("edit EXE --version-string A=1 --version-string A=2") << 2 << QByteArray()
        << QByteArray("--version-string A is given twice") << QByteArray();
    QTest::newRow("a flag with a value") << words("show --json=yes") << 2 << QByteArray()
                                         << QByteArray("--json takes no value") << QByteArray();
    QTest::newRow("a short unknown option") << words("resources -q EXE") << 2 << QByteArray()
                                            << QByteArray("unknown option '-q'") << QByteArray();
    // The suggestion is part of the message and is given as the user would type it, with the
    // dashes.
    QTest::newRow("unknown option, the nearest suggested")
        << words("show --jsn") << 2 << QByteArray()
        << QByteArray("unknown option '--jsn'; did you mean '--json'?") << QByteArray();
    QTest::newRow("unknown command, the nearest suggested")
        << words("aply") << 2 << QByteArray()
        << QByteArray("unknown command 'aply'; did you mean 'apply'?") << QByteArray();
    // A letter missing at the end counts as a near miss like one in the middle.
    QTest::newRow("unknown command, one letter short")
        << words("set-ico") << 2 << QByteArray() << QByteArray("did you mean 'set-icon'?")
        << QByteArray();
    QTest::newRow("unknown shortcut command")
        << words("shortcut crate") << 2 << QByteArray()
        << QByteArray("unknown shortcut command 'crate'; did you mean 'create'?") << QByteArray();
    QTest::newRow("help COMMAND") << words("help apply") << 0
                                  << QByteArray("usage: kvt-appinfo apply") << QByteArray()
                                  << QByteArray();
    QTest::newRow("help for a subcommand")
        << words("shortcut create --help") << 0 << QByteArray("usage: kvt-appinfo shortcut create")
        << QByteArray() << QByteArray();
    // The missing option is named, so the user need not compare the line with the usage text.
    QTest::newRow("a required option missing")
        << words("shortcut create --exe EXE --dir DIR") << 2 << QByteArray()
        << QByteArray("--icon is required") << QByteArray();
}

void CliTest::commandLineConventions()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(QByteArray, shown);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    const QString exe = writeSampleExe(dir.path());
    // The folder names are absolute, so "-CSUB" becomes "-C" with a full path behind it, in one
    // argument as the row intends.
    fillIn(args, {{QStringLiteral("EXE"), exe},
                  {QStringLiteral("DIR"), dir.path()},
                  {QStringLiteral("SUB"), dir.filePath(QStringLiteral("sub"))}});
    // Started inside the folder, because most rows give no -C and work on the current directory.
    const auto r = run(cli(), args, dir.path());
    QVERIFY2(r.exitCode == exitCode, r.err.constData());
    QVERIFY2(r.out.contains(out), r.out.constData());
    QVERIFY2(r.err.contains(err), r.err.constData());
    // Rules for all rows on top of their own texts: success is silent on standard error, and bad
    // usage gives one error, not a chain of them.
    if (exitCode == 0)
        QVERIFY2(r.err.isEmpty(), r.err.constData());
    if (exitCode == 2)
        QVERIFY2(r.err.count("kvt-appinfo: error: ") == 1, r.err.constData());
    if (!shown.isEmpty()) {
        // A second run without -C reads the folder the first was started in, so it sees what was
        // saved there, or that nothing was.
        const auto s = run(cli(), {QStringLiteral("show")}, dir.path());
        QVERIFY2(s.out.contains(shown), s.out.constData());
    }
}

void CliTest::errorLinesEscapeWhatTheyName_data()
{
    // The layers below give clauses naming the file as it is; the tool's line escapes it
    // and ends without a full stop.
    QTest::addColumn<QStringList>("args"); // "NAME" stands for a missing file "a<LF>b.exe"
    // The four commands reach the missing file through different code, but the line the user sees
    // has to follow the same rules.
    QTest::newRow("resources") << QStringList {QStringLiteral("resources"), QStringLiteral("NAME")};
    QTest::newRow("version") << QStringList {QStringLiteral("version"), QStringLiteral("NAME")};
    QTest::newRow("edit") << QStringList {QStringLiteral("edit"), QStringLiteral("--string"),
                                          QStringLiteral("1=x"), QStringLiteral("NAME")};
    QTest::newRow("set-icon") << QStringList {QStringLiteral("set-icon"), QStringLiteral("NAME")};
}

void CliTest::errorLinesEscapeWhatTheyName()
{
    QFETCH(QStringList, args);
    QTemporaryDir dir;
    // The name gets a real line feed. Printed as it is, it would break the message in two, and the
    // second half could pass for a message of its own.
    args.replaceInStrings(QStringLiteral("NAME"), QStringLiteral("a\nb.exe"));
    const auto r = run(cli(), args, dir.path());
    QCOMPARE(r.exitCode, 1);
    // Counting the line ends is the actual test of the escaping: one of them ends the message, and
    // a second could only come from the name.
    QVERIFY2(r.err.startsWith("kvt-appinfo: error: ") && r.err.count('\n') == 1, r.err.constData());
    QVERIFY2(r.err.contains("a\\nb.exe"), r.err.constData());
    QVERIFY2(!r.err.endsWith(".\n"), r.err.constData());
}

void CliTest::outputThatCannotBeWrittenFails_data()
{
    QTest::addColumn<QStringList>("args"); // "EXE" stands for a sample executable
    QTest::newRow("resources") << QStringList {QStringLiteral("resources"), QStringLiteral("EXE")};
    QTest::newRow("version --json")
        << QStringList {QStringLiteral("version"), QStringLiteral("--json"), QStringLiteral("EXE")};
    QTest::newRow("--help") << QStringList {QStringLiteral("--help")};
    QTest::newRow("show") << QStringList {QStringLiteral("show")};
}

// A command whose output is lost must not report success, or a script would take a cut-off file
// for a complete one.
void CliTest::outputThatCannotBeWrittenFails()
{
    QFETCH(QStringList, args);
    // On Linux this device can be opened like a file and refuses what is written to it as if the
    // disk were full. Other systems may not have it.
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full here");
    QTemporaryDir dir;
    args.replaceInStrings(QStringLiteral("EXE"), writeSampleExe(dir.path()));
    // Started directly and not through run(), because the output has to go into the device instead
    // of being collected.
    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.setStandardOutputFile(QStringLiteral("/dev/full"));
    p.start(cli(), args);
    QVERIFY(p.waitForFinished(60000));
    const QByteArray err = p.readAllStandardError();
    QCOMPARE(p.exitCode(), 1);
    // The commands print in different ways, text, JSON and help, and all have to end with the same
    // message, given once.
    QVERIFY2(err.startsWith("kvt-appinfo: error: write error: ") && err.count('\n') == 1,
             err.constData());
}

// Creates no GUI application, so the tests run without a display. QImage and QColor work that way;
// QPixmap would not. The line after it takes in the code moc makes for the class, which is needed
// because the class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(CliTest)
#include "tst_cli.moc"
