// SPDX-License-Identifier: MIT
// The example host's window on the display it is given (the suite runs it on its own
// X server): the previews show the executable's icon and the chosen one in screenshots of
// the window, the buttons offer only what can be done, the executable gets the icon (and a
// new window says so), and an unreadable icon brings up the library's error box.
//
// Environment: ICON_HOST_SHOTS (folder for the screenshots; default: the working folder
// at start), ICON_HOST_EXE (a Windows executable; copied, never changed), ICON_HOST_WORK
// (an empty folder to work in, removed by the caller afterwards; default: a temporary
// folder, which the settings' last write at exit brings back with ./AppInfo.ini).
#include "host_window.h"

#include <KVT_ModifyAppInfoBase.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <functional>
#include <memory>

using namespace KVT_MODIFYAPPIINFOBASE_MODULE;

namespace {
// Two colours in a checkerboard of four: a stale, mirrored or blank preview fails.
QImage quadrants(const QColor &a, const QColor &b)
{
    QImage image(64, 64, QImage::Format_ARGB32);
    QPainter p(&image);
    p.fillRect(0, 0, 32, 32, a);
    p.fillRect(32, 32, 32, 32, a);
    p.fillRect(32, 0, 32, 32, b);
    p.fillRect(0, 32, 32, 32, b);
    return image;
}

bool near(QRgb got, const QColor &want)
{
    return qAbs(qRed(got) - want.red()) <= 6 && qAbs(qGreen(got) - want.green()) <= 6
           && qAbs(qBlue(got) - want.blue()) <= 6;
}

// Each quadrant of the preview, as the X server shows it, has the picture's colour there.
bool shows(const QImage &shot, const QWidget *preview, const QColor &first, const QColor &second)
{
    const QPoint centre = preview->mapTo(preview->window(), preview->rect().center());
    const QPoint tl = centre + QPoint(-32, -32), tr = centre + QPoint(32, -32);
    const QPoint bl = centre + QPoint(-32, 32), br = centre + QPoint(32, 32);
    return near(shot.pixel(tl), first) && near(shot.pixel(br), first)
           && near(shot.pixel(tr), second) && near(shot.pixel(bl), second);
}

// What the X server shows of `w`'s window, not what the widget would paint.
QImage screenshot(QWidget *w)
{
    return w->windowHandle()->screen()->grabWindow(w->winId()).toImage();
}

QByteArray md5Of(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Md5);
}

// Calls `act` on the first visible top-level widget of type T once one comes up, again
// and again until it returns true.
template <typename T> void whenShown(std::function<bool(T *)> act)
{
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
        const QWidgetList widgets = QApplication::topLevelWidgets();
        for (QWidget *w : widgets) {
            if (auto *t = qobject_cast<T *>(w); t && t->isVisible()) {
                poll->stop();
                if (act(t))
                    poll->deleteLater();
                else
                    poll->start();
                return;
            }
        }
    });
    poll->start(20);
}
} // namespace

class IconHostTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void startsWithNothingChosen();
    void previewShowsTheChosenIcon_data();
    void previewShowsTheChosenIcon();
    void applyWritesTheExecutable();
    void unreadableIconShowsTheErrorBox_data();
    void unreadableIconShowsTheErrorBox();

private:
    QString picture(const QString &name, const QColor &a, const QColor &b);
    std::unique_ptr<HostWindow> openWindow();
    void save(const QImage &shot, const QString &name);

    std::unique_ptr<QTemporaryDir> m_temporary;
    QString m_dir;
    QString m_shots;
    QString m_exe;
};

void IconHostTest::initTestCase()
{
    m_shots = qEnvironmentVariable("ICON_HOST_SHOTS", QDir::currentPath());
    m_dir = qEnvironmentVariable("ICON_HOST_WORK");
    if (m_dir.isEmpty()) {
        m_temporary = std::make_unique<QTemporaryDir>();
        QVERIFY(m_temporary->isValid());
        m_dir = m_temporary->path();
    }
    // The host keeps ./AppInfo.ini and ./icon/ in its working folder.
    QVERIFY(QDir::setCurrent(m_dir));
    m_exe = QDir(m_dir).filePath(QStringLiteral("app.exe"));
    const QString source = qEnvironmentVariable("ICON_HOST_EXE");
    if (!source.isEmpty())
        QVERIFY(QFile::copy(source, m_exe));
}

QString IconHostTest::picture(const QString &name, const QColor &a, const QColor &b)
{
    // A folder of its own: a file dialog shown before may keep an old listing of a folder.
    const QString folder =
        QDir(m_dir).filePath(QStringLiteral("pictures-") + QFileInfo(name).baseName());
    const QString path = QDir(folder).filePath(name);
    if (!QDir().mkpath(folder) || !quadrants(a, b).save(path, "PNG"))
        return {};
    return path;
}

std::unique_ptr<HostWindow> IconHostTest::openWindow()
{
    auto window = std::make_unique<HostWindow>(m_exe);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    return window;
}

void IconHostTest::save(const QImage &shot, const QString &name)
{
    const QString path = QDir(m_shots).filePath(name);
    QVERIFY2(shot.save(path, "PNG"), qPrintable(path));
    qInfo("screenshot: %s", qPrintable(path));
}

void IconHostTest::previewShowsTheChosenIcon_data()
{
    QTest::addColumn<QColor>("first");
    QTest::addColumn<QColor>("second");
    QTest::addColumn<bool>("throughDialog");
    QTest::newRow("red-blue, file dialog") << QColor(220, 30, 30) << QColor(30, 60, 220) << true;
    QTest::newRow("green-yellow, file dialog")
        << QColor(20, 180, 60) << QColor(240, 210, 20) << true;
    QTest::newRow("black-white, direct") << QColor(0, 0, 0) << QColor(255, 255, 255) << false;
}

void IconHostTest::previewShowsTheChosenIcon()
{
    QFETCH(QColor, first);
    QFETCH(QColor, second);
    QFETCH(bool, throughDialog);
    const QString tag =
        QString::fromLatin1(QTest::currentDataTag()).section(QLatin1Char(','), 0, 0);
    const QString path = picture(tag + QStringLiteral(".png"), first, second);
    QVERIFY(!path.isEmpty());

    auto window = openWindow();
    QVERIFY(window);
    if (throughDialog) {
        bool answered = false;
        int tries = 0;
        QStringList got;
        whenShown<QFileDialog>([&](QFileDialog *dialog) {
            // Typed into the file name field, as a user would; the folder view may not list
            // the new file yet.
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            if (name) {
                name->clear();
                // Typed; after many tries, pasted, as a user would who gives up typing.
                if (tries < 20)
                    QTest::keyClicks(name, path);
                else
                    name->setText(path);
                // The completer's list may have taken keys meant for the field.
                if (QCompleter *c = name->completer(); c && c->popup())
                    c->popup()->hide();
                got = dialog->selectedFiles();
                if (got == QStringList {path}) {
                    static_cast<QDialog *>(dialog)->accept(); // as the Open button does
                    answered = true;
                    return true;
                }
            }
            if (++tries < 100)
                return false;
            static_cast<QDialog *>(dialog)->reject(); // a failure, not a test that hangs
            return true;
        });
        QTest::mouseClick(window->chooseButton(), Qt::LeftButton);
        QVERIFY2(answered, qPrintable(QStringLiteral("the dialog chose: ") + got.join(u' ')));
    } else {
        QVERIFY(window->useIcon(path));
    }
    QVERIFY2(window->statusLine()->text().startsWith(QFileInfo(path).fileName()
                                                     + QStringLiteral(" is the chosen icon now.")),
             qPrintable(window->statusLine()->text()));
    QVERIFY(ModifyAppConfig::_instance().isModifyAppIco());
    QCOMPARE(window->applyButton()->isEnabled(), QFile::exists(m_exe));

    QImage shot;
    QTRY_VERIFY_WITH_TIMEOUT(
        (shot = screenshot(window.get()), shows(shot, window->chosenPreview(), first, second)),
        10000);
    save(shot, QStringLiteral("icon-host-%1.png").arg(tag));
}

void IconHostTest::startsWithNothingChosen()
{
    auto window = openWindow();
    QVERIFY(window);
    QVERIFY(!window->applyButton()->isEnabled());
    QCOMPARE(
        window->statusLine()->text(),
        QStringLiteral("No icon chosen yet: \"Choose icon\u2026\" picks a picture for app.exe."));
    QVERIFY(window->chosenPreview()->pixmap(Qt::ReturnByValue).isNull());
    // The executable the suite gives has no icon yet, and the preview says so.
    QCOMPARE(window->executablePreview()->text(), QFile::exists(m_exe)
                                                      ? QStringLiteral("app.exe has no icon")
                                                      : QStringLiteral("app.exe is not there"));
    QVERIFY(!window->statusLine()->text().contains(QStringLiteral("_app_ico")));
}

void IconHostTest::applyWritesTheExecutable()
{
    if (!QFile::exists(m_exe))
        QSKIP("no Windows executable given (ICON_HOST_EXE)");
    auto window = openWindow();
    QVERIFY(window);
    QVERIFY(window->useIcon(picture(QStringLiteral("apply.png"), Qt::darkCyan, Qt::magenta)));
    QVERIFY(window->applyButton()->isEnabled());
    QVERIFY2(window->statusLine()->text().endsWith(QStringLiteral(
                 "The chosen icon is not in app.exe yet: \"Apply to app.exe\" writes it.")),
             qPrintable(window->statusLine()->text()));
    QTest::qWait(200); // let the window repaint before the screenshot
    save(screenshot(window.get()), QStringLiteral("icon-host-pending.png"));
    const QByteArray before = md5Of(m_exe);
    QTest::mouseClick(window->applyButton(), Qt::LeftButton);
    QCOMPARE(window->statusLine()->text(), QStringLiteral("The icon was written into app.exe."));
    QVERIFY(md5Of(m_exe) != before);
    QVERIFY(!ModifyAppConfig::_instance().isModifyAppIco());
    // Nothing is pending any more: the executable shows the icon, Apply is off.
    QVERIFY(!window->applyButton()->isEnabled());
    QImage shot;
    QTRY_VERIFY_WITH_TIMEOUT((shot = screenshot(window.get()),
                              shows(shot, window->executablePreview(), Qt::darkCyan, Qt::magenta)),
                             10000);
    save(shot, QStringLiteral("icon-host-applied.png"));

    // The next start (a new window over the same settings) tells the same.
    window.reset();
    auto again = openWindow();
    QVERIFY(again);
    QCOMPARE(again->statusLine()->text(), QStringLiteral("app.exe carries the chosen icon."));
    QVERIFY(!again->applyButton()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(
        shows(screenshot(again.get()), again->executablePreview(), Qt::darkCyan, Qt::magenta),
        10000);
}

void IconHostTest::unreadableIconShowsTheErrorBox_data()
{
    QTest::addColumn<bool>("removed");
    QTest::addColumn<QString>("says");
    QTest::newRow("removed") << true << QStringLiteral(" was not found.");
    QTest::newRow("damaged") << false << QStringLiteral(" is not a usable icon file: ");
}

void IconHostTest::unreadableIconShowsTheErrorBox()
{
    QFETCH(bool, removed);
    QFETCH(QString, says);
    auto window = openWindow();
    QVERIFY(window);
    const QColor a = removed ? QColor(Qt::darkRed) : QColor(Qt::darkGreen);
    QVERIFY(window->useIcon(picture(QStringLiteral("%1.png").arg(removed), a, Qt::gray)));
    const QString stored = ModifyAppConfig::_instance().lnkIcon();
    if (removed) {
        QVERIFY(QFile::remove(stored));
    } else {
        QFile f(stored);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(f.write("not an icon at all") > 0);
    }
    const QByteArray before = md5Of(m_exe);

    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool exposed = false;
    QImage boxShot;
    whenShown<QMessageBox>([&](QMessageBox *box) {
        text = box->text();
        icon = box->icon();
        exposed = QTest::qWaitForWindowExposed(box);
        QTest::qWait(200); // let the box paint itself before the screenshot
        boxShot = screenshot(box);
        box->button(QMessageBox::Ok)->click();
        return true;
    });
    QTest::mouseClick(window->applyButton(), Qt::LeftButton);

    QVERIFY(exposed);
    QCOMPARE(icon, QMessageBox::Critical);
    QVERIFY2(text.startsWith(QDir::toNativeSeparators(stored) + says), qPrintable(text));
    save(
        boxShot,
        QStringLiteral("icon-host-error-%1.png").arg(QString::fromLatin1(QTest::currentDataTag())));
    QCOMPARE(md5Of(m_exe), before);
    QVERIFY2(window->statusLine()->text().endsWith(
                 QStringLiteral(" was not changed: the icon file could not be read.")),
             qPrintable(window->statusLine()->text()));
    // The request stays, so another try repeats it.
    QVERIFY(ModifyAppConfig::_instance().isModifyAppIco());
}

QTEST_MAIN(IconHostTest)
#include "tst_icon_host.moc"
