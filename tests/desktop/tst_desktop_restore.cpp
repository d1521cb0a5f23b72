// SPDX-License-Identifier: MIT
// Taking back the icon road on a Linux desktop: after an icon change and a restore, the
// user's data folder is byte for byte what it was (launchers, links, no icon of ours),
// except where the user changed a launcher since; a dry run changes nothing. All in a
// private XDG environment.
#include <KVT_ModifyAppInfoBase.h>

#include "api/pending_icon_p.h"
#include "apply/desktop_entries_p.h"
#include "apply/desktop_restore_p.h"
#include "apply/icon_apply_p.h"
#include "desktop_test_support_p.h"

#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtGui/QPixmap>

using namespace KVT_MODIFYAPPIINFOBASE_MODULE;
using kvt::test::PrivateDesktop;
using kvt::test::ScopedWorkDir;
using kvt::test::snapshot;
namespace formats = kvt::formats;

namespace {
bool applyIcon(const QString &exe, const QColor &colour)
{
    ModifyAppConfig &config = ModifyAppConfig::_instance();
    config.setAppPathName(exe);
    QPixmap picture(64, 64);
    picture.fill(colour);
    config.saveIco(picture);
    config.setModifyAppIco(true);
    return kvt::api::applyPendingIcon(config).written();
}

const char *const kMain = "# kept\n[Desktop Entry]\nType=Application\nName=App\n"
                          "Name[de]=Anwendung\nExec=@BIN@/app %U\nIcon=old-icon\n"
                          "Icon[de]=lokal\n\n[Desktop Action x]\nName=X\nIcon=action\n";
} // namespace

class DesktopRestoreTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { ModifyAppIconBase::_instance(); }
    void restoreTakesBackEveryChange_data();
    void restoreTakesBackEveryChange();
    void launcherPointedAtAnIconFileIsTakenBack();
    void toolRestoresTheDesktop();
    void toolRestoresARepointedDesktopLauncher();
};

void DesktopRestoreTest::restoreTakesBackEveryChange_data()
{
    // Entries are "U:" (a user entry), "S:" (a system entry) or "L:" (a user entry that is
    // a link to the system entry named by its text), each with the path below
    // applications/. `changed`: a user entry whose Icon the user sets after our changes.
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<int>("changes"); // icon changes before the restore
    QTest::addColumn<QString>("changed");

    QTest::newRow("a user entry gets its Icon back, every other byte kept")
        << QStringList {QStringLiteral("U:app.desktop")} << QStringList {QString::fromLatin1(kMain)}
        << 1 << QString();
    QTest::newRow("a user entry without Icon loses the key again")
        << QStringList {QStringLiteral("U:app.desktop")}
        << QStringList {QStringLiteral("[Desktop Entry]\nType=Application\nName=App\n"
                                       "Exec=@BIN@/app\nActions=x;\n\n[Desktop Action x]\n"
                                       "Name=X\nIcon=action\n")}
        << 1 << QString();
    QTest::newRow("the override of a system entry goes")
        << QStringList {QStringLiteral("S:vendor/app.desktop")}
        << QStringList {QString::fromLatin1(kMain)} << 1 << QString();
    QTest::newRow("a user link to a system entry is a link again")
        << QStringList {QStringLiteral("S:app.desktop"), QStringLiteral("L:app.desktop")}
        << QStringList {QString::fromLatin1(kMain), QStringLiteral("app.desktop")} << 1
        << QString();
    QTest::newRow("after three changes, what was there before the first")
        << QStringList {QStringLiteral("U:app.desktop"), QStringLiteral("S:sys.desktop")}
        << QStringList {QString::fromLatin1(kMain), QString::fromLatin1(kMain)} << 3 << QString();
    QTest::newRow("an entry the user changed since is left, the others restored")
        << QStringList {QStringLiteral("U:app.desktop"), QStringLiteral("U:mine.desktop")}
        << QStringList {QString::fromLatin1(kMain), QString::fromLatin1(kMain)} << 1
        << QStringLiteral("mine.desktop");
    QTest::newRow("no launcher: only the icon files, which go")
        << QStringList() << QStringList() << 2 << QString();
}

void DesktopRestoreTest::restoreTakesBackEveryChange()
{
    QFETCH(QStringList, entries);
    QFETCH(QStringList, texts);
    QFETCH(int, changes);
    QFETCH(QString, changed);
    ScopedWorkDir wd;
    PrivateDesktop d;
    QVERIFY(wd.isValid() && d.isValid());
    const QString exe = d.program(QStringLiteral("app"));
    QVERIFY(!exe.isEmpty());
    // Beside every row: an entry for another program, never touched.
    entries << QStringLiteral("U:other.desktop");
    texts << QStringLiteral("[Desktop Entry]\nType=Application\nName=Other\nExec=@BIN@/other\n"
                            "Icon=other\n");
    for (int i = 0; i < entries.size(); ++i) {
        const QString &e = entries.at(i);
        if (e.startsWith(QLatin1String("L:"))) {
            QVERIFY(QDir().mkpath(d.userApps()));
            QVERIFY(QFile::link(d.systemApps() + QLatin1Char('/') + texts.at(i),
                                d.userApps() + QLatin1Char('/') + e.mid(2)));
            continue;
        }
        const QString folder = e.startsWith(QLatin1String("U:")) ? d.userApps() : d.systemApps();
        QString text = texts.at(i);
        QVERIFY(kvt::test::touch(folder + QLatin1Char('/') + e.mid(2),
                                 text.replace(QStringLiteral("@BIN@"), d.bin()).toUtf8()));
    }
    const QMap<QString, QByteArray> before = snapshot(d.dataHome());
    const QMap<QString, QByteArray> systemBefore = snapshot(d.system());

    const QColor colours[] = {Qt::red, Qt::green, Qt::blue};
    for (int i = 0; i < changes; ++i)
        QVERIFY(applyIcon(exe, colours[i % 3]));
    const QString name = kvt::apply::desktopIconName(exe);
    QVERIFY(QFile::exists(kvt::apply::desktopRecordPath(name)));
    QByteArray changedBytes;
    if (!changed.isEmpty()) {
        const QString path = d.userApps() + QLatin1Char('/') + changed;
        changedBytes = kvt::test::readAll(path).replace(name.toUtf8(), "users-choice");
        QVERIFY(kvt::test::writeAll(path, changedBytes));
    }

    // A dry run plans, and changes nothing.
    const QMap<QString, QByteArray> applied = snapshot(d.dataHome());
    const kvt::apply::RestorePlan plan = kvt::apply::planDesktopRestore(exe);
    QVERIFY(plan.recorded);
    QCOMPARE(snapshot(d.dataHome()), applied);
    int left = 0;
    for (const kvt::apply::RestoreStep &s : plan.steps)
        left += s.kind == kvt::apply::RestoreStep::LeaveEntry ? 1 : 0;
    QCOMPARE(left, changed.isEmpty() ? 0 : 1);

    const QStringList failed = kvt::apply::runDesktopRestore(plan);
    QVERIFY2(failed.isEmpty(), qPrintable(failed.join(u'\n')));
    QMap<QString, QByteArray> after = snapshot(d.dataHome());
    if (!changed.isEmpty())
        QCOMPARE(after.take(QStringLiteral("applications/") + changed), changedBytes);
    QMap<QString, QByteArray> expected = before;
    expected.remove(QStringLiteral("applications/") + changed);
    QCOMPARE(after, expected);
    // A link is a link again, to where it pointed.
    for (int i = 0; i < entries.size(); ++i) {
        if (!entries.at(i).startsWith(QLatin1String("L:")))
            continue;
        const QFileInfo link(d.userApps() + QLatin1Char('/') + entries.at(i).mid(2));
        QVERIFY(link.isSymLink());
        QCOMPARE(link.symLinkTarget(), d.systemApps() + QLatin1Char('/') + texts.at(i));
    }
    QCOMPARE(snapshot(d.system()), systemBefore);
    // Nothing is left to take back.
    QVERIFY(kvt::apply::planDesktopRestore(exe).steps.isEmpty());
}

// A launcher whose Icon we set to an icon file (a desktop-folder launcher, say) rather than
// to the theme's name: recorded with that value, and taken back while it holds it.
void DesktopRestoreTest::launcherPointedAtAnIconFileIsTakenBack()
{
    PrivateDesktop d;
    QVERIFY(d.isValid());
    const QString exe = d.program(QStringLiteral("app"));
    const QString launcher = d.desktop() + QStringLiteral("/app.desktop");
    const QByteArray text = QByteArray(kMain).replace("@BIN@", QFile::encodeName(d.bin()));
    QVERIFY(kvt::test::touch(launcher, text));
    const QString name = kvt::apply::desktopIconName(exe);
    const QString iconFile = d.root() + QStringLiteral("/icon/stored icon.ico");
    QCOMPARE(kvt::apply::recordDesktopChanges(exe, name, {launcher}, iconFile), QString());
    formats::desktop::File file;
    QString why;
    QVERIFY(kvt::apply::readDesktopEntry(launcher, &file, &why));
    QVERIFY(kvt::test::writeAll(
        launcher, QByteArray::fromStdString(formats::desktop::withValue(
                      file, "Icon", formats::desktop::escapeValue(iconFile.toStdString())))));

    const QStringList failed = kvt::apply::runDesktopRestore(kvt::apply::planDesktopRestore(exe));
    QVERIFY2(failed.isEmpty(), qPrintable(failed.join(u'\n')));
    QCOMPARE(kvt::test::readAll(launcher), text);
    QVERIFY(!QFile::exists(kvt::apply::desktopRecordPath(name)));
}

void DesktopRestoreTest::toolRestoresTheDesktop()
{
    PrivateDesktop d;
    QVERIFY(d.isValid());
    const QString exe = d.program(QStringLiteral("app"));
    const QString entry = d.userApps() + QStringLiteral("/app.desktop");
    QByteArray text = QByteArray(kMain).replace("@BIN@", QFile::encodeName(d.bin()));
    QVERIFY(kvt::test::touch(entry, text));
    const QString work = d.root() + QStringLiteral("/work");
    QVERIFY(QDir().mkpath(work));
    QImage picture(32, 32, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    QVERIFY(picture.save(work + QStringLiteral("/red.png")));
    auto tool = [&](const QStringList &args) {
        return kvt::test::run(kvt::test::cli(), args, work);
    };

    auto r = tool({QStringLiteral("restore")});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("no executable is configured"), r.err.constData());
    for (const QStringList &args :
         {QStringList {QStringLiteral("set-exe"), exe},
          QStringList {QStringLiteral("set-icon"), QStringLiteral("red.png")},
          QStringList {QStringLiteral("apply")}}) {
        r = tool(args);
        QVERIFY2(r.exitCode == 0, r.err.constData());
    }
    const QMap<QString, QByteArray> applied = snapshot(d.dataHome());
    QVERIFY(kvt::test::readAll(entry) != text);

    r = tool({QStringLiteral("restore"), QStringLiteral("--dry-run")});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QVERIFY2(r.out.contains(QByteArray("would_restore=" + QFile::encodeName(entry) + '\n')),
             r.out.constData());
    QCOMPARE(snapshot(d.dataHome()), applied);

    r = tool({QStringLiteral("restore")});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QVERIFY2(r.out.contains(QByteArray("restored=" + QFile::encodeName(entry) + '\n')),
             r.out.constData());
    QVERIFY2(r.out.contains("removed="), r.out.constData());
    QCOMPARE(kvt::test::readAll(entry), text);
    QCOMPARE(
        snapshot(d.dataHome()).keys(),
        (QStringList {QStringLiteral("applications"), QStringLiteral("applications/app.desktop")}));

    // Once more: nothing of ours is left, which it says.
    r = tool({QStringLiteral("restore")});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.isEmpty() && r.err.contains("nothing of ours was found"), r.err.constData());
}

// A desktop-folder launcher that apply's shortcut request pointed at our icon comes back as
// it was, byte for byte.
void DesktopRestoreTest::toolRestoresARepointedDesktopLauncher()
{
    PrivateDesktop d;
    QVERIFY(d.isValid());
    const kvt::test::ScopedEnv home("HOME", d.root());
    const kvt::test::ScopedEnv config("XDG_CONFIG_HOME", QString());
    const QString exe = d.program(QStringLiteral("app"));
    const QString launcher = d.desktop() + QStringLiteral("/app.desktop");
    const QByteArray text = QByteArray(kMain).replace("@BIN@", QFile::encodeName(d.bin()));
    QVERIFY(kvt::test::touch(launcher, text));
    const QString work = d.root() + QStringLiteral("/work");
    QVERIFY(QDir().mkpath(work));
    QImage picture(32, 32, QImage::Format_ARGB32);
    picture.fill(Qt::blue);
    QVERIFY(picture.save(work + QStringLiteral("/blue.png")));
    auto tool = [&](const QStringList &args) {
        return kvt::test::run(kvt::test::cli(), args, work);
    };
    for (const QStringList &args :
         {QStringList {QStringLiteral("set-exe"), exe},
          QStringList {QStringLiteral("set-icon"), QStringLiteral("blue.png")},
          QStringList {QStringLiteral("set-flags"), QStringLiteral("--link"), QStringLiteral("on")},
          QStringList {QStringLiteral("apply")}}) {
        const auto r = tool(args);
        QVERIFY2(r.exitCode == 0, r.err.constData());
    }
    QVERIFY2(kvt::test::readAll(launcher) != text, "apply left the desktop launcher alone");

    const auto r = tool({QStringLiteral("restore")});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QVERIFY2(r.out.contains(QByteArray("restored=" + QFile::encodeName(launcher) + '\n')),
             r.out.constData());
    QCOMPARE(kvt::test::readAll(launcher), text);
}

QTEST_MAIN(DesktopRestoreTest)
#include "tst_desktop_restore.moc"
