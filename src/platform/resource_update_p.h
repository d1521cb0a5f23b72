// SPDX-License-Identifier: MIT
// Adding or replacing resources of a Windows executable, and listing them.
// Every build runs our own PE resource writer (src/formats/pe); a Win32 build with
// KVT_RESOURCE_WRITER=UpdateResourceW calls BeginUpdateResourceW / UpdateResourceW /
// EndUpdateResourceW instead and checks what they wrote. The sentences are made in
// resource_update.cpp for both.
#pragma once

#include "formats/pe/resource_tree_p.h"
#include "formats/pe/write_plan_p.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <memory>

namespace kvt::platform {

// Why an update failed; errorString() says it in a sentence.
enum class ResourceUpdateError : quint8 {
    None,
    NotBegun, // update() or commit() without a successful begin()
    CannotOpen, // the executable cannot be opened (missing, denied, a folder, ...)
    NotRegularFile, // a device, FIFO or other non-file
    ReadOnly, // read-only for its owner, or the read-only attribute
    NotWritable, // the caller may not write it
    UnusableImage, // not a PE image, malformed, or packed: nothing we can edit
    PlanRefused, // the new resources cannot be placed in the file
    Changed, // the file changed between begin() and commit()
    InUse, // another program holds it
    FolderUnusable, // its folder cannot be opened
    NoNewFile, // no new file can be made beside it
    WriteFailed, // writing or flushing the new file failed
    OwnerNotKept, // the new file cannot keep the old one's owner and group
    SecurityNotKept, // the new file cannot keep the old one's security descriptor (Win32)
    AttributeNotKept, // nor one of its extended attributes (detail: its name)
    ReplaceFailed, // the new file could not be renamed over the old one
    SystemRefused, // the system's resource update refused it (Win32)
    Signed, // signed, or loads only while signed: kept as it is (detail: the whole reason)
};

// A last step on the planned new file before it is written (signing it): it may add to the
// plan and patch it, reading the old file through `old`. A failure stops the write.
using PlanStep = std::function<formats::Status(pe::WritePlan &plan, pe::Source &old)>;

// Stands in for BeginUpdateResourceW(exe, FALSE) / UpdateResourceW / EndUpdateResourceW(h, FALSE).
class ResourceUpdater
{
public:
    ResourceUpdater();
    ~ResourceUpdater(); // discards an update that was not committed
    ResourceUpdater(const ResourceUpdater &) = delete;
    ResourceUpdater &operator=(const ResourceUpdater &) = delete;

    // Existing resources are kept. False and errorString() when the file cannot be updated.
    bool begin(const QString &exePath);
    // Adds the resource, or replaces the one with the same type, id and language.
    bool update(quint16 type, quint16 id, quint16 language, const QByteArray &data);
    // The same for types and names that may be strings; empty data deletes the resource
    // (a missing one is no error).
    bool update(const pe::ResourceKey &type, const pe::ResourceKey &name, quint16 language,
                const QByteArray &data);
    // Writes the new file beside the old one and renames it over it; on failure the
    // executable is unchanged. False and errorString() on failure.
    bool commit();
    // Runs `step` on the plan at commit, before anything is written; false (nothing set) in
    // a build whose writer makes no plan (the system's resource update).
    bool setPlanStep(PlanStep step);
    // Which file and why, for the last failure.
    QString errorString() const;
    // The last failure's kind; None after success.
    ResourceUpdateError errorCode() const;
    // After a successful commit: the resources of the file as written (for pe::writeWarnings).
    // False when nothing was committed or the file cannot be read again.
    bool writtenResources(pe::ResourceTree *out) const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Many files written in one run: while a batch is open on this thread, each new file is
// still flushed before it is renamed over the old one, but the flush that makes the
// rename itself last is made once per folder, by close(), instead of after each file; and
// a folder's leftover temporaries are swept only once. Nothing is weakened for the caller
// who waits for close(). Windows moves each file with write-through, so there it does
// nothing.
class ReplaceBatch
{
public:
    ReplaceBatch();
    ~ReplaceBatch(); // closes
    ReplaceBatch(const ReplaceBatch &) = delete;
    ReplaceBatch &operator=(const ReplaceBatch &) = delete;

    // Flushes each folder a file was renamed into. False when a flush failed.
    bool close();

    struct Private;

private:
    std::unique_ptr<Private> d;
};

// One leaf of an executable's resource tree.
struct ResourceItem
{
    pe::ResourceKey type;
    pe::ResourceKey name;
    quint16 language = 0;
    quint32 codepage = 0;
    QByteArray data;
};

// A resource type as listings name it: "RT_ICON", "RT_GROUP_ICON", ..., "#123" for another
// id, or the type's name.
QString typeText(const pe::ResourceKey &type);

// The resources of an executable in directory order (and, where tree is given, the tree
// they were read from). False and *error when the file is missing, not a PE image, or its
// resource directory is malformed.
bool readExecutableResources(const QString &exePath, QList<ResourceItem> *out, QString *error,
                             pe::ResourceTree *tree = nullptr);

} // namespace kvt::platform
