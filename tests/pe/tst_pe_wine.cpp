// SPDX-License-Identifier: MIT
// Under Wine: the test suite's own Windows program loads the icons we wrote, the modified
// programs still run as before, and Windows' own resource update gives the same tree.
#include "pe_test_support_p.h"

using namespace kvt::test;

namespace {

QString restool()
{
    return winBin(QStringLiteral("restool.exe"));
}

void addFixtureRows()
{
    QTest::addColumn<QString>("file");
    for (const char *f :
         {"fx_console64.exe", "fx_gui64.exe", "fx_gui32.exe", "fx_dll64.dll", "fx_debug64.exe",
          "fx_data_after64.exe", "fx_appended64.exe", "fx_signed64.exe", "sample.exe"})
        QTest::newRow(f) << QString::fromLatin1(f);
}

// type|name|lang|size|sha256: the codepage is Windows' business, not part of the tree.
QStringList treeRows(const QString &exe)
{
    QStringList rows;
    for (const QString &r : resourceRows(dumpPe(exe))) {
        QStringList c = r.split(QLatin1Char('|'));
        c.removeAt(3);
        rows << c.join(QLatin1Char('|'));
    }
    return rows;
}

} // namespace

class PeWineTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void loadsWrittenIcon_data() { addFixtureRows(); }
    void loadsWrittenIcon();
    void startFailureIsTriedOnce_data();
    void startFailureIsTriedOnce();
    void programRunsTheSame_data();
    void programRunsTheSame();
    void sameTreeAsWindowsUpdate_data() { addFixtureRows(); }
    void sameTreeAsWindowsUpdate();
};

void PeWineTest::initTestCase()
{
    if (env("KVT_WINE").isEmpty() || !QFileInfo::exists(restool()))
        QSKIP("Wine or the mingw-built test program is missing");
}

void PeWineTest::loadsWrittenIcon()
{
    QFETCH(QString, file);
    ScopedWorkDir dir;
    const QString exe = stage(dir.path(), file, file);
    QVERIFY(!exe.isEmpty());
    const IconPayload icon = iconPayload(makeIco({48, 32}, 3));
    QString err;
    QVERIFY2(writeIcon(exe, icon, &err), qPrintable(err));
    const ProcessResult r = runWine({restool(), QStringLiteral("icon"), exe}, dir.path());
    QVERIFY2(r.exitCode == 0, r.out.constData());
    QCOMPARE(r.out.trimmed(), QStringLiteral("icon 1 %1 48x48").arg(icon.image.size()).toLatin1());
}

void PeWineTest::startFailureIsTriedOnce_data()
{
    QTest::addColumn<int>("startFailures"); // runs in which Wine does not get to the program
    QTest::addColumn<QString>("command"); // of restool.exe
    QTest::addColumn<int>("runs");
    QTest::addColumn<int>("exitCode"); // the program's own: 2 for a file it cannot load
    QTest::newRow("starts") << 0 << "icon" << 1 << 2;
    QTest::newRow("fails to start once") << 1 << "icon" << 2 << 2;
    QTest::newRow("fails to start twice") << 2 << "icon" << 2 << 1;
    QTest::newRow("the program's own failure") << 0 << "no-such-command" << 1 << 1;
}

// A run that never reached the program (no start line) is tried once more; what the
// program reports itself is its result, whatever it is.
void PeWineTest::startFailureIsTriedOnce()
{
    QFETCH(int, startFailures);
    QFETCH(QString, command);
    QFETCH(int, runs);
    QFETCH(int, exitCode);
    ScopedWorkDir dir;
    const QString wine = env("KVT_WINE");
    const QString count = dir.file(QStringLiteral("runs"));
    const QString standIn = dir.file(QStringLiteral("wine-stand-in.sh"));
    // Fails the first runs as Wine does when it cannot start a program, then runs Wine.
    QVERIFY(writeAll(standIn, QStringLiteral("#!/bin/sh\n"
                                             "n=$(($(cat '%1' 2>/dev/null || echo 0) + 1))\n"
                                             "echo $n >'%1'\n"
                                             "[ $n -le %2 ] && exit 1\n"
                                             "exec '%3' \"$@\"\n")
                                  .arg(count)
                                  .arg(startFailures)
                                  .arg(wine)
                                  .toUtf8()));
    QVERIFY(QFile::setPermissions(standIn, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    qputenv("KVT_WINE", standIn.toLocal8Bit());
    const QString missing = dir.file(QStringLiteral("missing.exe"));
    const ProcessResult r = runWine({restool(), command, missing}, dir.path());
    qputenv("KVT_WINE", wine.toLocal8Bit());
    QCOMPARE(readAll(count).trimmed().toInt(), runs);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(!r.out.startsWith(kStartedLine), r.out.constData());
}

void PeWineTest::programRunsTheSame_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("printsLine");
    QTest::newRow("console") << "fx_console64.exe" << true;
    QTest::newRow("data section after .rsrc") << "fx_data_after64.exe" << true;
    QTest::newRow("unstripped") << "fx_debug64.exe" << true;
    QTest::newRow("GUI loads its own string") << "fx_gui64.exe" << false;
    QTest::newRow("appended data") << "fx_appended64.exe" << false;
    QTest::newRow("built-in sample") << "sample.exe" << false;
}

void PeWineTest::programRunsTheSame()
{
    QFETCH(QString, file);
    QFETCH(bool, printsLine);
    ScopedWorkDir dir;
    const QString before = stage(dir.path(), file, QStringLiteral("before.exe"));
    const QString after = stage(dir.path(), file, QStringLiteral("after.exe"));
    QVERIFY(!before.isEmpty() && !after.isEmpty());
    QString err;
    QVERIFY2(writeIcon(after, iconPayload(makeIco({32})), &err), qPrintable(err));
    // The built-in sample is not built from a source of the suite: it prints no start line.
    const bool marks = file != QLatin1String("sample.exe");
    const ProcessResult want = runWine({before}, dir.path(), 180000, marks);
    const ProcessResult got = runWine({after}, dir.path(), 180000, marks);
    QCOMPARE(want.exitCode, 0);
    QCOMPARE(got.exitCode, want.exitCode);
    QCOMPARE(got.out, want.out);
    QCOMPARE(!want.out.isEmpty(), printsLine);
}

void PeWineTest::sameTreeAsWindowsUpdate()
{
    QFETCH(QString, file);
    ScopedWorkDir dir;
    const QString ours = stage(dir.path(), file, QStringLiteral("ours_") + file);
    const QString theirs = stage(dir.path(), file, QStringLiteral("wine_") + file);
    QVERIFY(!ours.isEmpty() && !theirs.isEmpty());
    const IconPayload icon = iconPayload(makeIco({48, 16}, 9));
    QVERIFY(writeAll(dir.file(QStringLiteral("group.bin")), icon.group));
    QVERIFY(writeAll(dir.file(QStringLiteral("image.bin")), icon.image));
    QString err;
    QVERIFY2(writeIcon(ours, icon, &err), qPrintable(err));
    const ProcessResult r = runWine(
        {restool(), QStringLiteral("update"), theirs, QStringLiteral("14"), QStringLiteral("1"),
         QStringLiteral("0"), dir.file(QStringLiteral("group.bin")), QStringLiteral("3"),
         QStringLiteral("1"), QStringLiteral("0"), dir.file(QStringLiteral("image.bin"))},
        dir.path());
    // The suite's Wine always has UpdateResourceW: a failure here is a failure, not a skip.
    QVERIFY2(r.exitCode == 0, qPrintable(QStringLiteral("Wine's UpdateResourceW failed here: ")
                                         + QString::fromLatin1(r.out.trimmed())));
    const QStringList wineTree = treeRows(theirs);
    QVERIFY2(!wineTree.isEmpty(), "pefile cannot read what Wine's UpdateResourceW wrote");
    QCOMPARE(treeRows(ours), wineTree);
}

QTEST_GUILESS_MAIN(PeWineTest)
#include "tst_pe_wine.moc"
