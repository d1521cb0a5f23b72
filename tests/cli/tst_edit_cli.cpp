// SPDX-License-Identifier: MIT
// kvt-appinfo edit, version and extract-icon on real executables: Wine reads every edit
// back (the version API, LoadStringW, the manifest, the icon Explorer takes), pefile finds
// the file sound with everything else kept, and wrestool sees the icon that was given.
#include "../pe/pe_test_support_p.h"

#include <QtCore/QBuffer>
#include <QtCore/QJsonArray>
#include <QtCore/QRegularExpression>
#include <QtCore/QtEndian>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <QtGui/QPainter>

using namespace kvt::test;

namespace {

// editReadsBack walks this list twice, once to build the --version-string options and once to ask
// Wine for the values, so a key added here is both written and read back. FileVersion and
// ProductVersion stay out of it because the test expects them to follow the numeric options.
const QStringList kVersionKeys {QStringLiteral("CompanyName"), QStringLiteral("FileDescription"),
                                QStringLiteral("ProductName"), QStringLiteral("LegalCopyright")};

// The value contains its key, so two strings stored under each other's names would be noticed. The
// accented letters and the check mark, which Latin-1 lacks, show that text survives the way from
// the command line into UTF-16 and back.
QString versionValue(const QString &key)
{
    return key + QStringLiteral(" \u00e9dit\u00e9 \u2713");
}

// Builds one classic icon image: the header, 32-bit pixels in blue, green, red, alpha order, then
// the 1-bit AND mask. The pixels are one solid colour, so the bottom-up row order of a DIB makes
// no difference here.
QByteArray dib(int size, QRgb colour)
{
    // Mask rows hold one bit per pixel and are padded to 4 bytes: size 16 gives 47 / 32 * 4 = 4
    // bytes, size 48 gives 79 / 32 * 4 = 8. The integer division must come before the
    // multiplication.
    const int maskRow = (size + 31) / 32 * 4;
    QByteArray b = iconDibHeader(size);
    for (int i = 0; i < size * size; ++i)
        b.append(char(qBlue(colour)))
            .append(char(qGreen(colour)))
            .append(char(qRed(colour)))
            .append(char(0xff));
    // A zero bit in the AND mask means the pixel is drawn, so an all-zero mask agrees with the
    // opaque alpha written above.
    return b + QByteArray(size * maskRow, '\0');
}

// Encodes in memory, with QBuffer writing straight into b. The image is filled with a plain QRgb,
// so the alpha in `colour` is kept as given.
QByteArray png(int size, QRgb colour)
{
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(colour);
    QByteArray b;
    QBuffer buf(&b);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return b;
}

// One solid colour per size, so the size Windows picks shows in its pixels.
struct Sized
{
    int size;
    QRgb colour;
};
// The colours must stay distinct, or a wrongly chosen image would pass for the right one.
// colourIco takes its images from this list in this order, and dryRunWritesNothing derives the
// expected size of the group resource from its length.
const QList<Sized> kColours {
    {16, 0xffff0000}, {24, 0xffff00ff}, {32, 0xff00ff00}, {48, 0xff0000ff}, {256, 0xffffff00}};

// Mixes both encodings an ICO may hold: the 256 image is a PNG and the smaller ones are DIBs. An
// edit that handles one kind wrongly therefore shows up when the extracted file is compared byte
// for byte with this one.
QByteArray colourIco()
{
    QList<int> sizes;
    QList<QByteArray> images;
    for (const Sized &s : kColours) {
        sizes << s.size;
        images << (s.size == 256 ? png(s.size, s.colour) : dib(s.size, s.colour));
    }
    return icoFromImages(sizes, images);
}

// b with the 16-bit field at `at` set to v.
QByteArray withU16(QByteArray b, int at, quint16 v)
{
    // Low byte first, as the PE and ICO formats store numbers: 0x04BD becomes BD 04. The array is
    // taken by value, so callers can derive several damaged variants from one good block.
    b[at] = char(v & 0xff);
    b[at + 1] = char(v >> 8);
    return b;
}

// Gives RRGGBB followed by AA, the form the expected iconquery lines are written in. QRgb keeps
// alpha in its top byte, so it is masked off and appended: 0xffff0000 becomes "FF0000FF".
QString hexColour(QRgb c)
{
    return QStringLiteral("%1%2")
        .arg(c & 0xffffff, 6, 16, QLatin1Char('0'))
        .arg(qAlpha(c), 2, 16, QLatin1Char('0'))
        .toUpper();
}

// Wine programs end lines with CR LF, so the CRs go first and the trim then drops the final
// newline. Empty output still gives a list with one empty string, which is why callers check the
// exit code before they look at the lines.
QStringList wineLines(const ProcessResult &r)
{
    return QString::fromUtf8(r.out).remove(QLatin1Char('\r')).trimmed().split(QLatin1Char('\n'));
}

QStringList structuralWarnings(const QJsonObject &dump)
{
    // pefile's byte-frequency hint is about the solid test icons, not the structure.
    QStringList out;
    for (const QJsonValue &w : dump.value(QStringLiteral("warnings")).toArray())
        if (!w.toString().startsWith(QLatin1String("Byte 0x")))
            out << w.toString();
    return out;
}

// Resources an icon, version, manifest and string 200 edit must leave as they were.
QStringList untouchedRows(const QJsonObject &dump)
{
    // Both dumps, before and after the edit, go through this filter and the remaining rows are
    // compared in order. A resource that is lost, added or changed outside the edited types
    // therefore fails the comparison.
    QStringList out;
    for (const QString &row : resourceRows(dump)) {
        const QString type = row.section(QLatin1Char('|'), 0, 0);
        // Strings are stored in blocks of 16 and numbered from 1, so string 200 lies in block 200
        // / 16 + 1 = 13 of type 6 (RT_STRING). The closing bar in the prefix keeps a block such as
        // 130 from matching.
        if (rowKey(row).startsWith(QLatin1String("6|13|")))
            continue; // the string block 200 lands in
        // These are RT_ICON, RT_GROUP_ICON, RT_VERSION and RT_MANIFEST, the types the edit in
        // editReadsBack rewrites. Their contents are checked there by wrestool, extract-icon and
        // Wine instead.
        if (type != QLatin1String("3") && type != QLatin1String("14") && type != QLatin1String("16")
            && type != QLatin1String("24"))
            out << row;
    }
    return out;
}

} // namespace

// The tests that edit copy a mingw-built program into a work folder of their own and run the tool
// there, so the fixtures stay as built and relative names such as colours.ico resolve in that
// folder. The exit code is checked first, with the tool's stderr as the failure message; then the
// file is read back by programs that share no code with the tool, or compared with its earlier
// bytes. What needs a helper program is skipped where that helper is missing.
class EditCliTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void editReadsBack_data();
    void editReadsBack();
    void warnsWhenAnotherGroupStaysShown_data();
    void warnsWhenAnotherGroupStaysShown();
    void keepsOtherGroupsImages();
    void imageBecomesMultiSizeIcon();
    void refusesBadInput_data();
    void refusesBadInput();
    void versionReadsFixedAndStrings();
    void editsSeveralFilesReportingEach_data();
    void editsSeveralFilesReportingEach();
    void dryRunWritesNothing();
    void outputLeavesTheInputAlone_data();
    void outputLeavesTheInputAlone();

private:
    // Set once in initTestCase and read by the tests afterwards. While it is false, editReadsBack
    // and imageBecomesMultiSizeIcon still run their other checks and skip at the point where Wine
    // is needed.
    bool m_wine = false;
};

void EditCliTest::initTestCase()
{
    // A QSKIP in initTestCase skips the whole class, so fx_gui64.exe can be copied further on
    // without a check of its own. Tests that use other fixtures look for those themselves.
    if (cli().isEmpty() || !QFileInfo::exists(winBin(QStringLiteral("fx_gui64.exe"))))
        QSKIP("kvt-appinfo or the mingw-built fixtures are missing");
    // iconquery.exe is the one Windows helper looked for. verquery.exe and restool.exe are then
    // run on the strength of this flag, so the helpers have to be built together.
    m_wine =
        !env("KVT_WINE").isEmpty() && QFileInfo::exists(winBin(QStringLiteral("iconquery.exe")));
}

void EditCliTest::warnsWhenAnotherGroupStaysShown_data()
{
    QTest::addColumn<QString>("group"); // --icon-group
    QTest::addColumn<QByteArray>("warning"); // empty: nothing on stderr
    QTest::newRow("the shown group") << QStringLiteral("MAINICON") << QByteArray();
    QTest::newRow("a later group")
        << QStringLiteral("SECOND")
        << QByteArray(
               "still shows its group icon \"MAINICON\" first: the shell takes the "
               "first group icon of the file, and the new group icon \"SECOND\" comes after it\n");
}

// Replaces one of two groups and looks at stderr alone. Editing the group that comes first must be
// silent, while editing the later one succeeds too but warns that the shell will go on showing the
// first.
void EditCliTest::warnsWhenAnotherGroupStaysShown()
{
    QFETCH(QString, group);
    QFETCH(QByteArray, warning);
    const QString file = QStringLiteral("fx_shared64.exe"); // MAINICON, then SECOND
    if (!QFileInfo::exists(winBin(file)))
        QSKIP("fixture missing");
    ScopedWorkDir dir;
    const QString exe = dir.file(file);
    QVERIFY(QFile::copy(winBin(file), exe));
    QVERIFY(writeAll(dir.file(QStringLiteral("colours.ico")), colourIco()));
    const ProcessResult r =
        run(cli(),
            {QStringLiteral("edit"), exe, QStringLiteral("--icon"), QStringLiteral("colours.ico"),
             QStringLiteral("--icon-group"), group},
            dir.path());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    if (warning.isEmpty()) {
        QVERIFY2(r.err.isEmpty(), r.err.constData());
    } else {
        QVERIFY2(r.err.contains(": warning: "), r.err.constData());
        QVERIFY2(r.err.contains(warning), r.err.constData());
        // One newline in the whole of stderr means the warning is a single line and nothing else
        // was reported beside it.
        QCOMPARE(r.err.count('\n'), 1);
    }
}

// Each row is a differently built program, and the same set of edits is applied to it. The group
// column is the name under which the new icon must be found afterwards; for the file without
// resources the tool has to create that group, as "1".
void EditCliTest::editReadsBack_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("group"); // the shown group, as wrestool names it
    QTest::addColumn<int>("manifestId");
    QTest::addColumn<bool>("manifestFile"); // --manifest instead of --execution-level
    const QString idi = QStringLiteral("IDI_ICON1"), main = QStringLiteral("MAINICON");
    QTest::newRow("Qt-style IDI_ICON1, 1033")
        << QStringLiteral("fx_gui64.exe") << idi << 1 << false;
    QTest::newRow("PE32") << QStringLiteral("fx_gui32.exe") << idi << 1 << true;
    QTest::newRow("windres MAINICON") << QStringLiteral("fx_mainicon64.exe") << main << 1 << false;
    QTest::newRow("groups sharing images")
        << QStringLiteral("fx_shared64.exe") << main << 1 << true;
    QTest::newRow("no resources") << QStringLiteral("fx_console64.exe") << QStringLiteral("1") << 1
                                  << false;
    // The manifest of a DLL is expected under id 2, where Windows looks for it, while the rows for
    // programs use id 1.
    QTest::newRow("DLL") << QStringLiteral("fx_dll64.dll") << main << 2 << false;
    QTest::newRow("appended data") << QStringLiteral("fx_appended64.exe") << idi << 1 << true;
    QTest::newRow("signed") << QStringLiteral("fx_signed64.exe") << idi << 1 << false;
    QTest::newRow("unstripped") << QStringLiteral("fx_debug64.exe") << main << 1 << false;
    QTest::newRow("data after resources")
        << QStringLiteral("fx_data_after64.exe") << main << 1 << true;
    QTest::newRow("German, two string tables")
        << QStringLiteral("fx_versions64.exe") << QStringLiteral("1") << 1 << false;
}

// One command makes all the edits at once, so they have to work together in a single rewrite of
// the resources. The result is then read in turn by pefile, wrestool, the tool's own extract-icon
// and, where Wine is present, the Windows API.
void EditCliTest::editReadsBack()
{
    QFETCH(QString, file);
    QFETCH(QString, group);
    QFETCH(int, manifestId);
    QFETCH(bool, manifestFile);
    if (!QFileInfo::exists(winBin(file)) || env("KVT_WRESTOOL").isEmpty()
        || env("KVT_PYTHON3").isEmpty())
        QSKIP("fixture, wrestool or pefile missing");
    ScopedWorkDir dir;
    const QString exe = dir.file(file);
    QVERIFY(QFile::copy(winBin(file), exe));
    // This baseline must be taken before the edit, since the tool changes the file in place. The
    // checksum, the untouched resources, the overlay and the symbol table are all judged against
    // it.
    const QJsonObject before = dumpPe(exe);
    QVERIFY(!before.isEmpty());
    const QByteArray ico = colourIco();
    QVERIFY(writeAll(dir.file(QStringLiteral("colours.ico")), ico));
    QVERIFY(writeAll(
        dir.file(QStringLiteral("app.manifest")),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">"
        "<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>"
        "<requestedExecutionLevel level=\"highestAvailable\" uiAccess=\"false\"/>"
        "</requestedPrivileges></security></trustInfo></assembly>\n"));
    // The icon and manifest are given as bare names and found through the work folder passed to
    // run. String 200 has a non-ASCII letter, so its encoding is tested along with its id.
    QStringList args {QStringLiteral("edit"),
                      exe,
                      QStringLiteral("--icon"),
                      QStringLiteral("colours.ico"),
                      QStringLiteral("--file-version"),
                      QStringLiteral("3.1.4.1"),
                      QStringLiteral("--product-version"),
                      QStringLiteral("2.7.1.8"),
                      QStringLiteral("--string"),
                      QStringLiteral("200=zweihundert \u00fc")};
    for (const QString &k : kVersionKeys)
        args << QStringLiteral("--version-string") << k + QLatin1Char('=') + versionValue(k);
    args << (manifestFile ? QStringLiteral("--manifest") : QStringLiteral("--execution-level"))
         << (manifestFile ? QStringLiteral("app.manifest")
                          : QStringLiteral("requireAdministrator"));
    if (file == QLatin1String("fx_signed64.exe")) // refused unless told what to do with it
        args << QStringLiteral("--remove-signature");
    const ProcessResult r = run(cli(), args, dir.path());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    // Success alone is not enough: an edit of the shown icon group has nothing to warn about, so a
    // stray line on stderr fails the row.
    QVERIFY2(r.err.isEmpty(), r.err.constData());

    // pefile: sound, checksum as the rule keeps it, everything not edited kept byte for byte.
    const QJsonObject after = dumpPe(exe);
    QVERIFY(!after.isEmpty());
    const QStringList warnings = structuralWarnings(after);
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    const QString checksum = checksumRuleBroken(before, after);
    QVERIFY2(checksum.isEmpty(), qPrintable(checksum));
    // Compares the complete filtered lists, which also covers files without other resources: two
    // empty lists are equal.
    QCOMPARE(untouchedRows(after), untouchedRows(before));
    QCOMPARE(after.value(QStringLiteral("overlay_sha256")),
             before.value(QStringLiteral("overlay_sha256")));
    // The value itself may change when the file is laid out anew, so only its being zero or not is
    // compared: a symbol table that was there must still be there, and none may appear.
    QCOMPARE(after.value(QStringLiteral("symbol_table")).toInt() != 0,
             before.value(QStringLiteral("symbol_table")).toInt() != 0);

    // wrestool's shown group, extract-icon's output and the input: the same ICO.
    QCOMPARE(wrestoolGroup(exe, group).toHex(), ico.toHex());
    // No --icon-group is given, so this also checks that the tool takes the same group for the
    // shown one as the row names for wrestool.
    const ProcessResult x =
        run(cli(), {QStringLiteral("extract-icon"), exe, QStringLiteral("out.ico")}, dir.path());
    QVERIFY2(x.exitCode == 0, x.err.constData());
    QCOMPARE(readAll(dir.file(QStringLiteral("out.ico"))).toHex(), ico.toHex());

    // The skip stands this late on purpose of coverage: a failure in the checks above ends the
    // test before it is reached, so a skipped row has still passed those checks.
    if (!m_wine)
        QSKIP("Wine or the mingw-built test programs are missing");
    const QString verquery = winBin(QStringLiteral("verquery.exe"));
    ProcessResult w =
        runWine(QStringList {verquery, QStringLiteral("version"), exe} + kVersionKeys
                    + QStringList {QStringLiteral("FileVersion"), QStringLiteral("ProductVersion")},
                dir.path());
    QVERIFY2(w.exitCode == 0, w.out.constData());
    const QStringList lines = wineLines(w);
    QCOMPARE(lines.value(0), QStringLiteral("file 3.1.4.1"));
    QCOMPARE(lines.value(1), QStringLiteral("product 2.7.1.8"));
    // Collects the language and code page keys to look under. "translation " is 12 characters
    // long, so mid(12) leaves a key such as 040904B0. Where the file names no translation, that
    // key is assumed: US English (0409) with Unicode text (04B0).
    QStringList tables;
    for (const QString &l : lines)
        if (l.startsWith(QLatin1String("translation ")))
            tables << (l == QLatin1String("translation none") ? QStringLiteral("040904B0")
                                                              : l.mid(12));
    // Without this, an empty list would let the loop below pass with nothing compared.
    QVERIFY(!tables.isEmpty());
    // The edit must reach each listed string table, not just the first. The German fixture with
    // two tables is the row where an edit of one table alone would be caught.
    for (const QString &t : qAsConst(tables)) {
        for (const QString &k : kVersionKeys)
            QVERIFY2(lines.contains(t + QLatin1Char(' ') + k + QLatin1Char('=') + versionValue(k)),
                     qPrintable(lines.join(QLatin1Char('\n'))));
        // The command sets no FileVersion or ProductVersion string, only the numeric options.
        // These two lines check that the tool writes the strings along with the fixed numbers, so
        // the two cannot disagree.
        QVERIFY(lines.contains(t + QStringLiteral(" FileVersion=3.1.4.1")));
        QVERIFY(lines.contains(t + QStringLiteral(" ProductVersion=2.7.1.8")));
    }

    w = runWine({verquery, QStringLiteral("strings"), exe, QStringLiteral("200")}, dir.path());
    QVERIFY2(w.exitCode == 0, w.out.constData());
    QCOMPARE(wineLines(w), QStringList {QStringLiteral("200=zweihundert \u00fc")});

    w = runWine({verquery, QStringLiteral("manifest"), exe, QString::number(manifestId)},
                dir.path());
    QVERIFY2(w.exitCode == 0, w.out.constData());
    // Either way the level comes from this edit: "highestAvailable" stands in the manifest file
    // written above, "requireAdministrator" is the value given to --execution-level.
    QVERIFY2(w.out.contains(manifestFile ? "level=\"highestAvailable\""
                                         : "level=\"requireAdministrator\""),
             w.out.constData());

    // What Explorer shows: large and small from the matching images, and each size asked for.
    w = runWine({winBin(QStringLiteral("iconquery.exe")), exe, QStringLiteral("16"),
                 QStringLiteral("32"), QStringLiteral("48"), QStringLiteral("256")},
                dir.path());
    QVERIFY2(w.exitCode == 0, w.out.constData());
    // Looks the colour up by size, so the expected lines follow kColours. Size 32 gives
    // "00FF00FF", which means the 32 pixel image was used as it is; a scaled neighbour would show
    // its own colour.
    auto colourOf = [](int size) {
        for (const Sized &s : kColours)
            if (s.size == size)
                return hexColour(s.colour);
        return QString();
    };
    QCOMPARE(wineLines(w), (QStringList {QStringLiteral("large 32x32 ") + colourOf(32),
                                         QStringLiteral("small 16x16 ") + colourOf(16),
                                         QStringLiteral("16 16x16 ") + colourOf(16),
                                         QStringLiteral("32 32x32 ") + colourOf(32),
                                         QStringLiteral("48 48x48 ") + colourOf(48),
                                         QStringLiteral("256 256x256 ") + colourOf(256)}));
}

// The two groups of this fixture share icon images, so replacing one group by overwriting or
// deleting its images would damage the other. The test replaces first one and then the other, and
// each time compares the group that was not named byte for byte.
void EditCliTest::keepsOtherGroupsImages()
{
    const QString file = QStringLiteral("fx_shared64.exe");
    if (!QFileInfo::exists(winBin(file)) || env("KVT_WRESTOOL").isEmpty())
        QSKIP("fixture or wrestool missing");
    ScopedWorkDir dir;
    const QString exe = dir.file(file);
    QVERIFY(QFile::copy(winBin(file), exe));
    const QByteArray second = wrestoolGroup(exe, QStringLiteral("SECOND"));
    // Offset 4 of an ICO holds the number of images. The check makes sure that wrestool really
    // returned a group with two images, so that the later comparison with `second` means
    // something.
    QCOMPARE(qFromLittleEndian<quint16>(second.constData() + 4), quint16(2));
    const QByteArray ico = colourIco();
    QVERIFY(writeAll(dir.file(QStringLiteral("colours.ico")), ico));
    ProcessResult r =
        run(cli(),
            {QStringLiteral("edit"), exe, QStringLiteral("--icon"), QStringLiteral("colours.ico")},
            dir.path());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(wrestoolGroup(exe, QStringLiteral("MAINICON")).toHex(), ico.toHex());
    QCOMPARE(wrestoolGroup(exe, QStringLiteral("SECOND")).toHex(), second.toHex());
    // The same through extract-icon, with the group named in any case.
    r = run(cli(),
            {QStringLiteral("extract-icon"), exe, QStringLiteral("second.ico"),
             QStringLiteral("--icon-group"), QStringLiteral("second")},
            dir.path());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(readAll(dir.file(QStringLiteral("second.ico"))).toHex(), second.toHex());

    // --icon-group replaces the other group instead; MAINICON stays as it now is.
    r = run(cli(),
            {QStringLiteral("edit"), exe, QStringLiteral("--icon"),
             winBin(QStringLiteral("../tests/pe/fixtures/small.ico")),
             QStringLiteral("--icon-group"), QStringLiteral("SECOND")},
            dir.path());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    // Here the expected bytes come from the file given to --icon, while MAINICON must still hold
    // the icon from the first edit and not the one the fixture was built with.
    QCOMPARE(wrestoolGroup(exe, QStringLiteral("SECOND")).toHex(),
             readAll(winBin(QStringLiteral("../tests/pe/fixtures/small.ico"))).toHex());
    QCOMPARE(wrestoolGroup(exe, QStringLiteral("MAINICON")).toHex(), ico.toHex());
}

// Gives the tool a PNG instead of an ICO and takes the resulting icon apart twice: by hand, to
// check the directory, headers and mask, and through Qt's ICO reader, to check the pixels.
void EditCliTest::imageBecomesMultiSizeIcon()
{
    if (!QFileInfo::exists(winBin(QStringLiteral("fx_gui64.exe"))))
        QSKIP("fixture missing");
    ScopedWorkDir dir;
    const QString exe = dir.file(QStringLiteral("app.exe"));
    QVERIFY(QFile::copy(winBin(QStringLiteral("fx_gui64.exe")), exe));
    // Twice as wide as high: red left half, blue right half.
    QImage wide(400, 200, QImage::Format_ARGB32);
    wide.fill(0xffff0000);
    // The temporary painter is destroyed at the end of the statement, so painting is finished
    // before the image is saved on the next line.
    QPainter(&wide).fillRect(200, 0, 200, 200, QColor(0, 0, 255));
    QVERIFY(wide.save(dir.file(QStringLiteral("wide.png")), "PNG"));
    ProcessResult r = run(
        cli(), {QStringLiteral("edit"), exe, QStringLiteral("--icon"), QStringLiteral("wide.png")},
        dir.path());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    r = run(cli(), {QStringLiteral("extract-icon"), exe, QStringLiteral("out.ico")}, dir.path());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const QByteArray ico = readAll(dir.file(QStringLiteral("out.ico")));
    QCOMPARE(qFromLittleEndian<quint16>(ico.constData() + 4), quint16(7));

    const QList<int> sizes {16, 24, 32, 48, 64, 128, 256};
    QImageReader reader(dir.file(QStringLiteral("out.ico")), "ico");
    QCOMPARE(reader.imageCount(), 7);
    for (int k = 0; k < 7; ++k) {
        const int s = sizes[k];
        // The directory has a 6-byte header and 16 bytes per image, so the entry for k = 2 starts
        // at byte 38. Byte 0 of the entry is the width, which cannot hold 256 and stores it as 0;
        // hence the mask in the next check.
        const char *e = ico.constData() + 6 + 16 * k;
        QCOMPARE(int(uchar(e[0])), s & 0xff);
        // The entry stores the length of the image at offset 8 and its position in the file at
        // offset 12. mid takes the position first, so the two are read in reverse order.
        const QByteArray data = ico.mid(int(qFromLittleEndian<quint32>(e + 12)),
                                        int(qFromLittleEndian<quint32>(e + 8)));
        if (s == 256) {
            QVERIFY(data.startsWith("\x89PNG\r\n\x1a\n"));
        } else {
            QCOMPARE(qFromLittleEndian<quint32>(data.constData()), 40u);
            // The height in an icon's DIB header counts the colour rows and the mask rows
            // together, so the 48 pixel image says 96.
            QCOMPARE(qFromLittleEndian<qint32>(data.constData() + 8), 2 * s);
            QCOMPARE(qFromLittleEndian<quint16>(data.constData() + 14), quint16(32));
            const int maskRow = (s + 31) / 32 * 4;
            // Header, pixels and padded mask must fill the data exactly. For size 16 that is 40 +
            // 1024 + 16 * 4 = 1128 bytes, for size 48 it is 40 + 9216 + 48 * 8 = 9640.
            QCOMPARE(data.size(), 40 + s * s * 4 + s * maskRow);
            // The AND mask marks the transparent top row (stored last) and not the middle.
            const QByteArray mask = data.right(s * maskRow);
            // Bit 0x80 is the leftmost pixel of a mask row. With rows stored from the bottom up,
            // the top row of a 16 pixel image starts at 15 * 4 = 60; the row in the middle must be
            // clear, because the picture covers it from edge to edge.
            QCOMPARE(uchar(mask.at((s - 1) * maskRow)) & 0x80, 0x80);
            QCOMPARE(uchar(mask.at((s / 2) * maskRow)) & 0x80, 0);
        }
        QVERIFY(reader.jumpToImage(k));
        const QImage img = reader.read().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(img.size(), QSize(s, s));
        // Aspect kept and centred: transparent bands above and below, red left, blue right.
        QCOMPARE(qAlpha(img.pixel(s / 2, 0)), 0);
        QCOMPARE(qAlpha(img.pixel(s / 2, s - 1)), 0);
        QCOMPARE(img.pixel(1, s / 2), 0xffff0000u);
        QCOMPARE(img.pixel(s - 2, s / 2), 0xff0000ffu);
        // The picture is twice as wide as high, so it fills s / 2 rows with a band of s / 4 above
        // and below. At size 16 it covers rows 4 to 11: row 3 must be clear and row 5 opaque. The
        // edge row itself is left unchecked.
        QCOMPARE(qAlpha(img.pixel(1, s / 4 - 1)), 0);
        QCOMPARE(qAlpha(img.pixel(1, s / 4 + 1)), 255);
        // Scaled smoothly: the seam between the halves blends for the larger sizes.
        if (s >= 64) {
            bool blended = false;
            for (int x = s / 2 - 2; x <= s / 2 + 1; ++x) {
                const QRgb p = img.pixel(x, s / 2);
                blended |= qRed(p) > 0 && qBlue(p) > 0;
            }
            QVERIFY2(blended || s % 2 == 0, qPrintable(QString::number(s)));
        }
    }
    if (!m_wine)
        QSKIP("Wine or the mingw-built test programs are missing");
    const ProcessResult w =
        runWine({winBin(QStringLiteral("iconquery.exe")), exe, QStringLiteral("256")}, dir.path());
    QVERIFY2(w.exitCode == 0, w.out.constData());
    const QStringList lines = wineLines(w);
    // iconquery reports the large and small icons before the one size asked for, which makes three
    // lines. The prefixes stop before the colour, so this checks that Windows finds usable images
    // of these sizes and not what they show.
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[0].startsWith(QLatin1String("large 32x32 ")), w.out.constData());
    QVERIFY2(lines[1].startsWith(QLatin1String("small 16x16 ")), w.out.constData());
    QVERIFY2(lines[2].startsWith(QLatin1String("256 256x256 ")), w.out.constData());
}

// Rows differ in where the bad data sits: in a resource already inside the executable, in a file
// given to the tool, or on the command line. Exit code 1 marks input that cannot be used, 2 a
// command line that is wrong in itself. A row without a reason checks the form of the error but
// not its wording.
void EditCliTest::refusesBadInput_data()
{
    QTest::addColumn<QByteArray>("version"); // RT_VERSION 1 put into the file first, if any
    QTest::addColumn<QByteArray>("manifest"); // RT_MANIFEST 1 put into the file first, if any
    QTest::addColumn<QStringList>("args"); // after "edit EXE"; "@in" is a file holding `input`
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("reason"); // part of the one-line error

    // A version resource like windres writes: header, key, fixed info, a StringFileInfo.
    QByteArray good;
    {
        // UTF-16 with the low byte first and a two-byte terminator, as version resources store
        // keys and text: "X" becomes 58 00 00 00.
        auto u16 = [](const QString &s) {
            QByteArray b;
            for (const QChar c : s)
                b.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
            return b.append('\0').append('\0');
        };
        // Lays out one node of the version tree: three 16-bit fields (total length, value length,
        // type), the key, the value and the children, with padding to 4 bytes before the value and
        // before the children. The length is filled in last, when the size is known. The caller
        // passes valueLen because its unit varies: bytes for the fixed info, 16-bit characters for
        // text.
        auto block = [](const QByteArray &key, const QByteArray &value, quint16 valueLen,
                        quint16 type, const QByteArray &children) {
            QByteArray b(6, '\0');
            b += key;
            while (b.size() % 4)
                b += '\0';
            b += value;
            while (b.size() % 4)
                b += '\0';
            b += children;
            return withU16(withU16(withU16(b, 0, quint16(b.size())), 2, valueLen), 4, type);
        };
        // The first two fields form the signature 0xFEEF04BD, low half first, and the 1 at offset
        // 6 makes the structure version 1.0. The file and product versions stay zero.
        const QByteArray fixed =
            withU16(withU16(withU16(QByteArray(52, '\0'), 0, 0x04BD), 2, 0xFEEF), 6, 1);
        const QByteArray str =
            block(u16(QStringLiteral("CompanyName")), u16(QStringLiteral("X")), 2, 1, {});
        const QByteArray table = block(u16(QStringLiteral("040904B0")), {}, 0, 1, str);
        const QByteArray sfi = block(u16(QStringLiteral("StringFileInfo")), {}, 0, 1, table);
        good = block(u16(QStringLiteral("VS_VERSION_INFO")), fixed, 52, 0, sfi);
    }
    // The root has 6 bytes of header and 32 of key, padded to 40, and then 52 of fixed info: 40 +
    // 52 = 92. The offsets below rest on this layout, so a change to the keys or values of `good`
    // means working them out again.
    const int sfiAt = 92; // after the root's header, key and fixed info
    // `good` has 188 bytes, so the StringFileInfo block really takes 188 - 92 = 96. Here it claims
    // 104, which is 8 bytes beyond the end of the root.
    const QByteArray pastParent = withU16(good, sfiAt, quint16(good.size() - sfiAt + 8));
    // A length of 4 is less than the block's own 6-byte header.
    const QByteArray tooShort = withU16(good, sfiAt, 4);
    // The root claims 228 bytes in a resource of 188, so trusting it would mean reading past the
    // data.
    const QByteArray rootPast = withU16(good, 0, quint16(good.size() + 40));
    // The CompanyName string's length made odd: its text no longer fills whole characters.
    const int strAt = sfiAt + 36 + 24;
    // The string block starts at 92 + 36 + 24 = 152, after the headers and keys of the two blocks
    // around it. Its length goes from 36 to 35, and as the text begins 32 bytes into the block, 3
    // bytes are left for it.
    const QByteArray oddText =
        withU16(good, strAt, quint16(qFromLittleEndian<quint16>(good.constData() + strAt) - 1));

    // Changing one string means reading the existing version resource first, so this edit has to
    // run into the damage.
    const QStringList version {QStringLiteral("--version-string"), QStringLiteral("CompanyName=Y")};
    QTest::newRow("version length past its parent")
        << pastParent << QByteArray() << version << QByteArray() << 1 << QString();
    QTest::newRow("version block too short")
        << tooShort << QByteArray() << version << QByteArray() << 1 << QString();
    QTest::newRow("version root past the resource")
        << rootPast << QByteArray() << version << QByteArray() << 1 << QString();
    QTest::newRow("version text of odd size")
        << oddText << QByteArray() << version << QByteArray() << 1 << QString();
    QTest::newRow("manifest file not XML")
        << QByteArray() << QByteArray()
        << QStringList {QStringLiteral("--manifest"), QStringLiteral("@in")}
        << QByteArray("hello, not xml") << 1 << QStringLiteral("manifest");
    QTest::newRow("manifest file unclosed")
        << QByteArray() << QByteArray()
        << QStringList {QStringLiteral("--manifest"), QStringLiteral("@in")}
        << QByteArray(
               "<?xml version=\"1.0\"?><assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\">")
        << 1 << QStringLiteral("manifest");
    QTest::newRow("level in a stored manifest that is not XML")
        << QByteArray() << QByteArray("<assembly><oops</assembly>")
        << QStringList {QStringLiteral("--execution-level"), QStringLiteral("asInvoker")}
        << QByteArray() << 1 << QStringLiteral("manifest");
    QTest::newRow("icon neither ICO nor image")
        << QByteArray() << QByteArray()
        << QStringList {QStringLiteral("--icon"), QStringLiteral("@in")}
        << QByteArray("not an image at all") << 1 << QStringLiteral("icon");
    // The directory takes 6 + 5 * 16 = 86 bytes, so 200 bytes hold a complete directory whose
    // images are missing: the pixels of the 16 pixel image alone need 1024.
    QTest::newRow("icon ICO cut short")
        << QByteArray() << QByteArray()
        << QStringList {QStringLiteral("--icon"), QStringLiteral("@in")} << colourIco().left(200)
        << 1 << QStringLiteral("ICO");
    QByteArray cursor = colourIco();
    // Bytes 2 and 3 of the header are the type: 1 for an icon, 2 for a cursor. The rest stays
    // valid, so the type is the one thing to object to.
    cursor[2] = 2;
    QTest::newRow("icon is a cursor")
        << QByteArray() << QByteArray()
        << QStringList {QStringLiteral("--icon"), QStringLiteral("@in")} << cursor << 1
        << QStringLiteral("cursor");
    QTest::newRow("missing icon file")
        << QByteArray() << QByteArray()
        << QStringList {QStringLiteral("--icon"), QStringLiteral("nowhere.ico")} << QByteArray()
        << 1 << QStringLiteral("nowhere.ico");
    // A version part is stored in 16 bits, so 65535 is the highest that fits. 65536 must be
    // refused and not wrap round to 0.
    QTest::newRow("version part too large")
        << QByteArray() << QByteArray()
        << QStringList {QStringLiteral("--file-version"), QStringLiteral("1.2.3.65536")}
        << QByteArray() << 2 << QStringLiteral("--file-version");
    QTest::newRow("string without id")
        << QByteArray() << QByteArray()
        << QStringList {QStringLiteral("--string"), QStringLiteral("abc")} << QByteArray() << 2
        << QStringLiteral("--string");
    QTest::newRow("unknown execution level")
        << QByteArray() << QByteArray()
        << QStringList {QStringLiteral("--execution-level"), QStringLiteral("root")} << QByteArray()
        << 2 << QStringLiteral("--execution-level");
    QTest::newRow("group without icon")
        << QByteArray() << QByteArray()
        << QStringList {QStringLiteral("--icon-group"), QStringLiteral("X")} << QByteArray() << 2
        << QStringLiteral("--icon-group");
    // The icon is valid here, which leaves the unknown group name as the reason for the refusal.
    QTest::newRow("no such group")
        << QByteArray() << QByteArray()
        << QStringList {QStringLiteral("--icon"), QStringLiteral("@in"),
                        QStringLiteral("--icon-group"), QStringLiteral("NOPE")}
        << colourIco() << 1 << QStringLiteral("NOPE");
    QTest::newRow("nothing to edit") << QByteArray() << QByteArray() << QStringList()
                                     << QByteArray() << 2 << QStringLiteral("nothing");
}

// Runs a row in three steps: plant the damage, if the row has a stored resource; run the edit;
// then check that the tool explained itself and left the executable and the folder as they were.
void EditCliTest::refusesBadInput()
{
    QFETCH(QByteArray, version);
    QFETCH(QByteArray, manifest);
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(QString, reason);
    ScopedWorkDir dir;
    const QString exe = dir.file(QStringLiteral("app.exe"));
    QVERIFY(QFile::copy(winBin(QStringLiteral("fx_gui64.exe")), exe));
    // QFile::copy carries the permissions of the source over, so the copy is made writable here
    // for the resource update. It also means that a refusal cannot come from a read-only file.
    QFile::setPermissions(exe, QFile::ReadOwner | QFile::WriteOwner);
    if (!version.isEmpty() || !manifest.isEmpty()) {
        // Put the malformed resource in with Windows' own resource update, under Wine.
        if (!m_wine)
            QSKIP("Wine missing: the malformed resource is written with Windows' resource update");
        QVERIFY(
            writeAll(dir.file(QStringLiteral("res.bin")), version.isEmpty() ? manifest : version));
        // The arguments after the file are type, name and language: 24 is a manifest, 16 a version
        // resource. The rows fill at most one of the two columns, so testing `version` is enough
        // to tell which one is meant.
        const ProcessResult w = runWine(
            {winBin(QStringLiteral("restool.exe")), QStringLiteral("update"), exe,
             version.isEmpty() ? QStringLiteral("24") : QStringLiteral("16"), QStringLiteral("1"),
             QStringLiteral("1033"), dir.file(QStringLiteral("res.bin"))},
            dir.path());
        QVERIFY2(w.exitCode == 0, w.out.constData());
    }
    if (!input.isEmpty())
        QVERIFY(writeAll(dir.file(QStringLiteral("in")), input));
    args.replaceInStrings(QStringLiteral("@in"), QStringLiteral("in"));
    // Read after the resource was planted, so the comparison below covers what the tool did and
    // not the preparation.
    const QByteArray beforeBytes = readAll(exe);
    const ProcessResult r =
        run(cli(), QStringList {QStringLiteral("edit"), exe} + args, dir.path());
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY(r.out.isEmpty());
    const QList<QByteArray> lines = r.err.trimmed().split('\n');
    // Errors with exit code 1 must be one line with the tool's prefix. Usage errors (2) may run
    // over several lines, but the reason has to stand in the first one in both cases.
    if (exitCode == 1) {
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith("kvt-appinfo: error: "), r.err.constData());
    }
    QVERIFY2(QString::fromUtf8(lines.first()).contains(reason), r.err.constData());
    QCOMPARE(readAll(exe), beforeBytes);
    // Counts app.exe, the file "in" where the row has input, and res.bin where a resource was
    // planted; a negated isEmpty adds 1 or 0. The unclosed manifest file gives 2, for example. A
    // temporary or hidden file left behind by the tool makes the count too high.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(),
             input.isEmpty() ? 1 + !version.isEmpty() + !manifest.isEmpty()
                             : 2 + !version.isEmpty() + !manifest.isEmpty());
    // Reading must refuse the damaged resource as well, with one line, and not print whatever part
    // of it could be parsed.
    if (!version.isEmpty()) {
        const ProcessResult v = run(cli(), {QStringLiteral("version"), exe}, dir.path());
        QCOMPARE(v.exitCode, 1);
        QVERIFY2(v.err.startsWith("kvt-appinfo: error: ") && v.err.count('\n') == 1,
                 v.err.constData());
    }
}

// Reads the fixture where it lies, since nothing is written. pefile parses the same resource on
// its own, so the expected values are not repeated here and stay right if the fixture is rebuilt
// with others.
void EditCliTest::versionReadsFixedAndStrings()
{
    const QString file = QStringLiteral("fx_versions64.exe");
    if (!QFileInfo::exists(winBin(file)) || env("KVT_PYTHON3").isEmpty())
        QSKIP("fixture or pefile missing");
    ScopedWorkDir dir;
    const ProcessResult r =
        run(cli(), {QStringLiteral("version"), winBin(file), QStringLiteral("--json")}, dir.path());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const QJsonObject o = QJsonDocument::fromJson(r.out).object();
    // pefile's reading of the same resource.
    const ProcessResult p = run(
        env("KVT_PYTHON3"),
        {QStringLiteral("-c"),
         QStringLiteral("import json,sys,pefile\n"
                        "pe=pefile.PE(sys.argv[1])\n"
                        "f=pe.VS_FIXEDFILEINFO[0]\n"
                        "t=[]\n"
                        "for fi in pe.FileInfo[0]:\n"
                        "  if fi.Key==b'StringFileInfo':\n"
                        "    for st in fi.StringTable:\n"
                        "      t.append([st.LangID.decode(),[[k.decode(),v.decode()] for k,v in "
                        "st.entries.items()]])\n"
                        "print(json.dumps({'file':'%d.%d.%d.%d'%(f.FileVersionMS>>16,f."
                        "FileVersionMS&0xffff,f.FileVersionLS>>16,f.FileVersionLS&0xffff),"
                        "'product':'%d.%d.%d.%d'%(f.ProductVersionMS>>16,f.ProductVersionMS&0xffff,"
                        "f.ProductVersionLS>>16,f.ProductVersionLS&0xffff),'tables':t}))\n"),
         winBin(file)});
    QVERIFY2(p.exitCode == 0, p.err.constData());
    const QJsonObject ref = QJsonDocument::fromJson(p.out).object();
    const QJsonObject fixed = o.value(QStringLiteral("fixed")).toObject();
    QCOMPARE(fixed.value(QStringLiteral("file_version")).toString(),
             ref.value(QStringLiteral("file")).toString());
    QCOMPARE(fixed.value(QStringLiteral("product_version")).toString(),
             ref.value(QStringLiteral("product")).toString());
    // Both readings are brought to the same form, a pair of table key and strings. The keys are
    // hexadecimal and may differ in case, so they are lowered; the strings are compared as arrays,
    // so their order counts too.
    QJsonArray tables;
    for (const QJsonValue &t : o.value(QStringLiteral("string_tables")).toArray())
        tables.append(QJsonArray {t.toObject().value(QStringLiteral("key")).toString().toLower(),
                                  t.toObject().value(QStringLiteral("strings"))});
    QJsonArray refTables;
    for (const QJsonValue &t : ref.value(QStringLiteral("tables")).toArray())
        refTables.append(QJsonArray {t.toArray().at(0).toString().toLower(), t.toArray().at(1)});
    QCOMPARE(tables, refTables);
    QCOMPARE(o.value(QStringLiteral("translations")).toArray().size(), 2);
}

namespace {
// The file's CompanyName as `version --json` reads it, or empty.
QString companyName(const QString &exe)
{
    const ProcessResult v = run(cli(), {QStringLiteral("version"), QStringLiteral("--json"), exe});
    for (const QJsonValue &t :
         QJsonDocument::fromJson(v.out).object().value(QStringLiteral("string_tables")).toArray())
        for (const QJsonValue &kv : t.toObject().value(QStringLiteral("strings")).toArray())
            if (kv.toArray().at(0).toString() == QLatin1String("CompanyName"))
                return kv.toArray().at(1).toString();
    return QString();
}
} // namespace

void EditCliTest::editsSeveralFilesReportingEach_data()
{
    QTest::addColumn<bool>("json");
    QTest::newRow("text") << false;
    QTest::newRow("--json") << true;
}

// A failure in the middle of a batch must neither stop the files after it nor be hidden by their
// success.
void EditCliTest::editsSeveralFilesReportingEach()
{
    QFETCH(bool, json);
    const QStringList fixtures {QStringLiteral("fx_gui64.exe"),
                                QStringLiteral("fx_mainicon64.exe")};
    for (const QString &f : fixtures)
        if (!QFileInfo::exists(winBin(f)))
            QSKIP("fixtures missing");
    ScopedWorkDir dir;
    QStringList files;
    for (const QString &f : fixtures) {
        files << dir.file(f);
        QVERIFY(QFile::copy(winBin(f), files.last()));
    }
    // A file that is no executable, between the two: reported, and the others still edited.
    const QString text = dir.file(QStringLiteral("notes.txt"));
    QVERIFY(writeAll(text, "not an executable"));
    // Position 1 puts the text file between the two programs, so index 1 is the failure and 0 and
    // 2 are the successes in the checks below.
    files.insert(1, text);
    QVERIFY(writeAll(dir.file(QStringLiteral("colours.ico")), colourIco()));
    QStringList args {QStringLiteral("edit"), QStringLiteral("--icon=colours.ico"),
                      QStringLiteral("--version-string"), QStringLiteral("CompanyName=ACME")};
    if (json)
        args << QStringLiteral("--json");
    const ProcessResult r = run(cli(), args + files, dir.path());
    // One failed file is enough for exit code 1, although the other two were edited.
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(readAll(text), QByteArray("not an executable"));
    QCOMPARE(companyName(files.at(0)), QStringLiteral("ACME"));
    QCOMPARE(companyName(files.at(2)), QStringLiteral("ACME"));
    const QList<QByteArray> errors = r.err.trimmed().split('\n');
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().startsWith("kvt-appinfo: error: cannot edit ")
                 && errors.first().contains("notes.txt"),
             r.err.constData());
    if (!json) {
        const QList<QByteArray> lines = r.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        // Without --json, stdout lists the edited files alone. The two lines belong to files 0 and
        // 2, hence i * 2; the failed one appears on stderr.
        for (int i = 0; i < 2; ++i)
            QVERIFY2(lines.at(i).startsWith(QByteArray(
                         QDir::toNativeSeparators(files.at(i * 2)).toUtf8() + ": icon group")),
                     r.out.constData());
        return;
    }
    QCOMPARE(r.out.count('\n'), 1);
    const QJsonArray results =
        QJsonDocument::fromJson(r.out).object().value(QStringLiteral("files")).toArray();
    // In JSON the failed file keeps its place in the list, so results match the order of the
    // arguments. It has ok false, an error text and no resources, the reverse of the other two.
    QCOMPARE(results.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QJsonObject o = results.at(i).toObject();
        QCOMPARE(o.value(QStringLiteral("file")).toString(), QDir::toNativeSeparators(files.at(i)));
        QCOMPARE(o.value(QStringLiteral("ok")).toBool(), i != 1);
        QCOMPARE(o.value(QStringLiteral("error")).isString(), i == 1);
        QCOMPARE(o.value(QStringLiteral("resources")).toArray().isEmpty(), i == 1);
    }
}

void EditCliTest::dryRunWritesNothing()
{
    const QString file = QStringLiteral("fx_gui64.exe");
    if (!QFileInfo::exists(winBin(file)))
        QSKIP("fixture missing");
    ScopedWorkDir dir;
    const QString exe = dir.file(file);
    QVERIFY(QFile::copy(winBin(file), exe));
    QVERIFY(writeAll(dir.file(QStringLiteral("colours.ico")), colourIco()));
    const QByteArray before = readAll(exe);
    // Hidden entries are included so that a temporary or lock file left by the dry run is noticed.
    // The first listing has to come after colours.ico is written, or that file would count as new.
    const auto entries = [&] {
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden);
    };
    const QStringList filesBefore = entries();
    const ProcessResult r =
        run(cli(),
            {QStringLiteral("edit"), QStringLiteral("--dry-run"), exe, QStringLiteral("--icon"),
             QStringLiteral("colours.ico"), QStringLiteral("--string"), QStringLiteral("300=new")},
            dir.path());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(readAll(exe), before);
    QCOMPARE(entries(), filesBefore);
    // The group is replaced with five images; the string block is new.
    const QString out = QString::fromUtf8(r.out);
    // A group resource has a 6-byte header and 14 bytes per image, two fewer than an ICO entry
    // because it names an id in place of a file offset. Five images give 6 + 14 * 5 = 76 bytes.
    // The old size depends on the fixture and is left open.
    QVERIFY2(out.contains(QRegularExpression(
                 QStringLiteral("would replace RT_GROUP_ICON \"?IDI_ICON1\"? \\(language 1033\\): "
                                "\\d+ -> %1 bytes")
                     .arg(6 + 14 * kColours.size()))),
             r.out.constData());
    // String 300 belongs to block 300 / 16 + 1 = 19. The block is new, so the report must say
    // "add" and give a single size.
    QVERIFY2(out.contains(QRegularExpression(
                 QStringLiteral("would add RT_STRING 19 \\(language \\d+\\): \\d+ bytes"))),
             r.out.constData());
    QVERIFY2(out.contains(QStringLiteral("would add RT_ICON"))
                 || out.contains(QStringLiteral("would replace RT_ICON")),
             r.out.constData());
}

void EditCliTest::outputLeavesTheInputAlone_data()
{
    QTest::addColumn<bool>("outputExists");
    QTest::addColumn<bool>("inputReadOnly");
    QTest::newRow("new output") << false << false;
    QTest::newRow("output replaced") << true << false;
    QTest::newRow("read-only input") << false << true;
}

// With --output the tool reads one file and writes another. The rows cover an output that is new,
// one that replaces an older file, and an input the tool may not write to.
void EditCliTest::outputLeavesTheInputAlone()
{
    QFETCH(bool, outputExists);
    QFETCH(bool, inputReadOnly);
    const QString file = QStringLiteral("fx_gui64.exe");
    if (!QFileInfo::exists(winBin(file)))
        QSKIP("fixture missing");
    ScopedWorkDir dir;
    const QString exe = dir.file(file);
    QVERIFY(QFile::copy(winBin(file), exe));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("out")));
    const QString output = dir.file(QStringLiteral("out/stamped.exe"));
    // The old content is no executable at all, so the edit can succeed only if the tool takes its
    // data from the input.
    if (outputExists)
        QVERIFY(writeAll(output, "an older build"));
    if (inputReadOnly)
        QVERIFY(QFile::setPermissions(exe, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    const QByteArray before = readAll(exe);
    const ProcessResult r =
        run(cli(),
            {QStringLiteral("edit"), exe, QStringLiteral("--output"), output,
             QStringLiteral("--version-string"), QStringLiteral("CompanyName=ACME")},
            dir.path());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QVERIFY2(r.err.isEmpty(), r.err.constData());
    QCOMPARE(readAll(exe), before);
    QCOMPARE(companyName(output), QStringLiteral("ACME"));
    // The report must name the file that was written, not the input it was read from.
    QVERIFY2(r.out.startsWith(QByteArray(QDir::toNativeSeparators(output).toUtf8() + ": ")),
             r.out.constData());
    // Nothing but the output is left in its folder.
    QCOMPARE(QDir(dir.file(QStringLiteral("out")))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList {QStringLiteral("stamped.exe")});
    // Given twice, or with several inputs, it is refused.
    const ProcessResult twice = run(cli(),
                                    {QStringLiteral("edit"), exe, exe, QStringLiteral("--output"),
                                     output, QStringLiteral("--string"), QStringLiteral("1=x")},
                                    dir.path());
    // The same file given twice counts as two inputs. The command is refused as a usage error,
    // because both results would have to go into the one output.
    QCOMPARE(twice.exitCode, 2);
    QVERIFY2(twice.err.contains("--output takes one EXE"), twice.err.constData());
}

QTEST_MAIN(EditCliTest)
#include "tst_edit_cli.moc"
