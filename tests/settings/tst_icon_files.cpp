// SPDX-License-Identifier: MIT
#include <KVT_ModifyAppInfoBase.h>

#include "settings/settings_lock_p.h"
#include "test_support_p.h"

#include <QtCore/QLockFile>
#include <QtCore/QProcess>
#include <QtCore/QSettings>
#include <QtCore/QSysInfo>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using kvt::test::ScopedWorkDir;
using KVT_MODIFYAPPIINFOBASE_MODULE::ModifyAppConfig;

namespace {
const QString kSuffix = QStringLiteral("_app_ico.ico");

QPixmap picture(int w, int h)
{
    QPixmap p(w, h);
    p.fill(Qt::darkCyan);
    QPainter painter(&p);
    painter.fillRect(0, 0, w / 2, h / 2, Qt::yellow);
    return p;
}

QStringList iconFiles()
{
    return QDir(QStringLiteral("icon"))
        .entryList({QLatin1Char('*') + kSuffix}, QDir::Files | QDir::CaseSensitive);
}

QString iconName(const ModifyAppConfig &c)
{
    return QFileInfo(c.lnkIcon()).fileName();
}

quint16 le16(const QByteArray &b, int at)
{
    return quint16(uchar(b[at]) | uchar(b[at + 1]) << 8);
}
} // namespace

class IconFilesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void savedTwiceLeavesOnlyTheSecond();
    void sweepSparesOtherFiles_data();
    void sweepSparesOtherFiles();
    void copyOfTheCurrentIcon();
    void createsMissingFolder();
    void writesA128Icon_data();
    void writesA128Icon();
    void copyIsByteIdentical();
    void failedSaveKeepsCurrentIcon_data();
    void failedSaveKeepsCurrentIcon();
    void fullDiskKeepsCurrentIcon_data();
    void fullDiskKeepsCurrentIcon();
    void storeWhileThisProcessHoldsTheLock_data();
    void storeWhileThisProcessHoldsTheLock();
    void staleLockWithOurNumberIsTaken();
    void staleLocksTakenOver_data();
    void staleLocksTakenOver();
    void icoNameSavedWithTheStore();
    void syncLeavesFingerprintAlone_data();
    void syncLeavesFingerprintAlone();
    void md5OfKnownInputs_data();
    void md5OfKnownInputs();
    void comparison_data();
    void comparison();
    void saveMd5StoresLatestCandidate();
    void fingerprintOnlyForAStoredIcon_data();
    void fingerprintOnlyForAStoredIcon();
};

void IconFilesTest::savedTwiceLeavesOnlyTheSecond()
{
    ScopedWorkDir wd;
    QVERIFY(wd.isValid());
    ModifyAppConfig config;
    config.saveIco(picture(64, 64));
    const QString first = iconName(config);
    config.saveIco(picture(32, 48));
    const QString second = iconName(config);
    QVERIFY(first != second);
    QCOMPARE(iconFiles(), QStringList {second});
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}_app_ico\\.ico$"))
                .match(second)
                .hasMatch());
}

void IconFilesTest::sweepSparesOtherFiles_data()
{
    QTest::addColumn<bool>("copy"); // the overload that copies a file, or the picture's
    QTest::newRow("picture") << false;
    QTest::newRow("copied file") << true;
}

void IconFilesTest::sweepSparesOtherFiles()
{
    QFETCH(bool, copy);
    ScopedWorkDir wd;
    QVERIFY(wd.isValid());
    QDir().mkpath(QStringLiteral("icon/sub_app_ico.ico")); // a folder with the suffix
    for (const char *name : {"logo.ico", "X_APP_ICO.ICO", ".hidden_app_ico.ico", "old_app_ico.ico",
                             "0123456789abcdef0123456789abcdef_app_ico.ico"})
        QVERIFY(kvt::test::writeAll(QStringLiteral("icon/") + QLatin1String(name), "x"));
    QVERIFY(kvt::test::writeAll(QStringLiteral("source.ico"), "icon bytes"));
    ModifyAppConfig config;
    if (copy)
        config.saveIco(QStringLiteral("source.ico"));
    else
        config.saveIco(picture(16, 16));
    QVERIFY(QFile::exists(QStringLiteral("icon/logo.ico")));
    QVERIFY(QFile::exists(QStringLiteral("icon/X_APP_ICO.ICO")));
    QVERIFY(QFile::exists(QStringLiteral("icon/.hidden_app_ico.ico")));
    QVERIFY(QFileInfo(QStringLiteral("icon/sub_app_ico.ico")).isDir());
    QVERIFY(!QFile::exists(QStringLiteral("icon/old_app_ico.ico")));
    QCOMPARE(iconFiles(), QStringList {iconName(config)});
    QVERIFY(QFile::exists(QStringLiteral("source.ico")));
}

void IconFilesTest::copyOfTheCurrentIcon()
{
    // The current icon handed back as the source: the new file is a full copy made before
    // the sweep removes the old one, so the icon is kept under its new name.
    ScopedWorkDir wd;
    QVERIFY(wd.isValid());
    ModifyAppConfig config;
    config.saveIco(picture(30, 30));
    const QString first = config.lnkIcon();
    const QByteArray bytes = kvt::test::readAll(first);
    QVERIFY(!bytes.isEmpty());
    config.saveIco(first);
    QVERIFY(config.lnkIcon() != first);
    QVERIFY(!QFile::exists(first));
    QCOMPARE(kvt::test::readAll(config.lnkIcon()), bytes);
    QCOMPARE(iconFiles(), QStringList {iconName(config)});
}

void IconFilesTest::createsMissingFolder()
{
    ScopedWorkDir wd;
    QVERIFY(wd.isValid());
    QDir().mkpath(QStringLiteral("deep/er"));
    QDir::setCurrent(QStringLiteral("deep/er"));
    QVERIFY(!QFileInfo::exists(QStringLiteral("icon")));
    ModifyAppConfig config;
    config.saveIco(picture(20, 10));
    QVERIFY(QFileInfo(config.lnkIcon()).isFile());
}

void IconFilesTest::writesA128Icon_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("small square") << 16 << 16;
    QTest::newRow("large square") << 512 << 512;
    QTest::newRow("wide") << 300 << 40;
    QTest::newRow("tall") << 7 << 200;
}

void IconFilesTest::writesA128Icon()
{
    QFETCH(int, width);
    QFETCH(int, height);
    ScopedWorkDir wd;
    QVERIFY(wd.isValid());
    ModifyAppConfig config;
    config.saveIco(picture(width, height));
    const QByteArray ico = kvt::test::readAll(config.lnkIcon());
    QVERIFY(ico.size() > 22);
    QCOMPARE(le16(ico, 0), quint16(0));
    QCOMPARE(le16(ico, 2), quint16(1));
    QCOMPARE(le16(ico, 4), quint16(1));
    QCOMPARE(uchar(ico[6]), uchar(128));
    QCOMPARE(uchar(ico[7]), uchar(128));
    const QImage back(config.lnkIcon(), "ico");
    QCOMPARE(back.size(), QSize(128, 128));
    // Scaled without smoothing: the corners keep the picture's corner colours.
    QCOMPARE(QColor::fromRgba(back.pixel(0, 0)), QColor(Qt::yellow));
    QCOMPARE(QColor::fromRgba(back.pixel(127, 127)), QColor(Qt::darkCyan));
}

void IconFilesTest::copyIsByteIdentical()
{
    ScopedWorkDir wd;
    QVERIFY(wd.isValid());
    QByteArray source(70000, '\0');
    for (int i = 0; i < source.size(); ++i)
        source[i] = char(i * 7);
    QVERIFY(kvt::test::writeAll(QStringLiteral("source.ico"), source));
    ModifyAppConfig config;
    config.saveIco(QStringLiteral("source.ico"));
    QCOMPARE(kvt::test::readAll(config.lnkIcon()), source);
}

void IconFilesTest::failedSaveKeepsCurrentIcon_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("null image") << QStringLiteral("null");
    QTest::newRow("missing source") << QStringLiteral("missing");
    QTest::newRow("unreadable source") << QStringLiteral("unreadable");
    QTest::newRow("source is a folder") << QStringLiteral("folder");
    QTest::newRow("icon folder not writable") << QStringLiteral("readonly");
    QTest::newRow("settings file read-only") << QStringLiteral("ini-readonly");
    QTest::newRow("settings file immutable") << QStringLiteral("ini-immutable");
    QTest::newRow("settings folder read-only") << QStringLiteral("folder-readonly");
    QTest::newRow("settings path is a folder") << QStringLiteral("ini-folder");
}

void IconFilesTest::failedSaveKeepsCurrentIcon()
{
    QFETCH(QString, failure);
    const bool permissions = failure == QLatin1String("readonly")
                             || failure == QLatin1String("ini-readonly")
                             || failure == QLatin1String("folder-readonly");
    if (permissions && kvt::test::isRoot()) {
        if (!kvt::test::canRunUnprivileged())
            QSKIP("root writes anything, and setpriv is missing");
        const auto child = kvt::test::rerunRowUnprivileged();
        QVERIFY2(child.exitCode == 0, QByteArray(child.out + child.err).constData());
        QVERIFY2(!child.out.contains("SKIP"), child.out.constData());
        return;
    }
    if (failure == QLatin1String("ini-immutable") && !kvt::test::isRoot())
        QSKIP("only root can make a file immutable; the read-only row covers the user's case");

    ScopedWorkDir wd;
    QVERIFY(wd.isValid());
    ModifyAppConfig config;
    config.saveIco(picture(40, 40));
    const QString current = config.lnkIcon();
    const QByteArray bytes = kvt::test::readAll(current);
    QVERIFY(!bytes.isEmpty());
    if (failure != QLatin1String("ini-folder"))
        config.sync();
    else
        QVERIFY(QFile::remove(QStringLiteral("AppInfo.ini"))); // the store saved the name
    const QByteArray settingsBefore = kvt::test::readAll(QStringLiteral("AppInfo.ini"));

    const QFileDevice::Permissions rwx =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    if (failure == QLatin1String("null")) {
        config.saveIco(QPixmap());
    } else if (failure == QLatin1String("missing")) {
        config.saveIco(QStringLiteral("nothing-here.ico"));
    } else if (failure == QLatin1String("unreadable")) {
        // Opens, then fails on the first read, whoever runs the test.
        config.saveIco(QStringLiteral("/proc/self/mem"));
    } else if (failure == QLatin1String("folder")) {
        QDir().mkpath(QStringLiteral("afolder"));
        config.saveIco(QStringLiteral("afolder"));
    } else if (failure == QLatin1String("readonly")) {
        QFile::setPermissions(QStringLiteral("icon"),
                              QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        config.saveIco(picture(10, 10));
        QFile::setPermissions(QStringLiteral("icon"), rwx);
    } else if (failure == QLatin1String("ini-readonly")) {
        QFile::setPermissions(QStringLiteral("AppInfo.ini"), QFileDevice::ReadOwner);
        config.saveIco(picture(10, 10));
        QFile::setPermissions(QStringLiteral("AppInfo.ini"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    } else if (failure == QLatin1String("ini-immutable")) {
        const auto on = kvt::test::run(QStringLiteral("chattr"),
                                       {QStringLiteral("+i"), QStringLiteral("AppInfo.ini")});
        if (on.exitCode != 0)
            QSKIP("this file system does not keep files immutable");
        config.saveIco(picture(10, 10));
        QCOMPARE(kvt::test::run(QStringLiteral("chattr"),
                                {QStringLiteral("-i"), QStringLiteral("AppInfo.ini")})
                     .exitCode,
                 0);
    } else if (failure == QLatin1String("folder-readonly")) {
        QFile::setPermissions(wd.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        config.saveIco(picture(10, 10));
        QFile::setPermissions(wd.path(), rwx);
    } else {
        QVERIFY(QDir().mkdir(QStringLiteral("AppInfo.ini")));
        config.saveIco(picture(10, 10));
    }
    QCOMPARE(config.lnkIcon(), current);
    QCOMPARE(kvt::test::readAll(current), bytes);
    QCOMPARE(QDir(QStringLiteral("icon")).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList {QFileInfo(current).fileName()});
    QCOMPARE(kvt::test::readAll(QStringLiteral("AppInfo.ini")), settingsBefore);
}

void IconFilesTest::fullDiskKeepsCurrentIcon_data()
{
    QTest::addColumn<bool>("copy");
    QTest::newRow("drawn icon") << false;
    QTest::newRow("copied icon") << true;
}

void IconFilesTest::fullDiskKeepsCurrentIcon()
{
    // While no file may grow past 66000 bytes (root too; SIGXFSZ ignored), the settings and
    // their probe still fit, and so do the first 64 KiB of a new icon file, but not its
    // last piece, which is still buffered when the file is committed: as on a disk that
    // fills up during the write.
    QFETCH(bool, copy);
    ScopedWorkDir wd;
    QVERIFY(wd.isValid());
    ModifyAppConfig config;
    config.saveIco(picture(40, 40));
    config.sync();
    const QString current = config.lnkIcon();
    const QByteArray bytes = kvt::test::readAll(current);
    QVERIFY(!bytes.isEmpty());
    QByteArray source(70000, '\0');
    for (int i = 0; i < source.size(); ++i)
        source[i] = char(i * 13);
    QVERIFY(kvt::test::writeAll(QStringLiteral("source.ico"), source));
    const QByteArray settingsBefore = kvt::test::readAll(QStringLiteral("AppInfo.ini"));

    rlimit old = {};
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &old) == 0);
    rlimit small = old;
    small.rlim_cur = 66000;
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
    if (copy)
        config.saveIco(QStringLiteral("source.ico"));
    else
        config.saveIco(picture(90, 90));
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    QCOMPARE(config.lnkIcon(), current);
    QCOMPARE(kvt::test::readAll(current), bytes);
    QCOMPARE(QDir(QStringLiteral("icon")).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList {QFileInfo(current).fileName()});
    // The same store succeeds once files may grow: the size was the only obstacle.
    if (copy)
        config.saveIco(QStringLiteral("source.ico"));
    else
        config.saveIco(picture(90, 90));
    QVERIFY(config.lnkIcon() != current);
    QVERIFY(kvt::test::readAll(config.lnkIcon()).size() > 60000);
}

void IconFilesTest::storeWhileThisProcessHoldsTheLock_data()
{
    QTest::addColumn<bool>("ownHelper");
    QTest::newRow("a plain lock file") << false;
    QTest::newRow("the settings lock") << true;
}

void IconFilesTest::storeWhileThisProcessHoldsTheLock()
{
    // A host that holds the lock around the store must not wait for itself.
    QFETCH(bool, ownHelper);
    ScopedWorkDir wd;
    QVERIFY(wd.isValid());
    QLockFile plain(wd.file(QLatin1String(kvt::settings::kLockFileName)));
    kvt::settings::SettingsLock own(wd.path());
    QVERIFY(ownHelper ? own.lock(0) : plain.tryLock(0));
    ModifyAppConfig config;
    config.saveIco(picture(16, 16));
    QVERIFY(QFileInfo(config.lnkIcon()).isFile());
    QCOMPARE(iconFiles(), QStringList {iconName(config)});
    QVERIFY(QFile::exists(wd.file(QLatin1String(kvt::settings::kLockFileName))));
    // The library keeps what it holds to itself, not on the host's application object.
    QVERIFY(QCoreApplication::instance()->dynamicPropertyNames().isEmpty());
}

void IconFilesTest::staleLockWithOurNumberIsTaken()
{
    // A lock file that names this process but that nobody holds (left by a process that had
    // this number before) is taken over, not taken for our own.
    ScopedWorkDir wd;
    QVERIFY(wd.isValid());
    const QString path = wd.file(QLatin1String(kvt::settings::kLockFileName));
    {
        QLockFile left(path);
        QVERIFY(left.tryLock(0));
        QVERIFY(kvt::test::writeAll(path + QStringLiteral(".copy"), kvt::test::readAll(path)));
    }
    QVERIFY(QFile::rename(path + QStringLiteral(".copy"), path));
    kvt::settings::SettingsLock lock(wd.path());
    QVERIFY2(lock.lock(0), qPrintable(lock.errorString()));
    lock.unlock();
    QVERIFY(!QFile::exists(path));
}

void IconFilesTest::staleLocksTakenOver_data()
{
    QTest::addColumn<QByteArray>("content"); // of the lock file; "LIVE" names a live process here
    QTest::addColumn<bool>("old"); // older than the stale time
    QTest::addColumn<QString>("taken"); // in the message when taken over; empty: stays busy
    const QByteArray other = "4242\napp\nsome-other-host.example\n";
    QTest::newRow("empty, old") << QByteArray() << true << QStringLiteral("empty");
    QTest::newRow("empty, recent") << QByteArray() << false << QString();
    QTest::newRow("garbage, old") << QByteArray("\xff\xfe not a lock") << true
                                  << QStringLiteral("not a lock");
    QTest::newRow("another host, old") << other << true << QStringLiteral("some-other-host");
    QTest::newRow("another host, recent") << other << false << QString();
    QTest::newRow("a live process here, old") << QByteArray("LIVE") << true << QString();
}

// What a crash right after creating the lock leaves, garbage, or a lock from another host
// keep the folder locked only for the stale time; a live holder here keeps it for good.
void IconFilesTest::staleLocksTakenOver()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, old);
    QFETCH(QString, taken);
    ScopedWorkDir wd;
    QVERIFY(wd.isValid());
    const QString path = wd.file(QLatin1String(kvt::settings::kLockFileName));
    QProcess live;
    if (content == "LIVE") {
        live.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(live.waitForStarted());
        content = QByteArray::number(live.processId()) + "\nsleep\n"
                  + QSysInfo::machineHostName().toUtf8() + '\n';
    }
    QVERIFY(kvt::test::writeAll(path, content));
    if (old)
        QCOMPARE(kvt::test::run(QStringLiteral("touch"),
                                {QStringLiteral("-d"), QStringLiteral("-2 minutes"), path})
                     .exitCode,
                 0);
    kvt::settings::SettingsLock lock(wd.path());
    const bool locked = lock.lock(300);
    if (live.state() != QProcess::NotRunning) {
        live.kill();
        live.waitForFinished();
    }
    QCOMPARE(locked, !taken.isEmpty());
    if (locked) {
        QVERIFY2(lock.takenOver().contains(QStringLiteral("took over")),
                 qPrintable(lock.takenOver()));
        QVERIFY2(lock.takenOver().contains(taken), qPrintable(lock.takenOver()));
        QVERIFY2(lock.takenOver().contains(QDir::toNativeSeparators(path)),
                 qPrintable(lock.takenOver()));
    } else {
        QVERIFY(lock.isBusy());
        QCOMPARE(kvt::test::readAll(path), content);
    }
}

void IconFilesTest::icoNameSavedWithTheStore()
{
    // The store saves the new name under its lock, before it sweeps older icons, so the
    // file never names an icon another store has removed; other changes wait for sync.
    ScopedWorkDir wd;
    QVERIFY(wd.isValid());
    ModifyAppConfig config;
    config.setLnkName(QStringLiteral("not yet"));
    config.saveIco(picture(8, 8));
    const QSettings before(QStringLiteral("AppInfo.ini"), QSettings::IniFormat);
    QCOMPARE(before.value(QStringLiteral("ico_name")).toString(), iconName(config));
    QVERIFY(!before.contains(QStringLiteral("link_file_name")));
    config.sync();
    const QSettings after(QStringLiteral("AppInfo.ini"), QSettings::IniFormat);
    QCOMPARE(after.value(QStringLiteral("ico_name")).toString(), iconName(config));
    QCOMPARE(after.value(QStringLiteral("link_file_name")).toString(), QStringLiteral("not yet"));
}

void IconFilesTest::syncLeavesFingerprintAlone_data()
{
    QTest::addColumn<QByteArray>("file"); // AppInfo.ini before
    QTest::addColumn<QString>("expected"); // ico_md5 after; null: no such key
    QTest::newRow("none stored") << QByteArray("[General]\napp_name=a.exe\n") << QString();
    QTest::newRow("stored, candidate pending")
        << QByteArray("[General]\nico_md5=0cc175b9c0f1b6a831c399e269772661\n")
        << QStringLiteral("0cc175b9c0f1b6a831c399e269772661");
    QTest::newRow("saved by another instance since")
        << QByteArray("[General]\nico_md5=0cc175b9c0f1b6a831c399e269772661\n")
        << QStringLiteral("900150983cd24fb0d6963f7d28e17f72");
}

void IconFilesTest::syncLeavesFingerprintAlone()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, expected);
    ScopedWorkDir wd;
    QVERIFY(wd.isValid());
    QVERIFY(kvt::test::writeAll(QStringLiteral("AppInfo.ini"), file));
    {
        ModifyAppConfig config;
        config.comparisonIcoMd5(QStringLiteral("f96b697d7cb7938d525a2f31aaf161d0"));
        if (QByteArray(QTest::currentDataTag()).contains("another")) {
            ModifyAppConfig other;
            other.comparisonIcoMd5(expected);
            other.saveMd5();
            other.sync();
        }
        config.setLnkName(QStringLiteral("changed"));
        config.sync();
    }
    const QSettings s(QStringLiteral("AppInfo.ini"), QSettings::IniFormat);
    QCOMPARE(s.value(QStringLiteral("link_file_name")).toString(), QStringLiteral("changed"));
    QCOMPARE(s.contains(QStringLiteral("ico_md5")), !expected.isNull());
    QCOMPARE(s.value(QStringLiteral("ico_md5")).toString(), expected);
}

void IconFilesTest::md5OfKnownInputs_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("md5");
    // The test suite of RFC 1321, and one binary input (python3 hashlib).
    QTest::newRow("empty") << QByteArray() << QStringLiteral("d41d8cd98f00b204e9800998ecf8427e");
    QTest::newRow("a") << QByteArray("a") << QStringLiteral("0cc175b9c0f1b6a831c399e269772661");
    QTest::newRow("abc") << QByteArray("abc") << QStringLiteral("900150983cd24fb0d6963f7d28e17f72");
    QTest::newRow("message digest")
        << QByteArray("message digest") << QStringLiteral("f96b697d7cb7938d525a2f31aaf161d0");
    QTest::newRow("alphabet") << QByteArray("abcdefghijklmnopqrstuvwxyz")
                              << QStringLiteral("c3fcd3d76192e4007dfb496cca67e13b");
    QTest::newRow("alphanumerics")
        << QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")
        << QStringLiteral("d174ab98d277d9f5a5611c2c9f419d9f");
    QTest::newRow("eight times digits") << QByteArray("1234567890").repeated(8)
                                        << QStringLiteral("57edf4a22be3c955ac49da2e2107b67a");
    QTest::newRow("binary") << QByteArray("\x00\xff\x00", 3)
                            << QStringLiteral("b2b237a1bbd9c57b93b952c24e7936a8");
}

void IconFilesTest::md5OfKnownInputs()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, md5);
    QCOMPARE(ModifyAppConfig::GetMd5(data), md5);
}

void IconFilesTest::comparison_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("candidate");
    QTest::addColumn<bool>("equal");
    const QString md5 = QStringLiteral("900150983cd24fb0d6963f7d28e17f72");
    QTest::newRow("equal") << md5 << md5 << true;
    QTest::newRow("different") << md5 << QStringLiteral("d41d8cd98f00b204e9800998ecf8427e")
                               << false;
    QTest::newRow("upper case") << md5 << md5.toUpper() << false;
    QTest::newRow("empty vs empty") << QString() << QString() << true;
    QTest::newRow("empty vs stored") << md5 << QString() << false;
}

void IconFilesTest::comparison()
{
    QFETCH(QString, stored);
    QFETCH(QString, candidate);
    QFETCH(bool, equal);
    ScopedWorkDir wd;
    QVERIFY(wd.isValid());
    if (!stored.isEmpty())
        QVERIFY(kvt::test::writeAll(QStringLiteral("AppInfo.ini"),
                                    "[General]\nico_md5=" + stored.toUtf8() + '\n'));
    ModifyAppConfig config;
    QCOMPARE(config.comparisonIcoMd5(candidate), equal);
    // The candidate is what saveMd5 commits.
    config.saveMd5();
    QCOMPARE(config.comparisonIcoMd5(candidate), true);
}

void IconFilesTest::saveMd5StoresLatestCandidate()
{
    ScopedWorkDir wd;
    QVERIFY(wd.isValid());
    {
        ModifyAppConfig config;
        config.saveMd5(); // before any comparison: empty text
        QSettings s(QStringLiteral("AppInfo.ini"), QSettings::IniFormat);
        config.sync();
        s.sync();
        QVERIFY(s.contains(QStringLiteral("ico_md5")));
        QCOMPARE(s.value(QStringLiteral("ico_md5")).toString(), QString());
        config.comparisonIcoMd5(QStringLiteral("aaaa"));
        config.comparisonIcoMd5(QStringLiteral("bbbb"));
        config.saveMd5();
    }
    const QSettings s(QStringLiteral("AppInfo.ini"), QSettings::IniFormat);
    QCOMPARE(s.value(QStringLiteral("ico_md5")).toString(), QStringLiteral("bbbb"));
}

void IconFilesTest::fingerprintOnlyForAStoredIcon_data()
{
    // Stores in order: "p" a picture, "0" a null picture, "c" a copy of a file, "m" a copy of
    // a missing file; then the candidate is compared and saved.
    QTest::addColumn<QString>("stores");
    QTest::addColumn<bool>("committed");
    QTest::newRow("nothing stored") << QString() << true;
    QTest::newRow("picture stored") << QStringLiteral("p") << true;
    QTest::newRow("file copied") << QStringLiteral("c") << true;
    QTest::newRow("null picture") << QStringLiteral("0") << false;
    QTest::newRow("missing file") << QStringLiteral("m") << false;
    QTest::newRow("stored, then a failure") << QStringLiteral("p0") << false;
    QTest::newRow("a failure, then stored") << QStringLiteral("mp") << true;
}

void IconFilesTest::fingerprintOnlyForAStoredIcon()
{
    QFETCH(QString, stores);
    QFETCH(bool, committed);
    ScopedWorkDir wd;
    QVERIFY(wd.isValid());
    const QString before = QStringLiteral("0cc175b9c0f1b6a831c399e269772661");
    const QString candidate = QStringLiteral("900150983cd24fb0d6963f7d28e17f72");
    QVERIFY(kvt::test::writeAll(QStringLiteral("AppInfo.ini"),
                                "[General]\nico_md5=" + before.toUtf8() + '\n'));
    QVERIFY(kvt::test::writeAll(QStringLiteral("source.ico"), "icon bytes"));
    {
        ModifyAppConfig config;
        QVERIFY(!config.comparisonIcoMd5(candidate));
        for (const QChar step : stores) {
            if (step == QLatin1Char('p'))
                config.saveIco(picture(12, 12));
            else if (step == QLatin1Char('0'))
                config.saveIco(QPixmap());
            else if (step == QLatin1Char('c'))
                config.saveIco(QStringLiteral("source.ico"));
            else
                config.saveIco(QStringLiteral("missing.ico"));
        }
        config.saveMd5();
        QCOMPARE(config.comparisonIcoMd5(candidate), committed);
        config.sync();
    }
    const QSettings s(QStringLiteral("AppInfo.ini"), QSettings::IniFormat);
    QCOMPARE(s.value(QStringLiteral("ico_md5")).toString(), committed ? candidate : before);
}

QTEST_MAIN(IconFilesTest)
#include "tst_icon_files.moc"
