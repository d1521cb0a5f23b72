// SPDX-License-Identifier: MIT
// Our own PE resource writer on Windows (the default writer): the writer plans the new
// file, the plan writer fills a new file beside the executable through one buffer, and
// the atomic replace moves it over the old one, so the executable is at every instant
// either the old file or the new.
#include "platform/resource_update_writer_p.h"

#include "platform/atomic_replace_p.h"
#include "platform/paths_p.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <windows.h>

namespace kvt::platform {

namespace {
bool refuse(UpdateFailure *why, ResourceUpdateError code, DWORD err = 0,
            const QString &detail = QString())
{
    *why = UpdateFailure {code, int(err), detail};
    return false;
}
} // namespace

void UpdateSys::closeFile()
{
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
}

bool UpdateSys::openFile(UpdateFailure *why)
{
    const std::wstring wide = QDir::toNativeSeparators(real).toStdWString();
    // A name that a writer killed half-way left missing gets its old file back first.
    putBackMissingNames(QFileInfo(real).absolutePath());
    attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return refuse(why, ResourceUpdateError::CannotOpen, GetLastError());
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        *why = UpdateFailure {ResourceUpdateError::CannotOpen, 0, QString(), Error::IsAFolder};
        return false;
    }
    // The read-only attribute holds for everybody, administrators included.
    if (attributes & FILE_ATTRIBUTE_READONLY)
        return refuse(why, ResourceUpdateError::ReadOnly);
    // The caller must be allowed to write it; that a program holds it (or runs it) is no
    // refusal: the new file then takes its place by a swap.
    const DWORD access = writeAccessError(wide);
    if (access == ERROR_ACCESS_DENIED)
        return refuse(why, ResourceUpdateError::NotWritable, access);
    if (access != 0 && !isHeldError(access))
        return refuse(why, ResourceUpdateError::CannotOpen, access);
    // Shared for reading only until the new file replaces it: nobody changes it meanwhile.
    file = openHeldForAMoment(wide, FILE_SHARE_READ);
    if (file == INVALID_HANDLE_VALUE)
        return refuse(why, ResourceUpdateError::CannotOpen, GetLastError());
    if (GetFileType(file) != FILE_TYPE_DISK)
        return refuse(why, ResourceUpdateError::NotRegularFile);
    LARGE_INTEGER length = {};
    if (!GetFileSizeEx(file, &length))
        return refuse(why, ResourceUpdateError::CannotOpen, GetLastError());
    size = std::uint64_t(length.QuadPart);
    return true;
}

bool UpdateSys::writePlan(const pe::WritePlan &plan, UpdateFailure *why)
{
    const QFileInfo fi(real);
    const QString folder = shownPath(fi.absolutePath());
    AtomicReplace replace;
    if (!replace.open(fi.absolutePath(), fi.fileName(), attributes)) {
        *why = replaceFailure(replace.failedStep(), replace.error(), folder);
        return false;
    }
    const HANDLE out = replace.fd();
    std::vector<std::uint8_t> head;
    const PlanOutcome written = writePlanToFile(file, out, plan, size, 0, &head);
    replace.setHead(head);
    const bool ok = written.ok || replace.fail(written.error);
    // The old file must be closed for the new one to take its place.
    closeFile();
    if (!ok || !replace.commit()) {
        *why = replaceFailure(replace.failedStep(), replace.error(), folder);
        return false;
    }
    return true;
}

} // namespace kvt::platform
