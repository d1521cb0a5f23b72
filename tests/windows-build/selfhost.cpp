// SPDX-License-Identifier: MIT
// A host as the README shows one, built against the DLL, that changes its own icon:
//   kvt_selfhost PICTURE [EXECUTABLE]
//       stores the picture as the icon in use, has the library write it into the
//       executable (this program's own, running file when none is named), prints
//       "flag", "icon", "notified" (the shell's notices about the executable) and "done",
//       then keeps running until its standard input ends.
//   kvt_selfhost --links PICTURE [EXECUTABLE]
//       the same with the shortcut change asked for too; also prints "link" (whether it
//       is still asked for) before "done".
//   kvt_selfhost --idle
//       prints "running" and keeps running until its standard input ends: one more
//       instance of the program.
#include "shell_notices_p.h"

#include <KVT_ModifyAppInfoBase.h>

#include <QtCore/QFile>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>

#include <cstdio>

using namespace KVT_MODIFYAPPIINFOBASE_MODULE;

namespace {
void waitForInputEnd()
{
    char buffer[64];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got)
        ;
}

void say(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() == 2 && args.at(1) == QLatin1String("--idle")) {
        say(QStringLiteral("running"));
        waitForInputEnd();
        return 0;
    }
    QStringList rest = args.mid(1);
    const bool links = !rest.isEmpty() && rest.first() == QLatin1String("--links");
    if (links)
        rest.removeFirst();
    if (rest.isEmpty())
        return 2;
    QPixmap picture;
    if (!picture.load(rest.at(0)))
        return 2;
    const QString exe = rest.size() > 1 ? rest.at(1) : QApplication::applicationFilePath();
    ModifyAppConfig &config = ModifyAppConfig::_instance();
    config.setAppPathName(exe);
    config.saveIco(picture);
    config.saveMd5();
    config.setModifyAppIco(true);
    config.setModifyLink(links);
    config.sync();

    kvt::test::ShellNotices notices(exe);
    ModifyAppIconBase::_instance().modifyAppFileIcon();
    config.sync();
    say(QStringLiteral("flag %1").arg(config.isModifyAppIco() ? 1 : 0));
    say(QStringLiteral("icon %1").arg(QDir::toNativeSeparators(config.lnkIcon())));
    say(QStringLiteral("notified %1").arg(notices.registered() ? notices.updates() : -1));
    if (links)
        say(QStringLiteral("link %1").arg(config.isModifyLink() ? 1 : 0));
    say(QStringLiteral("done"));
    waitForInputEnd();
    return 0;
}
