// SPDX-License-Identifier: MIT
// The lock that serializes changes to the settings of one folder across processes: the
// icon store with its sweep, and a host's whole read-change-save of "AppInfo.ini".
#pragma once

#include <QtCore/QString>

#include <memory>

class QLockFile;

namespace kvt::settings {

// Name of the lock file beside "AppInfo.ini" (not QSettings' own "AppInfo.ini.lock").
inline constexpr char kLockFileName[] = "AppInfo.ini.kvt-lock";
// How long a change waits for another process to finish its own.
constexpr int kLockTimeoutMs = 5000;

// Takes the lock file of `folder`. When this process already holds it (a host holding it
// around a library call, say), the lock is shared instead of waited for: QLockFile is not
// recursive. Released when destroyed, if this object took it.
class SettingsLock
{
public:
    explicit SettingsLock(const QString &folder);
    ~SettingsLock();

    // Waits up to `timeoutMs`, in steps, for the lock; `keepWaiting` (may be null) is asked
    // between steps and stops the wait when it returns false.
    bool lock(int timeoutMs = kLockTimeoutMs, bool (*keepWaiting)() = nullptr);
    bool isHeld() const { return m_held; }
    // lock() failed because another process (or thread) holds the lock.
    bool isBusy() const { return m_busy; }
    void unlock();
    QString lockFilePath() const { return m_path; }
    // Why lock() failed, as one sentence without a final period.
    QString errorString() const { return m_error; }

private:
    enum class Holder { Us, Nobody, Other };
    // Who holds a lock file that names this process.
    Holder holderInThisProcess() const;

    QString m_path;
    std::unique_ptr<QLockFile> m_file;
    bool m_held = false;
    bool m_owner = false;
    bool m_busy = false;
    QString m_error;
};

// What keeps "AppInfo.ini" at `iniPath` from being saved (the file, its folder, the space
// for the replacement QSettings writes beside it), as text for the user; empty when
// nothing does. Probes with a small temporary file that it removes again.
QString settingsWriteProblem(const QString &iniPath);

// What keeps a file from being written into `folder` (created when missing), probing with
// `bytes` bytes; empty when nothing does.
QString folderWriteProblem(const QString &folder, qint64 bytes);

} // namespace kvt::settings
