// SPDX-License-Identifier: MIT
#include "formats/desktop_entry_p.h"

#include <set>
#include <utility>

namespace kvt::formats::desktop {

namespace {
bool isKeyChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

bool validUtf8(const std::string &s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t more = 0;
        if (c == 0)
            return false;
        if (c < 0x80)
            more = 0;
        else if ((c & 0xe0) == 0xc0 && c >= 0xc2)
            more = 1;
        else if ((c & 0xf0) == 0xe0)
            more = 2;
        else if ((c & 0xf8) == 0xf0 && c <= 0xf4)
            more = 3;
        else
            return false;
        if (s.size() - i <= more)
            return more == 0;
        for (std::size_t k = 1; k <= more; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80)
                return false;
        }
        i += more + 1;
    }
    return true;
}

Status syntax(std::size_t offset, const std::string &why)
{
    return Status::at(Error::Syntax, "desktop entry", why, offset);
}

// A key line: KEY[LOCALE] = VALUE; false when `text` is not one.
bool parseKey(const std::string &bytes, Line *line)
{
    std::size_t i = line->begin;
    while (i < line->end && isKeyChar(bytes[i]))
        ++i;
    if (i == line->begin)
        return false;
    line->key = bytes.substr(line->begin, i - line->begin);
    if (i < line->end && bytes[i] == '[') {
        const std::size_t close = bytes.find(']', i);
        if (close == std::string::npos || close >= line->end || close == i + 1)
            return false;
        line->locale = bytes.substr(i + 1, close - i - 1);
        i = close + 1;
    }
    while (i < line->end && bytes[i] == ' ')
        ++i;
    if (i >= line->end || bytes[i] != '=')
        return false;
    ++i;
    while (i < line->end && bytes[i] == ' ')
        ++i;
    line->valueBegin = i;
    line->valueEnd = line->end;
    return true;
}

const Line *mainKey(const File &file, const std::string &key)
{
    for (const Line &l : file.lines) {
        if (l.kind == Line::Key && l.group == kMainGroup && l.key == key && l.locale.empty())
            return &l;
    }
    return nullptr;
}

bool reserved(char c)
{
    switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '"':
    case '\'':
    case '\\':
    case '>':
    case '<':
    case '~':
    case '|':
    case '&':
    case ';':
    case '$':
    case '*':
    case '?':
    case '#':
    case '(':
    case ')':
    case '`':
        return true;
    default:
        return false;
    }
}
} // namespace

Status parse(std::string bytes, File *out)
{
    if (!validUtf8(bytes))
        return syntax(NoOffset, "it is not UTF-8 text");
    File file;
    file.bytes = std::move(bytes);
    const std::string &b = file.bytes;
    std::string group;
    std::set<std::string> groups;
    std::set<std::pair<std::string, std::string>> keys;
    // A byte-order mark is read past and, being outside every line, written back as it was.
    file.bom = b.compare(0, 3, kByteOrderMark) == 0;
    std::size_t at = file.bom ? 3 : 0;
    while (at < b.size()) {
        Line line;
        line.begin = at;
        const std::size_t nl = b.find('\n', at);
        line.next = nl == std::string::npos ? b.size() : nl + 1;
        line.end = nl == std::string::npos ? b.size() : nl;
        if (line.end > line.begin && b[line.end - 1] == '\r')
            --line.end;
        at = line.next;
        std::size_t first = line.begin;
        while (first < line.end && (b[first] == ' ' || b[first] == '\t'))
            ++first;
        if (first == line.end) {
            line.kind = Line::Blank;
        } else if (b[first] == '#') {
            line.kind = Line::Comment;
        } else if (b[line.begin] == '[') {
            const std::size_t close = b.find(']', line.begin);
            if (close == std::string::npos || close + 1 != line.end || close == line.begin + 1)
                return syntax(line.begin, "a group header is not closed");
            line.kind = Line::Group;
            line.group = b.substr(line.begin + 1, close - line.begin - 1);
            if (groups.empty() && line.group != kMainGroup)
                return syntax(line.begin, "the first group is not [Desktop Entry]");
            if (!groups.insert(line.group).second)
                return syntax(line.begin, "the group [" + line.group + "] appears twice");
            group = line.group;
        } else {
            line.kind = Line::Key;
            if (!parseKey(b, &line))
                return syntax(line.begin, "a line is neither a group, a key nor a comment");
            if (group.empty())
                return syntax(line.begin, "a key comes before the first group");
            line.group = group;
            const std::string full =
                line.locale.empty() ? line.key : line.key + "[" + line.locale + "]";
            if (!keys.insert({group, full}).second)
                return syntax(line.begin, "the key " + full + " appears twice in [" + group + "]");
        }
        file.lines.push_back(std::move(line));
    }
    if (groups.empty())
        return syntax(NoOffset, "there is no [Desktop Entry] group");
    *out = std::move(file);
    return Status::okay();
}

bool rawValue(const File &file, const std::string &key, std::string *out)
{
    const Line *l = mainKey(file, key);
    if (!l)
        return false;
    *out = file.bytes.substr(l->valueBegin, l->valueEnd - l->valueBegin);
    return true;
}

std::string unescapeValue(const std::string &raw)
{
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            out += raw[i];
            continue;
        }
        switch (raw[i + 1]) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
            out += '\\';
            break;
        default:
            out += raw[i];
            continue;
        }
        ++i;
    }
    return out;
}

std::string escapeValue(const std::string &value)
{
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case ' ':
            out += i == 0 ? "\\s" : " ";
            break;
        default:
            out += c;
        }
    }
    return out;
}

Status splitExec(const std::string &exec, std::vector<std::string> *args)
{
    std::vector<std::string> out;
    std::string arg;
    bool inArg = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inArg)
                out.push_back(arg);
            arg.clear();
            inArg = false;
            continue;
        }
        inArg = true;
        if (c == '"') {
            ++i;
            while (i < exec.size() && exec[i] != '"') {
                if (exec[i] == '\\' && i + 1 < exec.size())
                    ++i;
                arg += exec[i++];
            }
            if (i == exec.size())
                return Status::at(Error::Syntax, "Exec", "a double quote is not closed");
        } else if (c == '\'') {
            // Not in the quoting rules, but common and read so by the shells that run it.
            const std::size_t close = exec.find('\'', i + 1);
            if (close == std::string::npos)
                return Status::at(Error::Syntax, "Exec", "a single quote is not closed");
            arg += exec.substr(i + 1, close - i - 1);
            i = close;
        } else if (c == '\\' && i + 1 < exec.size()) {
            arg += exec[++i];
        } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
            arg += '%';
            ++i;
        } else {
            arg += c;
        }
    }
    if (inArg)
        out.push_back(arg);
    if (out.empty() || out.front().empty())
        return Status::at(Error::BadValue, "Exec", "it names no program");
    *args = std::move(out);
    return Status::okay();
}

namespace {
std::string baseName(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool startsWith(const std::string &s, const char *prefix)
{
    return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// NAME=VALUE, NAME a shell variable's name.
bool isAssignment(const std::string &word)
{
    const std::size_t eq = word.find('=');
    if (eq == std::string::npos || eq == 0 || (word[0] >= '0' && word[0] <= '9'))
        return false;
    for (std::size_t i = 0; i < eq; ++i) {
        const char c = word[i];
        if (!(isKeyChar(c) && c != '-') && c != '_')
            return false;
    }
    return true;
}

bool isShell(const std::string &name)
{
    return name == "sh" || name == "bash" || name == "dash" || name == "zsh" || name == "ksh"
           || name == "mksh";
}

struct ShellWord
{
    std::string text;
    bool expanded = false; // holds an unquoted or double-quoted expansion
};

// The words of a shell command up to its first operator or comment, by the shell's
// quoting rules. False when a quote is not closed.
bool shellWords(const std::string &cmd, std::vector<ShellWord> *words)
{
    ShellWord word;
    bool inWord = false;
    auto end = [&]() {
        if (inWord)
            words->push_back(word);
        word = ShellWord();
        inWord = false;
    };
    for (std::size_t i = 0; i < cmd.size(); ++i) {
        const char c = cmd[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            end();
            continue;
        }
        if (!inWord && c == '#')
            break;
        if (c == ';' || c == '&' || c == '|' || c == '<' || c == '>' || c == '(' || c == ')')
            break;
        if (!inWord && c == '~')
            word.expanded = true;
        inWord = true;
        if (c == '\\') {
            if (i + 1 < cmd.size() && cmd[i + 1] != '\n')
                word.text += cmd[i + 1];
            ++i;
        } else if (c == '\'') {
            const std::size_t close = cmd.find('\'', i + 1);
            if (close == std::string::npos)
                return false;
            word.text += cmd.substr(i + 1, close - i - 1);
            i = close;
        } else if (c == '"') {
            for (++i; i < cmd.size() && cmd[i] != '"'; ++i) {
                const char q = cmd[i];
                if (q == '\\' && i + 1 < cmd.size()
                    && (cmd[i + 1] == '$' || cmd[i + 1] == '`' || cmd[i + 1] == '"'
                        || cmd[i + 1] == '\\' || cmd[i + 1] == '\n')) {
                    if (cmd[++i] != '\n')
                        word.text += cmd[i];
                    continue;
                }
                word.expanded = word.expanded || q == '$' || q == '`';
                word.text += q;
            }
            if (i == cmd.size())
                return false;
        } else {
            word.expanded = word.expanded || c == '$' || c == '`';
            word.text += c;
        }
    }
    end();
    return true;
}

Status noProgram(const std::string &why)
{
    return Status::at(Error::BadValue, "Exec", why);
}

// The program of the command args[i...], looking through env, a shell's -c, flatpak and snap.
Status programOf(const std::vector<ShellWord> &args, std::size_t i, int depth, ExecProgram *out)
{
    if (depth > 8)
        return noProgram("its wrappers nest too deep");
    if (i >= args.size() || args[i].text.empty())
        return noProgram("it names no program");
    if (args[i].expanded)
        return noProgram("its program is the result of an expansion");
    const std::string &first = args[i].text;
    const std::string name = baseName(first);
    auto word = [&](std::size_t k) -> const std::string & { return args[k].text; };
    if (name == "env") {
        for (++i; i < args.size(); ++i) {
            const std::string &a = word(i);
            if (a == "--") {
                ++i;
                break;
            }
            if (a == "-" || a == "-i" || a == "--ignore-environment" || a == "-0" || a == "--null"
                || startsWith(a, "--unset=") || startsWith(a, "--chdir=")
                || (a.size() > 2 && (startsWith(a, "-u") || startsWith(a, "-C"))))
                continue;
            if (a == "-u" || a == "--unset" || a == "-C" || a == "--chdir") {
                ++i;
                continue;
            }
            if (!a.empty() && a[0] == '-')
                return noProgram("it runs env with an option not understood here: " + a);
            if (!isAssignment(a))
                break;
        }
        while (i < args.size() && isAssignment(word(i)))
            ++i;
        return programOf(args, i, depth + 1, out);
    }
    if (isShell(name)) {
        std::size_t k = i + 1;
        bool command = false;
        for (; k < args.size() && word(k).size() > 1 && word(k)[0] == '-' && word(k) != "--"; ++k) {
            if (word(k)[1] != '-' && word(k).find('c') != std::string::npos) {
                command = true;
                ++k;
                break;
            }
        }
        if (!command) { // a script, or an interactive shell: the shell is what runs
            *out = ExecProgram {ExecProgram::Direct, first, std::string(), std::string()};
            return Status::okay();
        }
        if (k >= args.size())
            return noProgram("its shell is given no command");
        std::vector<ShellWord> words;
        if (!shellWords(word(k), &words))
            return noProgram("a quote in its shell command is not closed");
        std::size_t w = 0;
        while (w < words.size() && !words[w].expanded && isAssignment(words[w].text))
            ++w;
        if (w < words.size() && words[w].text == "exec" && !words[w].expanded) {
            ++w;
            while (w < words.size() && words[w].text.size() > 1 && words[w].text[0] == '-') {
                if (words[w].text == "-a")
                    ++w; // its value
                ++w;
            }
        }
        return programOf(words, w, depth + 1, out);
    }
    if (name == "flatpak" || name == "snap") {
        std::size_t k = i + 1;
        while (k < args.size() && word(k).size() > 1 && word(k)[0] == '-')
            ++k;
        if (k >= args.size() || word(k) != "run") {
            *out = ExecProgram {ExecProgram::Direct, first, std::string(), std::string()};
            return Status::okay();
        }
        ExecProgram p;
        p.kind = name == "flatpak" ? ExecProgram::Flatpak : ExecProgram::Snap;
        for (++k; k < args.size(); ++k) {
            const std::string &a = word(k);
            if (startsWith(a, "--command=")) {
                p.command = a.substr(10);
            } else if (a == "--command" && k + 1 < args.size()) {
                p.command = word(++k);
            } else if (a.size() > 1 && a[0] == '-') {
                continue;
            } else {
                p.program = a;
                break;
            }
        }
        if (p.program.empty())
            return noProgram("it names no application to run");
        *out = p;
        return Status::okay();
    }
    if (startsWith(first, "/snap/bin/")) {
        *out = ExecProgram {ExecProgram::Snap, name, std::string(), std::string()};
        return Status::okay();
    }
    *out = ExecProgram {ExecProgram::Direct, first, std::string(), std::string()};
    return Status::okay();
}
} // namespace

Status execProgram(const std::string &exec, ExecProgram *out)
{
    std::vector<std::string> split;
    if (const Status st = splitExec(exec, &split); !st)
        return st;
    std::vector<ShellWord> args;
    for (std::string &a : split)
        args.push_back({std::move(a), false});
    if (const Status st = programOf(args, 0, 0, out); !st)
        return st;
    out->runner = args.front().text;
    return Status::okay();
}

std::string quoteExecArgument(const std::string &arg)
{
    bool quote = arg.empty();
    for (char c : arg)
        quote = quote || reserved(c);
    std::string out;
    if (quote)
        out += '"';
    for (char c : arg) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            out += '\\';
        out += c;
        if (c == '%')
            out += '%';
    }
    if (quote)
        out += '"';
    return out;
}

std::string withValue(const File &file, const std::string &key, const std::string &raw)
{
    const std::string &b = file.bytes;
    if (const Line *l = mainKey(file, key))
        return b.substr(0, l->valueBegin) + raw + b.substr(l->valueEnd);
    const Line *after = nullptr;
    for (const Line &l : file.lines) {
        if ((l.kind == Line::Key && l.group == kMainGroup)
            || (l.kind == Line::Group && l.group == kMainGroup))
            after = &l;
    }
    // parse() saw the group, so `after` is set.
    const bool crlf = after->next > after->end + 1;
    const std::string eol = crlf ? "\r\n" : "\n";
    std::string text = key + "=" + raw + eol;
    if (after->next == after->end)
        text = eol + text; // the file's last line had no line break
    return b.substr(0, after->next) + text + b.substr(after->next);
}

std::string launcher(const std::string &name, const std::string &exec, const std::string &icon)
{
    return std::string("[Desktop Entry]\nType=Application\nVersion=1.0\nName=") + escapeValue(name)
           + "\nExec=" + escapeValue(exec) + "\nIcon=" + escapeValue(icon) + "\n";
}

} // namespace kvt::formats::desktop
