// SPDX-License-Identifier: MIT
// The resource writer on real mingw-built executables, checked with pefile and wrestool.
#include "pe_test_support_p.h"
#include "platform/pe_file_p.h"
#include "platform/testing_p.h"

#include "cloning_fs_p.h"
#include "crafted_pe_p.h"

#include <QtCore/QDirIterator>
#include <QtCore/QElapsedTimer>
#include <QtCore/QRegularExpression>

#include <fcntl.h>
#include <grp.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <pwd.h>
#include <random>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

using namespace kvt::test;

namespace {

enum Refusal {
    NotPe,
    Missing,
    Truncated,
    Folder,
    Fifo,
    DevNull,
    Packed,
    NoRoom,
    Locked,
    HugeAlignment
};

// Who runs the write, and who owns the executable.
enum Who { Us, Nobody };

uid_t nobodyUid()
{
    const passwd *p = ::getpwnam("nobody");
    return p ? p->pw_uid : uid_t(-1);
}

gid_t nogroupGid()
{
    const group *g = ::getgrnam("nogroup");
    return g ? g->gr_gid : gid_t(-1);
}

// Runs the write driver, as nobody when asked (we must be root to drop to it).
ProcessResult runDriver(const QStringList &args, Who who = Us)
{
    const QString driver = env("KVT_PE_WRITE_DRIVER");
    if (who == Us)
        return run(driver, args);
    return run(QStringLiteral("setpriv"),
               QStringList {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                            QStringLiteral("--clear-groups"), driver}
                   + args);
}

// Our new files: ".kvt-tmp~" and six letters or digits.
bool isTempName(const QString &name)
{
    static const QRegularExpression re(QStringLiteral("^\\.kvt-tmp~[A-Za-z0-9]{6}$"));
    return re.match(name).hasMatch();
}

// Bytes of the file in extents the kernel reports as shared with another file.
qint64 sharedBytes(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    constexpr unsigned Count = 256;
    std::vector<char> buf(sizeof(fiemap) + Count * sizeof(fiemap_extent));
    auto *m = reinterpret_cast<fiemap *>(buf.data());
    qint64 shared = 0;
    for (quint64 start = 0;;) {
        std::fill(buf.begin(), buf.end(), '\0');
        m->fm_start = start;
        m->fm_length = ~quint64(0) - start;
        m->fm_flags = FIEMAP_FLAG_SYNC;
        m->fm_extent_count = Count;
        if (::ioctl(fd, FS_IOC_FIEMAP, m) != 0) {
            shared = -1;
            break;
        }
        bool last = m->fm_mapped_extents == 0;
        for (unsigned i = 0; i < m->fm_mapped_extents; ++i) {
            const fiemap_extent &e = m->fm_extents[i];
            if (e.fe_flags & FIEMAP_EXTENT_SHARED)
                shared += qint64(e.fe_length);
            start = e.fe_logical + e.fe_length;
            last = last || (e.fe_flags & FIEMAP_EXTENT_LAST);
        }
        if (last)
            break;
    }
    ::close(fd);
    return shared;
}

QByteArray pattern(int n, int shift)
{
    QByteArray b(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        b[i] = char((quint32(i) * 2654435761u) >> shift);
    return b;
}

} // namespace

class PeWriterTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void writesIcon_data();
    void writesIcon();
    void writesLargeFile_data();
    void writesLargeFile();
    void refusesAndKeepsFile_data();
    void refusesAndKeepsFile();
    void writePermissions_data();
    void writePermissions();
    void longName_data();
    void longName();
    void removesStaleTemporaries_data();
    void removesStaleTemporaries();
    void killedWritesLeaveNothing_data();
    void killedWritesLeaveNothing();
    void clonesLikeItCopies_data();
    void clonesLikeItCopies();
    void discardsWithoutCommit();
    void reportsShellIconGroup();

private:
    CloningFs m_cloningFs;
    QString m_noCloningFs; // why there is none
};

void PeWriterTest::initTestCase()
{
    if (!QFileInfo::exists(winBin(QStringLiteral("fx_gui64.exe"))))
        QSKIP("the mingw fixtures were not built");
    if (env("KVT_PYTHON3").isEmpty() || env("KVT_WRESTOOL").isEmpty())
        QSKIP("python3-pefile or icoutils missing");
    m_noCloningFs = m_cloningFs.mount();
    if (!m_noCloningFs.isEmpty())
        qInfo("no file system that shares blocks: %s", qPrintable(m_noCloningFs));
}

void PeWriterTest::cleanupTestCase()
{
    m_cloningFs.unmount();
}

void PeWriterTest::writesIcon_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("newSection");
    QTest::addColumn<bool>("kernelCopy"); // false: as where copy_file_range is refused
    QTest::newRow("console, no resources") << "fx_console64.exe" << true << true;
    QTest::newRow("GUI with named group") << "fx_gui64.exe" << false << true;
    QTest::newRow("PE32 GUI") << "fx_gui32.exe" << false << true;
    QTest::newRow("DLL") << "fx_dll64.dll" << false << true;
    QTest::newRow("unstripped with debug sections") << "fx_debug64.exe" << false << true;
    QTest::newRow("data section after .rsrc") << "fx_data_after64.exe" << true << true;
    QTest::newRow("appended data") << "fx_appended64.exe" << false << true;
    QTest::newRow("certificate table") << "fx_signed64.exe" << false << true;
    QTest::newRow("built-in sample") << "sample.exe" << false << true;
    QTest::newRow("unstripped, buffered copy") << "fx_debug64.exe" << false << false;
    QTest::newRow("data after .rsrc, buffered copy") << "fx_data_after64.exe" << true << false;
}

void PeWriterTest::writesIcon()
{
    QFETCH(QString, file);
    QFETCH(bool, newSection);
    QFETCH(bool, kernelCopy);
    const auto restore = scopedSetting(kvt::platform::setKernelCopyAllowed, kernelCopy);
    ScopedWorkDir dir;
    const QString exe = stage(dir.path(), file);
    QVERIFY(!exe.isEmpty());
    const QFile::Permissions perms = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                     | QFile::ReadGroup | QFile::ExeGroup | QFile::ExeOther;
    QVERIFY(QFile::setPermissions(exe, perms));
    QString err;
    const QJsonObject before = dumpPe(exe, &err);
    QVERIFY2(!before.isEmpty(), qPrintable(err));
    const QByteArray old = readAll(exe);

    const IconPayload icon = iconPayload(makeIco({48, 32, 16}, 5));
    QVERIFY2(writeIcon(exe, icon, &err), qPrintable(err));

    const QJsonObject after = dumpPe(exe, &err);
    QVERIFY2(!after.isEmpty(), qPrintable(err));
    QStringList warnings;
    for (const QJsonValue &w : after.value(QStringLiteral("warnings")).toArray())
        // pefile's byte-frequency heuristic fires on any very small file.
        if (!(file == QLatin1String("sample.exe")
              && w.toString().startsWith(QLatin1String("Byte 0x"))))
            warnings << w.toString();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    const QString checksum = checksumRuleBroken(before, after);
    QVERIFY2(checksum.isEmpty(), qPrintable(checksum));

    // The tree is the old one, minus what was replaced, plus the new group and image.
    QStringList want;
    for (const QString &row : resourceRows(before))
        if (rowKey(row) != QLatin1String("3|1|0") && rowKey(row) != QLatin1String("14|1|0"))
            want << row;
    want << iconImageRow(icon);
    want << QStringLiteral("14|1|0|0|20|%1").arg(sha256Hex(icon.group));
    want.sort();
    QCOMPARE(resourceRows(after), want);

    const auto sectionsBefore = before.value(QStringLiteral("sections")).toArray().size();
    QCOMPARE(after.value(QStringLiteral("sections")).toArray().size(),
             sectionsBefore + (newSection ? 1 : 0));
    QCOMPARE(after.value(QStringLiteral("overlay_sha256")),
             before.value(QStringLiteral("overlay_sha256")));
    QCOMPARE(after.value(QStringLiteral("security")).toArray(), QJsonArray({0, 0}));

    // The COFF symbol and string tables of an unstripped build moved with what follows.
    const qint64 oldSym = before.value(QStringLiteral("symbol_table")).toVariant().toLongLong();
    if (oldSym) {
        const qint64 newSym = after.value(QStringLiteral("symbol_table")).toVariant().toLongLong();
        const QByteArray now = readAll(exe);
        QCOMPARE(now.mid(int(newSym)), old.mid(int(oldSym)));
    }

    // wrestool finds group icon 1 and rebuilds an ICO from it whose one image is ours.
    const QString extracted = dir.file(QStringLiteral("extracted.ico"));
    const ProcessResult wr = run(env("KVT_WRESTOOL"), {QStringLiteral("-x"), QStringLiteral("-t14"),
                                                       QStringLiteral("-n1"), QStringLiteral("-L0"),
                                                       QStringLiteral("-o"), extracted, exe});
    QVERIFY2(wr.exitCode == 0, wr.err.constData());
    const QByteArray got = readAll(extracted);
    QVERIFY(got.size() > 22);
    QCOMPARE(qFromLittleEndian<quint16>(got.constData() + 4), quint16(1));
    const IconPayload back = iconPayload(got);
    QCOMPARE(back.image, icon.image);

    QCOMPARE(QFileInfo(exe).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
             perms & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser));
    QCOMPARE(folderEntries(dir.path()), QStringList({QStringLiteral("extracted.ico"), file}));

    // The same icon again gives the same file.
    const QByteArray once = readAll(exe);
    QVERIFY2(writeIcon(exe, icon, &err), qPrintable(err));
    QVERIFY(readAll(exe) == once);
}

void PeWriterTest::writesLargeFile_data()
{
    QTest::addColumn<bool>("kernelCopy");
    QTest::newRow("kernel copy") << true;
    QTest::newRow("buffered copy") << false;
}

// Large enough for the new file to be flushed behind the writing on a thread of its own;
// of odd length, so the checksum's last word is half a word.
void PeWriterTest::writesLargeFile()
{
    QFETCH(bool, kernelCopy);
    const auto restore = scopedSetting(kvt::platform::setKernelCopyAllowed, kernelCopy);
    ScopedWorkDir dir;
    const QString exe = stage(dir.path(), QStringLiteral("fx_gui64.exe"));
    QByteArray overlay((17 << 20) + 3, Qt::Uninitialized);
    for (int i = 0; i < overlay.size(); ++i)
        overlay[i] = char((quint32(i) * 2654435761u) >> 13);
    QVERIFY(writeAll(exe, withValidChecksum(readAll(exe) + overlay)));

    const IconPayload icon = iconPayload(makeIco({32}, 3));
    QString err;
    QVERIFY2(writeIcon(exe, icon, &err), qPrintable(err));
    const QJsonObject after = dumpPe(exe, &err);
    QVERIFY2(!after.isEmpty(), qPrintable(err));
    QVERIFY(after.value(QStringLiteral("checksum_ok")).toBool());
    QCOMPARE(after.value(QStringLiteral("overlay_sha256")).toString(), sha256Hex(overlay));
    QVERIFY(
        resourceRows(after).contains(QStringLiteral("14|1|0|0|20|%1").arg(sha256Hex(icon.group))));
    QCOMPARE(folderEntries(dir.path()), QStringList({QStringLiteral("fx_gui64.exe")}));
}

void PeWriterTest::refusesAndKeepsFile_data()
{
    using E = kvt::platform::ResourceUpdateError;
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("code"); // ResourceUpdateError
    QTest::addColumn<QString>("reason");
    QTest::newRow("not an executable")
        << int(NotPe) << int(E::UnusableImage) << "not a Windows executable";
    QTest::newRow("missing") << int(Missing) << int(E::CannotOpen) << "not found";
    QTest::newRow("truncated") << int(Truncated) << int(E::UnusableImage) << "outside the file";
    QTest::newRow("a folder") << int(Folder) << int(E::CannotOpen) << "folder";
    QTest::newRow("a FIFO") << int(Fifo) << int(E::NotRegularFile) << "not a regular file";
    QTest::newRow("a link to /dev/null")
        << int(DevNull) << int(E::NotRegularFile) << "not a regular file";
    QTest::newRow("packed") << int(Packed) << int(E::UnusableImage) << "UPX";
    QTest::newRow("no room for a section header")
        << int(NoRoom) << int(E::PlanRefused) << "no room for another section header";
    QTest::newRow("in use") << int(Locked) << int(E::InUse) << "in use by another program";
    QTest::newRow("563-byte image aligned to 2^28")
        << int(HugeAlignment) << int(E::UnusableImage) << "alignment";
}

void PeWriterTest::refusesAndKeepsFile()
{
    QFETCH(int, kind);
    QFETCH(int, code);
    QFETCH(QString, reason);
    ScopedWorkDir dir;
    QString exe = dir.file(QStringLiteral("app.exe"));
    QByteArray bytes = readAll(winBin(kind == NoRoom ? QStringLiteral("fx_console64.exe")
                                                     : QStringLiteral("fx_gui64.exe")));
    int lockFd = -1;
    switch (kind) {
    case NotPe:
        bytes = QByteArray("just some text, long enough to be read as a header\n").repeated(4);
        break;
    case Missing:
        bytes.clear();
        break;
    case Truncated:
        bytes.truncate(1024);
        break;
    case HugeAlignment:
        bytes = toQt(kvt::pe::crafted::hugeFileAlignment());
        break;
    case Folder:
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("app.exe")));
        break;
    case Fifo:
        QVERIFY(::mkfifo(QFile::encodeName(exe).constData(), 0600) == 0);
        break;
    case DevNull:
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), exe));
        break;
    case Packed: {
        const quint32 pe = qFromLittleEndian<quint32>(bytes.constData() + 0x3c);
        const quint16 opt = qFromLittleEndian<quint16>(bytes.constData() + pe + 20);
        bytes.replace(int(pe + 24 + opt), 4, "UPX0");
        break;
    }
    case NoRoom: {
        const quint32 pe = qFromLittleEndian<quint32>(bytes.constData() + 0x3c);
        const quint16 count = qFromLittleEndian<quint16>(bytes.constData() + pe + 6);
        const quint16 opt = qFromLittleEndian<quint16>(bytes.constData() + pe + 20);
        const quint32 table = pe + 24 + opt + 40u * count;
        const quint32 headers = qFromLittleEndian<quint32>(bytes.constData() + pe + 24 + 60);
        bytes.replace(int(table), int(headers - table), QByteArray(int(headers - table), '\xcc'));
        break;
    }
    default:
        break;
    }
    const bool regular = kind != Missing && kind != Folder && kind != Fifo && kind != DevNull;
    if (regular)
        QVERIFY(writeAll(exe, bytes));
    if (kind == Locked) {
        lockFd = ::open(QFile::encodeName(exe).constData(), O_RDONLY);
        QVERIFY(lockFd >= 0 && ::flock(lockFd, LOCK_EX) == 0);
    }
    const QStringList entries = folderEntries(dir.path());

    QString err;
    auto got = kvt::platform::ResourceUpdateError::None;
    const bool ok = writeIcon(exe, iconPayload(makeIco({32})), &err, nullptr, &got);
    if (lockFd >= 0)
        ::close(lockFd);
    QVERIFY(!ok);
    QCOMPARE(int(got), code);
    QVERIFY2(err.contains(reason), qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("app.exe")), qPrintable(err));
    QCOMPARE(folderEntries(dir.path()), entries); // no temporary file left behind
    if (regular)
        QVERIFY(readAll(exe) == bytes);
}

void PeWriterTest::writePermissions_data()
{
    QTest::addColumn<int>("who"); // runs the write
    QTest::addColumn<int>("owner"); // of the executable
    QTest::addColumn<int>("mode"); // of the executable
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<QString>("reason"); // empty: the write succeeds
    // Read-only for its owner is read-only for root too, as Windows' read-only attribute.
    QTest::newRow("read-only file") << int(Us) << int(Us) << 0444 << 0700 << "it is read-only";
    QTest::newRow("only group and others may write")
        << int(Us) << int(Us) << 0466 << 0700 << "it is read-only";
    QTest::newRow("mode kept") << int(Us) << int(Us) << 0751 << 0700 << "";
    QTest::newRow("root keeps another user's owner and group")
        << int(Us) << int(Nobody) << 0640 << 0777 << "";
    QTest::newRow("a file the user may not write, in a folder it may")
        << int(Nobody) << int(Us) << 0644 << 0777 << "may not be written (access was denied)";
    QTest::newRow("another user's file it may write")
        << int(Nobody) << int(Us) << 0666 << 0777 << "cannot keep its owner and group";
    QTest::newRow("its own file in a folder it may not write")
        << int(Nobody) << int(Nobody) << 0644 << 0755 << "this user may not write that folder";
    QTest::newRow("its own file") << int(Nobody) << int(Nobody) << 0750 << 0777 << "";
}

void PeWriterTest::writePermissions()
{
    QFETCH(int, who);
    QFETCH(int, owner);
    QFETCH(int, mode);
    QFETCH(int, folderMode);
    QFETCH(QString, reason);
    const bool root = ::geteuid() == 0;
    if ((who == Nobody || owner == Nobody)
        && (!root || nobodyUid() == uid_t(-1) || nogroupGid() == gid_t(-1)))
        QSKIP("needs root and the user nobody to run as another user");
    ScopedWorkDir dir;
    const QString exe = stage(dir.path(), QStringLiteral("fx_gui64.exe"));
    QVERIFY(!exe.isEmpty());
    const QByteArray path = QFile::encodeName(exe);
    if (owner == Nobody)
        QVERIFY(::chown(path.constData(), nobodyUid(), nogroupGid()) == 0);
    QVERIFY(::chmod(path.constData(), mode_t(mode)) == 0);
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), mode_t(folderMode)) == 0);
    struct stat before = {};
    QVERIFY(::stat(path.constData(), &before) == 0);
    const QByteArray old = readAll(exe);
    const QStringList entries = folderEntries(dir.path());

    const ProcessResult r = runDriver({exe}, Who(who));
    ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
    QVERIFY2(r.finished, r.err.constData());
    const QString err = QString::fromLocal8Bit(r.err);
    struct stat after = {};
    QVERIFY(::stat(path.constData(), &after) == 0);
    if (!reason.isEmpty()) {
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(err.contains(reason), qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("fx_gui64.exe")), qPrintable(err));
        QVERIFY(readAll(exe) == old);
        QCOMPARE(after.st_ino, before.st_ino);
    } else {
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QVERIFY(after.st_ino != before.st_ino);
        QString dumpErr;
        const QJsonObject dump = dumpPe(exe, &dumpErr);
        QVERIFY2(!dump.isEmpty(), qPrintable(dumpErr));
        const IconPayload icon = iconPayload(makeIco({32}));
        QVERIFY(resourceRows(dump).contains(
            QStringLiteral("14|1|0|0|20|%1").arg(sha256Hex(icon.group))));
    }
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(folderEntries(dir.path()), entries);
}

void PeWriterTest::longName_data()
{
    QTest::addColumn<bool>("unnamed");
    QTest::newRow("unnamed new file") << true;
    QTest::newRow("named new file") << false;
}

// The longest names a folder holds still update: the new file's name does not grow with them.
void PeWriterTest::longName()
{
    QFETCH(bool, unnamed);
    const auto restore = scopedSetting(kvt::platform::setUnnamedTempAllowed, unnamed);
    ScopedWorkDir dir;
    const QString name = QString(243, QLatin1Char('n')) + QStringLiteral(".exe");
    QCOMPARE(name.size(), 247);
    const QString exe = dir.file(name);
    QVERIFY(QFile::copy(winBin(QStringLiteral("fx_gui64.exe")), exe));
    const IconPayload icon = iconPayload(makeIco({32}, 2));
    QString err;
    QVERIFY2(writeIcon(exe, icon, &err), qPrintable(err));
    QString dumpErr;
    const QJsonObject dump = dumpPe(exe, &dumpErr);
    QVERIFY2(!dump.isEmpty(), qPrintable(dumpErr));
    QVERIFY(resourceRows(dump).contains(iconImageRow(icon)));
    QCOMPARE(folderEntries(dir.path()), QStringList({name}));
}

void PeWriterTest::removesStaleTemporaries_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("head"); // what the file begins with
    QTest::addColumn<bool>("held"); // locked, as a live writer holds its new file
    QTest::addColumn<bool>("removed");
    const QByteArray marker("KVT~TEMP");
    const QByteArray mz("MZ\x90\0\3\0\0\0", 8);
    QTest::newRow("left by a dead run") << ".kvt-tmp~a1B2c3" << marker << false << true;
    QTest::newRow("held by a live run") << ".kvt-tmp~a1B2c3" << marker << true << false;
    QTest::newRow("empty, killed before its marker")
        << ".kvt-tmp~a1B2c3" << QByteArray() << false << true;
    QTest::newRow("empty, held by a live run")
        << ".kvt-tmp~a1B2c3" << QByteArray() << true << false;
    QTest::newRow("complete, killed before its rename") << ".kvt-tmp~a1B2c3" << mz << false << true;
    QTest::newRow("complete, held by a live run") << ".kvt-tmp~a1B2c3" << mz << true << false;
    // A stored icon and a shell link, written whole and killed before their rename.
    QTest::newRow("complete icon file")
        << ".kvt-tmp~a1B2c3" << QByteArray("\0\0\1\0\1\0", 6) << false << true;
    QTest::newRow("complete shell link")
        << ".kvt-tmp~a1B2c3" << QByteArray("L\0\0\0\1\x14\2\0\0\0\0\0\xc0\0\0\0\0\0\0F", 20)
        << false << true;
    QTest::newRow("our name, neither marker nor executable")
        << ".kvt-tmp~a1B2c3" << QByteArray("GIF89a\1\0") << false << false;
    QTest::newRow("our name, marker not first")
        << ".kvt-tmp~a1B2c3" << QByteArray("xKVT~TEMP") << false << false;
    QTest::newRow("the Windows writer's aside name") << ".kvt-old~a1B2c3" << mz << false << false;
    QTest::newRow("a user's .kvt-backup") << ".kvt-backup" << marker << false << false;
    QTest::newRow("a user's .kvt-abcdef") << ".kvt-abcdef" << marker << false << false;
    QTest::newRow("old naming, this executable")
        << ".app.exe.kvt-Zq09xY" << marker << false << false;
    QTest::newRow("longer suffix") << ".kvt-tmp~a1B2c3d" << marker << false << false;
    QTest::newRow("shorter suffix") << ".kvt-tmp~a1B2c" << marker << false << false;
}

// In the named-file path, where a killed run leaves its new file behind.
void PeWriterTest::removesStaleTemporaries()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, head);
    QFETCH(bool, held);
    QFETCH(bool, removed);
    const auto restore = scopedSetting(kvt::platform::setUnnamedTempAllowed, false);
    ScopedWorkDir dir;
    const QString exe = dir.file(QStringLiteral("app.exe"));
    QVERIFY(QFile::copy(winBin(QStringLiteral("fx_gui64.exe")), exe));
    const QString temp = dir.file(name);
    // The head, then the executable's bytes; no head: an empty file.
    QVERIFY(writeAll(temp, head.isEmpty() ? head : head + readAll(exe).mid(head.size(), 100000)));
    int lockFd = -1;
    if (held) {
        lockFd = ::open(QFile::encodeName(temp).constData(), O_RDONLY);
        QVERIFY(lockFd >= 0 && ::flock(lockFd, LOCK_EX) == 0);
    }
    QString err;
    const bool ok = writeIcon(exe, iconPayload(makeIco({32})), &err);
    if (lockFd >= 0)
        ::close(lockFd);
    QVERIFY2(ok, qPrintable(err));
    QStringList want {QStringLiteral("app.exe")};
    if (!removed)
        want << name;
    want.sort();
    QStringList got = folderEntries(dir.path());
    got.sort();
    QCOMPARE(got, want);
}

void PeWriterTest::killedWritesLeaveNothing_data()
{
    QTest::addColumn<bool>("unnamed");
    QTest::addColumn<bool>("cloning"); // on a file system that shares blocks
    QTest::newRow("unnamed new file") << true << false;
    QTest::newRow("named new file") << false << false;
    QTest::newRow("unnamed new file, shared blocks") << true << true;
    QTest::newRow("named new file, shared blocks") << false << true;
}

// SIGKILL at random moments of a write: the executable is always the old file or the new
// one, and nothing else stays beside it once a write completes.
void PeWriterTest::killedWritesLeaveNothing()
{
    QFETCH(bool, unnamed);
    QFETCH(bool, cloning);
    if (cloning && m_cloningFs.path().isEmpty())
        QSKIP(qPrintable(m_noCloningFs));
    const QString driver = env("KVT_PE_WRITE_DRIVER");
    QVERIFY(QFileInfo::exists(driver));
    const QStringList mode = unnamed ? QStringList() : QStringList {QStringLiteral("--named-temp")};
    QTemporaryDir dir((cloning ? m_cloningFs.path() : QDir::tempPath())
                      + QStringLiteral("/kill-XXXXXX"));
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("ref"))
            && QDir(dir.path()).mkdir(QStringLiteral("run")));
    const QByteArray old =
        readAll(winBin(QStringLiteral("fx_gui64.exe"))) + pattern((24 << 20) + 1, 11);

    // The new file, from a write left to finish.
    const QString ref = dir.filePath(QStringLiteral("ref/app.exe"));
    QVERIFY(writeAll(ref, old));
    QElapsedTimer clock;
    clock.start();
    ProcessResult r = runDriver(mode + QStringList {ref});
    const qint64 fullMs = std::max<qint64>(clock.elapsed(), 20);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const QByteArray fresh = readAll(ref);
    QVERIFY(fresh != old);

    const QString exe = dir.filePath(QStringLiteral("run/app.exe"));
    QVERIFY(writeAll(exe, old));
    std::mt19937 rng(unnamed ? 17 : 23);
    int leftTemps = 0, completed = 0, completeTemps = 0;
    for (int round = 0; round < 30; ++round) {
        QProcess p;
        p.start(driver, mode + QStringList {exe});
        QVERIFY(p.waitForStarted());
        const int delayMs = int(rng() % std::uint32_t(fullMs + fullMs / 4 + 1));
        if (delayMs > 0)
            QTest::qSleep(delayMs); // the moment of the kill, not a timing check
        p.kill();
        p.waitForFinished();
        if (p.exitStatus() == QProcess::NormalExit)
            ++completed;
        const QByteArray now = readAll(exe);
        QVERIFY2(now == old || now == fresh, qPrintable(QStringLiteral("round %1").arg(round)));
        for (const QString &e : folderEntries(dir.filePath(QStringLiteral("run")))) {
            if (e == QLatin1String("app.exe"))
                continue;
            QVERIFY2(isTempName(e), qPrintable(e));
            // A new file carries the marker until it is complete; an unnamed one gets its
            // name only then, just before the rename.
            const QByteArray left = readAll(dir.filePath(QStringLiteral("run/") + e));
            if (left == fresh) {
                ++completeTemps; // killed between its first bytes and the rename
            } else if (left.isEmpty()) {
                // Killed between making the file and marking it: the next write sweeps it.
            } else {
                QVERIFY2(left.startsWith("KVT~TEMP"), qPrintable(e));
                if (unnamed)
                    QVERIFY2(left.mid(8) == fresh.mid(8), qPrintable(e));
            }
            ++leftTemps;
        }
        if (now == fresh)
            QVERIFY(writeAll(exe, old));
    }
    qInfo("%d kills, %d writes finished first, %d temporaries left, %d of them complete", 30,
          completed, leftTemps, completeTemps);
    r = runDriver(mode + QStringList {exe});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QVERIFY(readAll(exe) == fresh);
    // Every one is gone, complete ones killed before their rename too.
    QCOMPARE(folderEntries(dir.filePath(QStringLiteral("run"))),
             QStringList {QStringLiteral("app.exe")});
}

void PeWriterTest::clonesLikeItCopies_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("overlay"); // bytes appended
    QTest::addColumn<bool>("shares"); // most of the file must share the old one's blocks
    QTest::addColumn<bool>("rewritten"); // by the copying writer first, from a valid checksum
    QTest::addColumn<int>("later"); // bytes appended after that: the checksum is stale
    QTest::addColumn<bool>("zeroed"); // the checksum field cleared, as most linkers leave it
    for (const char *f : {"fx_console64.exe", "fx_gui64.exe", "fx_gui32.exe", "fx_dll64.dll",
                          "fx_debug64.exe", "fx_data_after64.exe", "fx_appended64.exe",
                          "fx_signed64.exe", "fx_bigicon64.exe", "sample.exe"}) {
        QTest::newRow(f) << QString::fromLatin1(f) << 0 << false << false << 0 << false;
        QTest::newRow(qPrintable(
            QStringLiteral("%1, 4 KiB appended after its checksum").arg(QLatin1String(f))))
            << QString::fromLatin1(f) << 0 << false << true << 4096 << false;
    }
    QTest::newRow("GUI, 8 MB of odd length appended")
        << "fx_gui64.exe" << (8 << 20) + 1 << true << true << 0 << false;
    QTest::newRow("GUI, 8 MB appended, stale checksum")
        << "fx_gui64.exe" << (8 << 20) << true << false << 0 << false;
    QTest::newRow("GUI, 8 MB appended, zero checksum")
        << "fx_gui64.exe" << (8 << 20) << true << false << 0 << true;
    QTest::newRow("unstripped, zero checksum")
        << "fx_bigicon64.exe" << 0 << false << false << 0 << true;
    QTest::newRow("GUI, 8 MB appended after its checksum")
        << "fx_gui64.exe" << 0 << true << true << (8 << 20) << false;
    QTest::newRow("GUI, 8 MB appended, 4 KiB more after its checksum")
        << "fx_gui64.exe" << (8 << 20) << true << true << 4096 << false;
    // Appended after the certificate: dropping it moves the payload by less than a block.
    QTest::newRow("signed, 8 MB appended")
        << "fx_signed64.exe" << (8 << 20) << false << false << 0 << false;
    QTest::newRow("new section, 8 MB appended")
        << "fx_console64.exe" << (8 << 20) + 3 << true << false << 0 << false;
    QTest::newRow("resources grown, 8 MB appended")
        << "fx_console64.exe" << (8 << 20) + 3 << true << true << 0 << false;
    QTest::newRow("unstripped, 8 MB appended")
        << "fx_debug64.exe" << (8 << 20) << true << true << 0 << false;
}

// On a file system that shares blocks, the write shares what it can and writes exactly
// the bytes the copying writer writes, there and on the folder's own file system.
void PeWriterTest::clonesLikeItCopies()
{
    QFETCH(QString, file);
    QFETCH(int, overlay);
    QFETCH(bool, shares);
    QFETCH(bool, rewritten);
    QFETCH(int, later);
    QFETCH(bool, zeroed);
    if (m_cloningFs.path().isEmpty())
        QSKIP(qPrintable(m_noCloningFs));
    QTemporaryDir dir(m_cloningFs.path() + QStringLiteral("/diff-XXXXXX"));
    ScopedWorkDir here;
    QVERIFY(dir.isValid());
    QByteArray bytes = file == QLatin1String("sample.exe") ? toQt(kvt::pe::buildSampleExecutable())
                                                           : readAll(winBin(file));
    QVERIFY(!bytes.isEmpty());
    bytes += pattern(overlay, 9);
    const QString cloned = dir.filePath(QStringLiteral("cloned.exe"));
    const QString copied = dir.filePath(QStringLiteral("copied.exe"));
    const QString elsewhere = here.file(QStringLiteral("elsewhere.exe"));
    QString err;
    if (rewritten) {
        const kvt::platform::Cloning was = kvt::platform::setCloning(kvt::platform::Cloning::Off);
        const bool ok = writeAll(cloned, withValidChecksum(bytes))
                        && writeIcon(cloned, iconPayload(makeIco({16}, 1)), &err);
        kvt::platform::setCloning(was);
        QVERIFY2(ok, qPrintable(err));
        bytes = readAll(cloned);
        QVERIFY(dumpPe(cloned).value(QStringLiteral("checksum_ok")).toBool());
    }
    bytes += pattern(later, 5);
    if (zeroed) {
        const int field = qFromLittleEndian<qint32>(bytes.constData() + 0x3c) + 24 + 64;
        bytes.replace(field, 4, QByteArray(4, '\0'));
    }
    QVERIFY(writeAll(cloned, bytes) && writeAll(copied, bytes) && writeAll(elsewhere, bytes));
    // Another name keeps the old file, so that its blocks stay shared after the rename.
    QVERIFY(::link(QFile::encodeName(cloned).constData(),
                   QFile::encodeName(dir.filePath(QStringLiteral("old.exe"))).constData())
            == 0);
    const QJsonObject before = dumpPe(cloned, &err);
    QVERIFY2(!before.isEmpty(), qPrintable(err));
    if (later)
        QVERIFY(!before.value(QStringLiteral("checksum_ok")).toBool());
    QCOMPARE(before.value(QStringLiteral("checksum")).toInt() == 0, zeroed);

    const IconPayload icon = iconPayload(makeIco({48, 32}, 4));
    const auto restoreCloning =
        scopedSetting(kvt::platform::setCloning, kvt::platform::Cloning::Auto);
    const auto restoreKernelCopy = scopedSetting(kvt::platform::setKernelCopyAllowed, true);
    QVERIFY2(writeIcon(cloned, icon, &err), qPrintable(err));
    const quint64 clonedBytes = kvt::platform::lastClonedBytes();
    QVERIFY2(writeIcon(elsewhere, icon, &err),
             qPrintable(err)); // as the folder's file system has it
    kvt::platform::setCloning(kvt::platform::Cloning::Off);
    kvt::platform::setKernelCopyAllowed(false); // every byte through a buffer
    QVERIFY2(writeIcon(copied, icon, &err), qPrintable(err));
    QCOMPARE(kvt::platform::lastClonedBytes(), quint64(0));
    const QByteArray out = readAll(cloned);
    QVERIFY(out == readAll(copied));
    QVERIFY(out == readAll(elsewhere));

    const QJsonObject after = dumpPe(cloned, &err);
    QVERIFY2(!after.isEmpty(), qPrintable(err));
    QStringList warnings;
    for (const QJsonValue &w : after.value(QStringLiteral("warnings")).toArray())
        if (!(file == QLatin1String("sample.exe")
              && w.toString().startsWith(QLatin1String("Byte 0x"))))
            warnings << w.toString();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    QCOMPARE(after.value(QStringLiteral("layout_errors")).toArray(), QJsonArray());
    // The checksum rule: a valid checksum stays valid, a stale one as far off as it was.
    const QString checksum = checksumRuleBroken(before, after);
    QVERIFY2(checksum.isEmpty(), qPrintable(checksum));
    QCOMPARE(after.value(QStringLiteral("checksum_ok")),
             before.value(QStringLiteral("checksum_ok")));
    QCOMPARE(after.value(QStringLiteral("overlay_sha256")),
             before.value(QStringLiteral("overlay_sha256")));
    QVERIFY(resourceRows(after).contains(iconImageRow(icon)));
    if (shares) {
        // All but the edges of the moved payload, and the kernel agrees.
        QVERIFY2(clonedBytes + (64 << 10) >= quint64(overlay + later),
                 qPrintable(QString::number(clonedBytes)));
        QVERIFY(clonedBytes <= quint64(out.size()));
        const qint64 shared = sharedBytes(cloned);
        QVERIFY2(shared >= qint64(clonedBytes) - (64 << 10), qPrintable(QString::number(shared)));
    }
}

void PeWriterTest::discardsWithoutCommit()
{
    ScopedWorkDir dir;
    const QString exe = stage(dir.path(), QStringLiteral("fx_gui64.exe"));
    const QByteArray old = readAll(exe);
    {
        kvt::platform::ResourceUpdater u;
        QVERIFY(u.begin(exe));
        QVERIFY(u.update(3, 1, 0, QByteArray(100, 'x')));
    }
    QVERIFY(readAll(exe) == old);
    QCOMPARE(folderEntries(dir.path()), QStringList({QStringLiteral("fx_gui64.exe")}));
}

void PeWriterTest::reportsShellIconGroup()
{
    // A Qt-style named group comes before every numbered one: the shell keeps showing it.
    ScopedWorkDir dir;
    const QString gui = stage(dir.path(), QStringLiteral("fx_gui64.exe"));
    const QString console = stage(dir.path(), QStringLiteral("fx_console64.exe"));
    QList<kvt::platform::ResourceItem> items;
    QString err;
    kvt::pe::ResourceTree tree;
    kvt::pe::ResourceKey shown;
    QVERIFY2(kvt::platform::readExecutableResources(gui, &items, &err), qPrintable(err));
    QVERIFY(kvt::platform::readResourceTree(gui, &tree));
    QVERIFY(kvt::pe::shellIconGroup(tree, &shown));
    QCOMPARE(shown, kvt::pe::ResourceKey::named(u"IDI_ICON1"));
    QCOMPARE(items.first().type, kvt::pe::ResourceKey::named(u"KVTDATA")); // names come first
    std::vector<kvt::pe::WriteNote> notes;
    QVERIFY2(writeIcon(gui, iconPayload(makeIco({32})), &err, &notes), qPrintable(err));
    QCOMPARE(notes.size(), std::size_t(1));
    QCOMPARE(int(notes.front().code), int(kvt::pe::WriteWarning::ShownGroupNotWritten));
    QCOMPARE(notes.front().shown, kvt::pe::ResourceKey::named(u"IDI_ICON1"));
    QCOMPARE(notes.front().written, kvt::pe::ResourceKey::number(1));

    QVERIFY2(writeIcon(console, iconPayload(makeIco({32})), &err, &notes), qPrintable(err));
    QVERIFY(notes.empty());
    QVERIFY(kvt::platform::readResourceTree(console, &tree));
    QVERIFY(kvt::pe::shellIconGroup(tree, &shown));
    QCOMPARE(shown, kvt::pe::ResourceKey::number(1));
}

QTEST_GUILESS_MAIN(PeWriterTest)
#include "tst_pe_writer.moc"
