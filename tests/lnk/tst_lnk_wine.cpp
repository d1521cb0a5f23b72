// SPDX-License-Identifier: MIT
// Our links against Wine's shell-link object (IShellLinkW and IPersistFile, through the
// suite's own lnktool.exe): Wine reads what we write, we read what Wine writes, our icon
// edit of a Wine-made link keeps the rest, and a shortcut the builder makes resolves.
// Wine accepts some broken links, so it only ever confirms good links.
#include "common/shortcut_builder_p.h"
#include "lnk_fixtures_p.h"
#include "platform/shell_link_p.h"
#include "wine_lnk_p.h"

using namespace kvt::test;
namespace formats = kvt::formats;
namespace lnk = kvt::lnk;

namespace {
// Parses the link at path with the reader under test. The link comes back by value and the outcome
// goes into *st, which must not be null; callers check it before they use a field.
lnk::ShellLink parseFile(const QString &path, formats::Status *st)
{
    lnk::ShellLink l;
    *st = lnk::readShellLink(toBytes(readAll(path)), &l);
    return l;
}
} // namespace

class LnkWineTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void wineReadsOurLinks_data();
    void wineReadsOurLinks();
    void weReadWineLinks_data();
    void weReadWineLinks();
    void iconOnAWineLinkKeepsTheRest();
    void builtShortcutResolvesUnderWine_data();
    void builtShortcutResolvesUnderWine();

private:
    // Shared by the tests, each of which works in a subfolder of its own, as does each row, so no
    // link left by one is seen by another.
    QTemporaryDir m_dir;
};

// Qt Test runs this slot before the tests, and a skip here skips them all, so none of them has to
// ask for Wine again.
void LnkWineTest::initTestCase()
{
    if (!haveWine())
        QSKIP("Wine or the mingw-built lnktool.exe is not available");
    QVERIFY(m_dir.isValid());
}

void LnkWineTest::wineReadsOurLinks_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("icon");
    // False only changes what is expected of the target; the icon, its index and the working
    // directory must match in all rows.
    QTest::addColumn<bool>("ansiFits");
    QTest::newRow("ascii") << QStringLiteral("ascii/App") << QStringLiteral("app.ico") << true;
    QTest::newRow("latin-1") << QStringLiteral("Prüfung/Café") << QStringLiteral("é.ico") << true;
    QTest::newRow("cyrillic") << QStringLiteral("Программы/Прил") << QStringLiteral("значок.ico")
                              << false;
}

// Our writer makes the link and Wine's object reads it. The expected values are Wine's names of
// the native paths, so both sides are compared as Wine spells them.
void LnkWineTest::wineReadsOurLinks()
{
    QFETCH(QString, folder);
    QFETCH(QString, icon);
    QFETCH(bool, ansiFits);
    const QString base = m_dir.filePath(QStringLiteral("ours/") + folder);
    const QString exe = base + QStringLiteral("/app.exe");
    const QString ico = base + QLatin1Char('/') + icon;
    QVERIFY(touch(exe) && touch(ico));

    // Only the target and the icon are set. The index 0 and the working directory checked below
    // must therefore come from the defaults and from the target's folder.
    lnk::NewLink n;
    n.target = u16(wineName(exe));
    n.iconLocation = u16(wineName(ico));
    formats::Bytes bytes;
    QVERIFY(lnk::writeShellLink(n, &bytes));
    const QString link = base + QStringLiteral("/a.lnk");
    QVERIFY(writeAll(link, toQ(bytes)));

    const auto wine = readThroughWine(link);
    // The map is empty when lnktool failed. Without this check the comparisons below would report
    // empty strings instead of the real cause.
    QVERIFY2(!wine.isEmpty(), "lnktool could not read the link");
    QCOMPARE(wine.value(QStringLiteral("icon")), wineName(ico));
    QCOMPARE(wine.value(QStringLiteral("index")), QStringLiteral("0"));
    QCOMPARE(wine.value(QStringLiteral("workdir")), wineName(base));
    // The expectation holds for the next comparison only, so it has to stay right before the one
    // of the target. If that comparison passes after all, the test fails.
    if (!ansiFits)
        QEXPECT_FAIL("", "Wine reads only the ANSI local path of a LinkInfo, even its own",
                     Continue);
    QCOMPARE(wine.value(QStringLiteral("target")), wineName(exe));
}

void LnkWineTest::weReadWineLinks_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("withIcon");
    QTest::newRow("ascii, icon") << QStringLiteral("ascii/App") << true;
    QTest::newRow("latin-1, icon") << QStringLiteral("Prüfung/Café") << true;
    QTest::newRow("ascii, no icon") << QStringLiteral("plain") << false;
    // The test takes a name that starts with "folder" to mean that the target is the folder
    // itself, so no other row may start that way.
    QTest::newRow("a folder") << QStringLiteral("folder/target") << false;
}

// The other direction: Wine makes the link and our parser and platform code read it.
void LnkWineTest::weReadWineLinks()
{
    QFETCH(QString, folder);
    QFETCH(bool, withIcon);
    const QString base = m_dir.filePath(QStringLiteral("wine/") + folder);
    const bool targetIsFolder = folder.startsWith(QLatin1String("folder"));
    const QString target = targetIsFolder ? base : base + QStringLiteral("/app.exe");
    const QString ico = base + QStringLiteral("/Значок.ico");
    QVERIFY(targetIsFolder ? QDir().mkpath(target) : touch(target));
    // The icon file is made in all rows but handed to Wine only when withIcon is set; otherwise
    // the parsed icon location must be empty.
    QVERIFY(touch(ico));
    const QString link = base + QStringLiteral("/w.lnk");

    QStringList args {wineName(link), wineName(target)};
    if (withIcon)
        args << wineName(ico);
    const ProcessResult r = lnktool(QStringLiteral("create"), args);
    QCOMPARE(r.exitCode, 0);

    formats::Status st;
    const lnk::ShellLink l = parseFile(link, &st);
    QVERIFY2(st, st.reason.c_str());
    QCOMPARE(q16(l.target()), wineName(target));
    QCOMPARE(q16(l.string(lnk::StringId::IconLocation).text), withIcon ? wineName(ico) : QString());
    // The platform piece reads Wine's name back as the native path.
    QCOMPARE(kvt::platform::shellLinkTarget(link), QFileInfo(target).absoluteFilePath());
}

// Takes the bytes and Wine's reading of a link before the edit, changes the icon in place, then
// compares raw bytes, parsed strings and Wine's reading.
void LnkWineTest::iconOnAWineLinkKeepsTheRest()
{
    const QString base = m_dir.filePath(QStringLiteral("edit"));
    const QString exe = base + QStringLiteral("/app.exe");
    const QString oldIcon = base + QStringLiteral("/old.ico");
    const QString newIcon = base + QStringLiteral("/Новый значок.ico");
    QVERIFY(touch(exe) && touch(oldIcon) && touch(newIcon));
    const QString link = base + QStringLiteral("/w.lnk");
    const ProcessResult r =
        lnktool(QStringLiteral("create"), {wineName(link), wineName(exe), wineName(oldIcon)});
    QCOMPARE(r.exitCode, 0);
    // Must be read before setShellLinkIcon(), which changes this same file.
    const QByteArray before = readAll(link);
    const auto wineBefore = readThroughWine(link);

    QVERIFY(kvt::platform::setShellLinkIcon(link, newIcon));

    const QByteArray after = readAll(link);
    formats::Status st;
    const lnk::ShellLink b = parseFile(link, &st);
    QVERIFY2(st, st.reason.c_str());
    lnk::ShellLink a;
    // Parsed from the saved bytes. Its string offset serves for both versions, as nothing before
    // the strings may change length.
    QVERIFY(lnk::readShellLink(toBytes(before), &a));
    // Header (but flags and icon index), IDList and LinkInfo, other strings, ExtraData.
    QCOMPARE(after.mid(24, 32), before.mid(24, 32));
    // Bytes 56 to 59 are the icon index, which the edit may change, so the comparison resumes at
    // 60 and stops where the strings begin.
    QCOMPARE(after.mid(60, int(a.stringData.offset) - 60),
             before.mid(60, int(a.stringData.offset) - 60));
    // The icon location is the last string of the format, so the loop stops one short of it.
    for (int i = 0; i < lnk::StringCount - 1; ++i)
        QCOMPARE(q16(b.strings[i].text), q16(a.strings[i].text));
    // A new icon path of another length shifts the ExtraData, so it is compared from the end of
    // the file and not by offset.
    const int extraSize = int(a.extraData.size);
    QCOMPARE(after.right(extraSize), before.right(extraSize));
    QCOMPARE(q16(b.string(lnk::StringId::IconLocation).text), wineName(newIcon));

    const auto wineAfter = readThroughWine(link);
    QCOMPARE(wineAfter.value(QStringLiteral("target")), wineBefore.value(QStringLiteral("target")));
    QCOMPARE(wineAfter.value(QStringLiteral("target")), wineName(exe));
    QCOMPARE(wineAfter.value(QStringLiteral("icon")), wineName(newIcon));
    QCOMPARE(wineAfter.value(QStringLiteral("index")), QStringLiteral("0"));
}

void LnkWineTest::builtShortcutResolvesUnderWine_data()
{
    QTest::addColumn<bool>("replacesWineLink");
    QTest::newRow("new shortcut") << false;
    QTest::newRow("replaces a Wine-made shortcut") << true;
}

void LnkWineTest::builtShortcutResolvesUnderWine()
{
    QFETCH(bool, replacesWineLink);
    const QString base =
        m_dir.filePath(replacesWineLink ? QStringLiteral("built2") : QStringLiteral("built1"));
    const QString exe = base + QStringLiteral("/App Folder/app.exe");
    const QString ico = base + QStringLiteral("/icons/app.ico");
    const QString desktop = base + QStringLiteral("/Desktop");
    QVERIFY(touch(exe) && touch(ico) && QDir().mkpath(desktop));
    const QString link = desktop + QStringLiteral("/My App.lnk");
    // Puts a link to another program where the builder will write. Had the old link survived, Wine
    // would report other.exe as the target.
    if (replacesWineLink) {
        const QString other = base + QStringLiteral("/other.exe");
        QVERIFY(touch(other));
        QVERIFY(lnktool(QStringLiteral("create"), {wineName(link), wineName(other)}).exitCode == 0);
    }

    kvt::apply::ShortcutSpec spec;
    spec.setAppDir(QFileInfo(exe).path());
    spec.setAppFileName(QStringLiteral("app.exe"));
    spec.setLinkDir(desktop);
    // The name is given without its suffix; the file is expected as "My App.lnk".
    spec.setLinkName(QStringLiteral("My App"));
    spec.setIconPath(ico);
    QVERIFY(spec.createShortcut());

    const auto wine = readThroughWine(link);
    QCOMPARE(wine.value(QStringLiteral("target")), wineName(exe));
    QCOMPARE(wine.value(QStringLiteral("icon")), wineName(ico));
    QCOMPARE(wine.value(QStringLiteral("index")), QStringLiteral("0"));
    QCOMPARE(wine.value(QStringLiteral("workdir")), wineName(QFileInfo(exe).path()));
    // The one link must be the only file listed, so a replacement may not leave a second one
    // beside it.
    QCOMPARE(QDir(desktop).entryList(QDir::Files), QStringList {QStringLiteral("My App.lnk")});
}

QTEST_GUILESS_MAIN(LnkWineTest)
#include "tst_lnk_wine.moc"
