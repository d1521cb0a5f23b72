// SPDX-License-Identifier: MIT
// libFuzzer target: parse an image, add resources, plan the rebuild; whatever is planned
// must read back with the resources set, and be no larger than the old file, the rebuilt
// resources and their alignment padding; a valid checksum stays valid. The output is streamed
// through a checksum and never held whole, so large plans stay within the fuzzer's memory limit.
#include "formats/pe/certificate_table_p.h"
#include "formats/pe/pe_checksum_p.h"
#include "formats/pe/resource_writer_p.h"
#include "formats/pe/signed_plan_p.h"

#include <algorithm>
#include <cstdlib>

using namespace kvt::pe;

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// Feeds the plan's output front to back through a sink, as the file writer does.
std::uint64_t streamPlan(const WritePlan &plan, Source &old, PeChecksum *sum)
{
    static std::uint8_t buf[64 * 1024];
    std::uint64_t n = 0;
    for (const PlanPiece &p : plan.pieces) {
        switch (p.kind) {
        case PlanPiece::Kind::Data:
            check(p.bytes.size() == p.size);
            sum->add(p.bytes.data(), p.bytes.size());
            break;
        case PlanPiece::Kind::Copy:
        case PlanPiece::Kind::Zeros:
            for (std::uint64_t done = 0; done < p.size;) {
                const std::size_t step =
                    std::size_t(std::min<std::uint64_t>(sizeof buf, p.size - done));
                if (p.kind == PlanPiece::Kind::Copy)
                    check(old.read(p.from + done, buf, step));
                else
                    std::fill_n(buf, step, std::uint8_t(0));
                sum->add(buf, step);
                done += step;
            }
            break;
        }
        n += p.size;
    }
    return n;
}

bool holds(Source &file, const ResourceTree &tree, std::uint16_t type, std::uint16_t name,
           std::size_t size, std::uint8_t fill)
{
    for (const ResourceEntry &e : listResources(tree)) {
        if (e.type.isName || e.type.id != type || e.name.isName || e.name.id != name
            || e.language.id)
            continue;
        Bytes got;
        return e.leaf->size == size && file.readBytes(e.leaf->sourceOffset, size, &got)
               && std::all_of(got.begin(), got.end(), [fill](std::uint8_t b) { return b == fill; });
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    MemorySource src(data, size);
    ResourceEditor ed;
    if (!ed.open(src))
        return 0;
    (void)readCertificateTable(src, ed.image());
    const std::size_t iconSize = size % 4096 + 1;
    ed.set(ResourceKey::number(RtGroupIcon), ResourceKey::number(1), 0, Bytes(20, 1));
    ed.set(ResourceKey::number(RtIcon), ResourceKey::number(1), 0, Bytes(iconSize, 2));
    if (size & 1)
        ed.set(ResourceKey::named(u"KVT"), ResourceKey::named(u"name"), 0x409, Bytes(3, 3));
    WritePlan plan;
    PlanInfo info;
    if (!ed.plan(&plan, &info))
        return 0;
    // Padding before and after the new resources is less than the largest file alignment.
    check(plan.size()
          <= size + std::uint64_t(info.resourceSize) + 2 * std::uint64_t(MaxFileAlignment));
    PeChecksum sum;
    check(streamPlan(plan, src, &sum) == plan.size());
    // A valid checksum brought up from the change is the one the whole new file sums to.
    const std::uint64_t field = ed.image().checkSumOffset();
    if (plan.checksumAt != NoChecksum && field + 4 <= size) {
        PeChecksum old;
        const std::uint8_t zero[4] = {};
        old.add(data, std::size_t(field));
        old.add(zero, 4);
        old.add(data + field + 4, size - std::size_t(field) - 4);
        std::uint32_t updated = 0;
        check(bool(planChecksum(plan, src, &updated)));
        check(old.finish() != ed.image().checkSum || updated == sum.finish());
    }
    PlanSource now(plan, src);
    PeImage img;
    ResourceTree tree;
    check(parseImage(now, &img) && parseResourceTree(now, img, &tree));
    check(holds(now, tree, RtGroupIcon, 1, 20, 1) && holds(now, tree, RtIcon, 1, iconSize, 2));
    // A written file carries no certificate table, or (signed) one well-formed table that
    // ends the file.
    check(!readCertificateTable(now, img).isSigned());
    SignatureLayout layout;
    if (!prepareSignature(plan, src, &layout)
        || !appendSignature(plan, src, layout, Bytes(size % 61 + 1, 7)))
        return 0;
    PlanSource signedNow(plan, src);
    PeImage signedImg;
    check(bool(parseImage(signedNow, &signedImg)));
    const CertificateTable table = readCertificateTable(signedNow, signedImg);
    check(table.state == CertificateState::WellFormed && table.endsFile(plan.size())
          && table.entries.size() == 1);
    return 0;
}
