// SPDX-License-Identifier: MIT
// The Win32 platform files, run for real: the exclusive read through CreateFileW, the
// resource update (our writer on Win32 files, or UpdateResourceW in a build with
// KVT_RESOURCE_WRITER=UpdateResourceW) against our own writer in memory, shell links through Qt's
// Windows file layer and the shell-link object, the desktop sweep, the host's road.
#include "apply/desktop_sweep_p.h"
#include "apply/icon_apply_p.h"
#include "apply/icon_resource_p.h"
#include "common/shortcut_builder_p.h"
#include "formats/lnk/lnk_p.h"
#include "formats/pe/pe_image_p.h"
#include "formats/pe/resource_writer_p.h"
#include "platform/atomic_replace_p.h"
#include "platform/error_report_p.h"
#include "platform/pe_file_p.h"
#include "platform/resource_update_p.h"
#include "platform/shell_link_p.h"
#include "platform/status_p.h"
#include "platform/temp_files_p.h"
#include "platform/testing_p.h"
#include "shell_notices_p.h"
#include "test_support_p.h"

#include <KVT_ModifyAppInfoBase.h>

#include <QtCore/QScopeGuard>
#include <QtCore/QStandardPaths>
#include <QtCore/QThread>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <QtGui/QPixmap>

#include <objbase.h>
#include <windows.h>

#include <sddl.h>

#include <thread>

using namespace kvt;

namespace {

// Folders the build names as Unix paths are on Wine's drive for the Unix root, so that
// they hold whatever the current drive is.
using test::buildPath;

using test::winBin;

// Wine's shell-link object reads and writes a link's path in the ANSI code page only.
bool underWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

// The first image of an ICO as the resources Windows keeps: a one-entry group directory
// naming image 1, and the image's bytes. Read here from the ICO layout itself.
bool iconResources(const QByteArray &ico, QByteArray *group, QByteArray *image)
{
    if (ico.size() < 22)
        return false;
    const auto u16 = [&](int at) { return quint16(quint8(ico[at]) | quint8(ico[at + 1]) << 8); };
    const auto u32 = [&](int at) { return quint32(u16(at)) | quint32(u16(at + 2)) << 16; };
    const quint32 size = u32(6 + 8), offset = u32(6 + 12);
    if (u16(2) != 1 || u16(4) < 1 || offset + quint64(size) > quint64(ico.size()))
        return false;
    *image = ico.mid(int(offset), int(size));
    *group = ico.left(6);
    (*group)[4] = 1;
    (*group)[5] = 0;
    group->append(ico.mid(6, 12));
    group->append(char(1));
    group->append(char(0));
    return true;
}

QString itemText(const platform::ResourceItem &it)
{
    return QStringLiteral("%1/%2/%3 %4 bytes md5 %5")
        .arg(platform::typeText(it.type), platform::keyText(it.name))
        .arg(it.language)
        .arg(it.data.size())
        .arg(QString::fromLatin1(
            QCryptographicHash::hash(it.data, QCryptographicHash::Md5).toHex()));
}

QStringList treeText(const QList<platform::ResourceItem> &items)
{
    QStringList out;
    for (const auto &it : items)
        out << itemText(it);
    return out;
}

// The PE checksum as the image help library defines it, over the whole file.
quint32 peChecksum(const QByteArray &file, quint32 fieldOffset)
{
    quint64 sum = 0;
    for (int i = 0; i + 1 < file.size() || i < file.size(); i += 2) {
        if (quint32(i) == fieldOffset || quint32(i) == fieldOffset + 2)
            continue;
        quint32 word = quint8(file[i]);
        if (i + 1 < file.size())
            word |= quint32(quint8(file[i + 1])) << 8;
        sum += word;
        sum = (sum & 0xffff) + (sum >> 16);
    }
    sum = (sum & 0xffff) + (sum >> 16);
    return quint32(sum) + quint32(file.size());
}

struct ImageFacts
{
    bool ok = false;
    quint32 storedChecksum = 0;
    bool checksumValid = false;
    qint64 checksumOff = 0; // the stored checksum less the one the file sums to
    bool hasCertificate = false;
    QStringList sections; // name@raw offset
    qint64 overlay = 0; // bytes after the last section's raw data
};

ImageFacts factsOf(const QByteArray &file)
{
    ImageFacts f;
    pe::MemorySource src(reinterpret_cast<const std::uint8_t *>(file.constData()),
                         std::size_t(file.size()));
    pe::PeImage img;
    if (!pe::parseImage(src, &img))
        return f;
    f.ok = true;
    f.storedChecksum = img.checkSum;
    f.checksumValid = img.checkSum == peChecksum(file, img.checkSumOffset());
    f.checksumOff = qint64(img.checkSum) - qint64(peChecksum(file, img.checkSumOffset()));
    f.hasCertificate = img.dir(4).size != 0;
    for (const pe::Section &s : img.sections)
        f.sections << QStringLiteral("%1@%2")
                          .arg(QString::fromStdString(s.shortName()))
                          .arg(s.pointerToRawData, 0, 16);
    f.overlay = qint64(file.size()) - qint64(img.endOfSectionData());
    return f;
}

// A running copy of holdfile.exe keeping `path` open.
class Holder
{
public:
    bool hold(const QString &mode, const QString &path)
    {
        m_proc.start(winBin(QStringLiteral("holdfile.exe")), {mode, native(path)});
        if (!m_proc.waitForStarted(30000))
            return false;
        QByteArray got;
        while (!got.contains("held") && m_proc.waitForReadyRead(30000))
            got += m_proc.readAllStandardOutput();
        return got.contains("held");
    }
    ~Holder() { release(); }
    void release()
    {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.closeWriteChannel();
            if (!m_proc.waitForFinished(30000))
                m_proc.kill();
        }
    }

private:
    QProcess m_proc;
};

// A running copy of the test suite's host (built against the DLL), started from `exe`
// in `workDir`; it stays running until finish().
class RunningHost
{
public:
    // Waits for `until` on its output; false when it ended or said nothing in time.
    bool start(const QString &exe, const QStringList &args, const QString &workDir,
               const QByteArray &until)
    {
        m_proc.setWorkingDirectory(workDir);
        m_proc.setProcessChannelMode(QProcess::SeparateChannels);
        m_proc.start(exe, args);
        if (!m_proc.waitForStarted(30000))
            return false;
        while (!m_out.contains(until) && m_proc.waitForReadyRead(60000))
            m_out += m_proc.readAllStandardOutput();
        return m_out.contains(until);
    }
    bool running() const { return m_proc.state() == QProcess::Running; }
    QByteArray output() const { return m_out; }
    QByteArray errors() { return m_err += m_proc.readAllStandardError(); }
    // The rest of a line "KEY rest".
    QString value(const QByteArray &key) const
    {
        for (const QByteArray &line : m_out.split('\n'))
            if (line.startsWith(QByteArray(key + ' ')))
                return QString::fromUtf8(line.mid(key.size() + 1).trimmed());
        return QString();
    }
    // Ends its input; its exit code, -1 when it did not end normally.
    int finish()
    {
        if (m_proc.state() == QProcess::NotRunning)
            return m_proc.exitStatus() == QProcess::NormalExit ? m_proc.exitCode() : -1;
        m_proc.closeWriteChannel();
        if (!m_proc.waitForFinished(30000)) {
            m_proc.kill();
            m_proc.waitForFinished(5000);
            return -1;
        }
        return m_proc.exitStatus() == QProcess::NormalExit ? m_proc.exitCode() : -1;
    }
    ~RunningHost() { finish(); }

private:
    QProcess m_proc;
    QByteArray m_out, m_err;
};

QString selfHost()
{
    return buildPath("KVT_SELFHOST");
}

QString tool()
{
    return QDir(buildPath("KVT_TOOL_DIR")).filePath(QStringLiteral("kvt-appinfo.exe"));
}

// What is beside the executable in its folder, the executable itself left out.
QStringList besideExe(const QString &exe)
{
    QStringList names = test::folderEntries(QFileInfo(exe).absolutePath());
    names.removeAll(QFileInfo(exe).fileName());
    return names;
}

// A copy of the suite's host at `exe` (its folder made) and the icon file `icon`.
bool hostAndIcon(const QString &exe, const QString &icon, const QByteArray &ico)
{
    return QDir().mkpath(QFileInfo(exe).absolutePath()) && QFile::copy(selfHost(), exe)
           && test::writeAll(icon, ico);
}

// At most one old executable moved aside, hidden; empty when all is well, else what is wrong.
QString asideProblem(const QString &exe)
{
    const QStringList beside = besideExe(exe);
    if (beside.size() > 1)
        return QStringLiteral("more than one file beside it: ") + beside.join(QLatin1Char(' '));
    for (const QString &name : beside) {
        const std::wstring path = native(QFileInfo(exe).dir().filePath(name)).toStdWString();
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (platform::temp::kindOf(name.toStdWString()) != platform::temp::Kind::Aside
            || attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_HIDDEN))
            return QStringLiteral("not a hidden aside file: ") + name;
    }
    return QString();
}

// The colour at the centre of the icon PrivateExtractIconsW gives for `exe` at `size`, as
// iconquery prints it (RRGGBBAA).
QString extractedColour(const QString &exe, int size)
{
    const auto r = test::runSuiteProgram(winBin(QStringLiteral("iconquery.exe")),
                                         {native(exe), QString::number(size)});
    for (const QByteArray &line : r.out.split('\n'))
        if (line.startsWith(QByteArray(QByteArray::number(size) + ' ')))
            return QString::fromLatin1(line.split(' ').value(2).trimmed());
    return QStringLiteral("none: ") + QString::fromLatin1(r.out);
}

QString rgbaText(const QColor &c)
{
    return QStringLiteral("%1%2%3FF")
        .arg(c.red(), 2, 16, QLatin1Char('0'))
        .arg(c.green(), 2, 16, QLatin1Char('0'))
        .arg(c.blue(), 2, 16, QLatin1Char('0'))
        .toUpper();
}

// Whether the executable carries the first image of the ICO as icon 1 in language 0, as
// the resource reader reads it.
bool carriesIcon(const QString &exe, const QByteArray &ico)
{
    QByteArray group, image;
    QList<platform::ResourceItem> items;
    QString error;
    if (!iconResources(ico, &group, &image)
        || !platform::readExecutableResources(exe, &items, &error))
        return false;
    for (const platform::ResourceItem &it : items)
        if (it.type == pe::ResourceKey::number(3) && it.name == pe::ResourceKey::number(1)
            && it.language == 0)
            return it.data == image;
    return false;
}

// The security descriptor's owner, group and access list, as text.
QString securityText(const QString &path)
{
    const std::wstring wide = native(path).toStdWString();
    const SECURITY_INFORMATION what =
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD need = 0;
    GetFileSecurityW(wide.c_str(), what, nullptr, 0, &need);
    QByteArray sd(int(need), '\0');
    wchar_t *text = nullptr;
    if (!need || !GetFileSecurityW(wide.c_str(), what, sd.data(), need, &need)
        || !ConvertSecurityDescriptorToStringSecurityDescriptorW(sd.data(), SDDL_REVISION_1, what,
                                                                 &text, nullptr))
        return QStringLiteral("unreadable, error %1").arg(GetLastError());
    const QString out = QString::fromWCharArray(text);
    LocalFree(text);
    return out;
}

// Gives `path` an access list of its owner only.
bool restrictToOwner(const QString &path)
{
    const std::wstring wide = native(path).toStdWString();
    BYTE buffer[1024];
    DWORD need = 0;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    wchar_t *sid = nullptr;
    if (!GetFileSecurityW(wide.c_str(), OWNER_SECURITY_INFORMATION, buffer, sizeof buffer, &need)
        || !GetSecurityDescriptorOwner(buffer, &owner, &defaulted) || !owner
        || !ConvertSidToStringSidW(owner, &sid))
        return false;
    const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
    LocalFree(sid);
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                              nullptr))
        return false;
    const bool ok = SetFileSecurityW(wide.c_str(), DACL_SECURITY_INFORMATION, sd);
    LocalFree(sd);
    return ok;
}

// Keeps `how` in force for one test.
class ScopedSwapRoad
{
public:
    explicit ScopedSwapRoad(platform::SwapRoad how)
        : m_old(platform::setSwapRoad(how))
    {
    }
    ~ScopedSwapRoad() { platform::setSwapRoad(m_old); }

private:
    platform::SwapRoad m_old;
};

QStringList g_log;
QtMessageHandler g_oldHandler = nullptr;
void captureLog(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    g_log << msg;
    g_oldHandler(type, ctx, msg);
}

const char *const kFixtures[] = {"fx_console64.exe",  "fx_gui64.exe",   "fx_gui32.exe",
                                 "fx_dll64.dll",      "fx_debug64.exe", "fx_data_after64.exe",
                                 "fx_appended64.exe", "fx_signed64.exe"};

} // namespace

class Win32Test : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void exclusiveReadRefuses_data();
    void exclusiveReadRefuses();
    void updateMatchesOurWriter_data();
    void updateMatchesOurWriter();
    void unstrippedWithoutResources();
    void updateFailureChangesNothing_data();
    void updateFailureChangesNothing();
    void staleTempsSwept_data();
    void staleTempsSwept();
    void qtLinkReadByCodec_data();
    void qtLinkReadByCodec();
    void codecLinkReadByWindows_data();
    void codecLinkReadByWindows();
    void shortcutIconThroughCom();
    void shortcutIconByApartment_data();
    void shortcutIconByApartment();
    void desktopSweep();
    void hostRoad();
    void shortcutIconRepointed();
    void runningHostChangesItsOwnIcon();
    void heldExecutable_data();
    void heldExecutable();
    void heldForAMomentIsWaitedOut_data();
    void heldForAMomentIsWaitedOut();
    void sweepWaitsOutAHeldLink();
    void nameMissingAfterAKillIsFilled_data();
    void nameMissingAfterAKillIsFilled();
    void securityKept_data();
    void securityKept();
    void shellTold_data();
    void shellTold();
    void exampleHostChangesItsOwnIcon();
    void systemErrorWords_data();
    void systemErrorWords();
    void folderGivenAsExecutable();

private:
    QByteArray m_ico;
    QStringList m_table;
};

void Win32Test::initTestCase()
{
    m_ico = test::readAll(buildPath("KVT_FIXTURE_ICON"));
    QVERIFY2(!m_ico.isEmpty(), "the fixture icon is missing");
    for (const char *f : kFixtures)
        QVERIFY2(QFileInfo::exists(winBin(QLatin1String(f))), f);
    const QString written = buildPath("KVT_WRITTEN_DIR");
    if (!written.isEmpty())
        QDir(written).removeRecursively(); // what an earlier run left
    const QString disk = platform::resourceUpdateIsSystem() ? QStringLiteral("Win32")
                                                            : QStringLiteral("ours on disk");
    m_table << QStringLiteral("| fixture | bytes before | ours | %1 | checksum ours / %1 "
                              "| certificate before / ours / %1 | sections moved ours / %1 "
                              "| overlay before / ours / %1 |")
                   .arg(disk)
            << QStringLiteral("| --- | --- | --- | --- | --- | --- | --- | --- |");
}

void Win32Test::cleanupTestCase()
{
    const QString path = buildPath("KVT_DIFF_TABLE");
    if (!path.isEmpty() && m_table.size() > 2)
        test::writeAll(path, m_table.join(QLatin1Char('\n')).toUtf8() + '\n');
}

void Win32Test::exclusiveReadRefuses_data()
{
    QTest::addColumn<QString>("holder"); // empty: the icon file is missing
    QTest::addColumn<QString>("expected");
    QTest::newRow("missing") << QString() << QStringLiteral("was not found");
    QTest::newRow("held, nothing shared")
        << QStringLiteral("none") << QStringLiteral("is in use by another program");
    QTest::newRow("held, everything shared")
        << QStringLiteral("all") << QStringLiteral("is in use by another program");
}

void Win32Test::exclusiveReadRefuses()
{
    QFETCH(QString, holder);
    QFETCH(QString, expected);
    test::ScopedWorkDir wd;
    const QString exe = wd.file(QStringLiteral("app.exe"));
    QVERIFY(QFile::copy(winBin(QStringLiteral("fx_gui64.exe")), exe));
    const QByteArray before = test::readAll(exe);
    const QString icon = wd.file(QStringLiteral("icon.ico"));
    Holder hold;
    if (!holder.isEmpty()) {
        QVERIFY(test::writeAll(icon, m_ico));
        QVERIFY(hold.hold(holder, icon));
    }
    QStringList shown;
    const auto old = platform::setErrorSink([&](const QString &d) { shown << d; });
    const apply::IconApplyResult r = apply::applyIcon(exe, icon);
    apply::reportIconResult(r);
    platform::setErrorSink(old);
    hold.release();
    QVERIFY(!r.written());
    QVERIFY(!r.fileError.isEmpty());
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown.first().contains(expected), qPrintable(shown.first()));
    QVERIFY2(shown.first().contains(QDir::toNativeSeparators(icon)), qPrintable(shown.first()));
    QCOMPARE(test::readAll(exe), before);
}

void Win32Test::updateMatchesOurWriter_data()
{
    QTest::addColumn<QString>("fixture");
    for (const char *f : kFixtures)
        QTest::newRow(f) << QString::fromLatin1(f);
}

void Win32Test::updateMatchesOurWriter()
{
    QFETCH(QString, fixture);
    test::ScopedWorkDir wd;
    QByteArray group, image;
    QVERIFY(iconResources(m_ico, &group, &image));
    const QByteArray original = test::readAll(winBin(fixture));
    QVERIFY(!original.isEmpty());

    // The build's update: Windows' own (Wine's here), or our writer on Win32 files.
    const QString winExe = wd.file(QStringLiteral("win-") + fixture);
    QVERIFY(test::writeAll(winExe, original));
    platform::ResourceUpdater up;
    QVERIFY2(up.begin(winExe), qPrintable(up.errorString()));
    QVERIFY(up.update(14, 1, 0, group));
    QVERIFY(up.update(3, 1, 0, image));
    QVERIFY2(up.commit(), qPrintable(up.errorString()));

    // Our writer, in memory, with the same two resources.
    pe::MemorySource src(reinterpret_cast<const std::uint8_t *>(original.constData()),
                         std::size_t(original.size()));
    pe::ResourceEditor ed;
    QVERIFY(ed.open(src));
    ed.set(pe::ResourceKey::number(14), pe::ResourceKey::number(1), 0,
           pe::Bytes(group.begin(), group.end()));
    ed.set(pe::ResourceKey::number(3), pe::ResourceKey::number(1), 0,
           pe::Bytes(image.begin(), image.end()));
    pe::WritePlan plan;
    QVERIFY(ed.plan(&plan));
    pe::Bytes rendered;
    QVERIFY(pe::renderPlan(plan, src, &rendered));
    const QString ourExe = wd.file(QStringLiteral("ours-") + fixture);
    const QByteArray ours(reinterpret_cast<const char *>(rendered.data()), int(rendered.size()));
    QVERIFY(test::writeAll(ourExe, ours));

    QList<platform::ResourceItem> winItems, ourItems;
    QString error;
    QVERIFY2(platform::readExecutableResources(winExe, &winItems, &error), qPrintable(error));
    QVERIFY2(platform::readExecutableResources(ourExe, &ourItems, &error), qPrintable(error));
    QCOMPARE(treeText(winItems), treeText(ourItems));

    // Both load as Windows loads icons.
    for (const QString &exe : {winExe, ourExe}) {
        const auto r = test::runSuiteProgram(winBin(QStringLiteral("restool.exe")),
                                             {QStringLiteral("icon"), native(exe)});
        QVERIFY2(r.exitCode == 0 && r.out.startsWith("icon 1 "), r.out.constData());
    }

    const QByteArray win = test::readAll(winExe);
    const QString keep = buildPath("KVT_WRITTEN_DIR"); // for pefile (win_written_pefile)
    if (!keep.isEmpty())
        QVERIFY(QDir().mkpath(keep) && test::writeAll(keep + QLatin1Char('/') + fixture, win));
    const ImageFacts b = factsOf(original), o = factsOf(ours), w = factsOf(win);
    QVERIFY(b.ok && o.ok && w.ok);
    // The checksum rule: valid stays valid, zero stays zero, stale as far off (ours modulo
    // 0xffff, the sum's own range).
    QCOMPARE(o.storedChecksum == 0, b.storedChecksum == 0);
    QCOMPARE(o.checksumValid, b.checksumValid);
    QCOMPARE((o.checksumOff - b.checksumOff) % 0xffff, 0);
    if (!platform::resourceUpdateIsSystem()) {
        // Our writer through Win32 files writes exactly what it plans in memory.
        QVERIFY(win == ours);
    } else {
        // The system's result, checked and mended before it replaced the file: its checksum
        // exactly as far off as the input's, no certificate table left to mismatch, the
        // appended data kept as ours keeps it.
        QCOMPARE(w.storedChecksum == 0, b.storedChecksum == 0);
        if (b.storedChecksum)
            QCOMPARE(w.checksumOff, b.checksumOff);
        QVERIFY(!w.hasCertificate);
        QCOMPARE(w.overlay, o.overlay);
    }
    const auto yes = [](bool v) { return v ? QStringLiteral("yes") : QStringLiteral("no"); };
    const auto sum = [](const ImageFacts &f) {
        return f.storedChecksum == 0 ? QStringLiteral("0")
               : f.checksumValid     ? QStringLiteral("valid")
                                     : QStringLiteral("wrong");
    };
    m_table << QStringLiteral(
                   "| %1 | %2 | %3 | %4 | %5 / %6 | %7 / %8 / %9 | %10 / %11 | %12 / %13 / %14 |")
                   .arg(fixture)
                   .arg(original.size())
                   .arg(ours.size())
                   .arg(win.size())
                   .arg(sum(o), sum(w), yes(b.hasCertificate), yes(o.hasCertificate),
                        yes(w.hasCertificate), yes(o.sections != b.sections),
                        yes(w.sections != b.sections))
                   .arg(b.overlay)
                   .arg(o.overlay)
                   .arg(w.overlay);
}

// An unstripped program without resources ends with its COFF symbol table: our writer keeps
// it, byte for byte; what UpdateResourceW (Wine's) writes there loses it, and is refused,
// the file left as it was.
void Win32Test::unstrippedWithoutResources()
{
    test::ScopedWorkDir wd;
    QByteArray group, image;
    QVERIFY(iconResources(m_ico, &group, &image));
    const QString exe = wd.file(QStringLiteral("app.exe"));
    const QByteArray original = test::readAll(winBin(QStringLiteral("fx_symbols64.exe")));
    QVERIFY(!original.isEmpty() && test::writeAll(exe, original));
    const ImageFacts b = factsOf(original);
    QVERIFY(b.ok && b.overlay > 0); // the symbol and string tables
    platform::ResourceUpdater up;
    QVERIFY2(up.begin(exe), qPrintable(up.errorString()));
    QVERIFY(up.update(14, 1, 0, group));
    QVERIFY(up.update(3, 1, 0, image));
    const bool written = up.commit();
    const QByteArray after = test::readAll(exe);
    if (platform::resourceUpdateIsSystem()) {
        QVERIFY(!written);
        QCOMPARE(up.errorCode(), platform::ResourceUpdateError::PlanRefused);
        QVERIFY2(
            up.errorString().contains(QStringLiteral("lost the data appended after its sections")),
            qPrintable(up.errorString()));
        QVERIFY(after == original);
    } else {
        QVERIFY2(written, qPrintable(up.errorString()));
        const ImageFacts a = factsOf(after);
        QVERIFY(a.ok);
        QCOMPARE(a.overlay, b.overlay);
        QVERIFY(after.endsWith(original.right(int(b.overlay))));
    }
    QCOMPARE(besideExe(exe), QStringList());
}

void Win32Test::updateFailureChangesNothing_data()
{
    using E = platform::ResourceUpdateError;
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("code"); // ResourceUpdateError
    QTest::addColumn<int>("orCode");
    QTest::newRow("read-only") << QStringLiteral("read-only") << int(E::ReadOnly)
                               << int(E::ReadOnly);
    QTest::newRow("missing") << QStringLiteral("missing") << int(E::CannotOpen)
                             << int(E::CannotOpen);
    // The system's update is refused when it begins, or when it is written; our writer opens
    // the file shared for reading only, and so meets the holder at once.
    QTest::newRow("in use") << QStringLiteral("in use") << int(E::CannotOpen)
                            << int(platform::resourceUpdateIsSystem() ? E::SystemRefused
                                                                      : E::CannotOpen);
}

void Win32Test::updateFailureChangesNothing()
{
    QFETCH(QString, how);
    QFETCH(int, code);
    QFETCH(int, orCode);
    test::ScopedWorkDir wd;
    const QString exe = wd.file(QStringLiteral("app.exe"));
    const QString icon = wd.file(QStringLiteral("icon.ico"));
    QVERIFY(test::writeAll(icon, m_ico));
    Holder hold;
    if (how != QLatin1String("missing"))
        QVERIFY(QFile::copy(winBin(QStringLiteral("fx_gui64.exe")), exe));
    const QByteArray before = test::readAll(exe);
    const std::wstring wexe = native(exe).toStdWString();
    if (how == QLatin1String("read-only"))
        QVERIFY(SetFileAttributesW(wexe.c_str(), FILE_ATTRIBUTE_READONLY));
    if (how == QLatin1String("in use"))
        QVERIFY(hold.hold(QStringLiteral("none"), exe));

    g_log.clear();
    g_oldHandler = qInstallMessageHandler(captureLog);
    const apply::IconApplyResult r = apply::applyIcon(exe, icon);
    apply::reportIconResult(r);
    qInstallMessageHandler(g_oldHandler);
    if (how == QLatin1String("read-only"))
        SetFileAttributesW(wexe.c_str(), FILE_ATTRIBUTE_NORMAL);

    hold.release();
    QVERIFY(!r.written());
    QVERIFY(r.fileError.isEmpty());
    QCOMPARE(int(r.refusal), int(apply::IconRefusal::TargetNotUpdated));
    QVERIFY2(int(r.updateError) == code || int(r.updateError) == orCode, qPrintable(r.message));
    QVERIFY2(r.message.contains(QDir::toNativeSeparators(exe)), qPrintable(r.message));
    QCOMPARE(g_log.size(), 1);
    QVERIFY2(g_log.first().contains(r.message), qPrintable(g_log.first()));
    QCOMPARE(QFileInfo::exists(exe), how != QLatin1String("missing"));
    QCOMPARE(test::readAll(exe), before);
    QStringList expected {QStringLiteral("icon.ico")};
    if (how != QLatin1String("missing"))
        expected.prepend(QStringLiteral("app.exe"));
    // No temporary is left beside it.
    QCOMPARE(QDir(wd.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name),
             expected);
}

void Win32Test::staleTempsSwept_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("head"); // what the file begins with
    QTest::addColumn<bool>("held"); // by a live program, sharing nothing
    QTest::addColumn<bool>("kept");
    const QByteArray marker("KVT~TEMP");
    const QByteArray mz("MZ\x90\0", 4);
    QTest::newRow("a dead run's new file")
        << QStringLiteral(".kvt-tmp~a1B2c3") << marker << false << false;
    QTest::newRow("a live writer's new file")
        << QStringLiteral(".kvt-tmp~Z9y8X7") << marker << true << true;
    QTest::newRow("a dead run's complete new file")
        << QStringLiteral(".kvt-tmp~a1B2c3") << mz << false << false;
    QTest::newRow("our name, neither marker nor executable")
        << QStringLiteral(".kvt-tmp~a1B2c3") << QByteArray("GIF89a\1\0") << false << true;
    QTest::newRow("a dead run's empty new file")
        << QStringLiteral(".kvt-tmp~a1B2c3") << QByteArray() << false << false;
    QTest::newRow("an aside file no longer running")
        << QStringLiteral(".kvt-old~a1B2c3") << mz << false << false;
    QTest::newRow("an aside file held") << QStringLiteral(".kvt-old~a1B2c3") << mz << true << true;
    QTest::newRow("aside name, not an executable")
        << QStringLiteral(".kvt-old~a1B2c3") << marker << false << true;
    QTest::newRow("a user's .kvt-backup")
        << QStringLiteral(".kvt-backup") << marker << false << true;
    QTest::newRow("the old naming") << QStringLiteral(".kvt-a1B2c3") << marker << false << true;
    QTest::newRow("five letters") << QStringLiteral(".kvt-tmp~abcde") << marker << false << true;
    QTest::newRow("a dash") << QStringLiteral(".kvt-tmp~abc-de") << marker << false << true;
}

// A run killed while writing leaves its new file behind; the next write removes it, and
// leaves alone what a live program holds or what is not provably ours.
void Win32Test::staleTempsSwept()
{
    if (platform::resourceUpdateIsSystem())
        QSKIP("UpdateResourceW makes no temporaries of ours; the default build runs this");
    QFETCH(QString, name);
    QFETCH(QByteArray, head);
    QFETCH(bool, held);
    QFETCH(bool, kept);
    test::ScopedWorkDir wd;
    const QString exe = wd.file(QStringLiteral("app.exe"));
    const QString icon = wd.file(QStringLiteral("icon.ico"));
    const QString stale = wd.file(name);
    QVERIFY(test::writeAll(icon, m_ico));
    QVERIFY(QFile::copy(winBin(QStringLiteral("fx_gui64.exe")), exe));
    QVERIFY(test::writeAll(stale, head.isEmpty() ? head : head + QByteArray(4096, 'x')));
    Holder hold;
    if (held)
        QVERIFY(hold.hold(QStringLiteral("none"), stale));
    const QByteArray before = test::readAll(exe);
    const apply::IconApplyResult r = apply::applyIcon(exe, icon);
    hold.release();
    QVERIFY2(r.written(), qPrintable(r.message));
    QVERIFY(test::readAll(exe) != before);
    QCOMPARE(QFileInfo::exists(stale), kept);
    QStringList expected {QStringLiteral("app.exe"), QStringLiteral("icon.ico")};
    if (kept)
        expected << name;
    expected.sort();
    QStringList got = QDir(wd.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    got.sort();
    QCOMPARE(got, expected);
}

void Win32Test::qtLinkReadByCodec_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << QStringLiteral("App/app.exe");
    QTest::newRow("spaces") << QStringLiteral("Program Files/My App/app.exe");
    QTest::newRow("non-ascii") << QStringLiteral("Приложение/é.exe");
}

void Win32Test::codecLinkReadByWindows_data()
{
    qtLinkReadByCodec_data();
}

void Win32Test::qtLinkReadByCodec()
{
    QFETCH(QString, name);
    test::ScopedWorkDir wd;
    const QString target = wd.file(name);
    QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
    QVERIFY(test::writeAll(target, "MZ"));
    const QString link = wd.file(QStringLiteral("a.lnk"));
    QVERIFY(platform::createShellLink(target, link));
    const QByteArray bytes = test::readAll(link);
    lnk::ShellLink parsed;
    QVERIFY(lnk::readShellLink(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                               std::size_t(bytes.size()), &parsed));
    const std::u16string t = parsed.target();
    if (underWine() && name.contains(QChar(0x41f)))
        QEXPECT_FAIL("", "Wine's shell-link object saves only the ANSI path", Continue);
    QCOMPARE(QString(reinterpret_cast<const QChar *>(t.data()), int(t.size())), native(target));
}

void Win32Test::codecLinkReadByWindows()
{
    QFETCH(QString, name);
    test::ScopedWorkDir wd;
    const QString target = wd.file(name);
    QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
    QVERIFY(test::writeAll(target, "MZ"));
    const QString icon = wd.file(QStringLiteral("app.ico"));
    lnk::NewLink nl;
    nl.target = native(target).toStdU16String();
    nl.iconLocation = native(icon).toStdU16String();
    pe::Bytes bytes;
    QVERIFY(lnk::writeShellLink(nl, &bytes));
    const QString link = wd.file(QStringLiteral("ours.lnk"));
    QVERIFY(test::writeAll(
        link, QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()))));
    QVERIFY(QFileInfo(link).isSymLink());
    platform::ShellLinkDetails d;
    const platform::Status read = platform::readShellLink(link, &d);
    QVERIFY2(read, qPrintable(read.text()));
    QCOMPARE(d.iconLocation, native(icon));
    if (underWine() && name.contains(QChar(0x41f)))
        QEXPECT_FAIL("", "Wine's shell-link object reads only the ANSI path", Abort);
    QCOMPARE(QDir::toNativeSeparators(QFile::symLinkTarget(link)), native(target));
    QCOMPARE(d.target, native(target));
    QCOMPARE(d.workingDir, native(QFileInfo(target).absolutePath()));
}

void Win32Test::shortcutIconThroughCom()
{
    test::ScopedWorkDir wd;
    QVERIFY(QDir().mkpath(wd.file(QStringLiteral("App"))));
    QVERIFY(QDir().mkpath(wd.file(QStringLiteral("Links"))));
    QVERIFY(test::writeAll(wd.file(QStringLiteral("App/app.exe")), "MZ"));
    const QString icon = wd.file(QStringLiteral("custom.ico"));
    QVERIFY(test::writeAll(icon, m_ico));
    apply::ShortcutSpec spec;
    spec.setAppDir(wd.file(QStringLiteral("App")));
    spec.setAppFileName(QStringLiteral("app.exe"));
    spec.setLinkDir(wd.file(QStringLiteral("Links")));
    spec.setLinkName(QStringLiteral("My App"));
    spec.setIconPath(icon);
    QVERIFY(spec.createShortcut());
    const QString link = wd.file(QStringLiteral("Links/My App.lnk"));
    const QByteArray bytes = test::readAll(link);
    lnk::ShellLink parsed;
    QVERIFY(lnk::readShellLink(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                               std::size_t(bytes.size()), &parsed));
    const std::u16string t = parsed.target();
    QCOMPARE(QString(reinterpret_cast<const QChar *>(t.data()), int(t.size())),
             native(wd.file(QStringLiteral("App/app.exe"))));
    const lnk::StringField &iconField = parsed.string(lnk::StringId::IconLocation);
    QVERIFY(iconField.present);
    QCOMPARE(
        QString(reinterpret_cast<const QChar *>(iconField.text.data()), int(iconField.text.size())),
        native(icon));
    QCOMPARE(parsed.iconIndex, 0);
    QCOMPARE(QDir(wd.file(QStringLiteral("Links"))).entryList(QDir::Files),
             QStringList {QStringLiteral("My App.lnk")});
}

void Win32Test::shortcutIconByApartment_data()
{
    // The apartment the calling thread is in before the builder runs (-1: none yet).
    QTest::addColumn<int>("apartment");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("no COM yet") << -1 << true;
    QTest::newRow("single-threaded apartment") << int(COINIT_APARTMENTTHREADED) << true;
    QTest::newRow("multithreaded apartment") << int(COINIT_MULTITHREADED) << false;
}

void Win32Test::shortcutIconByApartment()
{
    // The builder asks for a single-threaded apartment: a thread already in the
    // multithreaded one is refused and its link left as it was.
    QFETCH(int, apartment);
    QFETCH(bool, accepted);
    test::ScopedWorkDir wd;
    QVERIFY(test::writeAll(wd.file(QStringLiteral("app.exe")), "MZ"));
    const QString icon = wd.file(QStringLiteral("custom.ico"));
    QVERIFY(test::writeAll(icon, m_ico));
    const QString link = wd.file(QStringLiteral("app.lnk"));
    QVERIFY(bool(platform::createShellLink(wd.file(QStringLiteral("app.exe")), link)));
    const QByteArray before = test::readAll(link);
    bool result = !accepted;
    std::thread caller([&] {
        const bool own = apartment >= 0 && SUCCEEDED(CoInitializeEx(nullptr, DWORD(apartment)));
        apply::ShortcutSpec spec;
        result = spec.setShortcutIcon(link, icon);
        if (own)
            CoUninitialize();
    });
    caller.join();
    QCOMPARE(result, accepted);
    const QByteArray after = test::readAll(link);
    lnk::ShellLink parsed;
    QVERIFY(lnk::readShellLink(reinterpret_cast<const std::uint8_t *>(after.constData()),
                               std::size_t(after.size()), &parsed));
    const lnk::StringField &iconField = parsed.string(lnk::StringId::IconLocation);
    if (accepted) {
        QVERIFY(iconField.present);
        QCOMPARE(QString(reinterpret_cast<const QChar *>(iconField.text.data()),
                         int(iconField.text.size())),
                 icon); // handed on unchanged
    } else {
        QCOMPARE(after, before);
        QVERIFY(!iconField.present);
    }
}

void Win32Test::desktopSweep()
{
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    QVERIFY(!desktop.isEmpty());
    QVERIFY(QDir().mkpath(desktop));
    test::ScopedWorkDir wd;
    const QString app = wd.file(QStringLiteral("app.exe"));
    const QString other = wd.file(QStringLiteral("other.exe"));
    QVERIFY(test::writeAll(app, "MZ") && test::writeAll(other, "MZ"));
    const QString mine = QDir(desktop).filePath(
        QStringLiteral("kvt sweep %1").arg(QCoreApplication::applicationPid()));
    QVERIFY(QDir().mkpath(mine + QStringLiteral("/deeper")));
    // Taken away whatever the checks find; not a check itself: under load the shell may
    // still be looking at the folder the sweep just changed.
    const auto cleanup = qScopeGuard([&] { QDir(mine).removeRecursively(); });
    const QStringList matching {
        QDir(desktop).filePath(
            QStringLiteral("kvt-top-%1.lnk").arg(QCoreApplication::applicationPid())),
        mine + QStringLiteral("/one.lnk"), mine + QStringLiteral("/deeper/two.lnk")};
    const QString kept = mine + QStringLiteral("/other.lnk");
    for (const QString &l : matching)
        QVERIFY(platform::createShellLink(app, l));
    QVERIFY(platform::createShellLink(other, kept));

    const apply::SweepOutcome out = apply::sweepDesktop(desktop, app);
    for (const QString &l : matching)
        QVERIFY2(!QFileInfo::exists(l), qPrintable(l));
    QVERIFY(QFileInfo::exists(kept));
    QVERIFY(out.notDeleted.isEmpty());
    QCOMPARE(out.matches.size(), matching.size());
    QVERIFY(out.folders.contains(QDir::cleanPath(mine)) || out.folders.contains(mine));
}

void Win32Test::hostRoad()
{
    test::ScopedWorkDir wd;
    const QString exe = wd.file(QStringLiteral("host.exe"));
    QVERIFY(QFile::copy(winBin(QStringLiteral("fx_gui64.exe")), exe));
    QImage art(200, 150, QImage::Format_ARGB32);
    art.fill(QColor(20, 120, 220));
    const QString png = wd.file(QStringLiteral("art.png"));
    QVERIFY(art.save(png, "PNG"));

    using namespace KVT_MODIFYAPPIINFOBASE_MODULE;
    ModifyAppConfig &config = ModifyAppConfig::_instance();
    config.setAppPathName(exe);
    config.saveIco(QPixmap(png));
    {
        QImageReader stored(config.lnkIcon());
        QCOMPARE(QByteArray(stored.format()), QByteArray("ico"));
        QCOMPARE(stored.size(), QSize(128, 128));
    }
    config.setModifyAppIco(true);
    config.sync();
    QStringList shown;
    const auto old = platform::setErrorSink([&](const QString &d) { shown << d; });
    ModifyAppIconBase::_instance().modifyAppFileIcon();
    platform::setErrorSink(old);
    QVERIFY2(shown.isEmpty(), qPrintable(shown.join(QLatin1Char('\n'))));
    QVERIFY(!config.isModifyAppIco());

    // The icon went into the Qt program's IDI_ICON1, the group the shell shows.
    const auto r =
        test::runSuiteProgram(winBin(QStringLiteral("restool.exe")),
                              {QStringLiteral("icon"), native(exe), QStringLiteral("IDI_ICON1")});
    QVERIFY2(r.exitCode == 0 && r.out.startsWith("icon "), r.out.constData());
    QVERIFY2(r.out.trimmed().endsWith("128x128"), r.out.constData());
    // Every size the shell asks for is the new picture.
    const auto q = test::runSuiteProgram(winBin(QStringLiteral("iconquery.exe")),
                                         {native(exe), QStringLiteral("16"), QStringLiteral("32"),
                                          QStringLiteral("48"), QStringLiteral("256")});
    QVERIFY2(q.exitCode == 0, q.out.constData());
    const QStringList lines =
        QString::fromUtf8(q.out).remove(QLatin1Char('\r')).trimmed().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 6);
    for (const QString &line : lines)
        QVERIFY2(line.endsWith(QLatin1String(" 1478DCFF")), qPrintable(line));
}

void Win32Test::shortcutIconRepointed()
{
    // A link Qt's file layer made gets a new icon location and a new name with our codec;
    // the shell-link object reads it, and nothing before its strings changed but the
    // flags and the icon index.
    test::ScopedWorkDir wd;
    const QString app = wd.file(QStringLiteral("app.exe"));
    QVERIFY(test::writeAll(app, "MZ"));
    const QString link = wd.file(QStringLiteral("app.lnk"));
    QVERIFY(bool(platform::createShellLink(app, link)));
    const QByteArray before = test::readAll(link);
    const QString icon = wd.file(QStringLiteral("custom.ico"));
    const QString renamed = wd.file(QStringLiteral("Моё приложение.lnk"));
    const platform::Status st = platform::repointShellLinkIcon(link, icon, renamed);
    QVERIFY2(st, qPrintable(st.text()));
    QVERIFY(!QFileInfo::exists(link));
    platform::ShellLinkDetails d;
    const platform::Status read = platform::readShellLink(renamed, &d);
    QVERIFY2(read, qPrintable(read.text()));
    QCOMPARE(d.iconLocation, native(icon));
    QCOMPARE(d.iconIndex, 0);
    QCOMPARE(QDir::fromNativeSeparators(d.target).toLower(), app.toLower());
    const QByteArray after = test::readAll(renamed);
    lnk::ShellLink a, b;
    QVERIFY(lnk::readShellLink(reinterpret_cast<const std::uint8_t *>(before.constData()),
                               std::size_t(before.size()), &b));
    QVERIFY(lnk::readShellLink(reinterpret_cast<const std::uint8_t *>(after.constData()),
                               std::size_t(after.size()), &a));
    QByteArray head = after.left(int(a.stringData.offset));
    head.replace(20, 4, before.mid(20, 4)); // LinkFlags
    head.replace(56, 4, before.mid(56, 4)); // IconIndex
    QCOMPARE(head.toHex(), before.left(int(b.stringData.offset)).toHex());
    QCOMPARE(after.mid(int(a.extraData.offset)).toHex(),
             before.mid(int(b.extraData.offset)).toHex());
    // A file at the wanted name is never replaced.
    QVERIFY(test::writeAll(link, "not a link"));
    QVERIFY(!platform::repointShellLinkIcon(renamed, icon, link));
    QCOMPARE(test::readAll(link), QByteArray("not a link"));
    QCOMPARE(test::readAll(renamed), after);
}

// A host built against the DLL writes its own running file, three runs in a row, each
// leaving at most the old file it still maps; a later write with none running leaves
// nothing beside it.
void Win32Test::runningHostChangesItsOwnIcon()
{
    test::ScopedWorkDir wd;
    const QString exe = wd.file(QStringLiteral("bin/host.exe"));
    QVERIFY(QDir().mkpath(wd.file(QStringLiteral("bin"))));
    QVERIFY(QFile::copy(selfHost(), exe));
    const QColor colours[] = {QColor(200, 30, 40), QColor(30, 160, 60), QColor(40, 60, 210)};
    QString png;
    for (const QColor &colour : colours) {
        QImage art(96, 96, QImage::Format_ARGB32);
        art.fill(colour);
        png = wd.file(QStringLiteral("art-%1.png").arg(colour.name().mid(1)));
        QVERIFY(art.save(png, "PNG"));
        RunningHost host;
        QVERIFY2(host.start(exe, {native(png)}, wd.path(), "done"),
                 QByteArray(host.output() + host.errors()).constData());
        QCOMPARE(host.value("flag"), QStringLiteral("0"));
        QCOMPARE(host.value("notified"), QStringLiteral("1"));
        QVERIFY2(host.errors().isEmpty(), host.errors().constData());
        const QByteArray stored = test::readAll(host.value("icon"));
        QVERIFY(!stored.isEmpty());
        QVERIFY(carriesIcon(exe, stored));
        QCOMPARE(extractedColour(exe, 128), rgbaText(colour));
        QVERIFY(host.running());
        const QString problem = asideProblem(exe);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(host.finish(), 0);
    }

    // With no instance running the tool's write replaces the file and removes the old one.
    auto r = test::run(tool(), {QStringLiteral("set-icon"), QStringLiteral("--force"), native(png)},
                       wd.path());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    r = test::run(tool(), {QStringLiteral("apply")}, wd.path());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(besideExe(exe), QStringList());
}

void Win32Test::heldExecutable_data()
{
    using R = platform::SwapRoad;
    QTest::addColumn<QString>("holder"); // "instance": another running copy; else holdfile's mode
    QTest::addColumn<int>("road");
    QTest::addColumn<bool>("lands");
    QTest::newRow("a second running instance") << QStringLiteral("instance") << int(R::Any) << true;
    QTest::newRow("a second instance, moved aside by renames")
        << QStringLiteral("instance") << int(R::Renames) << true;
    QTest::newRow("a second instance, the last rename refused")
        << QStringLiteral("instance") << int(R::LastRenameRefused) << false;
    QTest::newRow("a data mapping") << QStringLiteral("data") << int(R::Any) << true;
    QTest::newRow("a data mapping, moved aside by renames")
        << QStringLiteral("data") << int(R::Renames) << true;
    QTest::newRow("a data mapping, the last rename refused")
        << QStringLiteral("data") << int(R::LastRenameRefused) << false;
    QTest::newRow("held as the loader holds it (read and delete shared)")
        << QStringLiteral("loader") << int(R::Any) << true;
    // A handle that does not share deleting forbids renaming and replacing alike.
    QTest::newRow("held sharing reading only") << QStringLiteral("read") << int(R::Any) << false;
    QTest::newRow("held sharing nothing") << QStringLiteral("none") << int(R::Any) << false;
}

// Another program holding the executable: the write lands by a swap, or the old file is
// back at its name unchanged, nothing else is left, and one line says why.
void Win32Test::heldExecutable()
{
    QFETCH(QString, holder);
    QFETCH(int, road);
    QFETCH(bool, lands);
    test::ScopedWorkDir wd;
    const QString exe = wd.file(QStringLiteral("bin/host.exe"));
    const QString icon = wd.file(QStringLiteral("icon.ico"));
    QVERIFY(hostAndIcon(exe, icon, m_ico));
    const QByteArray before = test::readAll(exe);
    RunningHost instance;
    Holder hold;
    if (holder == QLatin1String("instance"))
        QVERIFY(instance.start(exe, {QStringLiteral("--idle")}, wd.path(), "running"));
    else
        QVERIFY(hold.hold(holder, exe));

    g_log.clear();
    apply::IconApplyResult r;
    {
        const ScopedSwapRoad how {platform::SwapRoad(road)};
        g_oldHandler = qInstallMessageHandler(captureLog);
        r = apply::applyIcon(exe, icon);
        apply::reportIconResult(r);
        qInstallMessageHandler(g_oldHandler);
    }
    // What is beside it while the holder still maps or holds the old file.
    const QString problem = asideProblem(exe);
    const QStringList beside = besideExe(exe);
    if (holder == QLatin1String("instance"))
        QCOMPARE(instance.finish(), 0);
    hold.release();
    if (lands) {
        QVERIFY2(r.written(), qPrintable(r.message));
        QVERIFY(g_log.isEmpty());
        QVERIFY(carriesIcon(exe, m_ico));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    } else {
        QVERIFY(!r.written());
        QCOMPARE(int(r.refusal), int(apply::IconRefusal::TargetNotUpdated));
        QCOMPARE(g_log.size(), 1);
        QVERIFY2(
            g_log.first().contains(QDir::toNativeSeparators(QFileInfo(exe).absoluteFilePath())),
            qPrintable(g_log.first()));
        QVERIFY(test::readAll(exe) == before);
        QCOMPARE(beside, QStringList());
    }

    // Once nobody holds it, the next write replaces it and removes what was left.
    r = apply::applyIcon(exe, icon);
    QVERIFY2(r.written(), qPrintable(r.message));
    QCOMPARE(besideExe(exe), QStringList());
}

// Explorer reads a new shortcut on the desktop to show its icon, holding it for a moment:
// the sweep waits that out rather than leave the link behind.
void Win32Test::sweepWaitsOutAHeldLink()
{
    test::ScopedWorkDir wd;
    const QString app = wd.file(QStringLiteral("app.exe"));
    QVERIFY(test::writeAll(app, "MZ"));
    const QString desktop = wd.file(QStringLiteral("Desktop"));
    QVERIFY(QDir().mkpath(desktop));
    const QString link = QDir(desktop).filePath(QStringLiteral("held.lnk"));
    QVERIFY(platform::createShellLink(app, link));
    Holder hold;
    QVERIFY(hold.hold(QStringLiteral("read"), link));
    apply::SweepOutcome out;
    std::thread sweeper([&] { out = apply::sweepDesktop(desktop, app); });
    QThread::msleep(600);
    hold.release();
    sweeper.join();
    QCOMPARE(out.matches.size(), 1);
    QVERIFY2(out.notDeleted.isEmpty(), qPrintable(out.notDeleted.join(u' ')));
    QVERIFY(!QFileInfo::exists(link));
}

void Win32Test::heldForAMomentIsWaitedOut_data()
{
    QTest::addColumn<QString>("holder"); // holdfile's mode
    QTest::newRow("held sharing reading only") << QStringLiteral("read");
    QTest::newRow("held sharing nothing") << QStringLiteral("none");
}

// A scanner or indexer holds a file just written for a second or more: the write waits it
// out (about two seconds in all) and lands once it lets go.
void Win32Test::heldForAMomentIsWaitedOut()
{
    QFETCH(QString, holder);
    test::ScopedWorkDir wd;
    const QString exe = wd.file(QStringLiteral("bin/host.exe"));
    const QString icon = wd.file(QStringLiteral("icon.ico"));
    QVERIFY(hostAndIcon(exe, icon, m_ico));
    Holder hold;
    QVERIFY(hold.hold(holder, exe));
    apply::IconApplyResult r;
    std::thread writer([&] { r = apply::applyIcon(exe, icon); });
    // Let go after a second and more, while the write waits at its open or its swap.
    QThread::msleep(1200);
    hold.release();
    writer.join();
    QVERIFY2(r.written(), qPrintable(r.message));
    QVERIFY(carriesIcon(exe, m_ico));
    const QString problem = asideProblem(exe);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void Win32Test::nameMissingAfterAKillIsFilled_data()
{
    QTest::addColumn<QString>("stop"); // "kill": killed between the renames; "refused": both
                                       // files refused at the name
    QTest::addColumn<QString>("next"); // what runs next: the tool, a write of it, of another
    QTest::newRow("killed, the tool's next run in the folder") << "kill"
                                                               << "tool";
    QTest::newRow("killed, the library's next write") << "kill"
                                                      << "write";
    QTest::newRow("killed, a write of another program there") << "kill"
                                                              << "other";
    QTest::newRow("neither file back at the name, the tool's next run") << "refused"
                                                                        << "tool";
    QTest::newRow("neither file back at the name, the next write") << "refused"
                                                                   << "write";
}

// A writer stopped between the two renames of a swap (the old file aside, the new one not
// yet in), beside a second running instance and a data mapping, leaves the name missing
// for a moment only: the next run of ours in that folder puts a complete program back
// before anything else, and no sweep takes the last copy.
void Win32Test::nameMissingAfterAKillIsFilled()
{
    QFETCH(QString, stop);
    QFETCH(QString, next);
    test::ScopedWorkDir wd;
    const QString bin = wd.file(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(bin));
    const QString exe = QDir(bin).filePath(QStringLiteral("host.exe"));
    const QString other = QDir(bin).filePath(QStringLiteral("other.exe"));
    QVERIFY(QFile::copy(selfHost(), exe) && QFile::copy(selfHost(), other));
    const QString icon = wd.file(QStringLiteral("icon.ico"));
    QVERIFY(test::writeAll(icon, m_ico));
    const QByteArray before = test::readAll(exe);
    RunningHost instance;
    QVERIFY(instance.start(exe, {QStringLiteral("--idle")}, wd.path(), "running"));
    Holder mapping;
    QVERIFY(mapping.hold(QStringLiteral("data"), exe));
    if (stop == QLatin1String("kill")) {
        QProcess child;
        child.start(buildPath("KVT_SWAP_CHILD"), {native(exe), native(icon)});
        QVERIFY(child.waitForStarted(30000));
        QByteArray said;
        while (!said.contains("between the renames") && child.waitForReadyRead(120000))
            said += child.readAllStandardOutput();
        QVERIFY2(said.contains("between the renames"), said.constData());
        child.kill();
        QVERIFY(child.waitForFinished(30000));
    } else {
        const ScopedSwapRoad how {platform::SwapRoad::RestoreRefused};
        QVERIFY(!apply::applyIcon(exe, icon).written());
    }
    // The window itself: the name is missing, its old file aside under a name that says so.
    QVERIFY(!QFileInfo::exists(exe));
    QCOMPARE(besideExe(exe).filter(QStringLiteral("~host.exe")).size(), 1);
    if (next == QLatin1String("tool")) {
        const auto r = test::run(tool(), {QStringLiteral("show")}, bin);
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QVERIFY(test::readAll(exe) == before);
    } else if (next == QLatin1String("write")) {
        const apply::IconApplyResult r = apply::applyIcon(exe, icon);
        QVERIFY2(r.written(), qPrintable(r.message));
        QVERIFY(carriesIcon(exe, m_ico));
    } else {
        const apply::IconApplyResult r = apply::applyIcon(other, icon);
        QVERIFY2(r.written(), qPrintable(r.message));
        QVERIFY(test::readAll(exe) == before);
    }
    QCOMPARE(instance.finish(), 0);
    mapping.release();
    // Once nobody holds it, a write lands and leaves nothing beside it.
    const apply::IconApplyResult r = apply::applyIcon(exe, icon);
    QVERIFY2(r.written(), qPrintable(r.message));
    QStringList beside = besideExe(exe);
    beside.removeAll(QStringLiteral("other.exe"));
    QCOMPARE(beside, QStringList());
}

void Win32Test::securityKept_data()
{
    QTest::addColumn<bool>("running");
    QTest::newRow("replaced") << false;
    QTest::newRow("swapped while it runs") << true;
}

// The new file has the old one's owner, group and access list, not the folder's default.
void Win32Test::securityKept()
{
    QFETCH(bool, running);
    test::ScopedWorkDir wd;
    const QString exe = wd.file(QStringLiteral("host.exe"));
    QVERIFY(QFile::copy(selfHost(), exe));
    const QString icon = wd.file(QStringLiteral("icon.ico"));
    QVERIFY(test::writeAll(icon, m_ico));
    QVERIFY(restrictToOwner(exe));
    const QString before = securityText(exe);
    QVERIFY2(before != securityText(icon), qPrintable(before));
    RunningHost instance;
    if (running)
        QVERIFY(instance.start(exe, {QStringLiteral("--idle")}, wd.path(), "running"));
    const apply::IconApplyResult r = apply::applyIcon(exe, icon);
    QVERIFY2(r.written(), qPrintable(r.message));
    QVERIFY(carriesIcon(exe, m_ico));
    QCOMPARE(securityText(exe), before);
}

void Win32Test::shellTold_data()
{
    QTest::addColumn<bool>("writable");
    QTest::newRow("after a write") << true;
    QTest::newRow("not after a failure") << false;
}

// The DLL tells the shell that the executable changed, once, and only when it did.
void Win32Test::shellTold()
{
    QFETCH(bool, writable);
    test::ScopedWorkDir wd;
    const QString host = wd.file(QStringLiteral("host.exe"));
    const QString exe = wd.file(QStringLiteral("app.exe"));
    QVERIFY(QFile::copy(selfHost(), host));
    QVERIFY(QFile::copy(winBin(QStringLiteral("fx_gui64.exe")), exe));
    const std::wstring wexe = native(exe).toStdWString();
    if (!writable)
        QVERIFY(SetFileAttributesW(wexe.c_str(), FILE_ATTRIBUTE_READONLY));
    QImage art(64, 64, QImage::Format_ARGB32);
    art.fill(QColor(250, 200, 20));
    const QString png = wd.file(QStringLiteral("art.png"));
    QVERIFY(art.save(png, "PNG"));
    RunningHost run;
    const bool done = run.start(host, {native(png), native(exe)}, wd.path(), "done");
    SetFileAttributesW(wexe.c_str(), FILE_ATTRIBUTE_NORMAL);
    QVERIFY2(done, QByteArray(run.output() + run.errors()).constData());
    // A failed write stays requested, for a later run.
    QCOMPARE(run.value("flag"), writable ? QStringLiteral("0") : QStringLiteral("1"));
    QCOMPARE(run.value("notified"), writable ? QStringLiteral("1") : QStringLiteral("0"));
    QCOMPARE(run.errors().contains("kvt.apply"), !writable);
    QCOMPARE(run.finish(), 0);
}

// The example host's window, in its own running program, writes the chosen icon into that
// program's file and says so; its window is photographed from the X server.
void Win32Test::exampleHostChangesItsOwnIcon()
{
    test::ScopedWorkDir wd;
    const QString exe = wd.file(QStringLiteral("bin/icon-host.exe"));
    QVERIFY(QDir().mkpath(wd.file(QStringLiteral("bin"))));
    QVERIFY(QFile::copy(buildPath("KVT_EXAMPLE_HOST"), exe));
    const QColor colour(230, 120, 20);
    QImage art(96, 96, QImage::Format_ARGB32);
    art.fill(colour);
    const QString png = wd.file(QStringLiteral("orange.png"));
    QVERIFY(art.save(png, "PNG"));
    const QString shot = wd.file(QStringLiteral("icon-host.png"));

    QProcess host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("windows"));
    host.setProcessEnvironment(env);
    host.setWorkingDirectory(wd.path());
    host.start(exe, {native(png), native(shot)});
    QVERIFY(host.waitForFinished(120000));
    const QByteArray out = host.readAllStandardOutput();
    QVERIFY2(host.exitCode() == 0 && out.contains("done"),
             QByteArray(out + host.readAllStandardError()).constData());
    const QString status = QString::fromUtf8(out)
                               .section(QLatin1String("status "), 1)
                               .section(QLatin1Char('\n'), 0, 0);
    QVERIFY2(status.startsWith(QStringLiteral("The icon was written into icon-host.exe.")),
             qPrintable(status));
    QCOMPARE(extractedColour(exe, 128), rgbaText(colour));
    QVERIFY(QImage(shot).width() > 100);
    const QString keep = buildPath("KVT_EXAMPLE_SHOT");
    if (!keep.isEmpty()) {
        QFile::remove(keep);
        QVERIFY(QFile::copy(shot, keep));
    }
}

void Win32Test::systemErrorWords_data()
{
    QTest::addColumn<int>("error"); // GetLastError()
    QTest::addColumn<QString>("sentence"); // in the sentence about C:\App\app.exe
    QTest::addColumn<QString>("clause"); // as the resource update says why; empty: the system's
    QTest::newRow("a mapped section")
        << int(ERROR_USER_MAPPED_FILE)
        << QStringLiteral("C:\\App\\app.exe is in use by another program")
        << QStringLiteral("it is in use by another program");
    QTest::newRow("a sharing violation")
        << int(ERROR_SHARING_VIOLATION) << QStringLiteral("is in use by another program")
        << QStringLiteral("it is in use by another program");
    QTest::newRow("a file where a folder was expected")
        << int(ERROR_DIRECTORY) << QStringLiteral("a part of its path is not a folder")
        << QStringLiteral("a part of its path is not a folder");
    QTest::newRow("a full disk") << int(ERROR_DISK_FULL)
                                 << QStringLiteral("There is not enough space on the disk")
                                 << QStringLiteral("there is not enough space on the disk");
    QTest::newRow("a write-protected disk")
        << int(ERROR_WRITE_PROTECT) << QStringLiteral("is on a read-only file system")
        << QStringLiteral("it is on a read-only file system");
    QTest::newRow("no shared code")
        << int(ERROR_BAD_EXE_FORMAT) << QStringLiteral("C:\\App\\app.exe could not be opened: ")
        << QString();
}

// One vocabulary for Win32 errors: the platform's sentences and the resource update's
// clauses come from the same codes, and the system's own words only where no code fits.
void Win32Test::systemErrorWords()
{
    QFETCH(int, error);
    QFETCH(QString, sentence);
    QFETCH(QString, clause);
    const platform::Status st = platform::systemError_sys(error, QStringLiteral("C:\\App\\app.exe"),
                                                          platform::Error::OpenFailed);
    QVERIFY2(st.text().contains(sentence), qPrintable(st.text()));
    if (clause.isEmpty()) {
        clause = platform::systemMessage_sys(error).trimmed();
        while (clause.endsWith(QLatin1Char('.')))
            clause.chop(1);
        QVERIFY(!clause.isEmpty());
        QVERIFY2(st.text().endsWith(clause), qPrintable(st.text()));
    }
    QCOMPARE(st.reason(), clause);
}

void Win32Test::folderGivenAsExecutable()
{
    test::ScopedWorkDir wd;
    const QString folder = wd.file(QStringLiteral("app.exe"));
    QVERIFY(QDir().mkpath(folder));
    platform::ResourceUpdater up;
    QVERIFY(!up.begin(folder));
    QCOMPARE(int(up.errorCode()), int(platform::ResourceUpdateError::CannotOpen));
    QVERIFY2(
        up.errorString().endsWith(QStringLiteral("cannot be updated: it is a folder, not a file")),
        qPrintable(up.errorString()));
    QCOMPARE(test::folderEntries(wd.path()), QStringList {QStringLiteral("app.exe")});
}

QTEST_MAIN(Win32Test)
#include "tst_win32.moc"
