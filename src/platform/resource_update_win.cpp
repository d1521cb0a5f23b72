// SPDX-License-Identifier: MIT
// Win32 primitives of the resource update: BeginUpdateResourceW / UpdateResourceW /
// EndUpdateResourceW, as the library does on Windows.
#include "platform/resource_update_sys_p.h"

#include "formats/pe/resource_tree_p.h"
#include "platform/pe_file_p.h"

#include <QtCore/QDir>

#include <windows.h>

namespace kvt::platform {

namespace {
std::wstring nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// Why the executable cannot be opened for writing, when the update itself gave no reason.
DWORD openError(const std::wstring &path, DWORD err)
{
    if (err != ERROR_SUCCESS)
        return err;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError();
    CloseHandle(h);
    return ERROR_OPEN_FAILED;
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
} // namespace

struct UpdateSys
{
    QString path;
    HANDLE handle = nullptr;
};

void UpdateSysDeleter::operator()(UpdateSys *u) const
{
    if (u->handle)
        EndUpdateResourceW(u->handle, TRUE);
    delete u;
}

bool setKernelCopyAllowed(bool allowed)
{
    return allowed;
}

bool setUnnamedTempAllowed(bool allowed)
{
    return allowed;
}

Cloning setCloning(Cloning mode)
{
    return mode;
}

quint64 lastClonedBytes()
{
    return 0;
}

UpdateSysPtr beginUpdate_sys(const QString &exePath, UpdateFailure *why)
{
    const std::wstring wide = nativePath(exePath);
    // A read-only file is refused as Windows refuses writing it, whoever runs the update.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        *why = failure(ResourceUpdateError::ReadOnly, ERROR_ACCESS_DENIED);
        return nullptr;
    }
    UpdateSysPtr u(new UpdateSys);
    u->path = exePath;
    u->handle = BeginUpdateResourceW(wide.c_str(), FALSE);
    if (!u->handle) {
        *why = failure(ResourceUpdateError::CannotOpen, openError(wide, GetLastError()));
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
        *why = failure(ResourceUpdateError::SystemRefused,
                       openError(nativePath(u.path), GetLastError()));
        return false;
    }
    return true;
}

bool writtenResources_sys(const UpdateSys &u, pe::ResourceTree *out)
{
    return readResourceTree(u.path, out);
}

// The system's update writes each file itself: a batch has nothing to share.
struct ReplaceBatch::Private
{
};

ReplaceBatch::ReplaceBatch()
    : d(new Private)
{
}

ReplaceBatch::~ReplaceBatch() = default;

bool ReplaceBatch::close()
{
    return true;
}

} // namespace kvt::platform
