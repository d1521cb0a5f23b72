// SPDX-License-Identifier: MIT
// Signed executables on every road: the host road keeps them (unless the user lets the
// signature go, never for a FORCE_INTEGRITY image), edit refuses them unless told to write
// them unsigned or to sign them again, and every file written is one pefile reads cleanly
// and osslsigncode verifies exactly where a signature is promised. The certificates and
// the signed fixtures are made here, with openssl and osslsigncode.
#include "../pe/pe_test_support_p.h"
#include "test_support_p.h"

#include "apply/icon_apply_p.h"
#include "apply/shortcut_request_p.h"
#include "settings/settings_place_p.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QStandardPaths>

using namespace kvt::test;

namespace {

// The space is deliberate material for the tests: the password travels through an openssl
// argument, a password file and an environment variable, and it must arrive whole each time.
const char kPassword[] = "pa55 w0rd";

// The bytes appended after a signature: a pattern no fixture holds.
QByteArray appendedPayload()
{
    // The payload is the same on each call, so initTestCase can append it and checkWritten can
    // rebuild it for comparison. Since 37 is odd, the values run through all 256 bytes before
    // repeating, starting 11, 48, 85. The length 4099 is 8 * 512 + 3, so the data does not end on
    // an 8-byte boundary by itself.
    QByteArray b;
    for (int i = 0; i < 4099; ++i)
        b.append(char((i * 37 + 11) & 0xff));
    return b;
}

// Arguments written as plain literals.
QStringList words(std::initializer_list<const char *> list)
{
    QStringList out;
    for (const char *w : list)
        out << QString::fromUtf8(w);
    return out;
}

// How a road is to leave the file.
enum class Outcome { Kept, Unsigned, Signed };

} // namespace

Q_DECLARE_METATYPE(Outcome)

class SignedTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this slot once before the others, and calls each _data slot to supply the rows
    // of the test that shares its name.
    void initTestCase();
    void reportsSignature_data();
    void reportsSignature();
    void libraryRoad_data();
    void libraryRoad();
    void applyRoad_data();
    void applyRoad();
    void applyRepointsShortcuts();
    void editRoad_data();
    void editRoad();
    void dryRunNamesSignature();
    void signingKeys_data();
    void signingKeys();
    void readOnlyOutput();

private:
    QString fixture(const QString &name) const { return m_dir.filePath(name); }
    // A writable copy of the input fixture (one made here, or one the build made) at `to`,
    // which is replaced; *before: its bytes.
    bool stageInput(const QString &input, const QString &to, QByteArray *before) const;
    bool tool(const QString &program, const QStringList &args, QByteArray *out = nullptr);
    // Kept out of the slots section, so Qt Test does not take it for a test; two _data slots call
    // it instead.
    void inputs();
    // Checks the file as pefile reads it and as osslsigncode verifies it.
    void checkWritten(const QString &file, Outcome outcome, bool appended);
    // Messages and output never carry the key.
    void checkNoKey(const QByteArray &text);

    // Shared by all tests: it holds the keys and signed fixtures, and is the working directory
    // that relative names such as key.pem are resolved in. A test that lets the tool write to an
    // input must work on a copy, or later tests would start from a changed fixture.
    QTemporaryDir m_dir;
    QTemporaryDir m_home; // the desktop apply looks at: one of our own
    // Empty when the tests can run. Otherwise initTestCase has returned before making any fixture,
    // so each test checks this before it touches a file.
    QString m_skip;
    QStringList m_keyLines; // the PEM key's base64 lines
    QByteArray m_keyBytes; // a run of the key's private DER bytes
};

bool SignedTest::stageInput(const QString &input, const QString &to, QByteArray *before) const
{
    // QFile::copy refuses to overwrite, so a copy left by an earlier data row has to go first. For
    // the same reason `to` must never be the path of the fixture itself.
    QFile::remove(to);
    // Fixtures made in m_dir win over the build's; a name such as fx_gui64.exe is not in m_dir and
    // falls through to the build's binaries.
    const QString from = QFileInfo::exists(fixture(input)) ? fixture(input) : winBin(input);
    // The copy takes over the source's permissions, so a read-only build output would otherwise
    // give an input that the tool cannot write.
    if (!QFile::copy(from, to) || !QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner))
        return false;
    *before = readAll(to);
    // An empty read counts as failure: a later comparison of the file with `before` would prove
    // nothing if both were empty.
    return !before->isEmpty();
}

bool SignedTest::tool(const QString &program, const QStringList &args, QByteArray *out)
{
    // Running in m_dir lets callers pass bare file names for both inputs and outputs.
    const ProcessResult r = run(program, args, m_dir.path());
    if (out)
        *out = r.out + r.err;
    // The failing command's own output is logged here, because the caller's QVERIFY shows only
    // that the call returned false.
    if (r.exitCode != 0)
        qWarning("%s %s: %s", qPrintable(program), qPrintable(args.join(QLatin1Char(' '))),
                 QByteArray(r.out + r.err).constData());
    return r.exitCode == 0;
}

void SignedTest::initTestCase()
{
    // The prerequisites are tested in a chain and the first one missing gives the skip reason.
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    const QString signer = QStandardPaths::findExecutable(QStringLiteral("osslsigncode"));
    if (openssl.isEmpty() || signer.isEmpty())
        m_skip = QStringLiteral("openssl or osslsigncode is not installed");
    else if (!QFileInfo::exists(winBin(QStringLiteral("fx_gui64.exe"))))
        m_skip = QStringLiteral("the mingw-built fixtures are missing");
    else if (env("KVT_PYTHON3").isEmpty() || cli().isEmpty())
        m_skip = QStringLiteral("pefile or the tool is missing");
    if (!m_skip.isEmpty())
        return;
    QVERIFY(m_dir.isValid() && m_home.isValid());
    // Set before the tool is first run. With XDG_CONFIG_HOME unset, the configuration folder falls
    // back to the one below HOME, so neither the user's desktop nor their settings play a part in
    // the tests.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    qunsetenv("XDG_CONFIG_HOME");
    const QString py = env("KVT_PYTHON3");
    const QString pass = QStringLiteral("pass:") + QLatin1String(kPassword);
    const QString subject = QStringLiteral("/CN=kvt throw-away signer");
    // A signer's key and certificate, the same as PKCS#12 with a password and as one PEM
    // file; another key; an expired certificate of the first key; an encrypted PEM key.
    QVERIFY(tool(openssl, words({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                 "key.pem", "-out", "cert.pem", "-days", "30", "-subj"})
                              << subject));
    QVERIFY(tool(openssl, words({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                 "other-key.pem", "-out", "other-cert.pem", "-days", "30", "-subj"})
                              << subject));
    QVERIFY(tool(openssl, words({"pkcs12", "-export", "-inkey", "key.pem", "-in", "cert.pem",
                                 "-out", "signer.p12", "-passout"})
                              << pass));
    // A validity of -1 days puts the end date in the past. The key is still the first one, so the
    // expired.pem row differs from a good signer only in its dates.
    QVERIFY(tool(openssl, words({"x509", "-in", "cert.pem", "-signkey", "key.pem", "-days", "-1",
                                 "-out", "expired-cert.pem"})));
    QVERIFY(
        tool(openssl,
             words({"pkey", "-in", "key.pem", "-aes256", "-out", "encrypted-key.pem", "-passout"})
                 << pass));
    const QByteArray key = readAll(fixture(QStringLiteral("key.pem")));
    const QByteArray cert = readAll(fixture(QStringLiteral("cert.pem")));
    // The key and the certificate are joined in both orders, since a PEM file may hold its blocks
    // either way round.
    QVERIFY(writeAll(fixture(QStringLiteral("signer.pem")), key + cert));
    QVERIFY(writeAll(fixture(QStringLiteral("cert-then-key.pem")), cert + key));
    QVERIFY(writeAll(fixture(QStringLiteral("encrypted.pem")),
                     readAll(fixture(QStringLiteral("encrypted-key.pem"))) + cert));
    // The second key beside the first certificate: both blocks are sound by themselves and only
    // the pairing is wrong.
    QVERIFY(writeAll(fixture(QStringLiteral("mismatch.pem")),
                     readAll(fixture(QStringLiteral("other-key.pem"))) + cert));
    QVERIFY(writeAll(fixture(QStringLiteral("expired.pem")),
                     key + readAll(fixture(QStringLiteral("expired-cert.pem")))));
    // The file ends in a newline, as an editor would leave it. The PKCS#12 rows of editRoad
    // succeed only if that newline is not taken as part of the password.
    QVERIFY(writeAll(fixture(QStringLiteral("password")), QByteArray(kPassword) + "\n"));
    // The BEGIN and END lines are left out: they are the same for any key and say nothing about a
    // leak.
    for (const QByteArray &line : key.split('\n'))
        if (!line.isEmpty() && !line.startsWith("-----"))
            m_keyLines << QString::fromLatin1(line);
    // Guards checkNoKey, whose loop would pass without testing anything if this list were empty.
    QVERIFY(m_keyLines.size() > 10);
    QVERIFY(tool(openssl, words({"pkey", "-in", "key.pem", "-outform", "DER", "-out", "key.der"})));
    // The end of the key is its private part (the CRT coefficient); the start holds the
    // modulus, which the certificate carries too.
    m_keyBytes = readAll(fixture(QStringLiteral("key.der"))).right(64);
    // right(64) returns fewer bytes when the file is shorter or could not be read, so the size
    // shows whether the sample is usable.
    QCOMPARE(m_keyBytes.size(), 64);

    // The signed inputs, as a host's build would sign them.
    auto sign = [&](const QString &in, const QString &out) {
        return tool(signer,
                    words({"sign", "-certs", "cert.pem", "-key", "key.pem", "-h", "sha256", "-in"})
                        << in << QStringLiteral("-out") << out);
    };
    QVERIFY(sign(winBin(QStringLiteral("fx_gui64.exe")), QStringLiteral("signed.exe")));
    QVERIFY(sign(winBin(QStringLiteral("fx_dll64.dll")), QStringLiteral("signed.dll")));
    // The flag has to be set before signing. It lies in the optional header, which the
    // Authenticode digest covers, so setting it afterwards would break the signature.
    QVERIFY(tool(py, QStringList {peTool(), QStringLiteral("force-integrity"),
                                  winBin(QStringLiteral("fx_gui64.exe")),
                                  fixture(QStringLiteral("integrity-unsigned.exe"))}));
    QVERIFY(sign(QStringLiteral("integrity-unsigned.exe"), QStringLiteral("integrity.exe")));
    // The data is added after signing, so it lies behind the certificate table, where the
    // signature does not cover it.
    QVERIFY(writeAll(fixture(QStringLiteral("appended.exe")),
                     readAll(fixture(QStringLiteral("signed.exe"))) + appendedPayload()));
    // The PE checksum is computed over the whole file, so a value stored before the append no
    // longer fits. The checksum field is left out of the Authenticode digest, so correcting it
    // does not harm the signature.
    QVERIFY(
        tool(py, {peTool(), QStringLiteral("checksum"), fixture(QStringLiteral("appended.exe"))}));
    // Made from the finished signed.exe: reportsSignature expects this copy to count as signed
    // while its certificate table is reported as malformed.
    QVERIFY(
        tool(py, QStringList {peTool(), QStringLiteral("cert-length"),
                              fixture(QStringLiteral("signed.exe")),
                              fixture(QStringLiteral("bad-length.exe")), QStringLiteral("24")}));
    QVERIFY(writeAll(fixture(QStringLiteral("app.ico")), makeIco({48, 32, 16}, 5)));
}

void SignedTest::inputs()
{
    // The columns are declared here, so rows that a caller adds afterwards must supply the same
    // four values in this order, as reportsSignature_data does.
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("forceIntegrity");
    QTest::addColumn<bool>("appended");
    QTest::addColumn<bool>("malformed");
    QTest::newRow("signed corpus executable")
        << QStringLiteral("signed.exe") << false << false << false;
    QTest::newRow("signed DLL") << QStringLiteral("signed.dll") << false << false << false;
    QTest::newRow("FORCE_INTEGRITY") << QStringLiteral("integrity.exe") << true << false << false;
    QTest::newRow("signature + appended data")
        << QStringLiteral("appended.exe") << false << true << false;
    QTest::newRow("malformed dwLength")
        << QStringLiteral("bad-length.exe") << false << false << true;
}

void SignedTest::checkWritten(const QString &file, Outcome outcome, bool appended)
{
    // A failing check in this helper returns only from the helper. Qt Test records the failure,
    // but the calling test carries on with its next statement.
    QString error;
    const QJsonObject dump = dumpPe(file, &error);
    QVERIFY2(!dump.isEmpty(), qPrintable(error));
    for (const QJsonValue &w : dump.value(QStringLiteral("warnings")).toArray())
        if (!w.toString().startsWith(QLatin1String("Byte 0x"))) // small-file heuristic
            QFAIL(qPrintable(w.toString()));
    QVERIFY(dump.value(QStringLiteral("layout_errors")).toArray().isEmpty());
    QVERIFY(dump.value(QStringLiteral("checksum_ok")).toBool());
    // Two numbers, the certificate table's file offset and its size. Unlike the other PE data
    // directories, this one holds a file offset and not a virtual address.
    const QJsonArray security = dump.value(QStringLiteral("security")).toArray();
    const QByteArray bytes = readAll(file);
    // Asked for signed and unsigned results alike: data that followed the old signature has to
    // survive the rewrite whole and in one piece.
    if (appended)
        QVERIFY(bytes.contains(appendedPayload()));
    // The signer's certificate is self-signed, so it serves as its own root here and no system
    // certificate store is needed.
    const ProcessResult verify = run(QStandardPaths::findExecutable(QStringLiteral("osslsigncode")),
                                     {QStringLiteral("verify"), QStringLiteral("-CAfile"),
                                      fixture(QStringLiteral("cert.pem")), file});
    if (outcome == Outcome::Signed) {
        QVERIFY2(verify.exitCode == 0, QByteArray(verify.out + verify.err).constData());
        // The table ends the file: nothing after it a verifier would ignore.
        QCOMPARE(qint64(security.at(0).toInt()) + security.at(1).toInt(), qint64(bytes.size()));
    } else {
        QVERIFY(verify.exitCode != 0);
        // Both numbers must be zero: a leftover offset or size would still announce a certificate
        // table that is no longer there.
        QCOMPARE(security, (QJsonArray {0, 0}));
        // The certificate's bytes are gone, what followed it is not: after the sections
        // only the appended data and the signer's padding to 8 bytes are left.
        const int rest = dump.value(QStringLiteral("overlay_size")).toInt()
                         - (appended ? int(appendedPayload().size()) : 0);
        QVERIFY2(rest >= 0 && rest < 8, qPrintable(QString::number(rest)));
    }
}

void SignedTest::checkNoKey(const QByteArray &text)
{
    // The base64 lines catch the key leaking as PEM text, and the DER run below catches it leaking
    // in binary form. A single line is enough to fail.
    for (const QString &line : qAsConst(m_keyLines))
        QVERIFY2(!text.contains(line.toLatin1()), "key material in the output");
    QVERIFY2(!text.contains(m_keyBytes), "key material in the output");
}

void SignedTest::reportsSignature_data()
{
    inputs();
    // The unsigned rows belong to this test only; the roads that keep or drop a signature have no
    // use for them.
    QTest::newRow("unsigned") << QStringLiteral("fx_gui64.exe") << false << false << false;
    QTest::newRow("FORCE_INTEGRITY, unsigned")
        << QStringLiteral("integrity-unsigned.exe") << true << false << false;
}

void SignedTest::reportsSignature()
{
    QFETCH(QString, input);
    QFETCH(bool, forceIntegrity);
    QFETCH(bool, malformed);
    if (!m_skip.isEmpty())
        QSKIP(qPrintable(m_skip));
    // The same lookup as in stageInput, but without a copy, because these commands only read the
    // file.
    const QString file = QFileInfo::exists(fixture(input)) ? fixture(input) : winBin(input);
    // Derived from the file name, so a new unsigned fixture must start with "fx_" or contain
    // "unsigned". For example, integrity.exe counts as signed and integrity-unsigned.exe does not.
    const bool isSigned =
        !input.startsWith(QLatin1String("fx_")) && !input.contains(QLatin1String("unsigned"));
    // Both commands must describe the signature in the same way, so one set of expectations serves
    // for both.
    for (const char *command : {"resources", "version"}) {
        const ProcessResult r =
            run(cli(), {QLatin1String(command), QStringLiteral("--json"), file}, m_dir.path());
        QVERIFY2(r.exitCode == 0, r.err.constData());
        const QJsonObject s =
            QJsonDocument::fromJson(r.out).object().value(QStringLiteral("signature")).toObject();
        QCOMPARE(s.value(QStringLiteral("signed")).toBool(), isSigned);
        QCOMPARE(s.value(QStringLiteral("force_integrity")).toBool(), forceIntegrity);
        // This comparison also catches a missing signature object: toBool() on an absent value
        // gives false, which alone would pass for an unsigned file, whereas an absent string is
        // empty and matches none of the three words.
        QCOMPARE(s.value(QStringLiteral("certificate_table")).toString(),
                 !isSigned   ? QStringLiteral("absent")
                 : malformed ? QStringLiteral("malformed")
                             : QStringLiteral("well_formed"));
    }
}

void SignedTest::libraryRoad_data()
{
    inputs();
}

// The host road through the library, on Linux: a signed executable is kept byte for byte,
// with a refusal the shortcut road takes as "the executable cannot carry the icon".
void SignedTest::libraryRoad()
{
    QFETCH(QString, input);
    QFETCH(bool, forceIntegrity);
    QFETCH(bool, appended);
    if (!m_skip.isEmpty())
        QSKIP(qPrintable(m_skip));
    ScopedWorkDir dir;
    const QString exe = dir.file(input);
    QByteArray before;
    QVERIFY(stageInput(input, exe, &before));
    const QString ico = fixture(QStringLiteral("app.ico"));

    // Called without the third argument, so this tests the default way of treating a signed
    // executable.
    const kvt::apply::IconApplyResult kept = kvt::apply::applyIcon(exe, ico);
    QCOMPARE(kept.status, kvt::apply::IconApplyStatus::Refused);
    QCOMPARE(kept.updateError, kvt::platform::ResourceUpdateError::Signed);
    QVERIFY(kvt::apply::executableNotWritable(kept));
    QVERIFY2(kept.message.startsWith(QDir::toNativeSeparators(exe) + QLatin1String(": ")),
             qPrintable(kept.message));
    QVERIFY2(kept.message.endsWith(QLatin1String("kept as it is, its shortcuts show the icon")),
             qPrintable(kept.message));
    // A FORCE_INTEGRITY image gets a reason of its own, because for it the permission to drop the
    // signature changes nothing.
    QVERIFY(kept.message.contains(forceIntegrity ? QLatin1String("FORCE_INTEGRITY")
                                                 : QLatin1String(": signed: ")));
    // Besides proving the refusal harmless, this shows that the second call below starts from the
    // original bytes.
    QCOMPARE(readAll(exe), before);

    // Let go of the signature: written unsigned, except an image that then would not load.
    const kvt::apply::IconApplyResult unsign =
        kvt::apply::applyIcon(exe, ico, kvt::apply::SignedExecutable::RemoveSignature);
    // The permission was given and is still refused: Windows does not load an image with this flag
    // unless it is signed.
    if (forceIntegrity) {
        QCOMPARE(unsign.updateError, kvt::platform::ResourceUpdateError::Signed);
        QCOMPARE(readAll(exe), before);
        return;
    }
    QVERIFY2(unsign.written(), qPrintable(unsign.message));
    // Dropping the signature must never pass silently, so success has to carry this warning,
    // whatever other warnings come with it.
    QVERIFY(std::any_of(unsign.warnings.begin(), unsign.warnings.end(), [](const auto &w) {
        return w.code == kvt::apply::IconWarning::SignatureRemoved;
    }));
    checkWritten(exe, Outcome::Unsigned, appended);
}

void SignedTest::applyRoad_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("allow"); // how the signature is let go: "", an option, a setting
    QTest::addColumn<bool>("written");
    // Three ways times two inputs give six rows. The ordinary signed file is written as soon as
    // either permission is given; the FORCE_INTEGRITY one is expected to be kept in all three.
    for (const QString &allow :
         {QString(), QStringLiteral("--remove-signature"), QStringLiteral("allow_unsign=true")}) {
        const QString how = allow.isEmpty() ? QStringLiteral("kept") : allow;
        QTest::addRow("signed exe, %s", qPrintable(how))
            << QStringLiteral("signed.exe") << allow << !allow.isEmpty();
        QTest::addRow("FORCE_INTEGRITY, %s", qPrintable(how))
            << QStringLiteral("integrity.exe") << allow << false;
    }
    // An explicit false must act like no setting at all.
    QTest::newRow("signed exe, allow_unsign=false")
        << QStringLiteral("signed.exe") << QStringLiteral("allow_unsign=false") << false;
    // The folder's settings kept per user (a folder that may not be written has them there).
    QTest::newRow("signed exe, per-user allow_unsign=true")
        << QStringLiteral("signed.exe") << QStringLiteral("per-user allow_unsign=true") << true;
}

// The tool's apply: the same rule, and the icon change stays requested while it is kept.
void SignedTest::applyRoad()
{
    QFETCH(QString, input);
    QFETCH(QString, allow);
    QFETCH(bool, written);
    if (!m_skip.isEmpty())
        QSKIP(qPrintable(m_skip));
    ScopedWorkDir dir;
    const QString exe = dir.file(input);
    QByteArray before;
    QVERIFY(stageInput(input, exe, &before));
    // The three forms of `allow` exclude one another by their prefix, so each row takes just one
    // of the branches in this test.
    if (allow.startsWith(QLatin1String("per-user "))) {
        // The per-user folder is derived from the working directory's path, so it has to be asked
        // for with the same path the tool is run in.
        const QString perUser = kvt::settings::perUserFolder(dir.path());
        QVERIFY(QDir().mkpath(perUser));
        // The prefix "per-user " has 9 characters, so mid(9) leaves "allow_unsign=true".
        QVERIFY(writeAll(perUser + QStringLiteral("/AppInfo.ini"),
                         "[General]\n" + allow.mid(9).toLatin1() + "\n"));
    }
    QCOMPARE(run(cli(), {QStringLiteral("set-exe"), exe}, dir.path()).exitCode, 0);
    QCOMPARE(
        run(cli(), {QStringLiteral("set-icon"), fixture(QStringLiteral("app.ico"))}, dir.path())
            .exitCode,
        0);
    if (allow.startsWith(QLatin1String("allow_unsign"))) {
        // Appended after set-exe and set-icon, so that what those commands stored stays in place.
        // The leading newline keeps the section header on a line of its own even if the file does
        // not end with one.
        QFile ini(dir.file(QStringLiteral("AppInfo.ini")));
        QVERIFY(ini.open(QIODevice::Append));
        ini.write("\n[General]\n" + allow.toLatin1() + "\n");
    }
    QStringList args {QStringLiteral("apply")};
    if (allow.startsWith(QLatin1String("--")))
        args << allow;
    const ProcessResult r = run(cli(), args, dir.path());
    if (!written) {
        // Keeping the executable is reported as failure, because the requested icon change has not
        // been made.
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("kept as it is, its shortcuts show the icon"), r.err.constData());
        QVERIFY2(r.err.contains("still requested"), r.err.constData());
        // The way out is named only where there is one.
        QCOMPARE(r.err.contains("'apply --remove-signature' writes it unsigned"),
                 !allow.startsWith(QLatin1String("--")) && input == QLatin1String("signed.exe"));
        QCOMPARE(readAll(exe), before);
        return;
    }
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QVERIFY2(r.err.contains("written without its signature"), r.err.constData());
    checkWritten(exe, Outcome::Unsigned, false);
}

// With the shortcut change requested, the desktop's shortcut to a signed executable that is
// kept shows the stored icon instead.
void SignedTest::applyRepointsShortcuts()
{
    if (!m_skip.isEmpty())
        QSKIP(qPrintable(m_skip));
    ScopedWorkDir dir;
    const QString exe = dir.file(QStringLiteral("signed.exe"));
    QByteArray before;
    QVERIFY(stageInput(QStringLiteral("signed.exe"), exe, &before));
    const QString desktop = m_home.filePath(QStringLiteral("Desktop"));
    QVERIFY(QDir().mkpath(desktop));
    const QString link = desktop + QStringLiteral("/Signed App.lnk");
    // The shortcut starts with the executable itself as its icon, so the comparison at the end can
    // only hold if apply has changed it. The last step switches on the shortcut change that apply
    // is to carry out.
    const QList<QStringList> steps {
        {QStringLiteral("shortcut"), QStringLiteral("create"), QStringLiteral("--exe"), exe,
         QStringLiteral("--dir"), desktop, QStringLiteral("--name"), QStringLiteral("Signed App"),
         QStringLiteral("--icon"), exe},
        {QStringLiteral("set-exe"), exe},
        {QStringLiteral("set-icon"), fixture(QStringLiteral("app.ico"))},
        {QStringLiteral("set-flags"), QStringLiteral("--link"), QStringLiteral("on")}};
    for (const QStringList &step : steps) {
        const ProcessResult r = run(cli(), step, dir.path());
        QVERIFY2(r.exitCode == 0, r.err.constData());
    }
    ProcessResult r = run(cli(), {QStringLiteral("apply")}, dir.path());
    // The exit code is 1 because the executable was kept, even though the shortcut is updated in
    // the same run.
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("signed: kept as it is"), r.err.constData());
    QCOMPARE(readAll(exe), before);
    r = run(cli(), {QStringLiteral("show"), QStringLiteral("--json")}, dir.path());
    const QString stored =
        QJsonDocument::fromJson(r.out).object().value(QStringLiteral("icon_path")).toString();
    // Checked first, so the last comparison is made against an icon file that really exists.
    QVERIFY(QFileInfo(stored).isFile());
    r = run(cli(),
            {QStringLiteral("shortcut"), QStringLiteral("show"), QStringLiteral("--json"), link},
            dir.path());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const QJsonObject shown = QJsonDocument::fromJson(r.out).object();
    // Compared as QFileInfo and not as text, so two spellings of the path to one file count as
    // equal.
    QCOMPARE(QFileInfo(shown.value(QStringLiteral("icon_location")).toString()), QFileInfo(stored));
}

void SignedTest::editRoad_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("forceIntegrity");
    QTest::addColumn<bool>("appended");
    QTest::addColumn<QStringList>("options");
    // Stored as int and not as Outcome, so that -1 can stand for a refusal; editRoad converts it
    // back only after the refusal case has returned.
    QTest::addColumn<int>("outcome"); // -1: refused
    struct
    {
        const char *input;
        bool forceIntegrity, appended;
    } const files[] = {{"signed.exe", false, false},
                       {"signed.dll", false, false},
                       {"integrity.exe", true, false},
                       {"appended.exe", false, true},
                       {"bad-length.exe", false, false}};
    const QString pemKey = QStringLiteral("signer.pem");
    for (const auto &f : files) {
        const QString in = QLatin1String(f.input);
        QTest::addRow("%s, no option", f.input)
            << in << f.forceIntegrity << f.appended << QStringList() << -1;
        // Removing the signature is refused for integrity.exe only. Signing again, in the rows
        // below, is accepted for it as well, since the result is then still signed.
        QTest::addRow("%s, --remove-signature", f.input)
            << in << f.forceIntegrity << f.appended << words({"--remove-signature"})
            << (f.forceIntegrity ? -1 : int(Outcome::Unsigned));
        QTest::addRow("%s, --sign PEM", f.input)
            << in << f.forceIntegrity << f.appended
            << (QStringList {QStringLiteral("--sign"), pemKey}) << int(Outcome::Signed);
        QTest::addRow("%s, --sign PKCS#12", f.input)
            << in << f.forceIntegrity << f.appended
            << words({"--sign", "signer.p12", "--sign-password-file", "password"})
            << int(Outcome::Signed);
    }
    // Covers two things the loop does not: an input that had no signature to begin with, and the
    // PEM file with its blocks in the other order.
    QTest::newRow("unsigned, --sign, key after the certificate")
        << QStringLiteral("fx_gui64.exe") << false << false
        << words({"--sign", "cert-then-key.pem"}) << int(Outcome::Signed);
}

void SignedTest::editRoad()
{
    QFETCH(QString, input);
    QFETCH(bool, forceIntegrity);
    QFETCH(bool, appended);
    QFETCH(QStringList, options);
    QFETCH(int, outcome);
    if (!m_skip.isEmpty())
        QSKIP(qPrintable(m_skip));
    // The prefix is essential: stageInput deletes its target first, so staging under the plain
    // name would delete the fixture before it could be copied.
    const QString exe = m_dir.filePath(QStringLiteral("edit-") + input);
    QByteArray before;
    QVERIFY(stageInput(input, exe, &before));
    const QStringList args =
        QStringList {QStringLiteral("edit"),           exe,
                     QStringLiteral("--icon"),         QStringLiteral("app.ico"),
                     QStringLiteral("--file-version"), QStringLiteral("4.3.2.1")}
        + options;
    const ProcessResult r = run(cli(), args, m_dir.path());
    // Done before the outcomes part, so refusals and successes are both searched for key material.
    checkNoKey(r.out + r.err);
    if (outcome < 0) {
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(forceIntegrity ? "FORCE_INTEGRITY" : "signed"), r.err.constData());
        QVERIFY(r.err.contains("--sign FILE"));
        // One newline means exactly one line of error, with no second message after it.
        QCOMPARE(r.err.count('\n'), 1);
        QCOMPARE(readAll(exe), before);
        return;
    }
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QVERIFY(
        r.out.contains(outcome == int(Outcome::Signed) ? ", signed\n" : ", signature removed\n"));
    checkWritten(exe, Outcome(outcome), appended);
    // The edit is in the file, and the key is not.
    const ProcessResult version = run(cli(), {QStringLiteral("version"), exe});
    // Read back from the written file, so a run that only replaced the signature and lost the edit
    // would fail here.
    QVERIFY(version.out.contains("4.3.2.1"));
    checkNoKey(readAll(exe));
}

// What happens to the signature, said before anything is written.
void SignedTest::dryRunNamesSignature()
{
    if (!m_skip.isEmpty())
        QSKIP(qPrintable(m_skip));
    // Used without a copy, since a dry run must not write. The comparison at the end covers all
    // three runs, and a change here would also spoil the fixture for later tests.
    const QString exe = fixture(QStringLiteral("signed.exe"));
    const QByteArray before = readAll(exe);
    const QStringList edit {QStringLiteral("edit"), exe, QStringLiteral("--file-version"),
                            QStringLiteral("1.0.0.7"), QStringLiteral("--dry-run")};
    ProcessResult r = run(cli(), edit + words({"--remove-signature"}), m_dir.path());
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains(": would remove its signature\n"), r.out.constData());
    r = run(cli(), edit + words({"--sign", "signer.pem", "--json"}), m_dir.path());
    QCOMPARE(r.exitCode, 0);
    const QJsonObject file = QJsonDocument::fromJson(r.out)
                                 .object()
                                 .value(QStringLiteral("files"))
                                 .toArray()
                                 .at(0)
                                 .toObject();
    QCOMPARE(file.value(QStringLiteral("signed")).toBool(), true);
    QCOMPARE(file.value(QStringLiteral("signature")).toString(), QStringLiteral("signed"));
    // Without either option even a dry run fails, and with --json the reason is given in the
    // file's entry on standard output.
    r = run(cli(), edit + words({"--json"}), m_dir.path());
    QCOMPARE(r.exitCode, 1);
    const QJsonObject refused = QJsonDocument::fromJson(r.out)
                                    .object()
                                    .value(QStringLiteral("files"))
                                    .toArray()
                                    .at(0)
                                    .toObject();
    QVERIFY(refused.value(QStringLiteral("error")).toString().contains(QLatin1String("signed")));
    QCOMPARE(readAll(exe), before);
}

void SignedTest::signingKeys_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("password"); // KVT_SIGN_PASSWORD, unset when null
    QTest::addColumn<QString>("error"); // in the one error line; empty: signed
    QTest::addColumn<QString>("warning");
    struct
    {
        const char *row, *key, *password, *error, *warning;
    } const rows[] = {
        {"PKCS#12, password from the environment", "signer.p12", kPassword, nullptr, nullptr},
        {"PKCS#12, wrong password", "signer.p12", "wrong", "the password does not open it",
         nullptr},
        {"PKCS#12, no password", "signer.p12", nullptr, "the password does not open it", nullptr},
        {"encrypted PEM key", "encrypted.pem", kPassword, nullptr, nullptr},
        {"encrypted PEM key, wrong password", "encrypted.pem", "wrong",
         "the password does not open it", nullptr},
        {"key not matching the certificate", "mismatch.pem", nullptr, "does not match", nullptr},
        {"certificate without its key", "cert.pem", nullptr, "no private key", nullptr},
        {"not a key file", "app.ico", nullptr, "neither a PKCS#12 file nor PEM", nullptr},
        {"missing file", "absent.p12", nullptr, "absent.p12", nullptr},
        {"expired certificate", "expired.pem", nullptr, nullptr, "the certificate expired on"},
    };
    // fromUtf8(nullptr) gives a null QString. That is how a row leaves the password variable
    // unset, expects no error or expects no warning.
    for (const auto &r : rows)
        QTest::newRow(r.row) << QString::fromUtf8(r.key) << QString::fromUtf8(r.password)
                             << QString::fromUtf8(r.error) << QString::fromUtf8(r.warning);
}

void SignedTest::signingKeys()
{
    QFETCH(QString, key);
    QFETCH(QString, password);
    QFETCH(QString, error);
    QFETCH(QString, warning);
    if (!m_skip.isEmpty())
        QSKIP(qPrintable(m_skip));
    // Each row stages this file anew, so a file signed in one row is never the input of the next.
    const QString exe = m_dir.filePath(QStringLiteral("keys.exe"));
    QByteArray before;
    QVERIFY(stageInput(QStringLiteral("signed.exe"), exe, &before));
    RunOptions how;
    how.workDir = m_dir.path();
    how.variables = {{QStringLiteral("KVT_SIGN_PASSWORD"), password}}; // null: unset
    const ProcessResult p = run(cli(),
                                {QStringLiteral("edit"), exe, QStringLiteral("--file-version"),
                                 QStringLiteral("2.0.0.0"), QStringLiteral("--sign"), key},
                                how);
    QVERIFY(p.finished);
    const QByteArray out = p.out, err = p.err;
    checkNoKey(out + err);
    // The second half is needed for rows without a password: any text contains the empty string,
    // so the first half alone would fail them.
    QVERIFY(!err.contains(password.toUtf8()) || password.isEmpty());
    if (!error.isEmpty()) {
        QCOMPARE(p.exitCode, 1);
        // The key file is named as it was given on the command line, followed by the reason that
        // the next check looks for.
        QVERIFY2(err.startsWith(
                     QByteArray("kvt-appinfo: error: cannot sign with " + key.toUtf8() + ": ")),
                 err.constData());
        QVERIFY2(err.contains(error.toUtf8()), err.constData());
        QCOMPARE(err.count('\n'), 1);
        QCOMPARE(readAll(exe), before);
        return;
    }
    QVERIFY2(p.exitCode == 0, err.constData());
    if (warning.isEmpty()) {
        // With a valid certificate there must be no output on the error stream at all, so a stray
        // warning also fails the row.
        QVERIFY2(err.isEmpty(), err.constData());
        checkWritten(exe, Outcome::Signed, false);
        return;
    }
    // Signed all the same, and said: the digest osslsigncode computes is the one signed.
    QVERIFY2(err.contains(QByteArray("kvt-appinfo: warning: " + warning.toUtf8())),
             err.constData());
    // The exit code is left out of account: checkWritten insists on a full verification, which an
    // expired certificate cannot be relied on to pass. Comparing the stored digest with the
    // computed one still shows that the signature fits the file.
    const ProcessResult verify = run(QStandardPaths::findExecutable(QStringLiteral("osslsigncode")),
                                     {QStringLiteral("verify"), exe});
    const QRegularExpression current(QStringLiteral("Current message digest *: ([0-9A-F]+)"));
    const QRegularExpression calculated(QStringLiteral("Calculated message digest *: ([0-9A-F]+)"));
    const QString text = QString::fromLatin1(verify.out + verify.err);
    QVERIFY2(current.match(text).hasMatch(), qPrintable(text));
    // Only the first pattern is checked for a match beforehand. If the second finds nothing, its
    // capture is empty and differs from the non-empty first one, so the test still fails.
    QCOMPARE(current.match(text).captured(1), calculated.match(text).captured(1));
}

// A signed output that cannot be written: one clear error, the input as it was.
void SignedTest::readOnlyOutput()
{
    if (!m_skip.isEmpty())
        QSKIP(qPrintable(m_skip));
    const QString folder = m_dir.filePath(QStringLiteral("read-only"));
    QVERIFY(QDir().mkpath(folder));
    const QString exe = fixture(QStringLiteral("signed.exe"));
    const QByteArray before = readAll(exe);
    const QStringList args {QStringLiteral("edit"),           exe,
                            QStringLiteral("--file-version"), QStringLiteral("2.0.0.0"),
                            QStringLiteral("--sign"),         fixture(QStringLiteral("signer.pem")),
                            QStringLiteral("--output"),       folder + QStringLiteral("/out.exe")};
    // Without write permission on the folder no new file can be created in it, while the execute
    // bit still lets the tool enter it.
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    ProcessResult r;
    // Root is not bound by these permission bits and would simply write the file, so in that case
    // the tool has to run as another user, who first needs access to m_dir.
    if (isRoot()) {
        if (!canRunUnprivileged())
            QFAIL("setpriv cannot run the tool as another user");
        QVERIFY(handToUnprivileged(m_dir.path()));
        r = runUnprivileged(cli(), args, m_dir.path());
    } else {
        r = run(cli(), args, m_dir.path());
    }
    // Restored before the result is checked, because a failing check returns at once and would
    // leave the folder read-only for the clean-up of m_dir.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.startsWith("kvt-appinfo: error: cannot edit "), r.err.constData());
    QCOMPARE(r.err.count('\n'), 1);
    checkNoKey(r.out + r.err);
    QCOMPARE(readAll(exe), before);
    // No partial or empty output may be left behind either.
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/out.exe")));

    // Where it may be written, the output is signed and the input is still as it was.
    QStringList writable = args;
    // This relies on the output path being the last argument; an option added to `args` has to go
    // before it.
    writable.last() = m_dir.filePath(QStringLiteral("out.exe"));
    r = run(cli(), writable, m_dir.path());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(readAll(exe), before);
    checkWritten(writable.last(), Outcome::Signed, false);
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(SignedTest)
#include "tst_signed.moc"
