// SPDX-License-Identifier: MIT
#include <KVT_ModifyAppInfoBase.h>

#include "apply/shortcut_request_p.h"
#include "platform/paths_p.h"
#include "settings/app_info_record_p.h"
#include "settings/folder_form_p.h"
#include "settings/icon_store_p.h"
#include "settings/settings_lock_p.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUuid>

#include <functional>
#include <utility>

Q_LOGGING_CATEGORY(lcKvtSettings, "kvt.settings", QtWarningMsg)

namespace KVT_MODIFYAPPIINFOBASE_MODULE {

namespace {
const QString kIconSuffix = QStringLiteral("_app_ico.ico");

// The keys sync() stores, in its order.
enum Key { AppPath, AppName, LinkName, ModifyLink, ModifyIco, IcoName, KeyCount };

// Where the record holds a key's value, and what it last read or wrote of it: a text or a
// flag.
struct KeyField
{
    const char *key;
    QString AppInfoRecord::*text;
    QString AppInfoRecord::Stored::*storedText;
    bool AppInfoRecord::*flag;
    bool AppInfoRecord::Stored::*storedFlag;
};
using Stored = AppInfoRecord::Stored;
const KeyField kFields[KeyCount] = {
    {"app_path", &AppInfoRecord::app_path, &Stored::app_path, nullptr, nullptr},
    {"app_name", &AppInfoRecord::app_name, &Stored::app_name, nullptr, nullptr},
    {"link_file_name", &AppInfoRecord::link_file_name, &Stored::link_file_name, nullptr, nullptr},
    {"is_modify_link", nullptr, nullptr, &AppInfoRecord::is_modify_link, &Stored::is_modify_link},
    {"is_modify_app_ico", nullptr, nullptr, &AppInfoRecord::is_modify_app_ico,
     &Stored::is_modify_app_ico},
    {"ico_name", &AppInfoRecord::ico_name, &Stored::ico_name, nullptr, nullptr},
};

QVariant current(const AppInfoRecord &r, int key)
{
    const KeyField &f = kFields[key];
    return f.text ? QVariant(r.*f.text) : QVariant(r.*f.flag);
}

QVariant stored(const AppInfoRecord &r, int key)
{
    const KeyField &f = kFields[key];
    return f.text ? QVariant(r.stored.*f.storedText) : QVariant(r.stored.*f.storedFlag);
}

// The stored value of `key` becomes the current one: the file has it now.
void remember(AppInfoRecord &r, int key)
{
    const KeyField &f = kFields[key];
    if (f.text)
        r.stored.*f.storedText = r.*f.text;
    else
        r.stored.*f.storedFlag = r.*f.flag;
}

// Takes the file's value of a key this instance did not change (the folder standardised).
void adopt(AppInfoRecord &r, int key, const QVariant &v)
{
    const KeyField &f = kFields[key];
    if (key == AppPath)
        r.app_path = kvt::settings::standardFolder(v.toString());
    else if (f.text)
        r.*f.text = v.toString();
    else
        r.*f.flag = v.toBool();
}

// The settings as they are read: the file written, over "./AppInfo.ini" when that is
// another file (a per-user place); the file written wins key by key.
struct Layers
{
    QSettings &top;
    QSettings *under;

    void sync()
    {
        top.sync();
        if (under)
            under->sync();
    }
    bool contains(const QString &key) const
    {
        return top.contains(key) || (under && under->contains(key));
    }
    QVariant value(const QString &key) const
    {
        return under && !top.contains(key) ? under->value(key) : top.value(key);
    }
    // Neither file exists yet.
    bool fresh() const
    {
        return !QFileInfo::exists(top.fileName())
               && !(under && QFileInfo::exists(under->fileName()));
    }
};

Layers layersOf(QSettings &settings, AppInfoRecord &r)
{
    return Layers {settings, r.working.get()};
}

// Stores the keys in [first, last] that this instance changed since it last read or wrote
// the file (all of them into a file that does not exist yet, and missing keys whenever
// anything is written), and takes the file's values for the others: a save never undoes
// a change that another instance or process made and this one did not. A save that
// changes nothing leaves the file as it is.
void storeChanges(Layers settings, AppInfoRecord &r, int first, int last)
{
    settings.sync(); // the file as it is now
    bool anyChanged = false;
    for (int k = first; k <= last; ++k)
        anyChanged = anyChanged || current(r, k) != stored(r, k);
    const bool fresh = settings.fresh();
    const QString pathBefore = r.app_path + r.app_name;
    bool pathAdopted = false;
    for (int k = first; k <= last; ++k) {
        const QString key = QLatin1String(kFields[k].key);
        const bool changed = current(r, k) != stored(r, k);
        if (changed || fresh || (anyChanged && !settings.contains(key))) {
            settings.top.setValue(key, current(r, k));
        } else if (settings.contains(key)) {
            adopt(r, k, settings.value(key));
            pathAdopted = pathAdopted || k == AppPath || k == AppName;
        }
    }
    if (pathAdopted && r.app_path + r.app_name != pathBefore)
        r.appPathName = r.app_path + r.app_name;
    settings.sync();
    for (int k = first; k <= last; ++k)
        remember(r, k);
}

// Reports why a store did not start, or what it took over to start.
bool mayStore(kvt::settings::LockedChange &change)
{
    if (!change.begin()) {
        qCWarning(lcKvtSettings).noquote()
            << "the icon was not stored:" << change.error().what << ":" << change.error().why;
        return false;
    }
    if (!change.takenOver().isEmpty())
        qCWarning(lcKvtSettings).noquote() << change.takenOver();
    return true;
}

// The new icon name is saved within the store's lock, before older icons are swept: the
// file never names an icon another process's store has removed.
bool saveIconName(kvt::settings::LockedChange &change, QSettings &settings, AppInfoRecord &r)
{
    if (change.save([&] { storeChanges(layersOf(settings, r), r, IcoName, IcoName); }))
        return true;
    qCWarning(lcKvtSettings).noquote()
        << "the icon was not stored:" << change.error().what << ":" << change.error().why;
    return false;
}

// Removes the icon file of a store that did not complete, and takes back its name, also
// from the settings object where a failed save left it pending. A later sync() writes
// what is pending over the file, also over a name another process stored since: the name
// the file holds takes its place, saved at once while the lock is still held.
void undoStore(kvt::settings::LockedChange &change, QSettings &settings, AppInfoRecord &r,
               const QString &written, const QString &previous)
{
    kvt::settings::removeIconFile(written);
    const QString key = QLatin1String(kFields[IcoName].key);
    if (settings.value(key).toString() == r.ico_name) {
        const QString ini = settings.fileName();
        QTemporaryDir dir;
        const QString copy = dir.filePath(QStringLiteral("AppInfo.ini"));
        if (!QFileInfo(ini).isFile()) {
            settings.remove(key);
        } else if (dir.isValid() && QFile::copy(ini, copy)) {
            const QSettings saved(copy, QSettings::IniFormat);
            if (saved.contains(key))
                settings.setValue(key, saved.value(key));
            else
                settings.remove(key);
        } else {
            settings.setValue(key, previous);
        }
        change.save([&] { settings.sync(); });
    }
    r.ico_name = previous;
    r.stored.ico_name = previous;
}
// One store of an icon: a new name (`newName`), the file `write` makes under it, the name
// saved, and only then are older icons removed (`sweep`). On any failure the icon in use
// stays, and saveMd5 commits nothing.
void storeIcon(QSettings &settings, AppInfoRecord &r, const std::function<void()> &newName,
               const std::function<bool(const QString &)> &write,
               const std::function<void()> &sweep)
{
    r.icon_store_failed = true;
    kvt::settings::LockedChange change(settings.fileName());
    if (!mayStore(change))
        return;
    const QString previous = r.ico_name;
    newName();
    const QString path = r.place.iconPath(r.ico_name);
    if (!write(path) || !saveIconName(change, settings, r)) {
        undoStore(change, settings, r, path, previous);
        return;
    }
    sweep();
    r.icon_store_failed = false;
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
    m_record = new AppInfoRecord;
    AppInfoRecord &r = *m_record;
    r.place = kvt::settings::settingsPlace(QDir::currentPath());
    if (r.place.perUser) {
        m_settings = new QSettings(r.place.file, QSettings::IniFormat);
        r.working.reset(new QSettings(r.place.workingFile, QSettings::IniFormat));
    } else {
        // The working folder's file as always, named as always.
        m_settings =
            new QSettings(QStringLiteral("./") + QLatin1String(kvt::settings::kSettingsFileName),
                          QSettings::IniFormat);
    }
    const Layers read = layersOf(*m_settings, r);
    for (int k = AppPath; k < KeyCount; ++k) {
        adopt(r, k, read.value(QLatin1String(kFields[k].key)));
        remember(r, k);
    }
    r.ico_md5 = read.value(QStringLiteral("ico_md5")).toString();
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
    return m_record->place.iconPath(m_record->ico_name);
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

// Under the folder's lock, as every other change: the save marks a changed file newer than
// the version before it, which keeps other processes from saving what they read earlier
// over it, and that holds only while no save of ours runs outside the lock. Where the lock
// cannot be had (a folder that cannot be written, a holder past the wait) the record is
// still read and written as far as the file allows.
void ModifyAppConfig::sync()
{
    kvt::settings::LockedChange change(m_settings->fileName());
    const auto store = [this] {
        storeChanges(layersOf(*m_settings, *m_record), *m_record, AppPath, IcoName);
    };
    if (change.begin()) {
        change.save(store);
        return;
    }
    if (change.error().busy)
        qCWarning(lcKvtSettings).noquote()
            << "the settings were saved without their lock:" << change.error().why;
    store();
}

QString ModifyAppConfig::toStandardizePath(QString path)
{
    return kvt::settings::standardFolder(std::move(path));
}

// Icon files. The new file is written completely under its new name, the name is saved,
// and only then are older icons removed, so a failed store never loses the icon in use.
// All of it holds the settings folder's lock: another process's sweep must not remove the
// file just written, nor this sweep the one another process now uses.

void ModifyAppConfig::saveIco(const QPixmap &pixmap)
{
    storeIcon(
        *m_settings, *m_record, [this] { updateIconName(); },
        [&](const QString &to) { return kvt::settings::writeIconFromPixmap(pixmap, to); },
        [this] { removeOldAppIco(); });
}

void ModifyAppConfig::saveIco(const QString &sourcePath)
{
    storeIcon(
        *m_settings, *m_record, [this] { updateIconName(); },
        [&](const QString &to) { return kvt::settings::writeIconCopy(sourcePath, to); },
        [this] { removeOldAppIco(); });
}

void ModifyAppConfig::updateIconName()
{
    QString name = QUuid::createUuid().toString();
    name.remove(QLatin1Char('{')).remove(QLatin1Char('}')).remove(QLatin1Char('-'));
    m_record->ico_name = name + kIconSuffix;
}

void ModifyAppConfig::removeOldAppIco()
{
    // A shortcut re-pointed at an older icon (where the executable could not carry it)
    // would go blank: that one stays until the shortcut road points it elsewhere.
    const kvt::apply::OlderIconSweep sweep =
        kvt::apply::removeOlderIcons(lnkIcon(), kvt::apply::shortcutPlaces());
    for (int i = 0; i < sweep.notRemoved.size(); ++i)
        qCWarning(lcKvtSettings).noquote()
            << "the older icon" << kvt::platform::shownPath(sweep.notRemoved.at(i))
            << "could not be removed:" << sweep.why.at(i);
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
