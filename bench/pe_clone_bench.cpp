// SPDX-License-Identifier: MIT
// Writing an icon into large executables on a file system that shares blocks between files
// (XFS with reflink, made and loop-mounted here; needs root) and on the folder's own file
// system, against replacing the file the crash-safe way with shell tools: a full copy to a
// new name (`cp --reflink=never`; on XFS also `cp --reflink=always`), sync it, mv it over
// the old one. Our write is
// timed as it runs (sharing blocks where it can) and as the copying writer (as on a file
// system that shares nothing). Medians of five runs, ratios, peak memory above baseline.
//
//   kvt_bench_pe_clone --base EXE [--no-xfs] [SIZE_MB...]   (default 100 1024)
//
// Two layouts per size: the base executable with an appended payload, and the built-in
// sample program with a large data section before its resources (no checksum). Each input
// first gets an icon from our copying writer, so that its checksum is right, as after any
// earlier write;
// the appended layout is also measured with its checksum cleared (as most linkers leave
// it), made stale by 4 KiB appended after it, and made before the payload was appended (no
// longer fitting the length). The last column says whether our output is byte for byte the
// copying writer's, and the same as on the file system measured before (ext4 after xfs).
#include "common/sample_executable_p.h"
#include "platform/resource_update_p.h"
#include "platform/testing_p.h"

#include "bench_support_p.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

using kvt::bench::appendPattern;
using kvt::bench::digest;
using kvt::bench::highWaterKb;
using kvt::bench::iconGroup;
using kvt::bench::median;
using kvt::bench::run;
using kvt::bench::Sum;
using kvt::bench::sumName;

using kvt::platform::Cloning;

bool writeIcon(const QString &exe, int imageSize, QString *err)
{
    const QByteArray image(imageSize, '\x5a');
    kvt::platform::ResourceUpdater u;
    const bool ok = u.begin(exe) && u.update(14, 1, 0, iconGroup(quint32(image.size())))
                    && u.update(3, 1, 0, image) && u.commit();
    if (!ok && err)
        *err = u.errorString();
    return ok;
}

// The measured operation, in the child: begin, two updates, commit.
int runOne(const QString &exe, bool copying)
{
    kvt::platform::setCloning(copying ? Cloning::Off : Cloning::Auto);
    const qint64 base = highWaterKb();
    QElapsedTimer t;
    t.start();
    QString err;
    const bool ok = writeIcon(exe, 4264, &err);
    const qint64 ns = t.nsecsElapsed();
    if (!ok) {
        std::fprintf(stderr, "%s\n", qPrintable(err));
        return 1;
    }
    std::printf("%lld %lld %llu\n", ns / 1000, highWaterKb() - base,
                static_cast<unsigned long long>(kvt::platform::lastClonedBytes()));
    return 0;
}

void putU16(QByteArray &b, int at, quint16 v)
{
    b[at] = char(v);
    b[at + 1] = char(v >> 8);
}

void putU32(QByteArray &b, int at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(v >> (8 * i));
}

// The sample program (.text, .rdata) with a third section of `bytes` initialized data.
bool makeSectionInput(const QString &out, qint64 bytes)
{
    kvt::pe::SampleOptions o;
    o.withResources = false;
    const auto s = kvt::pe::buildSampleExecutable(o);
    QByteArray h(reinterpret_cast<const char *>(s.data()), int(s.size()));
    const quint32 peOffset = 0x40, opt = peOffset + 24, table = opt + 240;
    const quint32 raw = quint32(h.size()), rawSize = quint32((bytes + 0x1ff) & ~qint64(0x1ff));
    const quint32 va = 0x3000;
    const int sec = int(table + 40 * 2);
    std::memcpy(h.data() + sec, ".big", 4);
    putU32(h, sec + 8, rawSize);
    putU32(h, sec + 12, va);
    putU32(h, sec + 16, rawSize);
    putU32(h, sec + 20, raw);
    putU32(h, sec + 36, 0x40000040); // initialized data, readable
    putU16(h, int(peOffset + 6), 3);
    putU32(h, int(opt + 56), (va + rawSize + 0xfff) & ~0xfffu);
    putU32(h, int(opt + 8), 0x200 + rawSize);
    putU32(h, int(opt + 64), 0); // set by the first write
    QFile f(out);
    return f.open(QIODevice::WriteOnly) && f.write(h) == h.size() && appendPattern(f, rawSize);
}

bool makeInput(const QString &base, const QString &out, qint64 bytes, bool section, Sum sum)
{
    QFile::remove(out);
    if (section) {
        if (!makeSectionInput(out, bytes))
            return false;
    } else {
        if (!QFile::copy(base, out))
            return false;
        QFile f(out);
        const qint64 payload = sum == Sum::Early ? 0 : std::max<qint64>(0, bytes - f.size());
        if (!f.open(QIODevice::Append) || !appendPattern(f, payload))
            return false;
    }
    QFile::setPermissions(out, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const Cloning was = kvt::platform::setCloning(Cloning::Off);
    QString err;
    const bool ok = writeIcon(out, 1000, &err);
    kvt::platform::setCloning(was);
    if (!ok) {
        std::fprintf(stderr, "%s\n", qPrintable(err));
        return false;
    }
    QFile f(out);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    switch (sum) {
    case Sum::Valid:
        return true;
    case Sum::Zero: {
        f.seek(0x3c);
        QByteArray lfanew = f.read(4);
        const qint64 field = qint64(quint8(lfanew[0]) | quint8(lfanew[1]) << 8) + 24 + 64;
        return f.seek(field) && f.write(QByteArray(4, '\0')) == 4;
    }
    case Sum::Stale:
        return f.seek(f.size()) && appendPattern(f, 4096);
    case Sum::Early:
        return f.seek(f.size()) && appendPattern(f, std::max<qint64>(0, bytes - f.size()));
    case Sum::Off:
        break; // not measured here
    }
    return false;
}

// Our output's digest per input, from the file system measured first.
std::map<QString, QByteArray> g_digests;

struct OurRun
{
    double ms = -1, peakMb = 0;
    double clonedMb = 0;
};

OurRun ours(const QString &self, const QString &exe, bool copying)
{
    ::sync();
    QProcess p;
    QStringList args {QStringLiteral("--one"), exe};
    if (copying)
        args << QStringLiteral("--copy");
    p.start(self, args);
    p.waitForFinished(-1);
    const QList<QByteArray> f = p.readAllStandardOutput().trimmed().split(' ');
    OurRun r;
    if (p.exitCode() != 0 || f.size() != 3) {
        std::fprintf(stderr, "the write failed: %s\n", p.readAllStandardError().constData());
        return r;
    }
    r.ms = f[0].toDouble() / 1000.0;
    r.peakMb = f[1].toDouble() / 1024.0;
    r.clonedMb = f[2].toDouble() / (1 << 20);
    return r;
}

// One table row: folder, size, layout, checksum.
bool measure(const QString &self, const QString &folder, const QString &fsName, bool cloningFs,
             const QString &base, qint64 mb, bool section, Sum sum)
{
    const QString input = folder + QStringLiteral("/input.exe");
    const QString copy = folder + QStringLiteral("/copy.exe");
    if (!makeInput(base, input, mb << 20, section, sum)) {
        std::fprintf(stderr, "could not make the %lld MB input\n", mb);
        return false;
    }
    const QString replaceCmd = QStringLiteral(
        "cp --reflink=never \"$0\" \"$1.new\" && sync \"$1.new\" && mv \"$1.new\" \"$1\"");
    const QString reflinkCmd = QStringLiteral(
        "cp --reflink=always \"$0\" \"$1.new\" && sync \"$1.new\" && mv \"$1.new\" \"$1\"");
    std::vector<double> replace, reflink, ourMs, copyMs, peak, cloned;
    QByteArray ourDigest, copyDigest;
    for (int round = 0; round < 5; ++round) {
        // Each replace leaves a fresh copy, the input of the write after it.
        replace.push_back(
            run(QStringLiteral("sh"), {QStringLiteral("-c"), replaceCmd, input, copy}));
        const OurRun o = ours(self, copy, false);
        if (round == 0)
            ourDigest = digest(copy);
        if (cloningFs)
            reflink.push_back(
                run(QStringLiteral("sh"), {QStringLiteral("-c"), reflinkCmd, input, copy}));
        else
            replace.push_back(
                run(QStringLiteral("sh"), {QStringLiteral("-c"), replaceCmd, input, copy}));
        const OurRun c = ours(self, copy, true);
        if (round == 0)
            copyDigest = digest(copy);
        if (o.ms < 0 || c.ms < 0)
            return false;
        ourMs.push_back(o.ms);
        copyMs.push_back(c.ms);
        peak.push_back(std::max(o.peakMb, c.peakMb));
        cloned.push_back(o.clonedMb);
    }
    if (*std::min_element(replace.begin(), replace.end()) < 0
        || (!reflink.empty() && *std::min_element(reflink.begin(), reflink.end()) < 0)) {
        std::fprintf(stderr, "a reference run failed\n");
        return false;
    }
    const QString key =
        QStringLiteral("%1/%2/%3").arg(mb).arg(section).arg(QLatin1String(sumName(sum)));
    const auto known = g_digests.emplace(key, ourDigest).first;
    const bool same = !ourDigest.isEmpty() && ourDigest == copyDigest && known->second == ourDigest;
    const double r = median(replace), o = median(ourMs), c = median(copyMs);
    const double rl = reflink.empty() ? -1 : median(reflink);
    std::printf("%-5s %-8s %-8s %-6s %10.1f %10s %9.1f %9.1f %9.4f %10s %10.3f %8.2f %9.1f %5s\n",
                qPrintable(fsName), qPrintable(QStringLiteral("%1 MB").arg(mb)),
                section ? "section" : "appended", sumName(sum), r,
                rl < 0 ? "-" : qPrintable(QString::number(rl, 'f', 1)), c, o, o / c,
                rl < 0 ? "-" : qPrintable(QString::number(o / rl, 'f', 3)), o / r,
                *std::max_element(peak.begin(), peak.end()), median(cloned), same ? "yes" : "NO");
    std::fflush(stdout);
    QFile::remove(copy);
    QFile::remove(input);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("--one"))
        return runOne(args.value(1), args.value(2) == QLatin1String("--copy"));

    QString base;
    bool noXfs = false;
    QList<qint64> sizesMb;
    if (!kvt::bench::parseArguments(args, {{"--base", &base}, {"--no-xfs", &noXfs}}, &sizesMb)
        || base.isEmpty())
        return kvt::bench::usage("kvt_bench_pe_clone --base EXE [--no-xfs] [SIZE_MB...]");
    if (sizesMb.isEmpty())
        sizesMb = {100, 1024};
    base = QFileInfo(base).absoluteFilePath();
    const kvt::bench::Workspace work(!noXfs);
    if (!work.ok())
        return 1;
    const QString self = app.applicationFilePath();
    std::printf("%-5s %-8s %-8s %-6s %10s %10s %9s %9s %9s %10s %10s %8s %9s %5s\n", "fs", "size",
                "layout", "sum", "replace", "reflink", "copy ms", "ours ms", "ours/copy",
                "ours/refl", "ours/repl", "peak MB", "cloned MB", "same");
    bool ok = true;
    const std::pair<bool, Sum> cases[] = {{false, Sum::Valid},
                                          {false, Sum::Zero},
                                          {false, Sum::Stale},
                                          {false, Sum::Early},
                                          {true, Sum::Zero}};
    for (qint64 mb : sizesMb)
        for (const auto &[section, sum] : cases)
            for (const auto &at : work.places())
                ok = ok && measure(self, at.path, at.fs, at.sharesBlocks, base, mb, section, sum);
    return ok ? 0 : 1;
}
