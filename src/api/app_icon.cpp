// SPDX-License-Identifier: MIT
#include <KVT_ModifyAppInfoBase.h>

#include "api/pending_icon_p.h"
#include "apply/desktop_sweep_p.h"
#include "apply/icon_apply_p.h"
#include "apply/icon_resource_p.h"
#include "apply/shortcut_request_p.h"
#include "platform/error_report_p.h"
#include "platform/shell_notify_p.h"

namespace KVT_MODIFYAPPIINFOBASE_MODULE {

ModifyAppIconBase::ModifyAppIconBase()
    : desktopPath(kvt::apply::userDesktop())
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
    const bool iconPending = config->isModifyAppIco();
    const kvt::apply::IconApplyResult result = kvt::api::applyPendingIcon(*config);
    // Explorer keeps showing the icon it cached until it is told; the tool tells it itself.
    if (result.written()) {
        kvt::platform::notifyShellOfUpdate(result.exePath);
        kvt::platform::notifyShellOfNewImage(result.exePath, 0);
    }
    kvt::apply::reportIconResult(result);
    if (!iconPending || !config->isModifyLink())
        return;
    // The shortcut road: the stored icon while the executable does not carry it.
    const kvt::apply::ShortcutRequestResult links = kvt::apply::repointShortcuts(
        kvt::apply::shortcutPlaces(), config->appPathName(),
        kvt::apply::shortcutIconSource(config->appPathName(), config->lnkIcon(), iconPending,
                                       result),
        QString());
    if (links.done())
        config->setModifyLink(false);
    if (const QString refused = links.refusedLine(); !refused.isEmpty())
        qCWarning(lcKvtApply).noquote() << kvt::platform::escapeControls(refused);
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
