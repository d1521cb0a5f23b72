// SPDX-License-Identifier: MIT
// A host of the shared library and kvt-appinfo changing the icon of one folder at once.
#include "common/sample_executable_p.h"
#include "test_support_p.h"

#include <QtCore/QDateTime>
#include <QtCore/QProcess>
#include <QtCore/QSettings>
#include <QtGui/QImage>
#include <QtTest/QTest>

namespace {
// The icon the tool stores: a real ICO file.
bool drawIcon(const QString &path)
{
    QImage drawn(32, 32, QImage::Format_ARGB32);
    drawn.fill(Qt::darkRed);
    return drawn.save(path, "ICO");
}
} // namespace

class HostRaceTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void hostAndToolKeepTheIconInUse();
    void aSaveLeavesTheSettingsNewerThanBefore();
};

// Round after round, a host's store and `set-icon --copy --force` at the same moment:
// both succeed, and after each round the settings name an icon file that exists, the only
// one in the icon folder.
void HostRaceTest::hostAndToolKeepTheIconInUse()
{
    const int rounds = qMax(1, qEnvironmentVariableIntValue("KVT_HOST_RACE_ROUNDS") ?: 100);
    const QString host = kvt::test::env("KVT_RACE_HOST");
    const QString cli = kvt::test::cli();
    QVERIFY(QFileInfo(host).isExecutable() && QFileInfo(cli).isExecutable());
    QTemporaryDir dir, inputs;
    QVERIFY(dir.isValid() && inputs.isValid());
    const QString ico = inputs.filePath(QStringLiteral("tool.ico"));
    QVERIFY(drawIcon(ico));
    const QString exe = dir.filePath(QStringLiteral("app.exe"));
    const auto sample = kvt::pe::buildSampleExecutable();
    QVERIFY(kvt::test::writeAll(
        exe, QByteArray(reinterpret_cast<const char *>(sample.data()), int(sample.size()))));
    int failures = 0;
    for (int round = 0; round < rounds; ++round) {
        const QString png = inputs.filePath(QStringLiteral("host-%1.png").arg(round));
        QImage picture(48, 48, QImage::Format_ARGB32);
        picture.fill(QColor::fromHsv(round * 7 % 360, 200, 200));
        QVERIFY(picture.save(png, "PNG"));
        QProcess hostRun, toolRun;
        hostRun.setWorkingDirectory(dir.path());
        hostRun.start(host, {png, exe});
        // Generous: under load a start under Wine alone can take a minute, and now and then
        // Wine fails to start a program at all; that start (never a result) is tried once more.
        if (!hostRun.waitForStarted(300000)) {
            qWarning("round %d: the host did not start (%s); starting it once more", round,
                     qPrintable(hostRun.errorString()));
            hostRun.start(host, {png, exe});
        }
        QVERIFY2(hostRun.waitForStarted(300000), qPrintable(hostRun.errorString()));
        // The tool starts a little later each round, so that its store meets every moment
        // of the host's run (the moment is what varies, not a timing check).
        if (round % 60)
            QTest::qSleep(round % 60);
        const QStringList toolArgs {QStringLiteral("-C"),       dir.path(),
                                    QStringLiteral("set-icon"), QStringLiteral("--copy"),
                                    QStringLiteral("--force"),  ico};
        toolRun.start(cli, toolArgs);
        if (!toolRun.waitForStarted(300000)) {
            qWarning("round %d: the tool did not start (%s); starting it once more", round,
                     qPrintable(toolRun.errorString()));
            toolRun.start(cli, toolArgs);
        }
        QVERIFY2(toolRun.waitForStarted(300000), qPrintable(toolRun.errorString()));
        // Generous: under load a start under Wine alone can take a minute.
        QVERIFY2(hostRun.waitForFinished(300000), "the host did not finish");
        QVERIFY2(toolRun.waitForFinished(300000), "the tool did not finish");
        QVERIFY2(hostRun.exitCode() == 0, hostRun.readAllStandardError().constData());
        QVERIFY2(toolRun.exitCode() == 0, toolRun.readAllStandardError().constData());
        const QSettings ini(dir.filePath(QStringLiteral("AppInfo.ini")), QSettings::IniFormat);
        const QString name = ini.value(QStringLiteral("ico_name")).toString();
        const QStringList icons = QDir(dir.filePath(QStringLiteral("icon")))
                                      .entryList({QStringLiteral("*_app_ico.ico")}, QDir::Files);
        if (name.isEmpty() || icons != QStringList {name}) {
            ++failures;
            qWarning("round %d: the settings name '%s', the icon folder holds %s", round,
                     qPrintable(name), qPrintable(icons.join(QLatin1Char(' '))));
        }
    }
    qInfo("%d of %d rounds kept the settings naming the one icon file", rounds - failures, rounds);
    QCOMPARE(failures, 0);
}

// Another process's settings object reads the file again only when its size or time
// changed. The icon's name keeps the size; two saves within one tick of the file system's
// clock (or a coarse one) keep the time: the earlier reader then saves its older name over
// the newer one. Here the version before carries a later time than the tool's save gets:
// the save must still leave the file newer than it, so that the reader sees the new name.
void HostRaceTest::aSaveLeavesTheSettingsNewerThanBefore()
{
    const QString cli = kvt::test::cli();
    QVERIFY(QFileInfo(cli).isExecutable());
    QTemporaryDir dir, inputs;
    QVERIFY(dir.isValid() && inputs.isValid());
    const QString ico = inputs.filePath(QStringLiteral("tool.ico"));
    QVERIFY(drawIcon(ico));
    const QStringList setIcon {QStringLiteral("-C"),       dir.path(),
                               QStringLiteral("set-icon"), QStringLiteral("--copy"),
                               QStringLiteral("--force"),  ico};
    const QString iniPath = dir.filePath(QStringLiteral("AppInfo.ini"));
    QProcess tool;
    tool.start(cli, setIcon);
    QVERIFY2(tool.waitForFinished(300000), "the tool did not finish");
    QVERIFY2(tool.exitCode() == 0, tool.readAllStandardError().constData());
    const QDateTime later = QDateTime::currentDateTime().addSecs(3600);
    {
        QFile file(iniPath);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(later, QFileDevice::FileModificationTime));
    }
    QSettings reader(iniPath, QSettings::IniFormat);
    const QString before = reader.value(QStringLiteral("ico_name")).toString();
    QVERIFY(!before.isEmpty());
    tool.start(cli, setIcon);
    QVERIFY2(tool.waitForFinished(300000), "the tool did not finish");
    QVERIFY2(tool.exitCode() == 0, tool.readAllStandardError().constData());
    QVERIFY2(QFileInfo(iniPath).lastModified() > later,
             qPrintable(QFileInfo(iniPath).lastModified().toString(Qt::ISODateWithMs)));
    reader.sync();
    const QString after = reader.value(QStringLiteral("ico_name")).toString();
    QVERIFY(after != before);
    QCOMPARE(QDir(dir.filePath(QStringLiteral("icon")))
                 .entryList({QStringLiteral("*_app_ico.ico")}, QDir::Files),
             QStringList {after});
}

QTEST_GUILESS_MAIN(HostRaceTest)
#include "tst_host_race.moc"
