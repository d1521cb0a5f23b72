// SPDX-License-Identifier: MIT
// The one way a file is replaced by bytes made in memory (a desktop entry, an icon theme's
// image, a stored icon, a shell link, an icon the tool writes out): the old file stays whole
// until the new one is complete and flushed beside it, then the new one is renamed over it.
// Elsewhere than Windows through the writer's marked temporary (atomic_replace_p.h,
// temp_files_p.h: a later write's sweep removes what a killed one left), keeping the old
// file's owner, group, mode and every extended attribute (ACLs among them): a file it cannot
// keep them for is not replaced. On Windows through QSaveFile's temporary beside it, with
// the old file's permissions.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

class QFileDevice;
class QFileInfo;

namespace kvt::platform {

struct WholeFileWrite
{
    enum Result {
        Written,
        Unchanged, // it already held these bytes: not touched
        ReadOnly, // read-only for its owner: the owner's choice, left alone
        Failed,
    };
    Result result = Failed;
    bool noSpace = false; // Failed: the disk or the quota is full
    QString why; // Failed: one clause
};

enum class WriteRule : unsigned char {
    // The desktop's files: the folder is made when missing; a file that holds these bytes
    // already, or that is read-only for its owner (not on Windows), is left as it is; a
    // symbolic link there is replaced itself, what it points to stays.
    LeaveSame,
    // A file the caller means to replace: the folder must exist; always written, a
    // symbolic link's target rather than the link.
    Always,
};

// Replaces (or creates) the file at `path` with `bytes`.
WholeFileWrite replaceWhole(const QString &path, const QByteArray &bytes,
                            WriteRule rule = WriteRule::LeaveSame);

// Flushes what `file` wrote down to the disk (Windows: nothing, its renames are written
// through); empty, or why not as one clause.
QString syncToDisk(QFileDevice &file);

// The system's part of replaceWhole() (replace_whole_posix.cpp, replace_whole_win.cpp),
// once the folder is there, and what both parts use.
WholeFileWrite replaceWhole_sys(const QFileInfo &info, const QByteArray &bytes, WriteRule rule);
WholeFileWrite wholeFileFailed(const QString &why, bool noSpace = false);
WholeFileWrite wholeFileDone(WholeFileWrite::Result result);
bool wholeFileHolds(const QString &path, const QByteArray &bytes);

} // namespace kvt::platform
