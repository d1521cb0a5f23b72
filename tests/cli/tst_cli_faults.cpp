// SPDX-License-Identifier: MIT
// kvt-appinfo against what a careful user and a hostile input do: full disks, pictures that
// declare huge sizes, icons that cannot be removed, settings that must stay as they are.
#include "common/sample_executable_p.h"
#include "small_disk_p.h"
#include "test_support_p.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QThread>
#include <QtGui/QImage>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using kvt::test::cli;
using kvt::test::readAll;
using kvt::test::run;
using kvt::test::SmallDisk;
using kvt::test::writeAll;

namespace {
kvt::test::ProcessResult tool(const QString &dir, const QStringList &args)
{
    return kvt::test::runTool(dir, args);
}

// The bytes are copied because the built buffer dies with this call. The tests compare files on
// disk with a fresh sampleExe(), which works only while the builder gives the same bytes on every
// call.
QByteArray sampleExe()
{
    const auto bytes = kvt::pe::buildSampleExecutable();
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));
}

// The bitwise, reflected CRC-32 that PNG chunks carry. 0u - (c & 1u) is all ones when the low bit
// is set and zero otherwise, so the polynomial is applied without a branch. Empty input gives 0,
// the inverse of the start value.
quint32 crc32(const QByteArray &data)
{
    quint32 c = 0xffffffffu;
    for (const char ch : data) {
        // Without the cast a byte such as 0x89 would be sign-extended where char is signed, and
        // would flip the upper 24 bits of c as well.
        c ^= quint8(ch);
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// PNG stores its numbers high byte first: the shifts run 24, 16, 8, 0, so 12000 (0x2ee0) becomes
// 00 00 2e e0.
QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char(v >> (24 - 8 * i));
    return b;
}

// The length counts the data alone, while the CRC covers type and data but not the length. An
// empty chunk such as IEND therefore has length 0 and still a CRC over its four letters.
QByteArray pngChunk(const char *type, const QByteArray &data)
{
    const QByteArray body = QByteArray(type) + data;
    return be32(quint32(data.size())) + body + be32(crc32(body));
}

// A PNG whose header declares w x h pixels, with a little (not enough) data after it.
QByteArray declaredPng(quint32 w, quint32 h)
{
    // The explicit length 5 keeps the zero bytes, at which a plain C string would end. With the
    // two sizes this makes the 13 bytes of an IHDR. Its CRC is right, so a reader has no damaged
    // header to complain of and must judge the size itself.
    const QByteArray ihdr = be32(w) + be32(h) + QByteArray("\x08\x06\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr)
           + pngChunk("IDAT", QByteArray("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9))
           + pngChunk("IEND", QByteArray());
}

// Low byte first, n bytes: le(22, 4) gives 16 00 00 00. n must not exceed 4, since a shift by 32
// is undefined for a quint32, and higher bytes of v that do not fit in n are dropped silently.
QByteArray le(quint32 v, int n)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char(v >> (8 * i));
    return b;
}

// An ICO of one image holding `image` as it stands.
QByteArray icoOf(const QByteArray &image)
{
    // A 6-byte header and one 16-byte entry put the image at offset 22. The four zero bytes start
    // the entry, where width and height 0 mean 256 in an ICO, so the size that the image really
    // claims stands only in its own header.
    return le(0, 2) + le(1, 2) + le(1, 2) + QByteArray(4, '\0') + le(1, 2) + le(32, 2)
           + le(quint32(image.size()), 4) + le(22, 4) + image;
}

// A BITMAPINFOHEADER claiming w x 2h pixels at 32 bits, over `bytes` bytes in all.
QByteArray bitmapClaiming(quint32 w, quint32 h, int bytes)
{
    QByteArray b = le(40, 4) + le(w, 4) + le(2 * h, 4) + le(1, 2) + le(32, 2);
    b += QByteArray(40 - b.size(), '\0');
    return b + QByteArray(bytes - b.size(), '\0');
}
} // namespace

class CliFaultsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(QFileInfo(cli()).isExecutable()); }
    void picturesRefusedBeforeDecoding_data();
    void picturesRefusedBeforeDecoding();
    void fullDiskKeepsTheOldFile_data();
    void fullDiskKeepsTheOldFile();
    void olderIconThatStaysIsReported();
    void settingsLeftAsTheyAre_data();
    void settingsLeftAsTheyAre();
    void extendedAttributesKept_data();
    void extendedAttributesKept();
    void hardLinkedExecutableWarns_data();
    void hardLinkedExecutableWarns();
    void folderNameNotUtf8_data();
    void folderNameNotUtf8();
    void killedEditOutputLeavesNothing_data();
    void killedEditOutputLeavesNothing();
    void killedStoreIsSweptByTheNext();
};

void CliFaultsTest::picturesRefusedBeforeDecoding_data()
{
    QTest::addColumn<QString>("command"); // set-icon, set-icon --copy, edit --icon
    QTest::addColumn<QByteArray>("picture");
    QTest::addColumn<QString>("why"); // in the message
    const QByteArray huge = declaredPng(12000, 12000);
    // The first 33 bytes are the 8-byte signature and the 25-byte IHDR chunk (length, type, 13
    // bytes, CRC). The entry thus has a complete header but no picture data at all.
    const QByteArray pngEntry = icoOf(declaredPng(16384, 16384).left(33));
    const QByteArray bmpEntry = icoOf(bitmapClaiming(30000, 30000, 64));
    QTest::newRow("set-icon, 12000x12000 PNG") << "set-icon" << huge << "4096x4096";
    QTest::newRow("edit --icon, 12000x12000 PNG") << "edit" << huge << "4096x4096";
    QTest::newRow("set-icon --copy, PNG entry without data")
        << "set-icon --copy" << pngEntry << "image 1";
    QTest::newRow("edit --icon, PNG entry without data") << "edit" << pngEntry << "image 1";
    QTest::newRow("set-icon --copy, bitmap claiming 30000 pixels")
        << "set-icon --copy" << bmpEntry << "4096x4096";
    QTest::newRow("edit --icon, bitmap claiming 30000 pixels") << "edit" << bmpEntry << "4096x4096";
    // 64 pixels a side is well under the limit, so only the byte count can refuse it: 40 + 64 * 64
    // * 4 + 64 * 8 = 16936 bytes are needed and 200 are there.
    QTest::newRow("edit --icon, bitmap larger than its bytes")
        << "edit" << icoOf(bitmapClaiming(64, 64, 200)) << "bytes";
}

// A picture that declares more than 4096 pixels a side, or an icon image whose header
// does not fit its bytes, is refused with one line before it is decoded; nothing changes.
void CliFaultsTest::picturesRefusedBeforeDecoding()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, picture);
    QFETCH(QString, why);
    QTemporaryDir dir;
    const QString exe = dir.filePath(QStringLiteral("app.exe"));
    // An ICO starts with two zero bytes and a PNG with 0x89, so the content picks the file name.
    // The --copy rows get the .ico name in either case.
    const QString file = dir.filePath(command.contains(QLatin1String("copy"))
                                              || picture.startsWith(QByteArray("\0\0", 2))
                                          ? QStringLiteral("picture.ico")
                                          : QStringLiteral("picture.png"));
    QVERIFY(writeAll(exe, sampleExe()) && writeAll(file, picture));
    // Splitting turns "set-icon --copy" into two arguments. For edit the executable and --icon
    // have to come before the picture, which is appended last for all commands.
    QStringList args = command.split(QLatin1Char(' '));
    if (command == QLatin1String("edit"))
        args << exe << QStringLiteral("--icon");
    const kvt::test::ProcessResult r = tool(dir.path(), args << file);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.startsWith("kvt-appinfo: error: ") && r.err.count('\n') == 1, r.err.constData());
    QVERIFY2(r.err.contains(why.toUtf8()), r.err.constData());
    // A refusal must leave no trace: the executable keeps its bytes, and neither the settings file
    // nor the icon folder is created on the way to the error.
    QCOMPARE(readAll(exe), sampleExe());
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("AppInfo.ini"))));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("icon"))));
}

void CliFaultsTest::fullDiskKeepsTheOldFile_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("extract-icon over an earlier file") << "extract-icon";
    QTest::newRow("set-icon over the icon in use") << "set-icon";
}

// On a full disk a command fails, names the cause, and the file it would replace stays.
void CliFaultsTest::fullDiskKeepsTheOldFile()
{
    QFETCH(QString, command);
    if (!kvt::test::isRoot())
        QSKIP("mounting a small file system takes root");
    SmallDisk disk(512);
    QVERIFY(disk.isMounted());
    const QString exe = disk.file(QStringLiteral("app.exe"));
    QVERIFY(writeAll(exe, sampleExe()));
    // A one-image 16-pixel icon, small enough to stay in a write buffer until the end.
    QImage small(16, 16, QImage::Format_ARGB32);
    small.fill(Qt::darkGreen);
    const QString ico = disk.file(QStringLiteral("small.ico"));
    QVERIFY(small.save(ico, "ICO"));
    // The executable gets the small icon so that the later extract-icon writes an equally small
    // file, whose write error can show as late as the final flush.
    QCOMPARE(
        tool(disk.path(), {QStringLiteral("edit"), exe, QStringLiteral("--icon"), ico}).exitCode,
        0);
    QString kept; // the file that must stay as it was
    QStringList args;
    if (command == QLatin1String("extract-icon")) {
        kept = disk.file(QStringLiteral("out.ico"));
        // The first run, with space left, makes the earlier file. The same command is then
        // repeated on the full disk and has to leave that file alone.
        QCOMPARE(tool(disk.path(), {command, exe, kept}).exitCode, 0);
        args = QStringList {command, exe, kept};
        QVERIFY(disk.fill(0));
    } else {
        QCOMPARE(tool(disk.path(), {command, ico}).exitCode, 0);
        kept = disk.file(QStringLiteral("AppInfo.ini"));
        // The picture is saved before the disk is filled, as there would be no room for it
        // afterwards. The earlier set-icon has already made the settings and the icon that must
        // survive.
        QImage picture(300, 300, QImage::Format_ARGB32);
        picture.fill(Qt::darkBlue);
        const QString png = disk.file(QStringLiteral("picture.png"));
        QVERIFY(picture.save(png, "PNG"));
        args = QStringList {command, png};
        QVERIFY(disk.fill(12)); // the settings fit, the new icon does not
    }
    // Both snapshots are taken after the fill and before the run. Where no icon folder exists the
    // listing is empty, which still catches a command that creates icons there.
    const QByteArray before = readAll(kept);
    const QStringList iconsBefore = QDir(disk.file(QStringLiteral("icon"))).entryList(QDir::Files);
    const kvt::test::ProcessResult r = tool(disk.path(), args);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("No space left on device"), r.err.constData());
    QCOMPARE(readAll(kept), before);
    QCOMPARE(QDir(disk.file(QStringLiteral("icon"))).entryList(QDir::Files), iconsBefore);
}

// A store whose older icon cannot be removed (immutable) says so.
void CliFaultsTest::olderIconThatStaysIsReported()
{
    if (!kvt::test::isRoot())
        QSKIP("only root can make a file immutable");
    QTemporaryDir dir;
    QImage picture(32, 32, QImage::Format_ARGB32);
    picture.fill(Qt::darkRed);
    const QString first = dir.filePath(QStringLiteral("first.png"));
    QVERIFY(picture.save(first, "PNG"));
    QCOMPARE(tool(dir.path(), {QStringLiteral("set-icon"), first}).exitCode, 0);
    // Looked up now, while only the first set-icon has written to the store. After the second run
    // the immutable icon and the new one would both match the pattern.
    const QString old = QDir(dir.filePath(QStringLiteral("icon")))
                            .entryInfoList({QStringLiteral("*_app_ico.ico")})
                            .value(0)
                            .absoluteFilePath();
    // The immutable flag stops even root from deleting the file, which ordinary permissions would
    // not do.
    if (run(QStringLiteral("chattr"), {QStringLiteral("+i"), old}).exitCode != 0)
        QSKIP("this file system does not keep files immutable");
    picture.fill(Qt::darkYellow);
    const QString second = dir.filePath(QStringLiteral("second.png"));
    QVERIFY(picture.save(second, "PNG"));
    const kvt::test::ProcessResult r = tool(dir.path(), {QStringLiteral("set-icon"), second});
    // The flag is cleared before any check, because a failing QCOMPARE leaves the function at once
    // and the temporary folder could not be deleted with an immutable file in it.
    run(QStringLiteral("chattr"), {QStringLiteral("-i"), old});
    // The new icon is in place, so the leftover is a warning that names the old file and not a
    // failure.
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.contains("warning: the older icon") && r.err.contains(old.toUtf8()),
             r.err.constData());
}

void CliFaultsTest::settingsLeftAsTheyAre_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<int>("exitCode");
    // The comment line and the short list of keys make a rewrite visible in the byte comparison
    // even when every value stays the same.
    const QByteArray kept = "; kept as written\n[General]\napp_name=app.exe\nlink_file_name=Same\n"
                            "is_modify_link=false\n";
    QTest::newRow("apply with nothing pending")
        << kept << QStringList {QStringLiteral("apply")} << 1;
    QTest::newRow("set-link-name to the name it has")
        << kept << QStringList {QStringLiteral("set-link-name"), QStringLiteral("Same")} << 0;
    QTest::newRow("set-flags to what they are")
        << kept
        << QStringList {QStringLiteral("set-flags"), QStringLiteral("--icon"),
                        QStringLiteral("off"), QStringLiteral("--link"), QStringLiteral("off")}
        << 0;
    // Many tiny sections, 9 bytes for the first ("[s0]" and "k=v" with their line ends) and more
    // as the number grows. The later row reaches a similar size with one value of 3 << 20 bytes,
    // so both shapes of oversized file are tried.
    QByteArray sections;
    for (int i = 0; sections.size() <= 2400000; ++i)
        sections += "[s" + QByteArray::number(i) + "]\nk=v\n";
    QTest::newRow("2.4 MB of sections, show")
        << sections << QStringList {QStringLiteral("show")} << 1;
    QTest::newRow("2.4 MB of sections, set-link-name")
        << sections << QStringList {QStringLiteral("set-link-name"), QStringLiteral("x")} << 1;
    const QByteArray huge = "[General]\napp_name=" + QByteArray(3 << 20, 'x') + "\n";
    QTest::newRow("a 3 MB value, set-exe")
        << huge << QStringList {QStringLiteral("set-exe"), QStringLiteral("app.exe")} << 1;
}

// A run that changes nothing leaves the settings file byte for byte as it was (comments,
// missing keys and all), and a file too large to be settings is refused without a change.
void CliFaultsTest::settingsLeftAsTheyAre()
{
    QFETCH(QByteArray, settings);
    QFETCH(QStringList, command);
    QFETCH(int, exitCode);
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("AppInfo.ini"));
    QVERIFY(writeAll(ini, settings));
    const kvt::test::ProcessResult r = tool(dir.path(), command);
    QVERIFY2(r.exitCode == exitCode, r.err.constData());
    // Only the oversized rows pass 1 << 20 bytes. The small row that exits with 1 fails for
    // another reason and must not be held to this message.
    if (settings.size() > (1 << 20))
        QVERIFY2(r.err.contains("cannot read the settings") && r.err.contains("KiB"),
                 r.err.constData());
    QVERIFY(readAll(ini) == settings);
}

void CliFaultsTest::extendedAttributesKept_data()
{
    QTest::addColumn<QString>("command"); // edit or apply
    QTest::addColumn<QStringList>("setup"); // a program and its arguments, the file last
    QTest::addColumn<bool>("asNobody"); // the file and folder given to nobody, who runs the tool
    QTest::addColumn<bool>("kept"); // written with every attribute; else refused, untouched
    // The mask r-x caps both the named user and the group, so neither can write although their
    // entries say rwx. Mode bits alone cannot express that, so the ACL itself must be carried
    // over.
    const QStringList acl {QStringLiteral("setfacl"), QStringLiteral("-m"),
                           QStringLiteral("u:nobody:rwx,g::rwx,m::r-x")};
    const QStringList user {QStringLiteral("setfattr"), QStringLiteral("-n"),
                            QStringLiteral("user.origin"), QStringLiteral("-v"),
                            QStringLiteral("build 42")};
    const QStringList cap {QStringLiteral("setcap"), QStringLiteral("cap_net_bind_service+ep")};
    for (const char *command : {"edit", "apply"}) {
        const QString c = QLatin1String(command);
        QTest::addRow("%s, access ACL", command) << c << acl << false << true;
        QTest::addRow("%s, user attribute", command) << c << user << false << true;
        QTest::addRow("%s, file capability", command) << c << cap << false << true;
        // Setting a file capability takes a privilege that nobody lacks. The tool cannot put it on
        // the new file and has to refuse the write.
        QTest::addRow("%s, capability its owner cannot set", command) << c << cap << true << false;
    }
}

// A rewrite carries every extended attribute of the old file (the ACL among them, which
// would otherwise widen or narrow access); one it cannot carry refuses the write.
void CliFaultsTest::extendedAttributesKept()
{
    QFETCH(QString, command);
    QFETCH(QStringList, setup);
    QFETCH(bool, asNobody);
    QFETCH(bool, kept);
    if (!kvt::test::isRoot())
        QSKIP("setting capabilities and handing files to nobody take root");
    // A missing helper is a failure here, not a skip. /usr/sbin is searched too because an
    // ordinary PATH may leave it out.
    for (const QString &program : {setup.first(), QStringLiteral("getfattr")})
        if (QStandardPaths::findExecutable(program).isEmpty()
            && QStandardPaths::findExecutable(program, {QStringLiteral("/usr/sbin")}).isEmpty())
            QFAIL(qPrintable(program + QStringLiteral(" is missing: run scripts/deps.sh")));
    QTemporaryDir dir;
    const QString exe = dir.filePath(QStringLiteral("app.exe"));
    QVERIFY(writeAll(exe, sampleExe()));
    QStringList args;
    if (command == QLatin1String("edit")) {
        args = QStringList {QStringLiteral("edit"), exe, QStringLiteral("--file-version"),
                            QStringLiteral("1.2.3.4")};
    } else {
        QImage picture(32, 32, QImage::Format_ARGB32);
        picture.fill(Qt::darkMagenta);
        const QString png = dir.filePath(QStringLiteral("p.png"));
        QVERIFY(picture.save(png, "PNG"));
        QCOMPARE(tool(dir.path(), {QStringLiteral("set-exe"), exe}).exitCode, 0);
        QCOMPARE(tool(dir.path(), {QStringLiteral("set-icon"), png}).exitCode, 0);
        args = QStringList {QStringLiteral("apply")};
    }
    // The handover comes before the attribute is set, since Linux drops a file's capability when
    // its owner changes. It also comes after the set-exe and set-icon runs, so that what they
    // wrote in the folder is handed over too.
    if (asNobody)
        QVERIFY(kvt::test::handToUnprivileged(dir.path()));
    const kvt::test::ProcessResult set = run(setup.first(), setup.mid(1) << exe);
    QVERIFY2(set.exitCode == 0, set.err.constData());
    // "-m -" asks for attributes of every namespace, where getfattr by itself lists only user.*
    // ones. Hex keeps binary values comparable as text.
    const QStringList dump {QStringLiteral("-d"),
                            QStringLiteral("-m"),
                            QStringLiteral("-"),
                            QStringLiteral("-e"),
                            QStringLiteral("hex"),
                            QStringLiteral("--absolute-names"),
                            exe};
    const QByteArray before = run(QStringLiteral("getfattr"), dump).out;
    // Without this check two dumps that both lack the attribute would compare equal and the test
    // would prove nothing.
    QVERIFY2(before.contains(setup.first() == QLatin1String("setfacl")  ? "posix_acl_access"
                             : setup.first() == QLatin1String("setcap") ? "security.capability"
                                                                        : "user.origin"),
             before.constData());
    const QByteArray bytes = readAll(exe);
    const QStringList full = QStringList {QStringLiteral("-C"), dir.path()} + args;
    const kvt::test::ProcessResult r =
        asNobody ? kvt::test::runUnprivileged(cli(), full) : run(cli(), full);
    // This holds for both outcomes: a rewrite carries the attributes to the new file, and a
    // refusal leaves the old file with them.
    QCOMPARE(run(QStringLiteral("getfattr"), dump).out, before);
    if (kept) {
        QVERIFY2(r.exitCode == 0, r.err.constData());
        // The changed bytes show that a rewrite took place, so the equal attributes were carried
        // over and not merely left alone.
        QVERIFY(readAll(exe) != bytes);
    } else {
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("extended attribute security.capability"), r.err.constData());
        QCOMPARE(readAll(exe), bytes);
    }
}

void CliFaultsTest::hardLinkedExecutableWarns_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("edit") << "edit";
    QTest::newRow("apply") << "apply";
}

// The write makes a new file under the name given; the executable's other names keep the
// old file, and the run says so.
void CliFaultsTest::hardLinkedExecutableWarns()
{
    QFETCH(QString, command);
    QTemporaryDir dir;
    const QString exe = dir.filePath(QStringLiteral("app.exe"));
    const QString other = dir.filePath(QStringLiteral("other-name.exe"));
    QVERIFY(writeAll(exe, sampleExe()));
    // ln without -s gives the same file a second name. Writing in place would therefore change
    // what both names show.
    QCOMPARE(run(QStringLiteral("ln"), {exe, other}).exitCode, 0);
    QStringList args {QStringLiteral("edit"), exe, QStringLiteral("--file-version"),
                      QStringLiteral("1.2.3.4")};
    // apply takes its work from the settings, so the executable and an icon are stored first. edit
    // has everything on its command line.
    if (command == QLatin1String("apply")) {
        QImage picture(32, 32, QImage::Format_ARGB32);
        picture.fill(Qt::darkCyan);
        const QString png = dir.filePath(QStringLiteral("p.png"));
        QVERIFY(picture.save(png, "PNG"));
        QCOMPARE(tool(dir.path(), {QStringLiteral("set-exe"), exe}).exitCode, 0);
        QCOMPARE(tool(dir.path(), {QStringLiteral("set-icon"), png}).exitCode, 0);
        args = QStringList {QStringLiteral("apply")};
    }
    const kvt::test::ProcessResult r = tool(dir.path(), args);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QVERIFY2(r.err.contains("warning: ") && r.err.contains("1 other name"), r.err.constData());
    // The two checks belong together: the edited name has new content while the other name still
    // shows the sample.
    QVERIFY(readAll(exe) != sampleExe());
    QCOMPARE(readAll(other), sampleExe());
}

void CliFaultsTest::folderNameNotUtf8_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("argument");
    QTest::newRow("show") << "show" << QString();
    QTest::newRow("set-link-name") << "set-link-name"
                                   << "x";
}

// Run in a folder whose name is not valid UTF-8, a command says that the name is the
// trouble instead of "the folder cannot be written", or showing empty settings.
void CliFaultsTest::folderNameNotUtf8()
{
    QFETCH(QString, command);
    QFETCH(QString, argument);
    QTemporaryDir dir;
    // The byte 0xff occurs nowhere in valid UTF-8. The name is kept as bytes and given to the
    // system calls directly.
    const QByteArray bad = QFile::encodeName(dir.path()) + "/bad\xffname";
    QVERIFY(::mkdir(bad.constData(), 0755) == 0);
    // The folder's name goes through the script's own bytes: a QString cannot hold it.
    const QString script = dir.filePath(QStringLiteral("run.sh"));
    // "$@" is the tool and its arguments, as sh takes the script's path as $0. The && keeps the
    // tool from running in the wrong folder if cd fails, and exec makes its exit code that of sh.
    QVERIFY(kvt::test::writeAll(script, "cd \"" + bad + "\" && exec \"$@\"\n"));
    QStringList args {script, cli(), command};
    if (!argument.isEmpty())
        args << argument;
    const kvt::test::ProcessResult r = run(QStringLiteral("sh"), args);
    const QByteArray ini = bad + "/AppInfo.ini";
    // The result is recorded first, then the file and folder are removed by their byte names. All
    // of this precedes the checks because a failing one would return and leave the folder behind.
    const bool wrote = ::access(ini.constData(), F_OK) == 0;
    ::unlink(ini.constData());
    ::rmdir(bad.constData());
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("not valid UTF-8") && r.err.count('\n') == 1, r.err.constData());
    QVERIFY(!wrote);
}

namespace {
// The writers' temporaries in `folder` (".kvt-tmp~", ".kvt-old~" and any other ".kvt-"
// file but the settings' own).
QStringList temporaries(const QString &folder)
{
    QStringList found;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (name.startsWith(QLatin1String(".kvt-")))
            found << name;
    return found;
}
} // namespace

void CliFaultsTest::killedEditOutputLeavesNothing_data()
{
    QTest::addColumn<QString>("when"); // "copy": once its temporary appears; "any": spread
    QTest::addColumn<bool>("otherFolder"); // the output in a folder of its own
    QTest::newRow("killed once a temporary appears") << "copy" << false;
    QTest::newRow("killed once a temporary appears, output elsewhere") << "copy" << true;
    QTest::newRow("killed at moments spread over the run") << "any" << false;
}

// `edit --output` killed at any moment leaves its copy only under the writers' temporary
// name: the next run into that folder sweeps it, and the output is the old file or the
// whole edited one.
void CliFaultsTest::killedEditOutputLeavesNothing()
{
    QFETCH(QString, when);
    QFETCH(bool, otherFolder);
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.exe"));
    // Data after the image makes the copy long enough to be caught while it is written.
    QVERIFY(writeAll(in, sampleExe() + QByteArray(48 << 20, 'd')));
    const QString outDir = otherFolder ? dir.filePath(QStringLiteral("out")) : dir.path();
    QVERIFY(QDir().mkpath(outDir));
    const QString out = QDir(outDir).filePath(QStringLiteral("out.exe"));
    const QStringList args {QStringLiteral("edit"),           in,
                            QStringLiteral("--output"),       out,
                            QStringLiteral("--file-version"), QStringLiteral("1.2.3.4")};
    // One whole run first: how long a run takes here, for the spread of the kills.
    QElapsedTimer timer;
    timer.start();
    const kvt::test::ProcessResult first = tool(dir.path(), args);
    const qint64 runMs = qMax<qint64>(timer.elapsed(), 50);
    QVERIFY2(first.exitCode == 0, first.err.constData());
    const QByteArray edited = readAll(out);
    QVERIFY(QFile::remove(out));
    int caught = 0; // kills that found a temporary in place
    for (int round = 0; round < 12; ++round) {
        QProcess p;
        p.start(cli(), QStringList {QStringLiteral("-C"), dir.path()} + args);
        QVERIFY(p.waitForStarted());
        if (when == QLatin1String("copy")) {
            while (p.state() == QProcess::Running && temporaries(outDir).isEmpty())
                QThread::usleep(200);
        } else {
            p.waitForFinished(int(QRandomGenerator::global()->bounded(int(runMs))));
        }
        if (!temporaries(outDir).isEmpty())
            ++caught;
        p.kill();
        p.waitForFinished();
        // Whatever the moment, the output is absent, or complete.
        if (QFileInfo::exists(out))
            QVERIFY(readAll(out) == edited);
    }
    if (when == QLatin1String("copy"))
        QVERIFY2(caught > 0, "no kill came while a temporary was there");
    const kvt::test::ProcessResult last = tool(dir.path(), args);
    QVERIFY2(last.exitCode == 0, last.err.constData());
    QVERIFY(readAll(out) == edited);
    QCOMPARE(temporaries(outDir), QStringList());
    QCOMPARE(temporaries(dir.path()), QStringList());
}

// `set-icon` killed as it renames the new stored icon to its name (strace delivers SIGKILL on
// entry to the first rename) leaves the settings and the icon in use as they were, and
// its complete copy under the writers' temporary name only: the next store sweeps it.
void CliFaultsTest::killedStoreIsSweptByTheNext()
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty())
        QFAIL("strace is missing: run scripts/deps.sh");
    QTemporaryDir dir;
    const QString icons = dir.filePath(QStringLiteral("icon"));
    QStringList pictures;
    for (const QColor &color : {QColor(Qt::darkRed), QColor(Qt::darkGreen), QColor(Qt::darkBlue)}) {
        QImage picture(32, 32, QImage::Format_ARGB32);
        picture.fill(color);
        pictures << dir.filePath(color.name().mid(1) + QStringLiteral(".png"));
        QVERIFY(picture.save(pictures.last(), "PNG"));
    }
    QCOMPARE(tool(dir.path(), {QStringLiteral("set-icon"), pictures[0]}).exitCode, 0);
    const QStringList stored = QDir(icons).entryList(QDir::Files);
    QCOMPARE(stored.size(), 1);
    const QByteArray settings = readAll(dir.filePath(QStringLiteral("AppInfo.ini")));

    const QString calls = QStringLiteral("rename,renameat,renameat2");
    const kvt::test::ProcessResult killed =
        run(strace, {QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                     QStringLiteral("-e"), QStringLiteral("trace=") + calls, QStringLiteral("-e"),
                     QStringLiteral("inject=%1:signal=SIGKILL:when=1").arg(calls), cli(),
                     QStringLiteral("-C"), dir.path(), QStringLiteral("set-icon"), pictures[1]});
    QVERIFY2(killed.exitCode != 0, killed.out.constData());
    QCOMPARE(readAll(dir.filePath(QStringLiteral("AppInfo.ini"))), settings);
    QCOMPARE(QDir(icons).entryList(QDir::Files), stored);
    QVERIFY2(!temporaries(icons).isEmpty(), "the killed store left no temporary to sweep");

    const kvt::test::ProcessResult next =
        tool(dir.path(), {QStringLiteral("set-icon"), pictures[2]});
    QVERIFY2(next.exitCode == 0, next.err.constData());
    QCOMPARE(temporaries(icons), QStringList());
    const QStringList now = QDir(icons).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(now.size(), 1);
    QVERIFY(!stored.contains(now.first()));
}

QTEST_GUILESS_MAIN(CliFaultsTest)
#include "tst_cli_faults.moc"
