// SPDX-License-Identifier: MIT
// The icon a program on a Linux desktop shows: the icon theme's, named by the desktop
// entries that launch it (desktop_icon.cpp, desktop_entries.cpp).
#include "apply/desktop_entries_p.h"
#include "apply/desktop_icon_p.h"
#include "apply/targets/icon_target_p.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

namespace kvt::apply {

namespace {
// The program's icon theme holds its icon: an earlier write installed it.
bool themeHoldsIcon(const QString &exePath)
{
    const QString theme = dataHome() + QLatin1String("/icons/hicolor");
    const QString name = themeIconName(exePath) + QLatin1String(".png");
    for (const QString &size : QDir(theme).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (QFileInfo(QStringLiteral("%1/%2/apps/%3").arg(theme, size, name)).isFile())
            return true;
    return false;
}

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
    // Launchers name the theme's icon once it holds one; links the stored file.
    ShortcutIconSource shortcutIcon(const QString &icoPath, bool written) const override
    {
        const bool customIcon = QFileInfo(icoPath).isFile();
        ShortcutIconSource s;
        s.linkIcon = customIcon ? icoPath : m_exePath;
        s.fromExecutable = written || themeHoldsIcon(m_exePath);
        s.launcherIcon =
            s.fromExecutable ? themeIconName(m_exePath) : (customIcon ? icoPath : QString());
        return s;
    }
    bool launchedByEntries() const override { return true; }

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
