// SPDX-License-Identifier: MIT
// The desktop shortcut sweep on a temporary desktop: what it deletes, what it reports,
// which shortcuts it never sees, and that folder links neither loop nor lead it out.
#include <KVT_ModifyAppInfoBase.h>

#include "apply/desktop_sweep_p.h"
#include "platform/shell_link_p.h"
#include "test_support_p.h"

using namespace kvt::test;
using kvt::apply::collectShortcuts;
using kvt::apply::sweepDesktop;
using kvt::platform::createShellLink;

namespace {
using KVT_MODIFYAPPIINFOBASE_MODULE::ModifyAppIconBase;

// A temporary tree: "Desktop" inside, the application and other files beside it.
struct Tree
{
    // Must stay the first member: the three paths after it are initialised from it, in declaration
    // order. The whole tree is deleted with this object.
    QTemporaryDir dir;
    QString desktop = dir.filePath(QStringLiteral("Desktop"));
    QString app = dir.filePath(QStringLiteral("Program/app.exe"));
    QString other = dir.filePath(QStringLiteral("Program/other.exe"));

    Tree()
    {
        QDir().mkpath(desktop);
        touch(app);
        touch(other);
    }
    // Joins with a plain slash and creates nothing, so the result has the same form as the paths
    // the sweep is expected to return.
    QString at(const QString &relative) const { return desktop + QLatin1Char('/') + relative; }
    // Takes the shortcut's place first and its target second, the reverse of createShellLink.
    // Missing parent folders are created, so "a/b/x.lnk" works on a fresh tree. The target need
    // not exist.
    bool link(const QString &relative, const QString &target) const
    {
        QDir().mkpath(QFileInfo(at(relative)).path());
        return bool(createShellLink(target, at(relative)));
    }
    // Builds the expected folder report. The desktop itself is always in it, so set({}) means the
    // desktop alone and set({"sub"}) means two paths.
    QSet<QString> set(const QStringList &relativeFolders) const
    {
        QSet<QString> s {desktop};
        for (const QString &r : relativeFolders)
            s.insert(at(r));
        return s;
    }
};
} // namespace

// Two kinds of test share this class. Those that go through the process-wide instances use m_home
// and m_desktop, prepared once in initTestCase; those that call sweepDesktop or collectShortcuts
// directly build a Tree of their own and leave nothing behind for the next test.
class DesktopSweepTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void desktopPathIsTheDesktop();
    void entrySweepsTheDesktop_data();
    void entrySweepsTheDesktop();
    void noMatchLeavesTheDesktopAlone();
    void deletesMatchesAtAnyDepth();
    void collectsSubfoldersFirst();
    void upperCaseSuffixIsNotCollected();
    void deadShortcutIsNotCollected();
    void symbolicLinkNamedLnkIsRemovedNotItsTarget();
    void folderShortcutInsideIsWalkedOnce();
    void linkLoopsEnd();
    void linksOutOfTheDesktopAreNotFollowed_data();
    void linksOutOfTheDesktopAreNotFollowed();
    void comparesAsQDirDoes();
    void emptyAppPathNameDeletesNothing();
    void dryRunDeletesNothing();
    void missingOrEmptyDesktop();
    void readWholeFile();
    void shortcutEntryAnswersFalse();

private:
    // A home of its own whose desktop folder, named in user-dirs.dirs, is not "Desktop".
    QTemporaryDir m_home;
    QString m_desktop;
};

// Qt Test runs this before the other slots, which is what allows the environment to be changed
// ahead of the first call to _instance().
void DesktopSweepTest::initTestCase()
{
    QVERIFY(m_home.isValid());
    const QString home = m_home.path();
    // The name is neither "Desktop" nor plain ASCII, so a hard-coded folder name or a wrong text
    // encoding shows up as a failed comparison.
    m_desktop = home + QStringLiteral("/Arbeitsfl\u00e4che");
    QVERIFY(QDir().mkpath(m_desktop) && QDir().mkpath(home + QStringLiteral("/.config"))
            && QDir().mkpath(home + QStringLiteral("/work")));
    // The file gets the line XDG_DESKTOP_DIR="$HOME/Arbeitsfläche". QStandardPaths replaces $HOME
    // by the home folder, which gives the path in m_desktop.
    QVERIFY(writeAll(home + QStringLiteral("/.config/user-dirs.dirs"),
                     QStringLiteral("XDG_DESKTOP_DIR=\"$HOME/%1\"\n")
                         .arg(QFileInfo(m_desktop).fileName())
                         .toUtf8()));
    // Both variables are needed: HOME decides QDir::homePath() and the expansion of $HOME,
    // XDG_CONFIG_HOME decides where user-dirs.dirs is looked up. One already set in the caller's
    // session would otherwise lead to the real desktop.
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/.config")));
    // The process-wide instances are built later, in this folder and with this home.
    QVERIFY(QDir::setCurrent(home + QStringLiteral("/work")));
}

void DesktopSweepTest::desktopPathIsTheDesktop()
{
    // The exported class holds this folder and its sweep entry walks it.
    const QString desktop = kvt::apply::userDesktop();
    QCOMPARE(desktop, m_desktop);
    QCOMPARE(desktop, QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
    QVERIFY(desktop != QDir::homePath());
}

void DesktopSweepTest::entrySweepsTheDesktop_data()
{
    // Shortcuts made below the desktop ("=" the application, "-" another program), and the
    // folders, besides the desktop, the sweep reports.
    QTest::addColumn<QStringList>("shortcuts");
    QTest::addColumn<QStringList>("reported");
    QTest::newRow("none points at the application")
        << QStringList {QStringLiteral("-other.lnk"), QStringLiteral("-sub/other.lnk")}
        << QStringList {};
    // Three shortcuts match, but two share a/b, which is reported once. Its parent a holds no
    // match of its own and is not reported.
    QTest::newRow("on the desktop and deeper")
        << QStringList {QStringLiteral("=app.lnk"), QStringLiteral("-other.lnk"),
                        QStringLiteral("=a/b/app.lnk"), QStringLiteral("=a/b/copy.lnk")}
        << QStringList {QStringLiteral("a/b")};
}

void DesktopSweepTest::entrySweepsTheDesktop()
{
    QFETCH(QStringList, shortcuts);
    QFETCH(QStringList, reported);
    QTemporaryDir programs;
    const QString app = programs.filePath(QStringLiteral("app.exe"));
    const QString other = programs.filePath(QStringLiteral("other.exe"));
    QVERIFY(touch(app) && touch(other));
    // Beside the desktop, in the home folder: outside the walk.
    const QString beside = QDir::homePath() + QStringLiteral("/beside.lnk");
    QVERIFY(createShellLink(app, beside));
    KVT_MODIFYAPPIINFOBASE_MODULE::ModifyAppConfig::_instance().setAppPathName(app);
    for (const QString &s : shortcuts) {
        const QString path = m_desktop + QLatin1Char('/') + s.mid(1);
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QVERIFY(createShellLink(s.startsWith(QLatin1Char('=')) ? app : other, path));
    }
    const QSet<QString> folders =
        sweepDesktop(kvt::apply::userDesktop(),
                     KVT_MODIFYAPPIINFOBASE_MODULE::ModifyAppConfig::_instance().appPathName())
            .folders;
    QSet<QString> expected {m_desktop};
    for (const QString &r : reported)
        expected.insert(m_desktop + QLatin1Char('/') + r);
    QCOMPARE(folders, expected);
    for (const QString &s : shortcuts) {
        const QString path = m_desktop + QLatin1Char('/') + s.mid(1);
        QCOMPARE(QFileInfo::exists(path), s.startsWith(QLatin1Char('-')));
        QFile::remove(path);
    }
    QVERIFY(QFileInfo::exists(beside));
    QVERIFY(QFile::remove(beside));
}

void DesktopSweepTest::noMatchLeavesTheDesktopAlone()
{
    Tree t;
    QVERIFY(t.link(QStringLiteral("other.lnk"), t.other));
    QVERIFY(t.link(QStringLiteral("sub/other.lnk"), t.other));
    QVERIFY(touch(t.at(QStringLiteral("notes.txt"))));
    const auto out = sweepDesktop(t.desktop, t.app);
    // Even without a match the desktop is reported; sub is not, although it was walked and holds a
    // shortcut.
    QCOMPARE(out.folders, t.set({}));
    QVERIFY(out.matches.isEmpty());
    QVERIFY(QFile::exists(t.at(QStringLiteral("other.lnk"))));
    QVERIFY(QFile::exists(t.at(QStringLiteral("sub/other.lnk"))));
}

void DesktopSweepTest::deletesMatchesAtAnyDepth()
{
    Tree t;
    for (const char *p : {"app.lnk", "sub/one.lnk", "sub/two.lnk", "sub/deeper/Прил.lnk"})
        QVERIFY(t.link(QString::fromUtf8(p), t.app));
    QVERIFY(t.link(QStringLiteral("sub/other.lnk"), t.other));
    const auto out = sweepDesktop(t.desktop, t.app);
    // Four matches lie in three folders: the desktop, sub with two of them, and sub/deeper.
    QCOMPARE(out.folders, t.set({QStringLiteral("sub"), QStringLiteral("sub/deeper")}));
    QCOMPARE(out.matches.size(), 4);
    QVERIFY(out.notDeleted.isEmpty());
    for (const char *p : {"app.lnk", "sub/one.lnk", "sub/two.lnk", "sub/deeper/Прил.lnk"})
        QVERIFY2(!QFile::exists(t.at(QString::fromUtf8(p))), p);
    QVERIFY(QFile::exists(t.at(QStringLiteral("sub/other.lnk"))));
    QVERIFY(QFile::exists(t.app));
}

// Fixes the order of the list: at each level the subfolders' shortcuts come before the folder's
// own, and names sort by character code, so "B" precedes "a". Hence B/b, then a/deep/y, a/w, a/x,
// and z last. The target plays no part in collecting.
void DesktopSweepTest::collectsSubfoldersFirst()
{
    Tree t;
    for (const char *p : {"z.lnk", "B/b.lnk", "a/x.lnk", "a/deep/y.lnk", "a/w.lnk"})
        QVERIFY(t.link(QLatin1String(p), t.other));
    QVERIFY(touch(t.at(QStringLiteral("a/not-a-shortcut.txt"))));
    QList<QString> list;
    QVERIFY(collectShortcuts(list, t.desktop));
    QStringList expected;
    for (const char *p : {"B/b.lnk", "a/deep/y.lnk", "a/w.lnk", "a/x.lnk", "z.lnk"})
        expected << t.at(QLatin1String(p));
    QCOMPARE(QStringList(list), expected);

    // The list is only appended to.
    list = {QStringLiteral("kept")};
    QVERIFY(collectShortcuts(list, t.at(QStringLiteral("B"))));
    QCOMPARE(QStringList(list),
             (QStringList {QStringLiteral("kept"), t.at(QStringLiteral("B/b.lnk"))}));
}

// Both shortcuts point at the application and still survive, because the suffix is matched in
// lower case only.
void DesktopSweepTest::upperCaseSuffixIsNotCollected()
{
    Tree t;
    QVERIFY(t.link(QStringLiteral("APP.LNK"), t.app));
    QVERIFY(t.link(QStringLiteral("App.Lnk"), t.app));
    const auto out = sweepDesktop(t.desktop, t.app);
    QCOMPARE(out.folders, t.set({}));
    QVERIFY(QFile::exists(t.at(QStringLiteral("APP.LNK"))));
    QVERIFY(QFile::exists(t.at(QStringLiteral("App.Lnk"))));
}

void DesktopSweepTest::deadShortcutIsNotCollected()
{
    Tree t;
    // Never created, so the shortcut is dead from the start. Below, the same path is passed as the
    // application to show that even an exact match of the target does not delete it.
    const QString gone = t.dir.filePath(QStringLiteral("Program/gone.exe"));
    QVERIFY(t.link(QStringLiteral("sub/dead.lnk"), gone));
    QList<QString> list;
    QVERIFY(collectShortcuts(list, t.desktop));
    QVERIFY(list.isEmpty());
    const auto out = sweepDesktop(t.desktop, gone);
    QCOMPARE(out.folders, t.set({}));
    QVERIFY(QFile::exists(t.at(QStringLiteral("sub/dead.lnk"))));
}

void DesktopSweepTest::symbolicLinkNamedLnkIsRemovedNotItsTarget()
{
    Tree t;
    QVERIFY(QFile::link(t.app, t.at(QStringLiteral("native.lnk"))));
    const auto out = sweepDesktop(t.desktop, t.app);
    QCOMPARE(out.matches, QStringList {t.at(QStringLiteral("native.lnk"))});
    // isSymLink() looks at the link itself. QFile::exists() follows links, so it would also answer
    // false for a link left behind with its target gone.
    QVERIFY(!QFileInfo(t.at(QStringLiteral("native.lnk"))).isSymLink());
    QVERIFY(QFile::exists(t.app));
}

// Projects can be reached as a real folder, through a shortcut file and through a symbolic link.
// Its shortcut must be listed once, under the real path.
void DesktopSweepTest::folderShortcutInsideIsWalkedOnce()
{
    Tree t;
    QVERIFY(t.link(QStringLiteral("Projects/app.lnk"), t.app));
    QVERIFY(t.link(QStringLiteral("projects shortcut.lnk"), t.at(QStringLiteral("Projects"))));
    QVERIFY(QFile::link(t.at(QStringLiteral("Projects")), t.at(QStringLiteral("zlink"))));
    QList<QString> list;
    QVERIFY(collectShortcuts(list, t.desktop));
    QCOMPARE(QStringList(list), QStringList {t.at(QStringLiteral("Projects/app.lnk"))});
    // A folder shortcut counts as a folder: it is never collected itself.
    const auto out = sweepDesktop(t.desktop, t.at(QStringLiteral("Projects")));
    QVERIFY(out.matches.isEmpty());
    QVERIFY(QFile::exists(t.at(QStringLiteral("projects shortcut.lnk"))));
}

// Four links lead back: a/loop to a, and a/b/up, a/b/desktop.lnk and self.lnk to the desktop. The
// walk has to end with one match, named by its direct path and not by one such as a/loop/app.lnk.
void DesktopSweepTest::linkLoopsEnd()
{
    Tree t;
    QVERIFY(t.link(QStringLiteral("a/app.lnk"), t.app));
    QVERIFY(QFile::link(t.at(QStringLiteral("a")), t.at(QStringLiteral("a/loop"))));
    QVERIFY(QDir().mkpath(t.at(QStringLiteral("a/b"))));
    QVERIFY(QFile::link(t.desktop, t.at(QStringLiteral("a/b/up"))));
    QVERIFY(t.link(QStringLiteral("a/b/desktop.lnk"), t.desktop));
    QVERIFY(t.link(QStringLiteral("self.lnk"), t.desktop));
    const auto out = sweepDesktop(t.desktop, t.app);
    QCOMPARE(out.matches, QStringList {t.at(QStringLiteral("a/app.lnk"))});
    QCOMPARE(out.folders, t.set({QStringLiteral("a")}));
}

void DesktopSweepTest::linksOutOfTheDesktopAreNotFollowed_data()
{
    QTest::addColumn<bool>("shellLink");
    QTest::newRow("shortcut file") << true;
    QTest::newRow("symbolic link") << false;
}

// The menu folder lies beside the desktop and holds a shortcut that would match. Following either
// link would add it to the matches and delete a file outside the desktop.
void DesktopSweepTest::linksOutOfTheDesktopAreNotFollowed()
{
    QFETCH(bool, shellLink);
    Tree t;
    // Another folder with the application's shortcuts, e.g. the Start menu.
    const QString menu = t.dir.filePath(QStringLiteral("Start Menu"));
    QVERIFY(QDir().mkpath(menu));
    QVERIFY(createShellLink(t.app, menu + QStringLiteral("/app.lnk")));
    if (shellLink)
        QVERIFY(t.link(QStringLiteral("menu.lnk"), menu));
    else
        QVERIFY(QFile::link(menu, t.at(QStringLiteral("menu"))));
    // Also the parent of the desktop, as a shortcut to the home folder would be.
    QVERIFY(t.link(QStringLiteral("home.lnk"), t.dir.path()));
    QVERIFY(t.link(QStringLiteral("app.lnk"), t.app));

    const auto out = sweepDesktop(t.desktop, t.app);
    QCOMPARE(out.matches, QStringList {t.at(QStringLiteral("app.lnk"))});
    QCOMPARE(out.folders, t.set({}));
    QVERIFY(QFile::exists(menu + QStringLiteral("/app.lnk")));
}

void DesktopSweepTest::comparesAsQDirDoes()
{
    Tree t;
    QVERIFY(t.link(QStringLiteral("app.lnk"), t.app));
    // Desktop/.. cancels out and the single dot drops away, leaving Program/app.exe. A plain
    // string comparison with the shortcut's target would find no match.
    const QString unclean = t.desktop + QStringLiteral("/../Program/./app.exe");
    const auto out = sweepDesktop(t.desktop, unclean);
    QCOMPARE(out.matches.size(), 1);
    QVERIFY(!QFile::exists(t.at(QStringLiteral("app.lnk"))));
}

void DesktopSweepTest::emptyAppPathNameDeletesNothing()
{
    Tree t;
    QVERIFY(t.link(QStringLiteral("app.lnk"), t.app));
    const auto out = sweepDesktop(t.desktop, QString());
    QCOMPARE(out.folders, t.set({}));
    QVERIFY(out.matches.isEmpty());
    QVERIFY(QFile::exists(t.at(QStringLiteral("app.lnk"))));
}

void DesktopSweepTest::dryRunDeletesNothing()
{
    Tree t;
    QVERIFY(t.link(QStringLiteral("sub/app.lnk"), t.app));
    // The third argument turns on the dry run. Matches and folders are reported as in a real
    // sweep, and every match also appears in notDeleted.
    const auto out = sweepDesktop(t.desktop, t.app, true);
    QCOMPARE(out.matches, QStringList {t.at(QStringLiteral("sub/app.lnk"))});
    QCOMPARE(out.notDeleted, out.matches);
    QCOMPARE(out.folders, t.set({QStringLiteral("sub")}));
    QVERIFY(QFile::exists(t.at(QStringLiteral("sub/app.lnk"))));
}

// collectShortcuts answers false for an empty or missing folder, but sweepDesktop still reports
// the path it was given. For an empty path that is a set holding one empty string, not an empty
// set.
void DesktopSweepTest::missingOrEmptyDesktop()
{
    Tree t;
    QList<QString> list;
    QVERIFY(!collectShortcuts(list, QString()));
    QVERIFY(!collectShortcuts(list, t.dir.filePath(QStringLiteral("missing"))));
    QCOMPARE(sweepDesktop(t.dir.filePath(QStringLiteral("missing")), t.app).folders,
             QSet<QString> {t.dir.filePath(QStringLiteral("missing"))});
    QCOMPARE(sweepDesktop(QString(), t.app).folders, QSet<QString> {QString()});
}

void DesktopSweepTest::readWholeFile()
{
    Tree t;
    // The length is given explicitly because the data starts with a zero byte; without it
    // QByteArray would stop there and be empty.
    QVERIFY(writeAll(t.at(QStringLiteral("f.bin")), QByteArray("\0\1\2", 3)));
    QCOMPARE(kvt::apply::readWholeFile(t.at(QStringLiteral("f.bin"))), QByteArray("\0\1\2", 3));
    // A missing file and a folder both read as empty. QByteArray compares null and empty as equal,
    // so this does not tell which of the two comes back.
    QCOMPARE(kvt::apply::readWholeFile(t.at(QStringLiteral("missing"))), QByteArray());
    QCOMPARE(kvt::apply::readWholeFile(t.desktop), QByteArray());
}

// The entry answers false even with link changes switched on and a name set, and it leaves both
// settings as they were. They stay set on the shared instance afterwards.
void DesktopSweepTest::shortcutEntryAnswersFalse()
{
    using namespace KVT_MODIFYAPPIINFOBASE_MODULE;
    ModifyAppConfig &config = ModifyAppConfig::_instance();
    config.setModifyLink(true);
    config.setLnkName(QStringLiteral("My App"));
    QVERIFY(!ModifyAppIconBase::_instance().modifyAppLinkFileInfo());
    QVERIFY(config.isModifyLink());
    QCOMPARE(config.lnkName(), QStringLiteral("My App"));
}

// Creates a QCoreApplication only, so the tests need no display. The slots run in the order in
// which the class declares them.
QTEST_GUILESS_MAIN(DesktopSweepTest)
#include "tst_desktop_sweep.moc"
