// SPDX-License-Identifier: MIT
#include "settings/settings_lock_p.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLockFile>
#include <QtCore/QRecursiveMutex>
#include <QtCore/QTemporaryFile>
#include <QtCore/QThread>
#include <QtCore/QVariant>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <unistd.h>
#endif

namespace kvt::settings {

namespace {
constexpr int kStepMs = 50;

// Threads of one process share the lock file's owner; they take turns here first.
QRecursiveMutex &processTurn()
{
    static QRecursiveMutex *turn = new QRecursiveMutex; // outlives every static holder
    return *turn;
}

QString nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// The lock files this process holds, kept on the application object: the library and a
// host linked with its own copy of this code share Qt, not this file's statics.
constexpr char kHeldProperty[] = "_kvt_settings_locks";

QStringList heldPaths()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app ? app->property(kHeldProperty).toStringList() : QStringList();
}

void setHeld(const QString &path, bool held)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    QStringList paths = app->property(kHeldProperty).toStringList();
    if (held)
        paths.append(path);
    else
        paths.removeOne(path);
    app->setProperty(kHeldProperty, paths);
}
} // namespace

SettingsLock::SettingsLock(const QString &folder)
    : m_path(QDir(folder).absoluteFilePath(QLatin1String(kLockFileName)))
{
}

SettingsLock::~SettingsLock()
{
    unlock();
}

SettingsLock::Holder SettingsLock::holderInThisProcess() const
{
    if (heldPaths().contains(m_path))
        return Holder::Us;
    qint64 pid = 0;
    QString host, app;
    if (m_file->getLockInfo(&pid, &host, &app) && pid == QCoreApplication::applicationPid())
        return Holder::Nobody;
    return Holder::Other;
}

bool SettingsLock::lock(int timeoutMs, bool (*keepWaiting)())
{
    if (m_held)
        return true;
    m_error.clear();
    m_busy = false;
    QRecursiveMutex &turn = processTurn();
    int waited = 0;
    while (!turn.tryLock(kStepMs)) {
        waited += kStepMs;
        if (waited >= timeoutMs || (keepWaiting && !keepWaiting())) {
            m_error = QStringLiteral("another thread of this process is changing the settings");
            m_busy = true;
            return false;
        }
    }
    m_file.reset(new QLockFile(m_path));
    m_file->setStaleLockTime(0); // a long write is not a dead one; a dead owner is found by its pid
    for (;;) {
        if (m_file->tryLock(0)) {
            m_owner = true;
            setHeld(m_path, true);
            break;
        }
        const QLockFile::LockError error = m_file->error();
        if (error == QLockFile::LockFailedError) {
            const Holder holder = holderInThisProcess();
            if (holder == Holder::Us)
                break;
            // A file naming this process: left by a dead one that had our number, which can
            // be removed, or held through a handle of ours that no holder here registered.
            if (holder == Holder::Nobody) {
                if (m_file->removeStaleLockFile())
                    continue;
                break;
            }
        }
        if (error == QLockFile::LockFailedError && waited < timeoutMs
            && !(keepWaiting && !keepWaiting())) {
            QThread::msleep(kStepMs);
            waited += kStepMs;
            continue;
        }
        if (error == QLockFile::LockFailedError) {
            m_busy = true;
            qint64 pid = 0;
            QString host, app;
            m_file->getLockInfo(&pid, &host, &app);
            m_error = QStringLiteral("another program (%1, process %2) is changing the settings "
                                     "in %3; try again when it is done")
                          .arg(QFileInfo(app).fileName().isEmpty() ? QStringLiteral("unknown")
                                                                   : QFileInfo(app).fileName())
                          .arg(pid)
                          .arg(nativePath(QFileInfo(m_path).absolutePath()));
        } else {
            const QString why = folderWriteProblem(QFileInfo(m_path).absolutePath(), 0);
            m_error =
                QStringLiteral("cannot create the lock file %1: %2")
                    .arg(nativePath(m_path),
                         why.isEmpty() ? QStringLiteral("the folder cannot be written") : why);
        }
        m_file.reset();
        turn.unlock();
        return false;
    }
    m_held = true;
    return true;
}

void SettingsLock::unlock()
{
    if (!m_held)
        return;
    if (m_owner) {
        setHeld(m_path, false);
        m_file->unlock();
    }
    m_file.reset();
    m_held = false;
    m_owner = false;
    processTurn().unlock();
}

QString folderWriteProblem(const QString &folder, qint64 bytes)
{
    // A missing folder is probed at the nearest folder that exists, where it would be made.
    QFileInfo info(QFileInfo(folder).absoluteFilePath());
    while (!info.exists() && info.absolutePath() != info.absoluteFilePath())
        info.setFile(info.absolutePath());
    if (!info.isDir())
        return QStringLiteral("%1 is not a folder").arg(nativePath(info.absoluteFilePath()));
    QTemporaryFile probe(
        QDir(info.absoluteFilePath()).absoluteFilePath(QStringLiteral(".kvt-probe-XXXXXX")));
    if (!probe.open())
        return probe.errorString();
    if (bytes > 0) {
        const QByteArray block(int(qMin<qint64>(bytes, 1 << 20)), '\0');
        for (qint64 left = bytes; left > 0; left -= block.size()) {
            const qint64 n = qMin<qint64>(left, block.size());
            if (probe.write(block.constData(), n) != n)
                return probe.errorString();
        }
        if (!probe.flush())
            return probe.errorString();
#ifdef Q_OS_UNIX
        if (::fsync(probe.handle()) != 0)
            return QString::fromLocal8Bit(std::strerror(errno));
#endif
    }
    return QString();
}

QString settingsWriteProblem(const QString &iniPath)
{
    const QFileInfo info(iniPath);
    if (info.isDir())
        return QStringLiteral("%1 is a folder").arg(nativePath(info.absoluteFilePath()));
    if (info.exists()) {
        QFile file(info.absoluteFilePath());
        if (!file.open(QIODevice::ReadWrite)) // no truncation: nothing changes
            return QStringLiteral("the file cannot be written (%1)").arg(file.errorString());
    }
    // QSettings writes a whole new file beside the old one and renames it.
    const QString why =
        folderWriteProblem(info.absolutePath(), qMax<qint64>(info.size(), 0) + 4096);
    return why.isEmpty() ? why : QStringLiteral("its folder cannot be written (%1)").arg(why);
}

} // namespace kvt::settings
