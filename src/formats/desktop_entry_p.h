// SPDX-License-Identifier: MIT
// Desktop entry files (".desktop", the freedesktop.org Desktop Entry format): reading the
// keys of the [Desktop Entry] group, splitting Exec into arguments, quoting an argument,
// and changing one key while keeping every other byte of the file.
#pragma once

#include "formats/status_p.h"

#include <cstddef>
#include <string>
#include <vector>

namespace kvt::formats::desktop {

constexpr const char *kMainGroup = "Desktop Entry";
constexpr const char *kByteOrderMark = "\xef\xbb\xbf";

struct Line
{
    enum Kind { Blank, Comment, Group, Key };
    Kind kind = Blank;
    std::size_t begin = 0; // the line, without its line break
    std::size_t end = 0;
    std::size_t next = 0; // where the next line starts
    std::string group; // Group: its name; Key: the group it belongs to
    std::string key; // Key: the name without the locale
    std::string locale; // Key: the text between [ and ], empty when unlocalized
    std::size_t valueBegin = 0; // Key: the raw value, spaces after '=' left out
    std::size_t valueEnd = 0;
};

struct File
{
    std::string bytes;
    std::vector<Line> lines;
    bool bom = false; // the bytes begin with a UTF-8 byte-order mark
};

// Parses UTF-8 desktop entry bytes, a leading byte-order mark allowed. Refused (Syntax) when a line
// is neither blank, a comment, a group header nor key=value, when anything but comments comes
// before the first group, when the first group is not [Desktop Entry], when a group or a key of a
// group appears twice, or when the bytes are not UTF-8 or hold a NUL.
Status parse(std::string bytes, File *out);

// The raw value of the unlocalized `key` of [Desktop Entry]; false when it is absent.
bool rawValue(const File &file, const std::string &key, std::string *out);

// The string escapes of values: \s \n \t \r \\ become their characters; any other
// backslash is kept as it stands.
std::string unescapeValue(const std::string &raw);
// The other way: backslash, newline, tab and carriage return escaped; a leading space as \s.
std::string escapeValue(const std::string &value);

// Splits an unescaped Exec value into arguments by the Exec quoting rules: arguments are
// separated by spaces; inside double quotes a backslash escapes the next character; "%%"
// is a literal '%'. Field codes (%f, %U, ...) are kept as arguments of their own. Refused
// when a quote is not closed or there is no program.
Status splitExec(const std::string &exec, std::vector<std::string> *args);

// The program an Exec line runs, seen through the wrappers people put around it.
struct ExecProgram
{
    enum Kind {
        Direct, // `program` runs: a path, or a bare name looked up on PATH
        Flatpak, // `flatpak run`: `program` is the application ID, `command` its --command
        Snap, // `program` is the snap's name (/snap/bin/NAME, `snap run NAME`)
    };
    Kind kind = Direct;
    std::string program;
    std::string command;
    std::string runner; // the first argument: what the desktop starts
};

// The program behind an unescaped Exec value (split by splitExec first): the first
// argument; after `env`, its options and VAR=VALUE words; or, for `sh -c`, `bash -c` (and
// dash, zsh, ksh), the first word of the command read by the shell's quoting rules, past
// `exec` and assignments. Refused (BadValue) when no program can be told: none is named,
// or it is the result of an expansion ($VAR, `...`, ~).
Status execProgram(const std::string &exec, ExecProgram *out);

// One Exec argument for the unescaped value: double-quoted when it holds a reserved
// character (with ", `, $ and \ escaped inside), '%' doubled.
std::string quoteExecArgument(const std::string &arg);

// The file's bytes with the unlocalized `key` of [Desktop Entry] set to `raw`: the old value
// replaced in place, or, when absent, a line added after the group's last key. Every other
// byte stays as it was.
std::string withValue(const File &file, const std::string &key, const std::string &raw);

// A new application launcher: Type, Version, Name, Exec and Icon, values given unescaped
// (`exec` already quoted argument by argument).
std::string launcher(const std::string &name, const std::string &exec, const std::string &icon);

} // namespace kvt::formats::desktop
