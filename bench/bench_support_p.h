// SPDX-License-Identifier: MIT
// Helpers shared by the benchmarks: peak memory, a one-image icon group, timed child runs.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QStringList>

#include <algorithm>
#include <unistd.h>
#include <vector>

namespace kvt::bench {

// The process's peak resident memory in kB, or -1.
inline qint64 highWaterKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// An RT_GROUP_ICON naming one 32x32 image of imageSize bytes with id 1.
inline QByteArray iconGroup(quint32 imageSize)
{
    QByteArray g(20, '\0');
    g[2] = 1;
    g[4] = 1;
    g[6] = 32;
    g[7] = 32;
    g[10] = 1;
    g[12] = 32;
    for (int i = 0; i < 4; ++i)
        g[14 + i] = char(imageSize >> (8 * i));
    g[18] = 1;
    return g;
}

// Wall time of one run in ms, or -1 when it failed. Dirty pages are flushed first.
inline double run(const QString &program, const QStringList &args,
                  const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    ::sync();
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    p.waitForFinished(-1);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return -1;
    return double(t.nsecsElapsed()) / 1e6;
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

} // namespace kvt::bench
