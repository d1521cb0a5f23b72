// SPDX-License-Identifier: MIT
// Replacing a file so that it is at every instant either the old file or the new one: the
// new file is written beside it, then flushed and renamed over the old one.
// Linux (atomic_replace_linux.cpp): unnamed (O_TMPFILE) until complete where the file
// system allows that, else under a short locked temporary name; the rename is flushed with
// the folder. Names and the rule for removing what a dead writer left: temp_files_p.h.
// Under its temporary name the file begins with the marker there until its first bytes
// are written (with an unnamed file: until just before the rename). Windows
// (atomic_replace_win.cpp): a short temporary name held open without sharing, given the old
// file's security descriptor and moved over it with MOVEFILE_WRITE_THROUGH; where the old
// file is in use (a running program maps it), it is replaced in one step where Windows
// allows that, else moved aside first (ReplaceFileW, or two renames with nothing between)
// and removed once free; a name a kill left missing between the renames gets its old file
// back at the next sweep. Reports errno or GetLastError()
// values, never sentences.
#pragma once

#include "platform/plan_writer_p.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <cstdint>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace kvt::platform {

class AtomicReplace
{
public:
    enum class Step : unsigned char {
        None,
        Folder,
        Create,
        Owner,
        Security,
        Attributes,
        Write,
        Rename
    };

    AtomicReplace() = default;
    ~AtomicReplace(); // removes a new file that did not replace the old one
    AtomicReplace(const AtomicReplace &) = delete;
    AtomicReplace &operator=(const AtomicReplace &) = delete;

#ifdef _WIN32
    // Makes the new file in `folder`, empty and open for writing, with the attributes
    // (hidden, system, archive) of the old one; first removes temporaries that no live
    // writer holds.
    bool open(const QString &folder, const QString &fileName, unsigned long attributes);
#else
    // Makes the new file in `folder`, empty and open for writing, with the owner, group
    // and mode of `like`; first removes temporaries that no live writer holds. commit()
    // gives it every extended attribute of the old file `fileName` (ACLs, capabilities,
    // security labels) or fails, as writing data drops some of them.
    bool open(const QByteArray &folder, const QByteArray &fileName, const struct stat &like);
    // The same for a file that does not exist yet (or a symbolic link that the new file
    // replaces): owned by this process, with `mode`, no attributes to keep.
    bool openNew(const QByteArray &folder, const QByteArray &fileName, mode_t mode);
#endif
    NativeFile fd() const
    {
        return m_fd;
    }
    // The new file's real first bytes, which the writer leaves as the temporary marker:
    // commit() writes them last. Without them, commit() takes the file's own.
    void setHead(const std::vector<std::uint8_t> &head)
    {
        m_head = head;
        m_headSet = true;
    }
#ifdef _WIN32
    // Flushes and closes the new file, which keeps its temporary name (tempPath()) so
    // that others may open it by name until commit().
    bool closeFile();
    std::wstring tempPath() const
    {
        return m_temp;
    }
#endif
    // Flushes the new file and renames it over the old one.
    bool commit();
    // A failure of the caller while writing fd(), recorded as Step::Write.
    bool fail(int err)
    {
        return fail(Step::Write, err);
    }

    // After a failure: the step and errno's (GetLastError()'s) reason.
    Step failedStep() const
    {
        return m_step;
    }
    int error() const
    {
        return m_err;
    }
    // After a failure at Step::Attributes: the extended attribute that could not be kept.
    const std::string &failedAttribute() const
    {
        return m_attribute;
    }

private:
    bool fail(Step step, int err);
    void discard();

#ifdef _WIN32
    NativeFile m_fd = reinterpret_cast<void *>(-1); // INVALID_HANDLE_VALUE
    std::wstring m_temp; // the new file's path while it exists under its temporary name
    std::wstring m_target; // the old file's path
#else
    int m_dir = -1;
    int m_fd = -1;
    std::string m_name; // empty while the new file is unnamed
    QByteArray m_fileName;
    QByteArray m_oldPath;
    mode_t m_mode = 0;
    bool m_keepAttributes = true; // false: no old file to take them from
#endif
    std::vector<std::uint8_t> m_head;
    bool m_headSet = false;
    std::string m_attribute;
    Step m_step = Step::None;
    int m_err = 0;
};

#ifndef _WIN32
// Removes from `folder` what open() removes before it makes a new file: temporaries that no
// live writer holds, by the rule of temp_files_p.h.
void removeStaleTemporaries(const QByteArray &folder);
#endif

#ifdef _WIN32
// 0 when `path` may be opened for writing now, else GetLastError() of the open.
unsigned long writeAccessError(const std::wstring &path);
// A sharing or lock violation, or a mapped section: another program holds the file.
bool isHeldError(unsigned long err);
// The existing file `path` opened for reading with `share`, tried again for a while when
// another program holds it; INVALID_HANDLE_VALUE and GetLastError() when it cannot be.
NativeFile openHeldForAMoment(const std::wstring &path, unsigned long share);

// Puts back every old executable of `folder` that a writer killed between its two renames
// left aside, where its name is still missing (the sweep of each write does the same).
void putBackMissingNames(const QString &folder);
#endif

} // namespace kvt::platform
