// SPDX-License-Identifier: MIT
// kvt-appinfo as a user runs it: each command's effect on the file, and bad usage.
#include "formats/pe/sample_executable_p.h"
#include "settings/settings_lock_p.h"
#include "test_support_p.h"

#include <QtCore/QLockFile>
#include <QtCore/QSettings>
#include <QtGui/QImage>

#include <csignal>
#include <memory>
#include <sys/types.h>
#include <vector>

using kvt::test::run;

namespace {
QString cli()
{
    return kvt::test::env("KVT_CLI");
}

QMap<QString, QString> parseShow(const QByteArray &out)
{
    QMap<QString, QString> m;
    for (const QByteArray &line : out.split('\n')) {
        const int eq = line.indexOf('=');
        if (eq > 0)
            m.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    return m;
}
} // namespace

namespace {
QString lockPath(const QTemporaryDir &dir)
{
    return dir.filePath(QLatin1String(kvt::settings::kLockFileName));
}

QString writePng(const QString &folder, const QString &name, const QColor &color)
{
    QImage image(64, 48, QImage::Format_ARGB32);
    image.fill(color);
    const QString path = QDir(folder).filePath(name);
    return image.save(path, "PNG") ? path : QString();
}

QString writeSampleExe(const QString &folder)
{
    const auto bytes = kvt::pe::buildSampleExecutable();
    const QString path = QDir(folder).filePath(QStringLiteral("sample.exe"));
    return kvt::test::writeAll(path, QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size())))
        ? path : QString();
}

// Every file below `folder` with its bytes, to see that nothing changed.
QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> m;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        m.insert(QDir(folder).relativeFilePath(p), QFileInfo(p).isFile() ? kvt::test::readAll(p) : QByteArray("<dir>"));
    }
    return m;
}

bool signalCaught(qint64 pid, int sig)
{
    const QByteArray status = kvt::test::readAll(QStringLiteral("/proc/%1/status").arg(pid));
    for (const QByteArray &line : status.split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (sig - 1)) & 1;
    }
    return false;
}
} // namespace

class CliTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(cli()).isExecutable(), qPrintable(cli()));
        // The desktop the shortcut sweep looks at: an empty one of our own.
        QVERIFY(m_home.isValid());
        qputenv("HOME", QFile::encodeName(m_home.path()));
        qunsetenv("XDG_CONFIG_HOME");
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
    void parallelSetIconKeepsTheIconInUse();
    void stopSignalEndsTheRunCleanly_data();
    void stopSignalEndsTheRunCleanly();
    void failedApplyKeepsTheRequest();
    void qtMessagesStayOut_data();
    void qtMessagesStayOut();

private:
    QTemporaryDir m_home;
};

void CliTest::showPrintsKeysInOrder()
{
    QTemporaryDir dir;
    QVERIFY(kvt::test::writeAll(dir.filePath(QStringLiteral("AppInfo.ini")),
                                "[General]\napp_path=/opt/a\napp_name=a.exe\nico_name=x_app_ico.ico\n"
                                "ico_md5=abc\nis_modify_app_ico=true\n"));
    const auto r = run(cli(), {QStringLiteral("-C"), dir.path(), QStringLiteral("show")});
    QCOMPARE(r.exitCode, 0);
    QStringList keys;
    for (const QByteArray &line : r.out.split('\n')) {
        if (!line.isEmpty())
            keys << QString::fromUtf8(line.left(line.indexOf('=')));
    }
    QCOMPARE(keys, (QStringList{QStringLiteral("app_path"), QStringLiteral("app_name"),
                                QStringLiteral("appPathName"), QStringLiteral("link_file_name"),
                                QStringLiteral("ico_name"), QStringLiteral("ico_md5"),
                                QStringLiteral("is_modify_link"), QStringLiteral("is_modify_app_ico"),
                                QStringLiteral("icon_path")}));
    const auto m = parseShow(r.out);
    QCOMPARE(m.value(QStringLiteral("app_path")), QDir::toNativeSeparators(QStringLiteral("/opt/a/")));
    QCOMPARE(m.value(QStringLiteral("ico_md5")), QStringLiteral("abc"));
    QCOMPARE(m.value(QStringLiteral("is_modify_app_ico")), QStringLiteral("true"));
    QCOMPARE(m.value(QStringLiteral("is_modify_link")), QStringLiteral("false"));
    QCOMPARE(m.value(QStringLiteral("icon_path")), QDir(dir.path()).absoluteFilePath(QStringLiteral("icon/x_app_ico.ico")));
}

void CliTest::showLeavesNoFileBehind()
{
    QTemporaryDir dir;
    const auto r = run(cli(), {QStringLiteral("-C"), dir.path(), QStringLiteral("show")});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("AppInfo.ini"))));
}

void CliTest::setCommandsSave()
{
    QTemporaryDir dir;
    const QStringList c{QStringLiteral("-C"), dir.path()};
    QCOMPARE(run(cli(), c + QStringList{QStringLiteral("set-exe"), QStringLiteral("bin/tool.exe")}).exitCode, 0);
    QCOMPARE(run(cli(), c + QStringList{QStringLiteral("set-link-name"), QStringLiteral("My Tool")}).exitCode, 0);
    QCOMPARE(run(cli(), c + QStringList{QStringLiteral("set-flags"), QStringLiteral("--icon"), QStringLiteral("on")}).exitCode, 0);
    QSettings s(dir.filePath(QStringLiteral("AppInfo.ini")), QSettings::IniFormat);
    QCOMPARE(s.value(QStringLiteral("app_path")).toString(),
             QDir::toNativeSeparators(QDir(dir.path()).absoluteFilePath(QStringLiteral("bin"))) + QDir::separator());
    QCOMPARE(s.value(QStringLiteral("app_name")).toString(), QStringLiteral("tool.exe"));
    QCOMPARE(s.value(QStringLiteral("link_file_name")).toString(), QStringLiteral("My Tool"));
    QCOMPARE(s.value(QStringLiteral("is_modify_app_ico")).toBool(), true);
    QCOMPARE(s.value(QStringLiteral("is_modify_link")).toBool(), false);
    QCOMPARE(run(cli(), c + QStringList{QStringLiteral("set-flags"), QStringLiteral("--link"), QStringLiteral("on"),
                                       QStringLiteral("--icon"), QStringLiteral("off")}).exitCode, 0);
    s.sync();
    QCOMPARE(s.value(QStringLiteral("is_modify_app_ico")).toBool(), false);
    QCOMPARE(s.value(QStringLiteral("is_modify_link")).toBool(), true);
}

void CliTest::badUsage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no command") << QStringList{};
    QTest::newRow("unknown command") << QStringList{QStringLiteral("frobnicate")};
    QTest::newRow("set-exe without path") << QStringList{QStringLiteral("set-exe")};
    QTest::newRow("set-exe two paths") << QStringList{QStringLiteral("set-exe"), QStringLiteral("a"), QStringLiteral("b")};
    QTest::newRow("set-link-name without name") << QStringList{QStringLiteral("set-link-name")};
    QTest::newRow("set-flags nothing") << QStringList{QStringLiteral("set-flags")};
    QTest::newRow("set-flags bad value") << QStringList{QStringLiteral("set-flags"), QStringLiteral("--icon"), QStringLiteral("yes")};
    QTest::newRow("set-flags missing value") << QStringList{QStringLiteral("set-flags"), QStringLiteral("--link")};
    QTest::newRow("unknown option") << QStringList{QStringLiteral("show"), QStringLiteral("--frob")};
    QTest::newRow("-C without folder") << QStringList{QStringLiteral("-C")};
}

void CliTest::badUsage()
{
    QFETCH(QStringList, args);
    QTemporaryDir dir;
    const auto r = run(cli(), args, dir.path());
    QCOMPARE(r.exitCode, 2);
    QVERIFY(r.err.contains("usage") || r.err.contains("needs"));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("AppInfo.ini"))));
}

void CliTest::helpForEveryCommand()
{
    const auto top = run(cli(), {QStringLiteral("--help")});
    QCOMPARE(top.exitCode, 0);
    QStringList names;
    const QList<QByteArray> lines = top.out.split('\n');
    bool inList = false;
    for (const QByteArray &line : lines) {
        if (line.startsWith("Commands:"))
            inList = true;
        else if (inList && line.startsWith("  "))
            names << QString::fromUtf8(line.trimmed().split(' ').first());
        else if (inList)
            inList = false;
    }
    QVERIFY(names.contains(QStringLiteral("show")));
    for (const QString &name : qAsConst(names)) {
        const auto r = run(cli(), {name, QStringLiteral("--help")});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.startsWith(QByteArray(QByteArray("usage: kvt-appinfo ") + name.toUtf8())), r.out.constData());
    }
}

void CliTest::readOnlyCommandsLeaveSettingsAlone_data()
{
    QTest::addColumn<QStringList>("command");  // "EXE" stands for a sample executable
    QTest::addColumn<QByteArray>("settings");  // empty: no AppInfo.ini
    const QByteArray odd("\xef\xbb\xbf[General]\r\napp_path=/opt/a\r\napp_name=a.exe\r\n"
                         "unknown_key=\"q\\x1\"\r\n; a comment\r\nis_modify_app_ico=1\r\n"
                         "[Other]\r\nk=v\r\n");
    const QList<QPair<const char *, QStringList>> commands{
        {"show", {QStringLiteral("show")}},
        {"sweep --dry-run", {QStringLiteral("shortcut"), QStringLiteral("sweep"), QStringLiteral("--dry-run")}},
        {"resources", {QStringLiteral("resources"), QStringLiteral("EXE")}},
    };
    for (const auto &c : commands) {
        QTest::addRow("%s, CRLF, BOM and unknown keys", c.first) << c.second << odd;
        QTest::addRow("%s, no settings file", c.first) << c.second << QByteArray();
    }
}

void CliTest::readOnlyCommandsLeaveSettingsAlone()
{
    QFETCH(QStringList, command);
    QFETCH(QByteArray, settings);
    QTemporaryDir dir;
    const QString exe = writeSampleExe(dir.path());
    QVERIFY(!exe.isEmpty());
    command.replaceInStrings(QStringLiteral("EXE"), exe);
    if (!settings.isEmpty())
        QVERIFY(kvt::test::writeAll(dir.filePath(QStringLiteral("AppInfo.ini")), settings));
    const auto before = snapshot(dir.path());
    const auto r = run(cli(), QStringList{QStringLiteral("-C"), dir.path()} + command);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(snapshot(dir.path()), before);
}

void CliTest::showEscapesControlCharacters()
{
    QTemporaryDir dir;
    // Raw control bytes, and a NUL written as QSettings escapes it.
    static const char raw[] = "[General]\napp_name=a\x01" "b\x1b[31mc\x7f" "d\n"
                              "link_file_name=x\ty\\x0z\n";
    QVERIFY(kvt::test::writeAll(dir.filePath(QStringLiteral("AppInfo.ini")),
                                QByteArray(raw, int(sizeof raw) - 1)));
    const auto r = run(cli(), {QStringLiteral("-C"), dir.path(), QStringLiteral("show")});
    QCOMPARE(r.exitCode, 0);
    for (const char c : r.out)
        QVERIFY2(c == '\n' || (uchar(c) >= 0x20 && uchar(c) != 0x7f), r.out.toHex().constData());
    const auto m = parseShow(r.out);
    QCOMPARE(m.value(QStringLiteral("app_name")), QStringLiteral("a\\x01b\\x1b[31mc\\x7fd"));
    QCOMPARE(m.value(QStringLiteral("link_file_name")), QStringLiteral("x\\x09y\\x00z"));
}

void CliTest::changeRefusedWhenSettingsCannotBeSaved_data()
{
    QTest::addColumn<QString>("condition");
    QTest::addColumn<QStringList>("command");  // "PNG" stands for a new picture
    QTest::addColumn<QByteArray>("what");
    QTest::addColumn<QByteArray>("reason");
    const QList<QPair<const char *, QStringList>> commands{
        {"set-exe", {QStringLiteral("set-exe"), QStringLiteral("other.exe")}},
        {"set-link-name", {QStringLiteral("set-link-name"), QStringLiteral("Other")}},
        {"set-flags", {QStringLiteral("set-flags"), QStringLiteral("--link"), QStringLiteral("on")}},
        {"set-icon", {QStringLiteral("set-icon"), QStringLiteral("PNG")}},
        {"apply", {QStringLiteral("apply")}},
    };
    const QList<std::tuple<const char *, QString, QByteArray>> conditions{
        {"read-only file", QStringLiteral("file-readonly"), QByteArray("Permission denied")},
        {"read-only folder", QStringLiteral("folder-readonly"), QByteArray("Permission denied")},
        {"immutable file", QStringLiteral("file-immutable"), QByteArray("Operation not permitted")},
        {"settings path is a folder", QStringLiteral("ini-folder"), QByteArray("is a folder")},
    };
    for (const auto &c : conditions) {
        for (const auto &cmd : commands)
            QTest::addRow("%s, %s", std::get<0>(c), cmd.first)
                << std::get<1>(c) << cmd.second << QByteArray("cannot save the settings in")
                << std::get<2>(c);
    }
    QTest::newRow("read-only icon folder, set-icon")
        << QStringLiteral("icon-folder-readonly") << QStringList{QStringLiteral("set-icon"), QStringLiteral("PNG")}
        << QByteArray("could not store the icon in") << QByteArray("Permission denied");
}

void CliTest::changeRefusedWhenSettingsCannotBeSaved()
{
    QFETCH(QString, condition);
    QFETCH(QStringList, command);
    QFETCH(QByteArray, what);
    QFETCH(QByteArray, reason);
    const bool asOther = condition.endsWith(QLatin1String("readonly"));
    if (asOther && !kvt::test::canRunUnprivileged())
        QSKIP("root writes anything, and setpriv is missing");
    if (condition == QLatin1String("file-immutable") && !kvt::test::isRoot())
        QSKIP("only root can make a file immutable; the read-only rows cover the user's case");
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("AppInfo.ini"));
    const QString png = writePng(dir.path(), QStringLiteral("new.png"), Qt::darkRed);
    command.replaceInStrings(QStringLiteral("PNG"), png);
    const QStringList c{QStringLiteral("-C"), dir.path()};
    if (condition == QLatin1String("ini-folder")) {
        QVERIFY(QDir().mkdir(ini));
    } else {
        QCOMPARE(run(cli(), c + QStringList{QStringLiteral("set-exe"), writeSampleExe(dir.path())}).exitCode, 0);
        QCOMPARE(run(cli(), c + QStringList{QStringLiteral("set-icon"), writePng(dir.path(), QStringLiteral("old.png"), Qt::darkBlue)}).exitCode, 0);
    }
    if (asOther)
        QVERIFY(kvt::test::handToUnprivileged(dir.path()));
    const QFile::Permissions rwx = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther;
    if (condition == QLatin1String("file-readonly"))
        QVERIFY(QFile::setPermissions(ini, QFile::ReadOwner | QFile::ReadOther));
    else if (condition == QLatin1String("folder-readonly"))
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
    else if (condition == QLatin1String("icon-folder-readonly"))
        QVERIFY(QFile::setPermissions(dir.filePath(QStringLiteral("icon")), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
    else if (condition == QLatin1String("file-immutable")
             && run(QStringLiteral("chattr"), {QStringLiteral("+i"), ini}).exitCode != 0)
        QSKIP("this file system does not keep files immutable");
    const auto before = snapshot(dir.path());
    const auto r = asOther ? kvt::test::runUnprivileged(cli(), c + command) : run(cli(), c + command);
    if (condition == QLatin1String("file-immutable"))
        run(QStringLiteral("chattr"), {QStringLiteral("-i"), ini});
    QFile::setPermissions(dir.path(), rwx);
    QFile::setPermissions(dir.filePath(QStringLiteral("icon")), rwx);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(what), r.err.constData());
    QVERIFY2(r.err.contains(reason), r.err.constData());
    QCOMPARE(r.err.count('\n'), 1);
    QCOMPARE(snapshot(dir.path()), before);
}

void CliTest::heldLockEndsWithAClearMessage()
{
    QTemporaryDir dir;
    const QStringList c{QStringLiteral("-C"), dir.path()};
    QCOMPARE(run(cli(), c + QStringList{QStringLiteral("set-link-name"), QStringLiteral("Before")}).exitCode, 0);
    QLockFile held(lockPath(dir));
    QVERIFY(held.tryLock(0));
    const auto before = snapshot(dir.path());
    const auto r = run(cli(), c + QStringList{QStringLiteral("set-link-name"), QStringLiteral("After")});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("is changing the settings in"), r.err.constData());
    QVERIFY2(r.err.contains(QByteArray::number(QCoreApplication::applicationPid())), r.err.constData());
    QCOMPARE(r.err.count('\n'), 1);
    QCOMPARE(snapshot(dir.path()), before);
}

void CliTest::parallelSetIconKeepsTheIconInUse()
{
    // Four runs at once on one folder, round after round: the settings always name an icon
    // that exists, and it is the icon of one of the runs that reported success.
    const int rounds = qMax(1, qEnvironmentVariableIntValue("KVT_SET_ICON_ROUNDS") ?: 25);
    constexpr int kRuns = 4;
    QTemporaryDir dir;
    QTemporaryDir pictures;
    const QString ini = dir.filePath(QStringLiteral("AppInfo.ini"));
    for (int round = 0; round < rounds; ++round) {
        QList<QColor> colors;
        QStringList pngs;
        for (int i = 0; i < kRuns; ++i) {
            colors << QColor::fromHsv((round * 37 + i * 90) % 360, 255, 60 + (round % 4) * 60);
            pngs << writePng(pictures.path(), QStringLiteral("r%1-%2.png").arg(round).arg(i), colors.last());
        }
        std::vector<std::unique_ptr<QProcess>> runs;
        for (int i = 0; i < kRuns; ++i) {
            runs.emplace_back(new QProcess);
            runs.back()->start(cli(), {QStringLiteral("-C"), dir.path(), QStringLiteral("set-icon"), pngs[i]});
        }
        QMap<QString, int> storedBy;  // icon path -> run
        for (int i = 0; i < kRuns; ++i) {
            QVERIFY(runs[i]->waitForFinished(60000));
            const QByteArray out = runs[i]->readAllStandardOutput();
            const QByteArray err = runs[i]->readAllStandardError();
            QVERIFY2(runs[i]->exitCode() == 0, err.constData());
            const int at = out.indexOf("icon stored as ");
            QVERIFY2(at >= 0, out.constData());
            storedBy.insert(QString::fromUtf8(out.mid(at + 15, out.indexOf(';', at) - at - 15)), i);
        }
        QString name;
        for (const QByteArray &line : kvt::test::readAll(ini).split('\n')) {
            if (line.startsWith("ico_name="))
                name = QString::fromUtf8(line.mid(9).trimmed());
        }
        const QString icon = QDir(dir.filePath(QStringLiteral("icon"))).absoluteFilePath(name);
        QVERIFY2(QFileInfo(icon).isFile(), qPrintable(QStringLiteral("round %1: %2 is gone").arg(round).arg(name)));
        QCOMPARE(QDir(dir.filePath(QStringLiteral("icon"))).entryList({QStringLiteral("*_app_ico.ico")}, QDir::Files),
                 QStringList{name});
        QVERIFY2(storedBy.contains(icon), qPrintable(icon));
        const QImage stored(icon, "ICO");
        QCOMPARE(stored.pixelColor(64, 64).rgb(), colors[storedBy.value(icon)].rgb());
    }
}

void CliTest::stopSignalEndsTheRunCleanly_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<int>("sig");
    QTest::newRow("set-exe, SIGTERM") << QStringList{QStringLiteral("set-exe"), QStringLiteral("x.exe")} << int(SIGTERM);
    QTest::newRow("set-flags, SIGINT") << QStringList{QStringLiteral("set-flags"), QStringLiteral("--icon"), QStringLiteral("off")} << int(SIGINT);
    QTest::newRow("set-icon, SIGINT") << QStringList{QStringLiteral("set-icon"), QStringLiteral("PNG")} << int(SIGINT);
    QTest::newRow("apply, SIGTERM") << QStringList{QStringLiteral("apply")} << int(SIGTERM);
}

void CliTest::stopSignalEndsTheRunCleanly()
{
    QFETCH(QStringList, command);
    QFETCH(int, sig);
    QTemporaryDir dir;
    const QStringList c{QStringLiteral("-C"), dir.path()};
    QCOMPARE(run(cli(), c + QStringList{QStringLiteral("set-exe"), writeSampleExe(dir.path())}).exitCode, 0);
    QCOMPARE(run(cli(), c + QStringList{QStringLiteral("set-icon"), writePng(dir.path(), QStringLiteral("a.png"), Qt::darkGreen)}).exitCode, 0);
    command.replaceInStrings(QStringLiteral("PNG"), writePng(dir.path(), QStringLiteral("b.png"), Qt::yellow));
    // Holding the lock keeps the run waiting at a known point, before it reads anything.
    QLockFile held(lockPath(dir));
    QVERIFY(held.tryLock(0));
    const auto before = snapshot(dir.path());
    QProcess p;
    p.start(cli(), c + command);
    QVERIFY(p.waitForStarted());
    for (int i = 0; i < 500 && p.state() == QProcess::Running && !signalCaught(p.processId(), sig); ++i)
        QThread::msleep(10);
    QVERIFY(::kill(pid_t(p.processId()), sig) == 0 || p.state() != QProcess::Running);
    QVERIFY(p.waitForFinished(30000));
    const QByteArray err = p.readAllStandardError();
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 128 + sig);
    QVERIFY2(err.contains(sig == SIGINT ? "stopped by SIGINT" : "stopped by SIGTERM"), err.constData());
    QVERIFY2(err.contains("nothing was changed"), err.constData());
    QCOMPARE(err.count('\n'), 1);
    QCOMPARE(snapshot(dir.path()), before);
}

void CliTest::failedApplyKeepsTheRequest()
{
    QTemporaryDir dir;
    const QStringList c{QStringLiteral("-C"), dir.path()};
    const QString exe = dir.filePath(QStringLiteral("app.exe"));
    QVERIFY(kvt::test::writeAll(exe, "plain text, not an executable"));
    QCOMPARE(run(cli(), c + QStringList{QStringLiteral("set-exe"), exe}).exitCode, 0);
    QCOMPARE(run(cli(), c + QStringList{QStringLiteral("set-icon"), writePng(dir.path(), QStringLiteral("a.png"), Qt::cyan)}).exitCode, 0);
    const auto failed = run(cli(), c + QStringList{QStringLiteral("apply")});
    QCOMPARE(failed.exitCode, 1);
    QVERIFY2(failed.err.contains("still requested"), failed.err.constData());
    QCOMPARE(failed.err.count('\n'), 1);
    QCOMPARE(QSettings(dir.filePath(QStringLiteral("AppInfo.ini")), QSettings::IniFormat)
                 .value(QStringLiteral("is_modify_app_ico")).toBool(), true);
    // Once the executable is fixed, the next run carries the change out.
    QVERIFY(QFile::remove(exe));
    QVERIFY(QFile::rename(writeSampleExe(dir.path()), exe));
    const auto retried = run(cli(), c + QStringList{QStringLiteral("apply")});
    QVERIFY2(retried.exitCode == 0, retried.err.constData());
    QVERIFY(retried.out.contains("now carries the icon"));
    QCOMPARE(QSettings(dir.filePath(QStringLiteral("AppInfo.ini")), QSettings::IniFormat)
                 .value(QStringLiteral("is_modify_app_ico")).toBool(), false);
}

void CliTest::qtMessagesStayOut_data()
{
    QTest::addColumn<QByteArray>("content");
    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray full;
    QBuffer buffer(&full);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    QTest::newRow("PNG cut short") << full.left(full.size() - 20);
    // An icon directory whose only image lies far past the end of the file.
    QByteArray ico("\0\0\1\0\1\0\x10\x10\0\0\1\0\x20\0", 14);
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
    QVERIFY2(r.err.startsWith("kvt-appinfo: "), r.err.constData());
    QCOMPARE(r.err.count('\n'), 1);
    QVERIFY(r.out.isEmpty());
}

QTEST_GUILESS_MAIN(CliTest)
#include "tst_cli.moc"
