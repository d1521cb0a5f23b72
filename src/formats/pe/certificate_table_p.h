// SPDX-License-Identifier: MIT
// The certificate table of a PE image (the security data directory, PE/COFF 5.7): where an
// Authenticode signature lives, and the flag that makes Windows load an image only while
// its signature holds. Every road asks here whether a file is signed.
#pragma once

#include "formats/pe/pe_image_p.h"

#include <string>
#include <vector>

namespace kvt::pe {

// PE/COFF 3.4.2 DLL Characteristics: the loader checks the image's signature.
constexpr std::uint16_t DllForceIntegrity = 0x0080;

// PE/COFF 5.7 The Attribute Certificate Table: 8-byte entries (dwLength, wRevision,
// wCertificateType) followed by the certificate, each at a multiple of 8.
constexpr std::uint32_t WinCertificateHeaderSize = 8;
constexpr std::uint32_t WinCertificateAlignment = 8;
constexpr std::uint16_t WinCertRevision1 = 0x0100;
constexpr std::uint16_t WinCertRevision2 = 0x0200;
constexpr std::uint16_t WinCertTypePkcsSignedData = 0x0002;

enum class CertificateState {
    Absent, // the directory entry is zero: not signed
    WellFormed, // entries inside the file after the sections, aligned, lengths consistent
    Malformed, // a table is named but is not one a verifier accepts
};

struct CertificateEntry
{
    std::uint64_t offset = 0; // of its 8-byte header
    std::uint32_t length = 0; // dwLength: header and certificate, without padding
    std::uint16_t revision = 0;
    std::uint16_t type = 0;
};

struct CertificateTable
{
    CertificateState state = CertificateState::Absent;
    std::uint64_t offset = 0; // the directory entry: a file offset
    std::uint32_t size = 0;
    std::vector<CertificateEntry> entries; // WellFormed: every entry, in file order
    std::string problem; // Malformed: why, one clause
    bool forceIntegrity = false; // the image loads only with a valid signature

    bool isSigned() const { return state != CertificateState::Absent; }
    // The table ends the file: a signer that replaces it cuts the file there.
    bool endsFile(std::uint64_t fileSize) const { return isSigned() && offset + size == fileSize; }
};

// What the image's security directory holds, read through src (the whole table header
// chain, never the certificates' contents).
CertificateTable readCertificateTable(Source &src, const PeImage &img);

} // namespace kvt::pe
