// SPDX-License-Identifier: MIT
// The files a writer leaves beside an executable for a moment, and which of them a later
// write may remove. A new file is ".kvt-tmp~" and six letters or digits, and begins with
// the marker "KVT~TEMP" until it is complete (its real first bytes go in last, just before
// the rename). The Windows writer's aside file (the old executable moved out of the way
// while it runs) is ".kvt-old~", six letters or digits, "~" and the name it was moved aside
// from (without that name where it would be too long). A sweep first puts an aside file
// back at its name where a writer killed between its two renames left that name missing,
// and then removes a new file only when no writer holds it and it carries the marker, is
// still empty, or is a complete file of ours whose rename never came (an executable, "MZ",
// while no name of the folder is missing; a PNG image; an icon file; a shell link; a desktop
// entry; a restore record);
// an aside file only when its name holds a file again, it can be deleted and begins with
// "MZ"; nothing else, whatever its name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kvt::platform::temp {

enum class Kind : unsigned char { None, New, Aside };

inline constexpr char Marker[] = "KVT~TEMP"; // the first bytes of an incomplete new file
inline constexpr std::size_t MarkerLength = sizeof Marker - 1;
// The first line of the desktop road's restore record (a complete file of ours).
inline constexpr char RecordHead[] = "KVT~RECORD\n";
// How many first bytes mayRemove() looks at, at most.
inline constexpr std::size_t HeadLength = 4096;
// Every temporary name starts with this; FindFirstFileW and readdir filters use it.
inline constexpr char Stem[] = ".kvt-";

// Which temporary `name` (a file name without folder) is, by its name alone.
Kind kindOf(const std::string &name);
Kind kindOf(const std::wstring &name);

// A fresh name of that kind (Kind::New or Kind::Aside).
std::string randomName(Kind kind);
std::wstring randomWideName(Kind kind);

// A fresh aside file's name for the old file `target` (a name without folder), and the name
// an aside file was moved aside from (empty where its name does not say).
std::wstring asideName(const std::wstring &target);
std::wstring asideTarget(const std::wstring &name);

// Whether a file of that kind whose first bytes are `head` (n of them, fewer for a short
// file) is ours to remove, once the caller knows that no writer holds it.
bool mayRemove(Kind kind, const std::uint8_t *head, std::size_t n);

} // namespace kvt::platform::temp
