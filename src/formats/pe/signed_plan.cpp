// SPDX-License-Identifier: MIT
#include "formats/pe/signed_plan_p.h"

#include "formats/pe/certificate_table_p.h"
#include "formats/pe/pe_checksum_p.h"
#include "formats/pe/pe_image_p.h"

#include <algorithm>

namespace kvt::pe {

using formats::putU16;
using formats::putU32;

namespace {
// The plan's first `size` output bytes.
void truncatePlan(WritePlan &plan, std::uint64_t size)
{
    std::uint64_t at = 0;
    std::vector<PlanPiece> kept;
    for (PlanPiece &p : plan.pieces) {
        if (at >= size)
            break;
        if (at + p.size > size) {
            p.size = size - at;
            if (p.kind == PlanPiece::Kind::Data)
                p.bytes.resize(std::size_t(p.size));
        }
        at += p.size;
        kept.push_back(std::move(p));
    }
    plan.pieces = std::move(kept);
}
} // namespace

Status prepareSignature(WritePlan &plan, Source &old, SignatureLayout *out)
{
    PeImage img;
    {
        PlanSource now(plan, old);
        Status st = parseImage(now, &img);
        if (!st)
            return st;
        if (img.dirs.size() <= SecurityDirectory)
            return Status::at(Error::NotFound, "IMAGE_DATA_DIRECTORY",
                              "its optional header has no certificate table entry",
                              img.dataDirOffset);
        const CertificateTable table = readCertificateTable(now, img);
        if (table.isSigned() && !table.endsFile(img.fileSize))
            return Status::at(Error::Unsupported, "IMAGE_DATA_DIRECTORY",
                              "its certificate table is not at the end of the file",
                              img.dataDirectoryOffset(SecurityDirectory));
        if (table.isSigned())
            truncatePlan(plan, table.offset);
    }
    const std::uint8_t zero[DataDirectorySize] = {};
    const std::uint64_t dirAt = img.dataDirectoryOffset(SecurityDirectory);
    const std::uint64_t sumAt = img.checkSumOffset();
    if (!plan.patch(dirAt, zero, sizeof zero) || !plan.patch(sumAt, zero, 4))
        return Status::at(Error::ReadBack, "headers", "the planned headers cannot be patched");
    out->checksumAt = sumAt;
    const std::uint64_t size = plan.size();
    plan.zeros(alignUp64(size, WinCertificateAlignment) - size);
    out->directoryAt = dirAt;
    out->tableAt = plan.size();
    if (out->tableAt > 0xffffffffu)
        return Status::at(Error::TooLarge, "file", "the file is too large to be signed");
    out->hashed = {{0, sumAt}, {sumAt + 4, dirAt}, {dirAt + DataDirectorySize, out->tableAt}};
    return Status::okay();
}

Status appendSignature(WritePlan &plan, Source &old, const SignatureLayout &layout,
                       const Bytes &signedData)
{
    const std::uint64_t length = WinCertificateHeaderSize + std::uint64_t(signedData.size());
    const std::uint64_t padded = alignUp64(length, WinCertificateAlignment);
    if (plan.size() != layout.tableAt || layout.tableAt + padded > 0xffffffffu)
        return Status::at(Error::TooLarge, "certificate table",
                          "the signature does not fit the file");
    Bytes entry(std::size_t(padded), 0);
    putU32(entry.data(), std::uint32_t(length));
    putU16(entry.data() + 4, WinCertRevision2);
    putU16(entry.data() + 6, WinCertTypePkcsSignedData);
    std::copy(signedData.begin(), signedData.end(), entry.begin() + WinCertificateHeaderSize);
    plan.data(std::move(entry));
    std::uint8_t dir[DataDirectorySize];
    putU32(dir, std::uint32_t(layout.tableAt));
    putU32(dir + 4, std::uint32_t(padded));
    if (!plan.patch(layout.directoryAt, dir, sizeof dir))
        return Status::at(Error::ReadBack, "headers", "the planned headers cannot be patched");
    // A signed file carries its right checksum, whatever the old one was: summed afresh
    // (the field reads as zero), as the signer has just read the whole file anyway.
    PeChecksum sum;
    {
        PlanSource now(plan, old);
        Bytes buffer(1 << 20);
        for (std::uint64_t at = 0; at < now.size();) {
            const std::size_t n =
                std::size_t(std::min<std::uint64_t>(buffer.size(), now.size() - at));
            if (!now.read(at, buffer.data(), n))
                return Status::at(Error::Io, "executable", "the old file could not be read");
            sum.add(buffer.data(), n);
            at += n;
        }
    }
    std::uint8_t field[4];
    putU32(field, sum.finish());
    if (!plan.patch(layout.checksumAt, field, sizeof field))
        return Status::at(Error::ReadBack, "headers", "the planned headers cannot be patched");
    plan.checksumAt = NoChecksum;
    return Status::okay();
}

} // namespace kvt::pe
