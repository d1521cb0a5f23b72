// SPDX-License-Identifier: MIT
#include "apply/shortcut_builder_p.h"

#include "platform/shell_link_p.h"
#include "settings/folder_form_p.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QUuid>

namespace kvt::apply {

namespace {
ShortcutSteps &steps()
{
    static ShortcutSteps s;
    return s;
}

// 32 lowercase hexadecimal digits.
QString uniqueName()
{
    return QUuid::createUuid()
        .toString()
        .remove(QLatin1Char('{'))
        .remove(QLatin1Char('}'))
        .remove(QLatin1Char('-'));
}

bool replaceLink(const QString &from, const QString &to)
{
    const ShortcutSteps &s = steps();
    return s.replace ? s.replace(from, to) : bool(platform::replaceFile(from, to));
}
} // namespace

ShortcutSteps setShortcutStepsForTesting(const ShortcutSteps &next)
{
    const ShortcutSteps previous = steps();
    steps() = next;
    return previous;
}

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
    // The old shortcut is not deleted first: buildShortcut replaces it only once the
    // new one is complete.
    return buildShortcut(target, shortcutPath(), m_iconPath);
}

QString ShortcutSpec::shortcutPath() const
{
    QString path = m_linkDir + (m_linkName.isEmpty() ? m_appFileName : m_linkName);
    if (!path.endsWith(QLatin1String(".lnk")))
        path += QLatin1String(".lnk");
    return path;
}

bool ShortcutSpec::buildShortcut(const QString &target, const QString &linkPath,
                                 const QString &iconPath)
{
    const QString temporary =
        QFileInfo(linkPath).path() + QLatin1Char('/') + uniqueName() + QLatin1String(".lnk");
    if (!platform::createShellLink(target, temporary)) {
        QFile::remove(temporary);
        return false;
    }
    if (!setShortcutIcon(temporary, iconPath) || !replaceLink(temporary, linkPath)) {
        QFile::remove(temporary);
        return false;
    }
    return true;
}

bool ShortcutSpec::setShortcutIcon(const QString &linkFile, const QString &iconFile)
{
    if (linkFile.isEmpty() || iconFile.isEmpty())
        return false;
    const ShortcutSteps &s = steps();
    return s.setIcon ? s.setIcon(linkFile, iconFile)
                     : bool(platform::setShellLinkIcon(linkFile, iconFile));
}

bool readShortcut(const QString &path, platform::ShellLinkDetails *out, QString *error)
{
    const platform::Status st = platform::readShellLink(path, out);
    if (!st)
        *error = st.text();
    return bool(st);
}

} // namespace kvt::apply
