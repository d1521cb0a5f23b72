// SPDX-License-Identifier: MIT
// A host as the README shows one, through the shared library: race_host PICTURE EXECUTABLE
// makes the picture the icon in use and writes it into the executable. A GUI application
// without widgets: the library then reports an unreadable icon on standard error.
#include <KVT_ModifyAppInfoBase.h>

#include <QtCore/QFile>
#include <QtGui/QGuiApplication>
#include <QtGui/QPixmap>

#include <cstdio>

using namespace KVT_MODIFYAPPIINFOBASE_MODULE;

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = QGuiApplication::arguments();
    if (args.size() != 3)
        return 2;
    QFile file(args.at(1));
    QPixmap picture;
    if (!file.open(QIODevice::ReadOnly) || !picture.loadFromData(file.readAll()))
        return 1;
    file.seek(0);
    ModifyAppConfig &config = ModifyAppConfig::_instance();
    config.setAppPathName(args.at(2));
    if (!config.comparisonIcoMd5(ModifyAppConfig::GetMd5(file.readAll()))) {
        config.saveIco(picture);
        config.saveMd5();
        config.setModifyAppIco(true);
        config.sync();
    }
    ModifyAppIconBase::_instance().modifyAppFileIcon();
    config.sync();
    std::printf("icon in use: %s\n", qPrintable(config.lnkIcon()));
    return 0;
}
