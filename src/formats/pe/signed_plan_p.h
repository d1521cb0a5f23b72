// SPDX-License-Identifier: MIT
// A planned file made ready for an Authenticode signature, and the signature added to it:
// the crypto lives in the platform layer, the layout here.
#pragma once

#include "formats/pe/write_plan_p.h"

#include <vector>

namespace kvt::pe {

struct ByteRange
{
    std::uint64_t start = 0, end = 0;
};

// The planned file as its signature covers it.
struct SignatureLayout
{
    // What the image hash covers, in order: the whole file before the certificate table,
    // less the CheckSum field and the certificate table's directory entry.
    std::vector<ByteRange> hashed;
    std::uint64_t directoryAt = 0; // the security directory entry's file offset
    std::uint64_t checksumAt = 0; // the CheckSum field's
    std::uint64_t tableAt = 0; // where the certificate table goes: the end of the file
};

// Makes the plan's output ready to sign: a certificate table it still has at its end cut
// off (one anywhere else is refused), zeros to a multiple of 8 bytes, the CheckSum zero.
// *out: what to hash, where the table goes.
Status prepareSignature(WritePlan &plan, Source &old, SignatureLayout *out);

// Appends the PKCS#7 SignedData as the file's one certificate (revision 2, PKCS signed
// data, padded to 8 bytes), points the security directory at it and fills in the CheckSum
// computed afresh over the whole new file (the plan then holds the file as it is).
Status appendSignature(WritePlan &plan, Source &old, const SignatureLayout &layout,
                       const Bytes &signedData);

} // namespace kvt::pe
