// SPDX-License-Identifier: MIT
// Manifests (well-formedness, the execution level edit) and string-table blocks, with
// pefile reading the edited files.
#include "edit_test_support_p.h"

using namespace kvt;
using namespace kvt::test;

namespace {

// Encodes as UTF-8, the encoding that Head declares.
Bytes bytesOf(const QString &s)
{
    return fromQt(s.toUtf8());
}

QString textOf(const Bytes &b)
{
    return QString::fromUtf8(toQt(b));
}

// Leaves the assembly element open, so each body appended to it must bring its own end tag. The
// default namespace declared here applies to any unprefixed child that doesn't declare another.
const char *const Head =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">";

} // namespace

// Tests the manifest functions and the string-block functions first on small inputs, where exact
// errors and exact output text can be checked, and then through complete edits of fixture
// programs. In the latter, applyEdits produces the new image, the test saves it, and pefile lists
// its strings or manifests through editDump. Those tests skip when the fixtures or Python are
// missing; the small ones always run.
class ManifestStringsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void rejectsNonXml_data();
    void rejectsNonXml();
    void setsExecutionLevel_data();
    void setsExecutionLevel();
    void minimalManifestIsWellFormed();
    void stringBlockRejectsMalformed_data();
    void stringBlockRejectsMalformed();
    void stringBlockRoundTrips();
    void pefileReadsEditedStrings();
    void pefileReadsEditedManifest_data();
    void pefileReadsEditedManifest();
};

void ManifestStringsTest::rejectsNonXml_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("field");
    QTest::addColumn<qint64>("offset"); // -1: none
    using formats::Error;
    // Takes a C string, so a row's text ends at its first null byte. The offsets count bytes from
    // the start of the text.
    auto row = [](const char *name, const char *text, Error code, const char *field,
                  qint64 offset) {
        QTest::newRow(name) << QByteArray(text) << int(code) << QString::fromLatin1(field)
                            << offset;
    };
    row("plain text", "just some words", Error::Syntax, "root element", 0);
    row("empty", "", Error::Syntax, "root element", -1);
    // Errors found only when the input runs out carry no offset, as in this row and the
    // unterminated comment.
    row("unclosed root", "<assembly><a/>", Error::Syntax, "end tag", -1);
    // "<assembly>" fills bytes 0 to 9, "<a>" 10 to 12 and "<b>" 13 to 15. The offset is that of
    // the wrong end tag, 16, and not of the element left open.
    row("crossed tags", "<assembly><a><b></a></b></assembly>", Error::Syntax, "end tag", 16);
    row("two roots", "<a/><b/>", Error::Syntax, "root element", 4);
    row("unquoted attribute", "<assembly x=1/>", Error::Syntax, "attribute value", 12);
    // Reported as Duplicate, not Syntax. The second x stands at 16, while the offset, 19, falls on
    // the first character of its value.
    row("duplicate attribute", "<assembly x='1' x='2'/>", Error::Duplicate, "attribute", 19);
    // XML predefines only amp, lt, gt, quot and apos. A DOCTYPE could declare more, but the next
    // rows show that it is refused.
    row("bad entity", "<assembly>&nbsp;</assembly>", Error::Syntax, "entity reference", 10);
    row("lt in attribute", "<assembly x='<'/>", Error::Syntax, "attribute value", 13);
    row("unterminated comment", "<assembly><!-- x</assembly>", Error::Syntax, "comment", -1);
    // Well-formed XML, but refused as Unsupported at its first byte, so entity declarations never
    // come into play.
    row("doctype", "<!DOCTYPE x [<!ENTITY a 'b'>]><assembly/>", Error::Unsupported, "DOCTYPE", 0);
    row("attribute without space", "<assembly a='1'b='2'/>", Error::Syntax, "attribute", 16);
    // The byte 0xff can't occur in UTF-8. This counts as a bad value in the encoding, not as a
    // syntax error.
    row("binary", "<assembly>\xff\xfe</assembly>", Error::BadValue, "encoding", -1);
}

void ManifestStringsTest::rejectsNonXml()
{
    QFETCH(QByteArray, text);
    QFETCH(int, code);
    QFETCH(QString, field);
    QFETCH(qint64, offset);
    const Bytes b = fromQt(text);
    formats::Status st = pe::checkManifestXml(b);
    QVERIFY(!st);
    QVERIFY2(int(st.code) == code, formats::describe(st).c_str());
    QCOMPARE(QString::fromLatin1(st.field), field);
    // The table's -1 stands for NoOffset, which makes a position reported where none is expected a
    // failure too.
    QCOMPARE(st.offset, offset < 0 ? formats::NoOffset : std::uint64_t(offset));
    Bytes out;
    // The edit must refuse whatever the check refuses, so a malformed manifest can't be patched
    // and written back.
    st = pe::setExecutionLevel(b, pe::ExecutionLevel::RequireAdministrator, &out);
    QVERIFY(!st);
}

void ManifestStringsTest::setsExecutionLevel_data()
{
    QTest::addColumn<QString>("body"); // what follows the <assembly> start tag
    QTest::addColumn<QString>("expected"); // the body after setting requireAdministrator
    // The element as the edit inserts it when the manifest has none, with uiAccess off. Rows where
    // the element already exists keep its own attributes instead.
    const QString level = QStringLiteral(
        "<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>");
    // Only the value changes: the single quotes and uiAccess='true' must survive.
    QTest::newRow("level replaced")
        << QStringLiteral(
               "<trustInfo "
               "xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>"
               "<requestedExecutionLevel level='asInvoker' "
               "uiAccess='true'/></requestedPrivileges></security></trustInfo></assembly>")
        << QStringLiteral(
               "<trustInfo "
               "xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>"
               "<requestedExecutionLevel level='requireAdministrator' "
               "uiAccess='true'/></requestedPrivileges></security></trustInfo></assembly>");
    // The missing attribute goes in front of the existing one, which stays as it was.
    QTest::newRow("level attribute added")
        << QStringLiteral("<trustInfo><security><requestedPrivileges><requestedExecutionLevel "
                          "uiAccess=\"false\"/>"
                          "</requestedPrivileges></security></trustInfo></assembly>")
        << QStringLiteral("<trustInfo><security><requestedPrivileges><requestedExecutionLevel "
                          "level=\"requireAdministrator\" uiAccess=\"false\"/>"
                          "</requestedPrivileges></security></trustInfo></assembly>");
    // The self-closing requestedPrivileges has to be opened into a start and an end tag to take
    // the new element.
    QTest::newRow("element added")
        << QStringLiteral(
               "<trustInfo><security><requestedPrivileges/></security></trustInfo></assembly>")
        << QStringLiteral("<trustInfo><security><requestedPrivileges>") + level
               + QStringLiteral("</requestedPrivileges></security></trustInfo></assembly>");
    // The added elements take the prefix of their parent. Without it they would fall into the
    // default namespace from Head, asm.v1, instead of asm.v3.
    QTest::newRow("prefixed namespace")
        << QStringLiteral("<asmv3:trustInfo "
                          "xmlns:asmv3=\"urn:schemas-microsoft-com:asm.v3\"><asmv3:security></"
                          "asmv3:security></asmv3:trustInfo></assembly>")
        << QStringLiteral("<asmv3:trustInfo "
                          "xmlns:asmv3=\"urn:schemas-microsoft-com:asm.v3\"><asmv3:security><asmv3:"
                          "requestedPrivileges>"
                          "<asmv3:requestedExecutionLevel level=\"requireAdministrator\" "
                          "uiAccess=\"false\"/></asmv3:requestedPrivileges>"
                          "</asmv3:security></asmv3:trustInfo></assembly>");
    // The trustInfo inside the comment must not be mistaken for an element. The new one goes
    // before the end tag, indented like its siblings, and declares asm.v3 itself because the
    // surrounding default is asm.v1.
    QTest::newRow("trustInfo added")
        << QStringLiteral("\n  <assemblyIdentity name=\"a\" type=\"win32\"/>\n  <!-- <trustInfo/> "
                          "-->\n</assembly>\n")
        << QStringLiteral(
               "\n  <assemblyIdentity name=\"a\" type=\"win32\"/>\n  <!-- <trustInfo/> -->\n"
               "  <trustInfo "
               "xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>")
               + level
               + QStringLiteral("</requestedPrivileges></security></trustInfo>\n</assembly>\n");
}

void ManifestStringsTest::setsExecutionLevel()
{
    QFETCH(QString, body);
    QFETCH(QString, expected);
    const QString head = QString::fromLatin1(Head);
    Bytes out;
    const formats::Status st =
        pe::setExecutionLevel(bytesOf(head + body), pe::ExecutionLevel::RequireAdministrator, &out);
    QVERIFY2(st, st.reason.c_str());
    // Comparing the complete text shows that everything outside the edited spot, whitespace and
    // comments included, is left alone.
    QCOMPARE(textOf(out), head + expected);
    QVERIFY(pe::checkManifestXml(out));
}

void ManifestStringsTest::minimalManifestIsWellFormed()
{
    for (pe::ExecutionLevel l :
         {pe::ExecutionLevel::AsInvoker, pe::ExecutionLevel::HighestAvailable,
          pe::ExecutionLevel::RequireAdministrator}) {
        const Bytes m = pe::minimalManifest(l);
        QVERIFY(pe::checkManifestXml(m));
        // The name written into the manifest comes from executionLevelName, so this ties the
        // generated text to that table of names.
        QVERIFY(textOf(m).contains(
            QStringLiteral("level=\"%1\"").arg(QLatin1String(pe::executionLevelName(l)))));
    }
    pe::ExecutionLevel l;
    // Level names are matched with their case: the all-lowercase spelling is refused.
    QVERIFY(!pe::parseExecutionLevel("requireadministrator", &l));
    QVERIFY(pe::parseExecutionLevel("highestAvailable", &l)
            && l == pe::ExecutionLevel::HighestAvailable);
}

void ManifestStringsTest::stringBlockRejectsMalformed_data()
{
    QTest::addColumn<int>("cut"); // bytes removed from the end
    QTest::addColumn<QByteArray>("add"); // bytes appended
    QTest::addColumn<bool>("ok");
    QTest::newRow("whole") << 0 << QByteArray() << true;
    // Trailing zero bytes are accepted as padding, whereas any other trailing data, as in the last
    // row, makes the block invalid.
    QTest::newRow("zero padding after") << 0 << QByteArray(4, '\0') << true;
    // Slot 15 is empty, so the block ends with its 2-byte length; removing one byte leaves half of
    // it.
    QTest::newRow("last length cut") << 1 << QByteArray() << false;
    QTest::newRow("data after") << 0 << QByteArray("\x01\x00", 2) << false;
}

void ManifestStringsTest::stringBlockRejectsMalformed()
{
    QFETCH(int, cut);
    QFETCH(QByteArray, add);
    QFETCH(bool, ok);
    pe::StringBlock b;
    b.strings[3] = u"drei";
    b.strings[14] = u"vierzehn";
    Bytes data = pe::buildStringBlock(b);
    // A block has 16 slots, and an empty one still takes its 2-byte length. "drei" and "vierzehn"
    // add 4 + 8 = 12 UTF-16 units: 32 + 24 = 56 bytes.
    QCOMPARE(int(data.size()), 16 * 2 + 2 * 12);
    // Cuts first and then appends, so a row can change either end condition without disturbing the
    // slots before it.
    data.resize(data.size() - std::size_t(cut));
    data.insert(data.end(), add.begin(), add.end());
    pe::StringBlock out;
    QCOMPARE(bool(pe::parseStringBlock(data, &out)), ok);
    // A length past the data: string 3 claims 0x7fff units.
    data = pe::buildStringBlock(b);
    // Slots 0 to 2 are empty and take 2 bytes each, which puts the length of slot 3 at byte 6.
    // 0x7fff units would need 65534 bytes.
    formats::putU16(data.data() + 6, 0x7fff);
    QVERIFY(!pe::parseStringBlock(data, &out));
    // Sixteen lengths need 32 bytes, so anything shorter can't be a block, not even an empty
    // input.
    for (std::size_t n = 0; n < 32; ++n)
        QVERIFY(!pe::parseStringBlock(data.data(), n, &out));
}

void ManifestStringsTest::stringBlockRoundTrips()
{
    if (!QFileInfo::exists(winBin(QStringLiteral("fx_gui64.exe"))))
        QSKIP("the mingw-built fixtures are missing");
    for (const QString &f : {QStringLiteral("fx_gui64.exe"), QStringLiteral("fx_versions64.exe")}) {
        // An absent block gives empty data, which the parser refuses, so a fixture without strings
        // fails here and doesn't pass unnoticed.
        const Bytes data = resourceOf(fixtureBytes(f), pe::RtString);
        pe::StringBlock b;
        QVERIFY(pe::parseStringBlock(data, &b));
        // Building the parsed block again must reproduce the linker's bytes, so rewriting a block
        // can't disturb the strings that were not edited.
        QCOMPARE(toQt(pe::buildStringBlock(b)).toHex(), toQt(data).toHex());
    }
    // The block is id / 16 + 1 and the slot id % 16: 17 gives block 2, slot 1, while 15 is the
    // last slot of block 1.
    QCOMPARE(pe::stringBlockId(17), std::uint16_t(2));
    QCOMPARE(pe::stringSlot(17), std::size_t(1));
    QCOMPARE(pe::stringBlockId(15), std::uint16_t(1));
}

void ManifestStringsTest::pefileReadsEditedStrings()
{
    if (!QFileInfo::exists(winBin(QStringLiteral("fx_versions64.exe"))) || !havePython())
        QSKIP("fixtures or pefile missing");
    ScopedWorkDir dir;
    pe::ResourceEdits edits;
    // These ids land in blocks 1, 2 and 7. Block 2 already holds string 17, which must survive
    // when 18 is added beside it.
    edits.strings = {{3, u"drei \u2713"}, {18, u"achtzehn"}, {100, u"hundert"}};
    Bytes out;
    const QString err = applyEdits(fixtureBytes(QStringLiteral("fx_versions64.exe")), edits, &out);
    QVERIFY2(err.isEmpty(), qPrintable(err));
    const QString edited = dir.file(QStringLiteral("strings.exe"));
    QVERIFY(writeAll(edited, toQt(out)));
    const QVariantMap strings =
        editDump(QStringLiteral("strings"), edited).toObject().toVariantMap();
    // The maps must match completely, so a lost string or an unexpected one fails. If pefile can't
    // read the file, the map is empty and fails as well.
    QCOMPARE(strings, QVariantMap({{QStringLiteral("3"), QStringLiteral("drei \u2713")},
                                   {QStringLiteral("17"), QStringLiteral("siebzehn")},
                                   {QStringLiteral("18"), QStringLiteral("achtzehn")},
                                   {QStringLiteral("100"), QStringLiteral("hundert")}}));
    // Block 7 is new and takes the existing table's language (German).
    const QStringList rows = resourceRows(dumpPe(edited));
    // The row starts with type 6 (RT_STRING), block 7 and language 1031. Exactly one match rules
    // out the same block being added in a second language.
    QVERIFY2(rows.filter(QRegularExpression(QStringLiteral("^6\\|7\\|1031\\|"))).size() == 1,
             qPrintable(rows.join(QLatin1Char('\n'))));
}

void ManifestStringsTest::pefileReadsEditedManifest_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("id");
    // An existing manifest keeps its language, as the 1031 row shows; the two files without one
    // get a new manifest in 1033.
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("keeps"); // text of the old manifest that must stay
    QTest::newRow("program with trustInfo")
        << QStringLiteral("fx_gui64.exe") << 1 << 1033 << QStringLiteral("kvt.fixture.gui");
    QTest::newRow("program without trustInfo")
        << QStringLiteral("fx_versions64.exe") << 1 << 1031 << QStringLiteral("no trustInfo here");
    QTest::newRow("DLL without manifest")
        << QStringLiteral("fx_dll64.dll") << 2 << 1033 << QStringLiteral("");
    QTest::newRow("no resources") << QStringLiteral("fx_console64.exe") << 1 << 1033
                                  << QStringLiteral("");
}

void ManifestStringsTest::pefileReadsEditedManifest()
{
    QFETCH(QString, file);
    QFETCH(int, id);
    QFETCH(int, language);
    QFETCH(QString, keeps);
    if (!QFileInfo::exists(winBin(file)) || !havePython())
        QSKIP("fixtures or pefile missing");
    ScopedWorkDir dir;
    pe::ResourceEdits edits;
    edits.setExecutionLevel = true;
    edits.executionLevel = pe::ExecutionLevel::HighestAvailable;
    Bytes out;
    const QString err = applyEdits(fixtureBytes(file), edits, &out);
    QVERIFY2(err.isEmpty(), qPrintable(err));
    const QString edited = dir.file(file);
    QVERIFY(writeAll(edited, toQt(out)));
    const QJsonArray m = editDump(QStringLiteral("manifests"), edited).toArray();
    // A single manifest shows that the edit replaced the old one and didn't add another under a
    // different id or language.
    QCOMPARE(m.size(), 1);
    const QJsonArray row = m.at(0).toArray();
    QCOMPARE(row.at(0).toInt(), id);
    QCOMPARE(row.at(1).toInt(), language);
    const QString text = row.at(2).toString();
    QVERIFY2(text.contains(QLatin1String("level=\"highestAvailable\"")), qPrintable(text));
    // The old level must be gone from the whole text, not merely be followed by the new one.
    QVERIFY(!text.contains(QLatin1String("asInvoker")));
    if (!keeps.isEmpty())
        QVERIFY(text.contains(keeps));
    // Not XML: refused, nothing planned.
    edits.setManifest = true;
    // The start tag is never closed. The execution level edit is still switched on, so this also
    // checks that a bad replacement manifest stops the combined edit with a readable reason.
    edits.manifest = bytesOf(QStringLiteral("<assembly>"));
    QVERIFY(applyEdits(fixtureBytes(file), edits, &out).contains(QLatin1String("not well-formed")));
}

// Runs with a QCoreApplication, so no display is needed. The moc file is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(ManifestStringsTest)
#include "tst_manifest_strings.moc"
