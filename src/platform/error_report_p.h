// SPDX-License-Identifier: MIT
// The user-visible report of a file error: a modal box with the text and an OK button.
#pragma once

#include <QtCore/QString>

#include <functional>

namespace kvt::platform {

struct Status;

// Shows `description` on one line: control characters in it are shown escaped.
void reportFileError(const QString &description);
// Shows a failed status's text.
void reportFileError(const Status &status);

// A path as a message shows it: native separators, control characters escaped ("\n",
// "\x01"), so a crafted name cannot break the message into lines.
QString shownPath(const QString &path);
// `text` with its control characters escaped as above.
QString escapeControls(const QString &text);

// Test seam: while set, reports go to `sink` instead of the user. Returns the old sink.
using ErrorSink = std::function<void(const QString &)>;
ErrorSink setErrorSink(ErrorSink sink);

// Per platform (error_report_widgets.cpp, error_report_win.cpp): shows one line to the user
// and waits for OK.
void showFileError_sys(const QString &line);

} // namespace kvt::platform
