// SPDX-License-Identifier: MIT
// icon-host [--exe PATH]: shows the icon in use, lets the user choose another and applies
// it to the executable (this program itself unless --exe names another): a Windows
// executable gets it in its resources, on any platform; a Linux program through its desktop
// launchers, in the user's icon theme. Without a display: QT_QPA_PLATFORM=offscreen.
#include "host_window.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv); // a widget application: the library shows its error box in it
    QApplication::setApplicationName(QStringLiteral("Icon host"));

    QCommandLineParser options;
    options.setApplicationDescription(
        QStringLiteral("Chooses the application's icon and writes it into its executable."));
    options.addHelpOption();
    const QCommandLineOption exe(QStringLiteral("exe"),
                                 QStringLiteral("The Windows executable to write the icon into."),
                                 QStringLiteral("PATH"), QApplication::applicationFilePath());
    options.addOption(exe);
    options.process(app);

    HostWindow window(options.value(exe));
    window.show();
    return app.exec();
}
