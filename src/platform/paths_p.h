// SPDX-License-Identifier: MIT
// Paths as this platform's file system sees them: how a message names one, how two are
// compared. Every layer asks here rather than choosing its own rule.
#pragma once

#include <QtCore/QString>

namespace kvt::platform {

// A path as a message names it: native separators. Not escaped: what prints a message
// escapes it (escapeControls).
QString shownPath(const QString &path);

// How this platform's file system compares names: without regard to case on Windows.
inline Qt::CaseSensitivity pathCaseSensitivity()
{
#ifdef _WIN32
    return Qt::CaseInsensitive;
#else
    return Qt::CaseSensitive;
#endif
}

// Whether both name the same file: the same canonical path (links resolved) where both
// exist, else the same clean absolute path; compared as pathCaseSensitivity says. An empty
// path names no file.
bool samePath(const QString &a, const QString &b);

} // namespace kvt::platform
