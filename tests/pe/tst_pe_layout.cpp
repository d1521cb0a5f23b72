// SPDX-License-Identifier: MIT
// Every edit of every fixture and corpus file gives a file Windows' loader maps: the
// writer's own layout check passes (or the edit is refused), pefile reads the result
// without new warnings and finds the same rules kept, and a program that runs under Wine
// runs the same afterwards.
#include "../edit/edit_test_support_p.h"
#include "cloning_fs_p.h"
#include "counting_source_p.h"

#include "apply/icon_apply_p.h"
#include "formats/pe/loader_rules_p.h"
#include "formats/pe/resource_edits_p.h"
#include "formats/pe/resource_writer_p.h"
#include "platform/testing_p.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QRegularExpression>
#include <QtGui/QImage>

#include <map>

using namespace kvt::test;
using kvt::formats::Bytes;

namespace {

enum class Edit { GrowIcon, ShrinkIcon, SameSizeIcon, RemoveIcons, Version, Manifest, HostRoad };

const char *editName(Edit e)
{
    switch (e) {
    case Edit::GrowIcon:
        return "larger icon";
    case Edit::ShrinkIcon:
        return "16/32/48/256 icon";
    case Edit::SameSizeIcon:
        return "same-size icon";
    case Edit::RemoveIcons:
        return "every icon removed";
    case Edit::Version:
        return "version";
    case Edit::Manifest:
        return "manifest";
    case Edit::HostRoad:
        return "host road";
    }
    return "";
}

// An ICO with 32-bit images of the given sizes, 256 and above stored as PNG (as icon
// editors store them), each one colour.
QByteArray iconWithPng(const QList<int> &sizes)
{
    QList<QByteArray> images;
    for (int k = 0; k < sizes.size(); ++k) {
        const int s = sizes[k];
        if (s < 256) {
            images << makeIco({s}, 10 * k).mid(22);
            continue;
        }
        QImage img(s, s, QImage::Format_ARGB32);
        img.fill(QColor(40 * k, 200, 90));
        QBuffer buf;
        buf.open(QIODevice::WriteOnly);
        img.save(&buf, "PNG");
        images << buf.data();
    }
    return icoFromImages(sizes, images);
}

// The shown group's images with every pixel byte changed: the same sizes, other bytes.
QByteArray sameSizeIcon(const Bytes &file)
{
    kvt::pe::MemorySource src(file);
    kvt::pe::ResourceEditor ed;
    Bytes ico;
    if (!ed.open(src) || !kvt::pe::extractIconFile(src, ed.tree(), nullptr, &ico))
        return makeIco({32}, 7);
    QByteArray out = toQt(ico);
    const int count = qFromLittleEndian<quint16>(out.constData() + 4);
    for (int k = 0; k < count; ++k) {
        const char *e = out.constData() + 6 + 16 * k;
        const int size = int(qFromLittleEndian<quint32>(e + 8));
        const int at = int(qFromLittleEndian<quint32>(e + 12));
        for (int i = at + 40; i < at + size; ++i) // past a BITMAPINFOHEADER or PNG header
            out[i] = char(out[i] ^ 0x5a);
    }
    return out;
}

// Every RT_ICON and RT_GROUP_ICON deleted.
std::vector<kvt::pe::ResourceUpdate> removeIcons(const Bytes &file)
{
    kvt::pe::MemorySource src(file);
    kvt::pe::ResourceEditor ed;
    std::vector<kvt::pe::ResourceUpdate> updates;
    if (!ed.open(src))
        return updates;
    for (const kvt::pe::ResourceEntry &e : kvt::pe::listResources(ed.tree()))
        if (!e.type.isName && (e.type.id == kvt::pe::RtIcon || e.type.id == kvt::pe::RtGroupIcon))
            updates.push_back({e.type, e.name, e.language.id, {}});
    return updates;
}

// The host road's icon, staged in dir; false when it could not be.
QString hostIcon(const QString &dir)
{
    const QString ico = dir + QStringLiteral("/host.ico");
    return writeAll(ico, iconWithPng({16, 32, 48, 256})) ? ico : QString();
}

// The resource updates the edit makes of `in` (not the host road); why not, when refused.
QString editUpdates(Edit edit, const Bytes &in, std::vector<kvt::pe::ResourceUpdate> *updates)
{
    if (edit == Edit::RemoveIcons) {
        *updates = removeIcons(in);
        return QString();
    }
    kvt::pe::ResourceEdits e;
    switch (edit) {
    case Edit::GrowIcon:
        e.setIcon = true;
        e.icon = fromQt(makeIco({256, 128, 64}, 3));
        break;
    case Edit::ShrinkIcon:
        e.setIcon = true;
        e.icon = fromQt(iconWithPng({16, 32, 48, 256}));
        break;
    case Edit::SameSizeIcon:
        e.setIcon = true;
        e.icon = fromQt(sameSizeIcon(in));
        break;
    case Edit::Version:
        e.setFileVersion = e.setProductVersion = true;
        kvt::pe::parseVersionNumber("9.8.7.6", &e.fileVersion);
        kvt::pe::parseVersionNumber("9.8", &e.productVersion);
        e.versionStrings.push_back({u"CompanyName", u"Layout check"});
        break;
    case Edit::Manifest:
        e.setManifest = true;
        e.manifest = fromQt(readAll(env("KVT_APP_MANIFEST")));
        e.setExecutionLevel = true;
        break;
    default:
        break;
    }
    kvt::pe::MemorySource src(in);
    kvt::pe::ResourceEditor ed;
    kvt::formats::Status st = ed.open(src);
    if (st)
        st = kvt::pe::planResourceEdits(src, ed.image(), ed.tree(), e, updates);
    return st ? QString() : QString::fromStdString(st.reason);
}

// The file the edit makes, written to `out`; empty when the writer refused, with why.
QString makeEdited(Edit edit, const Bytes &in, const QString &out, const QString &dir)
{
    if (edit == Edit::HostRoad) {
        const QString ico = hostIcon(dir);
        if (!writeAll(out, toQt(in)) || ico.isEmpty())
            return QStringLiteral("cannot stage the host's files");
        // A signed input is written too (its signature removed): the layout is what counts.
        const kvt::apply::IconApplyResult r =
            kvt::apply::applyIcon(out, ico, kvt::apply::SignedExecutable::RemoveSignature);
        return r.written() ? QString() : r.message + QStringLiteral(" (refused)");
    }
    std::vector<kvt::pe::ResourceUpdate> updates;
    Bytes written;
    QString why = editUpdates(edit, in, &updates);
    if (why.isEmpty())
        why = applyUpdates(in, updates, &written);
    if (!why.isEmpty())
        return why + QStringLiteral(" (refused)");
    return writeAll(out, toQt(written)) ? QString() : QStringLiteral("cannot write the result");
}

// The edit written into the file `exe` by the file writer, as it writes on that file
// system (or copying every byte through a buffer); why not, when refused.
QString writeEdited(Edit edit, const std::vector<kvt::pe::ResourceUpdate> &updates,
                    const QString &exe, bool copying)
{
    const auto cloning =
        scopedSetting(kvt::platform::setCloning,
                      copying ? kvt::platform::Cloning::Off : kvt::platform::Cloning::Auto);
    const auto kernelCopy = scopedSetting(kvt::platform::setKernelCopyAllowed, !copying);
    if (edit == Edit::HostRoad) {
        const QString ico = hostIcon(QFileInfo(exe).absolutePath());
        // A signed input is written too (its signature removed): the checksum is what counts.
        const kvt::apply::IconApplyResult r =
            kvt::apply::applyIcon(exe, ico, kvt::apply::SignedExecutable::RemoveSignature);
        return r.written() ? QString() : r.message;
    }
    kvt::platform::ResourceUpdater u;
    bool ok = u.begin(exe);
    for (const kvt::pe::ResourceUpdate &up : updates)
        ok = ok && u.update(up.type, up.name, up.language, toQt(up.data));
    return ok && u.commit() ? QString() : u.errorString();
}

enum class Sum { Valid, Zero, Stale };

// The file with its CheckSum field valid, zero, or valid plus 0x2345.
QByteArray withChecksum(const QByteArray &file, Sum sum)
{
    QByteArray b = withValidChecksum(file);
    const int at = checksumFieldOffset(b);
    const quint32 valid = qFromLittleEndian<quint32>(b.constData() + at);
    qToLittleEndian<quint32>(sum == Sum::Zero    ? 0
                             : sum == Sum::Stale ? valid + 0x2345
                                                 : valid,
                             b.data() + at);
    return b;
}

// Bytes of the old file the checksum of the edit's plan reads.
std::uint64_t checksumReads(const Bytes &in, const std::vector<kvt::pe::ResourceUpdate> &updates)
{
    kvt::pe::MemorySource src(in);
    kvt::pe::ResourceEditor ed;
    kvt::pe::WritePlan plan;
    if (!ed.open(src))
        return 0;
    for (const kvt::pe::ResourceUpdate &u : updates)
        ed.set(u.type, u.name, u.language, u.data);
    kvt::pe::CountingSource counted(src);
    std::uint32_t sum = 0;
    if (!ed.plan(&plan) || plan.checksumAt == kvt::pe::NoChecksum
        || !kvt::pe::planChecksum(plan, counted, &sum))
        return 0;
    return counted.bytes;
}

// The layout rules on our own reading of a file.
QString ownRules(const QByteArray &file)
{
    const Bytes b = fromQt(file);
    kvt::pe::MemorySource src(b);
    kvt::pe::PeImage img;
    kvt::formats::Status st = kvt::pe::parseImage(src, &img);
    if (st)
        st = kvt::pe::checkLoaderRules(img);
    return QString::fromStdString(st.reason);
}

QStringList pefileWarnings(const QJsonObject &dump)
{
    QStringList w;
    for (const QJsonValue &v : dump.value(QStringLiteral("warnings")).toArray())
        w << v.toString();
    return w;
}

QStringList inputs()
{
    QStringList files;
    for (const QString &f : QDir(buildPath("KVT_WIN_BIN_DIR"))
                                .entryList({QStringLiteral("fx_*.exe"), QStringLiteral("fx_*.dll")},
                                           QDir::Files, QDir::Name))
        files << winBin(f);
    files << QStringLiteral("sample.exe");
    const QString corpus = env("KVT_PE_CORPUS");
    if (!corpus.isEmpty())
        for (const QFileInfo &f : QDir(corpus).entryInfoList(QDir::Files, QDir::Name))
            files << f.absoluteFilePath();
    return files;
}

} // namespace

class PeLayoutTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void editsKeepLoaderRules_data();
    void editsKeepLoaderRules();
    void shrinkKeepsSectionsAdjacent_data();
    void shrinkKeepsSectionsAdjacent();
    void checksumFollowsEveryEdit_data();
    void checksumFollowsEveryEdit();
    void cleanupTestCase();

private:
    CloningFs m_cloningFs;
    QString m_noCloningFs; // why there is none
    bool m_wine = false;
    std::map<QString, ProcessResult> m_runs; // the unedited programs under Wine
    std::map<QString, QJsonObject> m_dumps; // pefile's view of the unedited files
};

void PeLayoutTest::initTestCase()
{
    if (!QFileInfo::exists(winBin(QStringLiteral("fx_bigicon64.exe"))))
        QSKIP("the mingw fixtures were not built");
    if (env("KVT_PYTHON3").isEmpty())
        QSKIP("python3-pefile missing");
    m_wine = !env("KVT_WINE").isEmpty();
    m_noCloningFs = m_cloningFs.mount();
}

void PeLayoutTest::cleanupTestCase()
{
    m_cloningFs.unmount();
}

void PeLayoutTest::editsKeepLoaderRules_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("edit");
    QTest::addColumn<bool>("corpus"); // may be refused: malformed on purpose
    const QString corpus = env("KVT_PE_CORPUS");
    for (const QString &f : inputs())
        for (Edit e : {Edit::GrowIcon, Edit::ShrinkIcon, Edit::SameSizeIcon, Edit::RemoveIcons,
                       Edit::Version, Edit::Manifest, Edit::HostRoad}) {
            const bool fromCorpus = !corpus.isEmpty() && f.startsWith(corpus);
            const QString label =
                (fromCorpus ? QStringLiteral("corpus ") : QString()) + QFileInfo(f).fileName();
            QTest::newRow(qPrintable(label + QStringLiteral(", ") + QLatin1String(editName(e))))
                << f << int(e) << fromCorpus;
        }
}

void PeLayoutTest::editsKeepLoaderRules()
{
    QFETCH(QString, file);
    QFETCH(int, edit);
    QFETCH(bool, corpus);
    ScopedWorkDir dir;
    const QString in = dir.file(QStringLiteral("in.exe"));
    const QString out = dir.file(QStringLiteral("out.exe"));
    QVERIFY(file == QLatin1String("sample.exe")
                ? !stage(dir.path(), file, QStringLiteral("in.exe")).isEmpty()
                : QFile::copy(file, in));
    const QByteArray before = readAll(in);
    const QString refused = makeEdited(Edit(edit), fromQt(before), out, dir.path());
    if (!refused.isEmpty()) {
        // Only inputs broken on purpose may be refused, and never by writing anyway.
        QVERIFY2(corpus, qPrintable(refused));
        QVERIFY(!QFileInfo::exists(out) || Edit(edit) == Edit::HostRoad);
        if (QFileInfo::exists(out))
            QVERIFY(readAll(out) == before);
        return;
    }
    const QByteArray after = readAll(out);
    const QString own = ownRules(after);
    QVERIFY2(own.isEmpty(), qPrintable(own));

    QString err;
    const QJsonObject dumpAfter = dumpPe(out, &err);
    QVERIFY2(!dumpAfter.isEmpty(), qPrintable(err));
    QStringList layout;
    for (const QJsonValue &v : dumpAfter.value(QStringLiteral("layout_errors")).toArray())
        layout << v.toString();
    QVERIFY2(layout.isEmpty(), qPrintable(layout.join(QLatin1Char('\n'))));
    auto dumped = m_dumps.find(file);
    if (dumped == m_dumps.end())
        dumped = m_dumps.emplace(file, dumpPe(in)).first;
    const QStringList had = pefileWarnings(dumped->second);
    QStringList added;
    for (const QString &w : pefileWarnings(dumpAfter))
        if (!had.contains(w) && !w.startsWith(QLatin1String("Byte 0x"))) // small-file heuristic
            added << w;
    QVERIFY2(added.isEmpty(), qPrintable(added.join(QLatin1Char('\n'))));
    const QString checksum = checksumRuleBroken(dumped->second, dumpAfter);
    QVERIFY2(checksum.isEmpty(), qPrintable(checksum));

    if (corpus || !file.endsWith(QLatin1String(".exe")))
        return; // not a program to run
    if (!m_wine)
        QSKIP("Wine missing: the edited program is not run");
    auto known = m_runs.find(file);
    if (known == m_runs.end())
        known = m_runs.emplace(file, runWine({in}, dir.path())).first;
    // A program that ends with an error (the fixtures without a string table) ends with
    // the same one once edited.
    const ProcessResult &want = known->second;
    QVERIFY2(want.finished, "the unedited program did not finish under Wine");
    const ProcessResult got = runWine({out}, dir.path());
    QCOMPARE(got.exitCode, want.exitCode);
    QCOMPARE(got.out, want.out);
}

void PeLayoutTest::shrinkKeepsSectionsAdjacent_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("group");
    QTest::newRow("IDI_ICON1, language 1033") << "fx_bigicon64.exe"
                                              << "IDI_ICON1";
    QTest::newRow("MAINICON") << "fx_bigmainicon64.exe"
                              << "MAINICON";
}

// The case that once left a gap before .reloc: a 67 KB image replaced by a 16 KB icon.
void PeLayoutTest::shrinkKeepsSectionsAdjacent()
{
    QFETCH(QString, file);
    QFETCH(QString, group);
    ScopedWorkDir dir;
    const QString in = stage(dir.path(), file, QStringLiteral("in.exe"));
    const QString out = dir.file(QStringLiteral("out.exe"));
    QVERIFY(!in.isEmpty());
    const QJsonObject before = dumpPe(in);
    const QByteArray ico = iconWithPng({16, 32, 48, 256});
    QVERIFY(ico.size() < 20000);
    QVERIFY(makeEdited(Edit::ShrinkIcon, fromQt(readAll(in)), out, dir.path()).isEmpty());
    const QJsonObject after = dumpPe(out);
    // The resources shrank, and nothing else moved.
    const auto sections = [](const QJsonObject &dump, qint64 *rsrcSize) {
        QStringList names;
        for (const QJsonValue &v : dump.value(QStringLiteral("sections")).toArray()) {
            const QJsonArray s = v.toArray();
            names << QStringLiteral("%1@%2").arg(s[0].toString()).arg(s[1].toInt());
            if (s[0].toString() == QLatin1String(".rsrc"))
                *rsrcSize = s[2].toInt();
        }
        return names;
    };
    qint64 rsrcBefore = 0, rsrcAfter = 0;
    const QStringList sectionsBefore = sections(before, &rsrcBefore);
    QCOMPARE(sections(after, &rsrcAfter), sectionsBefore);
    const auto rsrc = sectionsBefore.indexOf(QRegularExpression(QStringLiteral("\\.rsrc@.*")));
    const auto reloc = sectionsBefore.indexOf(QRegularExpression(QStringLiteral("\\.reloc@.*")));
    QVERIFY2(rsrc >= 0 && reloc == rsrc + 1 && reloc + 1 < sectionsBefore.size(),
             qPrintable(sectionsBefore.join(QLatin1Char(' '))));
    QVERIFY2(rsrcBefore > 0x10000, qPrintable(QString::number(rsrcBefore, 16)));
    QCOMPARE(after.value(QStringLiteral("layout_errors")).toArray(), QJsonArray());
    QCOMPARE(after.value(QStringLiteral("size_of_image")),
             before.value(QStringLiteral("size_of_image")));
    QVERIFY(rsrcAfter >= rsrcBefore); // keeps its reach to .reloc
    // The new group is the one the shell shows, under its old name and language.
    QVERIFY(!wrestoolGroup(out, group).isEmpty());
    const auto groupRows = [&group](const QJsonObject &dump) {
        QStringList rows;
        for (const QString &row : resourceRows(dump))
            if (row.startsWith(QStringLiteral("14|%1|").arg(group)))
                rows << rowKey(row);
        return rows;
    };
    QCOMPARE(groupRows(after), groupRows(before));
    QCOMPARE(groupRows(after).size(), 1);
}

void PeLayoutTest::checksumFollowsEveryEdit_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("edit");
    QTest::addColumn<int>("sum");
    QTest::addColumn<bool>("corpus"); // may be refused: malformed on purpose
    const QString corpus = env("KVT_PE_CORPUS");
    for (const QString &f : inputs())
        for (Edit e : {Edit::GrowIcon, Edit::ShrinkIcon, Edit::SameSizeIcon, Edit::RemoveIcons,
                       Edit::Version, Edit::Manifest, Edit::HostRoad})
            for (Sum sum : {Sum::Valid, Sum::Zero, Sum::Stale}) {
                const bool fromCorpus = !corpus.isEmpty() && f.startsWith(corpus);
                const char *sumName = sum == Sum::Valid  ? "valid"
                                      : sum == Sum::Zero ? "zero"
                                                         : "stale";
                QTest::newRow(
                    qPrintable(QStringLiteral("%1%2, %3, %4 checksum")
                                   .arg(fromCorpus ? QStringLiteral("corpus ") : QString(),
                                        QFileInfo(f).fileName(), QLatin1String(editName(e)),
                                        QLatin1String(sumName))))
                    << f << int(e) << int(sum) << fromCorpus;
            }
}

// Every edit of every input, with 1 MiB and one byte appended after its sections: the
// checksum the writer brings up from the change is a fresh computation's on a valid input,
// as far off on a stale one, zero on a zero one, and reads none of the appended data; the
// writer sharing blocks, the one copying every byte and the one in memory write the same.
void PeLayoutTest::checksumFollowsEveryEdit()
{
    QFETCH(QString, file);
    QFETCH(int, edit);
    QFETCH(int, sum);
    QFETCH(bool, corpus);
    ScopedWorkDir dir;
    const QString staged = dir.file(QStringLiteral("staged.exe"));
    QVERIFY(file == QLatin1String("sample.exe")
                ? !stage(dir.path(), file, QStringLiteral("staged.exe")).isEmpty()
                : QFile::copy(file, staged));
    QByteArray raw = readAll(staged);
    QVERIFY(raw.size() > 0x40 && checksumFieldOffset(raw) > 0
            && checksumFieldOffset(raw) + 4 <= raw.size());
    QByteArray appended(1 << 20 | 1, Qt::Uninitialized);
    for (int i = 0; i < appended.size(); ++i)
        appended[i] = char((quint32(i) * 2654435761u) >> 11);
    const QByteArray before = withChecksum(raw + appended, Sum(sum));
    const Bytes in = fromQt(before);

    std::vector<kvt::pe::ResourceUpdate> updates;
    QString refused;
    Bytes rendered;
    if (Edit(edit) != Edit::HostRoad) {
        refused = editUpdates(Edit(edit), in, &updates);
        if (refused.isEmpty())
            refused = applyUpdates(in, updates, &rendered);
    }
    const QString copied = dir.file(QStringLiteral("copied.exe"));
    QVERIFY(writeAll(copied, before));
    const QString copyRefused =
        refused.isEmpty() ? writeEdited(Edit(edit), updates, copied, true) : QString();
    if (!refused.isEmpty() || !copyRefused.isEmpty()) {
        QVERIFY2(corpus, qPrintable(refused + copyRefused));
        QVERIFY(readAll(copied) == before);
        return;
    }
    const QByteArray after = readAll(copied);
    if (Edit(edit) != Edit::HostRoad) {
        QVERIFY(after == toQt(rendered));
        const std::uint64_t read = checksumReads(in, updates);
        QVERIFY2(read < std::uint64_t(appended.size()), qPrintable(QString::number(read)));
    }
    const int field = checksumFieldOffset(after);
    const quint32 got = qFromLittleEndian<quint32>(after.constData() + field);
    const quint32 fresh = freshChecksum(after);
    switch (Sum(sum)) {
    case Sum::Valid:
        QCOMPARE(got, fresh);
        break;
    case Sum::Zero:
        QCOMPARE(got, 0u);
        break;
    case Sum::Stale: {
        const qint64 was =
            qint64(qFromLittleEndian<quint32>(before.constData() + checksumFieldOffset(before)))
            - qint64(freshChecksum(before));
        const qint64 now = qint64(got) - qint64(fresh);
        QVERIFY2((now - was) % 0xffff == 0,
                 qPrintable(QStringLiteral("off by %1, was %2").arg(now).arg(was)));
        break;
    }
    }

    if (m_cloningFs.path().isEmpty())
        QSKIP(qPrintable(m_noCloningFs));
    QTemporaryDir there(m_cloningFs.path() + QStringLiteral("/sum-XXXXXX"));
    QVERIFY(there.isValid());
    const QString cloned = there.filePath(QStringLiteral("cloned.exe"));
    QVERIFY(writeAll(cloned, before));
    const QString why = writeEdited(Edit(edit), updates, cloned, false);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QVERIFY(readAll(cloned) == after);
}

QTEST_GUILESS_MAIN(PeLayoutTest)
#include "tst_pe_layout.moc"
