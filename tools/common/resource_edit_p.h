// SPDX-License-Identifier: MIT
// Operations on an executable's resources that the tool offers besides the icon change:
// one edit of icon, version information, manifest and strings; reading the version
// information and an icon group back; listing the resources.
#pragma once

#include "apply/resource_read_p.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace kvt::apply {

// What to change: the values given for each edit type, by its option name ("icon",
// "string", ...), in the order given.
struct ResourceEditRequest
{
    QHash<QString, QStringList> values;
};

struct EditInputs; // what the values make: the edits, the group, the changes

// One kind of value an edit takes, described once: its option, how a value is checked and
// read, and where it goes in the edits the plan reads. A new kind is one row of editTypes.
struct EditType
{
    const char *option; // the long option, without "--"
    bool repeated; // may be given again, every value kept in order; else once
    const char *valueName; // for the help, e.g. "FILE"
    const char *help; // may hold "\n" for more lines
    const char *needs; // the option this one goes with, or nullptr
    // The usage error of a value, given the earlier values of the option, before anything
    // is read; empty when it is good. nullptr: any value is.
    QString (*check)(const QString &value, const QStringList &earlier);
    // Reads what a checked value names into `into`, with the change it makes; false and
    // *message (what and why, one line) when it cannot be used.
    bool (*take)(const QString &value, EditInputs *into, QString *message);
};

// Every edit type, in the order of the help; the edits are read and their changes told in
// this order too.
const std::vector<EditType> &editTypes();

// The usage error of a request (a value that is not one, an option without the one it
// needs, nothing to edit); empty when it is good.
QString requestProblem(const ResourceEditRequest &request);

// One resource an edit adds, replaces or removes.
struct ResourceChange
{
    enum Action : quint8 { Add, Replace, Remove };
    Action action = Add;
    pe::ResourceKey type;
    pe::ResourceKey name;
    quint16 language = 0;
    qint64 oldSize = -1; // bytes before, when it existed
    qint64 size = 0; // bytes after; 0 when removed
};

enum class EditCode {
    Edited,
    BadRequest, // the request's usage error (requestProblem); nothing read
    InputUnusable, // the icon or manifest file cannot be read or used; executable untouched
    ExecutableUnchanged, // the executable could not be read or written; it is unchanged
    Stopped, // stopRequested said so before the write; executable unchanged
};

// What an edit does with a signed executable (the edit itself always drops the signature:
// it no longer matches the file).
enum class SignedInput : quint8 {
    Refuse, // a signed file, or one that loads only while signed, is not edited
    RemoveSignature, // written unsigned; not a FORCE_INTEGRITY image
    Sign, // signed again (see PreparedEdit::sign)
};

// What the file written gets: "none" (it was not signed), "removed", "signed".
struct SignatureOutcome
{
    bool wasSigned = false; // the input carries a certificate table
    bool forceIntegrity = false;
    QString after; // empty until the edit is planned
};

struct EditResult
{
    EditCode code = EditCode::Edited;
    QString message; // on failure: what and why, one line, without a final period
    QStringList changes; // after an edit: what changed, in the order the user is told
    QList<ResourceChange> resources; // the resources added, replaced or removed
    QStringList warnings;
    SignatureOutcome signature;

    bool ok() const { return code == EditCode::Edited; }
};

// A request made ready for any number of executables: checked, its icon and manifest read
// and converted once.
struct PreparedEdit
{
    EditCode code = EditCode::Edited;
    QString message; // when !ok(): what and why, one line
    QStringList changes; // the changes that do not depend on the executable
    QString iconGroup;
    std::shared_ptr<const void> edits; // the edits, for editExecutable
    SignedInput signedInput = SignedInput::Refuse;
    // Sign: signs the planned file before it replaces the old one.
    platform::PlanStep sign;

    bool ok() const { return code == EditCode::Edited; }
};

PreparedEdit prepareEdit(const ResourceEditRequest &request);

// Makes every change of the prepared edit in one write of the executable; with dryRun,
// plans it and fills `resources` but writes nothing. stopRequested, when given, is asked
// once more before anything is written.
EditResult editExecutable(const QString &exePath, const PreparedEdit &edit, bool dryRun = false,
                          const std::function<bool()> &stopRequested = {});
// Several executables edited in one run share the flushes of their folders while one of
// these is open (see platform::ReplaceBatch): close it before reporting them written.
using EditBatch = platform::ReplaceBatch;

// prepareEdit and editExecutable in one.
EditResult editExecutable(const QString &exePath, const ResourceEditRequest &request,
                          const std::function<bool()> &stopRequested = {});

struct VersionStrings
{
    QString key; // 8 hex digits: language then codepage
    quint16 language = 0;
    quint16 codepage = 0;
    QList<QPair<QString, QString>> strings;
};

struct VersionReadResult
{
    bool ok = false;
    QString message; // when !ok: what and why, one line
    bool found = false; // the file has version information
    bool hasFixed = false;
    QString fileVersion, productVersion; // "A.B.C.D", with hasFixed
    quint32 fileFlagsMask = 0, fileFlags = 0, fileOS = 0, fileType = 0, fileSubtype = 0;
    QList<QPair<quint16, quint16>> translations; // language, codepage
    QList<VersionStrings> tables;
    pe::CertificateTable certificates;
};

VersionReadResult readVersion(const QString &exePath);

// A small Windows program of our own making, with one icon, for trying things on.
QByteArray sampleExecutable();

} // namespace kvt::apply
