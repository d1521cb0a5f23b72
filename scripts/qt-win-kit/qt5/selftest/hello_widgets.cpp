// Qt 5 kit smoke test.  Usage: hello_widgets [seconds-to-stay-up] [grab.png]
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QLabel>
#include <QMessageBox>
#include <QSysInfo>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>

// Smoke-tests a Qt 5 kit in one process: it prints version and platform details, encodes and
// decodes an ICO image in memory, then shows a window with a modal message box on top. Queued
// timers drive the GUI part once app.exec() starts, so the close-down needs no user. The exit code
// is 3 when the ICO check failed, otherwise what the event loop returned; a failed grab is only
// printed.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Text that is not a number gives 0, which makes the close-down due at once, before the 300 ms
    // grab.
    const int seconds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 2;
    const QString grabPath = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();

    std::printf("QT_VERSION_STR=%s qVersion()=%s\n", QT_VERSION_STR, qVersion());
    std::printf("prettyProductName=%s\n", qPrintable(QSysInfo::prettyProductName()));
    std::printf("kernel=%s %s cpu=%s\n", qPrintable(QSysInfo::kernelType()),
                qPrintable(QSysInfo::kernelVersion()),
                qPrintable(QSysInfo::currentCpuArchitecture()));
    std::printf("platform=%s (QT_QPA_PLATFORM=%s)\n", qPrintable(QGuiApplication::platformName()),
                qgetenv("QT_QPA_PLATFORM").constData());

    // ico plugin round trip (plugins/imageformats/qico.dll)
    bool icoOk = false;
    {
        QImage img(32, 32, QImage::Format_ARGB32);
        img.fill(Qt::red);
        QBuffer buf;
        buf.open(QIODevice::WriteOnly);
        const bool wrote = img.save(&buf, "ICO");
        QImage back;
        back.loadFromData(buf.data(), "ICO");
        // Checking a pixel as well as the size catches a decoder that returns a 32x32 image with
        // the wrong colours.
        icoOk = wrote && back.size() == QSize(32, 32) && back.pixelColor(5, 5) == QColor(Qt::red);
        std::printf("ico: readable=%d writable=%d roundtrip=%s (%d bytes)\n",
                    QImageReader::supportedImageFormats().contains("ico"),
                    QImageWriter::supportedImageFormats().contains("ico"), icoOk ? "ok" : "FAILED",
                    int(buf.size()));
    }
    // Piped output is usually buffered, so without this flush a crash or hang in the GUI part
    // would lose the lines above.
    std::fflush(stdout);

    // Declared after app, so the window is destroyed first; a QWidget must not outlive its
    // QApplication.
    QWidget w;
    w.setWindowTitle(QStringLiteral("Qt %1 kit smoke test").arg(QT_VERSION_STR));
    auto *layout = new QVBoxLayout(&w);
    layout->addWidget(new QLabel(
        QStringLiteral("Hello from Qt %1 on %2\nplatform plugin: %3")
            .arg(qVersion(), QSysInfo::prettyProductName(), QGuiApplication::platformName())));
    w.resize(420, 160);
    w.move(40, 40);
    w.show();

    if (!grabPath.isEmpty()) {
        // Fires inside the message box's nested loop. grab() renders only w, so the box on top is
        // not in the picture.
        QTimer::singleShot(300, &w, [&] {
            const bool ok = w.grab().save(grabPath);
            std::printf("grab %s: %s\n", qPrintable(grabPath), ok ? "saved" : "FAILED");
            std::fflush(stdout);
        });
    }
    // Close everything (including the modal message box) after `seconds`.
    QTimer::singleShot(seconds * 1000, &app, [] {
        for (QWidget *tl : QApplication::topLevelWidgets())
            tl->close();
        QApplication::exit(0);
    });

    // Run the (modal) message box from inside the main event loop, so that
    // QApplication::exit() above ends both its nested loop and app.exec().
    QTimer::singleShot(0, &w, [&w] {
        QMessageBox::critical(&w, QStringLiteral("Smoke test"),
                              QStringLiteral("QMessageBox::critical from Qt %1").arg(qVersion()));
        std::printf("message box closed\n");
        std::fflush(stdout);
    });
    const int rc = app.exec();
    std::printf("exit rc=%d\n", rc);
    return icoOk ? rc : 3;
}
