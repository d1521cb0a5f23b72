// SPDX-License-Identifier: MIT
// The icon a Windows executable shows: the group icon in its resources (icon_resource.cpp).
#include "apply/icon_resource_p.h"
#include "apply/shortcut_request_p.h"
#include "apply/targets/icon_target_p.h"
#include "platform/paths_p.h"
#include "platform/resource_update_p.h"

#include <QtCore/QFileInfo>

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
    IconTargetProblem programProblem() const override
    {
        QList<platform::ResourceItem> items;
        QString why;
        if (platform::readExecutableResources(m_exePath, &items, &why))
            return {};
        // The listing's reason starts with the path itself.
        const QString shown = platform::shownPath(m_exePath);
        if (why.startsWith(shown + QLatin1String(": ")))
            why = why.mid(shown.size() + 2);
        return {
            QStringLiteral("%1 is not a Windows executable whose icon can be changed").arg(shown),
            why};
    }
    // Links name the executable once it carries the stored icon; a launcher cannot show a
    // Windows executable's icon, so it names the stored file.
    ShortcutIconSource shortcutIcon(const QString &icoPath, bool written) const override
    {
        const bool customIcon = QFileInfo(icoPath).isFile();
        ShortcutIconSource s;
        s.fromExecutable = !customIcon || written || executableCarriesIcon(m_exePath, icoPath);
        s.linkIcon = s.fromExecutable ? m_exePath : icoPath;
        s.launcherIcon = customIcon ? icoPath : QString();
        return s;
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
