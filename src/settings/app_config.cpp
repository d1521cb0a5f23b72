// SPDX-License-Identifier: MIT
#include <KVT_ModifyAppInfoBase.h>

#include "settings/app_info_record_p.h"
#include "settings/folder_form_p.h"
#include "settings/icon_store_p.h"
#include "settings/settings_lock_p.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>
#include <QtCore/QSettings>
#include <QtCore/QUuid>
#include <QtGui/QPixmap>

#include <utility>

Q_LOGGING_CATEGORY(lcKvtSettings, "kvt.settings", QtWarningMsg)

namespace KVT_MODIFYAPPIINFOBASE_MODULE {

namespace {
const QString kIniFile = QStringLiteral("./AppInfo.ini");
const QString kIconSuffix = QStringLiteral("_app_ico.ico");

// The icon folder "./icon/" (native separators) below the working directory, resolved anew
// on every call.
QString iconPathFor(const QString &name)
{
    const QString folder =
        QStringLiteral(".") + QDir::separator() + QStringLiteral("icon") + QDir::separator();
    return QFileInfo(folder + name).absoluteFilePath();
}

// Takes the settings folder's lock, and checks that the settings can then name the new
// icon: a store that cannot end that way changes nothing.
bool mayStoreIcon(QSettings &settings, kvt::settings::SettingsLock *lock)
{
    if (!lock->lock()) {
        qCWarning(lcKvtSettings).noquote() << "the icon was not stored:" << lock->errorString();
        return false;
    }
    const QString problem = settings.isWritable()
                                ? kvt::settings::settingsWriteProblem(settings.fileName())
                                : QStringLiteral("it cannot be opened for writing");
    if (problem.isEmpty())
        return true;
    qCWarning(lcKvtSettings).noquote()
        << "the icon was not stored:" << QDir::toNativeSeparators(settings.fileName())
        << "cannot be saved:" << problem;
    return false;
}
} // namespace

ModifyAppConfig::ModifyAppConfig()
{
    init();
}

ModifyAppConfig::~ModifyAppConfig()
{
    sync();
    delete m_record;
    delete m_settings;
}

ModifyAppConfig &ModifyAppConfig::_instance()
{
    static ModifyAppConfig instance;
    return instance;
}

void ModifyAppConfig::init()
{
    m_settings = new QSettings(kIniFile, QSettings::IniFormat);
    m_record = new AppInfoRecord;
    AppInfoRecord &r = *m_record;
    r.app_path = m_settings->value(QStringLiteral("app_path"), QVariant()).toString();
    r.app_name = m_settings->value(QStringLiteral("app_name"), QVariant()).toString();
    r.link_file_name = m_settings->value(QStringLiteral("link_file_name"), QVariant()).toString();
    r.is_modify_link = m_settings->value(QStringLiteral("is_modify_link"), QVariant()).toBool();
    r.is_modify_app_ico =
        m_settings->value(QStringLiteral("is_modify_app_ico"), QVariant()).toBool();
    r.ico_name = m_settings->value(QStringLiteral("ico_name"), QVariant()).toString();
    r.ico_md5 = m_settings->value(QStringLiteral("ico_md5"), QVariant()).toString();
    r.app_path = toStandardizePath(r.app_path);
    r.appPathName = r.app_path + r.app_name;
}

QString ModifyAppConfig::appPath() const
{
    return m_record->app_path;
}
QString ModifyAppConfig::appName() const
{
    return m_record->app_name;
}
QString ModifyAppConfig::appPathName() const
{
    return m_record->appPathName;
}
QString ModifyAppConfig::lnkName() const
{
    return m_record->link_file_name;
}
bool ModifyAppConfig::isModifyLink() const
{
    return m_record->is_modify_link;
}
bool ModifyAppConfig::isModifyAppIco() const
{
    return m_record->is_modify_app_ico;
}

QString ModifyAppConfig::lnkIcon() const
{
    return iconPathFor(m_record->ico_name);
}

QString ModifyAppConfig::appIco() const
{
    return lnkIcon();
}

void ModifyAppConfig::setAppPathName(const QString &path)
{
    m_record->appPathName = QDir::toNativeSeparators(path);
    const QFileInfo info(m_record->appPathName);
    m_record->app_path = toStandardizePath(info.absolutePath());
    m_record->app_name = info.fileName();
}

void ModifyAppConfig::setAppPath(const QString &path)
{
    m_record->app_path = toStandardizePath(path);
    m_record->appPathName = m_record->app_path + m_record->app_name;
}

void ModifyAppConfig::setAppName(const QString &name)
{
    m_record->app_name = name;
    m_record->appPathName = m_record->app_path + m_record->app_name;
}

void ModifyAppConfig::setLnkName(const QString &name)
{
    m_record->link_file_name = name;
}
void ModifyAppConfig::setModifyLink(bool modify)
{
    m_record->is_modify_link = modify;
}
void ModifyAppConfig::setModifyAppIco(bool modify)
{
    m_record->is_modify_app_ico = modify;
}

void ModifyAppConfig::sync()
{
    const AppInfoRecord &r = *m_record;
    m_settings->setValue(QStringLiteral("app_path"), r.app_path);
    m_settings->setValue(QStringLiteral("app_name"), r.app_name);
    m_settings->setValue(QStringLiteral("link_file_name"), r.link_file_name);
    m_settings->setValue(QStringLiteral("is_modify_link"), r.is_modify_link);
    m_settings->setValue(QStringLiteral("is_modify_app_ico"), r.is_modify_app_ico);
    m_settings->setValue(QStringLiteral("ico_name"), r.ico_name);
    m_settings->sync();
}

QString ModifyAppConfig::toStandardizePath(QString path)
{
    return kvt::settings::standardFolder(std::move(path));
}

// Icon files. The new file is written completely under its new name before ico_name
// moves to it and older icons are removed, so a failed write never loses the icon in use.
// The store and its sweep hold the settings folder's lock: another process's sweep must
// not remove the file just written, nor this sweep the one another process now uses.

void ModifyAppConfig::saveIco(const QPixmap &pixmap)
{
    m_record->icon_store_failed = true;
    kvt::settings::SettingsLock lock(QFileInfo(m_settings->fileName()).absolutePath());
    if (!mayStoreIcon(*m_settings, &lock))
        return;
    const QString previous = m_record->ico_name;
    updateIconName();
    if (!kvt::settings::writeIconFromPixmap(pixmap, lnkIcon())) {
        m_record->ico_name = previous;
        return;
    }
    removeOldAppIco();
    m_record->icon_store_failed = false;
}

void ModifyAppConfig::saveIco(const QString &sourcePath)
{
    m_record->icon_store_failed = true;
    kvt::settings::SettingsLock lock(QFileInfo(m_settings->fileName()).absolutePath());
    if (!mayStoreIcon(*m_settings, &lock))
        return;
    const QString previous = m_record->ico_name;
    updateIconName();
    if (!kvt::settings::writeIconCopy(sourcePath, lnkIcon())) {
        m_record->ico_name = previous;
        return;
    }
    removeOldAppIco();
    m_record->icon_store_failed = false;
}

void ModifyAppConfig::updateIconName()
{
    QString name = QUuid::createUuid().toString();
    name.remove(QLatin1Char('{')).remove(QLatin1Char('}')).remove(QLatin1Char('-'));
    m_record->ico_name = name + kIconSuffix;
}

void ModifyAppConfig::removeOldAppIco()
{
    const QFileInfo current(lnkIcon());
    const QDir dir(current.absolutePath());
    const QFileInfoList entries = dir.entryInfoList(QDir::Files);
    for (const QFileInfo &entry : entries) {
        if (entry.fileName() != current.fileName()
            && entry.fileName().endsWith(kIconSuffix, Qt::CaseSensitive))
            QFile::remove(entry.absoluteFilePath());
    }
}

QString ModifyAppConfig::GetMd5(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

bool ModifyAppConfig::comparisonIcoMd5(const QString &md5)
{
    pendingIcoMd5 = md5;
    return pendingIcoMd5 == m_record->ico_md5;
}

void ModifyAppConfig::saveMd5()
{
    if (m_record->icon_store_failed) {
        qCWarning(lcKvtSettings) << "the fingerprint was not saved: the last icon was not stored";
        return;
    }
    m_record->ico_md5 = pendingIcoMd5;
    m_settings->setValue(QStringLiteral("ico_md5"), pendingIcoMd5);
}

void ModifyAppConfig::startModifyAppIcoAssistant() const { }

} // namespace KVT_MODIFYAPPIINFOBASE_MODULE
