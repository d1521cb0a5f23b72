// SPDX-License-Identifier: MIT
// libFuzzer target: the version resource codec. Whatever parses must serialize to bytes
// that parse and serialize to themselves (padding is written as zeros), and stay
// parseable after the usual edits.
#include "formats/pe/version_info_p.h"

#include <cstdlib>

using namespace kvt::pe;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    VersionInfo info;
    if (!parseVersionInfo(data, size, &info))
        return 0;
    Bytes again;
    VersionInfo reread;
    Bytes third;
    if (!serializeVersionInfo(info, &again) || !parseVersionInfo(again, &reread)
        || !serializeVersionInfo(reread, &third) || third != again)
        std::abort();
    setVersionString(info, u"CompanyName", u"fuzz");
    VersionNumber v;
    v.parts = {1, 2, 3, 4};
    setFileVersion(info, v);
    Bytes edited;
    if (!serializeVersionInfo(info, &edited))
        return 0; // grew past a 16-bit length
    VersionInfo back;
    if (!parseVersionInfo(edited, &back) || versionStringTables(back).empty())
        std::abort();
    return 0;
}
