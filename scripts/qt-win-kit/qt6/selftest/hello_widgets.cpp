// Qt 6 kit smoke test.  Usage: hello_widgets [seconds-to-stay-up] [grab.png]
// Exit code: 0 all fine; 3 ico round trip failed; 4 the message box never
// showed; 5 the label's text was not drawn (no usable font).
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QLabel>
#include <QMessageBox>
#include <QStyle>
#include <QSysInfo>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>

// Pixels of the rendered widget that differ from its top-left (background) pixel.
static int inkPixels(QWidget *w)
{
    const QImage img = w->grab().toImage();
    const QRgb bg = img.pixel(0, 0);
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += img.pixel(x, y) != bg;
    return n;
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 2;
    const QString grabPath = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();

    std::printf("QT_VERSION_STR=%s qVersion()=%s\n", QT_VERSION_STR, qVersion());
    std::printf("prettyProductName=%s\n", qPrintable(QSysInfo::prettyProductName()));
    std::printf("kernel=%s %s cpu=%s\n", qPrintable(QSysInfo::kernelType()),
                qPrintable(QSysInfo::kernelVersion()),
                qPrintable(QSysInfo::currentCpuArchitecture()));
    std::printf("platform=%s (QT_QPA_PLATFORM=%s) style=%s\n",
                qPrintable(QGuiApplication::platformName()), qgetenv("QT_QPA_PLATFORM").constData(),
                qPrintable(app.style()->name()));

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
        icoOk = wrote && back.size() == QSize(32, 32) && back.pixelColor(5, 5) == QColor(Qt::red);
        std::printf("ico: readable=%d writable=%d roundtrip=%s (%d bytes)\n",
                    QImageReader::supportedImageFormats().contains("ico"),
                    QImageWriter::supportedImageFormats().contains("ico"), icoOk ? "ok" : "FAILED",
                    int(buf.size()));
    }
    std::fflush(stdout);

    QWidget w;
    w.setWindowTitle(QStringLiteral("Qt %1 kit smoke test").arg(QT_VERSION_STR));
    auto *layout = new QVBoxLayout(&w);
    auto *label = new QLabel(
        QStringLiteral("Hello from Qt %1 on %2\nplatform plugin: %3")
            .arg(qVersion(), QSysInfo::prettyProductName(), QGuiApplication::platformName()));
    layout->addWidget(label);
    w.resize(420, 160);
    w.move(40, 40);
    w.show();

    int ink = -1;
    bool sawMessageBox = false;
    QTimer::singleShot(300, &w, [&] {
        ink = inkPixels(label);
        std::printf("label text pixels: %d\n", ink);
        if (!grabPath.isEmpty()) {
            const bool ok = w.grab().save(grabPath);
            std::printf("grab %s: %s\n", qPrintable(grabPath), ok ? "saved" : "FAILED");
        }
        std::fflush(stdout);
    });
    // Close everything (including the modal message box) after `seconds`.
    QTimer::singleShot(seconds * 1000, &app, [&] {
        for (QWidget *tl : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMessageBox *>(tl) && tl->isVisible())
                sawMessageBox = true;
            tl->close();
        }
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
    std::printf("exit rc=%d message box seen=%d\n", rc, sawMessageBox);
    if (!icoOk)
        return 3;
    if (!sawMessageBox)
        return 4;
    if (ink < 50)
        return 5;
    return rc;
}
