// SPDX-License-Identifier: MIT
// Reading the settings without writing them, and changing them under the folder's lock.
#include "cli_p.h"

#include "settings/settings_lock_p.h"
#include "settings/settings_place_p.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>

using KVT_MODIFYAPPIINFOBASE_MODULE::ModifyAppConfig;

namespace kvt::cli {

namespace {
bool noStopSignal()
{
    return stopSignal() == 0;
}
} // namespace

struct SettingsLook::Private
{
    QTemporaryDir copy {QDir::temp().filePath(QStringLiteral("kvt-appinfo-look-XXXXXX"))};
    QString copyFile;
    QString problem;
    settings::SettingsPlace place;
};

// The copy holds the settings as the library reads them: the working folder's file, and
// over it, key by key, the per-user one.
SettingsLook::SettingsLook()
    : m_d(new Private)
{
    const QString folder = QDir::currentPath();
    m_d->place = settings::settingsPlace(folder);
    QStringList layers {m_d->place.workingFile};
    if (m_d->place.perUser)
        layers << m_d->place.file;
    for (const QString &file : qAsConst(layers)) {
        if (m_d->problem.isEmpty())
            m_d->problem = settings::settingsFileProblem(file);
    }
    if (m_d->copy.isValid()) {
        m_d->copyFile = m_d->copy.filePath(QLatin1String(settings::kSettingsFileName));
        // Writable, so that the per-user values can go over it.
        if (m_d->problem.isEmpty() && QFileInfo(layers.first()).isFile()
            && QFile::copy(layers.first(), m_d->copyFile))
            QFile::setPermissions(m_d->copyFile, QFile::ReadOwner | QFile::WriteOwner);
        if (m_d->problem.isEmpty() && layers.size() > 1 && QFileInfo(layers.last()).isFile()) {
            const QSettings over(layers.last(), QSettings::IniFormat);
            QSettings merged(m_d->copyFile, QSettings::IniFormat);
            for (const QString &key : over.allKeys())
                merged.setValue(key, over.value(key));
        }
        QDir::setCurrent(m_d->copy.path());
    }
    m_config.reset(new ModifyAppConfig);
    QDir::setCurrent(folder); // the icon path is resolved here, at each call
}

SettingsLook::~SettingsLook()
{
    m_config.reset();
}

QString SettingsLook::problem() const
{
    return m_d->problem;
}

QString SettingsLook::value(const QString &key) const
{
    if (m_d->copyFile.isEmpty())
        return QString();
    return QSettings(m_d->copyFile, QSettings::IniFormat).value(key).toString();
}

const settings::SettingsPlace &SettingsLook::place() const
{
    return m_d->place;
}

QString SettingsLook::iconPath() const
{
    return m_d->place.iconPath(value(QStringLiteral("ico_name")));
}

int configuredProgram(Context &ctx, const char *command, const QString &what,
                      const QStringList &args, bool *dryRun, QString *appPathName)
{
    QStringList none;
    if (const int rc = flagAndOperands(ctx, command, "--dry-run", 0, 0, args, dryRun, &none);
        rc != Ok)
        return rc;
    {
        const SettingsLook look;
        if (!look.problem().isEmpty())
            return fail(ctx, QStringLiteral("cannot read the settings"), look.problem());
        if (!look.config().appName().isEmpty())
            *appPathName = look.config().appPathName();
    }
    if (appPathName->isEmpty())
        return fail(ctx, what, QStringLiteral("no executable is configured (run 'set-exe' first)"));
    return Ok;
}

SettingsChange::SettingsChange(Context &ctx)
    : m_ctx(ctx)
{
    const settings::SettingsPlace place = settings::settingsPlace(QDir::currentPath());
    m_change.reset(new settings::LockedChange(place.file));
    if (place.perUser)
        m_keptFor = platform::shownPath(place.workingFolder);
}

void SettingsChange::report() const
{
    QString what = m_change->error().what;
    if (!m_keptFor.isEmpty())
        what += QStringLiteral(" (the per-user place of %1)").arg(m_keptFor);
    fail(m_ctx, what, m_change->error().why);
}

SettingsChange::~SettingsChange() = default;

bool SettingsChange::begin()
{
    holdBackStopSignals();
    if (!m_change->begin(settings::kLockTimeoutMs, noStopSignal)) {
        if (stopBeforeChange())
            return false;
        report();
        return false;
    }
    if (!m_change->takenOver().isEmpty())
        warn(m_ctx, m_change->takenOver());
    return !stopBeforeChange();
}

ModifyAppConfig &SettingsChange::config()
{
    return ModifyAppConfig::_instance();
}

bool SettingsChange::save()
{
    if (m_change->save([this] { config().sync(); }))
        return true;
    report();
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
