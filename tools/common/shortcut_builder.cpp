// SPDX-License-Identifier: MIT
#include "common/shortcut_builder_p.h"

#include "apply/desktop_entries_p.h"
#include "apply/targets/icon_target_p.h"
#include "platform/link_file_p.h"
#include "platform/paths_p.h"
#include "platform/shell_link_p.h"
#include "settings/folder_form_p.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QUuid>

namespace kvt::apply {

namespace {
// 32 lowercase hexadecimal digits.
QString uniqueName()
{
    return QUuid::createUuid()
        .toString()
        .remove(QLatin1Char('{'))
        .remove(QLatin1Char('}'))
        .remove(QLatin1Char('-'));
}

bool replaceLink(const ShortcutSteps &s, const QString &from, const QString &to)
{
    return s.replace ? s.replace(from, to) : bool(platform::replaceFile(from, to));
}
} // namespace

void ShortcutSpec::setAppDir(const QString &dir)
{
    m_appDir = settings::standardFolder(dir);
}

void ShortcutSpec::setAppFileName(const QString &name)
{
    m_appFileName = QDir::toNativeSeparators(name);
}

void ShortcutSpec::setLinkDir(const QString &dir)
{
    m_linkDir = settings::standardFolder(dir);
}

void ShortcutSpec::setLinkName(const QString &name)
{
    m_linkName = QDir::toNativeSeparators(name);
}

void ShortcutSpec::setIconPath(const QString &path)
{
    m_iconPath = QDir::toNativeSeparators(path);
}

void ShortcutSpec::clear()
{
    m_appDir.clear();
    m_appFileName.clear();
    m_linkDir.clear();
    m_linkName.clear();
    m_iconPath.clear();
}

bool ShortcutSpec::createShortcut()
{
    if (m_linkDir.isEmpty() || m_appDir.isEmpty() || m_iconPath.isEmpty()
        || m_appFileName.isEmpty())
        return false;
    const QString target = m_appDir + m_appFileName;
    // The old shortcut is not deleted first: the builders replace it only once the new
    // one is complete.
    if (iconTargetFor(target)->launchedByEntries())
        return buildLauncher(target, shortcutPath(), m_iconPath);
    return buildShortcut(target, shortcutPath(), m_iconPath);
}

QString ShortcutSpec::shortcutPath() const
{
    const QString path = m_linkDir + (m_linkName.isEmpty() ? m_appFileName : m_linkName);
    if (!iconTargetFor(m_appDir + m_appFileName)->launchedByEntries())
        return platform::shortcutFileName(path);
    return platform::launcherFileName(path);
}

bool ShortcutSpec::buildShortcut(const QString &target, const QString &linkPath,
                                 const QString &iconPath)
{
    const QString temporary =
        QFileInfo(linkPath).path() + QLatin1Char('/') + platform::shortcutFileName(uniqueName());
    if (!platform::createShellLink(target, temporary)) {
        QFile::remove(temporary);
        return false;
    }
    if (!setShortcutIcon(temporary, iconPath) || !replaceLink(m_steps, temporary, linkPath)) {
        QFile::remove(temporary);
        return false;
    }
    return true;
}

bool ShortcutSpec::buildLauncher(const QString &target, const QString &launcherPath,
                                 const QString &iconPath)
{
    const QString name = platform::launcherBaseName(QFileInfo(launcherPath).fileName());
    const std::string exec =
        formats::desktop::quoteExecArgument(QFile::encodeName(target).toStdString());
    const QByteArray bytes = QByteArray::fromStdString(
        formats::desktop::launcher(name.toStdString(), exec, iconPath.toStdString()));
    // Hidden until complete, so that a file manager never shows a half-made launcher.
    const QString temporary = QFileInfo(launcherPath).path() + QLatin1String("/.")
                              + platform::launcherFileName(uniqueName());
    QFile f(temporary);
    const QFile::Permissions launchable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                          | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                          | QFile::ExeOther;
    const bool made = f.open(QIODevice::WriteOnly | QIODevice::NewOnly)
                      && f.write(bytes) == bytes.size() && f.flush()
                      && f.setPermissions(launchable);
    f.close();
    if (!made || !replaceLink(m_steps, temporary, launcherPath)) {
        QFile::remove(temporary);
        return false;
    }
    return true;
}

bool ShortcutSpec::setShortcutIcon(const QString &linkFile, const QString &iconFile)
{
    if (linkFile.isEmpty() || iconFile.isEmpty())
        return false;
    return m_steps.setIcon ? m_steps.setIcon(linkFile, iconFile)
                           : bool(platform::setShellLinkIcon(linkFile, iconFile));
}

bool readShortcut(const QString &path, platform::ShellLinkDetails *out, QString *error)
{
    if (platform::isLauncherName(path)) {
        formats::desktop::File entry;
        if (!readDesktopEntry(path, &entry, error))
            return false;
        QString why;
        out->target = execStarts(entryValue(entry, "Exec"), &why);
        if (out->target.isEmpty()) {
            *error = QStringLiteral("%1 launches nothing: %2").arg(platform::shownPath(path), why);
            return false;
        }
        out->workingDir = entryValue(entry, "Path");
        out->iconLocation = entryValue(entry, "Icon");
        out->iconIndex = 0;
        return true;
    }
    const platform::Status st = platform::readShellLink(path, out);
    if (!st)
        *error = st.text();
    return bool(st);
}

} // namespace kvt::apply
