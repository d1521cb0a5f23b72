// SPDX-License-Identifier: MIT
// The layout rules Windows' image loader enforces before it maps a PE file, as the PE/COFF
// format states them. Wine and many tools are more lenient, so the writer checks every
// file it plans against these rules itself.
#pragma once

#include "formats/pe/pe_image_p.h"

namespace kvt::pe {

// Okay when the image's layout is one the loader maps:
// - every section's VirtualAddress a multiple of SectionAlignment, the first one right
//   after the headers, each next one where the previous one ends (ascending, adjacent);
// - raw data inside the file, starting at a multiple of FileAlignment;
// - SizeOfImage the aligned end of the last section;
// - SizeOfHeaders covering the headers and the section table, a multiple of FileAlignment;
// - every data directory inside the headers or inside one section (the certificate table
//   is a file offset: inside the file);
// - the resource directory inside one section, with file data behind all of it.
Status checkLoaderRules(const PeImage &img);

} // namespace kvt::pe
