// SPDX-License-Identifier: MIT
// Win32 primitives of the resource update: BeginUpdateResourceW / UpdateResourceW /
// EndUpdateResourceW, as the library does on Windows. They work on a copy of the
// executable beside it, which then replaces it (atomic_replace_win.cpp): the executable is
// at every instant the old file or the new, and one that a running program maps (its own
// host, another instance, a data mapping held by Explorer) is swapped rather than written.
// Only in a folder that refuses new files is a writable executable nobody holds updated in
// place.
#include "platform/resource_update_sys_p.h"

#include "formats/pe/resource_tree_p.h"
#include "platform/pe_file_p.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <vector>

#include <windows.h>

namespace kvt::platform {

namespace {
std::wstring nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

UpdateFailure failure(ResourceUpdateError code, DWORD err = 0)
{
    return UpdateFailure {code, int(err), QString()};
}

// A name as a NUL-terminated UTF-16 string, an id as MAKEINTRESOURCE.
const wchar_t *resourceName(const pe::ResourceKey &key, const std::u16string &text)
{
    return key.isName ? reinterpret_cast<const wchar_t *>(text.c_str()) : MAKEINTRESOURCEW(key.id);
}

// Copies the whole of `from` into `to` from the start (over the new file's marker).
// 0, or the error.
DWORD copyAll(HANDLE from, HANDLE to)
{
    LARGE_INTEGER start = {};
    if (!SetFilePointerEx(to, start, nullptr, FILE_BEGIN))
        return GetLastError();
    std::vector<char> buffer(1 << 20);
    for (;;) {
        DWORD got = 0, put = 0;
        if (!ReadFile(from, buffer.data(), DWORD(buffer.size()), &got, nullptr))
            return GetLastError();
        if (got == 0)
            return 0;
        if (!WriteFile(to, buffer.data(), got, &put, nullptr))
            return GetLastError();
        if (put != got)
            return ERROR_WRITE_FAULT;
    }
}
} // namespace

struct UpdateSys
{
    QString path; // the executable, links resolved
    AtomicReplace replace; // the copy that is updated and then replaces it
    bool inPlace = false; // no copy: the executable itself is updated
    HANDLE handle = nullptr;
};

void UpdateSysDeleter::operator()(UpdateSys *u) const
{
    if (u->handle)
        EndUpdateResourceW(u->handle, TRUE);
    delete u;
}

UpdateSysPtr beginUpdate_sys(const QString &exePath, UpdateFailure *why)
{
    const QFileInfo fi(exePath);
    UpdateSysPtr u(new UpdateSys);
    u->path = fi.exists() ? fi.canonicalFilePath() : fi.absoluteFilePath();
    const std::wstring wide = nativePath(u->path);
    // A name that a writer killed half-way left missing gets its old file back first.
    putBackMissingNames(fi.absolutePath());
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        *why = failure(ResourceUpdateError::CannotOpen, GetLastError());
        return nullptr;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        *why = UpdateFailure {ResourceUpdateError::CannotOpen, 0, QString(), Error::IsAFolder};
        return nullptr;
    }
    // A read-only file is refused as Windows refuses writing it, whoever runs the update.
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        *why = failure(ResourceUpdateError::ReadOnly, ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // The caller must be allowed to write it; that a program holds it is no refusal here.
    const DWORD access = writeAccessError(wide);
    if (access == ERROR_ACCESS_DENIED) {
        *why = failure(ResourceUpdateError::NotWritable, access);
        return nullptr;
    }
    if (access != 0 && !isHeldError(access)) {
        *why = failure(ResourceUpdateError::CannotOpen, access);
        return nullptr;
    }
    // Shared for reading only: nobody writes it while it is copied. Another program's hold
    // of a moment is waited out.
    HANDLE from = openHeldForAMoment(wide, FILE_SHARE_READ);
    if (from == INVALID_HANDLE_VALUE) {
        *why = failure(ResourceUpdateError::CannotOpen, GetLastError());
        return nullptr;
    }
    const QFileInfo real(u->path);
    const QString folder = QDir::toNativeSeparators(real.absolutePath());
    bool ok = u->replace.open(real.absolutePath(), real.fileName(), attributes);
    if (ok) {
        const DWORD copied = copyAll(from, u->replace.fd());
        ok = (copied == 0 || u->replace.fail(int(copied))) && u->replace.closeFile();
    }
    CloseHandle(from);
    // A folder that refuses new files, holding a file the caller may write that nobody
    // holds: that file is updated in place, as the system's update does by itself.
    u->inPlace = !ok && access == 0 && u->replace.failedStep() == AtomicReplace::Step::Create
                 && u->replace.error() == ERROR_ACCESS_DENIED;
    if (!ok && !u->inPlace) {
        *why = replaceFailure(u->replace.failedStep(), u->replace.error(), folder);
        return nullptr;
    }
    u->handle =
        BeginUpdateResourceW(u->inPlace ? wide.c_str() : u->replace.tempPath().c_str(), FALSE);
    if (!u->handle) {
        *why = failure(ResourceUpdateError::CannotOpen, GetLastError());
        return nullptr;
    }
    return u;
}

bool updateResource_sys(UpdateSys &u, const pe::ResourceKey &type, const pe::ResourceKey &name,
                        quint16 language, const QByteArray &data, UpdateFailure *why)
{
    const std::u16string typeText = type.name, nameText = name.name;
    if (!UpdateResourceW(u.handle, resourceName(type, typeText), resourceName(name, nameText),
                         language, data.isEmpty() ? nullptr : const_cast<char *>(data.constData()),
                         DWORD(data.size()))) {
        *why = failure(ResourceUpdateError::SystemRefused, GetLastError());
        return false;
    }
    return true;
}

bool commitUpdate_sys(UpdateSys &u, UpdateFailure *why)
{
    HANDLE h = u.handle;
    u.handle = nullptr;
    if (!EndUpdateResourceW(h, FALSE)) {
        *why = failure(ResourceUpdateError::SystemRefused, GetLastError());
        return false;
    }
    if (!u.inPlace && !u.replace.commit()) {
        *why = replaceFailure(u.replace.failedStep(), u.replace.error(),
                              QDir::toNativeSeparators(QFileInfo(u.path).absolutePath()));
        return false;
    }
    return true;
}

bool writtenResources_sys(const UpdateSys &u, pe::ResourceTree *out)
{
    return readResourceTree(u.path, out);
}

} // namespace kvt::platform
