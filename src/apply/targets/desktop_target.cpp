// SPDX-License-Identifier: MIT
// The icon a program on a Linux desktop shows: the icon theme's, named by the desktop
// entries that launch it (desktop_icon.cpp, desktop_entries.cpp).
#include "apply/desktop_entries_p.h"
#include "apply/desktop_icon_p.h"
#include "apply/targets/icon_target_p.h"

namespace kvt::apply {

namespace {
class DesktopTarget : public IconTarget
{
public:
    explicit DesktopTarget(const QString &exePath)
        : m_exePath(exePath)
    {
    }
    QStringList shownIcon() const override { return desktopShownIcon(m_exePath); }
    IconTargetResult writeIcon(const QString &icoPath) override
    {
        return writeDesktopIcon(m_exePath, icoPath);
    }

private:
    QString m_exePath;
};
} // namespace

IconTargetKind desktopTarget()
{
    return {isDesktopProgram,
            [](const QString &exePath, SignedExecutable) -> std::unique_ptr<IconTarget> {
                return std::make_unique<DesktopTarget>(exePath);
            }};
}

} // namespace kvt::apply
