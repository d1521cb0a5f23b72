// SPDX-License-Identifier: MIT
#include "platform/replace_whole_p.h"

#include "platform/atomic_replace_p.h"
#include "platform/resource_update_sys_p.h"
#include "platform/temp_files_p.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kvt::platform {

namespace {
// The file a symbolic link at `path` leads to, through every link on the way.
QString linkTarget(QString path)
{
    for (int hops = 0; hops < 40; ++hops) {
        const QFileInfo fi(path);
        if (!fi.isSymLink())
            break;
        path = fi.symLinkTarget();
    }
    return path;
}

// The mode a new file gets from open(2) with 0666: what the process's umask leaves.
mode_t newFileMode()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:"))
                return mode_t(0666 & ~line.mid(6).trimmed().toUInt(nullptr, 8));
        }
    }
    return 0644;
}
} // namespace

WholeFileWrite replaceWhole_sys(const QFileInfo &given, const QByteArray &bytes, WriteRule rule)
{
    const QFileInfo info(rule == WriteRule::Always ? linkTarget(given.absoluteFilePath())
                                                   : given.absoluteFilePath());
    const QString folder = info.absolutePath();
    const QByteArray native = QFile::encodeName(info.absoluteFilePath());
    struct stat old = {};
    const bool exists = ::lstat(native.constData(), &old) == 0;
    if (!exists && errno != ENOENT)
        return wholeFileFailed(failureText({ResourceUpdateError::CannotOpen, errno, QString()}));
    const bool link = exists && S_ISLNK(old.st_mode);
    if (exists && !link) {
        if (!S_ISREG(old.st_mode))
            return wholeFileFailed(QStringLiteral("it is not a regular file"));
        // As for the executable: read-only for its owner is read-only for everybody. A
        // file left as it is still has its folder swept, as a write would.
        const bool readOnly = !(old.st_mode & S_IWUSR);
        if (rule == WriteRule::LeaveSame && (readOnly || wholeFileHolds(info.filePath(), bytes))) {
            removeStaleTemporaries(QFile::encodeName(folder));
            return wholeFileDone(readOnly ? WholeFileWrite::ReadOnly : WholeFileWrite::Unchanged);
        }
    }

    AtomicReplace replace;
    const QByteArray dir = QFile::encodeName(folder), name = QFile::encodeName(info.fileName());
    const mode_t mode = rule == WriteRule::Always ? newFileMode() : 0644;
    const bool opened =
        exists && !link ? replace.open(dir, name, old) : replace.openNew(dir, name, mode);
    // The first bytes go in last (the temporary carries the marker until then).
    const std::size_t headLength = std::min<std::size_t>(temp::MarkerLength, bytes.size());
    const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.constData());
    const bool ok =
        opened
        && (pwriteAll(replace.fd(), data + headLength, bytes.size() - headLength, headLength)
            || replace.fail(errno));
    if (ok)
        replace.setHead(std::vector<std::uint8_t>(data, data + headLength));
    if (!ok || !replace.commit()) {
        const UpdateFailure why = replaceFailure(replace, QDir::toNativeSeparators(folder));
        const bool noSpace = why.osError == ENOSPC || why.osError == EDQUOT;
        // A file the caller replaces whatever it holds is refused in the system's words, as
        // a file written in place would be; an attribute that cannot be kept, in ours.
        if (rule == WriteRule::Always && replace.failedStep() != AtomicReplace::Step::Attributes)
            return wholeFileFailed(qt_error_string(why.osError), noSpace);
        return wholeFileFailed(failureText(why), noSpace);
    }
    return wholeFileDone(WholeFileWrite::Written);
}

QString syncToDisk(QFileDevice &file)
{
    if (::fsync(file.handle()) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    return QString();
}

} // namespace kvt::platform
