// SPDX-License-Identifier: MIT
// ShortcutSpec: stored forms, naming, the order of its checks, and a replacement that
// keeps the old shortcut through every failure and leaves no temporary link behind.
#include "common/shortcut_builder_p.h"
#include "lnk/lnkinfo_p.h"
#include "lnk/wine_lnk_p.h"
#include "platform/shell_link_p.h"

#include <QtCore/QRegularExpression>

#include <csignal>
#include <sys/resource.h>

using namespace kvt::test;
using kvt::apply::ShortcutSpec;
using kvt::apply::ShortcutSteps;

namespace {
// Expected values are written with forward slashes and passed through here, so they match the
// separators of the platform; on POSIX the text comes back unchanged.
QString native(const QString &slashes)
{
    return QDir::toNativeSeparators(slashes);
}

// Runs `f` while this process may not make any file longer than zero bytes: every write
// then fails with EFBIG (SIGXFSZ ignored), while opening and reading still work.
template <typename F> auto withoutFileGrowth(F f) -> decltype(f())
{
    rlimit old = {};
    // If the limit cannot be read, f runs without any restriction, and a caller that needs the
    // writes to fail has to notice that itself.
    if (::getrlimit(RLIMIT_FSIZE, &old) != 0)
        return f();
    rlimit none = old;
    // Only the soft limit is lowered. The hard limit stays as it was, which lets an unprivileged
    // process raise the soft one again afterwards.
    none.rlim_cur = 0;
    // The default action of SIGXFSZ ends the process, so the signal has to be ignored before the
    // limit takes effect.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &none);
    // The result is held so that the limit and the handler can be put back before returning; f
    // must therefore return a value. The limit covers the whole process, so f should do nothing
    // but the work under test.
    const auto result = f();
    ::setrlimit(RLIMIT_FSIZE, &old);
    // Comes after the limit is lifted, so there is no moment in which a write could raise the
    // signal under its old action.
    std::signal(SIGXFSZ, oldHandler);
    return result;
}

// An application, its icon and a desktop folder.
struct Setup
{
    // Members are initialised in the order they are declared, and the paths below are built from
    // this one and from appDir, so the order must stay. Destroying the Setup deletes the folder
    // with everything in it.
    QTemporaryDir dir;
    QString appDir = dir.filePath(QStringLiteral("App"));
    QString exe = appDir + QStringLiteral("/app.exe");
    QString icon = dir.filePath(QStringLiteral("icons/app.ico"));
    QString desktop = dir.filePath(QStringLiteral("Desktop"));
    Setup()
    {
        touch(exe);
        touch(icon);
        QDir().mkpath(desktop);
    }
    // Gives a spec with all five fields filled, from which a test then spoils or changes the one
    // it is about.
    ShortcutSpec spec(const QString &linkName = QStringLiteral("My App")) const
    {
        ShortcutSpec s;
        s.setAppDir(appDir);
        s.setAppFileName(QStringLiteral("app.exe"));
        s.setLinkDir(desktop);
        s.setLinkName(linkName);
        s.setIconPath(icon);
        return s;
    }
    // Takes the complete file name, ending included, unlike spec, whose link name may come without
    // .lnk.
    QString link(const QString &name = QStringLiteral("My App.lnk")) const
    {
        return desktop + QLatin1Char('/') + name;
    }
};

} // namespace

class ShortcutBuilderTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void settersStoreTheirForms_data();
    void settersStoreTheirForms();
    void clearEmptiesEverything();
    void namesTheShortcut_data();
    void namesTheShortcut();
    void emptyFieldsTouchNothing_data();
    void emptyFieldsTouchNothing();
    void emptyFoldersStillPass();
    void temporaryLinkLiesBesideTheFinalOne();
    void iconStepNeedsBothPaths();
    void replacesAnExistingShortcut_data();
    void replacesAnExistingShortcut();
    void oldShortcutSurvivesEveryFailure_data();
    void oldShortcutSurvivesEveryFailure();
};

void ShortcutBuilderTest::settersStoreTheirForms_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("folderForm");
    QTest::addColumn<QString>("plainForm");
    // The folder setters add a separator when the text does not end in one, so /opt/app becomes
    // /opt/app/; the other setters add nothing.
    QTest::newRow("folder") << QStringLiteral("/opt/app") << QStringLiteral("/opt/app/")
                            << QStringLiteral("/opt/app");
    QTest::newRow("trailing separator kept")
        << QStringLiteral("/opt/app/") << QStringLiteral("/opt/app/")
        << QStringLiteral("/opt/app/");
    // Nothing is tidied: repeated separators stay, and the one at the end already satisfies the
    // folder form.
    QTest::newRow("doubled separators kept")
        << QStringLiteral("/opt//app//") << QStringLiteral("/opt//app//")
        << QStringLiteral("/opt//app//");
    QTest::newRow("relative, dots kept")
        << QStringLiteral("../a/./b") << QStringLiteral("../a/./b/") << QStringLiteral("../a/./b");
    // Empty text does not end in a separator either, so the folder form becomes a lone "/", while
    // the plain form stays empty. The tests of empty fields below build on this difference.
    QTest::newRow("empty") << QString() << QStringLiteral("/") << QString();
}

void ShortcutBuilderTest::settersStoreTheirForms()
{
    QFETCH(QString, input);
    QFETCH(QString, folderForm);
    QFETCH(QString, plainForm);
    ShortcutSpec s;
    s.setAppDir(input);
    s.setLinkDir(input);
    s.setAppFileName(input);
    s.setLinkName(input);
    s.setIconPath(input);
    QCOMPARE(s.appDir(), native(folderForm));
    QCOMPARE(s.linkDir(), native(folderForm));
    QCOMPARE(s.appFileName(), native(plainForm));
    QCOMPARE(s.linkName(), native(plainForm));
    QCOMPARE(s.iconPath(), native(plainForm));
}

void ShortcutBuilderTest::clearEmptiesEverything()
{
    Setup setup;
    ShortcutSpec s = setup.spec();
    // Leaves the folder fields truly empty, which passing empty text to their setters cannot do;
    // createShortcut refuses for that reason.
    s.clear();
    QVERIFY(s.appDir().isEmpty() && s.appFileName().isEmpty() && s.linkDir().isEmpty()
            && s.linkName().isEmpty() && s.iconPath().isEmpty());
    QVERIFY(!s.createShortcut());
    QVERIFY(folderEntries(setup.desktop).isEmpty());
}

void ShortcutBuilderTest::namesTheShortcut_data()
{
    QTest::addColumn<QString>("linkName");
    QTest::addColumn<QString>("file");
    // The executable's own extension is kept, so app.exe gives app.exe.lnk and not app.lnk.
    QTest::newRow("empty: after the executable") << QString() << QStringLiteral("app.exe.lnk");
    QTest::newRow("plain name") << QStringLiteral("My App") << QStringLiteral("My App.lnk");
    QTest::newRow("with .lnk") << QStringLiteral("My App.lnk") << QStringLiteral("My App.lnk");
    // The test for an existing ending is case-sensitive: .LNK does not count as one, and a second
    // ending is added.
    QTest::newRow("with .LNK") << QStringLiteral("My App.LNK") << QStringLiteral("My App.LNK.lnk");
    QTest::newRow("non-ascii") << QStringLiteral("Моё приложение")
                               << QStringLiteral("Моё приложение.lnk");
}

void ShortcutBuilderTest::namesTheShortcut()
{
    QFETCH(QString, linkName);
    QFETCH(QString, file);
    Setup setup;
    ShortcutSpec s = setup.spec(linkName);
    QVERIFY(s.createShortcut());
    // Comparing the whole listing checks the name and also that no temporary link stays behind.
    QCOMPARE(folderEntries(setup.desktop), QStringList {file});
    QCOMPARE(kvt::platform::shellLinkTarget(setup.link(file)), setup.exe);
}

void ShortcutBuilderTest::emptyFieldsTouchNothing_data()
{
    QTest::addColumn<QString>("field");
    QTest::newRow("linkDir") << QStringLiteral("linkDir");
    QTest::newRow("appDir") << QStringLiteral("appDir");
    QTest::newRow("iconPath") << QStringLiteral("iconPath");
    QTest::newRow("appFileName") << QStringLiteral("appFileName");
}

void ShortcutBuilderTest::emptyFieldsTouchNothing()
{
    QFETCH(QString, field);
    Setup setup;
    // An existing shortcut under the final name must survive.
    QVERIFY(kvt::platform::createShellLink(setup.exe, setup.link()));
    const QByteArray before = readAll(setup.link());
    ShortcutSpec s = setup.spec();
    // A folder field is empty only while never set: its setter makes a lone separator
    // of empty text.
    if (field == QLatin1String("linkDir") || field == QLatin1String("appDir")) {
        s = ShortcutSpec();
        if (field != QLatin1String("appDir"))
            s.setAppDir(setup.appDir);
        if (field != QLatin1String("linkDir"))
            s.setLinkDir(setup.desktop);
        s.setAppFileName(QStringLiteral("app.exe"));
        s.setLinkName(QStringLiteral("My App"));
        s.setIconPath(setup.icon);
    } else if (field == QLatin1String("iconPath")) {
        s.setIconPath(QString());
    } else {
        s.setAppFileName(QString());
    }
    int calls = 0;
    s.setSteps({[&calls](const QString &, const QString &) { return ++calls, true; },
                [&calls](const QString &, const QString &) { return ++calls, true; }});
    QVERIFY(!s.createShortcut());
    QCOMPARE(calls, 0);
    QCOMPARE(folderEntries(setup.desktop), QStringList {QStringLiteral("My App.lnk")});
    QCOMPARE(readAll(setup.link()), before);
}

void ShortcutBuilderTest::emptyFoldersStillPass()
{
    // Set from empty text, the folder holds a lone separator, which passes the checks:
    // the target becomes the executable's name at the root.
    Setup setup;
    ShortcutSpec s = setup.spec();
    s.setAppDir(QString());
    // Succeeds whether or not /app.exe exists, as a link may be made to a missing target. The lone
    // "/" and app.exe join to give that path.
    QVERIFY(s.createShortcut());
    QCOMPARE(kvt::platform::shellLinkTarget(setup.link()), native(QStringLiteral("/app.exe")));
}

void ShortcutBuilderTest::temporaryLinkLiesBesideTheFinalOne()
{
    Setup setup;
    QString temporary;
    QString iconGiven;
    QString targetSeen;
    ShortcutSpec s = setup.spec();
    s.setSteps({[&](const QString &link, const QString &icon) {
                    temporary = link;
                    iconGiven = icon;
                    targetSeen = kvt::platform::shellLinkTarget(link);
                    return bool(kvt::platform::setShellLinkIcon(link, icon));
                },
                nullptr});
    QVERIFY(s.createShortcut());
    QCOMPARE(QFileInfo(temporary).absolutePath(), QFileInfo(setup.desktop).absoluteFilePath());
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{32}\\.lnk$"))
                 .match(QFileInfo(temporary).fileName())
                 .hasMatch(),
             qPrintable(temporary));
    QCOMPARE(iconGiven, native(setup.icon));
    QCOMPARE(targetSeen, setup.exe);
    QVERIFY(!QFile::exists(temporary));
}

void ShortcutBuilderTest::iconStepNeedsBothPaths()
{
    int calls = 0;
    ShortcutSpec s;
    s.setSteps({[&calls](const QString &, const QString &) { return ++calls, true; }, nullptr});
    QVERIFY(!s.setShortcutIcon(QString(), QStringLiteral("/i.ico")));
    QVERIFY(!s.setShortcutIcon(QStringLiteral("/a.lnk"), QString()));
    QCOMPARE(calls, 0);
}

void ShortcutBuilderTest::replacesAnExistingShortcut_data()
{
    QTest::addColumn<QString>("existing");
    QTest::newRow("none") << QStringLiteral("none");
    QTest::newRow("a shortcut") << QStringLiteral("shortcut");
    QTest::newRow("a shortcut whose target is gone") << QStringLiteral("dead");
    QTest::newRow("a symbolic link") << QStringLiteral("symlink");
    QTest::newRow("a plain file") << QStringLiteral("file");
}

void ShortcutBuilderTest::replacesAnExistingShortcut()
{
    QFETCH(QString, existing);
    Setup setup;
    const QString other = setup.dir.filePath(QStringLiteral("other.exe"));
    QVERIFY(touch(other));
    if (existing == QLatin1String("shortcut"))
        QVERIFY(kvt::platform::createShellLink(other, setup.link()));
    if (existing == QLatin1String("dead"))
        QVERIFY(kvt::platform::createShellLink(setup.dir.filePath(QStringLiteral("gone.exe")),
                                               setup.link()));
    // Here the final name leads to other.exe. Writing through it would damage that file, which the
    // check on its content further down would catch.
    if (existing == QLatin1String("symlink"))
        QVERIFY(QFile::link(other, setup.link()));
    if (existing == QLatin1String("file"))
        QVERIFY(writeAll(setup.link(), "old"));

    QVERIFY(setup.spec().createShortcut());
    QCOMPARE(folderEntries(setup.desktop), QStringList {QStringLiteral("My App.lnk")});
    kvt::platform::ShellLinkDetails d;
    QVERIFY(kvt::platform::readShellLink(setup.link(), &d));
    QCOMPARE(d.target, setup.exe);
    QCOMPARE(d.iconLocation, setup.icon);
    QCOMPARE(d.iconIndex, 0);
    // The spec keeps the folder with a separator at the end, yet the link holds it without one.
    QCOMPARE(d.workingDir, setup.appDir);
    // "MZ" is what touch writes by default, so the old shortcut's target is untouched.
    QCOMPARE(readAll(other), QByteArray("MZ"));

    // lnkinfo is a separate reader of the format, so it can expose a mistake that this project's
    // own writer and reader share. Without it the row is reported as skipped, but the checks above
    // have already run.
    if (!haveLnkinfo())
        QSKIP("lnkinfo (liblnk-utils) is not installed");
    const auto info = lnkinfo(setup.link());
    QCOMPARE(info.value(QStringLiteral("Local path")), wineName(setup.exe));
    QCOMPARE(info.value(QStringLiteral("Icon location")), wineName(setup.icon));
    QCOMPARE(info.value(QStringLiteral("Working directory")), wineName(setup.appDir));
}

void ShortcutBuilderTest::oldShortcutSurvivesEveryFailure_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("icon step fails") << QStringLiteral("icon");
    QTest::newRow("the save fails") << QStringLiteral("save");
    QTest::newRow("the rename fails") << QStringLiteral("rename");
}

void ShortcutBuilderTest::oldShortcutSurvivesEveryFailure()
{
    QFETCH(QString, failure);
    Setup setup;
    const QString other = setup.dir.filePath(QStringLiteral("other.exe"));
    QVERIFY(touch(other));
    QVERIFY(kvt::platform::createShellLink(other, setup.link()));
    const QByteArray before = readAll(setup.link());

    ShortcutSteps steps;
    bool onlyTheSaveFailed = false;
    if (failure == QLatin1String("icon"))
        steps.setIcon = [](const QString &, const QString &) { return false; };
    if (failure == QLatin1String("save")) {
        // The platform's own icon step, with only its save refused: it loads the link and
        // sets the icon, and the same call succeeds once writing is allowed again.
        steps.setIcon = [&onlyTheSaveFailed](const QString &link, const QString &icon) {
            const kvt::platform::Status saved =
                withoutFileGrowth([&] { return kvt::platform::setShellLinkIcon(link, icon); });
            onlyTheSaveFailed = saved.code == kvt::platform::Error::WriteFailed
                                && kvt::platform::setShellLinkIcon(link, icon);
            return bool(saved);
        };
    }
    if (failure == QLatin1String("rename"))
        steps.replace = [](const QString &, const QString &) { return false; };
    ShortcutSpec s = setup.spec();
    s.setSteps(steps);

    QVERIFY(!s.createShortcut());
    if (failure == QLatin1String("save"))
        QVERIFY(onlyTheSaveFailed);
    QCOMPARE(folderEntries(setup.desktop), QStringList {QStringLiteral("My App.lnk")});
    QCOMPARE(readAll(setup.link()), before);
    QCOMPARE(kvt::platform::shellLinkTarget(setup.link()), other);
}

QTEST_GUILESS_MAIN(ShortcutBuilderTest)
#include "tst_shortcut_builder.moc"
