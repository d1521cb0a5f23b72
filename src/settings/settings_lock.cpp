// SPDX-License-Identifier: MIT
#include "settings/settings_lock_p.h"

#include "platform/held_retry_p.h"
#include "platform/paths_p.h"
#include "platform/replace_whole_p.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLockFile>
#include <QtCore/QRecursiveMutex>
#include <QtCore/QSettings>
#include <QtCore/QSysInfo>
#include <QtCore/QTemporaryFile>
#include <QtCore/QThread>

namespace kvt::settings {

namespace {
constexpr int kStepMs = 50;

// Threads of one process share the lock file's owner; they take turns here first.
QRecursiveMutex &processTurn()
{
    static QRecursiveMutex *turn = new QRecursiveMutex; // outlives every static holder
    return *turn;
}

// The lock files this process holds, used only while holding processTurn().
QStringList &heldHere()
{
    static QStringList *held = new QStringList; // outlives every static holder
    return *held;
}

// The wait for a lock: up to a time, and while the caller wants to.
struct Wait
{
    int timeoutMs;
    bool (*keepWaiting)();
    int waited = 0;

    // Counts a step of kStepMs already waited; false when the wait is over.
    bool stepped()
    {
        waited += kStepMs;
        return waited < timeoutMs && !(keepWaiting && !keepWaiting());
    }
};
} // namespace

SettingsLock::SettingsLock(const QString &folder)
    : m_path(QDir(folder).absoluteFilePath(QLatin1String(kLockFileName)))
{
}

SettingsLock::~SettingsLock()
{
    unlock();
}

// Who holds the lock file that QLockFile found in place (QLockFile itself takes over one
// that names an ended process of this host). `what` describes a stale one.
SettingsLock::Holder SettingsLock::holder(QString *what) const
{
    if (heldHere().contains(m_path))
        return Holder::Us;
    const QFileInfo file(m_path);
    const qint64 ageMs = qAbs(file.lastModified().msecsTo(QDateTime::currentDateTime()));
    const QString age = QStringLiteral("%1 s old").arg(ageMs / 1000);
    qint64 pid = 0;
    QString host, app;
    if (!m_file->getLockInfo(&pid, &host, &app)) {
        *what = QStringLiteral("the unreadable lock file %1 (%2, %3)")
                    .arg(platform::shownPath(m_path),
                         file.size() == 0 ? QStringLiteral("empty") : QStringLiteral("not a lock"),
                         age);
        return ageMs > kStaleLockMs ? Holder::Stale : Holder::Other;
    }
    if (!host.isEmpty() && host != QSysInfo::machineHostName()) {
        *what = QStringLiteral("the lock file %1 of process %2 on the host %3 (%4)")
                    .arg(platform::shownPath(m_path))
                    .arg(pid)
                    .arg(host, age);
        return ageMs > kStaleLockMs ? Holder::Stale : Holder::Other;
    }
    // Left by an ended process that had our number, or held through a handle of ours
    // that no holder here registered.
    if (pid == QCoreApplication::applicationPid())
        return Holder::LeftWithOurNumber;
    return Holder::Other;
}

// Removes a stale lock file, one process at a time as QLockFile does, and only if it is
// still stale then: another process may have just taken it over and made its own.
bool SettingsLock::takeOver()
{
    QLockFile guard(m_path + QStringLiteral(".rmlock"));
    if (!guard.tryLock(0))
        return false;
    QString what;
    if (holder(&what) != Holder::Stale || !QFile::remove(m_path))
        return false;
    m_takenOver = QStringLiteral("took over %1").arg(what);
    return true;
}

bool SettingsLock::giveUp(bool busy, const QString &why)
{
    m_busy = busy;
    m_error = why;
    m_file.reset();
    processTurn().unlock();
    return false;
}

bool SettingsLock::lock(int timeoutMs, bool (*keepWaiting)())
{
    if (m_held)
        return true;
    m_error.clear();
    m_takenOver.clear();
    m_busy = false;
    Wait wait {timeoutMs, keepWaiting};
    while (!processTurn().tryLock(kStepMs)) {
        if (!wait.stepped()) {
            m_busy = true;
            m_error = QStringLiteral("another thread of this process is changing the settings");
            return false;
        }
    }
    m_file.reset(new QLockFile(m_path));
    m_file->setStaleLockTime(0); // staleness is decided in holder()
    for (;;) {
        if (m_file->tryLock(0)) {
            m_owner = true;
            heldHere().append(m_path);
            m_held = true;
            return true;
        }
        QString what;
        switch (m_file->error()) {
        case QLockFile::LockFailedError:
            switch (holder(&what)) {
            case Holder::Us:
                m_held = true; // shared with the holder in this process
                return true;
            case Holder::LeftWithOurNumber:
                if (m_file->removeStaleLockFile())
                    continue;
                m_held = true;
                return true;
            case Holder::Stale:
                if (takeOver())
                    continue;
                break;
            case Holder::Other:
                break;
            }
            if (wait.stepped()) {
                QThread::msleep(kStepMs);
                continue;
            }
            return giveUp(true, busyText());
        case QLockFile::NoError:
        case QLockFile::PermissionError:
        case QLockFile::UnknownError:
            break;
        }
        const QString why = folderWriteProblem(QFileInfo(m_path).absolutePath(), 0);
        return giveUp(
            false, QStringLiteral("cannot create the lock file %1: %2")
                       .arg(platform::shownPath(m_path),
                            why.isEmpty() ? QStringLiteral("the folder cannot be written") : why));
    }
}

QString SettingsLock::busyText() const
{
    qint64 pid = 0;
    QString host, app;
    m_file->getLockInfo(&pid, &host, &app);
    const QString name = QFileInfo(app).fileName();
    return QStringLiteral("another program (%1, process %2) is changing the settings in %3; try "
                          "again when it is done")
        .arg(name.isEmpty() ? QStringLiteral("unknown") : name)
        .arg(pid)
        .arg(platform::shownPath(QFileInfo(m_path).absolutePath()));
}

void SettingsLock::unlock()
{
    if (!m_held)
        return;
    if (m_owner) {
        heldHere().removeOne(m_path);
        m_file->unlock();
    }
    m_file.reset();
    m_held = false;
    m_owner = false;
    processTurn().unlock();
}

LockedChange::LockedChange(const QString &iniPath)
    : m_iniPath(QFileInfo(iniPath).absoluteFilePath())
    , m_lock(QFileInfo(iniPath).absolutePath())
{
}

bool LockedChange::begin(int timeoutMs, bool (*keepWaiting)())
{
    const QString cannotSave =
        QStringLiteral("cannot save the settings in %1").arg(platform::shownPath(m_iniPath));
    if (const QString tooLarge = settingsFileProblem(m_iniPath); !tooLarge.isEmpty()) {
        m_error = {QStringLiteral("cannot read the settings"), tooLarge, false};
        return false;
    }
    // A per-user place's folder is made by its first change.
    if (const QString folder = QFileInfo(m_iniPath).absolutePath(); !QFileInfo(folder).isDir())
        QDir().mkpath(folder);
    if (!m_lock.lock(timeoutMs, keepWaiting)) {
        if (m_lock.isBusy()) {
            m_error = {QStringLiteral("cannot change the settings"), m_lock.errorString(), true};
        } else {
            const QString why = settingsWriteProblem(m_iniPath);
            m_error = {cannotSave, why.isEmpty() ? m_lock.errorString() : why, false};
        }
        return false;
    }
    const QString why = settingsWriteProblem(m_iniPath);
    if (why.isEmpty())
        return true;
    m_error = {cannotSave, why, false};
    m_lock.unlock();
    return false;
}

namespace {
// The file's bytes and time, as another process's settings object may hold them.
struct Version
{
    QByteArray bytes;
    QDateTime modified;
    bool exists = false;
};

Version versionOf(const QString &path)
{
    Version v;
    QFile file(path);
    const QFileInfo info(path);
    if (info.isFile() && info.size() <= kMaxSettingsBytes && file.open(QIODevice::ReadOnly)) {
        v.bytes = file.readAll();
        v.modified = info.lastModified();
        v.exists = true;
    }
    return v;
}

// A settings object of another process reads the file again only when its size or time
// changed: a rewrite of the same size within one tick of the file system's clock (or of
// a file carrying a later time) would go unseen, and that object's next save would put
// its older values back over the newer ones. A save that rewrote the file therefore
// leaves it later than the version before (times only ever move forward), in steps a
// coarse file system can hold.
void markNewer(const QString &path, const Version &before)
{
    if (!before.exists || !before.modified.isValid())
        return;
    const Version after = versionOf(path);
    const bool rewritten = after.bytes != before.bytes || after.modified != before.modified;
    if (!after.exists || !rewritten || after.modified > before.modified)
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return;
    for (const qint64 stepMs : {1, 10, 100, 1000, 2000, 4000}) {
        if (!file.setFileTime(before.modified.addMSecs(stepMs), QFileDevice::FileModificationTime))
            return;
        if (QFileInfo(path).lastModified() > before.modified)
            return;
    }
}
} // namespace

bool LockedChange::save(const std::function<void()> &flush)
{
    const Version before = versionOf(m_iniPath);
    flush();
    // Settings objects on one file share its state in a process: a save that did not
    // take is tried again here, and its status tells (a new probe each time: a settings
    // object keeps the first error it met). On Windows the replacing rename fails while
    // another process reads the file, for as long as that read lasts: the save is tried
    // again for a while when nothing else keeps the file from being written.
    QString why;
    const platform::Attempt saved = platform::retryWhileHeld(
        [&] {
            QSettings probe(m_iniPath, QSettings::IniFormat);
            probe.sync();
            if (probe.status() != QSettings::AccessError)
                return platform::Attempt::Done;
            why = settingsWriteProblem(m_iniPath);
            return why.isEmpty() ? platform::Attempt::Held : platform::Attempt::Failed;
        },
        platform::readerWaitMs());
    if (saved == platform::Attempt::Done) {
        markNewer(m_iniPath, before);
        return true;
    }
    m_error = {
        QStringLiteral("the settings were not saved in %1").arg(platform::shownPath(m_iniPath)),
        why.isEmpty() ? QStringLiteral("the file cannot be written") : why, false};
    return false;
}

QString folderWriteProblem(const QString &folder, qint64 bytes)
{
    // A missing folder is probed at the nearest folder that exists, where it would be made.
    QFileInfo info(QFileInfo(folder).absoluteFilePath());
    while (!info.exists() && info.absolutePath() != info.absoluteFilePath())
        info.setFile(info.absolutePath());
    if (!info.isDir())
        return QStringLiteral("%1 is not a folder")
            .arg(platform::shownPath(info.absoluteFilePath()));
    QTemporaryFile probe(
        QDir(info.absoluteFilePath()).absoluteFilePath(QStringLiteral(".kvt-probe-XXXXXX")));
    if (!probe.open())
        return probe.errorString();
    if (bytes > 0) {
        const QByteArray block(int(qMin<qint64>(bytes, 1 << 20)), '\0');
        for (qint64 left = bytes; left > 0;) {
            // A short write is not an error yet; the next write of the rest says why.
            const qint64 n = probe.write(block.constData(), qMin<qint64>(left, block.size()));
            if (n <= 0)
                return probe.errorString();
            left -= n;
        }
        if (!probe.flush())
            return probe.errorString();
        if (const QString why = platform::syncToDisk(probe); !why.isEmpty())
            return why;
    }
    return QString();
}

QString settingsFileProblem(const QString &iniPath)
{
    const QFileInfo info(iniPath);
    // A folder whose name is not valid in the file name encoding (UTF-8) reaches Qt with
    // replacement characters: that name leads nowhere, so nothing in it can be opened.
    const QString folder = info.absolutePath();
    if (folder.contains(QChar::ReplacementCharacter) && !QFileInfo(folder).isDir())
        return QStringLiteral("the name of the folder %1 is not valid UTF-8, the file name "
                              "encoding, so nothing in it can be opened; rename the folder")
            .arg(platform::shownPath(folder));
    if (!info.isFile() || info.size() <= kMaxSettingsBytes)
        return QString();
    return QStringLiteral("%1 is %2 KiB, more than the %3 KiB a settings file may be; it was "
                          "left as it is")
        .arg(platform::shownPath(info.absoluteFilePath()))
        .arg((info.size() + 1023) / 1024)
        .arg(kMaxSettingsBytes / 1024);
}

QString settingsWriteProblem(const QString &iniPath)
{
    const QFileInfo info(iniPath);
    if (info.isDir())
        return QStringLiteral("%1 is a folder").arg(platform::shownPath(info.absoluteFilePath()));
    if (info.exists()) {
        QFile file(info.absoluteFilePath());
        // No truncation: nothing changes. Another process reading or replacing the file
        // holds it only for a moment on Windows: the open is tried again meanwhile.
        const platform::Attempt opened = platform::retryWhileHeld(
            [&] {
                if (file.open(QIODevice::ReadWrite))
                    return platform::Attempt::Done;
                return platform::heldForAMoment(info.absoluteFilePath())
                           ? platform::Attempt::Held
                           : platform::Attempt::Failed;
            },
            platform::readerWaitMs());
        if (opened != platform::Attempt::Done)
            return QStringLiteral("the file cannot be written (%1)").arg(file.errorString());
    }
    // QSettings writes a whole new file beside the old one and renames it.
    const QString why =
        folderWriteProblem(info.absolutePath(), qMax<qint64>(info.size(), 0) + 4096);
    return why.isEmpty() ? why : QStringLiteral("its folder cannot be written (%1)").arg(why);
}

} // namespace kvt::settings
