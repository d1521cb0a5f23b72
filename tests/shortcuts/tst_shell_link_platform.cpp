// SPDX-License-Identifier: MIT
// The shell-link platform piece in its POSIX form: links made and resolved with native
// paths but stored under Wine's names, the icon edit, the replacing move, and folder
// listings with the Windows file layer's view of links.
#include "lnk/lnk_fixtures_p.h"
#include "lnk/wine_lnk_p.h"
#include "platform/shell_link_p.h"

using namespace kvt::test;
using namespace kvt::platform;
namespace formats = kvt::formats;
namespace lnk = kvt::lnk;

// Makes Error usable as a column type in setIconFailuresChangeNothing_data, since addColumn and
// QFETCH pass each value through Qt's meta-type system. It has to stand outside any namespace and
// ahead of that first use.
Q_DECLARE_METATYPE(kvt::platform::Error)

namespace {
// Parses the bytes of the file directly instead of going through the platform's readShellLink, so
// a test sees the names as written, before they are turned back into native paths. A parse failure
// is only logged; the caller still gets whatever the link object then holds.
lnk::ShellLink stored(const QString &path)
{
    lnk::ShellLink l;
    if (!lnk::readShellLink(toBytes(readAll(path)), &l))
        qWarning("not a shell link: %s", qPrintable(path));
    return l;
}

// How the folder listing takes `path`: its kind, or -1 when the listing leaves it out.
int listedKind(const QString &path)
{
    // Lists the parent folder and searches it by file name. A parent that cannot be listed also
    // gives -1, so that result alone does not tell a left-out entry from a failed listing.
    const QFileInfo fi(path);
    QList<FolderEntry> entries;
    if (!listFolder(fi.path(), &entries))
        return -1;
    for (const FolderEntry &e : entries) {
        if (e.fileName == fi.fileName())
            return e.kind;
    }
    return -1;
}
} // namespace

class ShellLinkPlatformTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void createsAndResolves_data();
    void createsAndResolves();
    void relativeTargetResolvesAgainstTheWorkingFolder();
    void createReplacesAFile();
    void readsWindowsNamesBack_data();
    void readsWindowsNamesBack();
    void symbolicLinksAreLinks();
    void nonLinksHaveNoTarget();
    void setsTheIcon();
    void setIconFailuresChangeNothing_data();
    void setIconFailuresChangeNothing();
    void replaceFileMovesOverTheLinkItself();
    void listsAsTheWindowsFileLayer();
};

void ShellLinkPlatformTest::createsAndResolves_data()
{
    QTest::addColumn<QString>("relativeTarget");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<bool>("exists");
    QTest::newRow("file") << QStringLiteral("App/app.exe") << false << true;
    // Cyrillic letters and é do not fit together in one single-byte Windows code page, so this
    // path comes back whole only if the link keeps it as Unicode.
    QTest::newRow("non-ascii file") << QStringLiteral("Программы/Прил é/app.exe") << false << true;
    QTest::newRow("folder") << QStringLiteral("Some Folder") << true << true;
    QTest::newRow("missing target") << QStringLiteral("gone/app.exe") << false << false;
}

void ShellLinkPlatformTest::createsAndResolves()
{
    QFETCH(QString, relativeTarget);
    QFETCH(bool, folder);
    QFETCH(bool, exists);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(relativeTarget);
    // Only the file's path is given, so touch is relied on to make parent folders such as App as
    // well. The "missing target" row creates nothing, and the link must still be written.
    if (exists)
        QVERIFY(folder ? QDir().mkpath(target) : touch(target));
    const QString link = dir.filePath(QStringLiteral("a.lnk"));

    QVERIFY(createShellLink(target, link));
    lnk::ShellLink l;
    QVERIFY(lnk::readShellLink(toBytes(readAll(link)), &l));
    // Listed as a link; one whose target is missing is a system entry, left out.
    QCOMPARE(listedKind(link), exists ? int(FolderEntry::ShellLinkFile) : -1);
    // Resolving does not depend on the target being there: the "missing target" row still returns
    // the full path, although the listing has just left the same link out.
    QCOMPARE(shellLinkTarget(link), target);
    ShellLinkDetails d;
    const Status read = readShellLink(link, &d);
    QVERIFY2(read, qPrintable(read.text()));
    QCOMPARE(d.target, target);
    // The working folder is the parent of the target even when the target is itself a folder: for
    // "Some Folder" it is the temporary directory, not "Some Folder".
    QCOMPARE(d.workingDir, QFileInfo(target).path());
    QCOMPARE(d.iconLocation, QString());

    // Stored as Wine names the same file.
    QCOMPARE(q16(l.target()), wineName(target));
    QCOMPARE(q16(l.string(lnk::StringId::WorkingDir).text), wineName(QFileInfo(target).path()));
    // 0x10 is the Windows directory attribute. It must be clear for a missing target too, as there
    // is no folder to take it from.
    QCOMPARE(bool(l.fileAttributes & 0x10), folder);
    // The filter drops the target's own top folder from the listing, leaving the link as the one
    // entry with .lnk in its name.
    QCOMPARE(folderEntries(dir.path()).filter(QStringLiteral(".lnk")),
             QStringList {QStringLiteral("a.lnk")});
}

void ShellLinkPlatformTest::relativeTargetResolvesAgainstTheWorkingFolder()
{
    ScopedWorkDir wd;
    QVERIFY(wd.isValid());
    QVERIFY(touch(wd.file(QStringLiteral("app.exe"))));
    // Both arguments are relative here, while the check below uses full paths. The link must
    // therefore hold an absolute target, or it would change meaning with the working folder.
    QVERIFY(createShellLink(QStringLiteral("app.exe"), QStringLiteral("a.lnk")));
    QCOMPARE(shellLinkTarget(wd.file(QStringLiteral("a.lnk"))),
             QFileInfo(wd.file(QStringLiteral("app.exe"))).absoluteFilePath());
}

void ShellLinkPlatformTest::createReplacesAFile()
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("a.lnk"));
    // The old content is not a shell link, so creation has to replace the file without first
    // reading it as one.
    QVERIFY(touch(link, "not a link"));
    QVERIFY(createShellLink(dir.filePath(QStringLiteral("x.exe")), link));
    QCOMPARE(shellLinkTarget(link), dir.filePath(QStringLiteral("x.exe")));
    QCOMPARE(folderEntries(dir.path()), QStringList {QStringLiteral("a.lnk")});
}

void ShellLinkPlatformTest::readsWindowsNamesBack_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("native");
    // Wine normally maps Z: to the root of the file system, so dropping the drive and turning the
    // separators gives the native path: Z:\opt\app\app.exe becomes /opt/app/app.exe.
    QTest::newRow("Z: drive") << QStringLiteral("Z:\\opt\\app\\app.exe")
                              << QStringLiteral("/opt/app/app.exe");
    QTest::newRow("lower-case z:")
        << QStringLiteral("z:\\opt\\app.exe") << QStringLiteral("/opt/app.exe");
    // With the drive dropped, the separator is all that remains, and it must stay: an empty result
    // would read as "no target".
    QTest::newRow("the root") << QStringLiteral("Z:\\") << QStringLiteral("/");
    // C: has no such fixed place under the root, so only the separators are turned and the drive
    // stays.
    QTest::newRow("another drive keeps its name")
        << QStringLiteral("C:\\Windows\\notepad.exe") << QStringLiteral("C:/Windows/notepad.exe");
}

void ShellLinkPlatformTest::readsWindowsNamesBack()
{
    // Within this test the fetched value hides the helper function that is also called stored.
    QFETCH(QString, stored);
    QFETCH(QString, native);
    QTemporaryDir dir;
    // The link is built from raw fields because createShellLink takes a native path and would
    // convert it first, so it could not store these names exactly as the rows give them.
    lnk::NewLink n;
    n.target = u16(stored);
    n.iconLocation = u16(stored);
    formats::Bytes bytes;
    QVERIFY(lnk::writeShellLink(n, &bytes));
    const QString link = dir.filePath(QStringLiteral("a.lnk"));
    QVERIFY(writeAll(link, toQ(bytes)));
    QCOMPARE(shellLinkTarget(link), native);
    ShellLinkDetails d;
    QVERIFY(readShellLink(link, &d));
    QCOMPARE(d.iconLocation, native);
}

void ShellLinkPlatformTest::symbolicLinksAreLinks()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("app.exe"));
    QVERIFY(touch(target));
    // The name has no .lnk ending, so the kind can come only from the file system, not from the
    // extension.
    const QString link = dir.filePath(QStringLiteral("sym"));
    QVERIFY(QFile::link(target, link));
    QCOMPARE(listedKind(link), int(FolderEntry::SymbolicLink));
    QCOMPARE(shellLinkTarget(link), target);
}

void ShellLinkPlatformTest::nonLinksHaveNoTarget()
{
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("a.txt"));
    const QString garbage = dir.filePath(QStringLiteral("garbage.lnk"));
    // The 100 bytes are more than the 76-byte shell-link header, and 'L' is 0x4C, the first byte
    // of a real link. Neither the length nor the first byte is enough to reject this file.
    QVERIFY(touch(plain) && touch(garbage, QByteArray(100, 'L')));
    QCOMPARE(listedKind(plain), int(FolderEntry::Plain));
    QCOMPARE(shellLinkTarget(plain), QString());
    QCOMPARE(shellLinkTarget(garbage), QString());
    QCOMPARE(shellLinkTarget(dir.filePath(QStringLiteral("missing.lnk"))), QString());
    // shellLinkTarget answers every failure with empty text; readShellLink is the call that tells
    // the reasons apart, and its status also names the path that failed.
    ShellLinkDetails d;
    const Status read = readShellLink(garbage, &d);
    QCOMPARE(read.code, Error::NotAShellLink);
    QCOMPARE(read.path, garbage);
    QCOMPARE(readShellLink(plain, &d).code, Error::NotAShellLink);
    QCOMPARE(readShellLink(dir.filePath(QStringLiteral("missing.lnk")), &d).code, Error::NotFound);
    QCOMPARE(readShellLink(dir.path(), &d).code, Error::IsAFolder);
}

void ShellLinkPlatformTest::setsTheIcon()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("app.exe"));
    const QString icon = dir.filePath(QStringLiteral("Значки/app.ico"));
    const QString link = dir.filePath(QStringLiteral("a.lnk"));
    QVERIFY(touch(target) && touch(icon));
    QVERIFY(createShellLink(target, link));
    // Taken before the edit, so that the parts the icon must not touch can be compared byte for
    // byte.
    const QByteArray before = readAll(link);

    QVERIFY(setShellLinkIcon(link, icon));
    ShellLinkDetails d;
    QVERIFY(readShellLink(link, &d));
    QCOMPARE(d.iconLocation, icon);
    QCOMPARE(d.iconIndex, 0);
    QCOMPARE(d.target, target);
    const lnk::ShellLink l = stored(link);
    QCOMPARE(q16(l.string(lnk::StringId::IconLocation).text), wineName(icon));
    // Everything from byte 60 up to the string data must be unchanged. The earlier bytes are left
    // out because the header keeps its flags and icon index there, which an icon edit may alter.
    // Both sides are cut at the new link's offset, so string data that had moved would show as a
    // difference.
    QCOMPARE(readAll(link).left(int(l.stringData.offset)).mid(60),
             before.left(int(l.stringData.offset)).mid(60));
    QCOMPARE(folderEntries(dir.path()).filter(QStringLiteral(".lnk")),
             QStringList {QStringLiteral("a.lnk")});
}

void ShellLinkPlatformTest::setIconFailuresChangeNothing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Error>("code");
    QTest::newRow("missing link") << QStringLiteral("missing") << Error::NotFound;
    QTest::newRow("not a link") << QStringLiteral("garbage") << Error::NotAShellLink;
    QTest::newRow("a folder") << QStringLiteral("folder") << Error::IsAFolder;
    // A backslash is an ordinary character in a POSIX file name but a separator in a Windows one,
    // so such a name cannot be stored without changing its meaning.
    QTest::newRow("icon name with a backslash")
        << QStringLiteral("backslash") << Error::InvalidArgument;
    QTest::newRow("empty icon path") << QStringLiteral("empty") << Error::InvalidArgument;
}

void ShellLinkPlatformTest::setIconFailuresChangeNothing()
{
    QFETCH(QString, kind);
    QFETCH(Error, code);
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("a.lnk"));
    QString icon = dir.filePath(QStringLiteral("i.ico"));
    // Puts a.lnk into the state the row needs. The two icon rows fall through to the last branch
    // and get a genuine link, so the icon argument is the one thing wrong in them.
    if (kind == QLatin1String("garbage"))
        QVERIFY(touch(link, "garbage"));
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(link));
    else if (kind != QLatin1String("missing"))
        QVERIFY(createShellLink(dir.filePath(QStringLiteral("x.exe")), link));
    if (kind == QLatin1String("backslash"))
        icon = dir.filePath(QStringLiteral("a\\b.ico"));
    if (kind == QLatin1String("empty"))
        icon.clear();
    const QStringList entries = folderEntries(dir.path());
    // The missing and folder rows have no file content to compare; for them the listing is what
    // shows that nothing appeared or vanished.
    const QByteArray bytes = readAll(link);

    QCOMPARE(setShellLinkIcon(link, icon).code, code);
    QCOMPARE(folderEntries(dir.path()), entries);
    QCOMPARE(readAll(link), bytes);
}

void ShellLinkPlatformTest::replaceFileMovesOverTheLinkItself()
{
    QTemporaryDir dir;
    const QString from = dir.filePath(QStringLiteral("new.lnk"));
    const QString real = dir.filePath(QStringLiteral("real.lnk"));
    const QString to = dir.filePath(QStringLiteral("to.lnk"));
    QVERIFY(touch(from, "new") && touch(real, "real"));
    QVERIFY(QFile::link(real, to));
    // The move must replace the directory entry. Opening the destination for writing would follow
    // the symbolic link and overwrite real.lnk instead, which the checks on both files would
    // reveal.
    QVERIFY(replaceFile(from, to));
    QCOMPARE(readAll(to), QByteArray("new"));
    QVERIFY(!QFileInfo(to).isSymLink());
    QCOMPARE(readAll(real), QByteArray("real"));
    QVERIFY(!QFile::exists(from));

    // Onto a folder, or from nothing: refused, both sides as they were.
    const QString folder = dir.filePath(QStringLiteral("folder.lnk"));
    // The first move used up the source, so it is written again with new content to show that a
    // refused move leaves it in place.
    QVERIFY(QDir().mkpath(folder) && touch(from, "again"));
    QCOMPARE(replaceFile(from, folder).code, Error::IsAFolder);
    QVERIFY(QFileInfo(folder).isDir());
    QCOMPARE(readAll(from), QByteArray("again"));
    const Status missing = replaceFile(dir.filePath(QStringLiteral("missing")), to);
    QCOMPARE(missing.code, Error::NotFound);
    // The status names the source, the side that is missing, and not the destination.
    QCOMPARE(missing.path, dir.filePath(QStringLiteral("missing")));
    QCOMPARE(readAll(to), QByteArray("new"));
}

void ShellLinkPlatformTest::listsAsTheWindowsFileLayer()
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("list"));
    // The targets live beside the listed folder, so they do not turn up as entries of their own.
    const QString outside = dir.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(outside));
    QVERIFY(touch(outside + QStringLiteral("/file.exe")));
    // mkpath also creates the listed folder itself on the first pass.
    for (const char *d : {"b", "A", ".hidden"})
        QVERIFY(QDir().mkpath(root + QLatin1Char('/') + QLatin1String(d)));
    QVERIFY(touch(root + QStringLiteral("/z.txt")));
    QVERIFY(touch(root + QStringLiteral("/.hidden.txt")));
    QVERIFY(createShellLink(outside, root + QStringLiteral("/B.lnk")));
    // The upper-case ending must still be recognised as a link.
    QVERIFY(
        createShellLink(outside + QStringLiteral("/file.exe"), root + QStringLiteral("/c.LNK")));
    QVERIFY(
        createShellLink(outside + QStringLiteral("/gone.exe"), root + QStringLiteral("/dead.lnk")));
    QVERIFY(touch(root + QStringLiteral("/garbage.lnk"), "garbage"));
    QVERIFY(QFile::link(outside, root + QStringLiteral("/sym")));
    QVERIFY(QFile::link(outside + QStringLiteral("/gone"), root + QStringLiteral("/brokensym")));

    QList<FolderEntry> entries;
    QVERIFY(listFolder(root, &entries));
    QStringList got;
    for (const FolderEntry &e : qAsConst(entries))
        got << e.fileName + (e.isFolder ? QStringLiteral("/") : QString());
    // Folders come first, and links to folders count among them; files follow. Within each group
    // capitals sort before small letters, so B.lnk stands ahead of b. Left out are both hidden
    // entries, the two links with missing targets and the .lnk file that is no link.
    QCOMPARE(got,
             (QStringList {QStringLiteral("./"), QStringLiteral("../"), QStringLiteral("A/"),
                           QStringLiteral("B.lnk/"), QStringLiteral("b/"), QStringLiteral("sym/"),
                           QStringLiteral("c.LNK"), QStringLiteral("z.txt")}));
    // The indexes follow the order just checked: 3 is B.lnk, 5 is sym and 6 is c.LNK. Reading them
    // is in range only because the comparison above has passed.
    QCOMPARE(entries[3].kind, FolderEntry::ShellLinkFile);
    QCOMPARE(entries[3].linkTarget, outside);
    QCOMPARE(entries[5].kind, FolderEntry::SymbolicLink);
    // The path is that of the link in the listed folder, not of the file it points to.
    QCOMPARE(entries[6].filePath, root + QStringLiteral("/c.LNK"));

    // The list still holds the eight entries from before, so finding it empty afterwards shows
    // that a failed listing clears it.
    QCOMPARE(listFolder(dir.filePath(QStringLiteral("missing")), &entries).code, Error::NotFound);
    QVERIFY(entries.isEmpty());
    QCOMPARE(listFolder(QString(), &entries).code, Error::InvalidArgument);
}

// Runs with a core application only, so no display is needed. The generated moc file follows
// because the class with Q_OBJECT is declared in this source file.
QTEST_GUILESS_MAIN(ShellLinkPlatformTest)
#include "tst_shell_link_platform.moc"
