// SPDX-License-Identifier: MIT
#include "formats/pe/resource_edits_p.h"

#include <algorithm>
#include <functional>
#include <map>

namespace kvt::pe {

namespace {

// Turns requested changes to icons, version information, manifest and strings into a list of
// ResourceUpdate records, and reads the resources those changes start from. A planner collects the
// existing leaves of its type, loads and parses what it must keep, applies the edits and appends
// the rebuilt bytes under the same name and language. Nothing is written to the image here; an
// update with empty data stands for a removal. planResourceEdits runs the planners on a local list
// and hands it over when they have succeeded, so a caller does not get half a plan. The icon and
// version readers use the same helpers.
constexpr std::uint32_t MaxEditedLeaf = 16u << 20; // version, group, manifest and string data

// Named types are skipped, as their id does not identify them. The result keeps the order of
// listResources, and callers that take front() depend on that order for which language or resource
// they get.
std::vector<ResourceEntry> leavesOf(const ResourceTree &tree, std::uint16_t type)
{
    std::vector<ResourceEntry> out;
    for (const ResourceEntry &e : listResources(tree))
        if (!e.type.isName && e.type.id == type)
            out.push_back(e);
    return out;
}

Status readSmallLeaf(Source &src, const ResourceEntry &e, const char *what, Bytes *out)
{
    // The size comes from the tree, so the limit is tested before readLeaf allocates a buffer of
    // that size.
    if (e.leaf->size > MaxEditedLeaf)
        return Status::at(Error::Limit, "resource",
                          std::string(what) + " " + keyLabel(e.name) + " is too large to edit");
    const Status st = readLeaf(src, *e.leaf, out);
    if (!st)
        return st.within(std::string(what) + " " + keyLabel(e.name));
    return Status::okay();
}

// Each of `leaves` read and written again as `rewrite` makes it anew from its bytes.
Status rewriteLeaves(Source &src, const std::vector<ResourceEntry> &leaves, const char *what,
                     std::vector<ResourceUpdate> *out,
                     const std::function<Status(const Bytes &, Bytes *)> &rewrite)
{
    for (const ResourceEntry &e : leaves) {
        Bytes data, built;
        Status st = readSmallLeaf(src, e, what, &data);
        if (!st || !(st = rewrite(data, &built)))
            return st;
        out->push_back(ResourceUpdate {e.type, e.name, e.language.id, std::move(built)});
    }
    return Status::okay();
}

ResourceKey num(std::uint16_t v)
{
    return ResourceKey::number(v);
}

// The ids of the RT_ICON resources present, and every icon group, parsed.
Status iconInventory(Source &src, const ResourceTree &tree, std::vector<IconGroupRef> *groups,
                     std::vector<std::uint16_t> *iconIds)
{
    // iconGroups clears groups, but the ids below are appended, so the caller passes an empty
    // iconIds. An icon stored in several languages adds its id once for each of them.
    const Status st = iconGroups(src, tree, groups);
    if (!st)
        return st;
    // A group directory refers to its images by 16-bit number, so icons with a string name can
    // neither belong to a group nor clash with a new id.
    for (const ResourceEntry &e : leavesOf(tree, RtIcon))
        if (!e.name.isName)
            iconIds->push_back(e.name.id);
    return Status::okay();
}

// The updates that carry out plan: the images only the replaced group used go, in every
// language, then, in each of the group's languages, the group and images[k] as RT_ICON
// plan.newIds[k]. A new image may take a freed id.
void iconUpdates(const ResourceTree &tree, const IconReplacement &plan, const Bytes &group,
                 const std::vector<Bytes> &images, std::vector<ResourceUpdate> *out)
{
    // Removals come first in the list: were they added after the new images, one for a reused id
    // could take the new image away again. The binary search needs plan.removeIds in ascending
    // order.
    for (const ResourceEntry &e : leavesOf(tree, RtIcon))
        if (!e.name.isName
            && std::binary_search(plan.removeIds.begin(), plan.removeIds.end(), e.name.id))
            out->push_back(ResourceUpdate {num(RtIcon), e.name, e.language.id, {}});
    // The images are repeated for each language of the group. Two languages and three images give
    // 2 * (1 + 3) = 8 updates, after the removals.
    for (std::uint16_t language : plan.languages) {
        out->push_back(ResourceUpdate {num(RtGroupIcon), plan.name, language, group});
        for (std::size_t k = 0; k < images.size() && k < plan.newIds.size(); ++k)
            out->push_back(ResourceUpdate {num(RtIcon), num(plan.newIds[k]), language, images[k]});
    }
}

Status planIcon(Source &src, const PeImage &, const ResourceTree &tree, const ResourceEdits &edits,
                std::vector<ResourceUpdate> *out)
{
    IconFile ico;
    Status st = parseIconFile(edits.icon, &ico);
    if (!st)
        return st;
    std::vector<IconGroupRef> groups;
    std::vector<std::uint16_t> iconIds;
    st = iconInventory(src, tree, &groups, &iconIds);
    if (!st)
        return st;
    IconReplacement plan;
    st = planIconReplacement(groups, iconIds, ico.images.size(),
                             edits.pickGroup ? &edits.iconGroup : nullptr, &plan);
    if (!st)
        return st;
    std::vector<Bytes> images;
    for (const IconImage &image : ico.images)
        images.push_back(image.data);
    iconUpdates(tree, plan, buildGroupIconDir(groupForIcon(ico, plan.newIds)), images, out);
    return Status::okay();
}

void applyVersionEdits(VersionInfo &info, const ResourceEdits &edits)
{
    for (const auto &kv : edits.versionStrings)
        setVersionString(info, kv.first, kv.second);
    // The flag decides, not the value, so a version of all zeros can be set too.
    if (edits.setFileVersion)
        setFileVersion(info, edits.fileVersion);
    if (edits.setProductVersion)
        setProductVersion(info, edits.productVersion);
}

Status planVersion(Source &src, const PeImage &, const ResourceTree &tree,
                   const ResourceEdits &edits, std::vector<ResourceUpdate> *out)
{
    const std::vector<ResourceEntry> existing = leavesOf(tree, RtVersion);
    const Status st =
        rewriteLeaves(src, existing, "version resource", out, [&](const Bytes &data, Bytes *built) {
            VersionInfo info;
            const Status parsed = parseVersionInfo(data, &info);
            if (!parsed)
                return parsed;
            applyVersionEdits(info, edits);
            return serializeVersionInfo(info, built);
        });
    if (!st)
        return st;
    if (existing.empty()) {
        const std::uint16_t lang = defaultLanguage(tree);
        VersionInfo info = newVersionInfo(lang);
        applyVersionEdits(info, edits);
        Bytes built;
        if (const Status made = serializeVersionInfo(info, &built); !made)
            return made;
        out->push_back(ResourceUpdate {num(RtVersion), num(1), lang, std::move(built)});
    }
    return Status::okay();
}

Status planManifest(Source &src, const PeImage &img, const ResourceTree &tree,
                    const ResourceEdits &edits, std::vector<ResourceUpdate> *out)
{
    constexpr std::uint16_t ImageFileDll = 0x2000;
    const std::uint16_t id =
        (img.fileCharacteristics & ImageFileDll) ? LibraryManifestId : ProgramManifestId;
    std::vector<ResourceEntry> here;
    for (const ResourceEntry &e : leavesOf(tree, RtManifest))
        if (!e.name.isName && e.name.id == id)
            here.push_back(e);

    if (edits.setManifest) {
        Status st = checkManifestXml(edits.manifest);
        if (!st)
            return st;
        Bytes text = edits.manifest;
        if (edits.setExecutionLevel) {
            st = setExecutionLevel(edits.manifest, edits.executionLevel, &text);
            if (!st)
                return st;
        }
        // One manifest at the id: the first language keeps it, the others go.
        const std::uint16_t lang = here.empty() ? defaultLanguage(tree) : here.front().language.id;
        for (std::size_t i = 1; i < here.size(); ++i)
            out->push_back(ResourceUpdate {num(RtManifest), num(id), here[i].language.id, {}});
        out->push_back(ResourceUpdate {num(RtManifest), num(id), lang, std::move(text)});
        return Status::okay();
    }
    const Status st =
        rewriteLeaves(src, here, "manifest", out, [&](const Bytes &data, Bytes *text) {
            const Status set = setExecutionLevel(data, edits.executionLevel, text);
            return set ? set : set.within("manifest " + std::to_string(id));
        });
    if (!st)
        return st;
    if (here.empty())
        out->push_back(ResourceUpdate {num(RtManifest), num(id), defaultLanguage(tree),
                                       minimalManifest(edits.executionLevel)});
    return Status::okay();
}

Status planStrings(Source &src, const PeImage &, const ResourceTree &tree,
                   const ResourceEdits &edits, std::vector<ResourceUpdate> *out)
{
    const std::vector<ResourceEntry> existing = leavesOf(tree, RtString);
    // Block id -> language -> block, starting from what the file has.
    std::map<std::uint16_t, std::map<std::uint16_t, StringBlock>> blocks;
    for (const auto &s : edits.strings) {
        if (s.second.size() > 0xFFFF)
            return Status::at(Error::TooLarge, "RT_STRING",
                              "string " + std::to_string(s.first)
                                  + " is longer than 65535 characters");
        const std::uint16_t block = stringBlockId(s.first);
        if (blocks.count(block))
            continue;
        auto &langs = blocks[block];
        for (const ResourceEntry &e : existing) {
            if (e.name.isName || e.name.id != block)
                continue;
            Bytes data;
            Status st = readSmallLeaf(src, e, "string block", &data);
            if (!st)
                return st;
            st = parseStringBlock(data, &langs[e.language.id]);
            if (!st)
                return st.within("string block " + std::to_string(block));
        }
        if (langs.empty()) {
            // The language of the existing string table, else that of the other resources.
            const std::uint16_t lang =
                existing.empty() ? defaultLanguage(tree) : existing.front().language.id;
            langs[lang] = StringBlock {};
        }
    }
    for (const auto &s : edits.strings)
        for (auto &lb : blocks[stringBlockId(s.first)])
            lb.second.strings[stringSlot(s.first)] = s.second;
    for (const auto &b : blocks)
        for (const auto &lb : b.second)
            out->push_back(ResourceUpdate {num(RtString), num(b.first), lb.first,
                                           buildStringBlock(lb.second)});
    return Status::okay();
}

} // namespace

std::uint16_t defaultLanguage(const ResourceTree &tree)
{
    // Language 0 is neutral and says nothing about the image, so the search goes on to the first
    // resource with a real one. An empty tree, or one with neutral entries alone, gets the
    // constant.
    for (const ResourceEntry &e : listResources(tree))
        if (!e.language.isName && e.language.id)
            return e.language.id;
    return DefaultLanguage;
}

Status readLeaf(Source &src, const ResourceLeaf &leaf, Bytes *out)
{
    // A leaf's data is either in memory or still in the source file; sourceOffset is used for the
    // second kind alone.
    if (!leaf.inSource) {
        *out = leaf.bytes;
        return Status::okay();
    }
    if (!src.readBytes(leaf.sourceOffset, leaf.size, out))
        return Status::at(Error::Io, "resource", "its data could not be read");
    return Status::okay();
}

Status readVersionInfo(Source &src, const ResourceTree &tree, VersionInfo *out, bool *found)
{
    *found = false;
    const std::vector<ResourceEntry> v = leavesOf(tree, RtVersion);
    // No version resource is not an error: the status is okay and *found stays false. Callers must
    // look at both before using *out.
    if (v.empty())
        return Status::okay();
    Bytes data;
    // Reads the first version resource in tree order, whereas planVersion edits them all.
    Status st = readSmallLeaf(src, v.front(), "version resource", &data);
    if (!st)
        return st;
    st = parseVersionInfo(data, out);
    if (!st)
        return st;
    *found = true;
    return Status::okay();
}

Status iconGroups(Source &src, const ResourceTree &tree, std::vector<IconGroupRef> *out)
{
    // The list is built in place, so after an error it can hold the groups parsed before the
    // failing one.
    out->clear();
    for (const ResourceEntry &e : leavesOf(tree, RtGroupIcon)) {
        Bytes data;
        Status st = readSmallLeaf(src, e, "icon group", &data);
        if (!st)
            return st;
        IconGroupRef g;
        g.name = e.name;
        g.language = e.language.id;
        st = parseGroupIconDir(data, &g.dir);
        if (!st)
            return st.within("icon group " + keyLabel(e.name));
        out->push_back(std::move(g));
    }
    return Status::okay();
}

Status extractIconFile(Source &src, const ResourceTree &tree, const ResourceKey *pick, Bytes *ico)
{
    std::vector<IconGroupRef> groups;
    Status st = iconGroups(src, tree, &groups);
    if (!st)
        return st;
    // A null pick lets findIconGroup choose, and a negative result means that no group fits. The
    // two cases get different messages below.
    const int g = findIconGroup(groups, pick);
    if (g < 0)
        return Status::at(Error::NotFound, "RT_GROUP_ICON",
                          pick ? "there is no icon group " + keyLabel(*pick)
                               : "there is no icon group");
    const IconGroupRef &group = groups[std::size_t(g)];
    const std::vector<ResourceEntry> icons = leavesOf(tree, RtIcon);
    std::vector<Bytes> images;
    for (const GroupIconEntry &e : group.dir.entries) {
        // The image in the group's language, else in any language.
        const ResourceEntry *found = nullptr;
        // The first icon with the id is kept until one in the group's language turns up, which
        // then stays. For a group in 1031 and icon 3 stored in 1033 and 1031, the 1033 image is
        // taken first and then replaced.
        for (const ResourceEntry &i : icons)
            if (!i.name.isName && i.name.id == e.id
                && (!found
                    || (i.language.id == group.language && found->language.id != group.language)))
                found = &i;
        Bytes data;
        if (found) {
            st = readSmallLeaf(src, *found, "icon image", &data);
            if (!st)
                return st;
        }
        // Pushed even when no icon was found, as an empty buffer, so that images[k] still belongs
        // to entry k of the group.
        images.push_back(std::move(data));
    }
    IconFile file;
    st = iconFileFromGroup(group.dir, images, &file);
    if (!st)
        return st;
    *ico = buildIconFile(file);
    return Status::okay();
}

Status planResourceEdits(Source &src, const PeImage &img, const ResourceTree &tree,
                         const ResourceEdits &edits, std::vector<ResourceUpdate> *out)
{
    // Each resource an edit writes, planned once from every edit that touches it, in the
    // order the updates are applied.
    const struct
    {
        bool wanted;
        Status (*plan)(Source &, const PeImage &, const ResourceTree &, const ResourceEdits &,
                       std::vector<ResourceUpdate> *);
    } resources[] = {
        {edits.setIcon, planIcon},
        {!edits.versionStrings.empty() || edits.setFileVersion || edits.setProductVersion,
         planVersion},
        {edits.setManifest || edits.setExecutionLevel, planManifest},
        {!edits.strings.empty(), planStrings},
    };
    std::vector<ResourceUpdate> updates;
    for (const auto &r : resources)
        if (Status st; r.wanted && !(st = r.plan(src, img, tree, edits, &updates)))
            return st;
    *out = std::move(updates);
    return Status::okay();
}

Status planShownIconImage(Source &src, const ResourceTree &tree, const formats::IconHead &head,
                          const Bytes &image, std::vector<ResourceUpdate> *out)
{
    std::vector<IconGroupRef> groups;
    std::vector<std::uint16_t> iconIds;
    Status st = iconInventory(src, tree, &groups, &iconIds);
    if (!st)
        return st;
    IconReplacement plan;
    // Unlike planIcon, this takes a ready image and its head, and lets planShownIcon pick the
    // group to replace.
    st = planShownIcon(groups, iconIds, &plan);
    if (!st)
        return st;
    // The directory has to carry the id under which iconUpdates stores the image, so both use the
    // first of plan.newIds. The plan must contain one.
    const auto group = formats::groupIconDir(head, plan.newIds.front());
    std::vector<ResourceUpdate> updates;
    iconUpdates(tree, plan, Bytes(group.begin(), group.end()), {image}, &updates);
    *out = std::move(updates);
    return Status::okay();
}

} // namespace kvt::pe
