// SPDX-License-Identifier: MIT
// Edits a build pipeline asks of an executable's resources (icon, version information,
// manifest, string table), turned into the resource updates that carry them out, and the
// reading side (version information, the shown icon as an ICO file).
//
// Nothing here touches a file: the caller feeds the updates to ResourceEditor::set in
// order and writes the plan.
#pragma once

#include "formats/ico_p.h"
#include "formats/pe/icon_group_p.h"
#include "formats/pe/manifest_p.h"
#include "formats/pe/pe_source_p.h"
#include "formats/pe/resource_tree_p.h"
#include "formats/pe/string_table_p.h"
#include "formats/pe/version_info_p.h"

#include <string>
#include <utility>
#include <vector>

namespace kvt::pe {

constexpr std::uint16_t DefaultLanguage = 1033;
constexpr std::uint16_t ProgramManifestId = 1; // CREATEPROCESS_MANIFEST_RESOURCE_ID
constexpr std::uint16_t LibraryManifestId = 2; // ISOLATIONAWARE_MANIFEST_RESOURCE_ID

struct ResourceEdits
{
    bool setIcon = false;
    Bytes icon; // a whole ICO file
    bool pickGroup = false;
    ResourceKey iconGroup; // with pickGroup: the group to replace instead of the shown one

    std::vector<std::pair<std::u16string, std::u16string>> versionStrings; // key, value
    bool setFileVersion = false;
    VersionNumber fileVersion;
    bool setProductVersion = false;
    VersionNumber productVersion;

    bool setManifest = false;
    Bytes manifest;
    bool setExecutionLevel = false;
    ExecutionLevel executionLevel = ExecutionLevel::AsInvoker;

    std::vector<std::pair<std::uint16_t, std::u16string>> strings; // id, text
};

// One change to the tree; empty data deletes (type, name, language).
struct ResourceUpdate
{
    ResourceKey type;
    ResourceKey name;
    std::uint16_t language = 0;
    Bytes data;
};

// The updates that make the edits, to be applied in order. Leaves still in the file are
// read through src. Fails, with nothing to apply, on a malformed ICO, manifest, existing
// version resource, icon group or string block, or an edit that cannot be stored.
Status planResourceEdits(Source &src, const PeImage &img, const ResourceTree &tree,
                         const ResourceEdits &edits, std::vector<ResourceUpdate> *out);

// The updates of a host's icon change: the first image of an ICO (its head and bytes) as
// the group the shell shows, placed as planShownIcon says, the group directory the 20
// bytes of formats::groupIconDir. Fails on a malformed icon group or when no id is free.
Status planShownIconImage(Source &src, const ResourceTree &tree, const formats::IconHead &head,
                          const Bytes &image, std::vector<ResourceUpdate> *out);

// The language new resources get: that of the first resource with a language, else 1033.
std::uint16_t defaultLanguage(const ResourceTree &tree);

// The bytes of a leaf, from the tree or from the file.
Status readLeaf(Source &src, const ResourceLeaf &leaf, Bytes *out);

// The first version resource; *found false (and success) when there is none.
Status readVersionInfo(Source &src, const ResourceTree &tree, VersionInfo *out, bool *found);

// Every icon group of the tree, parsed, in tree order.
Status iconGroups(Source &src, const ResourceTree &tree, std::vector<IconGroupRef> *out);

// The shown group (or pick) as a complete ICO file with every image it names.
Status extractIconFile(Source &src, const ResourceTree &tree, const ResourceKey *pick, Bytes *ico);

} // namespace kvt::pe
