// SPDX-License-Identifier: MIT
#include "formats/pe/resource_types_p.h"

namespace kvt::pe {

// Turns a numeric resource type id into text: a switch picks a string literal, and the label
// function falls back to the number when the switch finds nothing. The returned pointers have
// static lifetime, so callers never free them.
const char *resourceTypeName(std::uint16_t id)
{
    switch (id) {
    case RtCursor:
        return "RT_CURSOR";
    case RtBitmap:
        return "RT_BITMAP";
    case RtIcon:
        return "RT_ICON";
    case RtMenu:
        return "RT_MENU";
    case RtDialog:
        return "RT_DIALOG";
    case RtString:
        return "RT_STRING";
    case RtFontDir:
        return "RT_FONTDIR";
    case RtFont:
        return "RT_FONT";
    case RtAccelerator:
        return "RT_ACCELERATOR";
    case RtRcData:
        return "RT_RCDATA";
    case RtMessageTable:
        return "RT_MESSAGETABLE";
    case RtGroupCursor:
        return "RT_GROUP_CURSOR";
    case RtGroupIcon:
        return "RT_GROUP_ICON";
    case RtVersion:
        return "RT_VERSION";
    case RtDlgInclude:
        return "RT_DLGINCLUDE";
    case RtPlugPlay:
        return "RT_PLUGPLAY";
    case RtVxd:
        return "RT_VXD";
    case RtAniCursor:
        return "RT_ANICURSOR";
    case RtAniIcon:
        return "RT_ANIICON";
    case RtHtml:
        return "RT_HTML";
    case RtManifest:
        return "RT_MANIFEST";
    }
    // Reached for 0, for gaps in the numbering such as 13, 15 and 18, and for everything above 24.
    return nullptr;
}

std::string resourceTypeLabel(std::uint16_t id)
{
    const char *name = resourceTypeName(id);
    // The null test must come first, since building a std::string from a null pointer is
    // undefined; id 13 gives "#13".
    return name ? std::string(name) : "#" + std::to_string(id);
}

} // namespace kvt::pe
