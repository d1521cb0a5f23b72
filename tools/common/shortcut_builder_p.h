// SPDX-License-Identifier: MIT
// ShortcutSpec: one application shortcut (executable, shortcut folder and name, icon),
// and its creation through a temporary, uniquely named link beside the final one.
#pragma once

#include "platform/shell_link_p.h"

#include <QtCore/QString>

#include <functional>
#include <utility>

namespace kvt::apply {

// The platform steps a spec takes: stand-ins for its icon step and final move (tests pass
// failing ones); an empty function keeps the platform's own.
struct ShortcutSteps
{
    std::function<bool(const QString &linkFile, const QString &iconFile)> setIcon;
    std::function<bool(const QString &from, const QString &to)> replace;
};

class ShortcutSpec
{
public:
    // Folders are stored standardised (native separators, trailing separator); names
    // and the icon path in native separators.
    void setAppDir(const QString &dir);
    void setAppFileName(const QString &name);
    void setLinkDir(const QString &dir);
    void setLinkName(const QString &name);
    void setIconPath(const QString &path);

    QString appDir() const { return m_appDir; }
    QString appFileName() const { return m_appFileName; }
    QString linkDir() const { return m_linkDir; }
    QString linkName() const { return m_linkName; }
    QString iconPath() const { return m_iconPath; }

    void setSteps(ShortcutSteps steps) { m_steps = std::move(steps); }

    // Empties the fields; the steps stay.
    void clear();

    // linkDir followed by linkName (appFileName when linkName is empty), with ".lnk"
    // appended unless it already ends so (case-sensitive); ".desktop" instead when the
    // executable is a program that is not a Windows executable.
    QString shortcutPath() const;

    // (Re)creates linkDir + (linkName or appFileName) [+ ".lnk"] pointing at
    // appDir + appFileName with the icon set. False, touching nothing, when linkDir,
    // appDir, iconPath or appFileName is empty (tested in this order).
    bool createShortcut();

    // Makes a temporary link beside `linkPath`, sets its icon, and only then moves it
    // over `linkPath`, so an existing shortcut survives every failure. The temporary
    // link never stays behind.
    bool buildShortcut(const QString &target, const QString &linkPath, const QString &iconPath);

    // The same for a desktop launcher: Type=Application, Name (the file name without
    // ".desktop"), Exec (the target, quoted), Icon, made executable under a hidden temporary
    // name and then moved over `launcherPath`.
    bool buildLauncher(const QString &target, const QString &launcherPath, const QString &iconPath);

    // Sets the icon location (index 0) inside an existing link; true only when saved.
    bool setShortcutIcon(const QString &linkFile, const QString &iconFile);

private:
    QString m_appDir;
    QString m_appFileName;
    QString m_linkDir;
    QString m_linkName;
    QString m_iconPath;
    ShortcutSteps m_steps;
};

// What the link at `path` holds; false and *error (one line) when it is not a readable link.
// A desktop launcher (".desktop") gives its Exec program, Path and Icon.
bool readShortcut(const QString &path, platform::ShellLinkDetails *out, QString *error);

} // namespace kvt::apply
