// SPDX-License-Identifier: MIT
// An icon target of the tests' own, outside the library: a file named "*.kvt-test" shows
// the icon stored beside it as "NAME.kvt-test.ico". It plugs in as any further target
// would: this file, registered by one CMake line.
#include "apply/icon_resource_p.h"
#include "apply/targets/icon_target_p.h"
#include "platform/paths_p.h"
#include "platform/replace_whole_p.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

namespace {
using namespace kvt::apply;

class TestTarget : public IconTarget
{
public:
    explicit TestTarget(const QString &path)
        : m_path(path)
        , m_icon(path + QStringLiteral(".ico"))
    {
    }
    QStringList shownIcon() const override
    {
        if (!QFileInfo(m_icon).isFile())
            return {};
        return {QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(m_path),
                                             QDir::toNativeSeparators(m_icon))};
    }
    IconTargetResult writeIcon(const QString &icoPath) override
    {
        IconTargetResult r;
        r.shownBefore = r.shownAfter = shownIcon();
        QByteArray ico;
        if (const QString error = readIconFile(icoPath, &ico); !error.isEmpty()) {
            r.refusal = IconRefusal::IconFileUnusable;
            r.message = r.fileError = error;
            return r;
        }
        const kvt::platform::WholeFileWrite w = kvt::platform::replaceWhole(m_icon, ico);
        if (w.result == kvt::platform::WholeFileWrite::Failed
            || w.result == kvt::platform::WholeFileWrite::ReadOnly) {
            r.refusal = IconRefusal::TargetNotUpdated;
            r.message = QStringLiteral("the icon of %1 was not stored: %2 cannot be written%3")
                            .arg(kvt::platform::shownPath(m_path), kvt::platform::shownPath(m_icon),
                                 w.why.isEmpty() ? QString() : QStringLiteral(": ") + w.why);
            return r;
        }
        r.shownAfter = shownIcon();
        r.summary = QStringLiteral("%1 now shows the icon %2 from %3")
                        .arg(QDir::toNativeSeparators(m_path), QDir::toNativeSeparators(icoPath),
                             QDir::toNativeSeparators(m_icon));
        r.files.append({m_icon, QStringLiteral("stored")});
        return r;
    }
    // Shortcuts name the icon stored beside the file once it holds one.
    ShortcutIconSource shortcutIcon(const QString &icoPath, bool written) const override
    {
        ShortcutIconSource s;
        s.fromExecutable = written || QFileInfo(m_icon).isFile();
        s.linkIcon = s.launcherIcon = s.fromExecutable ? m_icon : icoPath;
        return s;
    }

private:
    QString m_path;
    QString m_icon;
};

const IconTargetRegistration registration {
    {[](const QString &path) { return path.endsWith(QLatin1String(".kvt-test")); },
     [](const QString &path, SignedExecutable) -> std::unique_ptr<IconTarget> {
         return std::make_unique<TestTarget>(path);
     }}};
} // namespace
