// SPDX-License-Identifier: MIT
// The host road on a large executable: ModifyAppIconBase::modifyAppFileIcon() as a host
// calls it (in a process started beforehand, only the call timed) and `kvt-appinfo apply`
// (the whole run), beside the physical limit of the change (clone the file, write the bytes
// that change, flush it, rename it over the old one, flush the folder; on a file system that
// shares blocks) and the crash-safe full copy (`cp --reflink=never; sync; mv`), interleaved
// in one run. On a loop-mounted XFS with reflink (needs root) and on the folder's own file
// system. Medians of five rounds; peak memory of the host process; whether the bytes match
// across the two roads and the two file systems.
//
//   kvt_bench_host_road --base EXE --tool KVT_APPINFO [--no-xfs] [SIZE_MB]   (default 1024)
//
// Inputs: EXE with a payload appended to SIZE_MB, its checksum valid, zero, off (valid plus
// 0x1234) or stale (valid before 4 KiB more were appended).
#include "KVT_ModifyAppInfoBase.h"

#include "formats/pe/pe_checksum_p.h"
#include "platform/testing_p.h"

#include "bench_support_p.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QtEndian>

#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using kvt::bench::appendPattern;
using kvt::bench::digest;
using kvt::bench::highWaterKb;
using kvt::bench::median;
using kvt::bench::run;
using kvt::bench::Sum;
using kvt::bench::sumName;
using namespace KVT_MODIFYAPPIINFOBASE_MODULE;

// An ICO of 32-bit images of these sizes (about 95 KB), one colour each.
QByteArray makeIco()
{
    const int sizes[] = {128, 64, 48, 32, 16};
    QByteArray dir(6, '\0'), body;
    dir[2] = 1;
    dir[4] = char(std::size(sizes));
    // Image offsets count from the start of the file, so the first lies past the header and the
    // five 16-byte entries: 6 + 16 * 5 = 86. The 128 pixel image takes 40 + 65536 + 2048 = 67624
    // bytes, which puts the second at 67710.
    quint32 offset = quint32(6 + 16 * std::size(sizes));
    for (int s : sizes) {
        // The mask has one bit per pixel, each row padded to four bytes. For s = 48, (48 + 31) /
        // 32 = 2 words make 8 bytes a row and 384 in all.
        const int mask = 4 * ((s + 31) / 32) * s;
        QByteArray img(40, '\0');
        img[0] = 40;
        qToLittleEndian<qint32>(s, img.data() + 4);
        // An icon's bitmap header gives twice the image height, because it counts the colour rows
        // and the mask rows together.
        qToLittleEndian<qint32>(2 * s, img.data() + 8);
        img[12] = 1;
        img[14] = 32;
        img.append(QByteArray(s * s * 4, char(s)));
        img.append(QByteArray(mask, '\0'));
        QByteArray e(16, '\0');
        e[0] = char(s & 0xff);
        e[1] = char(s & 0xff);
        e[4] = 1;
        e[6] = 32;
        qToLittleEndian<quint32>(quint32(img.size()), e.data() + 8);
        qToLittleEndian<quint32>(offset, e.data() + 12);
        offset += quint32(img.size());
        dir.append(e);
        body.append(img);
    }
    return dir + body;
}

// The measured call, in the child: the settings point at exe and ask for the icon.
int hostOne(const QString &exe, const QString &ico)
{
    ModifyAppConfig &config = ModifyAppConfig::_instance();
    config.setAppPathName(exe);
    config.saveIco(ico);
    config.setModifyAppIco(true);
    // Read before the call so that the growth leaves out what start-up and the settings already
    // used. The high-water mark does not fall, so a call that stays below the earlier peak shows a
    // growth of 0.
    const qint64 base = highWaterKb();
    QElapsedTimer t;
    t.start();
    ModifyAppIconBase::_instance().modifyAppFileIcon();
    const qint64 ns = t.nsecsElapsed();
    // The outcome is read back from the settings: a request for the icon that is still set after
    // the call counts as a failure.
    if (config.isModifyAppIco()) {
        std::fprintf(stderr, "the icon was not written\n");
        return 1;
    }
    // Microseconds, peak kB, growth in kB and cloned bytes, in this order. host() splits the line
    // at spaces and insists on four fields, so the two must change together.
    std::printf("%lld %lld %lld %llu\n", ns / 1000, highWaterKb(), highWaterKb() - base,
                static_cast<unsigned long long>(kvt::platform::lastClonedBytes()));
    return 0;
}

// Builds the input in a fixed order: copy, payload, checksum over the result, then the extra 4 KiB
// for a stale one. A base already larger than `bytes` gets no payload and keeps its size.
bool makeInput(const QString &base, const QString &out, qint64 bytes, Sum sum)
{
    QFile::remove(out);
    if (!QFile::copy(base, out))
        return false;
    QFile f(out);
    if (!f.open(QIODevice::ReadWrite) || !f.seek(f.size())
        || !appendPattern(f, std::max<qint64>(0, bytes - f.size())) || !f.seek(0x3c))
        return false;
    const QByteArray lfanew = f.read(4);
    // The dword at 0x3c locates the PE signature. The signature and file header take 24 bytes, and
    // CheckSum lies 64 bytes into the optional header, so a header at 128 puts the field at 216.
    const qint64 field = qFromLittleEndian<qint32>(lfanew.constData()) + 24 + 64;
    kvt::pe::PeChecksum c;
    f.seek(0);
    for (qint64 at = 0; !f.atEnd();) {
        QByteArray b = f.read(1 << 20);
        // The stored checksum counts as zero in its own sum, so its bytes are blanked in the
        // buffer, not in the file. Testing each byte by itself also covers a field split across
        // two 1 MiB chunks.
        for (qint64 k = field; k < field + 4; ++k)
            if (k >= at && k < at + b.size())
                b[int(k - at)] = 0;
        c.add(reinterpret_cast<const std::uint8_t *>(b.constData()), std::size_t(b.size()));
        at += b.size();
    }
    const quint32 value = sum == Sum::Zero ? 0 : sum == Sum::Off ? c.finish() + 0x1234 : c.finish();
    uchar v[4];
    qToLittleEndian<quint32>(value, v);
    if (!f.seek(field) || f.write(reinterpret_cast<const char *>(v), 4) != 4)
        return false;
    // Appending after the checksum is written leaves a value that was right for a file 4096 bytes
    // shorter.
    return sum != Sum::Stale || (f.seek(f.size()) && appendPattern(f, 4096));
}

bool shell(const QString &cmd, const QStringList &args)
{
    // sh -c hands the words after the command to the script as $0, $1 and so on, so paths reach it
    // as arguments and need no escaping in cmd.
    return run(QStringLiteral("sh"), QStringList {QStringLiteral("-c"), cmd} + args) >= 0;
}

// The physical limit: clone `from` to a new name, write `changed` bytes into it, flush
// it, rename it to `to`, flush the folder. Milliseconds, or -1.
double limit(const QString &from, const QString &to, qint64 changed)
{
    ::sync();
    const QByteArray src = QFile::encodeName(from), dst = QFile::encodeName(to) + ".new";
    const QByteArray folder = QFile::encodeName(QFileInfo(to).absolutePath());
    // Filled before the clock starts, so that the limit holds the file operations and not the
    // making of the data.
    const std::vector<char> bytes(std::size_t(changed), '\x5a');
    QElapsedTimer t;
    t.start();
    const int in = ::open(src.constData(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(dst.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
    // Each step runs only if the one before it succeeded. The data is flushed before the rename,
    // so the final name does not point at unwritten contents after a crash. FICLONE fails where
    // blocks cannot be shared, and the result is then -1.
    bool ok = in >= 0 && out >= 0 && ::ioctl(out, FICLONE, in) == 0
              && ::pwrite(out, bytes.data(), bytes.size(), 4096) == ssize_t(bytes.size())
              && ::fsync(out) == 0
              && ::rename(dst.constData(), QFile::encodeName(to).constData()) == 0;
    // The rename is an entry in the folder, so it takes a flush of the folder itself to make it
    // durable.
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = ok && dir >= 0 && ::fsync(dir) == 0;
    const double ms = double(t.nsecsElapsed()) / 1e6;
    for (int fd : {in, out, dir})
        if (fd >= 0)
            ::close(fd);
    return ok ? ms : -1;
}

// The negative time marks a failed run; measure() tests it before it uses the other fields.
struct HostRun
{
    double ms = -1, peakMb = 0, growthMb = 0;
    qint64 cloned = 0;
};

// Starts this same program again with --host, so each round has a fresh process whose peak memory
// owes nothing to earlier rounds. The child times the call itself, which keeps process start-up
// out of the figure.
HostRun host(const QString &self, const QString &work, const QString &exe, const QString &ico)
{
    ::sync();
    QProcess p;
    p.setWorkingDirectory(work);
    p.start(self, {QStringLiteral("--host"), exe, ico});
    p.waitForFinished(-1);
    const QList<QByteArray> f = p.readAllStandardOutput().trimmed().split(' ');
    HostRun r;
    // The field count also catches a child that printed nothing, since splitting empty output
    // gives a single field.
    if (p.exitCode() != 0 || f.size() != 4) {
        std::fprintf(stderr, "the host call failed: %s\n", p.readAllStandardError().constData());
        return r;
    }
    r.ms = f[0].toDouble() / 1000.0;
    r.peakMb = f[1].toDouble() / 1024.0;
    r.growthMb = f[2].toDouble() / 1024.0;
    r.cloned = f[3].toLongLong();
    return r;
}

std::map<QString, QByteArray> g_digests; // host road output per size and checksum

bool measure(const QString &self, const QString &tool, const QString &folder, const QString &fs,
             bool cloning, const QString &base, const QString &ico, qint64 mb, Sum sum)
{
    const QString input = folder + QStringLiteral("/input.exe");
    const QString exe = folder + QStringLiteral("/app.exe");
    // Each road gets its own working folder, so files that one leaves there do not mix with the
    // other's.
    const QString hostWork = folder + QStringLiteral("/host"),
                  toolWork = folder + QStringLiteral("/tool");
    QDir().mkpath(hostWork);
    QDir().mkpath(toolWork);
    if (!makeInput(base, input, mb << 20, sum)) {
        std::fprintf(stderr, "could not make the %lld MB input\n", mb);
        return false;
    }
    // Restores app.exe from the untouched input before each road. On a sharing file system it
    // starts as a clone, elsewhere as a full copy; either way it is flushed before timing.
    const QString reset = cloning ? QStringLiteral("cp --reflink=always \"$0\" \"$1\" && sync")
                                  : QStringLiteral("cp --reflink=never \"$0\" \"$1\" && sync");
    const QString fullCopy =
        QStringLiteral("cp --reflink=never \"$0\" \"$1.new\" && sync \"$1.new\" && mv \"$1.new\" "
                       "\"$1\" && sync \"$(dirname \"$1\")\"");
    std::vector<double> lim, hostMs, applyMs, copyMs, peak, growth;
    QByteArray hostDigest, applyDigest;
    qint64 changed = 0;
    for (int round = 0; round < 5; ++round) {
        if (!shell(reset, {input, exe}))
            return false;
        const HostRun h = host(self, hostWork, exe, ico);
        if (h.ms < 0)
            return false;
        hostMs.push_back(h.ms);
        peak.push_back(h.peakMb);
        growth.push_back(h.growthMb);
        // Bytes of the output that were not cloned, which is also how much limit() writes. With
        // nothing cloned this is the whole file, so 1024 MB shows as 1048576 KB.
        changed = QFileInfo(exe).size() - h.cloned;
        // The size and digest must be taken before limit(), which renames its own file over exe.
        if (round == 0)
            hostDigest = digest(exe);
        if (cloning)
            lim.push_back(limit(input, exe, changed));
        if (!shell(reset, {input, exe}))
            return false;
        QProcess setup;
        // The two settings runs stay outside the clock. One QProcess serves both, so the first
        // must finish before the second starts.
        setup.setWorkingDirectory(toolWork);
        setup.start(tool, {QStringLiteral("set-exe"), exe});
        setup.waitForFinished(-1);
        setup.start(tool, {QStringLiteral("set-icon"), QStringLiteral("--copy"),
                           QStringLiteral("--force"), ico});
        setup.waitForFinished(-1);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        QProcess a;
        ::sync();
        a.setWorkingDirectory(toolWork);
        // Covers the tool from launch to exit, unlike the host figure, which covers the call
        // alone.
        QElapsedTimer t;
        t.start();
        a.start(tool, {QStringLiteral("apply")});
        a.waitForFinished(-1);
        const double ams = double(t.nsecsElapsed()) / 1e6;
        if (a.exitCode() != 0) {
            std::fprintf(stderr, "apply failed: %s\n", a.readAllStandardError().constData());
            return false;
        }
        applyMs.push_back(ams);
        if (round == 0)
            applyDigest = digest(exe);
        // Comes last in the round because it replaces exe with the plain input; the digest of the
        // tool's output is already taken.
        copyMs.push_back(run(QStringLiteral("sh"), {QStringLiteral("-c"), fullCopy, input, exe}));
    }
    const QString key = QStringLiteral("%1/%2").arg(mb).arg(QLatin1String(sumName(sum)));
    // The key leaves out the file system and emplace keeps an existing entry, so the first file
    // system's digest stays as the reference for the next one.
    const auto known = g_digests.emplace(key, hostDigest).first;
    const bool same =
        !hostDigest.isEmpty() && hostDigest == applyDigest && known->second == hostDigest;
    const double l = lim.empty() ? -1 : median(lim), h = median(hostMs), a = median(applyMs),
                 c = median(copyMs);
    // A limit of -1, meaning not measured, gives a dash. Otherwise 30 ms against 20 ms reads
    // 1.50x.
    const auto ratio = [](double x, double y) {
        return y > 0 ? QString::number(x / y, 'f', 2) + QLatin1Char('x') : QStringLiteral("-");
    };
    // Times are medians, but memory shows the largest of the five rounds, and the changed size
    // comes from the last round.
    std::printf(
        "| %s | %lld MB | %s | %s | %.1f | %s | %.1f | %s | %.1f | %s | %s | %.1f (+%.1f) | "
        "%.0f | %s |\n",
        qPrintable(fs), mb, sumName(sum), l < 0 ? "-" : qPrintable(QString::number(l, 'f', 1)), h,
        qPrintable(ratio(h, l)), a, qPrintable(ratio(a, l)), c, qPrintable(ratio(h, c)),
        qPrintable(ratio(a, c)), *std::max_element(peak.begin(), peak.end()),
        *std::max_element(growth.begin(), growth.end()), double(changed) / 1024,
        same ? "yes" : "NO");
    std::fflush(stdout);
    // Frees the space for the next case, as both files can be large beside the 4 GB image.
    QFile::remove(exe);
    QFile::remove(input);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // Handled before the options are parsed, because parseArguments() would reject --host as
    // unknown.
    if (args.value(0) == QLatin1String("--host"))
        return hostOne(args.value(1), args.value(2));
    QString base, tool;
    bool noXfs = false;
    QList<qint64> sizesMb;
    if (!kvt::bench::parseArguments(
            args, {{"--base", &base}, {"--tool", &tool}, {"--no-xfs", &noXfs}}, &sizesMb)
        || base.isEmpty() || tool.isEmpty() || sizesMb.size() > 1)
        return kvt::bench::usage(
            "kvt_bench_host_road --base EXE --tool KVT_APPINFO [--no-xfs] [SIZE_MB]");
    const qint64 mb = sizesMb.value(0, 1024);
    // Made absolute because the tool is started in another working folder, where a relative path
    // would point elsewhere.
    base = QFileInfo(base).absoluteFilePath();
    tool = QFileInfo(tool).absoluteFilePath();
    const kvt::bench::Workspace work(!noXfs);
    if (!work.ok())
        return 1;
    const QString ico = work.filePath(QStringLiteral("icon.ico"));
    QFile icoFile(ico);
    if (!icoFile.open(QIODevice::WriteOnly) || icoFile.write(makeIco()) < 0)
        return 1;
    // Closing writes out buffered bytes, so the child processes find the whole icon.
    icoFile.close();
    const QString self = app.applicationFilePath();
    std::printf("| fs | size | checksum | limit ms | host call ms | host / limit | apply ms "
                "| apply / limit | full copy ms | host / copy | apply / copy "
                "| host peak MB (growth) | changed KB | same bytes |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    bool ok = true;
    // Both file systems run in turn for one checksum kind, XFS first where it is mounted. After a
    // failure, `ok &&` skips the remaining cases.
    for (Sum sum : {Sum::Valid, Sum::Zero, Sum::Off, Sum::Stale})
        for (const auto &at : work.places())
            ok = ok && measure(self, tool, at.path, at.fs, at.sharesBlocks, base, ico, mb, sum);
    return ok ? 0 : 1;
}
