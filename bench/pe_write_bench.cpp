// SPDX-License-Identifier: MIT
// Writing an icon into large executables: wall time as a ratio to `cp` of the same file in
// the same run; to `cp` followed by a flush of the copy (our writer flushes before its
// rename, plain `cp` leaves the data in the page cache); and to replacing an existing copy
// the same crash-safe way with shell tools (cp to a new name, sync it, mv it over the old
// copy, which frees the old file's blocks as our rename does). Also peak memory above the
// process's baseline. Medians of three runs.
//
//   kvt_bench_pe [--base EXE] [--restool EXE --wine WINE] [SIZE_MB...]   (default 1 100 1024)
//
// Each size is measured twice: the base executable padded with appended data, and with a
// large RT_RCDATA resource. The write runs in a child process (this program with --one) so
// its peak memory is its own. Every timed run starts with nothing left to write back, so
// it does not pay for the flushing of an earlier one. With --restool and --wine, Wine's own
// UpdateResourceW (driven by the test suite's restool.exe) is timed on the 100 MB appended
// input, in a private prefix made and warmed up beforehand.
#include "common/sample_executable_p.h"
#include "platform/resource_update_p.h"

#include "bench_support_p.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTextStream>

#include <QtCore/QProcessEnvironment>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

using kvt::bench::highWaterKb;
using kvt::bench::iconGroup;
using kvt::bench::median;
using kvt::bench::run;

// The measured operation, in the child: begin, two updates, commit.
int runOne(const QString &exe)
{
    const qint64 base = highWaterKb();
    const QByteArray image(4264, '\x5a');
    QElapsedTimer t;
    t.start();
    kvt::platform::ResourceUpdater u;
    const bool ok = u.begin(exe) && u.update(14, 1, 0, iconGroup(quint32(image.size())))
                    && u.update(3, 1, 0, image) && u.commit();
    const qint64 ns = t.nsecsElapsed();
    if (!ok) {
        std::fprintf(stderr, "%s\n", qPrintable(u.errorString()));
        return 1;
    }
    std::printf("%lld %lld\n", ns / 1000, highWaterKb() - base);
    return 0;
}

// A private Wine prefix with one persistent server, made and warmed up before anything is
// timed, so that a timed run costs what one program run costs in a prefix in daily use.
class WinePrefix
{
public:
    WinePrefix(const QString &wine, const QString &dir)
        : m_wine(wine)
    {
        const QString server = QFileInfo(wine).dir().filePath(QStringLiteral("wineserver"));
        m_server = QFileInfo::exists(server) ? server : QStringLiteral("wineserver");
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("WINEPREFIX"), dir + QStringLiteral("/prefix"));
        m_env.insert(QStringLiteral("HOME"), dir + QStringLiteral("/home"));
        m_env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
        m_env.insert(QStringLiteral("WINEDLLOVERRIDES"),
                     QStringLiteral("winemenubuilder.exe=d;mscoree=d;mshtml=d"));
        QDir().mkpath(dir + QStringLiteral("/home"));
        m_ok = quiet(m_server, {QStringLiteral("-p")})
               && quiet(m_wine, {QStringLiteral("wineboot"), QStringLiteral("--init")})
               && quiet(m_wine,
                        {QStringLiteral("cmd"), QStringLiteral("/c"), QStringLiteral("exit 0")});
    }
    ~WinePrefix() { quiet(m_server, {QStringLiteral("-k")}); }
    bool ok() const { return m_ok; }
    double time(const QStringList &args) const { return run(m_wine, args, m_env); }

private:
    // Wine's background processes outlive the run: they get no pipe of ours.
    bool quiet(const QString &program, const QStringList &args) const
    {
        QProcess p;
        p.setProcessEnvironment(m_env);
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start(program, args);
        return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit;
    }
    QString m_wine, m_server;
    QProcessEnvironment m_env;
    bool m_ok = false;
};

bool makeInput(const QString &base, const QString &out, qint64 bytes, bool asResource)
{
    QFile::remove(out);
    if (!QFile::copy(base, out))
        return false;
    QFile::setPermissions(out, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const qint64 pad = std::max<qint64>(0, bytes - QFileInfo(out).size());
    QByteArray chunk(1 << 20, '\0');
    for (int i = 0; i < chunk.size(); ++i)
        chunk[i] = char((i * 131 + 7) & 0xff);
    if (!asResource) {
        QFile f(out);
        if (!f.open(QIODevice::Append))
            return false;
        for (qint64 left = pad; left > 0; left -= chunk.size())
            f.write(chunk.constData(), std::min<qint64>(left, chunk.size()));
        return true;
    }
    // A large resource, written with our own writer.
    QByteArray big;
    big.reserve(int(pad));
    while (big.size() < pad)
        big.append(chunk.left(int(std::min<qint64>(pad - big.size(), chunk.size()))));
    kvt::platform::ResourceUpdater u;
    return u.begin(out) && u.update(10, 77, 0, big) && u.commit();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("--one"))
        return runOne(args.value(1));

    QString base, restool, wine;
    QList<qint64> sizesMb;
    if (!kvt::bench::parseArguments(
            args, {{"--base", &base}, {"--restool", &restool}, {"--wine", &wine}}, &sizesMb))
        return kvt::bench::usage(
            "kvt_bench_pe [--base EXE] [--restool EXE --wine WINE] [SIZE_MB...]");
    if (sizesMb.isEmpty())
        sizesMb = {1, 100, 1024};
    QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/kvt-bench-XXXXXX"));
    if (base.isEmpty()) {
        base = dir.filePath(QStringLiteral("sample.exe"));
        const auto b = kvt::pe::buildSampleExecutable();
        QFile f(base);
        if (!f.open(QIODevice::WriteOnly)
            || f.write(reinterpret_cast<const char *>(b.data()), qint64(b.size()))
                   != qint64(b.size()))
            return 1;
    }

    std::unique_ptr<WinePrefix> winePrefix;
    if (!restool.isEmpty() && !wine.isEmpty() && sizesMb.contains(100)) {
        winePrefix.reset(new WinePrefix(wine, dir.filePath(QStringLiteral("wine"))));
        if (!winePrefix->ok()) {
            std::fprintf(stderr, "the Wine prefix could not be made\n");
            winePrefix.reset();
        }
    }

    std::printf("%-9s %-9s %8s %11s %11s %9s %8s %13s %13s %8s %9s\n", "size", "padding", "cp ms",
                "cp+sync ms", "replace ms", "ours ms", "ours/cp", "ours/cp+sync", "ours/replace",
                "peak MB", "wine ms");
    for (qint64 mb : sizesMb) {
        for (bool asResource : {false, true}) {
            const QString input = dir.filePath(QStringLiteral("input.exe"));
            const QString copy = dir.filePath(QStringLiteral("copy.exe"));
            if (!makeInput(base, input, mb << 20, asResource)) {
                std::fprintf(stderr, "could not make the %lld MB input\n", mb);
                return 1;
            }
            std::vector<double> cp, cpSync, replace, ours, peak, wineMs;
            for (int round = 0; round < 3; ++round) {
                QFile::remove(copy);
                cp.push_back(run(QStringLiteral("cp"), {input, copy}));
                QFile::remove(copy);
                cpSync.push_back(
                    run(QStringLiteral("sh"),
                        {QStringLiteral("-c"), QStringLiteral("cp \"$0\" \"$1\" && sync \"$1\""),
                         input, copy}));
                // The copy is replaced by a new one; that one is the input of our write.
                replace.push_back(
                    run(QStringLiteral("sh"),
                        {QStringLiteral("-c"),
                         QStringLiteral(
                             "cp \"$0\" \"$1.new\" && sync \"$1.new\" && mv \"$1.new\" \"$1\""),
                         input, copy}));
                ::sync();
                QProcess p;
                p.start(app.applicationFilePath(), {QStringLiteral("--one"), copy});
                p.waitForFinished(-1);
                const QList<QByteArray> f = p.readAllStandardOutput().trimmed().split(' ');
                if (p.exitCode() != 0 || f.size() != 2) {
                    std::fprintf(stderr, "the write failed: %s\n",
                                 p.readAllStandardError().constData());
                    return 1;
                }
                ours.push_back(f[0].toDouble() / 1000.0);
                peak.push_back(f[1].toDouble() / 1024.0);
                if (winePrefix && mb == 100 && !asResource) {
                    QFile::remove(copy);
                    run(QStringLiteral("cp"), {input, copy});
                    const QString grp = dir.filePath(QStringLiteral("group.bin"));
                    const QString img = dir.filePath(QStringLiteral("image.bin"));
                    QFile g(grp), m(img);
                    if (g.open(QIODevice::WriteOnly) && m.open(QIODevice::WriteOnly)) {
                        g.write(iconGroup(4264));
                        m.write(QByteArray(4264, '\x5a'));
                    }
                    g.close();
                    m.close();
                    wineMs.push_back(winePrefix->time(
                        {restool, QStringLiteral("update"), copy, QStringLiteral("14"),
                         QStringLiteral("1"), QStringLiteral("0"), grp, QStringLiteral("3"),
                         QStringLiteral("1"), QStringLiteral("0"), img}));
                }
            }
            const double c = median(cp), cs = median(cpSync), r = median(replace), o = median(ours);
            if (*std::min_element(cp.begin(), cp.end()) < 0
                || *std::min_element(cpSync.begin(), cpSync.end()) < 0
                || *std::min_element(replace.begin(), replace.end()) < 0
                || (!wineMs.empty() && *std::min_element(wineMs.begin(), wineMs.end()) < 0)) {
                std::fprintf(stderr, "a reference run failed\n");
                return 1;
            }
            std::printf("%-9s %-9s %8.1f %11.1f %11.1f %9.1f %8.2f %13.2f %13.2f %8.2f %9s\n",
                        qPrintable(QStringLiteral("%1 MB").arg(mb)),
                        asResource ? "resource" : "appended", c, cs, r, o, o / c, o / cs, o / r,
                        *std::max_element(peak.begin(), peak.end()),
                        wineMs.empty() ? "-" : qPrintable(QString::number(median(wineMs), 'f', 1)));
            std::fflush(stdout);
            QFile::remove(copy);
            QFile::remove(input);
        }
    }
    return 0;
}
