// SPDX-License-Identifier: MIT
// Helpers shared by the benchmarks: their command line, peak memory, a one-image icon
// group, timed child runs, a loop-mounted XFS image that shares blocks.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QList>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QStorageInfo>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <unistd.h>
#include <vector>

namespace kvt::bench {

// One option of a benchmark's command line: "--name VALUE" into *value, or "--name" setting
// *flag.
struct Option
{
    Option(const char *optionName, QString *to)
        : name(optionName)
        , value(to)
    {
    }
    Option(const char *flagName, bool *to)
        : name(flagName)
        , flag(to)
    {
    }
    const char *name;
    QString *value = nullptr;
    bool *flag = nullptr;
};

// A benchmark's command line: the options, in any order, and sizes in MB. False, with a line
// on stderr, on an unknown option, an option without its value, or a size that is no number.
inline bool parseArguments(const QStringList &args, std::initializer_list<Option> options,
                           QList<qint64> *sizesMb)
{
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        const Option *known = nullptr;
        for (const Option &o : options)
            if (a == QLatin1String(o.name))
                known = &o;
        if (known && known->flag) {
            *known->flag = true;
        } else if (known && i + 1 < args.size()) {
            *known->value = args.at(++i);
        } else if (known) {
            std::fprintf(stderr, "%s needs a value\n", known->name);
            return false;
        } else {
            bool number = false;
            const qint64 mb = a.toLongLong(&number);
            if (!number || mb <= 0) {
                std::fprintf(stderr, "'%s' is neither an option nor a size in MB\n", qPrintable(a));
                return false;
            }
            sizesMb->append(mb);
        }
    }
    return true;
}

// Prints "usage: LINE" to stderr; returns the exit status of bad usage.
inline int usage(const char *line)
{
    std::fprintf(stderr, "usage: %s\n", line);
    return 2;
}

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

inline bool quiet(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A 4 GB XFS image that shares blocks, loop-mounted in dir; unmounted by the destructor,
// or by the signal handler when the run is interrupted.
inline QByteArray g_mountPoint;

inline void unmountOnSignal(int sig)
{
    if (!g_mountPoint.isEmpty()) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execlp("umount", "umount", "-l", g_mountPoint.constData(),
                     static_cast<char *>(nullptr));
            ::_exit(127);
        }
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

class Xfs
{
public:
    explicit Xfs(const QString &dir)
        : m_img(dir + QStringLiteral("/xfs.img"))
        , m_mnt(dir + QStringLiteral("/xfs"))
    {
        QFile f(m_img);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(qint64(4) << 30) || !QDir().mkpath(m_mnt))
            return;
        f.close();
        if (!quiet(QStringLiteral("mkfs.xfs"), {QStringLiteral("-q"), QStringLiteral("-m"),
                                                QStringLiteral("reflink=1"), m_img}))
            return;
        g_mountPoint = QFile::encodeName(m_mnt);
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            std::signal(sig, unmountOnSignal);
        m_ok = quiet(QStringLiteral("mount"),
                     {QStringLiteral("-o"), QStringLiteral("loop"), m_img, m_mnt});
        if (!m_ok)
            g_mountPoint.clear();
    }
    ~Xfs()
    {
        if (m_ok && !quiet(QStringLiteral("umount"), {m_mnt}))
            quiet(QStringLiteral("umount"), {QStringLiteral("-l"), m_mnt});
        g_mountPoint.clear();
        QFile::remove(m_img);
    }
    bool ok() const { return m_ok; }
    QString path() const { return m_mnt; }

private:
    QString m_img, m_mnt;
    bool m_ok = false;
};

// Appends `bytes` of a fixed pattern at f's position.
inline bool appendPattern(QFile &f, qint64 bytes)
{
    QByteArray chunk(1 << 20, '\0');
    for (int i = 0; i < chunk.size(); ++i)
        chunk[i] = char((i * 131 + 7) & 0xff);
    for (qint64 left = bytes; left > 0; left -= chunk.size())
        if (f.write(chunk.constData(), std::min<qint64>(left, chunk.size())) < 0)
            return false;
    return true;
}

// The MD5 of a file's bytes, or nothing.
inline QByteArray digest(const QString &path)
{
    QFile f(path);
    QCryptographicHash h(QCryptographicHash::Md5);
    return f.open(QIODevice::ReadOnly) && h.addData(&f) ? h.result() : QByteArray();
}

// A mounted XFS image in dir where wanted and possible; else none, and a line says so.
inline std::unique_ptr<Xfs> mountXfs(const QString &dir, bool wanted)
{
    if (!wanted)
        return nullptr;
    std::unique_ptr<Xfs> fs(new Xfs(dir));
    if (fs->ok())
        return fs;
    std::fprintf(stderr, "no XFS image could be mounted (root and loop devices needed); "
                         "measuring the folder's own file system only\n");
    return nullptr;
}

// Where a benchmark writes: a new folder in the working folder and, where wanted and
// possible, an XFS image that shares blocks mounted in it; both go with this object.
class Workspace
{
public:
    struct Place
    {
        QString path;
        QString fs; // the file system's name
        bool sharesBlocks = false; // the XFS image
    };

    explicit Workspace(bool xfs)
        : m_dir(QDir::currentPath() + QStringLiteral("/kvt-bench-XXXXXX"))
    {
        if (m_dir.isValid())
            m_xfs = mountXfs(m_dir.path(), xfs);
    }
    bool ok() const { return m_dir.isValid(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }
    // The XFS image first, where there is one, then the folder's own file system.
    std::vector<Place> places() const
    {
        std::vector<Place> out;
        if (m_xfs)
            out.push_back({m_xfs->path(), QStringLiteral("xfs"), true});
        out.push_back({m_dir.path(),
                       QString::fromLatin1(QStorageInfo(m_dir.path()).fileSystemType()), false});
        return out;
    }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<Xfs> m_xfs;
};

// How a benchmark input's checksum stands: valid, zero (as most linkers leave it), stale (4 KiB
// appended after it was made), early (made before the payload was appended), off (valid plus
// 0x1234).
enum class Sum { Valid, Zero, Stale, Early, Off };

inline const char *sumName(Sum c)
{
    switch (c) {
    case Sum::Valid:
        return "valid";
    case Sum::Zero:
        return "zero";
    case Sum::Stale:
        return "stale";
    case Sum::Early:
        return "early";
    case Sum::Off:
        return "off";
    }
    return "";
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

} // namespace kvt::bench
