// SPDX-License-Identifier: MIT
#include "platform/atomic_replace_p.h"
#include "platform/resource_update_p.h"

#include "platform/held_retry_p.h"
#include "platform/temp_files_p.h"
#include "platform/testing_p.h"

#include <QtCore/QDir>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include <windows.h>

namespace kvt::platform {

namespace {

// The old file's attributes that the new one takes over (read-only is refused earlier).
constexpr DWORD KeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM
                                 | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
std::atomic<SwapRoad> g_swapRoad {SwapRoad::Any}; // see setSwapRoad()

bool exists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool beginsWithMz(HANDLE h)
{
    std::uint8_t head[2] = {};
    DWORD got = 0;
    return ReadFile(h, head, sizeof head, &got, nullptr) && got == 2 && head[0] == 'M'
           && head[1] == 'Z';
}

// Opens a temporary of ours for its removal and tells whether it may go: a new file only
// when no writer holds it (a writer shares nothing) and it carries the marker, or is
// complete while no name of the folder is missing; an aside file only when the name it
// was moved aside from holds a file and it begins with "MZ" (its deletion then fails while
// a process maps it).
HANDLE openForRemoval(const std::wstring &folder, const std::wstring &name, temp::Kind kind,
                      bool allNamesThere)
{
    if (kind == temp::Kind::Aside) {
        const std::wstring from = temp::asideTarget(name);
        if (!from.empty() && !exists(folder + L"\\" + from))
            return INVALID_HANDLE_VALUE; // the last copy of that program
    }
    const DWORD share =
        kind == temp::Kind::New ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE h = CreateFileW((folder + L"\\" + name).c_str(), GENERIC_READ | DELETE, share, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return h;
    std::uint8_t head[temp::MarkerLength] = {};
    DWORD got = 0;
    const bool read = ReadFile(h, head, sizeof head, &got, nullptr);
    const bool complete = got >= 2 && head[0] == 'M' && head[1] == 'Z';
    if (!read || !temp::mayRemove(kind, head, got)
        || (kind == temp::Kind::New && complete && !allNamesThere)) {
        CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

// The writers' temporaries of the folder, by name.
std::vector<std::wstring> temporaries(const std::wstring &folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    const std::string stem = temp::Stem;
    HANDLE find = FindFirstFileW(
        (folder + L"\\" + std::wstring(stem.begin(), stem.end()) + L"*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        if (temp::kindOf(std::wstring(found.cFileName)) != temp::Kind::None
            && !(found.dwFileAttributes
                 & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
            names.emplace_back(found.cFileName);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return names;
}

// Puts each old file that a writer killed between its two renames left aside back at its
// name, where that name is still missing. False when one stays missing.
bool putBackAsides(const std::wstring &folder)
{
    bool allThere = true;
    for (const std::wstring &name : temporaries(folder)) {
        const std::wstring from = temp::asideTarget(name);
        if (from.empty() || exists(folder + L"\\" + from))
            continue;
        const std::wstring aside = folder + L"\\" + name;
        HANDLE h = CreateFileW(aside.c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        const bool program = h != INVALID_HANDLE_VALUE && beginsWithMz(h);
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        if (!program
            || !MoveFileExW(aside.c_str(), (folder + L"\\" + from).c_str(), MOVEFILE_WRITE_THROUGH))
            allThere = false;
    }
    return allThere;
}

// Removes what dead writers left in the folder, by the rule of temp_files_p.h: a name left
// missing gets its old file back first.
void removeStaleTemps(const std::wstring &folder)
{
    const bool allThere = putBackAsides(folder);
    for (const std::wstring &name : temporaries(folder)) {
        const HANDLE h = openForRemoval(folder, name, temp::kindOf(name), allThere);
        if (h == INVALID_HANDLE_VALUE)
            continue;
        FILE_DISPOSITION_INFO gone = {};
        gone.DeleteFile = TRUE;
        SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
        CloseHandle(h);
    }
}

std::wstring folderOf(const std::wstring &path)
{
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

std::wstring fileOf(const std::wstring &path)
{
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The old file, moved aside, is hidden, and removed at once when nothing maps it any more.
void dropAside(const std::wstring &aside)
{
    const DWORD attributes = GetFileAttributesW(aside.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
        SetFileAttributesW(aside.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN);
    DeleteFileW(aside.c_str());
}

bool worthWaiting(DWORD err)
{
    return err == ERROR_ACCESS_DENIED || isHeldError(err);
}

// Moves the old file back to its name after a swap that failed half-way.
bool restoreOld(const std::wstring &aside, const std::wstring &target)
{
    return retryWhileHeld([&] {
               if (MoveFileExW(aside.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH))
                   return Attempt::Done;
               return worthWaiting(GetLastError()) ? Attempt::Held : Attempt::Failed;
           })
           == Attempt::Done;
}

// One step where Windows allows it: the new file renamed over the old one with POSIX
// semantics, which replaces a name that handles sharing deletion and data mappings hold
// (a running program's image refuses it). 0, or the error.
DWORD renameOver(const std::wstring &temp, const std::wstring &target)
{
    // FileRenameInfoEx and FILE_RENAME_FLAG_REPLACE_IF_EXISTS | _POSIX_SEMANTICS, as
    // documented; older headers lack them.
    const auto renameInfoEx = FILE_INFO_BY_HANDLE_CLASS(22);
    constexpr DWORD ReplacePosix = 0x1 | 0x2;
    HANDLE h = CreateFileW(temp.c_str(), DELETE | GENERIC_WRITE | SYNCHRONIZE, 0, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError();
    std::vector<std::uint8_t> buffer(offsetof(FILE_RENAME_INFO, FileName)
                                     + (target.size() + 1) * sizeof(wchar_t));
    auto *info = reinterpret_cast<FILE_RENAME_INFO *>(buffer.data());
    std::memcpy(buffer.data(), &ReplacePosix, sizeof ReplacePosix); // the Flags member
    info->FileNameLength = DWORD(target.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, target.c_str(), info->FileNameLength);
    DWORD err = 0;
    if (!SetFileInformationByHandle(h, renameInfoEx, info, DWORD(buffer.size())))
        err = GetLastError();
    else
        FlushFileBuffers(h); // the rename lasts, as with MOVEFILE_WRITE_THROUGH
    CloseHandle(h);
    return err;
}

// After the old file went aside and the new one did not take its name: a complete file
// goes back to the name, the old one or failing that the new one. 0, or the error.
DWORD refill(const std::wstring &temp, const std::wstring &target, const std::wstring &aside)
{
    const bool refused = g_swapRoad == SwapRoad::RestoreRefused;
    DWORD err = 0;
    retryWhileHeld([&] {
        if (!refused && MoveFileExW(aside.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH))
            return Attempt::Done;
        err = refused ? DWORD(ERROR_WRITE_FAULT) : GetLastError();
        if (!refused && MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
            err = 0;
            return Attempt::Done;
        }
        return worthWaiting(err) && !refused ? Attempt::Held : Attempt::Failed;
    });
    return err;
}

// One try of putting `temp` at `target`'s name while the old file is in use: in one step
// where Windows allows it; else ReplaceFileW keeps the old file at `aside`; else the old
// file is renamed to `aside` and the new one to the name at once, everything else done
// before, and the old one back when that fails. 0, or the error. A name left missing is
// filled by the next sweep of the folder, from `aside`, which names it.
DWORD swapAside(const std::wstring &temp, const std::wstring &target, const std::wstring &aside)
{
    const SwapRoad road = g_swapRoad;
    if (road == SwapRoad::Any) {
        if (renameOver(temp, target) == 0)
            return 0;
        if (ReplaceFileW(target.c_str(), temp.c_str(), aside.c_str(),
                         REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
            dropAside(aside);
            return 0;
        }
        const DWORD err = GetLastError();
        // ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 leaves the old file under the backup name.
        if (!exists(target) && exists(aside))
            restoreOld(aside, target);
        if (!exists(target))
            return err;
    }
    if (!MoveFileExW(target.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH))
        return GetLastError();
    if (road == SwapRoad::PauseBetweenRenames) {
        std::fputs("between the renames\n", stdout);
        std::fflush(stdout);
        Sleep(INFINITE);
    }
    const bool refused = road == SwapRoad::LastRenameRefused || road == SwapRoad::RestoreRefused;
    if (!refused && MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
        dropAside(aside);
        return 0;
    }
    DWORD err = refused ? DWORD(ERROR_ACCESS_DENIED) : GetLastError();
    const DWORD back = refill(temp, target, aside);
    if (back == 0 && !exists(temp)) {
        dropAside(aside); // the new file took the name after all
        return 0;
    }
    // A name that stays missing is not tried again: the next sweep fills it.
    return back == 0 ? err : back;
}

// Puts the new file at the old one's name: 0, or the error of the last try. A running
// program's file refuses being replaced (access denied) but may be renamed; one held by
// another program refuses both until it lets go: both are tried again for a while.
DWORD swapIn(const std::wstring &temp, const std::wstring &target)
{
    DWORD err = 0;
    retryWhileHeld([&] {
        if (MoveFileExW(temp.c_str(), target.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            err = 0;
            return Attempt::Done;
        }
        err = GetLastError();
        if (!worthWaiting(err))
            return Attempt::Failed;
        const std::wstring aside = folderOf(target) + L"\\" + temp::asideName(fileOf(target));
        err = swapAside(temp, target, aside);
        return err == 0 ? Attempt::Done : worthWaiting(err) ? Attempt::Held : Attempt::Failed;
    });
    return err;
}

bool sameSid(PSID a, PSID b)
{
    return a && b && EqualSid(a, b);
}

// Gives `to` the owner, group and access rights of `from`. Setting another owner needs
// privileges: without them the owner must already be the same. 0, or the error.
DWORD keepSecurity(const std::wstring &from, const std::wstring &to)
{
    const SECURITY_INFORMATION all =
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD need = 0;
    GetFileSecurityW(from.c_str(), all, nullptr, 0, &need);
    if (need == 0) {
        const DWORD err = GetLastError();
        // A file system without security descriptors (FAT) has nothing to keep.
        return err == ERROR_NOT_SUPPORTED || err == ERROR_INVALID_FUNCTION ? 0 : err;
    }
    std::vector<BYTE> sd(need);
    if (!GetFileSecurityW(from.c_str(), all, sd.data(), need, &need))
        return GetLastError();
    if (SetFileSecurityW(to.c_str(), all, sd.data()))
        return 0;
    const DWORD err = GetLastError();
    if (!SetFileSecurityW(to.c_str(), GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                          sd.data())
        && !SetFileSecurityW(to.c_str(), DACL_SECURITY_INFORMATION, sd.data()))
        return GetLastError();
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(sd.data(), &owner, &defaulted) || !owner)
        return 0;
    std::vector<BYTE> now(need * 2 + 256);
    DWORD got = 0;
    if (!GetFileSecurityW(to.c_str(), OWNER_SECURITY_INFORMATION, now.data(), DWORD(now.size()),
                          &got))
        return GetLastError();
    PSID newOwner = nullptr;
    if (!GetSecurityDescriptorOwner(now.data(), &newOwner, &defaulted) || !sameSid(owner, newOwner))
        return err;
    return 0;
}

} // namespace

void putBackMissingNames(const QString &folder)
{
    putBackAsides(QDir::toNativeSeparators(QDir(folder).absolutePath()).toStdWString());
}

SwapRoad setSwapRoad(SwapRoad road)
{
    return g_swapRoad.exchange(road);
}

unsigned long writeAccessError(const std::wstring &path)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError();
    CloseHandle(h);
    return 0;
}

bool isHeldError(unsigned long err)
{
    return err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION
           || err == ERROR_USER_MAPPED_FILE;
}

NativeFile openHeldForAMoment(const std::wstring &path, unsigned long share)
{
    HANDLE h = INVALID_HANDLE_VALUE;
    DWORD err = 0;
    retryWhileHeld([&] {
        h = CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        err = GetLastError();
        if (h != INVALID_HANDLE_VALUE)
            return Attempt::Done;
        return isHeldError(err) ? Attempt::Held : Attempt::Failed;
    });
    SetLastError(err);
    return h;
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

bool AtomicReplace::closeFile()
{
    if (m_fd == INVALID_HANDLE_VALUE)
        return true;
    // The file carries the marker until its real first bytes go in, last.
    if (m_headSet && !pwriteAll(m_fd, m_head.data(), m_head.size(), 0))
        return fail(Step::Write, int(GetLastError()));
    m_headSet = false;
    const bool flushed = FlushFileBuffers(m_fd);
    const DWORD err = GetLastError();
    CloseHandle(m_fd);
    m_fd = INVALID_HANDLE_VALUE;
    return flushed || fail(Step::Write, int(err));
}

bool AtomicReplace::commit()
{
    if (m_temp.empty())
        return fail(Step::Write, ERROR_INVALID_HANDLE);
    if (m_fd == INVALID_HANDLE_VALUE) {
        // Written by name after closeFile(): flushed here.
        m_fd = CreateFileW(m_temp.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (m_fd == INVALID_HANDLE_VALUE)
            return fail(Step::Write, int(GetLastError()));
    }
    // The move needs the file closed; from here a sweep could take it, and the move then
    // fails with the old file in place.
    if (!closeFile())
        return false;
    if (const DWORD err = keepSecurity(m_target, m_temp))
        return fail(Step::Security, int(err));
    if (const DWORD err = swapIn(m_temp, m_target)) {
        // Neither file could be put back at the name: the new one stays, complete, beside
        // the old one for the next sweep, rather than leave only one copy.
        if (!exists(m_target))
            m_temp.clear();
        return fail(Step::Rename, int(err));
    }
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
