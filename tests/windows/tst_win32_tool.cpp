// SPDX-License-Identifier: MIT
// kvt-appinfo.exe on Windows: non-ASCII paths in and out, exit codes, a real icon write.
#include "test_support_p.h"

namespace {
QString tool()
{
    QString dir = kvt::test::env("KVT_TOOL_DIR");
    if (dir.startsWith(QLatin1Char('/')))
        dir.prepend(QStringLiteral("Z:"));
    return QDir(dir).filePath(QStringLiteral("kvt-appinfo.exe"));
}
using kvt::test::winBin;
} // namespace

class Win32ToolTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void exitCodes_data();
    void exitCodes();
    void nonAsciiRoad();
};

void Win32ToolTest::exitCodes_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::newRow("help") << QStringList {QStringLiteral("--help")} << 0;
    QTest::newRow("no command") << QStringList() << 2;
    QTest::newRow("unknown command") << QStringList {QStringLiteral("frobnicate")} << 2;
    QTest::newRow("nothing to apply") << QStringList {QStringLiteral("apply")} << 1;
}

void Win32ToolTest::exitCodes()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    kvt::test::ScopedWorkDir wd;
    const auto r = kvt::test::run(tool(), args, wd.path());
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, code);
}

void Win32ToolTest::nonAsciiRoad()
{
    kvt::test::ScopedWorkDir wd;
    const QString exe = wd.file(QStringLiteral("Приложение é.exe"));
    QVERIFY(QFile::copy(winBin(QStringLiteral("fx_console64.exe")), exe));
    const QString native = QDir::toNativeSeparators(exe);
    auto r = kvt::test::run(tool(), {QStringLiteral("set-exe"), native}, wd.path());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    r = kvt::test::run(tool(), {QStringLiteral("show")}, wd.path());
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(QString::fromUtf8(r.out).contains(QStringLiteral("Приложение é.exe")),
             r.out.constData());
    QString ico = kvt::test::env("KVT_FIXTURE_ICON");
    if (ico.startsWith(QLatin1Char('/')))
        ico.prepend(QStringLiteral("Z:"));
    r = kvt::test::run(
        tool(),
        {QStringLiteral("set-icon"), QDir::toNativeSeparators(ico), QStringLiteral("--copy")},
        wd.path());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    r = kvt::test::run(tool(), {QStringLiteral("apply")}, wd.path());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QVERIFY2(QString::fromUtf8(r.out).contains(native + QStringLiteral(" now carries the icon")),
             r.out.constData());
    r = kvt::test::run(winBin(QStringLiteral("restool.exe")), {QStringLiteral("icon"), native});
    QVERIFY2(r.exitCode == 0 && r.out.startsWith("icon 1 "), r.out.constData());
}

QTEST_MAIN(Win32ToolTest)
#include "tst_win32_tool.moc"
