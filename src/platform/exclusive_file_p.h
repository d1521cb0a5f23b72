// SPDX-License-Identifier: MIT
// Reading a file that nobody else may hold open meanwhile (read-only, exclusive sharing).
#pragma once

#include <QtCore/QString>

namespace kvt::platform {

// A failed file operation, with the text the user is shown.
struct FileError
{
    QString description;
};

class ExclusiveFile
{
public:
    ExclusiveFile() = default;
    ~ExclusiveFile();
    ExclusiveFile(const ExclusiveFile &) = delete;
    ExclusiveFile &operator=(const ExclusiveFile &) = delete;

    // Opens an existing regular file without waiting on it; refused when it is missing, not
    // readable, open elsewhere, or a folder, pipe or device.
    bool open(const QString &path, FileError *error);
    // Reads up to n bytes; fewer at the end of the file. -1 and error on a read fault.
    qint64 read(void *buffer, qint64 n, FileError *error);
    bool seek(qint64 offset, FileError *error);
    qint64 size() const;
    bool close(FileError *error);
    bool isOpen() const;

private:
    QString m_path;
    qintptr m_handle = -1;
};

} // namespace kvt::platform
