// SPDX-License-Identifier: MIT
// The sentences of the platform layer, once for every platform.
#include "platform/status_p.h"

#include "platform/paths_p.h"

#include <QtCore/QDebug>

namespace kvt::platform {

namespace {
// The detail is the system's text, which may be a sentence (the Win32 messages end with a
// full stop): here it becomes a clause.
QString clause(const QString &detail)
{
    QString d = detail.trimmed();
    while (d.endsWith(QLatin1Char('.')))
        d.chop(1);
    return d;
}

// ": <detail>", or nothing.
QString because(const QString &detail)
{
    const QString d = clause(detail);
    return d.isEmpty() ? QString() : QLatin1String(": ") + d;
}
} // namespace

QString Status::text() const
{
    const QString shown = shownPath(path);
    const QString why = because(detail);
    switch (code) {
    case Error::None:
        return QString();
    case Error::InvalidArgument:
        return path.isEmpty()
                   ? QStringLiteral("No path was given%1").arg(why)
                   : QStringLiteral("%1 cannot be named on this system%2").arg(shown, why);
    case Error::NotFound:
        return QStringLiteral("%1 was not found").arg(shown);
    case Error::PathNotAFolder:
        return QStringLiteral("%1 was not found: a part of its path is not a folder").arg(shown);
    case Error::AccessDenied:
        return QStringLiteral("Access to %1 was denied").arg(shown);
    case Error::InUse:
        return QStringLiteral("%1 is in use by another program").arg(shown);
    case Error::IsAFolder:
        return QStringLiteral("%1 is a folder, not a file").arg(shown);
    case Error::IsAPipe:
        return QStringLiteral("%1 is a pipe, not a regular file").arg(shown);
    case Error::IsADevice:
        return QStringLiteral("%1 is a device, not a regular file").arg(shown);
    case Error::IsASocket:
        return QStringLiteral("%1 is a socket, not a regular file").arg(shown);
    case Error::NotARegularFile:
        return QStringLiteral("%1 is not a regular file").arg(shown);
    case Error::NameTooLong:
        return QStringLiteral("%1 could not be opened: its name is too long").arg(shown);
    case Error::InvalidName:
        return QStringLiteral("%1 could not be opened: its name is not valid").arg(shown);
    case Error::LinkLoop:
        return QStringLiteral("%1 could not be opened: its path has too many levels of symbolic "
                              "links")
            .arg(shown);
    case Error::TooManyOpenFiles:
        return QStringLiteral("%1 could not be opened: too many files are open").arg(shown);
    case Error::TooLarge:
        return QStringLiteral("%1 is too large%2").arg(shown, why);
    case Error::ReadOnlyFileSystem:
        return QStringLiteral("%1 is on a read-only file system").arg(shown);
    case Error::NoSpace:
        return QStringLiteral("There is not enough space on the disk for %1").arg(shown);
    case Error::OpenFailed:
        return QStringLiteral("%1 could not be opened%2").arg(shown, why);
    case Error::ReadFailed:
        return QStringLiteral("A read error occurred on %1%2").arg(shown, why);
    case Error::WriteFailed:
        return QStringLiteral("%1 could not be written%2").arg(shown, why);
    case Error::ReplaceFailed:
        return QStringLiteral("%1 could not be replaced%2").arg(shown, why);
    case Error::NotAShellLink:
        return QStringLiteral("%1 is not a readable shell link%2").arg(shown, why);
    case Error::ShellLinkUnavailable:
        return QStringLiteral("%1 could not be used: the shell-link object is not available%2")
            .arg(shown, why);
    }
    return QStringLiteral("%1: error %2%3").arg(shown).arg(int(code)).arg(why);
}

QString Status::reason() const
{
    switch (code) {
    case Error::None:
        return QString();
    case Error::NotFound:
        return QStringLiteral("it was not found");
    case Error::PathNotAFolder:
        return QStringLiteral("a part of its path is not a folder");
    case Error::AccessDenied:
        return QStringLiteral("access was denied");
    case Error::InUse:
        return QStringLiteral("it is in use by another program");
    case Error::IsAFolder:
        return QStringLiteral("it is a folder, not a file");
    case Error::IsAPipe:
    case Error::IsADevice:
    case Error::IsASocket:
    case Error::NotARegularFile:
        return QStringLiteral("it is not a regular file");
    case Error::NameTooLong:
        return QStringLiteral("its name is too long");
    case Error::InvalidName:
        return QStringLiteral("its name is not valid");
    case Error::LinkLoop:
        return QStringLiteral("its path has too many levels of symbolic links");
    case Error::TooManyOpenFiles:
        return QStringLiteral("too many files are open");
    case Error::ReadOnlyFileSystem:
        return QStringLiteral("it is on a read-only file system");
    case Error::NoSpace:
        return QStringLiteral("there is not enough space on the disk");
    case Error::InvalidArgument:
    case Error::TooLarge:
    case Error::OpenFailed:
    case Error::ReadFailed:
    case Error::WriteFailed:
    case Error::ReplaceFailed:
    case Error::NotAShellLink:
    case Error::ShellLinkUnavailable:
        break;
    }
    const QString d = clause(detail);
    return d.isEmpty() ? QStringLiteral("error %1").arg(int(code)) : d;
}

QDebug operator<<(QDebug dbg, const Status &status)
{
    QDebugStateSaver saver(dbg);
    dbg.noquote().nospace() << status.text();
    return dbg;
}

} // namespace kvt::platform
