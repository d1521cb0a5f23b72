// SPDX-License-Identifier: MIT
// Carrying out the icon change the settings ask for: the exported
// ModifyAppIconBase::modifyAppFileIcon does it, and so does the tool.
#pragma once

#include "apply/icon_apply_p.h"

#include <KVT_ModifyAppInfoBase.h>

namespace kvt::api {

// When the settings ask for an icon change: clears the request (in memory), then
// applyIcon with the configured executable and icon. A write that fails asks for it again,
// so that a later run (an elevated apply, say) carries it out; only a missing or unreadable
// icon file ends the request (an image that does not decode may, with the picture support
// installed). A signed executable is rewritten only when removeSignature or the settings'
// allow_unsign say so. It sits over the layers: none of them calls the exported classes.
apply::IconApplyResult applyPendingIcon(KVT_MODIFYAPPIINFOBASE_MODULE::ModifyAppConfig &config,
                                        bool removeSignature = false);

} // namespace kvt::api
