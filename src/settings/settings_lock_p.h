// SPDX-License-Identifier: MIT
// The lock that serializes changes to the settings of one folder across processes, and the
// one way every writer changes them: lock, check that the file can be written, change,
// save, check that the save reached the file (the library's icon store and the tool's
// commands alike).
#pragma once

#include <QtCore/QString>

#include <functional>
#include <memory>

class QLockFile;

namespace kvt::settings {

// Name of the lock file beside "AppInfo.ini" (not QSettings' own "AppInfo.ini.lock").
inline constexpr char kLockFileName[] = "AppInfo.ini.kvt-lock";
// How long a change waits for another process to finish its own.
constexpr int kLockTimeoutMs = 5000;
// A lock file that cannot be read, or that names another host, is taken over once it is
// this old; one naming a live process on this host never is (a long write is not a dead
// one), one naming a process that has ended at once.
constexpr int kStaleLockMs = 30000;

// Takes the lock file of `folder`. When this process already holds it (a caller holding it
// around a library call), the lock is shared instead of waited for: QLockFile is not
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
    // Why lock() failed, as one clause.
    QString errorString() const { return m_error; }
    // After lock(): the stale lock file it removed to get there, as a clause; else empty.
    QString takenOver() const { return m_takenOver; }

private:
    enum class Holder { Us, LeftWithOurNumber, Stale, Other };
    Holder holder(QString *what) const;
    bool takeOver();
    bool giveUp(bool busy, const QString &why);
    QString busyText() const;

    QString m_path;
    std::unique_ptr<QLockFile> m_file;
    bool m_held = false;
    bool m_owner = false;
    bool m_busy = false;
    QString m_error;
    QString m_takenOver;
};

// One change of the settings file at `iniPath` under its folder's lock.
class LockedChange
{
public:
    struct Error
    {
        QString what; // "cannot change the settings", "the settings were not saved in ..."
        QString why;
        bool busy = false; // another process or thread holds the lock
    };

    explicit LockedChange(const QString &iniPath);

    // Takes the lock and checks that the file can then be saved; false with error().
    bool begin(int timeoutMs = kLockTimeoutMs, bool (*keepWaiting)() = nullptr);
    // Runs `flush` (the caller's QSettings::sync) and checks that the file took it; false
    // with error().
    bool save(const std::function<void()> &flush);
    // Releases the lock (also when destroyed).
    void end() { m_lock.unlock(); }
    const Error &error() const { return m_error; }
    // The stale lock begin() took over, as a clause; else empty.
    QString takenOver() const { return m_lock.takenOver(); }

private:
    QString m_iniPath;
    SettingsLock m_lock;
    Error m_error;
};

// The largest settings file read: far above what seven keys take, far below what makes
// every run slow or a value a memory bomb.
constexpr qint64 kMaxSettingsBytes = 1 << 20;

// Why the settings file at `iniPath` is not read (too large), as a clause; empty when it
// may be (also when it does not exist).
QString settingsFileProblem(const QString &iniPath);

// What keeps "AppInfo.ini" at `iniPath` from being saved (the file, its folder, the space
// for the replacement QSettings writes beside it), as text for the user; empty when
// nothing does. Probes with a small temporary file that it removes again.
QString settingsWriteProblem(const QString &iniPath);

// What keeps a file from being written into `folder` (created when missing), probing with
// `bytes` bytes; empty when nothing does.
QString folderWriteProblem(const QString &folder, qint64 bytes);

} // namespace kvt::settings
