// SPDX-License-Identifier: MIT
// The state of a resource update done by our own PE resource writer. The shared steps
// (opening the editor over the old file, setting resources, planning) are in
// resource_update_writer.cpp; opening, closing and writing the file are the system's
// (resource_update_linux.cpp, resource_update_writer_win.cpp).
#pragma once

#include "formats/pe/resource_writer_p.h"
#include "platform/plan_writer_p.h"
#include "platform/resource_update_sys_p.h"

#include <QtCore/QString>

#include <cstdint>
#include <memory>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace kvt::platform {

struct UpdateSys
{
    QString real; // the file itself, links resolved
#ifdef _WIN32
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD attributes = 0;
#else
    int file = -1;
    struct stat info = {};
#endif
    std::uint64_t size = 0;
    std::unique_ptr<FdSource> src;
    pe::ResourceEditor editor;
    PlanStep step; // run on the plan before it is written

    ~UpdateSys()
    {
        closeFile();
    }
    void closeFile();
    // Opens `real` for the update and sets file and size.
    bool openFile(UpdateFailure *why);
    // Replaces the file with what the plan makes of it.
    bool writePlan(const pe::WritePlan &plan, UpdateFailure *why);
};

} // namespace kvt::platform
