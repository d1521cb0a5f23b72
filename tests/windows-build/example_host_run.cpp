// SPDX-License-Identifier: MIT
// The example host's window in a program of its own, as a user drives it:
//   kvt_example_host PICTURE SHOT.png
// chooses PICTURE, presses "Apply" (the window writes into this program's own running
// file), photographs the window from the screen into SHOT.png and prints "status <the
// status line>" and "done".
#include "host_window.h"

#include <QtCore/QElapsedTimer>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <cstdio>

namespace {
void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Icon host"));
    const QStringList args = QApplication::arguments();
    if (args.size() != 3)
        return 2;
    HostWindow window(QApplication::applicationFilePath());
    window.show();
    settle(500);
    if (!window.useIcon(args.at(1)))
        return 1;
    window.applyButton()->click();
    settle(800);
    const QImage shot = window.windowHandle()->screen()->grabWindow(window.winId()).toImage();
    if (!shot.save(args.at(2), "PNG"))
        return 1;
    std::printf("status %s\ndone\n", window.statusLine()->text().toUtf8().constData());
    std::fflush(stdout);
    return 0;
}
