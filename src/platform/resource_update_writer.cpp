// SPDX-License-Identifier: MIT
// The steps of our own resource writer that do not depend on the system: the editor over
// the old file, the resources set in it, and the plan of the new file.
#include "platform/resource_update_writer_p.h"
#include "platform/testing_p.h"

#include <QtCore/QFileInfo>

namespace kvt::platform {

void UpdateSysDeleter::operator()(UpdateSys *u) const
{
    delete u;
}

UpdateSysPtr beginUpdate_sys(const QString &exePath, UpdateFailure *why)
{
    UpdateSysPtr u(new UpdateSys);
    const QFileInfo fi(exePath);
    u->real = fi.exists() ? fi.canonicalFilePath() : fi.absoluteFilePath();
    if (!u->openFile(why))
        return nullptr;
    u->src.reset(new FdSource(u->file, u->size));
    const formats::Status st = u->editor.open(*u->src);
    if (!st) {
        *why = UpdateFailure {ResourceUpdateError::UnusableImage, 0,
                              QString::fromStdString(st.reason)};
        return nullptr;
    }
    return u;
}

bool updateResource_sys(UpdateSys &u, const pe::ResourceKey &type, const pe::ResourceKey &name,
                        quint16 language, const QByteArray &data, UpdateFailure *)
{
    const auto *p = reinterpret_cast<const std::uint8_t *>(data.constData());
    u.editor.set(type, name, language, formats::Bytes(p, p + data.size()));
    return true;
}

bool setPlanStep_sys(UpdateSys &u, PlanStep step)
{
    u.step = std::move(step);
    return true;
}

bool commitUpdate_sys(UpdateSys &u, UpdateFailure *why)
{
    pe::WritePlan plan;
    pe::PlanInfo info;
    formats::Status st = u.editor.plan(&plan, &info);
    // A step (a new signature) changes the file even where the resources stay as they were.
    if (st && u.step)
        st = u.step(plan, *u.src);
    bool ok = true;
    if (!st) {
        *why =
            UpdateFailure {ResourceUpdateError::PlanRefused, 0, QString::fromStdString(st.reason)};
        ok = false;
    } else if (info.placement != pe::Placement::Unchanged || u.step) {
        ok = u.writePlan(plan, why);
    }
    u.closeFile();
    return ok;
}

bool writtenResources_sys(const UpdateSys &u, pe::ResourceTree *out)
{
    *out = u.editor.tree();
    return true;
}

bool resourceUpdateIsSystem()
{
    return false;
}

} // namespace kvt::platform
