// SPDX-License-Identifier: MIT
#include <KVT_ModifyAppInfoBase.h>

#include "apply/desktop_sweep_p.h"
#include "apply/icon_apply_p.h"
#include "platform/shell_notify_p.h"

#include <QtCore/QStandardPaths>

namespace KVT_MODIFYAPPIINFOBASE_MODULE {

// The desktop folder is looked up once and kept for the object's life. Asking for the settings
// instance here makes sure it exists before any method uses the pointer.
ModifyAppIconBase::ModifyAppIconBase()
    : desktopPath(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation))
    , config(&ModifyAppConfig::_instance())
{
}

ModifyAppIconBase::~ModifyAppIconBase() = default;

ModifyAppIconBase &ModifyAppIconBase::_instance()
{
    static ModifyAppIconBase instance;
    return instance;
}

void ModifyAppIconBase::modifyAppFileIcon()
{
    const kvt::apply::IconApplyResult result = kvt::apply::applyPendingIcon(*config);
    // Explorer keeps showing the icon it cached until it is told; the tool tells it itself.
    if (result.written())
        kvt::platform::notifyShellOfUpdate(result.exePath);
    // Runs whatever the outcome, since refusals need reporting too, and comes after the shell
    // notice so that a report cannot delay it.
    kvt::apply::reportIconResult(result);
}

bool ModifyAppIconBase::modifyAppLinkFileInfo()
{
    return false;
}

QSet<QString> ModifyAppIconBase::getCreateLinkPath()
{
    // The deletion happens inside the sweep; only its set of folders is passed on.
    return kvt::apply::sweepDesktop(desktopPath, config->appPathName()).folders;
}

QByteArray ModifyAppIconBase::read(const QString &path)
{
    return kvt::apply::readWholeFile(path);
}

} // namespace KVT_MODIFYAPPIINFOBASE_MODULE
