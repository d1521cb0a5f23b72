// SPDX-License-Identifier: MIT
#include "platform/shell_notify_p.h"

namespace kvt::platform {

void notifyShellOfUpdate(const QString &) { }

void notifyShellOfNewImage(const QString &, int) { }

} // namespace kvt::platform
