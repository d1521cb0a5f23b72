// SPDX-License-Identifier: MIT
// A small file system of its own for a test: a full disk on demand.
#pragma once

#include "test_support_p.h"

#include <QtCore/QTemporaryDir>

namespace kvt::test {

// A small tmpfs mounted on a folder for the life of the object (root only).
class SmallDisk
{
public:
    explicit SmallDisk(int kib)
    {
        if (!m_dir.isValid())
            return;
        m_mounted =
            run(QStringLiteral("mount"),
                {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                 QStringLiteral("size=%1k").arg(kib), QStringLiteral("tmpfs"), m_dir.path()})
                .exitCode
            == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            run(QStringLiteral("umount"), {m_dir.path()});
    }
    bool isMounted() const { return m_mounted; }
    QString path() const { return m_dir.path(); }
    QString file(const QString &name) const { return m_dir.filePath(name); }
    // Fills the disk but for about `leaveKiB`.
    bool fill(int leaveKiB)
    {
        QFile f(file(QStringLiteral("filler")));
        if (!f.open(QIODevice::WriteOnly))
            return false;
        const QByteArray block(1024, 'f');
        while (f.write(block) == block.size() && f.flush())
            ;
        f.close();
        return f.resize(qMax<qint64>(0, f.size() - leaveKiB * 1024));
    }
    // Gives back what fill() took.
    void empty() { QFile::remove(file(QStringLiteral("filler"))); }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};

} // namespace kvt::test
