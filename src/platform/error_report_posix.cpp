// SPDX-License-Identifier: MIT
// The box of a widget application (picture code), otherwise the line on standard error.
#include "platform/error_report_p.h"

#include "pictures/error_box_p.h"

namespace kvt::platform {

void showFileError_sys(const QString &line)
{
    if (!pictures::showErrorBox(line))
        printFileError(line);
}

} // namespace kvt::platform
