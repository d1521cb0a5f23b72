// SPDX-License-Identifier: MIT
#include "platform/replace_whole_p.h"

#include "platform/paths_p.h"
#include "platform/save_file_p.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#ifndef _WIN32
#include "platform/resource_update_sys_p.h"
#include "platform/temp_files_p.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#endif

namespace kvt::platform {

namespace {
WholeFileWrite failed(const QString &why, bool noSpace = false)
{
    WholeFileWrite w;
    w.result = WholeFileWrite::Failed;
    w.noSpace = noSpace;
    w.why = why;
    return w;
}

WholeFileWrite done(WholeFileWrite::Result result)
{
    WholeFileWrite w;
    w.result = result;
    return w;
}

bool holds(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.size() == bytes.size() && f.open(QIODevice::ReadOnly) && f.readAll() == bytes;
}
} // namespace

WholeFileWrite replaceWhole(const QString &path, const QByteArray &bytes)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    if (!QDir().mkpath(folder))
        return failed(QStringLiteral("its folder %1 cannot be made").arg(shownPath(folder)));
#ifdef _WIN32
    // The desktop's files are a Linux matter; here the flushed and checked save.
    if (info.isFile() && !info.isSymLink() && holds(path, bytes))
        return done(WholeFileWrite::Unchanged);
    const QString why = saveWhole(path, bytes);
    return why.isEmpty() ? done(WholeFileWrite::Written) : failed(why);
#else
    const QByteArray native = QFile::encodeName(info.absoluteFilePath());
    struct stat old = {};
    const bool exists = ::lstat(native.constData(), &old) == 0;
    if (!exists && errno != ENOENT)
        return failed(failureText({ResourceUpdateError::CannotOpen, errno, QString()}));
    const bool link = exists && S_ISLNK(old.st_mode);
    if (exists && !link) {
        if (!S_ISREG(old.st_mode))
            return failed(QStringLiteral("it is not a regular file"));
        // As for the executable: read-only for its owner is read-only for everybody. A
        // file left as it is still has its folder swept, as a write would.
        const bool readOnly = !(old.st_mode & S_IWUSR);
        if (readOnly || holds(path, bytes)) {
            removeStaleTemporaries(QFile::encodeName(folder));
            return done(readOnly ? WholeFileWrite::ReadOnly : WholeFileWrite::Unchanged);
        }
    }

    AtomicReplace replace;
    const QByteArray dir = QFile::encodeName(folder), name = QFile::encodeName(info.fileName());
    const bool opened =
        exists && !link ? replace.open(dir, name, old) : replace.openNew(dir, name, 0644);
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
        const UpdateFailure why = replaceFailure(replace, shownPath(folder));
        return failed(failureText(why), why.osError == ENOSPC || why.osError == EDQUOT);
    }
    return done(WholeFileWrite::Written);
#endif
}

} // namespace kvt::platform
