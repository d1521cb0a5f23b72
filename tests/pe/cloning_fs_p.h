// SPDX-License-Identifier: MIT
// A file system that shares blocks between files, for the writer's tests.
#pragma once

#include "test_support_p.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <memory>

#include <unistd.h>

namespace kvt::test {

// A small XFS image that shares blocks between files (reflink), loop-mounted in a temporary
// folder for the tests that need such a file system, and unmounted again.
class CloningFs
{
public:
    ~CloningFs() { unmount(); }
    // Empty when mounted, else why it cannot be had here.
    QString mount()
    {
        if (::geteuid() != 0)
            return QStringLiteral("loop-mounting an XFS image needs root");
        if (!QFileInfo::exists(QStringLiteral("/dev/loop-control")))
            return QStringLiteral("there are no loop devices here");
        m_dir.reset(new QTemporaryDir);
        const QString img = m_dir->filePath(QStringLiteral("xfs.img"));
        QFile f(img);
        if (!m_dir->isValid() || !f.open(QIODevice::WriteOnly) || !f.resize(qint64(512) << 20))
            return QStringLiteral("no room for the XFS image");
        f.close();
        ProcessResult r =
            run(QStringLiteral("mkfs.xfs"),
                {QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("reflink=1"), img});
        if (r.exitCode != 0)
            return QStringLiteral("mkfs.xfs failed: %1")
                .arg(QString::fromLocal8Bit(r.err).trimmed());
        if (!QDir(m_dir->path()).mkdir(QStringLiteral("mnt")))
            return QStringLiteral("no mount point");
        r = run(QStringLiteral("mount"),
                {QStringLiteral("-o"), QStringLiteral("loop"), img, mountPoint()});
        if (r.exitCode != 0)
            return QStringLiteral("the XFS image cannot be mounted here: %1")
                .arg(QString::fromLocal8Bit(r.err).trimmed());
        m_mounted = true;
        return QString();
    }
    void unmount()
    {
        if (m_mounted && run(QStringLiteral("umount"), {mountPoint()}).exitCode != 0)
            run(QStringLiteral("umount"), {QStringLiteral("-l"), mountPoint()});
        m_mounted = false;
        m_dir.reset();
    }
    QString path() const { return m_mounted ? mountPoint() : QString(); }

private:
    QString mountPoint() const { return m_dir->filePath(QStringLiteral("mnt")); }
    std::unique_ptr<QTemporaryDir> m_dir;
    bool m_mounted = false;
};

} // namespace kvt::test
