// SPDX-License-Identifier: MIT
#include "apply/targets/icon_target_p.h"

namespace kvt::apply {

namespace {
std::vector<IconTargetKind> &registered()
{
    static std::vector<IconTargetKind> kinds;
    return kinds;
}
} // namespace

IconTargetRegistration::IconTargetRegistration(IconTargetKind kind)
{
    registered().push_back(kind);
}

std::unique_ptr<IconTarget> iconTargetFor(const QString &exePath, SignedExecutable signedExe)
{
    std::vector<IconTargetKind> kinds = registered();
    const std::vector<IconTargetKind> own = buildTargets();
    kinds.insert(kinds.end(), own.begin(), own.end());
    for (const IconTargetKind &kind : kinds)
        if (kind.takes(exePath))
            return kind.make(exePath, signedExe);
    return executableTarget().make(exePath, signedExe);
}

} // namespace kvt::apply
