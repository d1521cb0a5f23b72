// SPDX-License-Identifier: MIT
// The sentences of the platform layer, once for every platform: each code says why in one
// clause, and the sentence is that clause joined to the file it concerns.
#include "platform/status_p.h"

#include "platform/paths_p.h"

#include <QtCore/QDebug>

namespace kvt::platform {

namespace {
// How a code says why, once. The sentence names the file in one of three ways: in place of
// the clause's leading "it" ("it was not found": "X was not found"); before the clause,
// with what befell it (`head`: "X could not be opened: its name is too long"); or after it
// (`joint`: "There is not enough space on the disk for X").
struct Wording
{
    const char *clause;
    const char *head = nullptr;
    const char *joint = nullptr;
    // The system's or a codec's words follow the sentence, and are the reason when given.
    bool detailed = false;
};

constexpr const char *NotOpened = "could not be opened";

Wording wordingOf(Error code)
{
    switch (code) {
    case Error::None:
        break;
    case Error::InvalidArgument:
        return {"it cannot be named on this system", nullptr, nullptr, true};
    case Error::NotFound:
        return {"it was not found"};
    case Error::PathNotAFolder:
        return {"a part of its path is not a folder", "was not found"};
    case Error::AccessDenied:
        return {"access was denied", nullptr, "to"};
    case Error::InUse:
        return {"it is in use by another program"};
    case Error::IsAFolder:
        return {"it is a folder, not a file"};
    case Error::IsAPipe:
        return {"it is a pipe, not a regular file"};
    case Error::IsADevice:
        return {"it is a device, not a regular file"};
    case Error::IsASocket:
        return {"it is a socket, not a regular file"};
    case Error::NotARegularFile:
        return {"it is not a regular file"};
    case Error::NameTooLong:
        return {"its name is too long", NotOpened};
    case Error::InvalidName:
        return {"its name is not valid", NotOpened};
    case Error::LinkLoop:
        return {"its path has too many levels of symbolic links", NotOpened};
    case Error::TooManyOpenFiles:
        return {"too many files are open", NotOpened};
    case Error::TooLarge:
        return {"it is too large", nullptr, nullptr, true};
    case Error::ReadOnlyFileSystem:
        return {"it is on a read-only file system"};
    case Error::NoSpace:
        return {"there is not enough space on the disk", nullptr, "for"};
    case Error::OpenFailed:
        return {"it could not be opened", nullptr, nullptr, true};
    case Error::ReadFailed:
        return {"a read error occurred", nullptr, "on", true};
    case Error::WriteFailed:
        return {"it cannot be written", nullptr, nullptr, true};
    case Error::ReplaceFailed:
        return {"it could not be replaced", nullptr, nullptr, true};
    case Error::NotAShellLink:
        return {"it is not a readable shell link", nullptr, nullptr, true};
    case Error::ShellLinkUnavailable:
        return {"the shell-link object is not available", "could not be used", nullptr, true};
    }
    return {nullptr};
}

// The detail is the system's text, which may be a sentence (the Win32 messages end with a
// full stop): here it becomes a clause.
QString clause(const QString &detail)
{
    QString d = detail.trimmed();
    while (d.endsWith(QLatin1Char('.')))
        d.chop(1);
    return d;
}

QString capitalized(QString text)
{
    if (!text.isEmpty())
        text[0] = text.at(0).toUpper();
    return text;
}

// The clause with `subject` joined to it as the wording says.
QString sentence(const Wording &w, const QString &subject)
{
    const QString why = QLatin1String(w.clause);
    if (w.head)
        return QStringLiteral("%1 %2: %3").arg(subject, QLatin1String(w.head), why);
    if (w.joint)
        return QStringLiteral("%1 %2 %3").arg(capitalized(why), QLatin1String(w.joint), subject);
    return subject + why.mid(2); // "it ..."
}
} // namespace

QString Status::text() const
{
    if (code == Error::None)
        return QString();
    const Wording w = wordingOf(code);
    const QString d = clause(detail);
    const QString why = w.detailed && !d.isEmpty() ? QLatin1String(": ") + d : QString();
    if (!w.clause)
        return QStringLiteral("%1: error %2%3").arg(shownPath(path)).arg(int(code)).arg(why);
    if (code == Error::InvalidArgument && path.isEmpty())
        return QStringLiteral("No path was given") + why;
    return sentence(w, shownPath(path)) + why;
}

QString Status::reason() const
{
    if (code == Error::None)
        return QString();
    const Wording w = wordingOf(code);
    const QString d = clause(detail);
    if ((w.detailed || !w.clause) && !d.isEmpty())
        return d;
    if (!w.clause)
        return QStringLiteral("error %1").arg(int(code));
    if (code == Error::InvalidArgument && path.isEmpty())
        return QStringLiteral("no path was given");
    return QLatin1String(w.clause);
}

QDebug operator<<(QDebug dbg, const Status &status)
{
    QDebugStateSaver saver(dbg);
    dbg.noquote().nospace() << status.text();
    return dbg;
}

} // namespace kvt::platform
