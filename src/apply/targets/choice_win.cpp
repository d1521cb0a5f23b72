// SPDX-License-Identifier: MIT
// A build for Windows: every program shows the icon in its executable's resources, and no
// desktop entry launches one.
#include "apply/desktop_entries_p.h"
#include "apply/targets/icon_target_p.h"

namespace kvt::apply {

std::vector<IconTargetKind> buildTargets()
{
    return {executableTarget()};
}

bool desktopEntriesLaunchPrograms()
{
    return false;
}

} // namespace kvt::apply
