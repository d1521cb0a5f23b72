// SPDX-License-Identifier: MIT
// Desktop launchers (".desktop") for a program that is not a Windows executable: the
// sweep deletes the ones that start it, the builder makes one, and the tool's shortcut
// commands handle them as they handle shell links. A private desktop and XDG folders.
#include <KVT_ModifyAppInfoBase.h>

#include "apply/desktop_entries_p.h"
#include "apply/desktop_sweep_p.h"
#include "common/shortcut_builder_p.h"
#include "desktop_test_support_p.h"
#include "platform/shell_link_p.h"

#include <QtCore/QProcessEnvironment>
#include <QtGui/QImage>

#include <sys/stat.h>

using kvt::test::PrivateDesktop;

namespace {
// Sweep results are compared with these paths as plain strings, so the path is joined with one
// slash and not normalised.
QString at(const PrivateDesktop &d, const QString &relative)
{
    return d.desktop() + QLatin1Char('/') + relative;
}

// Puts `exec` into the Exec line verbatim, so a caller that needs quotes or field codes writes
// them itself. A `%U` in it survives, because arg() does not rescan the text it has just inserted.
// The text ends in a newline inside the group, which lets callers append further keys such as
// `Icon=old\n`.
QByteArray launcherFor(const QString &exec)
{
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=L\nExec=%1\n")
        .arg(exec)
        .toUtf8();
}

// Root reads and writes everything: the row runs again in a child as nobody, whose result
// is the row's.
#define RUN_ROW_AS_NOBODY_WHEN_ROOT(whyNot)                                                        \
    do {                                                                                           \
        if (kvt::test::isRoot()) {                                                                 \
            if (!kvt::test::canRunUnprivileged())                                                  \
                QFAIL(whyNot);                                                                     \
            const auto child = kvt::test::rerunRowUnprivileged();                                  \
            QVERIFY2(child.exitCode == 0, QByteArray(child.out + child.err).constData());          \
            return;                                                                                \
        }                                                                                          \
    } while (false)

// A request outlives a single run of the tool: set-exe, set-icon and apply work on the same one
// only when they are given the same `work`.
kvt::test::ProcessResult toolIn(const QString &work, const QStringList &args)
{
    return kvt::test::runTool(work, args);
}

// Asks, through the tool run in `work`, for a red icon on `exe`.
bool requestRedIcon(const QString &work, const QString &exe)
{
    // The image is saved straight into `work`, and QImage::save creates no folders, so the caller
    // has to make that folder first.
    const QString png = work + QStringLiteral("/red.png");
    QImage red(32, 32, QImage::Format_ARGB32);
    red.fill(Qt::red);
    // The && chain keeps the order and stops at the first failure: no set-exe without a picture,
    // no set-icon without a program. False therefore means that the request may be incomplete.
    return red.save(png, "PNG") && toolIn(work, {QStringLiteral("set-exe"), exe}).exitCode == 0
           && toolIn(work, {QStringLiteral("set-icon"), png}).exitCode == 0;
}

} // namespace

// Qt Test runs the slots in the order declared here and calls each `_data` slot before its
// namesake, which then runs once per row. No state is kept in the class: every test builds its own
// PrivateDesktop, so rows cannot see each other's files.
class DesktopLaunchersTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sweepDeletesLaunchersOfTheProgram_data();
    void sweepDeletesLaunchersOfTheProgram();
    void sweepStaysInTheDesktopTree();
    void sweepSkipsWhatItCannotRead_data();
    void sweepSkipsWhatItCannotRead();
    void builderMakesALauncher_data();
    void builderMakesALauncher();
    void oldLauncherSurvivesAFailure();
    void windowsExecutableStillGetsALink();
    void toolHandlesLaunchers();
    void desktopDemoInstallsIntoItsOwnFolder();
    void applyLeavesAnEntryItMayNotWrite_data();
    void applyLeavesAnEntryItMayNotWrite();
    void oneRefusedEntryDoesNotStopTheOthers_data();
    void oneRefusedEntryDoesNotStopTheOthers();
};

// The rows hold placeholders because the programs' paths are known only once the test body has
// made its private desktop.
void DesktopLaunchersTest::sweepDeletesLaunchersOfTheProgram_data()
{
    QTest::addColumn<QString>("file"); // below the desktop
    QTest::addColumn<QByteArray>("text"); // @APP@: the program's path, @OTHER@ another's
    QTest::addColumn<bool>("deleted");
    QTest::newRow("plain Exec") << QStringLiteral("app.desktop")
                                << launcherFor(QStringLiteral("@APP@")) << true;
    QTest::newRow("quoted, with a field code")
        << QStringLiteral("quoted.desktop") << launcherFor(QStringLiteral("\"@APP@\" %U")) << true;
    QTest::newRow("in a subfolder")
        << QStringLiteral("Games/app.desktop") << launcherFor(QStringLiteral("@APP@ %f")) << true;
    // `prog` has to be the file name the test body gives its program. The entry holds no path at
    // all, so the sweep must look the name up to learn that it is the same program.
    QTest::newRow("bare name on PATH")
        << QStringLiteral("path.desktop") << launcherFor(QStringLiteral("prog %U")) << true;
    // The program appears here only as an argument of another one. A plain text search for its
    // path would wrongly delete this launcher.
    QTest::newRow("another program") << QStringLiteral("other.desktop")
                                     << launcherFor(QStringLiteral("@OTHER@ \"@APP@\"")) << false;
    QTest::newRow("TryExec only: not what it starts")
        << QStringLiteral("tryexec.desktop")
        << QByteArray("[Desktop Entry]\nType=Application\nName=T\nTryExec=@APP@\nExec=@OTHER@\n")
        << false;
    // The Exec key stands before the group header and so belongs to no group. The file is kept
    // although the path in it is right.
    QTest::newRow("malformed") << QStringLiteral("broken.desktop")
                               << QByteArray("Exec=@APP@\n[Desktop Entry]\nType=Application\n")
                               << false;
    // The opening quote is never closed, so the command line cannot be split reliably, and the
    // launcher is left alone.
    QTest::newRow("unclosed quote")
        << QStringLiteral("unclosed.desktop") << launcherFor(QStringLiteral("\"@APP@")) << false;
    // The byte E9 would start a three-byte UTF-8 sequence, but a newline follows it, so the text
    // does not decode. The Exec line by itself would match.
    QTest::newRow("not UTF-8") << QStringLiteral("latin1.desktop")
                               << QByteArray("[Desktop Entry]\nName=\xe9\nExec=@APP@\n") << false;
    // The suffix is matched by case, so `.DESKTOP` does not count as a launcher even with a
    // matching Exec.
    QTest::newRow("upper-case suffix")
        << QStringLiteral("upper.DESKTOP") << launcherFor(QStringLiteral("@APP@")) << false;
    // To reach the program, the sweep has to step over env itself, its `-i` option and the
    // assignment `A=1`.
    QTest::newRow("through env") << QStringLiteral("env.desktop")
                                 << launcherFor(QStringLiteral("env -i A=1 @APP@ %U")) << true;
    // The program is named inside the one quoted argument of `-c`, behind the shell's own `exec`,
    // so that string has to be split a second time.
    QTest::newRow("through sh -c")
        << QStringLiteral("shell.desktop")
        << launcherFor(QStringLiteral("sh -c \"exec @APP@ --x\"")) << true;
}

void DesktopLaunchersTest::sweepDeletesLaunchersOfTheProgram()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, text);
    QFETCH(bool, deleted);
    PrivateDesktop d;
    QVERIFY(d.isValid());
    const QString app = d.program(QStringLiteral("prog"));
    const QString other = d.program(QStringLiteral("other"));
    // QFETCH gave this row its own copy, so replacing in place leaves the table alone. A row
    // without a placeholder, such as the bare name, passes through unchanged.
    text.replace("@APP@", QFile::encodeName(app));
    text.replace("@OTHER@", QFile::encodeName(other));
    QVERIFY(kvt::test::touch(at(d, file), text));
    // A shell link to the program is still swept beside the launchers, one to another kept.
    QVERIFY(kvt::platform::createShellLink(app, at(d, QStringLiteral("app.lnk"))));
    // This launcher is the control for every row: it is well formed and starts something else, so
    // a sweep that deletes too much fails even where the row's own file should go.
    QVERIFY(kvt::test::touch(at(d, QStringLiteral("keep.desktop")),
                             launcherFor(QFile::decodeName(QFile::encodeName(other)))));

    const kvt::apply::SweepOutcome out = kvt::apply::sweepDesktop(d.desktop(), app);
    // Expected are the folders that lost a file. The desktop is in from the start because
    // `app.lnk` goes in every row. `Games/app.desktop` adds the `Games` folder, while for
    // `app.desktop` the insert repeats the desktop and the set keeps one element.
    QSet<QString> folders {d.desktop()};
    QStringList matches;
    if (deleted) {
        folders.insert(QFileInfo(at(d, file)).path());
        matches << at(d, file);
    }
    matches << at(d, QStringLiteral("app.lnk"));
    QCOMPARE(out.folders, folders);
    // The order of the matches is not part of what is tested, so both lists are sorted; `out` is
    // const, hence the copy.
    QStringList got = out.matches;
    got.sort();
    matches.sort();
    QCOMPARE(got, matches);
    QVERIFY(out.notDeleted.isEmpty());
    QCOMPARE(QFile::exists(at(d, file)), !deleted);
    QVERIFY(!QFile::exists(at(d, QStringLiteral("app.lnk"))));
    QVERIFY(QFile::exists(at(d, QStringLiteral("keep.desktop"))));
}

// Covers both ways in which a symbolic link could mislead the walk: out of the desktop, and back
// into it.
void DesktopLaunchersTest::sweepStaysInTheDesktopTree()
{
    PrivateDesktop d;
    QVERIFY(d.isValid());
    const QString app = d.program(QStringLiteral("app"));
    const QString outside = d.root() + QStringLiteral("/elsewhere");
    QVERIFY(kvt::test::touch(outside + QStringLiteral("/app.desktop"), launcherFor(app)));
    // A walk that followed this link would reach the launcher in `elsewhere`, which starts the
    // program too and would be deleted.
    QVERIFY(QFile::link(outside, at(d, QStringLiteral("out"))));
    // This link leads back to the desktop itself. Following it would visit the same folder again
    // and again, and could report `a.desktop` a second time as `loop/a.desktop`.
    QVERIFY(QFile::link(d.desktop(), at(d, QStringLiteral("loop"))));
    QVERIFY(kvt::test::touch(at(d, QStringLiteral("a.desktop")), launcherFor(app)));

    const kvt::apply::SweepOutcome out = kvt::apply::sweepDesktop(d.desktop(), app);
    QVERIFY(!QFile::exists(at(d, QStringLiteral("a.desktop"))));
    QVERIFY(QFile::exists(outside + QStringLiteral("/app.desktop")));
    // Comparing the whole list shows that the launcher was reported once and under its direct
    // path.
    QCOMPARE(out.matches, QStringList {at(d, QStringLiteral("a.desktop"))});
}

// In the first row the locked item is the launcher itself; in the second it is the folder around
// it, so the sweep cannot even list the file.
void DesktopLaunchersTest::sweepSkipsWhatItCannotRead_data()
{
    QTest::addColumn<QString>("locked"); // made unreadable, below the desktop
    QTest::addColumn<QString>("launcher"); // a launcher of the program inside it (or it)
    QTest::newRow("an unreadable launcher")
        << QStringLiteral("locked.desktop") << QStringLiteral("locked.desktop");
    QTest::newRow("an unreadable folder")
        << QStringLiteral("Locked") << QStringLiteral("Locked/app.desktop");
}

void DesktopLaunchersTest::sweepSkipsWhatItCannotRead()
{
    QFETCH(QString, locked);
    QFETCH(QString, launcher);
    // Permission bits do not hold root back, so the checks below would fail there. The macro
    // returns from the function it stands in, so it has to be used in the test slot itself, and
    // before the desktop is made, as the child sets up its own.
    RUN_ROW_AS_NOBODY_WHEN_ROOT("root reads everything, and setpriv is missing");
    PrivateDesktop d;
    QVERIFY(d.isValid());
    const QString app = d.program(QStringLiteral("app"));
    QVERIFY(kvt::test::touch(at(d, launcher), launcherFor(app)));
    QVERIFY(kvt::test::touch(at(d, QStringLiteral("open.desktop")), launcherFor(app)));
    // An empty Permissions value clears all the bits, leaving mode 0.
    QVERIFY(QFile::setPermissions(at(d, locked), QFile::Permissions()));
    const kvt::apply::SweepOutcome out = kvt::apply::sweepDesktop(d.desktop(), app);
    // Restored before the first check, because a failing check returns at once and would leave the
    // item locked. The exists() test below needs it too: without the execute right on `Locked`, a
    // file inside looks missing. Hence ExeOwner, though a launcher has no use for it.
    QFile::setPermissions(at(d, locked), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(out.matches, QStringList {at(d, QStringLiteral("open.desktop"))});
    // What could not be read was not recognised as a launcher of the program, so it is not
    // reported as a failed deletion either.
    QVERIFY(out.notDeleted.isEmpty());
    QVERIFY(QFile::exists(at(d, launcher)));
    QVERIFY(!QFile::exists(at(d, QStringLiteral("open.desktop"))));
}

// An empty link name means that the program's file name is used.
void DesktopLaunchersTest::builderMakesALauncher_data()
{
    QTest::addColumn<QString>("program"); // below bin/
    QTest::addColumn<QString>("linkName");
    QTest::addColumn<QString>("file"); // the launcher's file name
    QTest::addColumn<QString>("name"); // its Name
    QTest::newRow("named after the program")
        << QStringLiteral("app") << QString() << QStringLiteral("app.desktop")
        << QStringLiteral("app");
    QTest::newRow("a name of its own")
        << QStringLiteral("app") << QStringLiteral("My App") << QStringLiteral("My App.desktop")
        << QStringLiteral("My App");
    // The suffix is not doubled in the file name, and it is dropped from the Name shown to the
    // user: `Mine.desktop` gives `Mine`.
    QTest::newRow("name already ending in .desktop")
        << QStringLiteral("app") << QStringLiteral("Mine.desktop") << QStringLiteral("Mine.desktop")
        << QStringLiteral("Mine");
    // Space, dollar sign and double quotes are special in an Exec value, so this path comes back
    // intact only if quoting and escaping are right. The link name checks that non-ASCII text
    // survives in both the file name and Name.
    QTest::newRow("a path to quote and escape")
        << QStringLiteral("my $dir/\"real\" app") << QStringLiteral("Ünïcode")
        << QStringLiteral("Ünïcode.desktop") << QStringLiteral("Ünïcode");
}

void DesktopLaunchersTest::builderMakesALauncher()
{
    QFETCH(QString, program);
    QFETCH(QString, linkName);
    QFETCH(QString, file);
    QFETCH(QString, name);
    PrivateDesktop d;
    QVERIFY(d.isValid());
    const QString exe = d.program(program);
    const QString icon = d.root() + QStringLiteral("/icon/app.ico");
    kvt::apply::ShortcutSpec spec;
    spec.setAppDir(QFileInfo(exe).path());
    spec.setAppFileName(QFileInfo(exe).fileName());
    spec.setLinkDir(d.desktop());
    spec.setLinkName(linkName);
    spec.setIconPath(icon);
    const QString path = at(d, file);
    // The path is known before anything is written; the checks below then expect the file exactly
    // there.
    QCOMPARE(spec.shortcutPath(), path);
    QVERIFY(spec.createShortcut());
    // The launcher is the sole entry, so no temporary file was left beside it.
    QCOMPARE(kvt::test::folderEntries(d.desktop()), QStringList {file});
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask drops the file type bits from st_mode. The cast gives both sides one type, which
    // QCOMPARE requires.
    QCOMPARE(st.st_mode & 0777, mode_t(0755));
    QCOMPARE(kvt::test::validationErrors(path), QString());

    // GLib reads the entry as an independent parser. Getting `exe` back from it shows that the
    // escaping is understood by others and not just undone by the project's own reader, which is
    // checked after it.
    const QJsonObject glib = kvt::test::glibEntry(path);
    QVERIFY2(glib.value(QStringLiteral("found")).toBool(),
             QJsonDocument(glib).toJson().constData());
    QCOMPARE(glib.value(QStringLiteral("program")).toString(), exe);
    QCOMPARE(glib.value(QStringLiteral("icon")).toString(), icon);
    QCOMPARE(glib.value(QStringLiteral("name")).toString(), name);

    kvt::platform::ShellLinkDetails details;
    QString why;
    QVERIFY2(kvt::apply::readShortcut(path, &details, &why), qPrintable(why));
    QCOMPARE(details.target, exe);
    QCOMPARE(details.iconLocation, icon);
    // What it makes, the sweep takes away again.
    const kvt::apply::SweepOutcome out = kvt::apply::sweepDesktop(d.desktop(), exe);
    QCOMPARE(out.matches, QStringList {path});
    QVERIFY(!QFile::exists(path));
}

// A failed replacement must cost the user nothing: the old launcher stays byte for byte, and the
// same spec can be used again.
void DesktopLaunchersTest::oldLauncherSurvivesAFailure()
{
    PrivateDesktop d;
    QVERIFY(d.isValid());
    const QString exe = d.program(QStringLiteral("app"));
    const QString path = at(d, QStringLiteral("app.desktop"));
    const QByteArray old = launcherFor(exe);
    QVERIFY(kvt::test::touch(path, old));
    kvt::apply::ShortcutSpec spec;
    spec.setAppDir(d.bin());
    spec.setAppFileName(QStringLiteral("app"));
    spec.setLinkDir(d.desktop());
    spec.setIconPath(QStringLiteral("/icons/new.ico"));
    // Only the replace step is overridden; the other steps keep their defaults, so the failure
    // comes at the point where the new file would take the old one's place.
    kvt::apply::ShortcutSteps failing;
    failing.replace = [](const QString &, const QString &) { return false; };
    spec.setSteps(failing);
    QVERIFY(!spec.createShortcut());
    // Brings the default steps back, so that the second createShortcut() can succeed.
    spec.setSteps({});
    QCOMPARE(kvt::test::readAll(path), old);
    QCOMPARE(kvt::test::folderEntries(d.desktop()), QStringList {QStringLiteral("app.desktop")});
    QVERIFY(spec.createShortcut());
    QVERIFY(kvt::test::readAll(path).contains("Icon=/icons/new.ico\n"));
}

void DesktopLaunchersTest::windowsExecutableStillGetsALink()
{
    PrivateDesktop d;
    QVERIFY(d.isValid());
    const QString exe = d.program(QStringLiteral("app.exe"));
    // `MZ` is the signature at the start of a Windows executable, so the file looks like one by
    // content as well as by name.
    QVERIFY(kvt::test::writeAll(exe, "MZ"));
    kvt::apply::ShortcutSpec spec;
    spec.setAppDir(d.bin());
    spec.setAppFileName(QStringLiteral("app.exe"));
    spec.setLinkDir(d.desktop());
    spec.setIconPath(QStringLiteral("/icons/app.ico"));
    // Nothing is created here; the path alone shows which kind was chosen. The link suffix is
    // added to the full file name, so `.exe` stays in it.
    QCOMPARE(spec.shortcutPath(), at(d, QStringLiteral("app.exe.lnk")));
}

void DesktopLaunchersTest::toolHandlesLaunchers()
{
    PrivateDesktop d;
    QVERIFY(d.isValid());
    const QString exe = d.program(QStringLiteral("app"));
    const QString work = d.root() + QStringLiteral("/work");
    QVERIFY(QDir().mkpath(work));
    // The desktop folder of QStandardPaths, as the desktop session names it.
    const QString config = d.root() + QStringLiteral("/config");
    QVERIFY(kvt::test::touch(config + QStringLiteral("/user-dirs.dirs"),
                             "XDG_DESKTOP_DIR=\"" + QFile::encodeName(d.desktop()) + "\"\n"));
    // Runs the tool with the private configuration, so that a command given no folder, such as the
    // sweep below, finds this desktop and not the user's. Both output streams are joined, because
    // the checks look for results as well as for warnings and errors.
    auto run = [&](const QStringList &args) {
        kvt::test::RunOptions how;
        how.variables = {{QStringLiteral("XDG_CONFIG_HOME"), config}};
        const kvt::test::ProcessResult r = kvt::test::runTool(work, args, how);
        return std::make_pair(r.exitCode, QByteArray(r.out + r.err));
    };
    const QString icon = d.root() + QStringLiteral("/app.ico");
    auto r = run({QStringLiteral("shortcut"), QStringLiteral("create"), QStringLiteral("--exe"),
                  exe, QStringLiteral("--dir"), d.desktop(), QStringLiteral("--icon"), icon});
    QVERIFY2(r.first == 0, r.second.constData());
    const QString path = at(d, QStringLiteral("app.desktop"));
    QVERIFY2(r.second.contains(QByteArray("link=" + QFile::encodeName(path) + '\n')),
             r.second.constData());
    QVERIFY2(r.second.contains(QByteArray("target=" + QFile::encodeName(exe) + '\n')),
             r.second.constData());
    QCOMPARE(kvt::test::validationErrors(path), QString());

    r = run({QStringLiteral("shortcut"), QStringLiteral("show"), path});
    QVERIFY2(r.first == 0, r.second.constData());
    QVERIFY2(r.second.contains(QByteArray("icon_location=" + QFile::encodeName(icon) + '\n')),
             r.second.constData());
    // Without a group header the file is no desktop entry. `show` has to fail on it, and it stays
    // on the desktop to check that the sweep below passes over it.
    const QString broken = at(d, QStringLiteral("broken.desktop"));
    QVERIFY(kvt::test::writeAll(broken, "no group\n"));
    r = run({QStringLiteral("shortcut"), QStringLiteral("show"), broken});
    QCOMPARE(r.first, 1);
    QVERIFY2(r.second.contains("is not a usable desktop entry"), r.second.constData());

    // The sweep gets no program on its command line; it uses the one set here in the same `work`.
    // The check for `warning` makes sure that a program which is not a Windows executable is
    // accepted without complaint.
    r = run({QStringLiteral("set-exe"), exe});
    QVERIFY2(r.first == 0 && !r.second.contains("warning"), r.second.constData());
    r = run({QStringLiteral("shortcut"), QStringLiteral("sweep")});
    QVERIFY2(r.first == 0, r.second.constData());
    QVERIFY2(r.second.contains(QByteArray("deleted=" + QFile::encodeName(path) + '\n')),
             r.second.constData());
    QVERIFY(!QFile::exists(path));
    QVERIFY(QFile::exists(broken));
}

void DesktopLaunchersTest::desktopDemoInstallsIntoItsOwnFolder()
{
    PrivateDesktop d;
    QVERIFY(d.isValid());
    const QString dir = d.root() + QStringLiteral("/demo");
    for (int run = 0; run < 2; ++run) { // a second run clears the first one's files
        // `--keep` names the folder and leaves the demo's files in it, so that they can be
        // inspected below and are still there when the second run starts.
        const kvt::test::ProcessResult r =
            kvt::test::runTool(QString(), {QStringLiteral("demo"), QStringLiteral("--desktop"),
                                           QStringLiteral("--keep"), dir});
        // Checked first, because the exit code says nothing about a run that did not finish.
        QVERIFY(r.finished);
        const QByteArray out = r.out + r.err;
        QVERIFY2(r.exitCode == 0, out.constData());
        const QString program = dir + QStringLiteral("/sample-app");
        // The icon's name is derived from the program's path, so the test asks the same function
        // for it and expects it both in the launcher and as the file name of the PNG.
        const QString name = kvt::apply::desktopIconName(program);
        const QString launcher =
            dir + QStringLiteral("/xdg-data/applications/kvt-demo-sample-app.desktop");
        QVERIFY2(out.contains("Launcher before:\n"), out.constData());
        QVERIFY2(out.contains("  Icon=application-x-executable\n"), out.constData());
        QVERIFY(
            kvt::test::readAll(launcher).contains(QByteArray("\nIcon=" + name.toUtf8() + '\n')));
        QCOMPARE(kvt::test::validationErrors(launcher), QString());
        QVERIFY(QFile::exists(
            QStringLiteral("%1/xdg-data/icons/hicolor/128x128/apps/%2.png").arg(dir, name)));
    }
    // The test's own XDG data folder saw nothing of it.
    QCOMPARE(kvt::test::folderEntries(d.dataHome()), QStringList());
}

void DesktopLaunchersTest::applyLeavesAnEntryItMayNotWrite_data()
{
    QTest::addColumn<bool>("folder"); // the applications folder is read-only, else the entry
    QTest::newRow("a read-only entry") << false;
    QTest::newRow("a read-only applications folder") << true;
}

// One refusal, two causes: either the entry itself is read-only, or its folder is. In both rows
// apply has to fail, leave the text untouched and keep the request for a later run.
void DesktopLaunchersTest::applyLeavesAnEntryItMayNotWrite()
{
    QFETCH(bool, folder);
    RUN_ROW_AS_NOBODY_WHEN_ROOT("root writes everything, and setpriv is missing");
    PrivateDesktop d;
    QVERIFY(d.isValid());
    const QString exe = d.program(QStringLiteral("app"));
    const QString work = d.root() + QStringLiteral("/work");
    const QString entry = d.userApps() + QStringLiteral("/app.desktop");
    const QByteArray text = launcherFor(exe) + "Icon=old\n";
    QVERIFY(kvt::test::touch(entry, text));
    QVERIFY(QDir().mkpath(work));
    auto tool = [&work](const QStringList &args) { return toolIn(work, args); };
    QVERIFY(requestRedIcon(work, exe));
    const QString locked = folder ? d.userApps() : entry;
    const QFile::Permissions before = QFile::permissions(locked);
    // Qt reports the owner's write right under two flags, WriteOwner and WriteUser, and either one
    // would set the bit again, so both are cleared. Mode 0644 becomes 0444, for example.
    QVERIFY(QFile::setPermissions(locked, before & ~(QFile::WriteOwner | QFile::WriteUser)));
    const auto refused = tool({QStringLiteral("apply")});
    // Put back before the checks, since a failing one returns at once, and the second apply needs
    // it writable.
    QFile::setPermissions(locked, before);
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains("was not installed") && refused.err.contains("still requested"),
             refused.err.constData());
    // One newline means one line of error output: a single refusal is reported once.
    QCOMPARE(refused.err.count('\n'), 1);
    QCOMPARE(kvt::test::readAll(entry), text);
    // No temporary file stays in the applications folder after the refusal.
    QCOMPARE(kvt::test::folderEntries(d.userApps()), QStringList {QStringLiteral("app.desktop")});
    // Writable again, the request still stands and goes through.
    const auto applied = tool({QStringLiteral("apply")});
    QVERIFY2(applied.exitCode == 0, applied.err.constData());
    QVERIFY(kvt::test::readAll(entry).endsWith(
        QByteArray("Icon=" + kvt::apply::desktopIconName(exe).toUtf8() + '\n')));
}

// The two rows differ in what is locked, and the message must name the matching reason: the
// entry's own mode, or the right to write in its folder.
void DesktopLaunchersTest::oneRefusedEntryDoesNotStopTheOthers_data()
{
    QTest::addColumn<QString>("refused"); // below the applications folder
    QTest::addColumn<QString>("locked"); // made read-only: the entry or its folder
    QTest::addColumn<QByteArray>("why");
    QTest::newRow("a read-only entry") << QStringLiteral("b.desktop") << QStringLiteral("b.desktop")
                                       << QByteArray("is read-only, left as its owner set it");
    QTest::newRow("an entry in a folder this user may not write")
        << QStringLiteral("vendor/b.desktop") << QStringLiteral("vendor")
        << QByteArray("this user may not write that folder");
}

// As an unprivileged user, three entries of the program and one that may not be written:
// the other two get the icon, the run names the third and keeps the request, and the
// next run, with the third writable, changes only that one.
void DesktopLaunchersTest::oneRefusedEntryDoesNotStopTheOthers()
{
    QFETCH(QString, refused);
    QFETCH(QString, locked);
    QFETCH(QByteArray, why);
    RUN_ROW_AS_NOBODY_WHEN_ROOT("root writes everything, and setpriv is missing");
    PrivateDesktop d;
    QVERIFY(d.isValid());
    const QString exe = d.program(QStringLiteral("app"));
    const QString work = d.root() + QStringLiteral("/work");
    QVERIFY(QDir().mkpath(work));
    // In the first row the refused entry sorts between the two others, so an apply that worked in
    // name order and gave up at the first refusal would miss `c.desktop`.
    const QStringList names {QStringLiteral("a.desktop"), refused, QStringLiteral("c.desktop")};
    QMap<QString, QByteArray> texts;
    for (const QString &n : names) {
        // Each text carries its own entry's name in `N=`, so contents written to the wrong file
        // would show. Both values are filled in by one arg() call, so a percent sign in the first
        // cannot be taken for a placeholder.
        texts[n] = launcherFor(QStringLiteral("env N=%1 %2").arg(n, exe)) + "Icon=old\n";
        QVERIFY(kvt::test::touch(d.userApps() + QLatin1Char('/') + n, texts[n]));
    }
    auto tool = [&work](const QStringList &args) { return toolIn(work, args); };
    QVERIFY(requestRedIcon(work, exe));
    const QByteArray icon = "Icon=" + kvt::apply::desktopIconName(exe).toUtf8() + '\n';
    const QString lockedPath = d.userApps() + QLatin1Char('/') + locked;
    const QFile::Permissions before = QFile::permissions(lockedPath);
    QVERIFY(QFile::setPermissions(lockedPath, before & ~(QFile::WriteOwner | QFile::WriteUser)));
    for (int run = 0; run < 2; ++run) { // every retry gets as far
        const auto r = tool({QStringLiteral("apply")});
        QCOMPARE(r.exitCode, 1);
        // The full path followed by a space has to appear in the message, so a longer path that
        // merely begins the same way does not pass.
        const QByteArray shown = QFile::encodeName(d.userApps() + QLatin1Char('/') + refused);
        // The count covers entries that already name the icon, not just those changed in this run:
        // in the second run nothing is left to do for two of them, and it still says 2 of 3.
        QVERIFY2(r.err.contains(QByteArray(shown + ' ')) && r.err.contains(why)
                     && r.err.contains("still requested") && r.err.contains("(2 of 3 name it)"),
                 r.err.constData());
        for (const QString &n : names) {
            const QByteArray now = kvt::test::readAll(d.userApps() + QLatin1Char('/') + n);
            // replace() changes the array it is called on, so it works on a copy; `texts` has to
            // keep the original contents for the next run and for the final comparison.
            QCOMPARE(now,
                     n == refused ? texts[n] : QByteArray(texts[n]).replace("Icon=old\n", icon));
        }
    }
    // Taken after both partial runs, when `a.desktop` already has its icon, to compare with its
    // state after the final one.
    struct stat doneBefore = {};
    const QByteArray a = QFile::encodeName(d.userApps() + QStringLiteral("/a.desktop"));
    QCOMPARE(::stat(a.constData(), &doneBefore), 0);
    QVERIFY(QFile::setPermissions(lockedPath, before));
    const auto r = tool({QStringLiteral("apply")});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    for (const QString &n : names) {
        const QString path = d.userApps() + QLatin1Char('/') + n;
        QCOMPARE(kvt::test::readAll(path), QByteArray(texts[n]).replace("Icon=old\n", icon));
        QCOMPARE(kvt::test::validationErrors(path), QString());
    }
    // The entries done before were not written again.
    struct stat doneAfter = {};
    QCOMPARE(::stat(a.constData(), &doneAfter), 0);
    // A file replaced by renaming a new one over it gets another inode, so an equal number shows
    // that `a.desktop` was not replaced.
    QCOMPARE(doneAfter.st_ino, doneBefore.st_ino);
    // And the request is done.
    const auto done = tool({QStringLiteral("apply")});
    QVERIFY2(done.err.contains("nothing to apply"), done.err.constData());
}

// Runs with a QCoreApplication, so no display is needed; QImage works without a GUI application.
// The moc file is included below because the class with Q_OBJECT is defined in this source file
// and not in a header.
QTEST_GUILESS_MAIN(DesktopLaunchersTest)
#include "tst_desktop_launchers.moc"
