// SPDX-License-Identifier: MIT
#include "platform/temp_files_p.h"

#include "formats/ico_p.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <random>

namespace kvt::platform::temp {

namespace {
constexpr char NewPrefix[] = ".kvt-tmp~";
constexpr char AsidePrefix[] = ".kvt-old~";
constexpr std::size_t PrefixLength = sizeof NewPrefix - 1;
static_assert(sizeof AsidePrefix == sizeof NewPrefix, "both prefixes have one length");
constexpr std::size_t SuffixLength = 6;
constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

template <class Char> bool startsWith(const std::basic_string<Char> &name, const char *prefix)
{
    for (std::size_t i = 0; i < PrefixLength; ++i)
        if (name[i] != Char(prefix[i]))
            return false;
    return true;
}

template <class Char> bool isAlnum(Char c)
{
    return (c >= Char('0') && c <= Char('9')) || (c >= Char('a') && c <= Char('z'))
           || (c >= Char('A') && c <= Char('Z'));
}

constexpr std::size_t ShortLength = PrefixLength + SuffixLength;
constexpr std::size_t LongestName = 255; // a file name's limit on Windows

template <class Char> Kind kindOfName(const std::basic_string<Char> &name)
{
    // An aside file's name may go on with "~" and the name it was moved aside from.
    const bool named = name.size() > ShortLength + 1 && name[ShortLength] == Char('~');
    if (name.size() != ShortLength && !named)
        return Kind::None;
    for (std::size_t i = PrefixLength; i < ShortLength; ++i)
        if (!isAlnum(name[i]))
            return Kind::None;
    if (startsWith(name, NewPrefix) && !named)
        return Kind::New;
    if (startsWith(name, AsidePrefix))
        return Kind::Aside;
    return Kind::None;
}

// The beginning of an icon file (reserved 0, type 1, at least one image) or of a shell link
// (its header size and class identifier).
bool isIconOrLinkHead(const std::uint8_t *head, std::size_t n)
{
    static const std::uint8_t icon[] = {0, 0, 1, 0};
    static const std::uint8_t link[] = {0x4C, 0, 0,    0, 0x01, 0x14, 0x02, 0, 0, 0,
                                        0,    0, 0xC0, 0, 0,    0,    0,    0, 0, 0x46};
    return (n >= 6 && std::memcmp(head, icon, sizeof icon) == 0 && (head[4] || head[5]))
           || (n >= sizeof link && std::memcmp(head, link, sizeof link) == 0);
}

// The beginning of a desktop entry: a byte-order mark, blank and comment lines, then its
// first group.
bool isDesktopEntryHead(const std::uint8_t *head, std::size_t n)
{
    static const char bom[] = "\xef\xbb\xbf";
    static const char group[] = "[Desktop Entry]";
    std::size_t at = n >= 3 && std::memcmp(head, bom, 3) == 0 ? 3 : 0;
    while (at < n) {
        if (head[at] == '\n' || head[at] == '\r' || head[at] == ' ' || head[at] == '\t') {
            ++at;
        } else if (head[at] == '#') {
            while (at < n && head[at] != '\n')
                ++at;
        } else {
            return n - at >= sizeof group - 1
                   && std::memcmp(head + at, group, sizeof group - 1) == 0;
        }
    }
    return false;
}

std::string makeName(Kind kind)
{
    static std::mutex lock;
    // Some C++ libraries' random_device repeats itself between runs: the clock and an
    // address join it.
    static std::seed_seq seed {
        std::uint64_t(std::random_device {}()),
        std::uint64_t(std::chrono::high_resolution_clock::now().time_since_epoch().count()),
        std::uint64_t(reinterpret_cast<std::uintptr_t>(&lock))};
    static std::mt19937_64 rng(seed);
    std::string name = kind == Kind::Aside ? AsidePrefix : NewPrefix;
    const std::lock_guard<std::mutex> g(lock);
    for (std::size_t i = 0; i < SuffixLength; ++i)
        name += Letters[rng() % (sizeof Letters - 1)];
    return name;
}
} // namespace

Kind kindOf(const std::string &name)
{
    return kindOfName(name);
}

Kind kindOf(const std::wstring &name)
{
    return kindOfName(name);
}

std::string randomName(Kind kind)
{
    return makeName(kind);
}

std::wstring randomWideName(Kind kind)
{
    const std::string name = makeName(kind);
    return std::wstring(name.begin(), name.end());
}

std::wstring asideName(const std::wstring &target)
{
    const std::wstring plain = randomWideName(Kind::Aside);
    if (target.empty() || plain.size() + 1 + target.size() > LongestName)
        return plain;
    return plain + L'~' + target;
}

std::wstring asideTarget(const std::wstring &name)
{
    if (kindOf(name) != Kind::Aside || name.size() == ShortLength)
        return std::wstring();
    return name.substr(ShortLength + 1);
}

bool mayRemove(Kind kind, const std::uint8_t *head, std::size_t n)
{
    switch (kind) {
    case Kind::New:
        // Empty: made, and killed before its marker went in. An executable, a PNG, an icon
        // file, a shell link, a desktop entry or a restore record: complete, and killed
        // between its first bytes and the rename (the name alone says whose it is).
        return n == 0 || (n >= MarkerLength && std::memcmp(head, Marker, MarkerLength) == 0)
               || (n >= 2 && head[0] == 'M' && head[1] == 'Z') || formats::isPngImage(head, n)
               || isIconOrLinkHead(head, n) || isDesktopEntryHead(head, n)
               || (n >= sizeof RecordHead - 1
                   && std::memcmp(head, RecordHead, sizeof RecordHead - 1) == 0);
    case Kind::Aside:
        return n >= 2 && head[0] == 'M' && head[1] == 'Z';
    case Kind::None:
        break;
    }
    return false;
}

} // namespace kvt::platform::temp
