// SPDX-License-Identifier: MIT
// A further icon target plugs in with one file and one CMake line: the tests' own
// (test_target.cpp, "*.kvt-test" files) takes its files, the host reports its refusal as
// any other, and the tool, built with it, says what it wrote in the target's words.
#include <KVT_ModifyAppInfoBase.h>

#include "apply/icon_apply_p.h"
#include "icon_fixtures_p.h"
#include "report_capture_p.h"
#include "test_support_p.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtTest/QtTest>

using namespace KVT_MODIFYAPPIINFOBASE_MODULE;
using kvt::test::ScopedWorkDir;

namespace {
void configure(const QString &program, const QByteArray &ico)
{
    ModifyAppConfig &config = ModifyAppConfig::_instance();
    config.setAppPathName(program);
    QVERIFY(kvt::test::writeAll(QStringLiteral("source.ico"), ico));
    config.saveIco(QStringLiteral("source.ico"));
    QVERIFY(QFile::exists(config.lnkIcon()));
    config.setModifyAppIco(true);
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// A file the tests' target takes, in `folder`; when `blocked`, a folder stands where the
// target stores its icon, so that it refuses. Empty when it could not be made.
QString stageProgram(const QString &folder, bool blocked)
{
    const QString program = QDir(folder).filePath(QStringLiteral("app.kvt-test"));
    if (!kvt::test::writeAll(program, "a test target")
        || (blocked && !QDir().mkdir(program + QStringLiteral(".ico"))))
        return QString();
    return program;
}
} // namespace

class IconTargetTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { ModifyAppIconBase::_instance(); }
    void applyIconRoutesByFile_data();
    void applyIconRoutesByFile();
    void hostReportsTheTarget_data();
    void hostReportsTheTarget();
    void toolReportsTheTarget_data();
    void toolReportsTheTarget();
};

void IconTargetTest::applyIconRoutesByFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("tested"); // the tests' target takes it
    QTest::newRow("a .kvt-test file") << QStringLiteral("app.kvt-test") << true;
    QTest::newRow("an executable beside it") << QStringLiteral("app.exe") << false;
    QTest::newRow("a name with .kvt-test inside") << QStringLiteral("app.kvt-test.exe") << false;
}

void IconTargetTest::applyIconRoutesByFile()
{
    QFETCH(QString, name);
    QFETCH(bool, tested);
    ScopedWorkDir wd;
    QVERIFY(wd.isValid());
    const QString program = wd.file(name);
    QVERIFY(kvt::test::writeAll(program, "MZ stand-in"));
    const QByteArray ico = kvt::test::icoFile(2);
    QVERIFY(kvt::test::writeAll(wd.file(QStringLiteral("icon.ico")), ico));
    const QString stored = program + QStringLiteral(".ico");

    const kvt::apply::IconApplyResult r =
        kvt::apply::applyIcon(program, wd.file(QStringLiteral("icon.ico")));
    if (!tested) {
        // The build's own targets: a stand-in is no executable, and is left as it was.
        QCOMPARE(int(r.refusal), int(kvt::apply::IconRefusal::TargetNotUpdated));
        QCOMPARE(int(r.updateError), int(kvt::platform::ResourceUpdateError::UnusableImage));
        QVERIFY(!QFileInfo::exists(stored));
        QCOMPARE(kvt::test::readAll(program), QByteArray("MZ stand-in"));
        return;
    }
    QVERIFY2(r.written(), qPrintable(r.message));
    QCOMPARE(kvt::test::readAll(stored), ico);
    QCOMPARE(kvt::test::readAll(program), QByteArray("MZ stand-in"));
    QCOMPARE(r.files.size(), 1);
    QCOMPARE(r.files.first().path, stored);
    QCOMPARE(r.files.first().role, QStringLiteral("stored"));
    const QString shown = native(program) + QStringLiteral(": ") + native(stored);
    QVERIFY(r.shownBefore.isEmpty());
    QCOMPARE(r.shownAfter, QStringList {shown});
    QVERIFY(r.warnings.isEmpty());

    // Asked again, the target says what showed before: the icon it stored.
    const kvt::apply::IconApplyResult again =
        kvt::apply::applyIcon(program, wd.file(QStringLiteral("icon.ico")));
    QVERIFY2(again.written(), qPrintable(again.message));
    QCOMPARE(again.shownBefore, QStringList {shown});
    QCOMPARE(kvt::apply::iconTargetFor(program)->shownIcon(), QStringList {shown});
}

void IconTargetTest::hostReportsTheTarget_data()
{
    QTest::addColumn<bool>("blocked"); // a folder stands where the target stores the icon
    QTest::newRow("written") << false;
    QTest::newRow("refused by the target") << true;
}

void IconTargetTest::hostReportsTheTarget()
{
    QFETCH(bool, blocked);
    ScopedWorkDir wd;
    QVERIFY(wd.isValid());
    const QString program = stageProgram(wd.path(), blocked);
    QVERIFY(!program.isEmpty());
    const QString stored = program + QStringLiteral(".ico");
    const QByteArray ico = kvt::test::icoFile(1);
    configure(program, ico);

    kvt::test::ReportCapture reports;
    kvt::test::ApplyLogCapture log;
    ModifyAppIconBase::_instance().modifyAppFileIcon();
    QVERIFY(reports.reports.isEmpty()); // not the icon file's fault: no error box
    if (!blocked) {
        QVERIFY(log.lines().isEmpty());
        QCOMPARE(kvt::test::readAll(stored), ico);
        QVERIFY(!ModifyAppConfig::_instance().isModifyAppIco());
        return;
    }
    // Refused: said once in the log, in the target's words, and asked for again.
    QCOMPARE(log.lines().size(), 1);
    QVERIFY2(log.lines().first().startsWith(
                 QStringLiteral("the icon of %1 was not stored: %2 cannot be written")
                     .arg(native(program), native(stored))),
             qPrintable(log.lines().first()));
    QVERIFY(ModifyAppConfig::_instance().isModifyAppIco());
    QVERIFY(QFileInfo(stored).isDir());
}

void IconTargetTest::toolReportsTheTarget_data()
{
    hostReportsTheTarget_data();
}

void IconTargetTest::toolReportsTheTarget()
{
    QFETCH(bool, blocked);
    const QString tool = kvt::test::env("KVT_CLI_TEST_TARGET");
    if (tool.isEmpty())
        QSKIP("the tool is not built (KVT_BUILD_TOOLS is off)");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString program = stageProgram(dir.path(), blocked);
    QVERIFY(!program.isEmpty());
    const QString stored = program + QStringLiteral(".ico");
    QImage picture(48, 48, QImage::Format_ARGB32);
    picture.fill(Qt::darkCyan);
    const QString png = dir.filePath(QStringLiteral("picked.png"));
    QVERIFY(picture.save(png, "PNG"));
    const auto run = [&](const QStringList &args) {
        return kvt::test::run(tool, QStringList {QStringLiteral("-C"), dir.path()} + args);
    };
    // set-exe warns only of what the target says: this one takes the file as it is.
    const kvt::test::ProcessResult exe = run({QStringLiteral("set-exe"), program});
    QCOMPARE(exe.exitCode, 0);
    QVERIFY2(exe.err.isEmpty(), exe.err.constData());
    const kvt::test::ProcessResult set = run({QStringLiteral("set-icon"), png});
    QVERIFY2(set.exitCode == 0, set.err.constData());

    const kvt::test::ProcessResult applied = run({QStringLiteral("apply")});
    const QString out = QString::fromUtf8(applied.out).remove(QLatin1Char('\r'));
    const QString err = QString::fromUtf8(applied.err).remove(QLatin1Char('\r'));
    if (!blocked) {
        QVERIFY2(applied.exitCode == 0, applied.err.constData());
        // The target's summary, then each file it wrote under the target's word for it.
        const QStringList lines = out.trimmed().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        const QString head = native(program) + QStringLiteral(" now shows the icon ");
        const QString tail = QStringLiteral(" from ") + native(stored);
        QVERIFY2(lines.first().startsWith(head) && lines.first().endsWith(tail), qPrintable(out));
        QVERIFY2(lines.last().startsWith(QLatin1String("stored=")), qPrintable(out));
        QCOMPARE(QDir::fromNativeSeparators(lines.last().mid(7)), stored);
        const QString icon =
            lines.first().mid(head.size(), lines.first().size() - head.size() - tail.size());
        QVERIFY(!kvt::test::readAll(icon).isEmpty());
        QCOMPARE(kvt::test::readAll(stored), kvt::test::readAll(icon));
        return;
    }
    QCOMPARE(applied.exitCode, 1);
    QVERIFY2(err.contains(QStringLiteral("the icon of %1 was not stored: %2 cannot be written")
                              .arg(native(program), native(stored))),
             qPrintable(err));
    QVERIFY2(
        err.contains(QStringLiteral("; the icon change is still requested: run 'apply' again\n")),
        qPrintable(err));
    QVERIFY(out.isEmpty());
}

QTEST_MAIN(IconTargetTest)
#include "tst_icon_target.moc"
