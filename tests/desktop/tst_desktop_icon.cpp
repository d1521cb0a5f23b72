// SPDX-License-Identifier: MIT
// The icon change for a program that is not a Windows executable: the icon installed in
// the user's hicolor theme and the desktop entries that launch the program pointed at it,
// checked with desktop-file-validate, GLib's GDesktopAppInfo and Qt's theme lookup, all
// in a private XDG environment.
#include <KVT_ModifyAppInfoBase.h>

#include "api/pending_icon_p.h"
#include "apply/desktop_entries_p.h"
#include "apply/icon_apply_p.h"
#include "desktop_test_support_p.h"
#include "pictures/icon_image_p.h"
#include "platform/error_report_p.h"
#include "report_capture_p.h"

#include <QtGui/QIcon>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>

#include <memory>

using namespace KVT_MODIFYAPPIINFOBASE_MODULE;
using kvt::test::ApplyLogCapture;
using kvt::test::PrivateDesktop;
using kvt::test::ReportCapture;
using kvt::test::ScopedWorkDir;

namespace {
// Four coloured quarters: red, green / blue, yellow.
const QColor kQuarters[4] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};

QImage quarters(int side)
{
    QImage image(side, side, QImage::Format_ARGB32);
    QPainter p(&image);
    const int h = side / 2;
    p.fillRect(0, 0, h, h, kQuarters[0]);
    p.fillRect(h, 0, side - h, h, kQuarters[1]);
    p.fillRect(0, h, h, side - h, kQuarters[2]);
    p.fillRect(h, h, side - h, side - h, kQuarters[3]);
    return image;
}

bool near(QRgb a, const QColor &b)
{
    return qAbs(qRed(a) - b.red()) < 40 && qAbs(qGreen(a) - b.green()) < 40
           && qAbs(qBlue(a) - b.blue()) < 40 && qAlpha(a) > 200;
}

// Settings pointing at `exe` with the store's own 128 px icon of the quarters, or with a
// copy of `ico` when given; the icon change requested.
void configure(const QString &exe, const QByteArray &ico = QByteArray())
{
    ModifyAppConfig &config = ModifyAppConfig::_instance();
    config.setAppPathName(exe);
    if (ico.isEmpty()) {
        config.saveIco(QPixmap::fromImage(quarters(256)));
    } else {
        QVERIFY(kvt::test::writeAll(QStringLiteral("source.ico"), ico));
        config.saveIco(QStringLiteral("source.ico"));
    }
    QVERIFY(QFile::exists(config.lnkIcon()));
    config.setModifyAppIco(true);
}

// Every file below `folder`, relative, with its bytes.
QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), kvt::test::readAll(path));
    }
    return files;
}

// A fixture text: @BIN@ the programs' folder; @ICON@ the Icon value (old, or the new
// name); @ADD@ nothing before, the added Icon line after.
QByteArray render(QString text, const PrivateDesktop &d, const QString &icon, bool after)
{
    text.replace(QStringLiteral("@BIN@"), d.bin());
    text.replace(QStringLiteral("@ICON@"), after ? icon : QStringLiteral("old-icon"));
    text.replace(QStringLiteral("@ADD@"),
                 after ? QStringLiteral("Icon=%1\n").arg(icon) : QString());
    return text.toUtf8();
}

QString execOf(const QByteArray &entry)
{
    for (const QByteArray &line : entry.split('\n')) {
        if (line.startsWith("Exec="))
            return QString::fromUtf8(line.mid(5));
        if (line.startsWith("[Desktop Action"))
            break;
    }
    return QString();
}

// Qt's theme lookup of `name` in the hicolor theme, over the XDG data folders as a desktop
// session sets them; setting the search paths makes Qt look it up afresh.
QIcon themeIcon(const QString &name)
{
    QIcon::setThemeSearchPaths(QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
                                                         QStringLiteral("icons"),
                                                         QStandardPaths::LocateDirectory));
    QIcon::setThemeName(QStringLiteral("hicolor"));
    return QIcon::fromTheme(name);
}

// A folder bound read-only on another for the life of the object (root only), as an
// AppImage's mount.
class ReadOnlyMount
{
public:
    ReadOnlyMount(const QString &from, const QString &on)
        : m_on(on)
    {
        QDir().mkpath(on);
        m_mounted =
            kvt::test::run(QStringLiteral("mount"), {QStringLiteral("--bind"), from, on}).exitCode
            == 0;
        m_readOnly =
            m_mounted
            && kvt::test::run(QStringLiteral("mount"),
                              {QStringLiteral("-o"), QStringLiteral("remount,bind,ro"), on})
                       .exitCode
                   == 0;
    }
    ~ReadOnlyMount()
    {
        if (m_mounted)
            kvt::test::run(QStringLiteral("umount"), {m_on});
    }
    bool isReadOnly() const { return m_readOnly; }

private:
    QString m_on;
    bool m_mounted = false;
    bool m_readOnly = false;
};

using kvt::test::ScopedEnv;

const char *const kMain = "[Desktop Entry]\nType=Application\nName=App\nExec=@BIN@/app\n"
                          "Icon=@ICON@\n";

// The files the write put in place as `role` ("installed", "entry"), in order.
QStringList filesAs(const kvt::apply::IconApplyResult &r, const QString &role)
{
    QStringList paths;
    for (const kvt::apply::WrittenFile &f : r.files)
        if (f.role == role)
            paths << f.path;
    return paths;
}

// Whether the write says the program shows the theme's `name`, and each entry names it.
bool showsAs(const kvt::apply::IconApplyResult &r, const QString &name)
{
    QStringList lines;
    for (const QString &e : filesAs(r, QStringLiteral("entry")))
        lines << QStringLiteral("%1: Icon=%2").arg(QDir::toNativeSeparators(e), name);
    return r.summary.endsWith(QStringLiteral(" as ") + name) && r.shownAfter == lines;
}
} // namespace

class DesktopIconTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The settings live beside the test, not in a working folder that goes away.
    void initTestCase() { ModifyAppIconBase::_instance(); }
    void entriesLaunchingTheProgramNameTheNewIcon_data();
    void entriesLaunchingTheProgramNameTheNewIcon();
    void iconIsFoundThroughTheTheme_data();
    void iconIsFoundThroughTheTheme();
    void bitmapImagesAreDecoded_data();
    void bitmapImagesAreDecoded();
    void failuresLeaveEveryFileWhole_data();
    void failuresLeaveEveryFileWhole();
    void unreadableIconIsReportedOnce();
    void iconNameIsTheProgramsOwn();
    void launchersAsPeopleWriteThem_data();
    void launchersAsPeopleWriteThem();
    void launchersLeftAloneAreReported_data();
    void launchersLeftAloneAreReported();
};

void DesktopIconTest::entriesLaunchingTheProgramNameTheNewIcon_data()
{
    // Entries are "U:" (user) or "S:" (system) plus the path below applications/; the
    // written ones are the user paths that must hold the new icon afterwards, made from
    // the entry of the same path (or of the system's when there is no user one).
    QTest::addColumn<QString>("program"); // below bin/
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QStringList>("written");

    QTest::newRow("user entry: localized keys, comments, actions")
        << QStringLiteral("app") << QStringList {QStringLiteral("U:app.desktop")}
        << QStringList {QStringLiteral(
               "# Kept as it is\n[Desktop Entry]\nVersion=1.0\nType=Application\nName=App\n"
               "Name[de]=Anwendung\nGenericName=Program\nGenericName[fr]=Programme\nComment=Does "
               "things\n"
               "Comment[de]=Macht Dinge\n# between keys\nExec=@BIN@/app %U\nIcon = @ICON@\n"
               "Icon[de]=lokales-symbol\nActions=new-window;\nKeywords=one;two;\n\n"
               "[Desktop Action new-window]\nName=New Window\nName[de]=Neues Fenster\n"
               "Exec=@BIN@/app --new-window\nIcon=action-icon\n")}
        << QStringList {QStringLiteral("app.desktop")};
    QTest::newRow("Exec with quotes, escapes and field codes")
        << QStringLiteral("my $dir/my \"app\"") << QStringList {QStringLiteral("U:quoted.desktop")}
        << QStringList {QStringLiteral(
               "[Desktop Entry]\nType=Application\nName=Quoted\nComment=Two\\nlines\n"
               "Exec=\"@BIN@/my \\\\$dir/my \\\\\"app\\\\\"\" --name=%%x %F\nIcon=@ICON@\n")}
        << QStringList {QStringLiteral("quoted.desktop")};
    QTest::newRow("system entry: a user override of the same name")
        << QStringLiteral("app") << QStringList {QStringLiteral("S:app.desktop")}
        << QStringList {QString::fromLatin1(kMain)
                        + QStringLiteral("Comment=System\nComment[fr]=Système\n")}
        << QStringList {QStringLiteral("app.desktop")};
    QTest::newRow("system entry in a vendor folder")
        << QStringLiteral("app") << QStringList {QStringLiteral("S:vendor/app.desktop")}
        << QStringList {QString::fromLatin1(kMain)}
        << QStringList {QStringLiteral("vendor/app.desktop")};
    QTest::newRow("system entry shadowed by a user override")
        << QStringLiteral("app")
        << QStringList {QStringLiteral("S:app.desktop"), QStringLiteral("U:app.desktop")}
        << QStringList {QStringLiteral("[Desktop Entry]\nType=Application\nName=System\n"
                                       "Exec=@BIN@/app\nIcon=system-icon\n"),
                        QString::fromLatin1(kMain)}
        << QStringList {QStringLiteral("app.desktop")};
    QTest::newRow("system entry shadowed by a user entry for another program")
        << QStringLiteral("app")
        << QStringList {QStringLiteral("S:app.desktop"), QStringLiteral("U:app.desktop")}
        << QStringList {QString::fromLatin1(kMain),
                        QStringLiteral("[Desktop Entry]\nType=Application\nName=Mine\n"
                                       "Exec=@BIN@/other\nIcon=mine\n")}
        << QStringList();
    QTest::newRow("user entry linked to a system entry")
        << QStringLiteral("app")
        << QStringList {QStringLiteral("S:app.desktop"), QStringLiteral("L:app.desktop")}
        << QStringList {QString::fromLatin1(kMain), QStringLiteral("app.desktop")}
        << QStringList {QStringLiteral("app.desktop")};
    QTest::newRow("two entries for one program")
        << QStringLiteral("app")
        << QStringList {QStringLiteral("U:app.desktop"), QStringLiteral("U:app-safe.desktop")}
        << QStringList {QString::fromLatin1(kMain),
                        QStringLiteral("[Desktop Entry]\nType=Application\nName=Safe\n"
                                       "Exec=@BIN@/app --safe-mode\nIcon=@ICON@\n")}
        << QStringList {QStringLiteral("app.desktop"), QStringLiteral("app-safe.desktop")};
    QTest::newRow("TryExec only") << QStringLiteral("app")
                                  << QStringList {QStringLiteral("U:wrapped.desktop")}
                                  << QStringList {QStringLiteral(
                                         "[Desktop Entry]\nType=Application\nName=Wrapped\n"
                                         "TryExec=@BIN@/app\nExec=env APP_MODE=1 @BIN@/app\n"
                                         "Icon=@ICON@\n")}
                                  << QStringList {QStringLiteral("wrapped.desktop")};
    QTest::newRow("upper-case suffix: not a desktop entry")
        << QStringLiteral("app") << QStringList {QStringLiteral("U:app.DESKTOP")}
        << QStringList {QString::fromLatin1(kMain)} << QStringList();
    QTest::newRow("a bare name found on PATH")
        << QStringLiteral("app") << QStringList {QStringLiteral("U:app.desktop")}
        << QStringList {QStringLiteral("[Desktop Entry]\nType=Application\nName=App\n"
                                       "Exec=app %u\nIcon=@ICON@\n")}
        << QStringList {QStringLiteral("app.desktop")};
    QTest::newRow("no Icon key: one is added to the main group")
        << QStringLiteral("app") << QStringList {QStringLiteral("U:app.desktop")}
        << QStringList {QStringLiteral(
               "[Desktop Entry]\nType=Application\nName=App\n"
               "Exec=@BIN@/app\nActions=x;\n@ADD@\n[Desktop Action x]\nName=X\n"
               "Exec=@BIN@/app -x\n")}
        << QStringList {QStringLiteral("app.desktop")};
}

void DesktopIconTest::entriesLaunchingTheProgramNameTheNewIcon()
{
    QFETCH(QString, program);
    QFETCH(QStringList, entries);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, written);
    ScopedWorkDir wd;
    PrivateDesktop d;
    QVERIFY(wd.isValid() && d.isValid());
    const QString exe = d.program(program);
    QVERIFY(!exe.isEmpty());
    QVERIFY(!d.program(QStringLiteral("other")).isEmpty());
    const QString name = kvt::apply::desktopIconName(exe);

    // Beside every row: entries for another program and malformed ones, never touched.
    entries << QStringLiteral("U:other.desktop") << QStringLiteral("S:another.desktop")
            << QStringLiteral("U:broken.desktop") << QStringLiteral("U:unclosed.desktop");
    texts << QStringLiteral("[Desktop Entry]\nType=Application\nName=Other\n"
                            "Exec=@BIN@/other\nIcon=other\n")
          << QStringLiteral("[Desktop Entry]\nType=Application\nName=Another\n"
                            "Exec=\"@BIN@/other\" %f\nIcon=another\n")
          << QStringLiteral("Exec=@BIN@/app\n[Desktop Entry]\nType=Application\nName=B\n")
          << QStringLiteral("[Desktop Entry]\nType=Application\nName=U\nExec=\"@BIN@/app\n");
    QMap<QString, QString> sources; // "U:..." / "S:..." -> text before
    for (int i = 0; i < entries.size(); ++i) {
        const QString &e = entries.at(i);
        if (e.startsWith(QLatin1String("L:"))) { // a user entry linking to a system one
            QVERIFY(QDir().mkpath(d.userApps()));
            QVERIFY(QFile::link(d.systemApps() + QLatin1Char('/') + texts.at(i),
                                d.userApps() + QLatin1Char('/') + e.mid(2)));
            sources.insert(QStringLiteral("U:") + e.mid(2),
                           sources.value(QStringLiteral("S:") + texts.at(i)));
            continue;
        }
        const QString folder = e.startsWith(QLatin1String("U:")) ? d.userApps() : d.systemApps();
        QVERIFY(kvt::test::touch(folder + QLatin1Char('/') + e.mid(2),
                                 render(texts.at(i), d, name, false)));
        sources.insert(e, texts.at(i));
    }
    const QMap<QString, QByteArray> userBefore = snapshot(d.userApps());
    const QMap<QString, QByteArray> systemBefore = snapshot(d.systemApps());

    configure(exe);
    const kvt::apply::IconApplyResult r = kvt::api::applyPendingIcon(ModifyAppConfig::_instance());
    QVERIFY2(r.written(), qPrintable(r.message));
    QVERIFY2(showsAs(r, name), qPrintable(r.summary));
    QStringList expected;
    for (const QString &w : qAsConst(written))
        expected << d.userApps() + QLatin1Char('/') + w;
    QStringList got = filesAs(r, QStringLiteral("entry"));
    got.sort();
    expected.sort();
    QCOMPARE(got, expected);
    QCOMPARE(r.warnings.size(), written.isEmpty() ? 1 : 0);
    if (written.isEmpty())
        QCOMPARE(r.warnings.first().code, kvt::apply::IconWarning::NoLauncherFound);

    // The system's entries stay as they were; of the user's, only the written ones change.
    QCOMPARE(snapshot(d.systemApps()), systemBefore);
    QMap<QString, QByteArray> userAfter = snapshot(d.userApps());
    for (const QString &w : qAsConst(written)) {
        const QString source =
            sources.value(QStringLiteral("U:") + w, sources.value(QStringLiteral("S:") + w));
        QVERIFY(!source.isEmpty());
        const QString path = d.userApps() + QLatin1Char('/') + w;
        QCOMPARE(userAfter.take(w), render(source, d, name, true));
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(QFileInfo(path).permissions() & QFile::WriteOwner, QFile::WriteOwner);
        QCOMPARE(kvt::test::validationErrors(path), QString());

        // GLib finds the user's entry by its desktop file ID and reads the new icon and the
        // same Exec, whose program is ours.
        const QJsonObject glib =
            kvt::test::glibEntry(QString(w).replace(QLatin1Char('/'), QLatin1Char('-')));
        QVERIFY2(glib.value(QStringLiteral("found")).toBool(),
                 QJsonDocument(glib).toJson().constData());
        QCOMPARE(glib.value(QStringLiteral("filename")).toString(), path);
        QCOMPARE(glib.value(QStringLiteral("icon")).toString(), name);
        const QString exec = execOf(render(source, d, name, true));
        QCOMPARE(glib.value(QStringLiteral("exec")).toString(),
                 QString::fromStdString(kvt::formats::desktop::unescapeValue(exec.toStdString())));
        if (!source.contains(QLatin1String("TryExec")))
            QCOMPARE(glib.value(QStringLiteral("program")).toString(),
                     exec.startsWith(QLatin1String("app ")) ? QStringLiteral("app") : exe);
    }
    for (auto it = userBefore.constBegin(); it != userBefore.constEnd(); ++it) {
        if (!written.contains(it.key()))
            QCOMPARE(userAfter.take(it.key()), it.value());
    }
    QVERIFY2(userAfter.isEmpty(), qPrintable(QStringList(userAfter.keys()).join(u',')));
}

void DesktopIconTest::iconIsFoundThroughTheTheme_data()
{
    QTest::addColumn<bool>("sevenSizes"); // an ICO copy of 16 to 256 px, else the store's 128
    QTest::addColumn<QList<int>>("installed");
    QTest::newRow("the store's 128 px icon") << false << QList<int> {128};
    QTest::newRow("an icon file of seven sizes")
        << true << QList<int> {16, 24, 32, 48, 64, 128, 256};
}

void DesktopIconTest::iconIsFoundThroughTheTheme()
{
    QFETCH(bool, sevenSizes);
    QFETCH(QList<int>, installed);
    ScopedWorkDir wd;
    PrivateDesktop d;
    QVERIFY(wd.isValid() && d.isValid());
    const QString exe = d.program(QStringLiteral("app"));
    QVERIFY(kvt::test::touch(d.userApps() + QStringLiteral("/app.desktop"),
                             render(QString::fromLatin1(kMain), d, QString(), false)));
    // A larger size left by an earlier icon would be shown in its place: it goes.
    const QString name = kvt::apply::desktopIconName(exe);
    const QString theme = d.dataHome() + QStringLiteral("/icons/hicolor");
    const QString stale = QStringLiteral("%1/512x512/apps/%2.png").arg(theme, name);
    QVERIFY(kvt::test::touch(stale, "old"));
    const QString foreign = QStringLiteral("%1/512x512/apps/someone-else.png").arg(theme);
    QVERIFY(kvt::test::touch(foreign, "theirs"));

    configure(exe, sevenSizes ? kvt::pictures::multiSizeIcon(quarters(256)) : QByteArray());
    ModifyAppIconBase::_instance().modifyAppFileIcon();
    QVERIFY(!ModifyAppConfig::_instance().isModifyAppIco());

    QStringList files;
    for (int n : installed) {
        const QString path = QStringLiteral("%1/%2x%2/apps/%3.png").arg(theme).arg(n).arg(name);
        const QImage png(path, "PNG");
        QCOMPARE(png.size(), QSize(n, n));
        files << path;
    }
    QVERIFY(!QFile::exists(stale));
    QCOMPARE(kvt::test::readAll(foreign), QByteArray("theirs"));
    if (!QStandardPaths::findExecutable(QStringLiteral("gtk-update-icon-cache")).isEmpty())
        QVERIFY(QFile::exists(theme + QStringLiteral("/icon-theme.cache")));

    // Qt's own theme lookup, over the XDG data folders as a desktop session sets them.
    const QIcon icon = themeIcon(name);
    QVERIFY(!icon.isNull());
    for (int n : {16, 32, 48, 128}) {
        const QImage image =
            icon.pixmap(QSize(n, n)).toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.size(), QSize(n, n));
        const int a = n / 4, b = n - 1 - n / 4;
        QVERIFY2(near(image.pixel(a, a), kQuarters[0]), qPrintable(QString::number(n)));
        QVERIFY2(near(image.pixel(b, a), kQuarters[1]), qPrintable(QString::number(n)));
        QVERIFY2(near(image.pixel(a, b), kQuarters[2]), qPrintable(QString::number(n)));
        QVERIFY2(near(image.pixel(b, b), kQuarters[3]), qPrintable(QString::number(n)));
    }
}

void DesktopIconTest::bitmapImagesAreDecoded_data()
{
    QTest::addColumn<int>("bits"); // what icotool writes the 48 px image as
    QTest::newRow("4 bits, a palette") << 4;
    QTest::newRow("8 bits, a palette") << 8;
    QTest::newRow("24 bits and a mask") << 24;
    QTest::newRow("32 bits with alpha") << 32;
}

// Icon files made by icotool, another writer than ours, read without Qt's image plugins.
void DesktopIconTest::bitmapImagesAreDecoded()
{
    QFETCH(int, bits);
    const QString icotool = kvt::test::env("KVT_ICOTOOL");
    if (icotool.isEmpty())
        QFAIL("icotool was not found when configuring (icoutils)");
    ScopedWorkDir wd;
    PrivateDesktop d;
    QVERIFY(wd.isValid() && d.isValid());
    const QString exe = d.program(QStringLiteral("app"));
    QVERIFY(quarters(48).save(wd.file(QStringLiteral("q.png")), "PNG"));
    QProcess p;
    p.start(icotool, {QStringLiteral("-c"), QStringLiteral("-b"), QString::number(bits),
                      QStringLiteral("-o"), wd.file(QStringLiteral("q.ico")),
                      wd.file(QStringLiteral("q.png"))});
    QVERIFY(p.waitForFinished(60000) && p.exitCode() == 0);
    configure(exe, kvt::test::readAll(wd.file(QStringLiteral("q.ico"))));
    const kvt::apply::IconApplyResult r = kvt::api::applyPendingIcon(ModifyAppConfig::_instance());
    QVERIFY2(r.written(), qPrintable(r.message));
    const QStringList installed = filesAs(r, QStringLiteral("installed"));
    QCOMPARE(installed.size(), 1);
    const QImage image = QImage(installed.first(), "PNG").convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(image.size(), QSize(48, 48));
    QVERIFY(near(image.pixel(12, 12), kQuarters[0]));
    QVERIFY(near(image.pixel(35, 12), kQuarters[1]));
    QVERIFY(near(image.pixel(12, 35), kQuarters[2]));
    QVERIFY(near(image.pixel(35, 35), kQuarters[3]));
}

void DesktopIconTest::failuresLeaveEveryFileWhole_data()
{
    QTest::addColumn<QString>("blocked"); // a file where a folder is needed, below data/
    QTest::addColumn<bool>("systemEntry"); // the entry is the system's (else the user's)
    QTest::newRow("no icon theme folder") << QStringLiteral("icons") << false;
    QTest::newRow("no folder for the user override") << QStringLiteral("applications") << true;
}

void DesktopIconTest::failuresLeaveEveryFileWhole()
{
    QFETCH(QString, blocked);
    QFETCH(bool, systemEntry);
    ScopedWorkDir wd;
    PrivateDesktop d;
    QVERIFY(wd.isValid() && d.isValid());
    const QString exe = d.program(QStringLiteral("app"));
    const QString entry =
        (systemEntry ? d.systemApps() : d.userApps()) + QStringLiteral("/app.desktop");
    const QByteArray text = render(QString::fromLatin1(kMain), d, QString(), false);
    QVERIFY(kvt::test::touch(entry, text));
    QVERIFY(kvt::test::writeAll(d.dataHome() + QLatin1Char('/') + blocked, "a file"));
    const QMap<QString, QByteArray> before = snapshot(d.root());

    configure(exe);
    ReportCapture capture;
    {
        ApplyLogCapture log;
        ModifyAppIconBase::_instance().modifyAppFileIcon();
        QCOMPARE(ApplyLogCapture::lines().size(), 1);
        QVERIFY2(ApplyLogCapture::lines().first().contains(exe),
                 qPrintable(ApplyLogCapture::lines().first()));
    }
    QVERIFY(capture.reports.isEmpty());
    QVERIFY(ModifyAppConfig::_instance().isModifyAppIco()); // a failed write stays requested
    QCOMPARE(kvt::test::readAll(entry), text);
    // Nothing half-written: no temporary stays, no entry names an icon that is not there.
    // Installed images come with the theme's refreshed cache, and the record of what the
    // entries were may stay, for a restore.
    QMap<QString, QByteArray> after = snapshot(d.root());
    for (auto it = before.constBegin(); it != before.constEnd(); ++it)
        QCOMPARE(after.take(it.key()), it.value());
    for (const QString &left : after.keys())
        QVERIFY2(left.endsWith(QLatin1String(".png"))
                     || left.endsWith(QLatin1String("/icon-theme.cache"))
                     || left.endsWith(QLatin1String(".kvt-record")),
                 qPrintable(left));
}

void DesktopIconTest::unreadableIconIsReportedOnce()
{
    ScopedWorkDir wd;
    PrivateDesktop d;
    QVERIFY(wd.isValid() && d.isValid());
    const QString exe = d.program(QStringLiteral("app"));
    const QByteArray text = render(QString::fromLatin1(kMain), d, QString(), false);
    QVERIFY(kvt::test::touch(d.userApps() + QStringLiteral("/app.desktop"), text));
    configure(exe);
    QVERIFY(QFile::remove(ModifyAppConfig::_instance().lnkIcon()));
    ReportCapture capture;
    {
        ApplyLogCapture log;
        ModifyAppIconBase::_instance().modifyAppFileIcon();
        QVERIFY(ApplyLogCapture::lines().isEmpty());
    }
    QCOMPARE(capture.reports.size(), 1);
    QVERIFY(!ModifyAppConfig::_instance().isModifyAppIco());
    QCOMPARE(kvt::test::readAll(d.userApps() + QStringLiteral("/app.desktop")), text);
    QVERIFY(!QFileInfo::exists(d.dataHome() + QStringLiteral("/icons")));
}

void DesktopIconTest::iconNameIsTheProgramsOwn()
{
    PrivateDesktop d;
    QVERIFY(d.isValid());
    const QString a = d.program(QStringLiteral("one/My App.bin"));
    const QString b = d.program(QStringLiteral("two/My App.bin"));
    const QString na = kvt::apply::desktopIconName(a);
    QVERIFY(na.startsWith(QLatin1String("kvt-my-app-bin-")));
    QVERIFY(na != kvt::apply::desktopIconName(b));
    QCOMPARE(kvt::apply::desktopIconName(a), na);
    for (const QChar c : na)
        QVERIFY(c.isLower() || c.isDigit() || c == QLatin1Char('-'));
    // A Windows executable, a file that is not a program and a missing one keep the
    // resource road.
    QVERIFY(kvt::apply::isDesktopProgram(a));
    const QString mz = d.bin() + QStringLiteral("/app.exe");
    QVERIFY(kvt::test::writeAll(mz, "MZ"));
    QFile(mz).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(!kvt::apply::isDesktopProgram(mz));
    const QString text = d.bin() + QStringLiteral("/notes.txt");
    QVERIFY(kvt::test::writeAll(text, "plain"));
    QVERIFY(!kvt::apply::isDesktopProgram(text));
    QVERIFY(!kvt::apply::isDesktopProgram(d.bin() + QStringLiteral("/missing")));
    QVERIFY(!kvt::apply::isDesktopProgram(d.bin()));
}

void DesktopIconTest::launchersAsPeopleWriteThem_data()
{
    QTest::addColumn<QString>("host"); // the host's program, below the private desktop
    QTest::addColumn<QString>("image"); // an AppImage file for it, else empty
    QTest::addColumn<QString>("mount"); // "ro": the host's folder bound read-only; "dir": $APPDIR
    QTest::addColumn<QByteArray>("text"); // @APP@: the file the launcher runs; @ICON@
    const QString bin = QStringLiteral("bin/app");
    QTest::newRow("env with assignments")
        << bin << QString() << QString()
        << QByteArray("[Desktop Entry]\nType=Application\nName=App\n"
                      "Exec=env QT_SCALE_FACTOR=2 GDK_BACKEND=x11 @APP@ %F\nIcon=@ICON@\n");
    QTest::newRow("env -i") << bin << QString() << QString()
                            << QByteArray(
                                   "[Desktop Entry]\nType=Application\nName=App\n"
                                   "Exec=/usr/bin/env -i HOME=/tmp \"@APP@\"\nIcon=@ICON@\n");
    QTest::newRow("sh -c") << bin << QString() << QString()
                           << QByteArray("[Desktop Entry]\nType=Application\nName=App\n"
                                         "Exec=sh -c \"@APP@ --option \\\\\"\\\\$@\\\\\"\" sh %U\n"
                                         "Icon=@ICON@\n");
    QTest::newRow("bash -c with exec, a byte-order mark")
        << bin << QString() << QString()
        << QByteArray("\xef\xbb\xbf[Desktop Entry]\nType=Application\nName=App\n"
                      "Exec=bash -c \"A=1 exec '@APP@' --x\"\n");
    QTest::newRow("AppImage on a read-only mount")
        << QStringLiteral("appimage/usr/bin/app") << QStringLiteral("Apps/App-x86_64.AppImage")
        << QStringLiteral("ro")
        << QByteArray("[Desktop Entry]\nType=Application\nName=App\nExec=@APP@ %U\n"
                      "Icon=@ICON@\n");
    QTest::newRow("AppImage by $APPDIR, TryExec and env")
        << QStringLiteral("appimage/usr/bin/app") << QStringLiteral("Apps/App-x86_64.AppImage")
        << QStringLiteral("dir")
        << QByteArray("[Desktop Entry]\nType=Application\nName=App\n"
                      "TryExec=@APP@\nExec=env DESKTOPINTEGRATION=1 @APP@\nIcon=@ICON@\n");
}

// Launchers that start the program through env or a shell, or that start the AppImage it
// runs from: each names the new icon, as GLib and Qt's theme lookup read it, after each of
// two changes.
void DesktopIconTest::launchersAsPeopleWriteThem()
{
    QFETCH(QString, host);
    QFETCH(QString, image);
    QFETCH(QString, mount);
    QFETCH(QByteArray, text);
    ScopedWorkDir wd;
    PrivateDesktop d;
    QVERIFY(wd.isValid() && d.isValid());
    QString exe = d.program(d.root() + QLatin1Char('/') + host);
    QVERIFY(!exe.isEmpty());
    QString launched = exe;
    std::unique_ptr<ReadOnlyMount> ro;
    std::unique_ptr<ScopedEnv> appImage, appDir;
    if (!image.isEmpty()) {
        launched = d.program(d.root() + QLatin1Char('/') + image);
        appImage.reset(new ScopedEnv("APPIMAGE", launched));
        const QString inside = d.root() + QStringLiteral("/appimage");
        if (mount == QLatin1String("ro")) {
            if (!kvt::test::isRoot())
                QSKIP("a read-only bind mount needs root; the $APPDIR row runs without");
            const QString on = d.root() + QStringLiteral("/mount");
            ro.reset(new ReadOnlyMount(inside, on));
            QVERIFY(ro->isReadOnly());
            exe = on + QStringLiteral("/usr/bin/app");
            appDir.reset(new ScopedEnv("APPDIR", QString()));
        } else {
            appDir.reset(new ScopedEnv("APPDIR", inside));
            QVERIFY(QFile::setPermissions(inside, QFile::ReadOwner | QFile::ExeOwner));
        }
    }
    const QString name = kvt::apply::desktopIconName(launched);
    const QString entry = d.userApps() + QStringLiteral("/app.desktop");
    auto rendered = [&](const QString &icon) {
        QByteArray t = text;
        t.replace("@APP@", QFile::encodeName(launched));
        if (!t.contains("@ICON@"))
            return icon.isEmpty() ? t : t + "Icon=" + icon.toUtf8() + '\n';
        return t.replace("@ICON@", icon.isEmpty() ? QByteArray("old-icon") : icon.toUtf8());
    };
    QVERIFY(kvt::test::touch(entry, rendered(QString())));

    for (int change = 0; change < 2; ++change) {
        // The second icon has the quarters the other way round.
        const QImage picture = change ? quarters(256).mirrored(true, true) : quarters(256);
        ModifyAppConfig &config = ModifyAppConfig::_instance();
        config.setAppPathName(exe);
        config.saveIco(QPixmap::fromImage(picture));
        config.setModifyAppIco(true);
        const kvt::apply::IconApplyResult r = kvt::api::applyPendingIcon(config);
        QVERIFY2(r.written(), qPrintable(r.message));
        QVERIFY2(showsAs(r, name), qPrintable(r.summary));
        QCOMPARE(filesAs(r, QStringLiteral("entry")), QStringList {entry});
        QVERIFY(r.warnings.isEmpty());
        QCOMPARE(kvt::test::readAll(entry), rendered(name));
        // GLib and desktop-file-validate refuse a byte-order mark: they read a copy without.
        QString read = QStringLiteral("app.desktop");
        if (text.startsWith("\xef\xbb\xbf")) {
            read = wd.file(QStringLiteral("without-mark.desktop"));
            QVERIFY(kvt::test::writeAll(read, kvt::test::readAll(entry).mid(3)));
        }
        QCOMPARE(kvt::test::validationErrors(read.contains(QLatin1Char('/')) ? read : entry),
                 QString());
        const QJsonObject glib = kvt::test::glibEntry(read);
        QVERIFY2(glib.value(QStringLiteral("found")).toBool(),
                 QJsonDocument(glib).toJson().constData());
        QCOMPARE(glib.value(QStringLiteral("icon")).toString(), name);

        const QIcon icon = themeIcon(name);
        QVERIFY(!icon.isNull());
        const QImage shown =
            icon.pixmap(QSize(64, 64)).toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(shown.size(), QSize(64, 64));
        const QImage want = picture.scaled(64, 64);
        for (const QPoint at : {QPoint(16, 16), QPoint(47, 16), QPoint(16, 47), QPoint(47, 47)})
            QVERIFY2(near(shown.pixel(at), QColor(want.pixel(at))),
                     qPrintable(QStringLiteral("change %1").arg(change + 1)));
    }
    if (mount == QLatin1String("dir"))
        QFile::setPermissions(d.root() + QStringLiteral("/appimage"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void DesktopIconTest::launchersLeftAloneAreReported_data()
{
    QTest::addColumn<QByteArray>("text"); // @BIN@: the programs' folder
    QTest::addColumn<int>("warning"); // the IconWarning that names it
    QTest::addColumn<QString>("why"); // in the warning
    const QByteArray head("[Desktop Entry]\nType=Application\nName=Left\n");
    const int outOfReach = int(kvt::apply::IconWarning::LaunchersOutOfReach),
              skipped = int(kvt::apply::IconWarning::LaunchersSkipped);
    QTest::newRow("flatpak run")
        << head + "Exec=/usr/bin/flatpak run --branch=stable --command=app org.example.App %U\n"
        << outOfReach << "Flatpak or Snap";
    QTest::newRow("flatpak run, the application's ID")
        << head + "Exec=flatpak run org.example.App\nX-Flatpak=org.example.App\n"
        << outOfReach << "Flatpak or Snap";
    QTest::newRow("snap's folder") << head + "Exec=env BAMF_DESKTOP_FILE_HINT=x /snap/bin/app %U\n"
                                   << outOfReach << "Flatpak or Snap";
    QTest::newRow("snap run") << head + "Exec=snap run app\n" << outOfReach << "Flatpak or Snap";
    QTest::newRow("not UTF-8") << head + "Comment=caf\xe9\nExec=@BIN@/app\n"
                               << skipped << "not UTF-8";
    QTest::newRow("over the size cap")
        << head + "Exec=sh -c '@BIN@/app'\n" + "Comment=" + QByteArray(1024 * 1024, 'x') + "\n"
        << skipped << "larger than 1 MiB";
    QTest::newRow("malformed, TryExec names it")
        << head + "TryExec=@BIN@/app\nExec=@BIN@/app\nName=Twice\n"
        << skipped << "appears twice";
}

// Launchers of the program that cannot be changed are left as they are and named once; the
// program's other launchers get the icon.
void DesktopIconTest::launchersLeftAloneAreReported()
{
    QFETCH(QByteArray, text);
    QFETCH(int, warning);
    QFETCH(QString, why);
    ScopedWorkDir wd;
    PrivateDesktop d;
    QVERIFY(wd.isValid() && d.isValid());
    const QString exe = d.program(QStringLiteral("app"));
    text.replace("@BIN@", QFile::encodeName(d.bin()));
    const QString left = d.userApps() + QStringLiteral("/left.desktop");
    QVERIFY(kvt::test::touch(left, text));
    const QString other = d.systemApps() + QStringLiteral("/unrelated.desktop");
    const QByteArray unrelated("[Desktop Entry]\nType=Application\nName=U\n"
                               "Exec=flatpak run org.example.Other\n");
    QVERIFY(kvt::test::touch(other, unrelated));
    const QString entry = d.userApps() + QStringLiteral("/app.desktop");
    QVERIFY(kvt::test::touch(entry, render(QString::fromLatin1(kMain), d, QString(), false)));
    configure(exe);
    const kvt::apply::IconApplyResult r = kvt::api::applyPendingIcon(ModifyAppConfig::_instance());
    QVERIFY2(r.written(), qPrintable(r.message));
    QCOMPARE(filesAs(r, QStringLiteral("entry")), QStringList {entry});
    QCOMPARE(r.warnings.size(), 1);
    QCOMPARE(int(r.warnings.first().code), warning);
    const QString message = r.warnings.first().message;
    QVERIFY2(message.contains(left) && message.contains(why) && !message.contains(other),
             qPrintable(message));
    QCOMPARE(kvt::test::readAll(left), text);
    QCOMPARE(kvt::test::readAll(other), unrelated);
}

QTEST_MAIN(DesktopIconTest)
#include "tst_desktop_icon.moc"
