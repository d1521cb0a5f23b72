// SPDX-License-Identifier: MIT
// The user-visible report of a file error: a modal box with the text and an OK button.
#pragma once

#include <QtCore/QString>

#include <cstdio>

namespace kvt::platform {

struct Status;

// Messages below the two places that print (this report and the tool's output) are
// clauses: no final full stop, nothing escaped. The report makes the sentence: control
// characters escaped (so a crafted name cannot break it into lines), a final full stop.
void reportFileError(const QString &description);
// Shows a failed status's text.
void reportFileError(const Status &status);

// `text` with its control characters escaped ("\n", "\t", "\x01", "\u2028"): the one
// escaper of everything printed.
QString escapeControls(const QString &text);

// Per platform (error_report_posix.cpp, error_report_win.cpp): shows one line to the user
// and waits for OK.
void showFileError_sys(const QString &line);

// The line on standard error, where there is no window to show it in.
inline void printFileError(const QString &line)
{
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace kvt::platform
