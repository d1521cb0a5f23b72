// SPDX-License-Identifier: MIT
// The error box as the Win32 build shows it, with the windows platform plugin: found from
// outside the call (window, title, text, buttons), photographed, and closed with OK.
#include "apply/icon_apply_p.h"
#include "apply/icon_resource_p.h"
#include "test_support_p.h"

#include <QtCore/QElapsedTimer>
#include <QtGui/QImage>

#include <atomic>
#include <thread>

#include <windows.h>

namespace {

struct Seen
{
    HWND box = nullptr;
    QString title;
    LONG style = 0;
    QStringList statics;
    QStringList buttons;
    QString shot;
    bool pressed = false;
};

QString windowText(HWND h)
{
    wchar_t buf[2048];
    const int n = GetWindowTextW(h, buf, 2048);
    return QString::fromWCharArray(buf, qMax(0, n));
}

QString className(HWND h)
{
    wchar_t buf[256];
    const int n = GetClassNameW(h, buf, 256);
    return QString::fromWCharArray(buf, qMax(0, n));
}

BOOL CALLBACK collectChild(HWND h, LPARAM param)
{
    auto *seen = reinterpret_cast<Seen *>(param);
    const QString cls = className(h);
    if (cls.compare(QLatin1String("Button"), Qt::CaseInsensitive) == 0)
        seen->buttons << windowText(h);
    else if (cls.compare(QLatin1String("Static"), Qt::CaseInsensitive) == 0
             && !windowText(h).isEmpty())
        seen->statics << windowText(h);
    return TRUE;
}

// The screen's pixels under the box, through GDI, as a PNG.
bool photograph(HWND box, const QString &path)
{
    RECT r;
    if (!GetWindowRect(box, &r))
        return false;
    const int w = r.right - r.left, h = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void *bits = nullptr;
    HBITMAP bmp = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, bmp);
    const bool copied = BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    GdiFlush();
    bool saved = false;
    if (copied && bits)
        saved = QImage(static_cast<const uchar *>(bits), w, h, w * 4, QImage::Format_RGB32)
                    .copy()
                    .save(path, "PNG");
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return saved;
}

} // namespace

class Win32BoxTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void unreadableIconShowsTheBox();
};

void Win32BoxTest::unreadableIconShowsTheBox()
{
    QCoreApplication::setApplicationName(QStringLiteral("Box Host"));
    kvt::test::ScopedWorkDir wd;
    const QString exe = wd.file(QStringLiteral("app.exe"));
    QVERIFY(kvt::test::writeAll(exe, QByteArray("MZ not touched")));
    const QString icon = wd.file(QStringLiteral("missing.ico"));
    const QString description =
        QStringLiteral("%1 was not found.").arg(QDir::toNativeSeparators(icon));
    QString shotPath = kvt::test::env("KVT_BOX_SHOT");
    if (shotPath.startsWith(QLatin1Char('/')))
        shotPath.prepend(QStringLiteral("Z:"));

    Seen seen;
    std::atomic<bool> done {false};
    std::thread watcher([&] {
        QElapsedTimer t;
        t.start();
        while (!done && t.elapsed() < 120000) {
            HWND box = FindWindowW(L"#32770", L"Box Host");
            if (box && IsWindowVisible(box)) {
                Sleep(300); // let it paint
                seen.box = box;
                seen.title = windowText(box);
                seen.style = GetWindowLongW(box, GWL_STYLE);
                EnumChildWindows(box, collectChild, reinterpret_cast<LPARAM>(&seen));
                if (!shotPath.isEmpty() && photograph(box, shotPath))
                    seen.shot = shotPath;
                HWND ok = GetDlgItem(box, IDOK);
                if (ok) {
                    SendMessageW(ok, BM_CLICK, 0, 0);
                    seen.pressed = true;
                }
                return;
            }
            Sleep(100);
        }
    });
    const kvt::apply::IconApplyResult r = kvt::apply::applyIcon(exe, icon);
    kvt::apply::reportIconResult(r);
    done = true;
    watcher.join();

    QVERIFY(seen.box);
    QCOMPARE(seen.title, QStringLiteral("Box Host"));
    QVERIFY(seen.style & DS_MODALFRAME);
    QCOMPARE(seen.statics, QStringList {description});
    QCOMPARE(seen.buttons, QStringList {QStringLiteral("OK")});
    QVERIFY(seen.pressed);
    // The result carries the clause; the box made it a sentence.
    QCOMPARE(r.fileError + QLatin1Char('.'), description);
    QCOMPARE(kvt::test::readAll(exe), QByteArray("MZ not touched"));
    if (!shotPath.isEmpty())
        QVERIFY2(!seen.shot.isEmpty(), "no screenshot");
}

QTEST_MAIN(Win32BoxTest)
#include "tst_win32_box.moc"
