// SPDX-License-Identifier: MIT
#include "api/pending_icon_p.h"

#include "settings/signing_setting_p.h"

namespace kvt::api {

apply::IconApplyResult applyPendingIcon(KVT_MODIFYAPPIINFOBASE_MODULE::ModifyAppConfig &config,
                                        bool removeSignature)
{
    using apply::SignedExecutable;
    if (!config.isModifyAppIco())
        return apply::IconApplyResult();
    config.setModifyAppIco(false);
    const bool unsign = removeSignature || settings::allowsUnsigning();
    apply::IconApplyResult result =
        apply::applyIcon(config.appPathName(), config.lnkIcon(),
                         unsign ? SignedExecutable::RemoveSignature : SignedExecutable::Keep);
    if (result.status == apply::IconApplyStatus::Refused
        && result.refusal != apply::IconRefusal::IconFileUnusable)
        config.setModifyAppIco(true);
    return result;
}

} // namespace kvt::api
