// SPDX-License-Identifier: MIT
// kvt-appinfo.exe on Windows: non-ASCII paths in and out, exit codes, a real icon write.
#include "test_support_p.h"

#include <QtCore/QScopeGuard>
#include <QtCore/QStandardPaths>

namespace {
QString tool()
{
    QString dir = kvt::test::env("KVT_TOOL_DIR");
    if (dir.startsWith(QLatin1Char('/')))
        dir.prepend(QStringLiteral("Z:"));
    return QDir(dir).filePath(QStringLiteral("kvt-appinfo.exe"));
}
using kvt::test::winBin;

// The fixture icon, as this process reaches it.
QString fixtureIcon()
{
    return QDir::toNativeSeparators(kvt::test::buildPath("KVT_FIXTURE_ICON"));
}
} // namespace

class Win32ToolTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void exitCodes_data();
    void exitCodes();
    void nonAsciiRoad();
    void shortcutRequest();
    void signedExecutable();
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
    const QString ico = fixtureIcon();
    r = kvt::test::run(tool(), {QStringLiteral("set-icon"), ico, QStringLiteral("--copy")},
                       wd.path());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    r = kvt::test::run(tool(), {QStringLiteral("apply")}, wd.path());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QVERIFY2(QString::fromUtf8(r.out).contains(native + QStringLiteral(" now carries the icon")),
             r.out.constData());
    r = kvt::test::runSuiteProgram(winBin(QStringLiteral("restool.exe")),
                                   {QStringLiteral("icon"), native});
    QVERIFY2(r.exitCode == 0 && r.out.startsWith("icon 1 "), r.out.constData());
}

void Win32ToolTest::shortcutRequest()
{
    // A shortcut Qt made on the desktop takes the executable's icon and the wanted name.
    kvt::test::ScopedWorkDir wd;
    const QString exe = wd.file(QStringLiteral("app.exe"));
    QVERIFY(QFile::copy(winBin(QStringLiteral("fx_gui64.exe")), exe));
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    QVERIFY(QDir().mkpath(desktop));
    const QString pid = QString::number(QCoreApplication::applicationPid());
    const QString link = QDir(desktop).filePath(QStringLiteral("kvt request %1.lnk").arg(pid));
    const QString name = QStringLiteral("kvt renamed %1").arg(pid);
    const QString renamed = QDir(desktop).filePath(name + QStringLiteral(".lnk"));
    QVERIFY(QFile::link(exe, link));
    const auto cleanup = qScopeGuard([&] {
        QFile::remove(link);
        QFile::remove(renamed);
    });
    const QString ico = fixtureIcon();
    const QList<QStringList> steps {
        {QStringLiteral("set-exe"), QDir::toNativeSeparators(exe)},
        {QStringLiteral("set-icon"), ico, QStringLiteral("--copy")},
        {QStringLiteral("set-flags"), QStringLiteral("--link"), QStringLiteral("on")},
        {QStringLiteral("set-link-name"), name},
        {QStringLiteral("apply")}};
    for (const QStringList &step : steps) {
        const auto r = kvt::test::run(tool(), step, wd.path());
        QVERIFY2(r.exitCode == 0, qPrintable(step.join(QLatin1Char(' ')) + QLatin1Char('\n')
                                             + QString::fromUtf8(r.err)));
    }
    // Listed, as Qt's file layer answers for any ".lnk" name as if it were a link.
    const QStringList names = QDir(desktop).entryList(QDir::Files | QDir::System);
    QVERIFY(!names.contains(QFileInfo(link).fileName()));
    QVERIFY(names.contains(QFileInfo(renamed).fileName()));
    QCOMPARE(QFileInfo(QFile::symLinkTarget(renamed)), QFileInfo(exe));
    // The shell-link object reads the new icon location: the executable, index 0.
    const auto read = kvt::test::runSuiteProgram(
        winBin(QStringLiteral("lnktool.exe")),
        {QStringLiteral("read"),
         QLatin1Char('@')
             + QString::fromLatin1(QDir::toNativeSeparators(renamed).toUtf8().toHex())});
    QVERIFY2(read.exitCode == 0, read.err.constData());
    const QString out = QString::fromUtf8(read.out).remove(QLatin1Char('\r'));
    QVERIFY2(
        out.contains(QStringLiteral("icon=") + QDir::toNativeSeparators(exe) + QLatin1Char('\n')),
        qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("index=0\n")), qPrintable(out));
}

// A signed executable on Windows: apply keeps it byte for byte (whichever writer the build
// has, which would otherwise leave a stale or no signature), edit refuses it, and this
// build cannot sign.
void Win32ToolTest::signedExecutable()
{
    kvt::test::ScopedWorkDir wd;
    const QString exe = wd.file(QStringLiteral("signed.exe"));
    QVERIFY(QFile::copy(winBin(QStringLiteral("fx_signed64.exe")), exe));
    const QByteArray before = kvt::test::readAll(exe);
    const QString native = QDir::toNativeSeparators(exe);
    const QString ico = fixtureIcon();
    auto r = kvt::test::run(tool(), {QStringLiteral("set-exe"), native}, wd.path());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    r = kvt::test::run(tool(), {QStringLiteral("set-icon"), ico, QStringLiteral("--copy")},
                       wd.path());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    r = kvt::test::run(tool(), {QStringLiteral("apply")}, wd.path());
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains((native
                             + QStringLiteral(": signed: kept as it is, its shortcuts "
                                              "show the icon"))
                                .toUtf8()),
             r.err.constData());
    QCOMPARE(kvt::test::readAll(exe), before);
    r = kvt::test::run(tool(),
                       {QStringLiteral("edit"), native, QStringLiteral("--file-version"),
                        QStringLiteral("1.2.3.4")},
                       wd.path());
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("it is signed"), r.err.constData());
    r = kvt::test::run(tool(),
                       {QStringLiteral("edit"), native, QStringLiteral("--file-version"),
                        QStringLiteral("1.2.3.4"), QStringLiteral("--sign"),
                        QStringLiteral("key.pem")},
                       wd.path());
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("this build cannot sign: it has no crypto library"), r.err.constData());
    QCOMPARE(kvt::test::readAll(exe), before);
}

QTEST_MAIN(Win32ToolTest)
#include "tst_win32_tool.moc"
