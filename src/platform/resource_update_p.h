// SPDX-License-Identifier: MIT
// Adding or replacing resources of a Windows executable, and listing them.
// The Win32 build calls BeginUpdateResourceW / UpdateResourceW / EndUpdateResourceW; the
// portable build runs our own PE resource writer (src/formats/pe).
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>

namespace kvt::pe {
struct ResourceKey;
}

namespace kvt::platform {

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
    // Which file and why, for the last failure.
    QString errorString() const;
    // Things the caller should tell the user after a successful commit, e.g. that the shell
    // keeps showing another group icon.
    QStringList warnings() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Test seam of the portable build: while false, the writer copies unchanged bytes through
// a buffer, as on a file system that refuses copy_file_range. Returns the old setting.
bool setKernelCopyAllowed(bool allowed);
// Test seam of the portable build: while false, the new file is made under a temporary
// name from the start, as where unnamed files (O_TMPFILE) are not supported. Returns the
// old setting.
bool setUnnamedTempAllowed(bool allowed);

// Test seam of the portable build: how the writer uses a file system that shares blocks
// between files (FICLONERANGE). Auto: unchanged ranges share the old file's blocks, and
// what moves moves by whole blocks. CopyAligned: the same layout, but every byte copied.
// Off: as on a file system that does not share blocks. Returns the old setting.
enum class Cloning { Auto, CopyAligned, Off };
Cloning setCloning(Cloning mode);
// Test seam of the portable build: the bytes of the last written file that share the old
// file's blocks.
quint64 lastClonedBytes();

// One leaf of an executable's resource tree.
struct ResourceItem
{
    QString type;       // "RT_ICON", "RT_GROUP_ICON", ... or "#123" or the type's name
    quint16 typeId = 0; // when !typeIsName
    bool typeIsName = false;
    QString name;       // the name, or the id as decimal text
    quint16 nameId = 0; // when !nameIsName
    bool nameIsName = false;
    quint16 language = 0;
    quint32 codepage = 0;
    QByteArray data;
};

// The resources of an executable in directory order. False and *error when the file is
// missing, not a PE image, or its resource directory is malformed.
bool readExecutableResources(const QString &exePath, QList<ResourceItem> *out, QString *error);

// The usual name of a numeric resource type ("RT_ICON" for 3), or "#<id>".
QString resourceTypeName(quint16 typeId);

// The group icon the shell shows for the file: the first RT_GROUP_ICON entry in directory
// order. Returns false when there is none; *label is its name or its id as decimal text.
bool shellIconGroup(const QList<ResourceItem> &items, QString *label, bool *isName = nullptr,
                    quint16 *id = nullptr);

} // namespace kvt::platform
