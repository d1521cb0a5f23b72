// SPDX-License-Identifier: MIT
#include <KVT_ModifyAppInfoBase.h>

#include "test_support_p.h"

#include <QtCore/QSettings>

#include <atomic>
#include <thread>
#include <vector>

using kvt::test::ScopedWorkDir;
using KVT_MODIFYAPPIINFOBASE_MODULE::ModifyAppConfig;

namespace {
// Paths in the tests are written with "/" and converted, so they hold on both platforms.
QString native(const QString &p)
{
    return QDir::toNativeSeparators(p);
}
const QString sep = QDir::separator();

QSettings stored()
{
    return QSettings(QStringLiteral("AppInfo.ini"), QSettings::IniFormat);
}
} // namespace

class AppConfigTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void standardizePath_data();
    void standardizePath();
    void defaultsWithoutFile();
    void loadsStoredValues_data();
    void loadsStoredValues();
    void setAppPathName_data();
    void setAppPathName();
    void setAppPathAndNameRebuildFullPath();
    void iconPathFollowsWorkingDirectory();
    void syncWritesSixKeys();
    void destructorSavesUnsyncedChanges();
    void lastDestroyedInstanceWins();
    void instanceIsOnePerProcess();
};

void AppConfigTest::standardizePath_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << QString() << sep;
    QTest::newRow("no trailing") << native(QStringLiteral("C:/App"))
                                 << native(QStringLiteral("C:/App/"));
    QTest::newRow("trailing kept")
        << native(QStringLiteral("C:/App/")) << native(QStringLiteral("C:/App/"));
    QTest::newRow("doubled kept") << QStringLiteral("C:/App//")
                                  << native(QStringLiteral("C:/App//"));
    QTest::newRow("forward converted")
        << QStringLiteral("D:/Tools/bin") << native(QStringLiteral("D:/Tools/bin/"));
    QTest::newRow("dots and spaces")
        << QStringLiteral(" a/./b/../c d ") << native(QStringLiteral(" a/./b/../c d /"));
}

void AppConfigTest::standardizePath()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(ModifyAppConfig::toStandardizePath(input), expected);
}

void AppConfigTest::defaultsWithoutFile()
{
    ScopedWorkDir wd;
    QVERIFY(wd.isValid());
    {
        ModifyAppConfig config;
        QCOMPARE(config.appPath(), sep);
        QCOMPARE(config.appPathName(), sep);
        QCOMPARE(config.appName(), QString());
        QCOMPARE(config.lnkName(), QString());
        QVERIFY(!config.isModifyLink());
        QVERIFY(!config.isModifyAppIco());
        // With no icon named, the icon path is the icon folder itself.
        QCOMPARE(config.lnkIcon(), QDir(wd.path()).absoluteFilePath(QStringLiteral("icon/")));
        QCOMPARE(config.appIco(), config.lnkIcon());
        config.sync();
    }
    QCOMPARE(stored().value(QStringLiteral("app_path")).toString(), sep);
}

void AppConfigTest::loadsStoredValues_data()
{
    QTest::addColumn<QString>("appPath");
    QTest::addColumn<QString>("flagText");
    QTest::addColumn<QString>("expectedPath");
    QTest::addColumn<bool>("expectedFlag");
    QTest::newRow("standardised on load") << QStringLiteral("/opt/app") << QStringLiteral("true")
                                          << native(QStringLiteral("/opt/app/")) << true;
    QTest::newRow("already standard")
        << native(QStringLiteral("/opt/app/")) << QStringLiteral("false")
        << native(QStringLiteral("/opt/app/")) << false;
    QTest::newRow("flag as number")
        << QStringLiteral("x") << QStringLiteral("1") << QStringLiteral("x") + sep << true;
    QTest::newRow("flag as zero") << QStringLiteral("x") << QStringLiteral("0")
                                  << QStringLiteral("x") + sep << false;
}

void AppConfigTest::loadsStoredValues()
{
    QFETCH(QString, appPath);
    QFETCH(QString, flagText);
    QFETCH(QString, expectedPath);
    QFETCH(bool, expectedFlag);
    ScopedWorkDir wd;
    QVERIFY(wd.isValid());
    QVERIFY(kvt::test::writeAll(QStringLiteral("AppInfo.ini"),
                                "[General]\napp_path=" + appPath.toUtf8()
                                    + "\napp_name=app.exe\nlink_file_name=My App\n"
                                      "is_modify_link="
                                    + flagText.toUtf8() + "\nis_modify_app_ico=" + flagText.toUtf8()
                                    + "\nico_name=abc_app_ico.ico\n"));
    ModifyAppConfig config;
    QCOMPARE(config.appPath(), expectedPath);
    QCOMPARE(config.appName(), QStringLiteral("app.exe"));
    QCOMPARE(config.appPathName(), expectedPath + QStringLiteral("app.exe"));
    QCOMPARE(config.lnkName(), QStringLiteral("My App"));
    QCOMPARE(config.isModifyLink(), expectedFlag);
    QCOMPARE(config.isModifyAppIco(), expectedFlag);
    QCOMPARE(config.lnkIcon(),
             QDir(wd.path()).absoluteFilePath(QStringLiteral("icon/abc_app_ico.ico")));
}

void AppConfigTest::setAppPathName_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("fullPath");
    QTest::addColumn<QString>("folder"); // relative to the working directory when relative
    QTest::addColumn<QString>("name");
    QTest::newRow("absolute") << QStringLiteral("/App/bin/app.exe")
                              << native(QStringLiteral("/App/bin/app.exe"))
                              << native(QStringLiteral("/App/bin/")) << QStringLiteral("app.exe");
    QTest::newRow("relative") << QStringLiteral("bin/app.exe")
                              << native(QStringLiteral("bin/app.exe")) << QStringLiteral("@bin")
                              << QStringLiteral("app.exe");
    QTest::newRow("empty") << QString() << QString() << sep << QString();
}

void AppConfigTest::setAppPathName()
{
    QFETCH(QString, input);
    QFETCH(QString, fullPath);
    QFETCH(QString, folder);
    QFETCH(QString, name);
    ScopedWorkDir wd;
    QVERIFY(wd.isValid());
    if (folder.startsWith(QLatin1Char('@')))
        folder =
            ModifyAppConfig::toStandardizePath(QDir::current().absoluteFilePath(folder.mid(1)));
    ModifyAppConfig config;
    config.setAppPathName(input);
    QCOMPARE(config.appPathName(), fullPath);
    QCOMPARE(config.appPath(), folder);
    QCOMPARE(config.appName(), name);
}

void AppConfigTest::setAppPathAndNameRebuildFullPath()
{
    ScopedWorkDir wd;
    QVERIFY(wd.isValid());
    ModifyAppConfig config;
    config.setAppPathName(QStringLiteral("/App/bin/app.exe"));
    config.setAppPath(QStringLiteral("/Tools"));
    QCOMPARE(config.appPath(), native(QStringLiteral("/Tools/")));
    QCOMPARE(config.appPathName(), native(QStringLiteral("/Tools/app.exe")));
    config.setAppName(QStringLiteral("other.exe"));
    QCOMPARE(config.appPathName(), native(QStringLiteral("/Tools/other.exe")));
}

void AppConfigTest::iconPathFollowsWorkingDirectory()
{
    ScopedWorkDir wd;
    QVERIFY(wd.isValid());
    ModifyAppConfig config;
    QDir().mkpath(QStringLiteral("sub"));
    QDir::setCurrent(QStringLiteral("sub"));
    QCOMPARE(config.lnkIcon(), QDir(wd.path()).absoluteFilePath(QStringLiteral("sub/icon/")));
}

void AppConfigTest::syncWritesSixKeys()
{
    ScopedWorkDir wd;
    QVERIFY(wd.isValid());
    QVERIFY(kvt::test::writeAll(QStringLiteral("AppInfo.ini"), "[General]\nico_md5=feed\n"));
    {
        ModifyAppConfig config;
        config.setAppPathName(QStringLiteral("/App/app.exe"));
        config.setLnkName(QStringLiteral("Link"));
        config.setModifyLink(true);
        config.setModifyAppIco(true);
        config.sync();
        QSettings s = stored();
        QCOMPARE(s.allKeys().size(), 7);
        QCOMPARE(s.value(QStringLiteral("app_path")).toString(), native(QStringLiteral("/App/")));
        QCOMPARE(s.value(QStringLiteral("app_name")).toString(), QStringLiteral("app.exe"));
        QCOMPARE(s.value(QStringLiteral("link_file_name")).toString(), QStringLiteral("Link"));
        QCOMPARE(s.value(QStringLiteral("is_modify_link")).toBool(), true);
        QCOMPARE(s.value(QStringLiteral("is_modify_app_ico")).toBool(), true);
        QCOMPARE(s.value(QStringLiteral("ico_name")).toString(), QString());
        QCOMPARE(s.value(QStringLiteral("ico_md5")).toString(), QStringLiteral("feed"));
        QVERIFY(!s.contains(QStringLiteral("appPathName")));
    }
}

void AppConfigTest::destructorSavesUnsyncedChanges()
{
    ScopedWorkDir wd;
    QVERIFY(wd.isValid());
    {
        ModifyAppConfig config;
        config.setLnkName(QStringLiteral("Unsynced"));
        QVERIFY(!QFile::exists(QStringLiteral("AppInfo.ini"))); // setters touch memory only
    }
    QCOMPARE(stored().value(QStringLiteral("link_file_name")).toString(),
             QStringLiteral("Unsynced"));
}

void AppConfigTest::lastDestroyedInstanceWins()
{
    ScopedWorkDir wd;
    QVERIFY(wd.isValid());
    auto *first = new ModifyAppConfig;
    auto *second = new ModifyAppConfig;
    first->setLnkName(QStringLiteral("first"));
    second->setLnkName(QStringLiteral("second"));
    delete second;
    delete first;
    QCOMPARE(stored().value(QStringLiteral("link_file_name")).toString(), QStringLiteral("first"));
}

void AppConfigTest::instanceIsOnePerProcess()
{
    // In the starting folder (the build folder): the instance writes its file at exit.
    std::atomic<bool> go {false};
    std::vector<ModifyAppConfig *> seen(16, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&go, &seen, i] {
            while (!go.load())
                std::this_thread::yield();
            seen[i] = &ModifyAppConfig::_instance();
        });
    }
    go = true;
    for (auto &t : threads)
        t.join();
    for (ModifyAppConfig *p : seen)
        QCOMPARE(p, seen.front());
    QVERIFY(seen.front() != nullptr);
}

QTEST_GUILESS_MAIN(AppConfigTest)
#include "tst_app_config.moc"
