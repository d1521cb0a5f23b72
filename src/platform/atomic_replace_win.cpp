// SPDX-License-Identifier: MIT
#include "platform/atomic_replace_p.h"
#include "platform/resource_update_p.h"

#include <QtCore/QDir>
#include <QtCore/QRandomGenerator>

#include <windows.h>

namespace kvt::platform {

namespace {

// Temporaries are ".kvt-" and six letters or digits: short whatever the executable's name.
constexpr wchar_t TempPrefix[] = L".kvt-";
constexpr std::size_t TempPrefixLength = sizeof TempPrefix / sizeof TempPrefix[0] - 1;
constexpr std::size_t TempSuffixLength = 6;
// The old file's attributes that the new one takes over (read-only is refused earlier).
constexpr DWORD KeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM
                                 | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

bool isAlnum(wchar_t c)
{
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

bool isTempName(const std::wstring &name)
{
    if (name.size() != TempPrefixLength + TempSuffixLength
        || name.compare(0, TempPrefixLength, TempPrefix) != 0)
        return false;
    for (std::size_t i = TempPrefixLength; i < name.size(); ++i)
        if (!isAlnum(name[i]))
            return false;
    return true;
}

std::wstring randomTempName()
{
    static const wchar_t letters[] =
        L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::wstring name = TempPrefix;
    for (std::size_t i = 0; i < TempSuffixLength; ++i)
        name += letters[QRandomGenerator::system()->bounded(
            int(sizeof letters / sizeof letters[0] - 1))];
    return name;
}

// Removes the temporaries in the folder that no live writer holds: a writer keeps its
// temporary open without sharing from creation to rename, so one that can be deleted is
// a dead run's.
void removeStaleTemps(const std::wstring &folder)
{
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + L"\\.kvt-*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::wstring name = found.cFileName;
        if (!(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
            && isTempName(name))
            DeleteFileW((folder + L"\\" + name).c_str());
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
        const std::wstring path = dir + L"\\" + randomTempName();
        // No sharing at all, and no delete-on-close: the sweep of another writer cannot
        // remove it while we hold it, and a crash leaves a file the next sweep removes.
        m_fd = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | (attributes & KeptAttributes), nullptr);
        if (m_fd != INVALID_HANDLE_VALUE) {
            m_temp = path;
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
