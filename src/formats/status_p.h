// SPDX-License-Identifier: MIT
// The one outcome type of the format code: what went wrong as a code, where (the
// structure or field, and the offset when there is one), and the sentence, made once here.
#pragma once

#include <cstdint>
#include <string>

namespace kvt::formats {

enum class Error : std::uint8_t {
    None,
    Truncated, // a structure is cut off by the end of its data
    BadMagic, // a signature or fixed field says the bytes are not this format
    OutOfRange, // an offset or size points outside its container
    Overlap, // ranges that must be apart overlap, or are out of order
    BadValue, // a field holds a value the format does not allow
    Limit, // a count or size is past a sanity cap
    Loop, // a directory loops or shares a subdirectory
    Duplicate, // the same entry twice
    Syntax, // text that does not parse (manifest XML)
    Unsupported, // well formed, but not something this code edits (packed, UTF-16)
    NoRoom, // the change does not fit: no header slot, no free ids
    TooLarge, // the result would outgrow what the format can address
    NotFound, // a named item is not there
    ReadBack, // the planned output does not re-read as planned
    Io, // the source could not be read
};

// The code's name, for diagnostics ("Truncated").
const char *errorName(Error code);

constexpr std::uint64_t NoOffset = ~std::uint64_t(0);

struct [[nodiscard]] Status
{
    Error code = Error::None;
    std::uint64_t offset = NoOffset; // in the bytes the failing call read, when known
    const char *field = nullptr; // the structure or field, e.g. "IMAGE_OPTIONAL_HEADER"
    std::string reason; // the sentence for people; empty on success

    explicit operator bool() const { return code == Error::None; }
    bool ok() const { return code == Error::None; }

    static Status okay() { return {}; }
    // A failure; without a detail the sentence is made from the code and the field.
    static Status at(Error code, const char *field, std::string detail = {},
                     std::uint64_t offset = NoOffset);
    // The same failure seen from a caller: the sentence gains a prefix, the rest stays.
    Status within(const std::string &context) const;
};

// The sentence of a failure without its own detail ("IDList is cut off").
std::string renderReason(Error code, const char *field);
// One line with everything a status holds, for logs and test output.
std::string describe(const Status &st);

} // namespace kvt::formats
