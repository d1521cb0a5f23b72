// SPDX-License-Identifier: MIT
// KVT_ModifyAppInfoBase: lets a Qt application change how it presents itself: the
// settings in "./AppInfo.ini", a custom icon and its fingerprint, the icon resources of
// its Windows executable.
#pragma once

#include "kvt_modifyappinfobase_export.h"

#include <QtCore/QByteArray>
#include <QtCore/QSet>
#include <QtCore/QString>

class QSettings;
class QPixmap;

namespace KVT_MODIFYAPPIINFOBASE_MODULE {

struct AppInfoRecord;

/// The application's settings, kept in memory and in "./AppInfo.ini" (relative to the
/// working directory at construction). Setters change memory only; `sync` and the
/// destructor write the file. Failures are silent: a missing file gives the defaults.
class KVT_MODIFYAPPINFOBASE_EXPORT ModifyAppConfig
{
public:
    ModifyAppConfig();
    ~ModifyAppConfig();

    /// The process-wide instance, built on first use (thread-safe), destroyed at unload.
    static ModifyAppConfig &_instance();

    QString appPath() const; ///< folder of the executable, standardised
    QString appName() const; ///< file name of the executable
    QString appPathName() const; ///< full path of the executable
    QString lnkName() const; ///< wanted shortcut name
    QString lnkIcon() const; ///< absolute path of the current custom icon
    QString appIco() const; ///< same as lnkIcon()
    bool isModifyLink() const;
    bool isModifyAppIco() const;

    void setAppPathName(const QString &path);
    void setAppPath(const QString &path);
    void setAppName(const QString &name);
    void setLnkName(const QString &name);
    void setModifyLink(bool modify);
    void setModifyAppIco(bool modify);

    /// Writes the six stored keys and flushes the file.
    void sync();

    /// Native separators and exactly one trailing separator appended when missing.
    static QString toStandardizePath(QString path);

    /// Stores `pixmap` as a new 128x128 custom icon. On failure nothing changes.
    void saveIco(const QPixmap &pixmap);
    /// Stores a byte-for-byte copy of `sourcePath` as the new custom icon. On failure
    /// nothing changes.
    void saveIco(const QString &sourcePath);

    /// MD5 of `data`, 32 lowercase hexadecimal digits.
    static QString GetMd5(const QByteArray &data);
    /// Remembers `md5` as the candidate; true when it equals the stored fingerprint.
    bool comparisonIcoMd5(const QString &md5);
    /// Commits the last candidate as the stored fingerprint ("ico_md5").
    void saveMd5();
    void startModifyAppIcoAssistant() const;

private:
    void init();
    void updateIconName();
    void removeOldAppIco();

    ModifyAppConfig(const ModifyAppConfig &) = delete;
    ModifyAppConfig &operator=(const ModifyAppConfig &) = delete;

    AppInfoRecord *m_record = nullptr;
    QSettings *m_settings = nullptr;
    QString pendingIcoMd5;
};

/// Applies what the settings ask for to the executable.
class KVT_MODIFYAPPINFOBASE_EXPORT ModifyAppIconBase
{
public:
    /// The process-wide instance; reaches ModifyAppConfig::_instance() when first built.
    static ModifyAppIconBase &_instance();

    /// When the settings ask for an icon change: writes the first image of lnkIcon() into
    /// the executable appPathName() names and clears the request (in memory); a write that
    /// fails keeps it, an unreadable icon file ends it and is reported in a message box.
    /// With isModifyLink(), the shortcuts to the executable then show the stored icon
    /// while the executable does not carry it, and its own once it does. Nothing is
    /// returned.
    void modifyAppFileIcon();

    /// The shortcut change: not carried out by this library. Always false; reads and
    /// changes nothing.
    bool modifyAppLinkFileInfo();

private:
    /// Deletes the desktop shortcuts (at any depth) whose target is appPathName() and
    /// returns the desktop folder and the folders they were in.
    QSet<QString> getCreateLinkPath();
    /// The whole file at `path`, or an empty array.
    QByteArray read(const QString &path);

    ModifyAppIconBase();
    ~ModifyAppIconBase();
    ModifyAppIconBase(const ModifyAppIconBase &) = delete;
    ModifyAppIconBase &operator=(const ModifyAppIconBase &) = delete;

    QString desktopPath;
    ModifyAppConfig *config;
};

} // namespace KVT_MODIFYAPPIINFOBASE_MODULE
