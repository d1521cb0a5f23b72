// SPDX-License-Identifier: MIT
#include "platform/atomic_replace_p.h"
#include "platform/resource_update_p.h"

#include "platform/temp_files_p.h"

#include <QtCore/QDir>

#include <windows.h>

namespace kvt::platform {

namespace {

// The old file's attributes that the new one takes over (read-only is refused earlier).
constexpr DWORD KeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM
                                 | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Opens a temporary of ours for its removal and tells whether it may go: a new file only
// when no writer holds it (a writer shares nothing) and it carries the marker, an aside
// file only when it begins with "MZ" (its deletion then fails while a process maps it).
HANDLE openForRemoval(const std::wstring &path, temp::Kind kind)
{
    const DWORD share =
        kind == temp::Kind::New ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | DELETE, share, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return h;
    std::uint8_t head[temp::MarkerLength] = {};
    DWORD got = 0;
    if (!ReadFile(h, head, sizeof head, &got, nullptr) || !temp::mayRemove(kind, head, got)) {
        CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

// Removes what dead writers left in the folder, by the rule of temp_files_p.h.
void removeStaleTemps(const std::wstring &folder)
{
    WIN32_FIND_DATAW found;
    const std::string stem = temp::Stem;
    HANDLE find = FindFirstFileW(
        (folder + L"\\" + std::wstring(stem.begin(), stem.end()) + L"*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::wstring name = found.cFileName;
        const temp::Kind kind = temp::kindOf(name);
        if (kind == temp::Kind::None
            || (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
            continue;
        const HANDLE h = openForRemoval(folder + L"\\" + name, kind);
        if (h == INVALID_HANDLE_VALUE)
            continue;
        FILE_DISPOSITION_INFO gone = {};
        gone.DeleteFile = TRUE;
        SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
        CloseHandle(h);
    } while (FindNextFileW(find, &found));
    FindClose(find);
}

} // namespace

bool setUnnamedTempAllowed(bool allowed)
{
    return allowed;
}

AtomicReplace::~AtomicReplace()
{
    discard();
}

void AtomicReplace::discard()
{
    if (m_fd != INVALID_HANDLE_VALUE)
        CloseHandle(m_fd);
    m_fd = INVALID_HANDLE_VALUE;
    if (!m_temp.empty())
        DeleteFileW(m_temp.c_str());
    m_temp.clear();
}

bool AtomicReplace::fail(Step step, int err)
{
    discard();
    m_step = step;
    m_err = err;
    return false;
}

bool AtomicReplace::open(const QString &folder, const QString &fileName, unsigned long attributes)
{
    discard();
    const std::wstring dir = QDir::toNativeSeparators(folder).toStdWString();
    m_target = dir + L"\\" + fileName.toStdWString();
    const DWORD kind = GetFileAttributesW(dir.c_str());
    if (kind == INVALID_FILE_ATTRIBUTES)
        return fail(Step::Folder, int(GetLastError()));
    if (!(kind & FILE_ATTRIBUTE_DIRECTORY))
        return fail(Step::Folder, ERROR_DIRECTORY);
    removeStaleTemps(dir);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring path = dir + L"\\" + temp::randomWideName(temp::Kind::New);
        // No sharing at all, and no delete-on-close: the sweep of another writer cannot
        // remove it while we hold it, and a crash leaves a file the next sweep removes.
        m_fd = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | (attributes & KeptAttributes), nullptr);
        if (m_fd != INVALID_HANDLE_VALUE) {
            m_temp = path;
            if (!pwriteAll(m_fd, reinterpret_cast<const std::uint8_t *>(temp::Marker),
                           temp::MarkerLength, 0))
                return fail(Step::Create, int(GetLastError()));
            return true;
        }
        const DWORD err = GetLastError();
        if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS)
            return fail(Step::Create, int(err));
    }
    return fail(Step::Create, ERROR_FILE_EXISTS);
}

bool AtomicReplace::commit()
{
    // The file carries the marker until its real first bytes go in, last.
    if (m_headSet && !pwriteAll(m_fd, m_head.data(), m_head.size(), 0))
        return fail(Step::Write, int(GetLastError()));
    if (!FlushFileBuffers(m_fd))
        return fail(Step::Write, int(GetLastError()));
    // The move needs the file closed; from here a sweep could take it, and the move then
    // fails with the old file in place.
    CloseHandle(m_fd);
    m_fd = INVALID_HANDLE_VALUE;
    if (!MoveFileExW(m_temp.c_str(), m_target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(Step::Rename, int(GetLastError()));
    m_temp.clear();
    return true;
}

// Each file is moved with write-through: a batch has nothing left to share.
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
