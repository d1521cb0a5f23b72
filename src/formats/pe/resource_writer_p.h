// SPDX-License-Identifier: MIT
// Adding and replacing resources of a PE image, as Windows' resource update does, but
// keeping appended data, fixing what moves, and never holding the whole file in memory.
//
// parse headers and resource directory -> model -> apply updates -> plan the new file
// (old ranges, new blocks, patched fields) -> re-parse the planned headers and resource
// section -> the platform layer writes the plan.
#pragma once

#include "formats/pe/pe_image_p.h"
#include "formats/pe/resource_tree_p.h"
#include "formats/pe/write_plan_p.h"

namespace kvt::pe {

// Where the rebuilt resource section goes.
enum class Placement {
    Unchanged, // nothing to write
    InPlace, // fits the old section's raw space: nothing moves
    Grow, // the resource section is last, or followed only by .reloc and debug data
    NewSection, // appended after the last section; the old bytes stay where they are
};

struct PlanInfo
{
    Placement placement = Placement::Unchanged;
    std::uint32_t resourceRva = 0;
    std::uint32_t resourceSize = 0;
    bool removedCertificate = false;
    // Zero bytes between the rebuilt resources and what follows them, so that what moves
    // moves by whole 4 KiB blocks.
    std::uint32_t shiftPadding = 0;
};

class ResourceEditor
{
public:
    // Reads the headers and the resource directory of src, which must outlive the editor.
    // Refuses files that are not PE images, malformed ones and packed ones.
    Status open(Source &src);

    const PeImage &image() const { return m_img; }
    const ResourceTree &tree() const { return m_tree; }

    // Adds or replaces (type, name, language); empty data deletes the resource.
    void set(const ResourceKey &type, const ResourceKey &name, std::uint16_t language, Bytes data);

    // The new file as a plan, already checked by re-parsing its headers and resources and
    // against the loader's layout rules; its checksum follows the rule of keepsChecksum(). Where
    // what follows the resources moves, it moves by whole 4 KiB blocks, on every file system alike.
    Status plan(WritePlan *out, PlanInfo *info = nullptr) const;

private:
    Source *m_src = nullptr;
    PeImage m_img;
    ResourceTree m_tree;
    bool m_modified = false;
};

// The checksum rule, the same for every writer: a CheckSum is brought up to date from the
// ranges that change (a valid one stays valid, a stale one stays as far off as it was; see
// planChecksum()); a zero CheckSum (a file nobody checksummed, as most linkers leave it)
// stays zero.
inline bool keepsChecksum(const PeImage &img)
{
    return img.checkSum != 0;
}

// Re-reads the planned file and checks it holds exactly `expected`, with consistent headers.
Status verifyPlan(const WritePlan &plan, Source &old, const ResourceTree &expected,
                  const PlanInfo &info);

} // namespace kvt::pe
