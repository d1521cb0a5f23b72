// SPDX-License-Identifier: MIT
#include <KVT_ModifyAppInfoBase.h>

#include "apply/desktop_sweep_p.h"
#include "apply/icon_apply_p.h"
#include "apply/icon_resource_p.h"
#include "platform/error_report_p.h"

#include <QtCore/QStandardPaths>

namespace KVT_MODIFYAPPIINFOBASE_MODULE {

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
    // An icon-file error is the user's box; any other failure is logged once. A write
    // that succeeded says nothing: what the shell shows is for the host to tell.
    if (!result.fileError.isEmpty())
        kvt::platform::reportFileError(result.fileError);
    else if (result.status == kvt::apply::IconApplyStatus::Refused)
        qCWarning(lcKvtApply).noquote() << result.message;
}

bool ModifyAppIconBase::modifyAppLinkFileInfo()
{
    return false;
}

QSet<QString> ModifyAppIconBase::getCreateLinkPath()
{
    return kvt::apply::sweepDesktop(desktopPath, config->appPathName()).folders;
}

QByteArray ModifyAppIconBase::read(const QString &path)
{
    return kvt::apply::readWholeFile(path);
}

} // namespace KVT_MODIFYAPPIINFOBASE_MODULE
