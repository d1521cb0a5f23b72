// SPDX-License-Identifier: MIT
// A small file (a desktop entry, an icon theme's image) replaced by bytes made in memory,
// through the writer's marked temporary (atomic_replace_p.h): the old file stays whole
// until the new one is complete and flushed, and keeps its owner, group, mode and every
// extended attribute (ACLs among them); a file it cannot keep them for is not replaced.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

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

// Replaces (or creates, with its folder) the file at `path`. A symbolic link there is
// replaced itself; what it points to stays.
WholeFileWrite replaceWhole(const QString &path, const QByteArray &bytes);

} // namespace kvt::platform
