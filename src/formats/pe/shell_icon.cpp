// SPDX-License-Identifier: MIT
#include "formats/pe/shell_icon_p.h"

#include "formats/pe/icon_group_p.h"

#include <algorithm>

namespace kvt::pe {

bool shellIconGroup(const ResourceTree &tree, ResourceKey *name, std::uint16_t *language)
{
    std::vector<IconGroupRef> groups;
    for (const ResourceEntry &e : listResources(tree))
        if (!e.type.isName && e.type.id == RtGroupIcon)
            groups.push_back(IconGroupRef {e.name, e.language.id, {}});
    const int shown = shownIconGroup(groups);
    if (shown < 0)
        return false;
    if (name)
        *name = groups[std::size_t(shown)].name;
    if (language)
        *language = groups[std::size_t(shown)].language;
    return true;
}

std::vector<WriteNote> writeWarnings(const ResourceTree &after,
                                     const std::vector<ResourceKey> &groupsWritten)
{
    std::vector<WriteNote> notes;
    ResourceKey shown;
    if (groupsWritten.empty() || !shellIconGroup(after, &shown))
        return notes;
    if (std::find(groupsWritten.begin(), groupsWritten.end(), shown) == groupsWritten.end())
        notes.push_back(
            WriteNote {WriteWarning::ShownGroupNotWritten, shown, groupsWritten.front()});
    return notes;
}

} // namespace kvt::pe
