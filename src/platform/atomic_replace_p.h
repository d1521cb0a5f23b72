// SPDX-License-Identifier: MIT
// Replacing a file on Linux so that it is at every instant either the old file or the new
// one: the new file is written beside it, unnamed (O_TMPFILE) until complete where the file
// system allows that, else under a short locked temporary name; then flushed, renamed over
// the old one, and the rename flushed with the folder. Reports errno values, never sentences.
#pragma once

#include <QtCore/QByteArray>

#include <string>

#include <sys/stat.h>

namespace kvt::platform {

class AtomicReplace
{
public:
    enum class Step : unsigned char { None, Folder, Create, Owner, Write, Rename };

    AtomicReplace() = default;
    ~AtomicReplace(); // removes a new file that did not replace the old one
    AtomicReplace(const AtomicReplace &) = delete;
    AtomicReplace &operator=(const AtomicReplace &) = delete;

    // Makes the new file in `folder`, empty and open for writing, with the owner, group
    // and mode of `like`; first removes temporaries that no live writer holds.
    bool open(const QByteArray &folder, const QByteArray &fileName, const struct stat &like);
    int fd() const { return m_fd; }
    // Flushes the new file and renames it over the old one.
    bool commit();
    // A failure of the caller while writing fd(), recorded as Step::Write.
    bool fail(int err) { return fail(Step::Write, err); }

    // After a failure: the step and errno's reason.
    Step failedStep() const { return m_step; }
    int error() const { return m_err; }

private:
    bool fail(Step step, int err);
    void discard();

    int m_dir = -1;
    int m_fd = -1;
    std::string m_name; // empty while the new file is unnamed
    QByteArray m_fileName;
    Step m_step = Step::None;
    int m_err = 0;
};

// Test seam: while false, the new file is made under a temporary name from the start, as
// where unnamed files are not supported. Declared in resource_update_p.h.
bool setUnnamedTempAllowed(bool allowed);

} // namespace kvt::platform
