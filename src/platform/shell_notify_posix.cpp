// SPDX-License-Identifier: MIT
#include "platform/shell_notify_p.h"

namespace kvt::platform {

void notifyShellOfUpdate(const QString &) { }

} // namespace kvt::platform
