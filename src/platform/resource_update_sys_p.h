// SPDX-License-Identifier: MIT
// Between the shared resource updater (resource_update.cpp: state, checks and every
// sentence) and its per-platform primitives (resource_update_linux.cpp / _win.cpp), which
// report a code and the system's error number, never text; the sentences take the
// system's reason from platform::Status. Windows builds either the
// system's updater (resource_update_win.cpp) or our writer (resource_update_writer_win.cpp).
#pragma once

#include "platform/atomic_replace_p.h"
#include "platform/resource_update_p.h"
#include "platform/status_p.h"

#include <memory>

namespace kvt::platform {

struct UpdateFailure
{
    ResourceUpdateError code = ResourceUpdateError::None;
    int osError = 0; // errno or GetLastError(), 0 when the code says it all
    QString detail; // the format's reason, or the folder that cannot be used
    Error cause = Error::None; // a reason known without an error number (a folder given)
};

// The failure of our writer's atomic replace at `step`, in `folder`.
UpdateFailure replaceFailure(AtomicReplace::Step step, int err, const QString &folder);
// The same for a failed replace, with the attribute it could not keep.
UpdateFailure replaceFailure(const AtomicReplace &replace, const QString &folder);

// Why, as one clause: "writing the new file failed (there is not enough space ...)".
QString failureText(const UpdateFailure &why);

// One begun update, per platform.
struct UpdateSys;
struct UpdateSysDeleter
{
    void operator()(UpdateSys *u) const; // discards what was not committed
};
using UpdateSysPtr = std::unique_ptr<UpdateSys, UpdateSysDeleter>;

UpdateSysPtr beginUpdate_sys(const QString &exePath, UpdateFailure *why);
bool updateResource_sys(UpdateSys &u, const pe::ResourceKey &type, const pe::ResourceKey &name,
                        quint16 language, const QByteArray &data, UpdateFailure *why);
bool commitUpdate_sys(UpdateSys &u, UpdateFailure *why);
// False where the update makes no plan of the new file (the system's updater).
bool setPlanStep_sys(UpdateSys &u, PlanStep step);
bool writtenResources_sys(const UpdateSys &u, pe::ResourceTree *out);

} // namespace kvt::platform
