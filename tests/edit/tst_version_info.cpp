// SPDX-License-Identifier: MIT
// The version resource codec: windres output reads and writes back byte for byte,
// malformed input is a clear error, and edits read back through pefile.
#include "edit_test_support_p.h"

using namespace kvt;
using namespace kvt::test;

namespace {

// Offsets in the version resource of fx_versions64: the root's fixed info, the first
// child (StringFileInfo), its first string table and that table's first string.
constexpr int FixedAt = 40, StringFileInfoAt = 92, TableAt = 128, FirstStringAt = 152;

Bytes versionsFixture()
{
    return resourceOf(fixtureBytes(QStringLiteral("fx_versions64.exe")), pe::RtVersion);
}

void patch16(Bytes &b, int at, int v)
{
    formats::putU16(b.data() + at, std::uint16_t(v));
}

int get16(const Bytes &b, int at)
{
    return b[std::size_t(at)] | b[std::size_t(at) + 1] << 8;
}

QString keyAt(const Bytes &b, int at)
{
    QString s;
    for (int p = at + 6; p + 1 < int(b.size()) && get16(b, p); p += 2)
        s += QChar(get16(b, p));
    return s;
}

QMap<QString, QString> tableMap(const pe::VersionStringTable &t)
{
    QMap<QString, QString> m;
    for (const auto &kv : t.strings)
        m.insert(QString::fromStdU16String(kv.first), QString::fromStdU16String(kv.second));
    return m;
}

QVariantMap jsonTable(const QJsonObject &dump, const QString &table)
{
    return dump.value(QStringLiteral("tables")).toObject().value(table).toObject().toVariantMap();
}

} // namespace

class VersionInfoTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void roundTripsUnedited_data();
    void roundTripsUnedited();
    void readsWindresFields();
    void rejectsMalformed_data();
    void rejectsMalformed();
    void rejectsEveryTruncation();
    void editKeepsTheRest();
    void refusesOversizedBlock();
    void parsesVersionNumbers_data();
    void parsesVersionNumbers();
    void pefileReadsEdits_data();
    void pefileReadsEdits();
    void platformWriterStoresBuiltResource();
};

void VersionInfoTest::initTestCase()
{
    if (!QFileInfo::exists(winBin(QStringLiteral("fx_versions64.exe"))))
        QSKIP("the mingw-built fixtures are missing");
}

void VersionInfoTest::roundTripsUnedited_data()
{
    QTest::addColumn<QString>("file");
    for (const char *f :
         {"fx_gui64.exe", "fx_gui32.exe", "fx_dll64.dll", "fx_debug64.exe", "fx_versions64.exe"})
        QTest::newRow(f) << QString::fromLatin1(f);
}

void VersionInfoTest::roundTripsUnedited()
{
    QFETCH(QString, file);
    const Bytes data = resourceOf(fixtureBytes(file), pe::RtVersion);
    QVERIFY(!data.empty());
    pe::VersionInfo info;
    const formats::Status st = pe::parseVersionInfo(data, &info);
    QVERIFY2(st, st.reason.c_str());
    Bytes again;
    QVERIFY(pe::serializeVersionInfo(info, &again));
    QCOMPARE(toQt(again).toHex(), toQt(data).toHex());
}

void VersionInfoTest::readsWindresFields()
{
    pe::VersionInfo info;
    QVERIFY(pe::parseVersionInfo(versionsFixture(), &info));
    QVERIFY(info.hasFixed);
    QCOMPARE(info.fixed.fileVersionMS, 0x00030001u);
    QCOMPARE(info.fixed.fileVersionLS, 0x0004000Fu);
    QCOMPARE(info.fixed.productVersionMS, 0x00020007u);
    QCOMPARE(info.fixed.productVersionLS, 0x00010008u);
    QCOMPARE(info.fixed.fileFlags, 2u);
    QCOMPARE(info.fixed.fileType, 2u); // VFT_DLL
    const auto tables = pe::versionStringTables(info);
    QCOMPARE(int(tables.size()), 2);
    QCOMPARE(tables[0].language, std::uint16_t(0x407));
    QCOMPARE(tables[0].codepage, std::uint16_t(1200));
    QCOMPARE(tables[1].codepage, std::uint16_t(1252));
    const QMap<QString, QString> de = tableMap(tables[0]);
    QCOMPARE(de.value(QStringLiteral("CompanyName")), QStringLiteral("Beispiel GmbH"));
    QVERIFY(de.contains(QStringLiteral("Comments")));
    QCOMPARE(de.value(QStringLiteral("Comments")), QString());
    QCOMPARE(de.value(QStringLiteral("X")), QStringLiteral("odd"));
    QCOMPARE(tableMap(tables[1]).value(QStringLiteral("ProductVersion")),
             QStringLiteral("2.7.1.8"));
    const auto tr = pe::versionTranslations(info);
    QCOMPARE(int(tr.size()), 2);
    QCOMPARE(tr[1].first, std::uint16_t(0x409));
    QCOMPARE(tr[1].second, std::uint16_t(1252));
}

void VersionInfoTest::rejectsMalformed_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("value"); // -1: the resource's size + 2; -2: the root's length - 1
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("field");
    using formats::Error;
    const QString length = QStringLiteral("version block.wLength");
    const QString key = QStringLiteral("version block.szKey");
    auto row = [](const char *name, int offset, int value, Error code, const QString &field) {
        QTest::newRow(name) << offset << value << int(code) << field;
    };
    row("root past the data", 0, -1, Error::OutOfRange, length);
    row("root shorter than its header", 0, 4, Error::BadValue, length);
    row("root cut inside its key", 0, 20, Error::Truncated, key);
    row("child past its parent", StringFileInfoAt, 0x7000, Error::OutOfRange, length);
    row("zero-length child", StringFileInfoAt, 0, Error::BadValue, length);
    row("header-only child", StringFileInfoAt, 6, Error::Truncated, key);
    row("string of odd length", FirstStringAt, -2, Error::BadValue,
        QStringLiteral("version block.Value"));
    row("fixed info signature", FixedAt, 0x1234, Error::BadMagic,
        QStringLiteral("VS_FIXEDFILEINFO.dwSignature"));
    // 4 bytes short, so the next block starts inside the fixed info's last field.
    row("fixed info of 48 bytes", 2, 48, Error::BadValue, length);
    row("fixed info past the block", 2, 0x7000, Error::OutOfRange,
        QStringLiteral("version block.wValueLength"));
    row("root key", 6, int('W'), Error::BadMagic, QStringLiteral("VS_VERSIONINFO.szKey"));
}

void VersionInfoTest::rejectsMalformed()
{
    QFETCH(int, offset);
    QFETCH(int, value);
    QFETCH(int, code);
    QFETCH(QString, field);
    Bytes data = versionsFixture();
    QVERIFY(!data.empty());
    // The layout the offsets assume.
    QCOMPARE(keyAt(data, StringFileInfoAt), QStringLiteral("StringFileInfo"));
    QCOMPARE(keyAt(data, TableAt), QStringLiteral("040704B0"));
    QCOMPARE(keyAt(data, FirstStringAt), QStringLiteral("CompanyName"));
    if (value == -1)
        value = int(data.size()) + 2;
    if (value == -2)
        value = get16(data, offset) - 1;
    patch16(data, offset, value);
    pe::VersionInfo info;
    const formats::Status st = pe::parseVersionInfo(data, &info);
    QVERIFY(!st);
    QVERIFY2(int(st.code) == code, formats::describe(st).c_str());
    QVERIFY2(QString::fromLatin1(st.field) == field, formats::describe(st).c_str());
}

void VersionInfoTest::rejectsEveryTruncation()
{
    const Bytes data = versionsFixture();
    for (std::size_t n = 0; n < data.size(); ++n) {
        pe::VersionInfo info;
        QVERIFY2(!pe::parseVersionInfo(data.data(), n, &info), qPrintable(QString::number(n)));
    }
}

void VersionInfoTest::editKeepsTheRest()
{
    pe::VersionInfo before, info;
    QVERIFY(pe::parseVersionInfo(versionsFixture(), &before));
    info = before;
    pe::setVersionString(info, u"CompanyName", u"Neue Firma \u2713");
    pe::setVersionString(info, u"LegalCopyright", u"(c) 2024");
    pe::VersionNumber v;
    QVERIFY(pe::parseVersionNumber("10.20.30.40", &v));
    pe::setFileVersion(info, v);
    Bytes out;
    QVERIFY(pe::serializeVersionInfo(info, &out));
    pe::VersionInfo after;
    QVERIFY(pe::parseVersionInfo(out, &after));
    QCOMPARE(after.fixed.fileVersionMS, 0x000A0014u);
    QCOMPARE(after.fixed.fileVersionLS, 0x001E0028u);
    QCOMPARE(after.fixed.productVersionMS, before.fixed.productVersionMS);
    QCOMPARE(after.fixed.fileFlags, before.fixed.fileFlags);
    const auto old = pe::versionStringTables(before);
    const auto now = pe::versionStringTables(after);
    QCOMPARE(now.size(), old.size());
    for (std::size_t t = 0; t < now.size(); ++t) {
        QMap<QString, QString> expect = tableMap(old[t]);
        expect.insert(QStringLiteral("CompanyName"), QStringLiteral("Neue Firma \u2713"));
        expect.insert(QStringLiteral("LegalCopyright"), QStringLiteral("(c) 2024"));
        expect.insert(QStringLiteral("FileVersion"), QStringLiteral("10.20.30.40"));
        QCOMPARE(tableMap(now[t]), expect);
    }
    QCOMPARE(pe::versionTranslations(after), pe::versionTranslations(before));
}

void VersionInfoTest::refusesOversizedBlock()
{
    pe::VersionInfo info = pe::newVersionInfo(1033);
    pe::setVersionString(info, u"Comments", std::u16string(40000, u'x'));
    Bytes out;
    const formats::Status st = pe::serializeVersionInfo(info, &out);
    QVERIFY(!st);
    QVERIFY2(st.code == formats::Error::TooLarge, formats::describe(st).c_str());
    QCOMPARE(QString::fromLatin1(st.field), QStringLiteral("version block"));
}

void VersionInfoTest::parsesVersionNumbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // empty: refused
    QTest::newRow("four parts") << QStringLiteral("1.2.3.4") << QStringLiteral("1.2.3.4");
    QTest::newRow("one part") << QStringLiteral("7") << QStringLiteral("7.0.0.0");
    QTest::newRow("largest") << QStringLiteral("65535.0.65535.1")
                             << QStringLiteral("65535.0.65535.1");
    QTest::newRow("too large") << QStringLiteral("65536") << QStringLiteral("");
    QTest::newRow("five parts") << QStringLiteral("1.2.3.4.5") << QStringLiteral("");
    QTest::newRow("empty") << QStringLiteral("") << QStringLiteral("");
    QTest::newRow("empty part") << QStringLiteral("1..2") << QStringLiteral("");
    QTest::newRow("trailing dot") << QStringLiteral("1.2.") << QStringLiteral("");
    QTest::newRow("letters") << QStringLiteral("1.2a") << QStringLiteral("");
    QTest::newRow("sign") << QStringLiteral("-1") << QStringLiteral("");
}

void VersionInfoTest::parsesVersionNumbers()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    pe::VersionNumber v;
    const bool ok = pe::parseVersionNumber(text.toStdString(), &v);
    QCOMPARE(ok, !expected.isEmpty());
    if (ok)
        QCOMPARE(QString::fromStdString(v.text()), expected);
}

void VersionInfoTest::pefileReadsEdits_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("tables"); // string tables expected after the edit
    QTest::newRow("Qt-style program")
        << QStringLiteral("fx_gui64.exe") << QStringList {QStringLiteral("040904B0")};
    QTest::newRow("PE32 program") << QStringLiteral("fx_gui32.exe")
                                  << QStringList {QStringLiteral("040904B0")};
    QTest::newRow("DLL") << QStringLiteral("fx_dll64.dll")
                         << QStringList {QStringLiteral("040904B0")};
    QTest::newRow("two tables") << QStringLiteral("fx_versions64.exe")
                                << QStringList {QStringLiteral("040704B0"),
                                                QStringLiteral("040904E4")};
    QTest::newRow("no resources") << QStringLiteral("fx_console64.exe")
                                  << QStringList {QStringLiteral("040904B0")};
    QTest::newRow("appended data")
        << QStringLiteral("fx_appended64.exe") << QStringList {QStringLiteral("040904B0")};
}

void VersionInfoTest::pefileReadsEdits()
{
    QFETCH(QString, file);
    QFETCH(QStringList, tables);
    if (!havePython())
        QSKIP("python3 with pefile is missing");
    ScopedWorkDir dir;
    const QString original = winBin(file);
    const QJsonObject before = editDump(QStringLiteral("version"), original).toObject();
    pe::ResourceEdits edits;
    edits.versionStrings = {{u"CompanyName", u"KVT \u00c4nderung"},
                            {u"FileDescription", u"Edited"},
                            {u"Custom Key", u"custom value"}};
    edits.setFileVersion = pe::parseVersionNumber("9.8.7.6", &edits.fileVersion);
    edits.setProductVersion = pe::parseVersionNumber("5.4.3.2", &edits.productVersion);
    Bytes out;
    const QString err = applyEdits(fixtureBytes(file), edits, &out);
    QVERIFY2(err.isEmpty(), qPrintable(err));
    const QString edited = dir.file(file);
    QVERIFY(writeAll(edited, toQt(out)));
    QString why;
    const QJsonObject after = editDump(QStringLiteral("version"), edited, &why).toObject();
    QVERIFY2(!after.isEmpty(), qPrintable(why));
    QCOMPARE(after.value(QStringLiteral("warnings")).toArray(), QJsonArray());
    // A valid checksum stays valid, a stale one (appended data) stale, none none.
    QCOMPARE(after.value(QStringLiteral("checksum_ok")),
             before.value(QStringLiteral("checksum_ok")));
    QCOMPARE(after.value(QStringLiteral("file")).toString(), QStringLiteral("9.8.7.6"));
    QCOMPARE(after.value(QStringLiteral("product")).toString(), QStringLiteral("5.4.3.2"));
    QStringList got = after.value(QStringLiteral("tables")).toObject().keys();
    QCOMPARE(got, tables);
    for (const QString &t : tables) {
        QVariantMap expect = jsonTable(before, t);
        expect.insert(QStringLiteral("CompanyName"), QStringLiteral("KVT \u00c4nderung"));
        expect.insert(QStringLiteral("FileDescription"), QStringLiteral("Edited"));
        expect.insert(QStringLiteral("Custom Key"), QStringLiteral("custom value"));
        expect.insert(QStringLiteral("FileVersion"), QStringLiteral("9.8.7.6"));
        expect.insert(QStringLiteral("ProductVersion"), QStringLiteral("5.4.3.2"));
        QCOMPARE(jsonTable(after, t), expect);
    }
    if (before.contains(QStringLiteral("file")))
        QCOMPARE(after.value(QStringLiteral("translations")),
                 before.value(QStringLiteral("translations")));
    else
        QCOMPARE(after.value(QStringLiteral("translations")).toArray(),
                 QJsonArray({QJsonArray(
                     {QStringLiteral("Translation"), QStringLiteral("0x0409 0x04b0")})}));
}

void VersionInfoTest::platformWriterStoresBuiltResource()
{
    if (!havePython())
        QSKIP("python3 with pefile is missing");
    ScopedWorkDir dir;
    const QString exe = dir.file(QStringLiteral("gui.exe"));
    QVERIFY(QFile::copy(winBin(QStringLiteral("fx_gui64.exe")), exe));
    pe::VersionInfo info = pe::newVersionInfo(0x0407);
    pe::setVersionString(info, u"ProductName", u"Aus einem Guss");
    pe::VersionNumber v;
    QVERIFY(pe::parseVersionNumber("4.3.2.1", &v));
    pe::setProductVersion(info, v);
    Bytes data;
    QVERIFY(pe::serializeVersionInfo(info, &data));
    platform::ResourceUpdater u;
    // Language 1033 replaces the fixture's own version resource.
    QVERIFY2(u.begin(exe) && u.update(16, 1, 1033, toQt(data)) && u.commit(),
             qPrintable(u.errorString()));
    const QJsonObject after = editDump(QStringLiteral("version"), exe).toObject();
    QCOMPARE(after.value(QStringLiteral("product")).toString(), QStringLiteral("4.3.2.1"));
    QCOMPARE(after.value(QStringLiteral("file")).toString(), QStringLiteral("0.0.0.0"));
    QCOMPARE(after.value(QStringLiteral("fileos")).toInt(), 0x40004);
    QCOMPARE(jsonTable(after, QStringLiteral("040704B0")),
             QVariantMap({{QStringLiteral("ProductName"), QStringLiteral("Aus einem Guss")},
                          {QStringLiteral("ProductVersion"), QStringLiteral("4.3.2.1")}}));
    QCOMPARE(
        after.value(QStringLiteral("translations")).toArray(),
        QJsonArray({QJsonArray({QStringLiteral("Translation"), QStringLiteral("0x0407 0x04b0")})}));
}

QTEST_GUILESS_MAIN(VersionInfoTest)
#include "tst_version_info.moc"
