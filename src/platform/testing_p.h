// SPDX-License-Identifier: MIT
// The platform layer's test seams, for tests and benchmarks only: product code includes
// this header only where it defines or reads a seam. Each setter returns the old setting.
#pragma once

#include <QtCore/QString>

#include <functional>

namespace kvt::platform {

// While set, file-error reports go to `sink` instead of the user (error_report.cpp).
using ErrorSink = std::function<void(const QString &)>;
ErrorSink setErrorSink(ErrorSink sink);

// Which writer this build updates resources with: true for the system's UpdateResourceW,
// false for our own PE writer.
bool resourceUpdateIsSystem();

// The Linux writer (resource_update_linux.cpp, plan_writer_linux.cpp,
// atomic_replace_linux.cpp): the ways a file system may refuse what it would use.

// While false, the writer copies unchanged bytes through a buffer, as on a file system that
// refuses copy_file_range.
bool setKernelCopyAllowed(bool allowed);

// While false, the new file is made under a temporary name from the start, as where unnamed
// files (O_TMPFILE) are not supported.
bool setUnnamedTempAllowed(bool allowed);

// How the writer uses a file system that shares blocks between files (FICLONERANGE).
// Auto: unchanged ranges share the old file's blocks. Off: as on a file system that does
// not share blocks, every byte copied. The bytes written are the same.
enum class Cloning { Auto, Off };
Cloning setCloning(Cloning mode);
// The bytes of the last written file that share the old file's blocks.
quint64 lastClonedBytes();

#ifdef _WIN32
// How an old file in use makes way (atomic_replace_win.cpp). Any: a one-step rename where
// Windows allows it, else ReplaceFileW, else two renames (old aside, new to its name).
// Renames: the two renames only. LastRenameRefused: the renames, with the second refused as
// if the name were taken meanwhile. RestoreRefused: the same, and putting either file back
// at the name failing too (as on a failing disk). PauseBetweenRenames: the renames, stopping
// for good between them (for a test that kills the writer there).
enum class SwapRoad { Any, Renames, LastRenameRefused, RestoreRefused, PauseBetweenRenames };
SwapRoad setSwapRoad(SwapRoad road);
#endif

} // namespace kvt::platform
