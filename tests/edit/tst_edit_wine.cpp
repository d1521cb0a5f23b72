// SPDX-License-Identifier: MIT
// Under Wine, the test suite's own Windows program reads edited version information,
// strings and manifests back through GetFileVersionInfoW / VerQueryValueW, LoadStringW and
// FindResourceW.
#include "edit_test_support_p.h"

using namespace kvt;
using namespace kvt::test;

// Edits each fixture in memory, writes the result to a scratch directory and has verquery.exe read
// it back under Wine, once each for version information, strings and the manifest. The rows name
// the fixture, the translations expected in its version resource and the id its manifest must
// have. Comparisons are made on the tool's printed text, so the order of its lines matters as much
// as their content.
class EditWineTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void windowsReadsEdits_data();
    void windowsReadsEdits();
};

void EditWineTest::initTestCase()
{
    // A skip in initTestCase skips every row of the class. The edited fixtures themselves are not
    // looked for here.
    if (env("KVT_WINE").isEmpty() || !QFileInfo::exists(winBin(QStringLiteral("verquery.exe"))))
        QSKIP("Wine or the mingw-built test program is missing");
}

void EditWineTest::windowsReadsEdits_data()
{
    QTest::addColumn<QString>("file");
    // Kept in the order the tool prints them, because the expected output is built by walking this
    // list.
    QTest::addColumn<QStringList>("translations");
    QTest::addColumn<int>("manifestId");
    QTest::newRow("Qt-style program")
        << QStringLiteral("fx_gui64.exe") << QStringList {QStringLiteral("040904B0")} << 1;
    QTest::newRow("two tables") << QStringLiteral(
        "fx_versions64.exe") << QStringList {QStringLiteral("040704B0"), QStringLiteral("040904E4")}
                                << 1;
    QTest::newRow("no resources") << QStringLiteral("fx_console64.exe")
                                  << QStringList {QStringLiteral("040904B0")} << 1;
    QTest::newRow("DLL") << QStringLiteral("fx_dll64.dll")
                         << QStringList {QStringLiteral("040904B0")} << 2;
    QTest::newRow("PE32") << QStringLiteral("fx_gui32.exe")
                          << QStringList {QStringLiteral("040904B0")} << 1;
}

void EditWineTest::windowsReadsEdits()
{
    QFETCH(QString, file);
    QFETCH(QStringList, translations);
    QFETCH(int, manifestId);
    ScopedWorkDir dir;
    pe::ResourceEdits edits;
    edits.versionStrings = {{u"CompanyName", u"Gr\u00fc\u00dfe \u2713"},
                            {u"LegalCopyright", u"(c) KVT"}};
    // The parse result doubles as the switch for the edit: a number that failed to parse would
    // leave the version alone and show up as a mismatch below. 65535 is the largest value one
    // 16-bit part can hold.
    edits.setFileVersion = pe::parseVersionNumber("6.5.4.3", &edits.fileVersion);
    edits.setProductVersion = pe::parseVersionNumber("1.0.65535.7", &edits.productVersion);
    // The ids fall in different string blocks: 2 / 16 + 1 = 1 and 40 / 16 + 1 = 3.
    edits.strings = {{2, u"zwei \u00e4"}, {40, u"forty"}};
    edits.setExecutionLevel = true;
    edits.executionLevel = pe::ExecutionLevel::RequireAdministrator;
    Bytes out;
    const QString err = applyEdits(fixtureBytes(file), edits, &out);
    QVERIFY2(err.isEmpty(), qPrintable(err));
    const QString exe = dir.file(file);
    QVERIFY(writeAll(exe, toQt(out)));
    const QString tool = winBin(QStringLiteral("verquery.exe"));

    ProcessResult r = runWine({tool, QStringLiteral("version"), exe, QStringLiteral("CompanyName"),
                               QStringLiteral("LegalCopyright"), QStringLiteral("FileVersion"),
                               QStringLiteral("ProductVersion")},
                              dir.path());
    QVERIFY2(r.exitCode == 0, r.out.constData());
    QStringList expected {QStringLiteral("file 6.5.4.3"), QStringLiteral("product 1.0.65535.7")};
    // The DLL fixture's version resource has no VarFileInfo; the edit keeps it that way.
    if (file.endsWith(QLatin1String(".dll")))
        expected << QStringLiteral("translation none");
    else
        for (const QString &t : translations)
            expected << QStringLiteral("translation ") + t;
    // FileVersion and ProductVersion were not among the edited strings; they must follow the
    // numeric versions in every table. The four lines keep the order of the names on the command
    // line.
    for (const QString &t : translations)
        expected << t + QStringLiteral(" CompanyName=Gr\u00fc\u00dfe \u2713")
                 << t + QStringLiteral(" LegalCopyright=(c) KVT")
                 << t + QStringLiteral(" FileVersion=6.5.4.3")
                 << t + QStringLiteral(" ProductVersion=1.0.65535.7");
    // Wine programs may end lines with CRLF, hence the removal. Comparing whole lists also catches
    // surplus lines.
    QCOMPARE(QString::fromUtf8(r.out).remove(QLatin1Char('\r')).trimmed().split(QLatin1Char('\n')),
             expected);

    r = runWine({tool, QStringLiteral("strings"), exe, QStringLiteral("2"), QStringLiteral("40")},
                dir.path());
    QVERIFY2(r.exitCode == 0, r.out.constData());
    QCOMPARE(QString::fromUtf8(r.out).remove(QLatin1Char('\r')).trimmed(),
             QStringLiteral("2=zwei \u00e4\n40=forty"));

    r = runWine({tool, QStringLiteral("manifest"), exe, QString::number(manifestId)}, dir.path());
    QVERIFY2(r.exitCode == 0, r.out.constData());
    QVERIFY2(r.out.contains("level=\"requireAdministrator\""), r.out.constData());
    // All of the tool's output is parsed, so it must print the manifest and nothing else.
    QVERIFY(pe::checkManifestXml(fromQt(r.out)));
}

QTEST_GUILESS_MAIN(EditWineTest)
#include "tst_edit_wine.moc"
