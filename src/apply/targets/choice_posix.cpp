// SPDX-License-Identifier: MIT
// A build for a Linux (or another freedesktop.org) desktop: a program that is not a Windows
// executable shows the icon its desktop entries name; anything else keeps the executable's.
#include "apply/desktop_entries_p.h"
#include "apply/targets/icon_target_p.h"

namespace kvt::apply {

std::vector<IconTargetKind> buildTargets()
{
    return {desktopTarget(), executableTarget()};
}

bool desktopEntriesLaunchPrograms()
{
    return true;
}

} // namespace kvt::apply
