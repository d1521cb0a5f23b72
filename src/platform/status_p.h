// SPDX-License-Identifier: MIT
// The platform layer's one error type: what failed, as a code shared by every platform,
// the path it concerns and the system's own words where no code fits. The sentence a
// user reads is made from these in one place (status.cpp).
#pragma once

#include <QtCore/QString>

QT_BEGIN_NAMESPACE
class QDebug;
QT_END_NAMESPACE

namespace kvt::platform {

enum class Error : quint8 {
    None,
    InvalidArgument, // an empty path, or one this platform cannot name
    NotFound,
    PathNotAFolder, // a part of the path is a file
    AccessDenied,
    InUse, // open or locked elsewhere
    IsAFolder,
    IsAPipe,
    IsADevice,
    IsASocket,
    NotARegularFile, // anything else that is not a file
    NameTooLong,
    InvalidName,
    LinkLoop, // too many levels of symbolic links
    TooManyOpenFiles,
    TooLarge,
    ReadOnlyFileSystem,
    NoSpace, // the disk or the user's quota is full
    OpenFailed, // any other reason an open fails; the system's words in `detail`
    ReadFailed,
    WriteFailed,
    ReplaceFailed,
    NotAShellLink,
    ShellLinkUnavailable, // the shell-link object cannot be made
};

struct [[nodiscard]] Status
{
    Error code = Error::None;
    QString path; // the file or folder it concerns
    QString detail; // the system's or a codec's own words, shown after the sentence

    explicit operator bool() const { return code == Error::None; }
    // The one-line sentence for the user: the reason joined to the path, shown natively
    // (escaped where it is printed). Empty for success.
    QString text() const;
    // Why, as a clause about the file ("it is in use by another program"), for a sentence
    // that names the file itself: the clause text() is made from, or the system's words
    // where they say why. Not escaped.
    QString reason() const;

    static Status okay() { return {}; }
    static Status failure(Error code, const QString &path, const QString &detail = QString())
    {
        return Status {code, path, detail};
    }
};

QDebug operator<<(QDebug dbg, const Status &status);

// Per platform (status_posix.cpp, status_win.cpp): the shared code for a system error
// number (errno, GetLastError) met on `path`; `fallback` with the system's words when no
// code fits. EIO and its kind read as ReadFailed.
Status systemError_sys(qint64 error, const QString &path, Error fallback);
// The system's own words for an error number.
QString systemMessage_sys(qint64 error);

} // namespace kvt::platform
