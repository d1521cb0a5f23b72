// SPDX-License-Identifier: MIT
// Reading a file that nobody else may hold open meanwhile (read-only, exclusive sharing).
#pragma once

#include "platform/status_p.h"

#include <QtCore/QString>

namespace kvt::platform {

class ExclusiveFile
{
public:
    ExclusiveFile() = default;
    ~ExclusiveFile();
    ExclusiveFile(const ExclusiveFile &) = delete;
    ExclusiveFile &operator=(const ExclusiveFile &) = delete;

    // Opens an existing regular file without waiting on it; refused when it is missing, not
    // readable, open elsewhere, or a folder, pipe or device.
    Status open(const QString &path);
    // Reads up to n bytes into `buffer`; fewer only at the end of the file. *done is what
    // was read, also on a fault.
    Status read(void *buffer, qint64 n, qint64 *done);
    Status seek(qint64 offset);
    qint64 size() const;
    Status close();
    bool isOpen() const;

private:
    // What an opened path turned out to be.
    enum class Kind { Regular, Folder, Pipe, Device, Socket, Other };

    // Per platform (exclusive_file_posix.cpp, exclusive_file_win.cpp), one system step
    // each. open_sys sets m_handle on success; lock_sys makes the open handle exclusive and
    // blocking; readSome_sys reads at most n bytes (0 at the end).
    Status open_sys(Kind *kind);
    Status lock_sys();
    Status readSome_sys(void *buffer, qint64 n, qint64 *got);
    Status seek_sys(qint64 offset);
    qint64 size_sys() const;
    // Closes m_handle and forgets it; the system's refusal as a status.
    Status close_sys();

    QString m_path;
    qintptr m_handle = -1;
};

} // namespace kvt::platform
