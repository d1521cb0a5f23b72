// SPDX-License-Identifier: MIT
// kvt-appinfo apply with the shortcut change requested: the desktop's shortcuts to the
// executable take their icon from it (or from the icon file where it may not be written)
// and the wanted name, every other byte kept; read back by Wine's shell-link object and
// by liblnk's lnkinfo.
#include "../desktop/desktop_test_support_p.h"
#include "../lnk/lnk_fixtures_p.h"
#include "../lnk/lnkinfo_p.h"
#include "../lnk/wine_lnk_p.h"
#include "apply/shortcut_request_p.h"
#include "platform/shell_link_p.h"
#include "test_support_p.h"

#include <QtCore/QProcessEnvironment>
#include <QtCore/QSettings>

using namespace kvt::test;
using namespace kvt::lnk;

namespace {

constexpr quint32 RunAsUser = 0x00002000; // LinkFlags: "run as administrator"

// A link as a user's desktop has them: a description, arguments, a working folder, an
// old icon location with an expandable form, a hot key and show command (the header's),
// "run as administrator", and extra data blocks. `icon` empty: the link as apply leaves
// it, pointing at that icon location instead, without the expandable form.
QByteArray userLink(const QString &exe, const QString &icon = QString())
{
    const bool after = !icon.isEmpty();
    quint32 flags = HasLinkInfo | HasName | HasWorkingDir | HasArguments | HasIconLocation
                    | IsUnicode | RunAsUser;
    if (!after)
        flags |= HasExpIcon;
    Out o;
    o.raw(linkHeader(flags, after ? 0 : 3));
    o.raw(ansiLinkInfo(wineName(exe).toLatin1(), QByteArray()));
    o.raw(countedString(QStringLiteral("Starts the application"), true));
    o.raw(countedString(wineName(QFileInfo(exe).path()), true));
    o.raw(countedString(QStringLiteral("--profile \"two words\" -v"), true));
    o.raw(countedString(after ? icon : QStringLiteral("C:\\Old\\old.ico"), true));
    o.raw(extraBlock(0xA0000004, 4, '\x01')); // ConsoleFEDataBlock: a code page
    if (!after) {
        Out env; // IconEnvironmentDataBlock: 260 ANSI bytes, 520 Unicode bytes
        env.u32(0x314).u32(IconEnvironmentBlockSignature);
        QByteArray ansi("%SystemRoot%\\old.ico");
        env.raw(ansi + QByteArray(260 - ansi.size(), '\0'));
        env.utf16(QStringLiteral("%SystemRoot%\\old.ico"));
        env.raw(QByteArray(520 - 2 * 20, '\0'));
        o.raw(env.b);
    }
    o.raw(extraBlock(0xA00000AA, 24, '\x5a')); // one this library does not know
    o.u32(0); // terminal block
    return o.b;
}

struct Desk
{
    QTemporaryDir dir;
    QString home = dir.filePath(QStringLiteral("home"));
    QString desktop = dir.filePath(QStringLiteral("home/Desktop"));
    QString program = dir.filePath(QStringLiteral("Program"));
    QString exe = dir.filePath(QStringLiteral("Program/app.exe"));
    QString work = dir.filePath(QStringLiteral("work"));

    bool make()
    {
        for (const QString &d : QStringList {desktop + QStringLiteral("/Tools"), work, program})
            if (!QDir().mkpath(d))
                return false;
        return !stageFixture(QStringLiteral("fx_gui64.exe"), exe).isEmpty();
    }
    // One run of the tool with this home's desktop; as nobody when asked (CI is root).
    ProcessResult cli(const QStringList &args, bool unprivileged = false) const
    {
        qputenv("HOME", QFile::encodeName(home));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
        RunOptions how;
        how.unprivileged = unprivileged;
        return runTool(work, args, how);
    }
    QString storedIcon() const
    {
        const QSettings s(QDir(work).filePath(QStringLiteral("AppInfo.ini")), QSettings::IniFormat);
        return QDir(work).filePath(QStringLiteral("icon/")
                                   + s.value(QStringLiteral("ico_name")).toString());
    }
    bool flag(const char *key) const
    {
        const QSettings s(QDir(work).filePath(QStringLiteral("AppInfo.ini")), QSettings::IniFormat);
        return s.value(QLatin1String(key)).toBool();
    }
};

QString picture(const QString &folder, const QColor &colour = QColor(200, 40, 90),
                const QString &name = QStringLiteral("picked.png"))
{
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(colour);
    const QString path = QDir(folder).filePath(name);
    return image.save(path, "PNG") ? path : QString();
}

// The picture of the n-th icon change.
QString nthPicture(const QString &folder, int n)
{
    return picture(folder, n ? Qt::blue : Qt::green, QStringLiteral("pick%1.png").arg(n));
}

} // namespace

class ShortcutRequestTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void shortcutsShowTheIcon_data();
    void shortcutsShowTheIcon();
    void linkFlagAloneUsesTheCarriedIcon();
    void badLinkNameChangesNothing();
    void readOnlyLinkIsLeftAlone();
    void noLinkNamesARemovedIcon_data();
    void noLinkNamesARemovedIcon();
    void desktopLauncherFollowsTheIcon();
    void placesAreWalkedAsTheySay_data();
    void placesAreWalkedAsTheySay();
};

void ShortcutRequestTest::initTestCase()
{
    QVERIFY2(QFileInfo(kvt::test::cli()).isExecutable(), "KVT_CLI");
    if (!QFileInfo::exists(winBin(QStringLiteral("fx_gui64.exe"))))
        QSKIP("fixture executables were not built (no mingw)");
}

void ShortcutRequestTest::shortcutsShowTheIcon_data()
{
    QTest::addColumn<QString>("linkName"); // empty: names stay
    QTest::addColumn<QString>("file"); // the file the name gives
    QTest::addColumn<bool>("taken"); // a file already has the wanted name
    QTest::addColumn<bool>("writable"); // the executable may be written
    const QString named = QStringLiteral("My App.lnk");
    QTest::newRow("icon from the executable") << QString() << QString() << false << true;
    QTest::newRow("and a new name") << QStringLiteral("My App") << named << false << true;
    QTest::newRow("a new name that is taken") << QStringLiteral("My App") << named << true << true;
    QTest::newRow("executable may not be written")
        << QStringLiteral("My App") << named << false << false;
    // As the shortcut builder names a shortcut: no second suffix.
    QTest::newRow("a new name ending in .lnk") << named << named << false << true;
}

void ShortcutRequestTest::shortcutsShowTheIcon()
{
    QFETCH(QString, linkName);
    QFETCH(QString, file);
    QFETCH(bool, taken);
    QFETCH(bool, writable);
    if (!writable && !canRunUnprivileged())
        QSKIP("root without setpriv");
    Desk d;
    QVERIFY(d.make());
    const QString top = QDir(d.desktop).filePath(QStringLiteral("App.lnk"));
    const QString nested = QDir(d.desktop).filePath(QStringLiteral("Tools/app shortcut.lnk"));
    const QString other = QDir(d.desktop).filePath(QStringLiteral("Other.lnk"));
    QVERIFY(writeAll(top, userLink(d.exe)));
    QVERIFY(writeAll(nested, userLink(d.exe)));
    QVERIFY(writeAll(other, userLink(d.program + QStringLiteral("/other.exe"))));
    const QString takenPath = QDir(d.desktop).filePath(file);
    if (taken)
        QVERIFY(writeAll(takenPath, "not a link of ours"));

    QCOMPARE(d.cli({QStringLiteral("set-exe"), d.exe}).exitCode, 0);
    QCOMPARE(d.cli({QStringLiteral("set-icon"), picture(d.work)}).exitCode, 0);
    QCOMPARE(d.cli({QStringLiteral("set-flags"), QStringLiteral("--link"), QStringLiteral("on")})
                 .exitCode,
             0);
    if (!linkName.isEmpty())
        QCOMPARE(d.cli({QStringLiteral("set-link-name"), linkName}).exitCode, 0);
    if (!writable) {
        // A folder the user may not write, as Program Files is: the run is nobody's.
        QVERIFY(handToUnprivileged(d.dir.path()));
        QVERIFY(::chown(QFile::encodeName(d.program).constData(), 0, 0) == 0 || !isRoot());
        QVERIFY(::chown(QFile::encodeName(d.exe).constData(), 0, 0) == 0 || !isRoot());
        QVERIFY(QFile::setPermissions(
            d.program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                           | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup));
        QVERIFY(QFile::setPermissions(d.exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther
                                                 | QFile::ReadGroup));
    }
    const QByteArray exeBefore = readAll(d.exe);
    const ProcessResult r = d.cli({QStringLiteral("apply")}, !writable);
    const QString icon = writable ? d.exe : d.storedIcon();
    QVERIFY2(r.exitCode == (writable ? 0 : 1), r.err.constData());
    QCOMPARE(readAll(d.exe) == exeBefore, !writable);
    // The icon change and the shortcut change both stay requested where the executable
    // could not be written; both are done otherwise.
    QCOMPARE(d.flag("is_modify_app_ico"), !writable);
    QCOMPARE(d.flag("is_modify_link"), !writable);

    // Where each link went: the wanted name in its own folder, unless that is taken.
    const QString topAfter = linkName.isEmpty() || taken ? top : takenPath;
    const QString nestedAfter =
        linkName.isEmpty() ? nested : QDir(d.desktop).filePath(QStringLiteral("Tools/") + file);
    QVERIFY2(r.err.contains("keeps its name") == taken, r.err.constData());
    if (taken)
        QCOMPARE(readAll(takenPath), QByteArray("not a link of ours"));
    for (const QString &was : {top, nested})
        if (was != topAfter && was != nestedAfter)
            QVERIFY2(!QFileInfo::exists(was), qPrintable(was));

    // Byte for byte what it was, but for the icon location.
    const QByteArray expected = userLink(d.exe, wineName(icon));
    for (const QString &link : {topAfter, nestedAfter}) {
        QCOMPARE(readAll(link).toHex(), expected.toHex());
        if (haveLnkinfo()) {
            const auto fields = lnkinfo(link);
            QCOMPARE(fields.value(QStringLiteral("Icon location")), wineName(icon));
            QCOMPARE(fields.value(QStringLiteral("Command line arguments")),
                     QStringLiteral("--profile \"two words\" -v"));
        }
    }
    QCOMPARE(readAll(other), userLink(d.program + QStringLiteral("/other.exe")));
    if (!haveWine())
        QSKIP("Wine or lnktool.exe missing");
    const auto fields = readThroughWine(topAfter);
    QCOMPARE(fields.value(QStringLiteral("icon")), wineName(icon));
    QCOMPARE(fields.value(QStringLiteral("index")), QStringLiteral("0"));
    QCOMPARE(fields.value(QStringLiteral("target")), wineName(d.exe));
    QCOMPARE(fields.value(QStringLiteral("workdir")), wineName(d.program));
}

void ShortcutRequestTest::linkFlagAloneUsesTheCarriedIcon()
{
    Desk d;
    QVERIFY(d.make());
    const QString link = QDir(d.desktop).filePath(QStringLiteral("App.lnk"));
    QVERIFY(writeAll(link, userLink(d.exe)));
    QCOMPARE(d.cli({QStringLiteral("set-exe"), d.exe}).exitCode, 0);
    QCOMPARE(d.cli({QStringLiteral("set-icon"), picture(d.work)}).exitCode, 0);
    QCOMPARE(d.cli({QStringLiteral("apply")}).exitCode, 0);
    QCOMPARE(readAll(link), userLink(d.exe)); // no shortcut change asked for yet
    QCOMPARE(d.cli({QStringLiteral("set-flags"), QStringLiteral("--link"), QStringLiteral("on")})
                 .exitCode,
             0);
    const ProcessResult r = d.cli({QStringLiteral("apply")});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(readAll(link).toHex(), userLink(d.exe, wineName(d.exe)).toHex());
    QVERIFY(!d.flag("is_modify_link"));
    // Asked for again, with nothing pending: nothing to apply.
    const ProcessResult again = d.cli({QStringLiteral("apply")});
    QCOMPARE(again.exitCode, 1);
    QVERIFY2(again.err.contains("nothing to apply"), again.err.constData());
}

void ShortcutRequestTest::badLinkNameChangesNothing()
{
    Desk d;
    QVERIFY(d.make());
    const QString link = QDir(d.desktop).filePath(QStringLiteral("App.lnk"));
    QVERIFY(writeAll(link, userLink(d.exe)));
    QCOMPARE(d.cli({QStringLiteral("set-exe"), d.exe}).exitCode, 0);
    QCOMPARE(d.cli({QStringLiteral("set-icon"), picture(d.work)}).exitCode, 0);
    QCOMPARE(d.cli({QStringLiteral("set-flags"), QStringLiteral("--link"), QStringLiteral("on")})
                 .exitCode,
             0);
    // The tool's setter refuses it; a settings file written by hand may still hold it.
    QCOMPARE(d.cli({QStringLiteral("set-link-name"), QStringLiteral("a/b")}).exitCode, 2);
    {
        QSettings s(QDir(d.work).filePath(QStringLiteral("AppInfo.ini")), QSettings::IniFormat);
        s.setValue(QStringLiteral("link_file_name"), QStringLiteral("a/b"));
    }
    const QByteArray exe = readAll(d.exe);
    const ProcessResult r = d.cli({QStringLiteral("apply")});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("a shortcut name cannot hold \"/\""), r.err.constData());
    QCOMPARE(r.err.count('\n'), 1);
    QCOMPARE(readAll(link), userLink(d.exe));
    QCOMPARE(readAll(d.exe), exe);
    QVERIFY(d.flag("is_modify_app_ico"));
    QVERIFY(d.flag("is_modify_link"));
}

void ShortcutRequestTest::readOnlyLinkIsLeftAlone()
{
    if (!canRunUnprivileged())
        QSKIP("root without setpriv");
    Desk d;
    QVERIFY(d.make());
    const QString kept = QDir(d.desktop).filePath(QStringLiteral("Read-only.lnk"));
    const QString changed = QDir(d.desktop).filePath(QStringLiteral("App.lnk"));
    QVERIFY(writeAll(kept, userLink(d.exe)));
    QVERIFY(writeAll(changed, userLink(d.exe)));
    QCOMPARE(d.cli({QStringLiteral("set-exe"), d.exe}).exitCode, 0);
    QCOMPARE(d.cli({QStringLiteral("set-icon"), picture(d.work)}).exitCode, 0);
    QCOMPARE(d.cli({QStringLiteral("set-flags"), QStringLiteral("--link"), QStringLiteral("on")})
                 .exitCode,
             0);
    QVERIFY(handToUnprivileged(d.dir.path()));
    QVERIFY(QFile::setPermissions(kept, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    const ProcessResult r = d.cli({QStringLiteral("apply")}, true);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("cannot change the shortcut"), r.err.constData());
    QCOMPARE(r.err.count('\n'), 1);
    QCOMPARE(readAll(kept), userLink(d.exe));
    QCOMPARE(readAll(changed), userLink(d.exe, wineName(d.exe)));
    // The icon was written; the shortcut change stays asked for.
    QVERIFY(!d.flag("is_modify_app_ico"));
    QVERIFY(d.flag("is_modify_link"));
}

namespace {
// The file a link's icon location names, on this side of Wine's "Z:" form.
QString iconFileOf(const QString &link)
{
    const QString wine =
        haveLnkinfo() ? lnkinfo(link).value(QStringLiteral("Icon location")) : QString();
    QString icon = wine.isEmpty() ? QString() : wine.mid(2);
    if (!haveLnkinfo()) {
        kvt::platform::ShellLinkDetails d;
        if (kvt::platform::readShellLink(link, &d))
            icon = d.iconLocation;
    }
    return QDir::fromNativeSeparators(icon.replace(QLatin1Char('\\'), QLatin1Char('/')));
}
} // namespace

void ShortcutRequestTest::noLinkNamesARemovedIcon_data()
{
    QTest::addColumn<bool>("writable"); // the executable may be written at the end
    QTest::newRow("executable kept read-only") << false;
    QTest::newRow("executable writable again") << true;
}

// Where the executable may not be written the links show the stored icon; a second icon
// change keeps the one they show until apply points them at the new one, and no link ever
// names a file that is gone.
void ShortcutRequestTest::noLinkNamesARemovedIcon()
{
    QFETCH(bool, writable);
    if (!canRunUnprivileged())
        QSKIP("root without setpriv");
    Desk d;
    QVERIFY(d.make());
    const QString link = QDir(d.desktop).filePath(QStringLiteral("Tools/App.lnk"));
    QVERIFY(writeAll(link, userLink(d.exe)));
    QVERIFY(handToUnprivileged(d.dir.path()));
    QVERIFY(QFile::setPermissions(d.exe, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    const auto cli = [&](const QStringList &args) { return d.cli(args, true); };
    QCOMPARE(cli({QStringLiteral("set-exe"), d.exe}).exitCode, 0);
    QCOMPARE(
        cli({QStringLiteral("set-flags"), QStringLiteral("--link"), QStringLiteral("on")}).exitCode,
        0);
    QStringList stored;
    for (int change = 0; change < 2; ++change) {
        const QString pic = nthPicture(d.work, change);
        QVERIFY(handToUnprivileged(pic));
        const ProcessResult set = cli({QStringLiteral("set-icon"), pic});
        QVERIFY2(set.exitCode == 0, set.err.constData());
        stored << d.storedIcon();
        // The store keeps the icon the link shows.
        QVERIFY2(QFileInfo(iconFileOf(link)).isFile() || change == 0, qPrintable(iconFileOf(link)));
        const ProcessResult r = cli({QStringLiteral("apply")});
        QCOMPARE(r.exitCode, 1);
        QVERIFY(d.flag("is_modify_app_ico"));
        QVERIFY(d.flag("is_modify_link"));
        QCOMPARE(iconFileOf(link), QDir::cleanPath(stored.last()));
    }
    // Once no link shows it, the older icon goes.
    QVERIFY(!QFileInfo::exists(stored.first()));
    if (!writable)
        return;
    QVERIFY(QFile::setPermissions(d.exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                             | QFile::ReadOther));
    const ProcessResult r = cli({QStringLiteral("apply")});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(iconFileOf(link), QDir::cleanPath(d.exe));
    QVERIFY(!d.flag("is_modify_app_ico"));
    QVERIFY(!d.flag("is_modify_link"));
    QVERIFY(QFileInfo::exists(d.storedIcon()));
}

// A launcher on the desktop made by 'shortcut create' for a Linux program is one of its
// shortcuts: apply points it at the program's icon theme name, change after change.
void ShortcutRequestTest::desktopLauncherFollowsTheIcon()
{
    Desk d;
    QVERIFY(d.make());
    PrivateDesktop desk;
    QVERIFY(desk.isValid());
    const QString program = desk.program(QStringLiteral("viewer"));
    QVERIFY(!program.isEmpty());
    QCOMPARE(d.cli({QStringLiteral("set-exe"), program}).exitCode, 0);
    QCOMPARE(d.cli({QStringLiteral("set-flags"), QStringLiteral("--link"), QStringLiteral("on")})
                 .exitCode,
             0);
    QString launcher;
    for (int change = 0; change < 2; ++change) {
        QCOMPARE(d.cli({QStringLiteral("set-icon"), nthPicture(d.work, change)}).exitCode, 0);
        if (change == 0) {
            const ProcessResult made =
                d.cli({QStringLiteral("shortcut"), QStringLiteral("create"),
                       QStringLiteral("--exe"), program, QStringLiteral("--dir"), d.desktop,
                       QStringLiteral("--icon"), d.storedIcon()});
            QVERIFY2(made.exitCode == 0, made.err.constData());
            launcher = QDir(d.desktop).filePath(QStringLiteral("viewer.desktop"));
            QVERIFY(QFileInfo::exists(launcher));
            // The sweep finds it as apply does.
            const ProcessResult listed = d.cli(
                {QStringLiteral("shortcut"), QStringLiteral("sweep"), QStringLiteral("--dry-run")});
            const QByteArray line = "would_delete=" + QFile::encodeName(launcher);
            QVERIFY2(listed.out.contains(line), listed.out.constData());
        }
        const ProcessResult r = d.cli({QStringLiteral("apply")});
        QVERIFY2(r.exitCode == 0, r.err.constData());
        const QByteArray said = "shortcut " + QFile::encodeName(launcher);
        QVERIFY2(r.out.contains(said), r.out.constData());
        QVERIFY(!d.flag("is_modify_link"));
        QCOMPARE(validationErrors(launcher), QString());
        QVERIFY(QFileInfo(launcher).isExecutable()); // as the desktop wants a launcher
        const QJsonObject glib = glibEntry(launcher);
        QVERIFY2(glib.value(QStringLiteral("found")).toBool(), qPrintable(launcher));
        const QString icon = glib.value(QStringLiteral("icon")).toString();
        QVERIFY2(icon.startsWith(QLatin1String("kvt-viewer")), qPrintable(icon));
        QVERIFY(QFileInfo::exists(
            QStringLiteral("%1/icons/hicolor/128x128/apps/%2.png").arg(desk.dataHome(), icon)));
        QCOMPARE(
            d.cli({QStringLiteral("set-flags"), QStringLiteral("--link"), QStringLiteral("on")})
                .exitCode,
            0);
    }
}

void ShortcutRequestTest::placesAreWalkedAsTheySay_data()
{
    QTest::addColumn<bool>("recursive");
    QTest::addColumn<bool>("renamable");
    QTest::newRow("a Start menu: subfolders, renamed") << true << true;
    QTest::newRow("the taskbar: no subfolders, names kept") << false << false;
}

// Each place is walked as it says: with or without its subfolders; a shortcut in a place
// that keeps names (the taskbar's pins) keeps its own.
void ShortcutRequestTest::placesAreWalkedAsTheySay()
{
    QFETCH(bool, recursive);
    QFETCH(bool, renamable);
    Desk d;
    QVERIFY(d.make());
    const QString place = d.dir.filePath(QStringLiteral("Place"));
    QVERIFY(QDir().mkpath(place + QStringLiteral("/Group")));
    const QString top = place + QStringLiteral("/App.lnk");
    const QString nested = place + QStringLiteral("/Group/App.lnk");
    QVERIFY(writeAll(top, userLink(d.exe)));
    QVERIFY(writeAll(nested, userLink(d.exe)));
    const kvt::apply::ShortcutPlaces places {
        {place, recursive, QStringLiteral("the place"), renamable}};
    kvt::apply::ShortcutIconSource source;
    source.linkIcon = d.exe;
    source.fromExecutable = true;
    const kvt::apply::ShortcutRequestResult r =
        kvt::apply::repointShortcuts(places, d.exe, source, QStringLiteral("My App"));
    QVERIFY(r.done());
    QCOMPARE(r.links.size(), recursive ? 2 : 1);
    const QString topAfter = renamable ? place + QStringLiteral("/My App.lnk") : top;
    QVERIFY(QFileInfo::exists(topAfter));
    QCOMPARE(QFileInfo::exists(top), !renamable);
    QCOMPARE(readAll(topAfter).toHex(), userLink(d.exe, wineName(d.exe)).toHex());
    const QString nestedAfter =
        recursive && renamable ? place + QStringLiteral("/Group/My App.lnk") : nested;
    QCOMPARE(readAll(nestedAfter).toHex(),
             (recursive ? userLink(d.exe, wineName(d.exe)) : userLink(d.exe)).toHex());
    if (haveLnkinfo())
        QCOMPARE(lnkinfo(topAfter).value(QStringLiteral("Icon location")), wineName(d.exe));
}

QTEST_MAIN(ShortcutRequestTest)
#include "tst_shortcut_request.moc"
