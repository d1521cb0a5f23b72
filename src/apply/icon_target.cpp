// SPDX-License-Identifier: MIT
#include "apply/icon_target_p.h"

#include "apply/desktop_entries_p.h"
#include "apply/resource_read_p.h"
#include "platform/paths_p.h"
#include "platform/pe_file_p.h"

#include <QtCore/QDir>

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
    QStringList shownIcon() const override
    {
        const ResourceListing listing = listResources(m_exePath);
        if (!listing.ok || !listing.shown.found)
            return {};
        return {QStringLiteral("%1: group icon %2")
                    .arg(platform::shownPath(m_exePath), platform::keyText(listing.shown.name))};
    }
    IconWriteResult writeIcon(const QString &icoPath) override
    {
        return writeExecutableIcon(m_exePath, icoPath, m_signed);
    }

private:
    QString m_exePath;
    SignedExecutable m_signed;
};

class DesktopTarget : public IconTarget
{
public:
    explicit DesktopTarget(const QString &exePath)
        : m_exePath(exePath)
    {
    }
    QStringList shownIcon() const override { return desktopShownIcon(m_exePath); }
    IconWriteResult writeIcon(const QString &icoPath) override
    {
        return writeDesktopIcon(m_exePath, icoPath);
    }

private:
    QString m_exePath;
};
} // namespace

std::unique_ptr<IconTarget> iconTargetFor(const QString &exePath, SignedExecutable signedExe)
{
    if (isDesktopProgram(exePath))
        return std::make_unique<DesktopTarget>(exePath);
    return std::make_unique<ExecutableTarget>(exePath, signedExe);
}

} // namespace kvt::apply
