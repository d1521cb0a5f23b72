// SPDX-License-Identifier: MIT
// A whole file written in one step: QSaveFile's temporary beside it, flushed and checked,
// then renamed over it with the old file's mode; on any failure the old file stays as it was.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace kvt::platform {

// Empty when `bytes` replaced (or created) the file at `path`, else why, as one clause.
QString saveWhole(const QString &path, const QByteArray &bytes);

} // namespace kvt::platform
