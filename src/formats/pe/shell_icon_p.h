// SPDX-License-Identifier: MIT
// What the Windows shell makes of an executable's icon resources: which group it shows, and
// what a write of icon groups leaves that the user should hear about. Pure functions over
// a resource tree; the platform layer only reads and writes files.
#pragma once

#include "formats/pe/resource_tree_p.h"

#include <vector>

namespace kvt::pe {

// The group icon the shell shows: the first RT_GROUP_ICON in loader order (names sorted
// first, then ids ascending) in its first language. False when the tree has none.
bool shellIconGroup(const ResourceTree &tree, ResourceKey *name, std::uint16_t *language = nullptr);

enum class WriteWarning : std::uint8_t {
    ShownGroupNotWritten, // another group still comes first, so the new icon is not shown
};

struct WriteNote
{
    WriteWarning code = WriteWarning::ShownGroupNotWritten;
    ResourceKey shown; // the group the shell will show
    ResourceKey written; // the first group icon the write put in
};

// The warnings of a write: `after` is the tree as written, `groupsWritten` the names of
// the RT_GROUP_ICON resources the write added or replaced, in the order written.
std::vector<WriteNote> writeWarnings(const ResourceTree &after,
                                     const std::vector<ResourceKey> &groupsWritten);

} // namespace kvt::pe
