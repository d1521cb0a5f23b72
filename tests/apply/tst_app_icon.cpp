// SPDX-License-Identifier: MIT
// ModifyAppIconBase::modifyAppFileIcon: when it writes, what it writes, and what a bad
// or unavailable icon file does (one report, executable untouched).
#include <KVT_ModifyAppInfoBase.h>

#include "../lnk/lnkinfo_p.h"
#include "../lnk/wine_lnk_p.h"
#include "api/pending_icon_p.h"
#include "apply/icon_apply_p.h"
#include "common/resource_edit_p.h"
#include "icon_fixtures_p.h"
#include "platform/error_report_p.h"
#include "platform/pe_file_p.h"
#include "platform/resource_update_p.h"
#include "platform/shell_link_p.h"
#include "report_capture_p.h"
#include "test_support_p.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

using namespace KVT_MODIFYAPPIINFOBASE_MODULE;
using kvt::test::ApplyLogCapture;
using kvt::test::ReportCapture;
using kvt::test::ScopedWorkDir;

namespace {
// The Windows resource types RT_ICON, the data of one image, and RT_GROUP_ICON, the directory that
// lists the images of one icon by their ids.
constexpr quint16 kRtIcon = 3;
constexpr quint16 kRtGroupIcon = 14;

// Points the process-wide settings at an executable and an icon holding `ico` bytes.
void configure(const QString &exe, const QByteArray &ico, bool flag = true)
{
    // A failing QVERIFY returns from this helper only, not from the test that called it: the steps
    // after it are skipped, the failure is recorded and the test runs on.
    ModifyAppConfig &config = ModifyAppConfig::_instance();
    config.setAppPathName(exe);
    QVERIFY(kvt::test::writeAll(QStringLiteral("source.ico"), ico));
    // Malformed and even empty bytes pass through here for the unusable-icon rows, so saveIco has
    // to store whatever it is given. The check that follows makes sure there is a stored file for
    // a test to damage or replace.
    config.saveIco(QStringLiteral("source.ico"));
    QVERIFY(QFile::exists(config.lnkIcon()));
    config.setModifyAppIco(flag);
}

// A fresh copy of a fixture in the working folder; empty when it was not built.
QString stageFixture(const ScopedWorkDir &wd, const char *name)
{
    return kvt::test::stageFixture(QLatin1String(name), wd.file(QStringLiteral("app.exe")));
}

QString stageConsole(const ScopedWorkDir &wd)
{
    return stageFixture(wd, "fx_console64.exe");
}

// Runs the write while a thread holds the writing end of the pipe at `path` open for a
// moment, so a blocking open of the reading end returns instead of waiting for ever.
void writeBesideAPipeWriter(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // Opening a pipe for writing blocks until somebody opens it for reading, so this has to happen
    // on a second thread. If the library does open the pipe, the two opens meet, the writer closes
    // at once and the library sees end of file. The path is captured by value, so the thread
    // shares nothing with this function.
    std::thread writer([name] {
        const int fd = ::open(name.constData(), O_WRONLY);
        if (fd >= 0)
            ::close(fd);
    });
    ModifyAppIconBase::_instance().modifyAppFileIcon();
    // A reader of our own releases the writer when the library never opened the pipe.
    const int release = ::open(name.constData(), O_RDONLY | O_NONBLOCK);
    // The reading end must stay open until the thread has ended: closed before the join, it could
    // leave a writer that starts late blocked in its open, and the join would never return.
    // O_NONBLOCK lets our own open return even when no writer is there yet.
    writer.join();
    if (release >= 0)
        ::close(release);
}

// The data of the resource with exactly this type, name and language, read back from the file.
// Empty when there is no such resource and also when the resources cannot be read, so a comparison
// with expected bytes fails in both cases.
QByteArray resource(const QString &exe, quint16 type, const kvt::pe::ResourceKey &name,
                    quint16 language = 0)
{
    QList<kvt::platform::ResourceItem> items;
    QString error;
    if (!kvt::platform::readExecutableResources(exe, &items, &error))
        return QByteArray();
    for (const auto &item : qAsConst(items)) {
        if (item.type == kvt::pe::ResourceKey::number(type) && item.name == name
            && item.language == language)
            return item.data;
    }
    return QByteArray();
}

// Looks in language 0 only: a group that sits under another language, such as 1033, is not found
// this way.
QByteArray resource(const QString &exe, quint16 type, quint16 id)
{
    return resource(exe, type, kvt::pe::ResourceKey::number(id));
}

// The group the shell shows, as an ICO file.
QByteArray shownIcon(const QString &exe)
{
    const kvt::apply::IconExtractResult r = kvt::apply::extractIcon(exe);
    return r.ok ? r.ico : QByteArray();
}
} // namespace

class AppIconTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The process-wide settings keep their file where the test starts (the build folder),
    // so their last write at exit does not land in a removed temporary folder.
    void initTestCase() { ModifyAppIconBase::_instance(); }
    void flagOffTouchesNothing();
    void unavailableIconIsReportedOnce_data();
    void unavailableIconIsReportedOnce();
    void iconIsReadBeforeTheExecutable();
    void writesFirstImageAsGroupOne_data();
    void writesFirstImageAsGroupOne();
    void secondCallWritesNothing();
    void successLogsNothing_data();
    void successLogsNothing();
    void applyResultTellsWhatHappened_data();
    void applyResultTellsWhatHappened();
    void executableFailureIsLoggedOnce_data();
    void executableFailureIsLoggedOnce();
    void shortcutsFollowTheIcon_data();
    void shortcutsFollowTheIcon();
};

// Neither file could be used: the executable is plain text and the icon file is gone. A call that
// ignored the flag would therefore give itself away by a report or a changed byte.
void AppIconTest::flagOffTouchesNothing()
{
    ScopedWorkDir wd;
    QVERIFY(wd.isValid());
    ReportCapture capture;
    const QByteArray exe("not even an executable");
    QVERIFY(kvt::test::writeAll(wd.file(QStringLiteral("app.exe")), exe));
    configure(wd.file(QStringLiteral("app.exe")), kvt::test::icoFile(1), false);
    QFile::remove(ModifyAppConfig::_instance().lnkIcon()); // would be reported if opened
    ModifyAppIconBase::_instance().modifyAppFileIcon();
    QVERIFY(capture.reports.isEmpty());
    QVERIFY(!ModifyAppConfig::_instance().isModifyAppIco());
    QCOMPARE(kvt::test::readAll(wd.file(QStringLiteral("app.exe"))), exe);
}

void AppIconTest::unavailableIconIsReportedOnce_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("ico");
    QTest::addColumn<qint64>("fileSize"); // the icon file is made this long, sparse; 0: as is
    QTest::addColumn<QString>("reason");
    // The 6-byte header and two 16-byte entries make a directory of 38 bytes. The helpers below
    // patch it by file offset: 2 is the type in the header, 14 the byte size of the first image
    // and 18 its offset in the file.
    const QByteArray good = kvt::test::icoFile(2);
    auto patched = [&good](int at, quint32 v) {
        QByteArray b = good;
        kvt::test::patch32(&b, at, v);
        return b;
    };
    auto typed = [&good](quint16 type) {
        QByteArray b = good;
        qToLittleEndian<quint16>(type, b.data() + 2);
        return b;
    };
    // The first image declared right after the directory, `size` bytes long.
    auto huge = [&good](quint32 size) {
        // Keeps the header and the first entry, 6 + 16 = 22 bytes, and places the image at 22. The
        // rows that use this also make the file 22 + size bytes long, so the entry stays within
        // the file and only its size is left as a reason to refuse it.
        QByteArray b = good.left(22);
        kvt::test::patch32(&b, 14, size);
        kvt::test::patch32(&b, 18, 22);
        return b;
    };
    const QString unusable = QStringLiteral("is not a usable icon file");
    const QString tooLarge = QStringLiteral("too large to be read into memory");
    QTest::newRow("missing") << QStringLiteral("missing") << good << qint64(0)
                             << QStringLiteral("was not found");
    QTest::newRow("locked by another handle") << QStringLiteral("locked") << good << qint64(0)
                                              << QStringLiteral("in use by another program");
    QTest::newRow("empty file") << QString() << QByteArray() << qint64(0) << unusable;
    QTest::newRow("header only") << QString() << good.left(6) << qint64(0) << unusable;
    // One byte less than the 22 that the header and the first entry need.
    QTest::newRow("entry cut short") << QString() << good.left(21) << qint64(0) << unusable;
    // The whole directory of 38 bytes is there, but only 50 of the first image's 100 bytes.
    QTest::newRow("image cut short")
        << QString() << good.left(6 + 32 + 50) << qint64(0) << unusable;
    QTest::newRow("empty image") << QString() << patched(14, 0) << qint64(0) << unusable;
    QTest::newRow("offset past the end")
        << QString() << patched(18, 0x7fffffff) << qint64(0) << unusable;
    QTest::newRow("size past the end")
        << QString() << patched(14, 0xffffffff) << qint64(0) << unusable;
    // Added in 32 bits, 0xfffffff0 + 100 wraps round to 84, which lies inside the file: a bounds
    // check with such a sum would accept this entry.
    QTest::newRow("offset plus size wraps")
        << QString() << patched(18, 0xfffffff0) << qint64(0) << unusable;
    QTest::newRow("a cursor file")
        << QString() << typed(2) << qint64(0) << QStringLiteral("cursor file");
    QTest::newRow("type 0") << QString() << typed(0) << qint64(0) << QStringLiteral("not an icon");
    // The three sizes sit at the limits of the integer types: 0x7fffffff is the largest a signed
    // 32-bit int holds, 0x80000000 the first it does not, and 0xffffffff the largest the entry's
    // field can state. The file size starts from qint64(22), so that the sum is made in 64 bits.
    QTest::newRow("image of 2 GiB less one")
        << QString() << huge(0x7fffffff) << qint64(22) + 0x7fffffff << tooLarge;
    QTest::newRow("image of 2 GiB")
        << QString() << huge(0x80000000u) << qint64(22) + 0x80000000u << tooLarge;
    QTest::newRow("image of 4 GiB less one")
        << QString() << huge(0xffffffffu) << qint64(22) + 0xffffffffu << tooLarge;
    QTest::newRow("a pipe") << QStringLiteral("fifo") << good << qint64(0)
                            << QStringLiteral("is a pipe");
    // The two devices fail differently when read: /dev/null ends at once and would look like an
    // empty file, while /dev/zero never ends. The expected reason names the kind of file, not its
    // content.
    QTest::newRow("/dev/null") << QStringLiteral("/dev/null") << good << qint64(0)
                               << QStringLiteral("is a device");
    QTest::newRow("/dev/zero") << QStringLiteral("/dev/zero") << good << qint64(0)
                               << QStringLiteral("is a device");
    QTest::newRow("a folder") << QStringLiteral("folder") << good << qint64(0)
                              << QStringLiteral("is a folder");
}

void AppIconTest::unavailableIconIsReportedOnce()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, ico);
    QFETCH(qint64, fileSize);
    QFETCH(QString, reason);
    ScopedWorkDir wd;
    QVERIFY(wd.isValid());
    const QString exePath = wd.file(QStringLiteral("app.exe"));
    const QString console = kvt::test::winBin(QStringLiteral("fx_console64.exe"));
    // The icon is refused whatever the executable holds, so a few bytes will do when the fixture
    // was not built. With the real fixture, an icon accepted by mistake could really be written
    // and would show in the last comparison.
    const QByteArray exe =
        QFile::exists(console) ? kvt::test::readAll(console) : QByteArray("MZ stand-in");
    QVERIFY(kvt::test::writeAll(exePath, exe));
    configure(exePath, ico);
    const QString icon = ModifyAppConfig::_instance().lnkIcon();
    if (fileSize > 0) {
        // Holes, not data: nothing of this size is ever written or read.
        QFile f(icon);
        // ReadWrite keeps the 22 bytes already there; WriteOnly alone would truncate the file and
        // lose the directory.
        QVERIFY(f.open(QIODevice::ReadWrite) && f.resize(fileSize));
    }
    int lockFd = -1;
    if (kind == QLatin1String("missing"))
        QVERIFY(QFile::remove(icon));
    if (kind == QLatin1String("locked")) {
        // An flock lock belongs to the open file description, so it also conflicts with a separate
        // open in this same process. A lock made with fcntl belongs to the process and would not
        // keep the library out.
        lockFd = ::open(QFile::encodeName(icon).constData(), O_RDONLY);
        QVERIFY(lockFd >= 0 && ::flock(lockFd, LOCK_EX) == 0);
    }
    if (kind == QLatin1String("fifo")) {
        QVERIFY(QFile::remove(icon));
        QVERIFY(::mkfifo(QFile::encodeName(icon).constData(), 0600) == 0);
    }
    if (kind.startsWith(QLatin1String("/dev/"))) {
        QVERIFY(QFile::remove(icon));
        // The icon path becomes a symbolic link to the device, so the kind has to be judged by the
        // target, while the report still has to name the link's own path.
        QVERIFY(QFile::link(kind, icon));
    }
    if (kind == QLatin1String("folder")) {
        QVERIFY(QFile::remove(icon));
        QVERIFY(QDir().mkdir(icon));
    }
    // Started only after the set-up, so that the count below covers nothing but the call under
    // test.
    ReportCapture capture;
    if (kind == QLatin1String("fifo"))
        writeBesideAPipeWriter(icon);
    else
        ModifyAppIconBase::_instance().modifyAppFileIcon();
    // The lock and the folder are released before the checks, because a failing check returns from
    // the test at once and would leave them behind.
    if (lockFd >= 0)
        ::close(lockFd);
    if (kind == QLatin1String("folder"))
        QDir().rmdir(icon);
    QCOMPARE(capture.reports.size(), 1);
    const QString report = capture.reports.first();
    QVERIFY2(report.contains(QDir::toNativeSeparators(icon)), qPrintable(report));
    QVERIFY2(report.contains(reason), qPrintable(report));
    QVERIFY2(!report.contains(QLatin1Char('\n')), qPrintable(report));
    // A refused icon uses the request up as well: the next call has nothing pending and does not
    // repeat the report.
    QVERIFY(!ModifyAppConfig::_instance().isModifyAppIco());
    QCOMPARE(kvt::test::readAll(exePath), exe);
}

void AppIconTest::iconIsReadBeforeTheExecutable()
{
    ScopedWorkDir wd;
    QVERIFY(wd.isValid());
    {
        // Both missing: the icon is what gets reported.
        configure(wd.file(QStringLiteral("nowhere/app.exe")), kvt::test::icoFile(1));
        QFile::remove(ModifyAppConfig::_instance().lnkIcon());
        ReportCapture capture;
        ModifyAppIconBase::_instance().modifyAppFileIcon();
        QCOMPARE(capture.reports.size(), 1);
    }
    {
        // Executable missing, icon fine: no message; nothing is created either.
        configure(wd.file(QStringLiteral("nowhere/app.exe")), kvt::test::icoFile(1));
        ReportCapture capture;
        ModifyAppIconBase::_instance().modifyAppFileIcon();
        QVERIFY(capture.reports.isEmpty());
        QVERIFY(!QFileInfo::exists(wd.file(QStringLiteral("nowhere"))));
        // A failed write stays requested; only an unusable icon file ends the request.
        QVERIFY(ModifyAppConfig::_instance().isModifyAppIco());
    }
}

void AppIconTest::writesFirstImageAsGroupOne_data()
{
    QTest::addColumn<int>("images");
    QTest::addColumn<int>("side");
    QTest::newRow("one image") << 1 << 48;
    // Only the first image may reach the executable, although the file lists three.
    QTest::newRow("three images, first counts") << 3 << 64;
    QTest::newRow("128 pixels") << 1 << 128;
}

void AppIconTest::writesFirstImageAsGroupOne()
{
    QFETCH(int, images);
    QFETCH(int, side);
    ScopedWorkDir wd;
    QVERIFY(wd.isValid());
    const QString exePath = stageConsole(wd);
    if (exePath.isEmpty())
        QSKIP("fixture executables were not built (no mingw)");
    const QByteArray ico = kvt::test::icoFile(images, quint8(side));
    configure(exePath, ico);
    ReportCapture capture;
    ModifyAppIconBase::_instance().modifyAppFileIcon();
    QVERIFY(capture.reports.isEmpty());

    const QByteArray group = resource(exePath, kRtGroupIcon, 1);
    // A 6-byte header and one 14-byte entry. An entry in a group resource equals the 16-byte one
    // of an ICO file, except that a 2-byte image id replaces the 4-byte file offset at its end.
    QCOMPARE(group.size(), 20);
    QCOMPARE(group.left(4), ico.left(4)); // reserved, type
    QCOMPARE(group.mid(4, 2), QByteArray("\x01\x00", 2)); // one entry
    // Bytes 6 to 17 are the same in both forms: width, height, colours, a reserved byte, planes,
    // bit depth and the image's byte size.
    QCOMPARE(group.mid(6, 12), ico.mid(6, 12)); // the first entry's fields
    // The side is stored in one byte. The mask changes nothing for 48, 64 and 128; a side of 256
    // would be stored as 0.
    QCOMPARE(uchar(group[6]), uchar(side & 0xff));
    QCOMPARE(group.mid(18, 2), QByteArray("\x01\x00", 2)); // image id 1
    // The first entry's offset field. With three images the directory takes 6 + 3 * 16 = 54 bytes,
    // so the data does not start at a fixed place and has to be looked up.
    const quint32 offset = qFromLittleEndian<quint32>(ico.constData() + 18);
    QCOMPARE(resource(exePath, kRtIcon, 1), ico.mid(int(offset), 100));
}

void AppIconTest::secondCallWritesNothing()
{
    ScopedWorkDir wd;
    QVERIFY(wd.isValid());
    const QString exePath = stageConsole(wd);
    if (exePath.isEmpty())
        QSKIP("fixture executables were not built (no mingw)");
    configure(exePath, kvt::test::icoFile(1));
    ModifyAppIconBase::_instance().modifyAppFileIcon();
    // The state after the first call is the reference. The next check proves that this call wrote
    // a group at all; without it, two calls that both did nothing would pass too.
    const QByteArray once = kvt::test::readAll(exePath);
    QVERIFY(!resource(exePath, kRtGroupIcon, 1).isEmpty());
    // A different icon now, but the request was used up by the first call.
    QVERIFY(kvt::test::writeAll(ModifyAppConfig::_instance().lnkIcon(), kvt::test::icoFile(2, 16)));
    // The icon file now holds images of another size, so a second write would change the bytes of
    // the executable.
    ModifyAppIconBase::_instance().modifyAppFileIcon();
    QCOMPARE(kvt::test::readAll(exePath), once);
}

void AppIconTest::successLogsNothing_data()
{
    QTest::addColumn<QString>("fixtureName");
    QTest::newRow("numbered icon groups only") << QStringLiteral("fx_console64.exe");
    // A Qt program's IDI_ICON1, the group the shell shows, gets the icon.
    QTest::newRow("a named group shown first") << QStringLiteral("fx_gui64.exe");
}

void AppIconTest::successLogsNothing()
{
    QFETCH(QString, fixtureName);
    ScopedWorkDir wd;
    QVERIFY(wd.isValid());
    const QString exePath = stageFixture(wd, qPrintable(fixtureName));
    if (exePath.isEmpty())
        QSKIP("fixture executables were not built (no mingw)");
    const QByteArray ico = kvt::test::icoFile(1);
    configure(exePath, ico);
    ReportCapture capture;
    {
        // The capture lives only for this block, around the one call, and its lines are checked
        // before it ends.
        ApplyLogCapture log;
        ModifyAppIconBase::_instance().modifyAppFileIcon();
        QVERIFY2(ApplyLogCapture::lines().isEmpty(),
                 qPrintable(ApplyLogCapture::lines().join(QLatin1Char('\n'))));
    }
    QVERIFY(capture.reports.isEmpty());
    // Both files are read from byte 22, where the data starts after a header and one entry. Only
    // the image data is compared, not the directory before it.
    QCOMPARE(shownIcon(exePath).mid(22), ico.mid(22, 100));
}

void AppIconTest::applyResultTellsWhatHappened_data()
{
    using kvt::apply::IconApplyStatus;
    using kvt::apply::IconRefusal;
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("refusal");
    using kvt::platform::ResourceUpdateError;
    QTest::addColumn<int>("updateError");
    QTest::addColumn<QString>("shown"); // the group the shell shows after a write
    QTest::addColumn<int>("language"); // and its language
    QTest::newRow("nothing pending")
        << QStringLiteral("off") << int(IconApplyStatus::NothingPending) << int(IconRefusal::None)
        << int(ResourceUpdateError::None) << QString() << 0;
    QTest::newRow("icon file missing")
        << QStringLiteral("noicon") << int(IconApplyStatus::Refused)
        << int(IconRefusal::IconFileUnusable) << int(ResourceUpdateError::None) << QString() << 0;
    QTest::newRow("executable missing") << QStringLiteral("noexe") << int(IconApplyStatus::Refused)
                                        << int(IconRefusal::TargetNotUpdated)
                                        << int(ResourceUpdateError::CannotOpen) << QString() << 0;
    QTest::newRow("executable not a PE image")
        << QStringLiteral("notpe") << int(IconApplyStatus::Refused)
        << int(IconRefusal::TargetNotUpdated) << int(ResourceUpdateError::UnusableImage)
        << QString() << 0;
    QTest::newRow("no icon group")
        << QStringLiteral("fx_console64.exe") << int(IconApplyStatus::Written)
        << int(IconRefusal::None) << int(ResourceUpdateError::None) << QStringLiteral("1") << 0;
    QTest::newRow("a named group shown first")
        << QStringLiteral("fx_gui64.exe") << int(IconApplyStatus::Written) << int(IconRefusal::None)
        << int(ResourceUpdateError::None) << QStringLiteral("\"IDI_ICON1\"") << 1033;
}

void AppIconTest::applyResultTellsWhatHappened()
{
    QFETCH(QString, setup);
    QFETCH(int, status);
    QFETCH(int, refusal);
    QFETCH(int, updateError);
    QFETCH(QString, shown);
    QFETCH(int, language);
    ScopedWorkDir wd;
    QVERIFY(wd.isValid());
    QString exePath = wd.file(QStringLiteral("app.exe"));
    if (setup.endsWith(QLatin1String(".exe"))) {
        exePath = stageFixture(wd, qPrintable(setup));
        if (exePath.isEmpty())
            QSKIP("fixture executables were not built (no mingw)");
    } else if (setup != QLatin1String("noexe")) {
        QVERIFY(kvt::test::writeAll(exePath, "MZ stand-in"));
    }
    configure(exePath, kvt::test::icoFile(1), setup != QLatin1String("off"));
    ModifyAppConfig &config = ModifyAppConfig::_instance();
    if (setup == QLatin1String("noicon"))
        QVERIFY(QFile::remove(config.lnkIcon()));
    const QByteArray before = kvt::test::readAll(exePath);
    const kvt::apply::ShownIconGroup was = kvt::apply::listResources(exePath).shown;
    ReportCapture capture;
    const kvt::apply::IconApplyResult r = kvt::api::applyPendingIcon(config);
    // The result is for the caller to tell: nothing is shown meanwhile.
    QVERIFY(capture.reports.isEmpty());
    QCOMPARE(int(r.status), status);
    QCOMPARE(int(r.refusal), refusal);
    QCOMPARE(int(r.updateError), updateError);
    QCOMPARE(config.isModifyAppIco(), refusal == int(kvt::apply::IconRefusal::TargetNotUpdated));
    QCOMPARE(r.fileError.isEmpty(), refusal != int(kvt::apply::IconRefusal::IconFileUnusable));
    QCOMPARE(r.message.isEmpty(), status != int(kvt::apply::IconApplyStatus::Refused));
    QVERIFY2(!r.message.contains(QLatin1Char('\n')), qPrintable(r.message));
    if (status == int(kvt::apply::IconApplyStatus::NothingPending))
        QVERIFY(r.exePath.isEmpty() && r.iconPath.isEmpty());
    if (status != int(kvt::apply::IconApplyStatus::Written)) {
        QCOMPARE(kvt::test::readAll(exePath), before);
        QVERIFY(r.warnings.isEmpty());
        return;
    }
    // The icon went into the group the shell shows, as the result says: nothing to warn about.
    const kvt::apply::ShownIconGroup after = kvt::apply::listResources(exePath).shown;
    QVERIFY(after.found);
    QCOMPARE(kvt::platform::keyText(after.name), shown);
    QCOMPARE(int(after.language), language);
    const QString line = QDir::toNativeSeparators(exePath) + QStringLiteral(": group icon ");
    QCOMPARE(r.shownAfter, QStringList {line + shown});
    QCOMPARE(r.shownBefore,
             was.found ? QStringList {line + kvt::platform::keyText(was.name)} : QStringList());
    QVERIFY(r.warnings.isEmpty());
    QCOMPARE(resource(exePath, kRtGroupIcon, after.name, after.language).size(), 20);
}

void AppIconTest::executableFailureIsLoggedOnce_data()
{
    QTest::addColumn<QByteArray>("exe"); // empty: no executable
    QTest::newRow("executable missing") << QByteArray();
    QTest::newRow("not an executable") << QByteArray("plain text");
}

void AppIconTest::executableFailureIsLoggedOnce()
{
    QFETCH(QByteArray, exe);
    ScopedWorkDir wd;
    QVERIFY(wd.isValid());
    const QString exePath = wd.file(QStringLiteral("app.exe"));
    if (!exe.isEmpty())
        QVERIFY(kvt::test::writeAll(exePath, exe));
    configure(exePath, kvt::test::icoFile(1));
    ReportCapture capture;
    {
        ApplyLogCapture log;
        ModifyAppIconBase::_instance().modifyAppFileIcon();
        QCOMPARE(ApplyLogCapture::lines().size(), 1);
        QVERIFY2(ApplyLogCapture::lines().first().contains(QDir::toNativeSeparators(exePath)),
                 qPrintable(ApplyLogCapture::lines().first()));
    }
    QVERIFY(capture.reports.isEmpty());
    QVERIFY(ModifyAppConfig::_instance().isModifyAppIco()); // for a later run to carry out
}

namespace {
// The icon location of a link as liblnk reads it where installed, else as our codec does.
QString linkIcon(const QString &link)
{
    if (kvt::test::haveLnkinfo())
        return kvt::test::lnkinfo(link).value(QStringLiteral("Icon location"));
    kvt::platform::ShellLinkDetails d;
    return kvt::platform::readShellLink(link, &d) ? kvt::test::wineName(d.iconLocation) : QString();
}

// A home of its own for the test, whose desktop the library walks.
struct ScopedHome
{
    QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
    explicit ScopedHome(const QString &home)
    {
        qputenv("HOME", QFile::encodeName(home));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/.config")));
    }
    ~ScopedHome()
    {
        qputenv("HOME", oldHome);
        qputenv("XDG_CONFIG_HOME", oldConfig);
    }
};
} // namespace

void AppIconTest::shortcutsFollowTheIcon_data()
{
    QTest::addColumn<bool>("symlinkToo"); // a symbolic link to the executable, not changed
    QTest::newRow("desktop links") << false;
    QTest::newRow("and a symbolic link it cannot change") << true;
}

// With the shortcut change asked for, the links to an executable that cannot be written
// show the stored icon, a later icon leaves none naming a removed file, and once the
// executable takes the icon they show it.
void AppIconTest::shortcutsFollowTheIcon()
{
    QFETCH(bool, symlinkToo);
    ScopedWorkDir wd;
    QVERIFY(wd.isValid());
    const QString exe = stageConsole(wd);
    if (exe.isEmpty())
        QSKIP("fixture executables were not built (no mingw)");
    const ScopedHome home(wd.file(QStringLiteral("home")));
    const QString desktop = wd.file(QStringLiteral("home/Desktop"));
    QVERIFY(QDir().mkpath(desktop + QStringLiteral("/Tools")));
    const QStringList links = {desktop + QStringLiteral("/App.lnk"),
                               desktop + QStringLiteral("/Tools/App.lnk")};
    for (const QString &link : links)
        QVERIFY(kvt::platform::createShellLink(exe, link));
    const QString other = desktop + QStringLiteral("/Other.lnk");
    QVERIFY(kvt::platform::createShellLink(wd.file(QStringLiteral("other.exe")), other));
    const QByteArray otherBytes = kvt::test::readAll(other);
    const QString symlink = desktop + QStringLiteral("/Symlink.lnk");
    if (symlinkToo)
        QVERIFY(QFile::link(exe, symlink));

    ModifyAppConfig &config = ModifyAppConfig::_instance();
    QVERIFY(::chmod(QFile::encodeName(exe).constData(), 0444) == 0);
    const QByteArray exeBefore = kvt::test::readAll(exe);
    QStringList stored;
    for (int change = 0; change < 2; ++change) {
        configure(exe, kvt::test::icoFile(change + 1));
        config.setModifyLink(true);
        stored << config.lnkIcon();
        ApplyLogCapture log;
        ModifyAppIconBase::_instance().modifyAppFileIcon();
        QCOMPARE(kvt::test::readAll(exe), exeBefore);
        QVERIFY(config.isModifyAppIco());
        QVERIFY(config.isModifyLink());
        for (const QString &link : links)
            QCOMPARE(linkIcon(link), kvt::test::wineName(config.lnkIcon()));
        // One line for the executable, one naming the link it could not change.
        QCOMPARE(ApplyLogCapture::lines().size(), symlinkToo ? 2 : 1);
        if (symlinkToo)
            QVERIFY2(ApplyLogCapture::lines().last().contains(symlink),
                     qPrintable(ApplyLogCapture::lines().last()));
    }
    // The icon the links showed at the second store stayed; at the next store, which no
    // link names then goes and the one they show stays.
    QVERIFY(QFileInfo::exists(stored.at(0)));
    QCOMPARE(kvt::test::readAll(other), otherBytes);
    configure(exe, kvt::test::icoFile(3));
    QVERIFY(!QFileInfo::exists(stored.at(0)));
    QVERIFY(QFileInfo::exists(stored.at(1)));

    QVERIFY(::chmod(QFile::encodeName(exe).constData(), 0755) == 0);
    {
        ApplyLogCapture log;
        ModifyAppIconBase::_instance().modifyAppFileIcon();
        QCOMPARE(ApplyLogCapture::lines().size(), symlinkToo ? 1 : 0);
    }
    QVERIFY(kvt::test::readAll(exe) != exeBefore);
    QVERIFY(!config.isModifyAppIco());
    QCOMPARE(config.isModifyLink(), symlinkToo); // done once every link takes it from the exe
    for (const QString &link : links)
        QCOMPARE(linkIcon(link), kvt::test::wineName(exe));
    if (symlinkToo)
        QVERIFY(QFileInfo(symlink).isSymLink());
    config.setModifyLink(false);
}

// Runs with a QCoreApplication, so no display is needed. The moc file is included below because
// the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(AppIconTest)
#include "tst_app_icon.moc"
