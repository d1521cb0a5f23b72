// SPDX-License-Identifier: MIT
// A small, valid PE32+ Windows console program made by our own code: its entry point calls
// kernel32!ExitProcess(0). Used by the demo and the tests to have an executable at hand
// without shipping one.
#pragma once

#include "formats/byte_reader_p.h"

namespace kvt::pe {

struct SampleOptions
{
    // A VERSIONINFO and a 32-pixel icon as RT_GROUP_ICON 1 / RT_ICON 1, language neutral.
    bool withResources = true;
    // Powers of two, fileAlignment at most sectionAlignment; the sections follow the
    // headers, one section alignment unit each for code and imports.
    std::uint32_t fileAlignment = 0x200;
    std::uint32_t sectionAlignment = 0x1000;
};

formats::Bytes buildSampleExecutable(const SampleOptions &options = SampleOptions());

} // namespace kvt::pe
