// SPDX-License-Identifier: MIT
// The predefined resource types (RT_* in the Windows headers) and their usual names.
#pragma once

#include <cstdint>
#include <string>

namespace kvt::pe {

// Resource types by their numeric ids, as winuser.h numbers them.
enum ResourceTypeId : std::uint16_t {
    RtCursor = 1,
    RtBitmap = 2,
    RtIcon = 3,
    RtMenu = 4,
    RtDialog = 5,
    RtString = 6,
    RtFontDir = 7,
    RtFont = 8,
    RtAccelerator = 9,
    RtRcData = 10,
    RtMessageTable = 11,
    RtGroupCursor = 12,
    RtGroupIcon = 14,
    RtVersion = 16,
    RtDlgInclude = 17,
    RtPlugPlay = 19,
    RtVxd = 20,
    RtAniCursor = 21,
    RtAniIcon = 22,
    RtHtml = 23,
    RtManifest = 24,
};

// "RT_ICON" for 3, and so on; nullptr for an id that names no predefined type.
const char *resourceTypeName(std::uint16_t id);

// resourceTypeName, or "#<id>" for the others (the resource compilers' notation).
std::string resourceTypeLabel(std::uint16_t id);

} // namespace kvt::pe
