// SPDX-License-Identifier: MIT
// The resource updater both platforms share: its state, the order of calls, and every
// sentence it says. The primitives live in resource_update_linux.cpp, _win.cpp (the
// system's updater) and _writer_win.cpp (our writer on Windows).
#include "platform/resource_update_sys_p.h"

#include "formats/pe/resource_tree_p.h"
#include "platform/paths_p.h"

#include <QtCore/QDir>

namespace kvt::platform {

namespace {

// The system's reason of a failure as the platform's shared code.
Status osStatus(const UpdateFailure &f)
{
    // A cause that is already set wins over the error number. With osError 0 there is no number to
    // translate, so the cause is passed on even when it is None.
    if (f.cause != Error::None || f.osError == 0)
        return Status::failure(f.cause, QString());
    return systemError_sys(f.osError, QString(), Error::OpenFailed);
}

// Why, after "cannot be updated: ".
QString reasonText(const UpdateFailure &f)
{
    const Status st = osStatus(f);
    // Worked out before the switch because most sentences below embed it. A status that reports no
    // failure has no reason to quote, hence the fixed phrase.
    const QString os = st ? QStringLiteral("the system gave no reason") : st.reason();
    switch (f.code) {
    case ResourceUpdateError::None:
        return QString();
    case ResourceUpdateError::NotBegun:
        return QStringLiteral("no update was begun");
    case ResourceUpdateError::CannotOpen:
    case ResourceUpdateError::InUse:
    case ResourceUpdateError::SystemRefused:
        return os;
    case ResourceUpdateError::NotRegularFile:
        return QStringLiteral("it is not a regular file");
    case ResourceUpdateError::ReadOnly:
        return QStringLiteral("it is read-only");
    case ResourceUpdateError::NotWritable:
        return QStringLiteral("it may not be written (%1)").arg(os);
    // For these three the detail is the whole reason, so the system's text is not added.
    case ResourceUpdateError::UnusableImage:
    case ResourceUpdateError::PlanRefused:
    case ResourceUpdateError::Signed:
        return f.detail;
    case ResourceUpdateError::Changed:
        return QStringLiteral("it changed while it was being updated");
    case ResourceUpdateError::FolderUnusable:
        return QStringLiteral("its folder %1 could not be opened (%2)").arg(f.detail, os);
    case ResourceUpdateError::NoNewFile:
        // A denied folder gets its own sentence: the permission lacking is the folder's, not the
        // executable's, and the file itself may well be writable.
        if (st.code == Error::AccessDenied)
            return QStringLiteral("no new file can be made in %1: this user may not write that "
                                  "folder")
                .arg(f.detail);
        return QStringLiteral("no new file can be made in %1 (%2)").arg(f.detail, os);
    case ResourceUpdateError::WriteFailed:
        return QStringLiteral("writing the new file failed (%1)").arg(os);
    case ResourceUpdateError::OwnerNotKept:
        return QStringLiteral("the new file cannot keep its owner and group (%1)").arg(os);
    case ResourceUpdateError::SecurityNotKept:
        return QStringLiteral("the new file cannot keep its owner and access rights (%1)").arg(os);
    case ResourceUpdateError::AttributeNotKept:
        return QStringLiteral("the new file cannot keep its extended attribute %1 (%2)")
            .arg(f.detail, os);
    case ResourceUpdateError::ReplaceFailed:
        return QStringLiteral("the new file could not replace it (%1)").arg(os);
    }
    // The switch has no default, so a compiler that checks enum switches can point out a missing
    // enumerator. This return serves a value outside the list.
    return os;
}

} // namespace

// Gives the bare reason without naming the file, for callers such as replaceWhole_sys() that do
// not go through ResourceUpdater and its "The resources of ..." sentence.
QString failureText(const UpdateFailure &why)
{
    return reasonText(why);
}

// Handles the one step that needs the object itself, since only `replace` knows which attribute
// was refused. The other steps go to the overload below, which needs just the step and the number.
UpdateFailure replaceFailure(const AtomicReplace &replace, const QString &folder)
{
    const int err = replace.error();
    switch (replace.failedStep()) {
    case AtomicReplace::Step::Attributes:
        return {ResourceUpdateError::AttributeNotKept, err,
                QString::fromStdString(replace.failedAttribute())};
    default:
        break;
    }
    return replaceFailure(replace.failedStep(), err, folder);
}

// Turns the failed step into an error code. The folder becomes the detail only for Folder and
// Create, whose sentences have a place for it: Create with EACCES in /opt/app gives NoNewFile,
// EACCES and "/opt/app".
UpdateFailure replaceFailure(AtomicReplace::Step step, int err, const QString &folder)
{
    switch (step) {
    case AtomicReplace::Step::Attributes:
        return {ResourceUpdateError::AttributeNotKept, err, QString()};
    case AtomicReplace::Step::Folder:
        return {ResourceUpdateError::FolderUnusable, err, folder};
    case AtomicReplace::Step::Create:
        return {ResourceUpdateError::NoNewFile, err, folder};
    case AtomicReplace::Step::Owner:
        return {ResourceUpdateError::OwnerNotKept, err, QString()};
    case AtomicReplace::Step::Security:
        return {ResourceUpdateError::SecurityNotKept, err, QString()};
    case AtomicReplace::Step::Rename:
        return {ResourceUpdateError::ReplaceFailed, err, QString()};
    // Neither has a code of its own, so both end as WriteFailed.
    case AtomicReplace::Step::Write:
    case AtomicReplace::Step::None:
        break;
    }
    return {ResourceUpdateError::WriteFailed, err, QString()};
}

struct ResourceUpdater::Private
{
    QString path; // as given, for messages
    // Held from a successful begin(). A failed commit() drops it, while a successful one keeps it
    // because writtenResources() reads from it.
    UpdateSysPtr sys;
    bool open = false; // begun and neither committed nor failed
    bool committed = false;
    UpdateFailure failure;
    QString error;

    // Records code and sentence together, so errorCode() and errorString() describe the same
    // failure. It returns false so that callers can write `return d->fail(why)`. For ReadOnly the
    // sentence ends in "cannot be updated: it is read-only".
    bool fail(const UpdateFailure &why)
    {
        failure = why;
        error = QStringLiteral("The resources of %1 cannot be updated: %2")
                    .arg(shownPath(path), reasonText(why));
        return false;
    }
    bool notBegun() { return fail({ResourceUpdateError::NotBegun, 0, QString()}); }
};

ResourceUpdater::ResourceUpdater()
    : d(new Private)
{
}

// Defined here because unique_ptr needs the complete Private to delete it, and the header only
// declares that type.
ResourceUpdater::~ResourceUpdater() = default;

bool ResourceUpdater::begin(const QString &exePath)
{
    // An earlier update is dropped uncommitted before the new one starts. Only begin() clears the
    // recorded failure and sentence.
    d->sys.reset();
    d->open = d->committed = false;
    d->failure = UpdateFailure();
    d->error.clear();
    d->path = exePath;
    UpdateFailure why;
    d->sys = beginUpdate_sys(exePath, &why);
    if (!d->sys)
        return d->fail(why);
    // Set only once sys is non-null; update(), commit() and setPlanStep() test it before they
    // dereference sys.
    d->open = true;
    return true;
}

bool ResourceUpdater::update(quint16 type, quint16 id, quint16 language, const QByteArray &data)
{
    return update(pe::ResourceKey::number(type), pe::ResourceKey::number(id), language, data);
}

bool ResourceUpdater::update(const pe::ResourceKey &type, const pe::ResourceKey &name,
                             quint16 language, const QByteArray &data)
{
    if (!d->open)
        return d->notBegun();
    UpdateFailure why;
    if (!updateResource_sys(*d->sys, type, name, language, data, &why))
        return d->fail(why);
    return true;
}

bool ResourceUpdater::commit()
{
    if (!d->open)
        return d->notBegun();
    // Cleared before the attempt, so each begin() allows one commit(). A second call gets NotBegun
    // whether the first succeeded or failed.
    d->open = false;
    UpdateFailure why;
    if (!commitUpdate_sys(*d->sys, &why)) {
        d->sys.reset();
        return d->fail(why);
    }
    d->committed = true;
    return true;
}

// Has to come between begin() and commit(). A false result records no failure, so errorString()
// and errorCode() keep what they held.
bool ResourceUpdater::setPlanStep(PlanStep step)
{
    return d->open && setPlanStep_sys(*d->sys, std::move(step));
}

QString ResourceUpdater::errorString() const
{
    return d->error;
}

ResourceUpdateError ResourceUpdater::errorCode() const
{
    return d->failure.code;
}

bool ResourceUpdater::writtenResources(pe::ResourceTree *out) const
{
    // `committed` limits this to the time between a successful commit() and the next begin(),
    // which resets it.
    return d->committed && d->sys && writtenResources_sys(*d->sys, out);
}

} // namespace kvt::platform
