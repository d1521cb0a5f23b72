// SPDX-License-Identifier: MIT
// Reading the settings without writing them, and changing them under the folder's lock.
#include "cli_p.h"

#include "settings/settings_lock_p.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>

using KVT_MODIFYAPPIINFOBASE_MODULE::ModifyAppConfig;

namespace kvt::cli {

namespace {
const QString kSettingsFile = QStringLiteral("AppInfo.ini");

bool noStopSignal()
{
    return stopSignal() == 0;
}

// Built on the first change, before the process's settings are: destroyed after them, so
// their final save at exit is still under the lock.
settings::SettingsLock &runLock()
{
    static settings::SettingsLock lock(QDir::currentPath());
    return lock;
}

QString settingsPath()
{
    return QDir::toNativeSeparators(QDir::current().absoluteFilePath(kSettingsFile));
}

} // namespace

struct SettingsLook::Private
{
    QTemporaryDir copy {QDir::temp().filePath(QStringLiteral("kvt-appinfo-look-XXXXXX"))};
    QString copyFile;
};

SettingsLook::SettingsLook()
    : m_d(new Private)
{
    const QString folder = QDir::currentPath();
    if (m_d->copy.isValid()) {
        m_d->copyFile = m_d->copy.filePath(kSettingsFile);
        if (QFileInfo(kSettingsFile).isFile())
            QFile::copy(kSettingsFile, m_d->copyFile);
        QDir::setCurrent(m_d->copy.path());
    }
    m_config.reset(new ModifyAppConfig);
    QDir::setCurrent(folder); // the icon path is resolved here, at each call
}

SettingsLook::~SettingsLook()
{
    m_config.reset();
}

QString SettingsLook::value(const QString &key) const
{
    if (m_d->copyFile.isEmpty())
        return QString();
    return QSettings(m_d->copyFile, QSettings::IniFormat).value(key).toString();
}

bool SettingsChange::begin()
{
    holdBackStopSignals();
    settings::SettingsLock &lock = runLock();
    if (!lock.lock(settings::kLockTimeoutMs, noStopSignal)) {
        if (stopBeforeChange())
            return false;
        if (lock.isBusy()) {
            fail(m_ctx, QStringLiteral("cannot change the settings"), lock.errorString());
        } else {
            const QString why = settings::settingsWriteProblem(kSettingsFile);
            fail(m_ctx, QStringLiteral("cannot save the settings in %1").arg(settingsPath()),
                 why.isEmpty() ? lock.errorString() : why);
        }
        return false;
    }
    if (stopBeforeChange())
        return false;
    const QString why = settings::settingsWriteProblem(kSettingsFile);
    if (!why.isEmpty()) {
        fail(m_ctx, QStringLiteral("cannot save the settings in %1").arg(settingsPath()), why);
        return false;
    }
    return true;
}

ModifyAppConfig &SettingsChange::config()
{
    return ModifyAppConfig::_instance();
}

bool SettingsChange::save()
{
    config().sync();
    // The settings of one file are shared in the process: a save that did not take is
    // tried again here, and its status tells.
    QSettings probe(QStringLiteral("./") + kSettingsFile, QSettings::IniFormat);
    probe.sync();
    if (probe.status() != QSettings::AccessError)
        return true;
    const QString why = settings::settingsWriteProblem(kSettingsFile);
    fail(m_ctx, QStringLiteral("the settings were not saved in %1").arg(settingsPath()),
         why.isEmpty() ? QStringLiteral("the file could not be written") : why);
    return false;
}

bool SettingsChange::stopBeforeChange()
{
    if (!stopSignal())
        return false;
    fail(m_ctx, QStringLiteral("stopped by %1").arg(signalName(stopSignal())),
         QStringLiteral("nothing was changed"));
    setStopReported();
    return true;
}

} // namespace kvt::cli
