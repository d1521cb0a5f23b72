// SPDX-License-Identifier: MIT
#include "formats/status_p.h"

namespace kvt::formats {

// Turns error codes into text and builds the failures that the format code returns. Status::at
// makes a failure, taking its sentence from renderReason when the caller gives no detail, and
// within adds context as the failure passes up through callers. describe then joins the sentence,
// the name from errorName, the field and the offset into one line.
const char *errorName(Error code)
{
    switch (code) {
    case Error::None:
        return "None";
    case Error::Truncated:
        return "Truncated";
    case Error::BadMagic:
        return "BadMagic";
    case Error::OutOfRange:
        return "OutOfRange";
    case Error::Overlap:
        return "Overlap";
    case Error::BadValue:
        return "BadValue";
    case Error::Limit:
        return "Limit";
    case Error::Loop:
        return "Loop";
    case Error::Duplicate:
        return "Duplicate";
    case Error::Syntax:
        return "Syntax";
    case Error::Unsupported:
        return "Unsupported";
    case Error::NoRoom:
        return "NoRoom";
    case Error::TooLarge:
        return "TooLarge";
    case Error::NotFound:
        return "NotFound";
    case Error::ReadBack:
        return "ReadBack";
    case Error::Io:
        return "Io";
    }
    // Reached only by a value that matches no case. Without a default label, compilers can warn
    // when a new code is missing from the switch.
    return "?";
}

std::string renderReason(Error code, const char *field)
{
    // A null field still gives a full sentence, such as "the data is cut off".
    const std::string what = field ? field : "the data";
    switch (code) {
    case Error::None:
        return {};
    case Error::Truncated:
        return what + " is cut off";
    case Error::BadMagic:
        return what + " has the wrong signature";
    case Error::OutOfRange:
        return what + " lies outside its data";
    case Error::Overlap:
        return what + " overlaps other data";
    case Error::BadValue:
        return what + " holds an invalid value";
    case Error::Limit:
        return what + " is larger than accepted";
    case Error::Loop:
        return what + " loops";
    case Error::Duplicate:
        return what + " appears twice";
    case Error::Syntax:
        return what + " does not parse";
    case Error::Unsupported:
        return what + " is not supported";
    case Error::NoRoom:
        return "there is no room for " + what;
    case Error::TooLarge:
        return what + " would be too large";
    case Error::NotFound:
        return what + " is missing";
    case Error::ReadBack:
        return what + " does not read back";
    case Error::Io:
        return what + " could not be read";
    }
    return what + " is malformed";
}

Status Status::at(Error code, const char *field, std::string detail, std::uint64_t offset)
{
    Status st;
    st.code = code == Error::None ? Error::BadValue : code; // a failure never reads as success
    st.offset = offset;
    // Only the pointer is kept, so the text must outlive the status, as a string literal does.
    st.field = field;
    // Uses st.code, not code, so the sentence matches the stored code even when None was replaced.
    st.reason = detail.empty() ? renderReason(st.code, field) : std::move(detail);
    return st;
}

Status Status::within(const std::string &context) const
{
    if (ok())
        return *this;
    Status st = *this;
    // Each caller's prefix goes in front, so the outermost context comes first: within("a") then
    // within("b") gives "b: a: " and the reason.
    st.reason = context + ": " + reason;
    return st;
}

std::string describe(const Status &st)
{
    if (st.ok())
        return "ok";
    // A Truncated failure for the field "IDList" at offset 12, without a detail, reads "IDList is
    // cut off [Truncated, IDList, at 12]".
    std::string line = st.reason + " [" + errorName(st.code);
    if (st.field)
        line += std::string(", ") + st.field;
    if (st.offset != NoOffset)
        line += ", at " + std::to_string(st.offset);
    return line + "]";
}

} // namespace kvt::formats
