// SPDX-License-Identifier: MIT
// Helpers for the resource-edit tests: fixtures, running edits through the PE writer, and
// pefile's view of the results.
#pragma once

#include "../pe/pe_test_support_p.h"

#include "formats/pe/resource_edits_p.h"
#include "formats/pe/resource_writer_p.h"

namespace kvt::test {

using formats::Bytes;

inline Bytes fixtureBytes(const QString &name)
{
    return fromQt(readAll(winBin(name)));
}

inline std::u16string u16(const QString &s)
{
    return s.toStdU16String();
}

// The data of the first leaf of type (and name, when given) in an image; empty when absent.
inline Bytes resourceOf(const Bytes &image, std::uint16_t type, int name = -1)
{
    pe::MemorySource src(image);
    pe::ResourceEditor ed;
    if (!ed.open(src))
        return {};
    for (const pe::ResourceEntry &e : pe::listResources(ed.tree()))
        if (!e.type.isName && e.type.id == type
            && (name < 0 || (!e.name.isName && e.name.id == name))) {
            Bytes out;
            return pe::readLeaf(src, *e.leaf, &out) ? out : Bytes();
        }
    return {};
}

// Applies updates to an image with the resource writer and renders the new file.
inline QString applyUpdates(const Bytes &image, const std::vector<pe::ResourceUpdate> &updates,
                            Bytes *out)
{
    pe::MemorySource src(image);
    pe::ResourceEditor ed;
    formats::Status st = ed.open(src);
    if (!st)
        return QString::fromStdString(st.reason);
    for (const pe::ResourceUpdate &u : updates)
        ed.set(u.type, u.name, u.language, u.data);
    pe::WritePlan plan;
    if (!(st = ed.plan(&plan)))
        return QString::fromStdString(st.reason);
    if (!(st = pe::renderPlan(plan, src, out)))
        return QString::fromStdString(st.reason);
    return {};
}

// Plans edits for an image and applies them: what an edit command does, in memory.
inline QString applyEdits(const Bytes &image, const pe::ResourceEdits &edits, Bytes *out)
{
    pe::MemorySource src(image);
    pe::ResourceEditor ed;
    formats::Status st = ed.open(src);
    if (!st)
        return QString::fromStdString(st.reason);
    std::vector<pe::ResourceUpdate> updates;
    if (!(st = pe::planResourceEdits(src, ed.image(), ed.tree(), edits, &updates)))
        return QString::fromStdString(st.reason);
    return applyUpdates(image, updates, out);
}

// edit_dump.py's JSON for a file; an empty value when pefile could not read it.
inline QJsonValue editDump(const QString &cmd, const QString &path, QString *error = nullptr)
{
    const ProcessResult r = run(env("KVT_PYTHON3"), {env("KVT_EDIT_DUMP"), cmd, path});
    if (error)
        *error = QString::fromLocal8Bit(r.err);
    if (r.exitCode != 0)
        return {};
    const QJsonDocument d = QJsonDocument::fromJson(r.out);
    return d.isArray() ? QJsonValue(d.array()) : QJsonValue(d.object());
}

inline bool havePython()
{
    return !env("KVT_PYTHON3").isEmpty();
}

} // namespace kvt::test
