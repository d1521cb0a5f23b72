// SPDX-License-Identifier: MIT
// The settings and the icon store of a working folder that may not be written (an install
// folder as "Start in", a read-only mount): kept in a per-user folder, found again by a
// second process, and left alone where the folder may be written.
#include <KVT_ModifyAppInfoBase.h>

#include "settings/settings_lock_p.h"
#include "test_support_p.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSettings>
#include <QtGui/QPixmap>

#include <memory>

using kvt::test::cli;
using kvt::test::run;
using kvt::test::ScopedEnv;
using kvt::test::snapshot;
using KVT_MODIFYAPPIINFOBASE_MODULE::ModifyAppConfig;

namespace {
const QString kOldIcon = QStringLiteral("0123456789abcdef0123456789abcdef_app_ico.ico");
const QByteArray kOldIconBytes = QByteArray("\0\0\1\0old icon", 12);
const QFileDevice::Permissions kReadOnly = QFileDevice::ReadOwner | QFileDevice::ExeOwner
                                           | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                           | QFileDevice::ReadOther | QFileDevice::ExeOther;
const QFileDevice::Permissions kOpen = kReadOnly | QFileDevice::WriteOwner;

// What an installer leaves in the program's folder: its settings, naming an icon stored
// there while the folder could be written.
bool installerFiles(const QString &folder)
{
    return kvt::test::touch(QDir(folder).filePath(QStringLiteral("icon/") + kOldIcon),
                            kOldIconBytes)
           && kvt::test::writeAll(QDir(folder).filePath(QStringLiteral("AppInfo.ini")),
                                  "[General]\napp_path=/opt/base\napp_name=base.exe\n"
                                  "link_file_name=Base Link\nico_name="
                                      + kOldIcon.toLatin1() + "\nico_md5=oldmd5\n");
}

QJsonObject show(const QString &folder, QByteArray *err)
{
    const auto r = run(
        cli(), {QStringLiteral("-C"), folder, QStringLiteral("show"), QStringLiteral("--json")});
    *err = r.err;
    return r.exitCode == 0 ? QJsonDocument::fromJson(r.out).object() : QJsonObject();
}

QPixmap picture()
{
    QPixmap p(48, 48);
    p.fill(Qt::darkMagenta);
    return p;
}

// `folder` mounted read-only on itself for the life of the object (root only; root may
// not write there either), as a program on a read-only medium.
class ReadOnlyMount
{
public:
    explicit ReadOnlyMount(const QString &folder)
        : m_folder(folder)
    {
        auto r = run(QStringLiteral("mount"), {QStringLiteral("--bind"), folder, folder});
        if (r.exitCode == 0) {
            m_mounted = true;
            r = run(QStringLiteral("mount"),
                    {QStringLiteral("-o"), QStringLiteral("remount,bind,ro"), folder});
        }
        m_error = r.exitCode == 0 ? QByteArray() : r.err.trimmed();
    }
    ~ReadOnlyMount() { unmount(); }
    void unmount()
    {
        if (m_mounted && run(QStringLiteral("umount"), {m_folder}).exitCode != 0)
            run(QStringLiteral("umount"), {QStringLiteral("-l"), m_folder});
        m_mounted = false;
    }
    // Why the folder is not mounted read-only; empty when it is.
    QByteArray error() const { return m_error; }

private:
    QString m_folder;
    bool m_mounted = false;
    QByteArray m_error;
};
} // namespace

class SettingsPlaceTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void readOnlyFolderKeepsSettingsPerUser_data();
    void readOnlyFolderKeepsSettingsPerUser();
    void perUserFileStaysWhereChangesGo_data();
    void perUserFileStaysWhereChangesGo();
    void writableFolderWritesAsAlways();

private:
    void checkPerUserRoad(const QString &folder, const QString &dataHome);
};

// How the working folder refuses: its mode, for a user who does not own it (root-owned
// 0555 with the row run again as nobody, as a program installed by an administrator), or a
// read-only bind mount, which refuses root too.
void SettingsPlaceTest::readOnlyFolderKeepsSettingsPerUser_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("0555 folder, unprivileged user") << QStringLiteral("mode");
    QTest::newRow("read-only bind mount") << QStringLiteral("mount");
}

void SettingsPlaceTest::readOnlyFolderKeepsSettingsPerUser()
{
    QFETCH(QString, how);
    const QString handed = kvt::test::env("KVT_TEST_READONLY_FOLDER");
    if (!handed.isEmpty()) { // the row run again as nobody, on the folder root made
        checkPerUserRoad(handed, kvt::test::env("XDG_DATA_HOME"));
        return;
    }
    QTemporaryDir top;
    QVERIFY(top.isValid());
    const QString source = top.filePath(QStringLiteral("Program"));
    const QString data = top.filePath(QStringLiteral("data"));
    QVERIFY(QDir().mkpath(data));
    QVERIFY(installerFiles(source));
    const ScopedEnv dataHome("XDG_DATA_HOME", data);
    if (how == QLatin1String("mount")) {
        if (!kvt::test::isRoot())
            QSKIP("a bind mount needs root; the 0555 row covers a user who may not write");
        ReadOnlyMount mount(source);
        if (!mount.error().isEmpty())
            QSKIP(qPrintable(QStringLiteral("this machine refuses a read-only bind mount (%1)")
                                 .arg(QString::fromLocal8Bit(mount.error()))));
        const auto before = snapshot(source);
        checkPerUserRoad(source, data);
        mount.unmount();
        QCOMPARE(snapshot(source), before);
        return;
    }
    QVERIFY(QFile::setPermissions(source + QStringLiteral("/icon"), kReadOnly));
    QVERIFY(QFile::setPermissions(source, kReadOnly));
    const auto before = snapshot(source);
    if (!kvt::test::isRoot()) {
        checkPerUserRoad(source, data);
    } else {
        if (!kvt::test::canRunUnprivileged())
            QFAIL("root writes everything, and setpriv is missing");
        QVERIFY(QFile::setPermissions(top.path(), kReadOnly | QFileDevice::WriteOwner));
        QVERIFY(kvt::test::handToUnprivileged(data));
        const ScopedEnv folder("KVT_TEST_READONLY_FOLDER", source);
        const auto child = kvt::test::rerunRowUnprivileged();
        QVERIFY2(child.exitCode == 0, QByteArray(child.out + child.err).constData());
        QVERIFY2(!child.out.contains("SKIP"), child.out.constData());
    }
    QCOMPARE(snapshot(source), before);
    QFile::setPermissions(source, kOpen);
    QFile::setPermissions(source + QStringLiteral("/icon"), kOpen);
}

// In `folder`, which refuses new files and holds the installer's files: the library reads
// them, stores a change and a new icon in the per-user place, reads both back, and the
// tool, another process, finds the same.
void SettingsPlaceTest::checkPerUserRoad(const QString &folder, const QString &dataHome)
{
    kvt::test::ScopedWorkDir back; // comes back to a folder of its own
    QVERIFY(QDir::setCurrent(folder));
    QString stored;
    {
        ModifyAppConfig config;
        QCOMPARE(config.appName(), QStringLiteral("base.exe"));
        QCOMPARE(config.lnkName(), QStringLiteral("Base Link"));
        // The icon the folder holds, where it is.
        QCOMPARE(config.lnkIcon(),
                 QDir(folder).absoluteFilePath(QStringLiteral("icon/") + kOldIcon));
        QVERIFY(!config.comparisonIcoMd5(QStringLiteral("newmd5")));
        config.setLnkName(QStringLiteral("Mine"));
        config.saveIco(picture());
        config.saveMd5();
        config.setModifyAppIco(true);
        config.sync();
        stored = config.lnkIcon();
        QVERIFY2(QFileInfo(stored).isFile(), qPrintable(stored));
        QVERIFY2(stored.startsWith(dataHome + QStringLiteral("/KVT_ModifyAppInfoBase/")),
                 qPrintable(stored));
        QCOMPARE(kvt::test::readAll(stored).left(4), QByteArray("\0\0\1\0", 4));
    }
    {
        ModifyAppConfig again; // a later run of the host
        QCOMPARE(again.lnkName(), QStringLiteral("Mine"));
        QCOMPARE(again.appName(), QStringLiteral("base.exe")); // from the folder's file
        QVERIFY(again.isModifyAppIco());
        QCOMPARE(again.lnkIcon(), stored);
        QVERIFY(again.comparisonIcoMd5(QStringLiteral("newmd5")));
    }
    QByteArray err;
    const QJsonObject o = show(folder, &err);
    QVERIFY2(!o.isEmpty(), err.constData());
    QCOMPARE(o.value(QStringLiteral("link_file_name")).toString(), QStringLiteral("Mine"));
    QCOMPARE(o.value(QStringLiteral("app_name")).toString(), QStringLiteral("base.exe"));
    QCOMPARE(o.value(QStringLiteral("ico_md5")).toString(), QStringLiteral("newmd5"));
    QCOMPARE(o.value(QStringLiteral("is_modify_app_ico")), QJsonValue(true));
    QCOMPARE(o.value(QStringLiteral("icon_path")).toString(), stored);
    QCOMPARE(o.value(QStringLiteral("per_user")), QJsonValue(true));
    const QString file = o.value(QStringLiteral("settings_file")).toString();
    QCOMPARE(QFileInfo(file).fileName(), QStringLiteral("AppInfo.ini"));
    QCOMPARE(QFileInfo(file).absolutePath() + QStringLiteral("/icon/"),
             o.value(QStringLiteral("icon_folder")).toString());
    QCOMPARE(QFileInfo(stored).absolutePath(),
             QFileInfo(file).absolutePath() + QStringLiteral("/icon"));
    // One folder per working folder, named so that a person finds it.
    QCOMPARE(QFileInfo(QFileInfo(file).absolutePath()).absolutePath(),
             dataHome + QStringLiteral("/KVT_ModifyAppInfoBase"));
    QVERIFY2(QFileInfo(QFileInfo(file).absolutePath())
                 .fileName()
                 .startsWith(QFileInfo(folder).fileName() + QLatin1Char('-')),
             qPrintable(file));
    QCOMPARE(
        QSettings(file, QSettings::IniFormat).value(QStringLiteral("link_file_name")).toString(),
        QStringLiteral("Mine"));
}

// A per-user file, once made, is where the folder's changes go: also after the folder
// may be written again, and whoever writes them (the library, the tool).
void SettingsPlaceTest::perUserFileStaysWhereChangesGo_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("writer"); // of the change once the folder may be written
    QTest::newRow("mode changed back, library")
        << QStringLiteral("mode") << QStringLiteral("library");
    QTest::newRow("mode changed back, tool") << QStringLiteral("mode") << QStringLiteral("tool");
    QTest::newRow("mount gone, library") << QStringLiteral("mount") << QStringLiteral("library");
    QTest::newRow("mount gone, tool") << QStringLiteral("mount") << QStringLiteral("tool");
}

void SettingsPlaceTest::perUserFileStaysWhereChangesGo()
{
    QFETCH(QString, how);
    QFETCH(QString, writer);
    if (how == QLatin1String("mode") && kvt::test::isRoot()) {
        // The owner's own mode refuses the owner: the row as nobody, on folders of its own.
        if (!kvt::test::canRunUnprivileged())
            QFAIL("root writes everything, and setpriv is missing");
        const auto child = kvt::test::rerunRowUnprivileged();
        QVERIFY2(child.exitCode == 0, QByteArray(child.out + child.err).constData());
        QVERIFY2(!child.out.contains("SKIP"), child.out.constData());
        return;
    }
    if (how == QLatin1String("mount") && !kvt::test::isRoot())
        QSKIP("a bind mount needs root; the mode rows cover a user who may not write");
    QTemporaryDir top;
    QVERIFY(top.isValid());
    const QString folder = top.filePath(QStringLiteral("Program"));
    const QString data = top.filePath(QStringLiteral("data"));
    QVERIFY(QDir().mkpath(folder) && QDir().mkpath(data));
    const ScopedEnv dataHome("XDG_DATA_HOME", data);
    kvt::test::ScopedWorkDir back;
    QString perUserFile;
    {
        std::unique_ptr<ReadOnlyMount> mount;
        if (how == QLatin1String("mount")) {
            mount.reset(new ReadOnlyMount(folder));
            if (!mount->error().isEmpty())
                QSKIP(qPrintable(QStringLiteral("this machine refuses a read-only bind mount (%1)")
                                     .arg(QString::fromLocal8Bit(mount->error()))));
        } else {
            QVERIFY(QFile::setPermissions(folder, kReadOnly));
        }
        QVERIFY(QDir::setCurrent(folder));
        {
            ModifyAppConfig config;
            config.setLnkName(QStringLiteral("While read-only"));
            config.saveIco(picture());
            config.sync();
        }
        QByteArray err;
        perUserFile = show(folder, &err).value(QStringLiteral("settings_file")).toString();
        QVERIFY2(QFileInfo(perUserFile).isFile(), err.constData());
        QVERIFY(QDir::setCurrent(back.path()));
        if (mount)
            mount->unmount();
        QVERIFY(QFile::setPermissions(folder, kOpen));
    }
    QVERIFY(QDir::setCurrent(folder));
    if (writer == QLatin1String("library")) {
        ModifyAppConfig config;
        QCOMPARE(config.lnkName(), QStringLiteral("While read-only"));
        config.setModifyLink(true);
        config.saveIco(picture());
        QVERIFY2(config.lnkIcon().startsWith(data + QLatin1Char('/')),
                 qPrintable(config.lnkIcon()));
    } else {
        const auto r = run(cli(), {QStringLiteral("-C"), folder, QStringLiteral("set-flags"),
                                   QStringLiteral("--link"), QStringLiteral("on")});
        QVERIFY2(r.exitCode == 0, r.err.constData());
    }
    QCOMPARE(kvt::test::folderEntries(folder), QStringList());
    const QSettings s(perUserFile, QSettings::IniFormat);
    QCOMPARE(s.value(QStringLiteral("link_file_name")).toString(),
             QStringLiteral("While read-only"));
    QCOMPARE(s.value(QStringLiteral("is_modify_link")).toBool(), true);
    QByteArray err;
    const QJsonObject o = show(folder, &err);
    QCOMPARE(o.value(QStringLiteral("settings_file")).toString(), perUserFile);
    QCOMPARE(o.value(QStringLiteral("is_modify_link")), QJsonValue(true));
}

// A folder that may be written and has no per-user file: the files of always, where they
// always were, nothing in the user's data folder, and the tool says so.
void SettingsPlaceTest::writableFolderWritesAsAlways()
{
    QTemporaryDir data;
    QVERIFY(data.isValid());
    const ScopedEnv dataHome("XDG_DATA_HOME", data.path());
    kvt::test::ScopedWorkDir wd;
    QVERIFY(wd.isValid());
    QString icon;
    {
        ModifyAppConfig config;
        config.setAppPathName(QStringLiteral("/opt/app/app.exe"));
        config.setLnkName(QStringLiteral("App"));
        config.comparisonIcoMd5(QStringLiteral("feed"));
        config.saveIco(picture());
        config.saveMd5();
        config.sync();
        icon = QFileInfo(config.lnkIcon()).fileName();
        QCOMPARE(config.lnkIcon(), wd.file(QStringLiteral("icon/")) + icon);
    }
    QCOMPARE(kvt::test::folderEntries(wd.path()),
             (QStringList {QStringLiteral("AppInfo.ini"), QStringLiteral("icon")}));
    QCOMPARE(kvt::test::folderEntries(wd.file(QStringLiteral("icon"))), QStringList {icon});
    const QByteArray sep = QDir::separator() == QLatin1Char('\\') ? "\\\\" : "/";
    QCOMPARE(kvt::test::readAll(QStringLiteral("AppInfo.ini")),
             "[General]\napp_name=app.exe\napp_path=" + sep + "opt" + sep + "app" + sep
                 + "\nico_md5=feed\nico_name=" + icon.toLatin1()
                 + "\nis_modify_app_ico=false\nis_modify_link=false\nlink_file_name=App\n");
    QCOMPARE(kvt::test::folderEntries(data.path()), QStringList());
    QByteArray err;
    const QJsonObject o = show(wd.path(), &err);
    QVERIFY2(!o.isEmpty(), err.constData());
    QCOMPARE(o.value(QStringLiteral("per_user")), QJsonValue(false));
    QCOMPARE(o.value(QStringLiteral("settings_file")).toString(),
             wd.file(QStringLiteral("AppInfo.ini")));
    QCOMPARE(o.value(QStringLiteral("icon_folder")).toString(), wd.file(QStringLiteral("icon/")));
    QCOMPARE(kvt::test::folderEntries(data.path()), QStringList());
}

QTEST_MAIN(SettingsPlaceTest)
#include "tst_settings_place.moc"
