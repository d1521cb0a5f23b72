// SPDX-License-Identifier: MIT
#include "formats/pe/certificate_table_p.h"

namespace kvt::pe {

namespace {
// An entry chain without bounds: a table of 8-byte entries this long is no signature.
constexpr std::size_t MaxCertificateEntries = 64;

CertificateTable malformed(CertificateTable t, std::string why)
{
    t.state = CertificateState::Malformed;
    t.entries.clear();
    t.problem = std::move(why);
    return t;
}
} // namespace

CertificateTable readCertificateTable(Source &src, const PeImage &img)
{
    CertificateTable t;
    t.forceIntegrity = (img.dllCharacteristics & DllForceIntegrity) != 0;
    const DataDir d = img.dir(SecurityDirectory);
    if (!d.rva && !d.size)
        return t;
    t.offset = d.rva;
    t.size = d.size;
    const std::uint64_t end = t.offset + t.size;
    if (t.size < WinCertificateHeaderSize)
        return malformed(t, "its certificate table is too short to hold a certificate");
    if (end > img.fileSize)
        return malformed(t, "its certificate table lies outside the file");
    if (t.offset < img.endOfSectionData())
        return malformed(t, "its certificate table overlaps section data");
    if (t.offset % WinCertificateAlignment)
        return malformed(t, "its certificate table does not start at a multiple of 8 bytes");
    for (std::uint64_t at = t.offset; at < end;) {
        if (t.entries.size() == MaxCertificateEntries)
            return malformed(t, "its certificate table holds too many entries");
        std::uint8_t head[WinCertificateHeaderSize];
        if (end - at < WinCertificateHeaderSize || !src.read(at, head, sizeof head))
            return malformed(t, "its certificate table ends inside an entry's header");
        formats::ByteReader r(head, sizeof head);
        CertificateEntry e;
        e.offset = at;
        e.length = r.u32();
        e.revision = r.u16();
        e.type = r.u16();
        if (e.length < WinCertificateHeaderSize || e.length > end - at)
            return malformed(t, "a certificate's length (dwLength " + std::to_string(e.length)
                                    + ") does not fit its table");
        if (e.revision != WinCertRevision1 && e.revision != WinCertRevision2)
            return malformed(t, "a certificate has an unknown revision");
        t.entries.push_back(e);
        // The next entry, or the table's end, follows the padding to 8 bytes.
        const std::uint64_t next = alignUp64(at + e.length, WinCertificateAlignment);
        if (next >= end) {
            if (next != end && at + e.length != end)
                return malformed(t, "its certificate table's size does not match its entries");
            break;
        }
        at = next;
    }
    t.state = CertificateState::WellFormed;
    return t;
}

} // namespace kvt::pe
