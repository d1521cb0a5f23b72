// SPDX-License-Identifier: MIT
// kvt-appinfo shortcut create | show | sweep, run as a user runs them, with the desktop
// of a temporary home folder.
#include "test_support_p.h"

#include <QtCore/QProcessEnvironment>

using namespace kvt::test;

namespace {
struct Home
{
    QTemporaryDir dir;
    QString desktop = dir.filePath(QStringLiteral("home/Desktop"));
    QString exe = dir.filePath(QStringLiteral("Program/app.exe"));
    QString icon = dir.filePath(QStringLiteral("Program/app.ico"));
    QString work = dir.filePath(QStringLiteral("work"));
    Home()
    {
        for (const QString &d : {desktop, work, QFileInfo(exe).path()})
            QDir().mkpath(d);
        writeAll(exe, "MZ");
        // A real icon file (one 1x1 32-bit image): a shortcut is made only with an icon it
        // can show.
        const char ico[] = "\0\0\1\0\1\0"
                           "\1\1\0\0\1\0\x20\0\x30\0\0\0\x16\0\0\0"
                           "\x28\0\0\0\1\0\0\0\2\0\0\0\1\0\x20\0\0\0\0\0"
                           "\x08\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"
                           "\x40\x80\x20\xff\0\0\0\0";
        writeAll(icon, QByteArray(ico, sizeof ico - 1));
    }

    // The desktop folder of QStandardPaths follows HOME when no user-dirs.dirs says else.
    ProcessResult cli(const QStringList &args) const
    {
        RunOptions how;
        how.variables = {
            {QStringLiteral("HOME"), dir.filePath(QStringLiteral("home"))},
            {QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config"))}};
        return runTool(work, args, how);
    }
};

// The values of `key=` lines, in output order.
QStringList values(const QByteArray &out, const char *key)
{
    QStringList v;
    const QByteArray prefix = QByteArray(key) + '=';
    for (const QByteArray &line : out.split('\n')) {
        if (line.startsWith(prefix))
            v << QString::fromUtf8(line.mid(prefix.size()));
    }
    return v;
}

QString value(const QByteArray &out, const char *key)
{
    return values(out, key).value(0);
}

QSet<QString> asSet(const QStringList &l)
{
    return QSet<QString>(l.begin(), l.end());
}
} // namespace

class ShortcutCliTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY2(QFileInfo(kvt::test::cli()).isExecutable(), "KVT_CLI"); }
    void createThenShow();
    void badUsage_data();
    void badUsage();
    void sweepsTheConfiguredExecutable();
};

void ShortcutCliTest::createThenShow()
{
    Home h;
    const auto r =
        h.cli({QStringLiteral("shortcut"), QStringLiteral("create"), QStringLiteral("--exe"), h.exe,
               QStringLiteral("--dir"), h.desktop, QStringLiteral("--name"),
               QStringLiteral("Моё приложение"), QStringLiteral("--icon"), h.icon});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const QString link = h.desktop + QStringLiteral("/Моё приложение.lnk");
    QCOMPARE(value(r.out, "link"), link);

    const auto s = h.cli({QStringLiteral("shortcut"), QStringLiteral("show"), link});
    QCOMPARE(s.exitCode, 0);
    QCOMPARE(value(s.out, "target"), h.exe);
    QCOMPARE(value(s.out, "working_dir"), QFileInfo(h.exe).path());
    QCOMPARE(value(s.out, "icon_location"), h.icon);
    QCOMPARE(value(s.out, "icon_index"), QStringLiteral("0"));
    QVERIFY(!QFile::exists(h.work + QStringLiteral("/AppInfo.ini")));
}

void ShortcutCliTest::badUsage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    const QString s = QStringLiteral("shortcut");
    QTest::newRow("no subcommand") << QStringList {s} << 2;
    QTest::newRow("unknown subcommand") << QStringList {s, QStringLiteral("frob")} << 2;
    QTest::newRow("create without --icon") << QStringList {s,
                                                           QStringLiteral("create"),
                                                           QStringLiteral("--exe"),
                                                           QStringLiteral("a.exe"),
                                                           QStringLiteral("--dir"),
                                                           QStringLiteral(".")}
                                           << 2;
    QTest::newRow("create with a missing exe") << QStringList {s,
                                                               QStringLiteral("create"),
                                                               QStringLiteral("--exe"),
                                                               QStringLiteral("none.exe"),
                                                               QStringLiteral("--dir"),
                                                               QStringLiteral("."),
                                                               QStringLiteral("--icon"),
                                                               QStringLiteral("i.ico")}
                                               << 1;
    QTest::newRow("show without a link") << QStringList {s, QStringLiteral("show")} << 2;
    QTest::newRow("show of a non-link")
        << QStringList {s, QStringLiteral("show"), QStringLiteral("x.lnk")} << 1;
    QTest::newRow("sweep with an unknown option")
        << QStringList {s, QStringLiteral("sweep"), QStringLiteral("--all")} << 2;
}

void ShortcutCliTest::badUsage()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    Home h;
    QVERIFY(writeAll(h.work + QStringLiteral("/x.lnk"), "not a link"));
    const auto r = h.cli(args);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY(!r.err.isEmpty());
}

void ShortcutCliTest::sweepsTheConfiguredExecutable()
{
    Home h;
    QCOMPARE(h.cli({QStringLiteral("set-exe"), h.exe}).exitCode, 0);
    const QString other = h.dir.filePath(QStringLiteral("Program/other.exe"));
    QVERIFY(writeAll(other, "MZ"));
    for (const QString &dir : {h.desktop, h.desktop + QStringLiteral("/Games")}) {
        QDir().mkpath(dir);
        const auto r =
            h.cli({QStringLiteral("shortcut"), QStringLiteral("create"), QStringLiteral("--exe"),
                   h.exe, QStringLiteral("--dir"), dir, QStringLiteral("--icon"), h.icon});
        QVERIFY2(r.exitCode == 0, r.err.constData());
    }
    QCOMPARE(h.cli({QStringLiteral("shortcut"), QStringLiteral("create"), QStringLiteral("--exe"),
                    other, QStringLiteral("--dir"), h.desktop, QStringLiteral("--icon"), h.icon})
                 .exitCode,
             0);
    const QStringList shortcuts {h.desktop + QStringLiteral("/Games/app.exe.lnk"),
                                 h.desktop + QStringLiteral("/app.exe.lnk")};
    const QStringList folders {h.desktop, h.desktop + QStringLiteral("/Games")};

    const auto dry =
        h.cli({QStringLiteral("shortcut"), QStringLiteral("sweep"), QStringLiteral("--dry-run")});
    QCOMPARE(dry.exitCode, 0);
    QCOMPARE(values(dry.out, "folder"), folders);
    QCOMPARE(asSet(values(dry.out, "would_delete")), asSet(shortcuts));
    for (const QString &s : shortcuts)
        QVERIFY(QFile::exists(s));

    const auto real = h.cli({QStringLiteral("shortcut"), QStringLiteral("sweep")});
    QCOMPARE(real.exitCode, 0);
    QCOMPARE(values(real.out, "folder"), folders);
    QCOMPARE(asSet(values(real.out, "deleted")), asSet(shortcuts));
    for (const QString &s : shortcuts)
        QVERIFY(!QFile::exists(s));
    QVERIFY(QFile::exists(h.desktop + QStringLiteral("/other.exe.lnk")));
}

QTEST_GUILESS_MAIN(ShortcutCliTest)
#include "tst_shortcut_cli.moc"
