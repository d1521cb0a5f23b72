// SPDX-License-Identifier: MIT
// What the tool does differently per operating system; one file each, chosen by the build.
#pragma once

#include <QtCore/QFile>
#include <QtCore/QString>
#include <QtCore/QTextStream>

#include <cstdio>

namespace kvt::cli {

// Before the application object exists: the platform plugin and runtime folder the tool
// needs without a desktop session.
void prepareProcess();

// `out` and `err` are streams on stdout and stderr; makes any file name print as it is
// (on Windows: UTF-16 to a console, UTF-8 to pipes and files).
void openConsole(QTextStream &out, QTextStream &err);

// Tells the shell that `path` changed, so that it shows the file's new icon. Nothing where
// there is no such shell.
void notifyFileChanged(const QString &path);

// Where a write killed half-way left a program's name missing in `folder` (Windows: the
// old file moved aside, the new one not yet in), puts the old file back first thing.
void putBackInterruptedWrites(const QString &folder);

// Keeps other writers' sweeps off the new file `file` (just made under a temporary name of
// theirs) while it stays open; false when it is no longer at its name.
bool holdNewFile(QFile &file);

// Whether the desktop here is a Linux one, whose launchers and icons the tool shows and
// takes back.
bool hasLinuxDesktop();

// Points the C runtime's descriptor 2 (stderr) at `to`; what restoreStderr() takes to put
// it back, -1 where it could not.
int redirectStderr(std::FILE *to);
void restoreStderr(int saved);

// Calls `handler` for SIGINT and SIGTERM from now on (restarting what the signal broke
// off, where the system can).
void catchStopSignals(void (*handler)(int));

// Renames `from` over `to` in one step, replacing a file there, and makes the rename last
// (the folder is flushed). False and *why when it cannot.
bool replaceFile(const QString &from, const QString &to, QString *why);

} // namespace kvt::cli
