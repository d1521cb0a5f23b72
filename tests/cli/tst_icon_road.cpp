// SPDX-License-Identifier: MIT
// The icon's whole road through kvt-appinfo, each step its own process as separate runs
// of a host would be: set-exe, set-icon, apply; checked with icoutils' wrestool.
#include "icon_fixtures_p.h"
#include "test_support_p.h"

#include <QtCore/QSettings>
#include <QtGui/QImage>
#include <QtGui/QPainter>

using kvt::test::cli;
using kvt::test::ProcessResult;
using kvt::test::run;

namespace {
// Nothing is handed over in memory between two calls: a later step sees just what an earlier one
// left on disk in `dir`, so the calls in a test must keep their order.
ProcessResult appinfo(const QTemporaryDir &dir, const QStringList &args)
{
    return kvt::test::runTool(dir.path(), args);
}

// QSettings cannot be copied; returning the unnamed object builds it directly in the caller.
// Putting it in a named local first would not compile. Call this after the run whose result is
// wanted.
QSettings settings(const QTemporaryDir &dir)
{
    return QSettings(dir.filePath(QStringLiteral("AppInfo.ini")), QSettings::IniFormat);
}

// Returns the path, or an empty string when saving fails. The file name comes from the colour:
// Qt::red has the name "#ff0000" and gives picked-ff0000.png, so a second call with the same
// colour and folder overwrites the first picture. The default size is not square, while the road's
// results are checked to be 128x128.
QString writePng(const QTemporaryDir &dir, const QColor &color, QSize size = QSize(200, 150))
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    // The painter is a temporary that ends with this statement, so painting is finished before the
    // image is saved.
    QPainter(&image).fillRect(10, 10, 50, 50, Qt::white);
    const QString path = dir.filePath(QStringLiteral("picked-%1.png").arg(color.name().mid(1)));
    return image.save(path, "PNG") ? path : QString();
}

// The first image of an ICO file.
QByteArray firstImage(const QByteArray &ico)
{
    // An ICO file starts with a 6-byte header followed by 16-byte directory entries, so 22 bytes
    // are the least that hold one entry.
    if (ico.size() < 22)
        return {};
    // Within the first entry the image's byte count is at 8 and its offset at 12; after the header
    // that makes 14 and 18. With a single entry and no gap, the offset read is 22.
    const quint32 size = qFromLittleEndian<quint32>(ico.constData() + 14);
    const quint32 offset = qFromLittleEndian<quint32>(ico.constData() + 18);
    return ico.mid(int(offset), int(size));
}
} // namespace

// Each test works in a temporary folder of its own, so none depends on what another left behind. A
// slot ending in _data feeds its rows to the slot of the same name.
class IconRoadTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void setIconRejectsBadFiles_data();
    void setIconRejectsBadFiles();
    void setIconTwiceIsANoOp();
    void setIconCopyKeepsBytes();
    void wholeRoadInSeparateRuns();
    void applyTellsWhyNot_data();
    void applyTellsWhyNot();
    void namedGroupIconGetsTheIcon();
    void demoRunsTheRoad();
};

// Runs before the tests; a failure or a skip here keeps the others from running.
void IconRoadTest::initTestCase()
{
    QVERIFY2(QFileInfo(cli()).isExecutable(), qPrintable(cli()));
    if (!QFile::exists(kvt::test::winBin(QStringLiteral("fx_console64.exe"))))
        QSKIP("fixture executables were not built (no mingw)");
}

void IconRoadTest::setIconRejectsBadFiles_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file at all
    QTest::newRow("missing") << QByteArray();
    QTest::newRow("not an image") << QByteArray("this is text, not pixels");
}

void IconRoadTest::setIconRejectsBadFiles()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("candidate.png"));
    if (!content.isEmpty())
        QVERIFY(kvt::test::writeAll(file, content));
    // Both passes share one folder, so the checks after the plain run also guarantee a clean start
    // for the one with --copy. A refused file must give exit code 1, one line of error, and
    // neither settings nor an icon folder.
    for (const QStringList &extra : {QStringList {}, QStringList {QStringLiteral("--copy")}}) {
        const auto r = appinfo(dir, QStringList {QStringLiteral("set-icon"), file} + extra);
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.err.count('\n'), 1);
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("AppInfo.ini"))));
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("icon"))));
    }
}

void IconRoadTest::setIconTwiceIsANoOp()
{
    QTemporaryDir dir;
    const QString png = writePng(dir, Qt::red);
    QCOMPARE(appinfo(dir, {QStringLiteral("set-icon"), png}).exitCode, 0);
    const QString name = settings(dir).value(QStringLiteral("ico_name")).toString();
    QVERIFY(!name.isEmpty());
    // The recorded sum is taken over the picked PNG's own bytes, not over the icon file stored
    // from it.
    QCOMPARE(
        settings(dir).value(QStringLiteral("ico_md5")).toString(),
        QString::fromLatin1(
            QCryptographicHash::hash(kvt::test::readAll(png), QCryptographicHash::Md5).toHex()));
    const auto again = appinfo(dir, {QStringLiteral("set-icon"), png});
    QCOMPARE(again.exitCode, 0);
    QVERIFY(again.out.contains("already in use"));
    // An unchanged name shows that the second run did not store the picture again under a new one.
    QCOMPARE(settings(dir).value(QStringLiteral("ico_name")).toString(), name);
}

void IconRoadTest::setIconCopyKeepsBytes()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("mine.ico"));
    // Qt must be able to decode the source, so use a real one.
    QImage image(48, 48, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    QVERIFY(image.save(file, "ICO"));
    QCOMPARE(appinfo(dir, {QStringLiteral("set-icon"), file, QStringLiteral("--copy")}).exitCode,
             0);
    // `ico_name` holds a bare file name; the file itself is in the icon folder beside the
    // settings.
    const QString stored = dir.filePath(
        QStringLiteral("icon/") + settings(dir).value(QStringLiteral("ico_name")).toString());
    QCOMPARE(kvt::test::readAll(stored), kvt::test::readAll(file));
    // Storing an icon just raises the request; the flag stays set until an apply succeeds, as the
    // whole road checks below.
    QCOMPARE(settings(dir).value(QStringLiteral("is_modify_app_ico")).toBool(), true);
}

void IconRoadTest::wholeRoadInSeparateRuns()
{
    QTemporaryDir dir;
    const QString exe = dir.filePath(QStringLiteral("app.exe"));
    QVERIFY(QFile::copy(kvt::test::winBin(QStringLiteral("fx_console64.exe")), exe));
    QCOMPARE(appinfo(dir, {QStringLiteral("set-exe"), exe}).exitCode, 0);
    QCOMPARE(appinfo(dir, {QStringLiteral("set-icon"), writePng(dir, Qt::darkGreen)}).exitCode, 0);
    const auto applied = appinfo(dir, {QStringLiteral("apply")});
    QVERIFY2(applied.exitCode == 0, applied.err.constData());
    QVERIFY(applied.out.contains("now carries the icon"));
    QCOMPARE(settings(dir).value(QStringLiteral("is_modify_app_ico")).toBool(), false);

    const QString wrestool = kvt::test::env("KVT_WRESTOOL");
    // The checks above have already run at this point, so a missing wrestool costs just the
    // comparison of the extracted icon.
    if (wrestool.isEmpty())
        QSKIP("wrestool (icoutils) is not installed");
    const QString extracted = dir.filePath(QStringLiteral("extracted.ico"));
    // Resource type 14 is a group icon. wrestool joins the group numbered 1 and its images into an
    // ICO file again, which can then be compared with the stored one.
    const auto x =
        run(wrestool, {QStringLiteral("-x"), QStringLiteral("--type=14"),
                       QStringLiteral("--name=1"), QStringLiteral("-o"), extracted, exe});
    QVERIFY2(x.exitCode == 0, x.err.constData());
    const QString stored = dir.filePath(
        QStringLiteral("icon/") + settings(dir).value(QStringLiteral("ico_name")).toString());
    const QByteArray storedIco = kvt::test::readAll(stored);
    const QByteArray got = kvt::test::readAll(extracted);
    QCOMPARE(firstImage(got), firstImage(storedIco));
    // Bytes 6 to 17 are the first entry's size in pixels, colour fields and byte count. The offset
    // that follows at 18 is left out, since it depends on how the file is laid out and not on the
    // image.
    QCOMPARE(got.mid(6, 12), storedIco.mid(6, 12));
    QCOMPARE(QImage::fromData(got, "ICO").size(), QSize(128, 128));

    // Windows' own loader (Wine's) finds group icon 1 and makes an icon of it.
    if (kvt::test::env("KVT_WINE").isEmpty())
        QSKIP("Wine is not installed");
    const auto loaded = kvt::test::runWine(
        {kvt::test::winBin(QStringLiteral("restool.exe")), QStringLiteral("icon"), exe},
        dir.path());
    QVERIFY2(loaded.exitCode == 0, loaded.out.constData());
    // The expected line ends with the byte count of the first image and its size in pixels, so the
    // loader must have picked the same image as was stored.
    QCOMPARE(loaded.out.trimmed(),
             QStringLiteral("icon 1 %1 128x128").arg(firstImage(storedIco).size()).toLatin1());
}

// `setup` names the state to prepare, `reason` a piece of the message apply must give for it.
void IconRoadTest::applyTellsWhyNot_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QByteArray>("reason");
    QTest::newRow("nothing pending")
        << QStringLiteral("none") << QByteArray("nothing to apply: no icon change is requested");
    QTest::newRow("executable missing")
        << QStringLiteral("noexe") << QByteArray("it was not found");
    QTest::newRow("not an executable")
        << QStringLiteral("text") << QByteArray("too short to be a Windows executable");
    // The library reports this one itself; the run still says it once, as its reason.
    QTest::newRow("icon file damaged")
        << QStringLiteral("badicon") << QByteArray("is not a usable icon file");
}

void IconRoadTest::applyTellsWhyNot()
{
    QFETCH(QString, setup);
    QFETCH(QByteArray, reason);
    QTemporaryDir dir;
    const QString exe = dir.filePath(QStringLiteral("app.exe"));
    if (setup == QLatin1String("text"))
        QVERIFY(kvt::test::writeAll(exe, "plain text"));
    else if (setup == QLatin1String("none") || setup == QLatin1String("badicon"))
        QVERIFY(QFile::copy(kvt::test::winBin(QStringLiteral("fx_console64.exe")), exe));
    // set-exe must succeed in each row, even when the path names no file or plain text: the
    // executable is judged at apply.
    QCOMPARE(appinfo(dir, {QStringLiteral("set-exe"), exe}).exitCode, 0);
    if (setup != QLatin1String("none"))
        QCOMPARE(appinfo(dir, {QStringLiteral("set-icon"), writePng(dir, Qt::cyan)}).exitCode, 0);
    if (setup == QLatin1String("badicon")) {
        // Overwritten after set-icon, so the settings still name a file that exists and the
        // request is pending; just the content is bad.
        QVERIFY(kvt::test::writeAll(
            dir.filePath(QStringLiteral("icon/")
                         + settings(dir).value(QStringLiteral("ico_name")).toString()),
            "not an icon"));
    }
    const QByteArray before = kvt::test::readAll(exe);
    const auto r = appinfo(dir, {QStringLiteral("apply")});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.startsWith("kvt-appinfo: error: "), r.err.constData());
    QVERIFY2(r.err.contains(reason), r.err.constData());
    // One newline means one message, so a reason reported at two levels would fail here.
    QCOMPARE(r.err.count('\n'), 1);
    QVERIFY(r.out.isEmpty());
    // A refused apply must leave the executable's bytes as they were.
    QCOMPARE(kvt::test::readAll(exe), before);
}

// Covers an executable whose group icon has a string name instead of a number: apply has to
// replace that group, not add one beside it.
void IconRoadTest::namedGroupIconGetsTheIcon()
{
    QTemporaryDir dir;
    const QString exe = dir.filePath(QStringLiteral("gui.exe"));
    QVERIFY(QFile::copy(kvt::test::winBin(QStringLiteral("fx_gui64.exe")), exe));
    // Checks the fixture first: without a group named IDI_ICON1 the later checks would prove
    // nothing.
    const auto listed = appinfo(dir, {QStringLiteral("resources"), exe});
    QCOMPARE(listed.exitCode, 0);
    QVERIFY(listed.out.contains("RT_GROUP_ICON"));
    QVERIFY(listed.out.contains("RT_VERSION"));
    QVERIFY(listed.out.contains("\"IDI_ICON1\""));
    QCOMPARE(appinfo(dir, {QStringLiteral("set-exe"), exe}).exitCode, 0);
    QCOMPARE(appinfo(dir, {QStringLiteral("set-icon"), writePng(dir, Qt::magenta)}).exitCode, 0);
    const auto applied = appinfo(dir, {QStringLiteral("apply")});
    QCOMPARE(applied.exitCode, 0);
    QVERIFY2(applied.out.contains("now carries the icon"), applied.out.constData());
    QVERIFY2(applied.err.isEmpty(), applied.err.constData());
    // The group the shell shows is still IDI_ICON1, and it holds the stored icon's image.
    const auto after = appinfo(dir, {QStringLiteral("resources"), exe});
    QVERIFY2(after.out.contains("shows the group icon \"IDI_ICON1\""), after.out.constData());
    // A line for a group numbered 1 would mean that the icon went into a second group.
    QVERIFY2(!after.out.contains("RT_GROUP_ICON    1 "), after.out.constData());
    const QString shown = dir.filePath(QStringLiteral("shown.ico"));
    QCOMPARE(appinfo(dir, {QStringLiteral("extract-icon"), exe, shown}).exitCode, 0);
    const QString stored = dir.filePath(
        QStringLiteral("icon/") + settings(dir).value(QStringLiteral("ico_name")).toString());
    QCOMPARE(firstImage(kvt::test::readAll(shown)), firstImage(kvt::test::readAll(stored)));
}

void IconRoadTest::demoRunsTheRoad()
{
    QTemporaryDir dir;
    const auto r = run(cli(), {QStringLiteral("demo"), QStringLiteral("--keep"), dir.path()});
    QVERIFY2(r.exitCode == 0, QByteArray(r.out + r.err).constData());
    // An image that cannot be loaded has size 0x0, so the size check also covers a missing or
    // unreadable file.
    const QImage carried(dir.filePath(QStringLiteral("carried-icon.png")));
    QCOMPARE(carried.size(), QSize(128, 128));
    QVERIFY(r.out.contains("Resources after"));
    // The request flag is down again, so the demo went through apply and did not stop at storing
    // the icon.
    QCOMPARE(settings(dir).value(QStringLiteral("is_modify_app_ico")).toBool(), false);
}

QTEST_MAIN(IconRoadTest)
#include "tst_icon_road.moc"
