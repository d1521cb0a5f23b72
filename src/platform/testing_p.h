// SPDX-License-Identifier: MIT
// Test seams of the Linux writer (resource_update_linux.cpp, plan_writer_linux.cpp,
// atomic_replace_linux.cpp): the ways a file system may refuse what the writer would use,
// for tests and benchmarks to take away. Each returns the old setting.
#pragma once

#include <QtCore/QtGlobal>

namespace kvt::platform {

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

} // namespace kvt::platform
