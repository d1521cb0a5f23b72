// SPDX-License-Identifier: MIT
// A private Linux desktop for a test (its own $XDG_DATA_HOME, $XDG_DATA_DIRS, desktop
// folder and programs) and the readers that check what was written there:
// desktop-file-validate and GLib's GDesktopAppInfo.
#pragma once

#include "test_support_p.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

namespace kvt::test {

class PrivateDesktop
{
public:
    PrivateDesktop()
        : m_oldHome(qgetenv("XDG_DATA_HOME"))
        , m_oldDirs(qgetenv("XDG_DATA_DIRS"))
        , m_oldPath(qgetenv("PATH"))
    {
        QDir().mkpath(dataHome());
        QDir().mkpath(system());
        QDir().mkpath(desktop());
        QDir().mkpath(bin());
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome()));
        qputenv("XDG_DATA_DIRS", QFile::encodeName(system()));
        qputenv("PATH", QFile::encodeName(bin()) + ':' + m_oldPath);
        // The hicolor theme's index comes with the system, as on every desktop.
        const QString index = QStringLiteral("/usr/share/icons/hicolor/index.theme");
        QDir().mkpath(system() + QStringLiteral("/icons/hicolor"));
        QFile::copy(index, system() + QStringLiteral("/icons/hicolor/index.theme"));
    }
    ~PrivateDesktop()
    {
        qputenv("XDG_DATA_HOME", m_oldHome);
        qputenv("XDG_DATA_DIRS", m_oldDirs);
        qputenv("PATH", m_oldPath);
    }
    bool isValid() const { return m_dir.isValid(); }
    QString root() const { return m_dir.path(); }
    QString dataHome() const { return m_dir.filePath(QStringLiteral("data")); }
    QString system() const { return m_dir.filePath(QStringLiteral("system")); }
    QString desktop() const { return m_dir.filePath(QStringLiteral("Desktop")); }
    QString bin() const { return m_dir.filePath(QStringLiteral("bin")); }
    QString userApps() const { return dataHome() + QStringLiteral("/applications"); }
    QString systemApps() const { return system() + QStringLiteral("/applications"); }

    // A program of this desktop: a shell script, executable, below bin/ unless `path` is
    // absolute.
    QString program(const QString &path) const
    {
        const QString full = QDir::isAbsolutePath(path) ? path : bin() + QLatin1Char('/') + path;
        QDir().mkpath(QFileInfo(full).path());
        QFile f(full);
        if (!f.open(QIODevice::WriteOnly) || f.write("#!/bin/sh\nexit 0\n") < 0)
            return QString();
        f.close();
        f.setPermissions(f.permissions() | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
        return full;
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_oldHome;
    QByteArray m_oldDirs;
    QByteArray m_oldPath;
};

// desktop-file-validate's complaints about `path`: empty when it accepts the file.
inline QString validationErrors(const QString &path)
{
    const QString tool = env("KVT_DESKTOP_FILE_VALIDATE");
    if (tool.isEmpty())
        return QStringLiteral("desktop-file-validate was not found when configuring");
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(tool, {path});
    if (!p.waitForFinished(60000))
        return QStringLiteral("desktop-file-validate did not finish");
    const QString out = QString::fromUtf8(p.readAll());
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0
        || out.contains(QLatin1String("error:")))
        return out.isEmpty() ? QStringLiteral("refused") : out;
    return QString();
}

// What GLib's GDesktopAppInfo reads: `what` is a desktop file ID, looked up in this
// process's XDG folders, or a path.
inline QJsonObject glibEntry(const QString &what)
{
    QProcess p;
    p.start(env("KVT_PYTHON3"),
            {env("KVT_SOURCE_DIR") + QStringLiteral("/tests/desktop/glib_entry.py"), what});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QJsonObject {{QStringLiteral("error"), QString::fromUtf8(p.readAllStandardError())}};
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

} // namespace kvt::test
