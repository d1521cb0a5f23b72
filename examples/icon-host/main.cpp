// SPDX-License-Identifier: MIT
// icon-host [--exe PATH]: shows the icon in use, lets the user choose another and writes
// it into the executable (this program itself unless --exe names another).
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
