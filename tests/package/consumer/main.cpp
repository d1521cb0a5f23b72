// SPDX-License-Identifier: MIT
#include <KVT_ModifyAppInfoBase.h>

#include <cstdio>

using namespace KVT_MODIFYAPPIINFOBASE_MODULE;

// Sets an executable's path and syncs before asking for the name. Returns 0 only when appName()
// gives "host.exe", the last part of that path.
int main()
{
    ModifyAppConfig &config = ModifyAppConfig::_instance();
    config.setAppPathName(QStringLiteral("/opt/host/host.exe"));
    config.sync();
    ModifyAppIconBase::_instance().modifyAppFileIcon(); // no change asked: does nothing
    std::printf("%s\n", qPrintable(config.appName()));
    return config.appName() == QLatin1String("host.exe") ? 0 : 1;
}
