// SPDX-License-Identifier: MIT
// The icon a Windows executable shows: the group icon in its resources (icon_resource.cpp).
#include "apply/icon_resource_p.h"
#include "apply/targets/icon_target_p.h"

namespace kvt::apply {

namespace {
class ExecutableTarget : public IconTarget
{
public:
    ExecutableTarget(const QString &exePath, SignedExecutable signedExe)
        : m_exePath(exePath)
        , m_signed(signedExe)
    {
    }
    QStringList shownIcon() const override { return executableShownIcon(m_exePath); }
    IconTargetResult writeIcon(const QString &icoPath) override
    {
        return writeExecutableIcon(m_exePath, icoPath, m_signed);
    }

private:
    QString m_exePath;
    SignedExecutable m_signed;
};
} // namespace

IconTargetKind executableTarget()
{
    // Whatever no other target takes is written as an executable, or refused as none.
    return {[](const QString &) { return true; },
            [](const QString &exePath, SignedExecutable signedExe) -> std::unique_ptr<IconTarget> {
                return std::make_unique<ExecutableTarget>(exePath, signedExe);
            }};
}

} // namespace kvt::apply
