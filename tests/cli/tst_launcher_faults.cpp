// SPDX-License-Identifier: MIT
// kvt-appinfo apply on a Linux desktop's launchers when things go wrong: a full disk, a run
// killed at a chosen moment, entries whose owner set their mode, group, attributes or ACL.
// Each test has its own XDG folders, working folder and program.
#include "small_disk_p.h"
#include "test_support_p.h"

#include <QtCore/QDirIterator>
#include <QtCore/QStandardPaths>
#include <QtGui/QImage>

#include <sys/stat.h>
#include <unistd.h>

using kvt::test::cli;
using kvt::test::readAll;
using kvt::test::run;
using kvt::test::SmallDisk;
using kvt::test::writeAll;

namespace {
// A desktop for the tool: $XDG_DATA_HOME (on `dataHome` when given), an empty
// $XDG_DATA_DIRS, a working folder with the settings, and a program with one launcher.
class Desktop
{
public:
    explicit Desktop(const QString &dataHome = QString())
        : m_home(dataHome.isEmpty() ? m_dir.filePath(QStringLiteral("data")) : dataHome)
        , m_oldHome(qgetenv("XDG_DATA_HOME"))
        , m_oldDirs(qgetenv("XDG_DATA_DIRS"))
    {
        QDir().mkpath(m_home + QStringLiteral("/applications"));
        QDir().mkpath(m_dir.filePath(QStringLiteral("system")));
        QDir().mkpath(work());
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home));
        qputenv("XDG_DATA_DIRS", QFile::encodeName(m_dir.filePath(QStringLiteral("system"))));
        writeAll(program(), "#!/bin/sh\nexit 0\n");
        QFile::setPermissions(program(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                             | QFile::ReadOther | QFile::ExeOther);
        writeAll(entry(), entryText());
    }
    ~Desktop()
    {
        qputenv("XDG_DATA_HOME", m_oldHome);
        qputenv("XDG_DATA_DIRS", m_oldDirs);
    }
    bool isValid() const { return m_dir.isValid() && QFileInfo(entry()).isFile(); }
    QString root() const { return m_dir.path(); }
    QString work() const { return m_dir.filePath(QStringLiteral("work")); }
    QString program() const { return m_dir.filePath(QStringLiteral("app")); }
    QString apps() const { return m_home + QStringLiteral("/applications"); }
    QString entry() const { return apps() + QStringLiteral("/app.desktop"); }
    QString theme() const { return m_home + QStringLiteral("/icons/hicolor"); }
    QByteArray entryText() const
    {
        return "[Desktop Entry]\nType=Application\nName=App\nExec=" + QFile::encodeName(program())
               + " %F\nIcon=old\n";
    }
    // Sets the program and a 256 px icon of `colour`, asking for the icon change. Its
    // images are small enough to stay in a write buffer until the end.
    bool request(const QColor &colour) const
    {
        QImage picture(256, 256, QImage::Format_ARGB32);
        picture.fill(colour);
        const QString png = m_dir.filePath(QStringLiteral("picture.png"));
        return picture.save(png, "PNG")
               && tool({QStringLiteral("set-exe"), program()}).exitCode == 0
               && tool({QStringLiteral("set-icon"), png}).exitCode == 0;
    }
    kvt::test::ProcessResult tool(const QStringList &args) const
    {
        return kvt::test::runTool(work(), args);
    }
    // The Icon value of the entry; empty without one.
    QByteArray icon() const
    {
        for (const QByteArray &line : readAll(entry()).split('\n'))
            if (line.startsWith("Icon="))
                return line.mid(5);
        return QByteArray();
    }
    // Every file below the desktop's data folders, relative.
    QStringList files() const
    {
        QStringList all;
        QDirIterator it(m_home, QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            all << QDir(m_home).relativeFilePath(it.next());
        all.sort();
        return all;
    }

private:
    QTemporaryDir m_dir;
    QString m_home;
    QByteArray m_oldHome;
    QByteArray m_oldDirs;
};

// What a finished apply leaves: the entry, the theme's image and its cache.
bool onlyWhatApplyLeaves(const QStringList &files, QString *odd)
{
    for (const QString &f : files) {
        const bool expected = f == QLatin1String("applications/app.desktop")
                              || f == QLatin1String("applications/vendor/app-safe.desktop")
                              || f == QLatin1String("icons/hicolor/icon-theme.cache")
                              || (f.startsWith(QLatin1String("icons/hicolor/.kvt-app-"))
                                  && f.endsWith(QLatin1String(".kvt-record")))
                              || (f.startsWith(QLatin1String("icons/hicolor/"))
                                  && f.contains(QLatin1String("/apps/kvt-app-"))
                                  && f.endsWith(QLatin1String(".png")));
        if (!expected) {
            *odd = f;
            return false;
        }
    }
    return true;
}

QByteArray attributesOf(const QString &path)
{
    return run(QStringLiteral("getfattr"),
               {QStringLiteral("-d"), QStringLiteral("-m"), QStringLiteral("-"),
                QStringLiteral("-e"), QStringLiteral("hex"), QStringLiteral("--absolute-names"),
                path})
        .out;
}
} // namespace

class LauncherFaultsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(QFileInfo(cli()).isExecutable()); }
    void fullDiskFailsAndKeepsTheRequest_data();
    void fullDiskFailsAndKeepsTheRequest();
    void killedApplyLeavesNothingUnswept_data();
    void killedApplyLeavesNothingUnswept();
    void ownersChoicesKept_data();
    void ownersChoicesKept();
    void launchersLeftAloneAreNamedOnce_data();
    void launchersLeftAloneAreNamedOnce();
};

void LauncherFaultsTest::fullDiskFailsAndKeepsTheRequest_data()
{
    QTest::addColumn<bool>("second"); // a second change, over an installed icon
    QTest::newRow("first change") << false;
    QTest::newRow("second change") << true;
}

// On a full $XDG_DATA_HOME apply fails and says why; the entry and the theme keep what
// they held (never an empty file at a name), and the request stays for a later run.
void LauncherFaultsTest::fullDiskFailsAndKeepsTheRequest()
{
    QFETCH(bool, second);
    if (!kvt::test::isRoot())
        QSKIP("mounting a small file system takes root");
    SmallDisk disk(1024);
    QVERIFY(disk.isMounted());
    Desktop d(disk.path() + QStringLiteral("/data"));
    QVERIFY(d.isValid());
    QVERIFY(QDir().mkpath(d.theme() + QStringLiteral("/128x128/apps")));
    QByteArray entryBefore = d.entryText();
    if (second) {
        QVERIFY(d.request(Qt::darkRed));
        QCOMPARE(d.tool({QStringLiteral("apply")}).exitCode, 0);
        entryBefore = readAll(d.entry());
    }
    QVERIFY(d.request(Qt::darkCyan));
    const QStringList before = d.files();
    QMap<QString, QByteArray> bytesBefore;
    for (const QString &f : before)
        bytesBefore[f] = readAll(disk.path() + QStringLiteral("/data/") + f);
    QVERIFY(disk.fill(0));

    const kvt::test::ProcessResult full = d.tool({QStringLiteral("apply")});
    QCOMPARE(full.exitCode, 1);
    QVERIFY2(full.err.contains("there is not enough space on the disk")
                 && full.err.contains("still requested"),
             full.err.constData());
    QCOMPARE(readAll(d.entry()), entryBefore);
    QCOMPARE(d.files(), before);
    for (const QString &f : before)
        QCOMPARE(readAll(disk.path() + QStringLiteral("/data/") + f), bytesBefore[f]);

    disk.empty();
    const kvt::test::ProcessResult later = d.tool({QStringLiteral("apply")});
    QVERIFY2(later.exitCode == 0, later.err.constData());
    QVERIFY(d.icon().startsWith("kvt-app-"));
    const QImage shown(
        QStringLiteral("%1/128x128/apps/%2.png").arg(d.theme(), QString::fromUtf8(d.icon())));
    QCOMPARE(shown.pixelColor(64, 64), QColor(Qt::darkCyan));
    QString odd;
    QVERIFY2(onlyWhatApplyLeaves(d.files(), &odd), qPrintable(odd));
}

void LauncherFaultsTest::killedApplyLeavesNothingUnswept_data()
{
    QTest::addColumn<bool>("second"); // a second change, over an installed icon
    QTest::addColumn<int>("rename"); // killed as it makes its n-th rename
    // A complete entry under a temporary name in the second launcher's folder, as a run
    // killed before its rename leaves it, where the next run has nothing to write.
    QTest::addColumn<bool>("stale");
    QTest::newRow("first change, killed at the first rename") << false << 1 << false;
    QTest::newRow("first change, killed at the second rename") << false << 2 << false;
    QTest::newRow("second change, killed at the first rename") << true << 1 << false;
    QTest::newRow("second change, an older run's temporary beside an entry left as it is")
        << true << 1 << true;
}

// SIGKILL as apply renames a new file over the old one (strace delivers it on entry to the
// call): the names hold the old or the new file, and the next run leaves nothing else.
void LauncherFaultsTest::killedApplyLeavesNothingUnswept()
{
    QFETCH(bool, second);
    QFETCH(int, rename);
    QFETCH(bool, stale);
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty())
        QFAIL("strace is missing: run scripts/deps.sh");
    Desktop d;
    QVERIFY(d.isValid());
    // A second launcher of the program, in a folder of its own.
    const QString other = d.apps() + QStringLiteral("/vendor/app-safe.desktop");
    QVERIFY(kvt::test::touch(other, d.entryText()));
    if (second) {
        QVERIFY(d.request(Qt::darkBlue));
        QCOMPARE(d.tool({QStringLiteral("apply")}).exitCode, 0);
    }
    if (stale)
        QVERIFY(writeAll(d.apps() + QStringLiteral("/vendor/.kvt-tmp~Ab12Cd"), readAll(other)));
    QVERIFY(d.request(Qt::darkYellow));
    const QString calls = QStringLiteral("rename,renameat,renameat2");
    const kvt::test::ProcessResult killed =
        run(strace, {QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                     QStringLiteral("-e"), QStringLiteral("trace=") + calls, QStringLiteral("-e"),
                     QStringLiteral("inject=%1:signal=SIGKILL:when=%2").arg(calls).arg(rename),
                     cli(), QStringLiteral("-C"), d.work(), QStringLiteral("apply")});
    QVERIFY2(killed.exitCode != 0, killed.out.constData());
    const QByteArray entry = readAll(d.entry());
    QVERIFY2(entry == d.entryText() || d.icon().startsWith("kvt-app-"), entry.constData());
    QStringList left;
    for (const QString &f : d.files())
        if (QFileInfo(f).fileName().startsWith(QLatin1Char('.')) || f.contains(QLatin1Char('~'))
            || (!f.endsWith(QLatin1String(".desktop")) && !f.endsWith(QLatin1String(".png"))))
            left << f;
    qInfo("left by the killed run: %s", qPrintable(left.join(QLatin1String(", "))));

    const kvt::test::ProcessResult next = d.tool({QStringLiteral("apply")});
    QVERIFY2(next.exitCode == 0, next.err.constData());
    QVERIFY(d.icon().startsWith("kvt-app-"));
    QString odd;
    QVERIFY2(onlyWhatApplyLeaves(d.files(), &odd), qPrintable(odd));
}

void LauncherFaultsTest::ownersChoicesKept_data()
{
    QTest::addColumn<QStringList>("setup"); // a program and its arguments, the entry last
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("asNobody"); // the files given to nobody, who runs the tool
    QTest::addColumn<QByteArray>("refusal"); // why it is left alone; empty: written
    const QStringList none;
    const QByteArray readOnly("is read-only, left as its owner set it");
    QTest::newRow("0444: read-only, left alone") << none << 0444 << false << readOnly;
    QTest::newRow("0400: read-only, left alone") << none << 0400 << false << readOnly;
    QTest::newRow("0640 and its group")
        << QStringList {QStringLiteral("chgrp"), QStringLiteral("4242")} << 0640 << false
        << QByteArray();
    QTest::newRow("owned by nobody")
        << QStringList {QStringLiteral("chown"), QStringLiteral("nobody:nogroup")} << 0600 << false
        << QByteArray();
    QTest::newRow("a user attribute")
        << QStringList {QStringLiteral("setfattr"), QStringLiteral("-n"),
                        QStringLiteral("user.origin"), QStringLiteral("-v"),
                        QStringLiteral("installer 7")}
        << 0644 << false << QByteArray();
    QTest::newRow("an access ACL") << QStringList {QStringLiteral("setfacl"), QStringLiteral("-m"),
                                                   QStringLiteral("u:nobody:rw,g::r,m::rw")}
                                   << 0664 << false << QByteArray();
    QTest::newRow("a capability its owner cannot set")
        << QStringList {QStringLiteral("setcap"), QStringLiteral("cap_net_bind_service+ep")} << 0644
        << true << QByteArray("cannot keep its extended attribute security.capability");
}

// A rewritten entry keeps its owner, group, mode, attributes and ACL, or is not rewritten:
// one its owner made read-only, or one whose attributes cannot all be kept, is left as it
// is and named, while the request stays.
void LauncherFaultsTest::ownersChoicesKept()
{
    QFETCH(QStringList, setup);
    QFETCH(int, mode);
    QFETCH(bool, asNobody);
    QFETCH(QByteArray, refusal);
    if (!kvt::test::isRoot())
        QSKIP("setting owners, groups and capabilities takes root");
    for (const QString &program :
         {setup.value(0, QStringLiteral("getfattr")), QStringLiteral("getfattr")})
        if (QStandardPaths::findExecutable(program).isEmpty()
            && QStandardPaths::findExecutable(program, {QStringLiteral("/usr/sbin")}).isEmpty())
            QFAIL(qPrintable(program + QStringLiteral(" is missing: run scripts/deps.sh")));
    Desktop d;
    QVERIFY(d.isValid());
    QVERIFY(d.request(Qt::darkGreen));
    if (asNobody)
        QVERIFY(kvt::test::handToUnprivileged(d.root()));
    const QByteArray path = QFile::encodeName(d.entry());
    QCOMPARE(::chmod(path.constData(), mode_t(mode)), 0);
    if (!setup.isEmpty()) {
        const kvt::test::ProcessResult set = run(setup.first(), setup.mid(1) << d.entry());
        QVERIFY2(set.exitCode == 0, set.err.constData());
    }
    struct stat before = {};
    QCOMPARE(::stat(path.constData(), &before), 0);
    const QByteArray attributes = attributesOf(d.entry());

    const QStringList apply {QStringLiteral("-C"), d.work(), QStringLiteral("apply")};
    const kvt::test::ProcessResult r =
        asNobody ? kvt::test::runUnprivileged(cli(), apply) : run(cli(), apply);
    struct stat after = {};
    QCOMPARE(::stat(path.constData(), &after), 0);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    QCOMPARE(attributesOf(d.entry()), attributes);
    if (refusal.isEmpty()) {
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QVERIFY(after.st_ino != before.st_ino);
        QVERIFY(d.icon().startsWith("kvt-app-"));
    } else {
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QByteArray(path + ' ')) && r.err.contains(refusal)
                     && r.err.contains("still requested"),
                 r.err.constData());
        QCOMPARE(readAll(d.entry()), d.entryText());
    }
    QString odd;
    QVERIFY2(onlyWhatApplyLeaves(d.files(), &odd), qPrintable(odd));
}

void LauncherFaultsTest::launchersLeftAloneAreNamedOnce_data()
{
    QTest::addColumn<QByteArray>("text"); // @APP@: the program
    QTest::addColumn<QByteArray>("why"); // in the warning
    const QByteArray head("[Desktop Entry]\nType=Application\nName=Left\n");
    QTest::newRow("flatpak run") << head + "Exec=flatpak run --command=app org.example.App\n"
                                 << QByteArray("out of reach");
    QTest::newRow("snap run") << head + "Exec=snap run app\n" << QByteArray("out of reach");
    QTest::newRow("not UTF-8") << head + "Comment=\xff\nExec=@APP@\n"
                               << QByteArray("it is not UTF-8 text");
}

// The tool says once which launchers of the program it left alone and why, and does the
// rest.
void LauncherFaultsTest::launchersLeftAloneAreNamedOnce()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, why);
    Desktop d;
    QVERIFY(d.isValid());
    text.replace("@APP@", QFile::encodeName(d.program()));
    const QString left = d.apps() + QStringLiteral("/left.desktop");
    QVERIFY(writeAll(left, text));
    QVERIFY(d.request(Qt::darkMagenta));
    for (int run = 0; run < 2; ++run) {
        const kvt::test::ProcessResult r = d.tool({QStringLiteral("apply")});
        if (run == 1) { // nothing pending any more
            QVERIFY2(r.err.contains("nothing to apply"), r.err.constData());
            break;
        }
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QCOMPARE(r.err.count('\n'), 1);
        QVERIFY2(r.err.contains("warning: ") && r.err.contains(QFile::encodeName(left))
                     && r.err.contains(why),
                 r.err.constData());
        QVERIFY(d.icon().startsWith("kvt-app-"));
        QCOMPARE(readAll(left), text);
    }
}

QTEST_GUILESS_MAIN(LauncherFaultsTest)
#include "tst_launcher_faults.moc"
