// SPDX-License-Identifier: MIT
#include "formats/pe/manifest_p.h"

#include <algorithm>
#include <set>
#include <vector>

namespace kvt::pe {

namespace {

// Scans a manifest once into a flat list of elements with their byte positions, then changes the
// execution level by splicing text at those positions, so that all other bytes stay as they were.
// Scanner checks well-formedness and fills the list in the same pass; checkManifestXml keeps only
// the status, while setExecutionLevel goes on to use the list. Edits are collected first, as
// positions in the unedited text, and applied from the last to the first. minimalManifest builds
// its text directly, without the scanner.
struct Attribute
{
    std::string name;
    // The half-open byte range between the quotes; both ends are equal for an empty value.
    std::size_t valueStart = 0, valueEnd = 0;
};

// Elements are stored in the order of their start tags, so the root has index 0 and a parent comes
// before its children.
struct Element
{
    std::string name;
    // Index of the enclosing element in the same list, -1 for the root.
    int parent = -1;
    std::size_t tagStart = 0, nameEnd = 0, tagEnd = 0; // tagEnd: just after '>'
    bool selfClosing = false;
    // Stays 0 for a self-closing element, which has no end tag.
    std::size_t closeStart = 0; // start of the end tag
    std::vector<Attribute> attributes;

    // "v3:security" gives "security", so lookups work whatever prefix the manifest uses.
    std::string localName() const
    {
        const std::size_t c = name.find(':');
        return c == std::string::npos ? name : name.substr(c + 1);
    }
    // Keeps the colon, so the result can go straight in front of a new tag name: "v3:security"
    // gives "v3:", and an unprefixed name gives an empty string.
    std::string prefix() const
    {
        const std::size_t c = name.find(':');
        return c == std::string::npos ? std::string() : name.substr(0, c + 1);
    }
};

bool isSpace(std::uint8_t c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
// Bytes from 0x80 up count as name characters, so names outside ASCII pass through whole without
// being decoded.
bool isNameStart(std::uint8_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}
bool isNameChar(std::uint8_t c)
{
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool validUtf8(const std::uint8_t *p, std::size_t n)
{
    for (std::size_t i = 0; i < n;) {
        const std::uint8_t c = p[i];
        // The top bits of the first byte give the sequence length: 0xE2 >> 4 is 14, so three
        // bytes. A continuation byte in first place matches no case and gives 0.
        std::size_t len = c < 0x80         ? 1
                          : (c >> 5) == 6  ? 2
                          : (c >> 4) == 14 ? 3
                          : (c >> 3) == 30 ? 4
                                           : 0;
        // 0xC0 and 0xC1 could only encode ASCII in two bytes, so they are refused. The length is
        // compared with the bytes left before the loop below reads them.
        if (!len || (len == 2 && c < 0xC2) || len > n - i)
            return false;
        for (std::size_t k = 1; k < len; ++k)
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
        i += len;
    }
    return true;
}

// Keeps a reference to the bytes, which must outlive it. The position and the open elements are
// not reset, so one Scanner serves one run.
class Scanner
{
public:
    explicit Scanner(const Bytes &b)
        : m_b(b)
    {
    }

    // Picks a handler by the next bytes; each one starts at m_pos and either fails or moves past
    // what it read. "<?", "<!" and "</" are tested first because startTag takes any other '<'.
    Status run(std::vector<Element> *elements)
    {
        m_elements = elements;
        Status st = checkEncoding();
        while (st && m_pos < m_end) {
            if (m_b[m_pos] != '<')
                st = text();
            else if (starts("<?") || starts("<!"))
                st = markup();
            else if (starts("</"))
                st = endTag();
            else
                st = startTag();
        }
        if (!st)
            return st;
        if (!m_open.empty())
            return fail(Error::Syntax, "end tag",
                        "the element <" + (*elements)[std::size_t(m_open.back())].name
                            + "> is not closed");
        // Reached by empty input, or by text with nothing but white space, comments and processing
        // instructions.
        if (!m_rootSeen)
            return fail(Error::Syntax, "root element", "there is no root element");
        return Status::okay();
    }

private:
    Status checkEncoding()
    {
        std::size_t n = m_b.size();
        // Resource compilers may leave NUL padding after the text.
        while (n && m_b[n - 1] == 0)
            --n;
        // All later reading stops here, not at the buffer's size. The padding itself is kept when
        // the manifest is edited, since edits apply to the whole buffer.
        m_end = n;
        // Comes before the NUL test, because ASCII characters in UTF-16 hold NUL bytes and would
        // otherwise give a less helpful error.
        if (n >= 2 && ((m_b[0] == 0xFF && m_b[1] == 0xFE) || (m_b[0] == 0xFE && m_b[1] == 0xFF)))
            return fail(Error::Unsupported, "encoding",
                        "it is UTF-16 text; only UTF-8 manifests are handled");
        if (std::find(m_b.begin(), m_b.begin() + std::ptrdiff_t(n), 0)
            != m_b.begin() + std::ptrdiff_t(n))
            return fail(Error::BadValue, "encoding", "it holds NUL bytes");
        if (!validUtf8(m_b.data(), n))
            return fail(Error::BadValue, "encoding", "it is not valid UTF-8");
        // Skips the UTF-8 byte order mark, but positions still count from the start of the buffer.
        if (n >= 3 && m_b[0] == 0xEF && m_b[1] == 0xBB && m_b[2] == 0xBF)
            m_pos = 3;
        return Status::okay();
    }

    // Character data up to the next '<': only white space outside the root.
    Status text()
    {
        const std::size_t from = m_pos;
        while (m_pos < m_end && m_b[m_pos] != '<') {
            // No open element means the position is before the root or after its end.
            if (m_open.empty() && !isSpace(m_b[m_pos]))
                return fail(Error::Syntax, "root element", "text outside the root element", from);
            // On success entity() leaves m_pos on the ';', and the increment below steps over it.
            if (m_b[m_pos] == '&' && !entity())
                return fail(Error::Syntax, "entity reference", "a bad entity reference", m_pos);
            ++m_pos;
        }
        return Status::okay();
    }

    // Processing instructions, comments and CDATA are skipped; a DOCTYPE is refused.
    Status markup()
    {
        if (starts("<?")) {
            if (!skipPast("?>"))
                return fail(Error::Syntax, "processing instruction",
                            "an unterminated processing instruction");
        } else if (starts("<!--")) {
            // Steps over the opening first, so that its own dashes cannot serve as part of the
            // closing "-->", as they would in "<!-->".
            m_pos += 4;
            if (!skipPast("-->"))
                return fail(Error::Syntax, "comment", "an unterminated comment");
        } else if (starts("<![CDATA[")) {
            if (m_open.empty())
                return fail(Error::Syntax, "CDATA section",
                            "character data outside the root element", m_pos);
            if (!skipPast("]]>"))
                return fail(Error::Syntax, "CDATA section", "an unterminated CDATA section");
        } else {
            // Any other "<!" ends here. As no document type can declare entities, entity() needs
            // to know only the predefined and numeric ones.
            return fail(Error::Unsupported, "DOCTYPE",
                        "document type declarations are not accepted", m_pos);
        }
        return Status::okay();
    }

    Status endTag()
    {
        const std::size_t at = m_pos;
        m_pos += 2;
        const std::string name = readName();
        skipSpace();
        if (name.empty() || m_pos >= m_end || m_b[m_pos] != '>')
            return fail(Error::Syntax, "end tag", "a malformed end tag", at);
        // Only the innermost open element may be closed, which enforces nesting. Full names are
        // compared, prefix included.
        if (m_open.empty() || (*m_elements)[std::size_t(m_open.back())].name != name)
            return fail(Error::Syntax, "end tag", "the end tag </" + name + "> does not match", at);
        (*m_elements)[std::size_t(m_open.back())].closeStart = at;
        m_open.pop_back();
        ++m_pos;
        return Status::okay();
    }

    Status startTag()
    {
        // m_rootSeen stays set after the root has closed, which tells a second root from the
        // first.
        if (m_open.empty() && m_rootSeen)
            return fail(Error::Syntax, "root element", "a second root element", m_pos);
        Element e;
        e.tagStart = m_pos++;
        e.name = readName();
        if (e.name.empty())
            return fail(Error::Syntax, "tag", "a '<' that starts no tag", e.tagStart);
        e.nameEnd = m_pos;
        e.parent = m_open.empty() ? -1 : m_open.back();
        std::set<std::string> seen;
        for (;;) {
            // Remembers whether white space came before the next attribute, so that a="1"b="2" is
            // refused.
            const bool spaced = skipSpace();
            if (m_pos >= m_end)
                return fail(Error::Syntax, "tag", "an unterminated tag", e.tagStart);
            // A '/' without '>' does not end the tag; it goes on to attribute(), which fails on
            // the empty name.
            if (m_b[m_pos] == '>' || starts("/>"))
                break;
            Attribute a;
            const Status st = attribute(spaced, &a);
            if (!st)
                return st;
            if (!seen.insert(a.name).second)
                return fail(Error::Duplicate, "attribute",
                            "the attribute " + a.name + " appears twice", a.valueStart);
            e.attributes.push_back(std::move(a));
        }
        e.selfClosing = m_b[m_pos] == '/';
        m_pos += e.selfClosing ? 2 : 1;
        e.tagEnd = m_pos;
        m_rootSeen = true;
        m_elements->push_back(std::move(e));
        // The open list holds indices because pointers would dangle when the vector grows. A
        // self-closing element is never put on it, as no end tag will follow.
        if (!m_elements->back().selfClosing)
            m_open.push_back(int(m_elements->size() - 1));
        return Status::okay();
    }

    // name = "value" or name = 'value', after at least one space.
    Status attribute(bool spaced, Attribute *a)
    {
        a->name = readName();
        if (!spaced || a->name.empty())
            return fail(Error::Syntax, "attribute", "a malformed attribute", m_pos);
        skipSpace();
        if (m_pos >= m_end || m_b[m_pos] != '=')
            return fail(Error::Syntax, "attribute", "an attribute without a value", m_pos);
        ++m_pos;
        skipSpace();
        if (m_pos >= m_end || (m_b[m_pos] != '"' && m_b[m_pos] != '\''))
            return fail(Error::Syntax, "attribute value", "an unquoted attribute value", m_pos);
        // Only the same kind of quote ends the value, so the other kind may appear inside it.
        const std::uint8_t q = m_b[m_pos++];
        a->valueStart = m_pos;
        while (m_pos < m_end && m_b[m_pos] != q) {
            if (m_b[m_pos] == '<')
                return fail(Error::Syntax, "attribute value", "a '<' inside an attribute value",
                            m_pos);
            if (m_b[m_pos] == '&' && !entity())
                return fail(Error::Syntax, "entity reference", "a bad entity reference", m_pos);
            ++m_pos;
        }
        if (m_pos >= m_end)
            return fail(Error::Syntax, "attribute value", "an unterminated attribute value",
                        a->valueStart);
        // valueEnd is the closing quote's position, and m_pos moves on to the byte after it.
        a->valueEnd = m_pos++;
        return Status::okay();
    }

    bool starts(const char *s) const
    {
        std::size_t i = 0;
        for (; s[i]; ++i)
            if (m_pos + i >= m_end || m_b[m_pos + i] != std::uint8_t(s[i]))
                return false;
        return true;
    }
    // Leaves m_pos just after the match, or at m_end when there is none.
    bool skipPast(const char *s)
    {
        while (m_pos < m_end) {
            if (starts(s)) {
                m_pos += std::char_traits<char>::length(s);
                return true;
            }
            ++m_pos;
        }
        return false;
    }
    bool skipSpace()
    {
        const std::size_t from = m_pos;
        while (m_pos < m_end && isSpace(m_b[m_pos]))
            ++m_pos;
        return m_pos > from;
    }
    // Returns an empty string and stays in place when no name starts here; callers treat that as
    // an error.
    std::string readName()
    {
        std::string s;
        if (m_pos < m_end && isNameStart(m_b[m_pos]))
            while (m_pos < m_end && isNameChar(m_b[m_pos]))
                s.push_back(char(m_b[m_pos++]));
        return s;
    }
    // At '&': leaves m_pos on the ';' of a valid reference.
    bool entity()
    {
        std::size_t i = m_pos + 1;
        std::string name;
        // The limit of 12 characters keeps a stray '&' from searching the rest of the text for a
        // ';'.
        while (i < m_end && m_b[i] != ';' && name.size() < 12)
            name.push_back(char(m_b[i++]));
        if (i >= m_end || m_b[i] != ';' || name.empty())
            return false;
        bool ok = name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot";
        if (!ok && name[0] == '#') {
            const bool hex = name.size() > 1 && name[1] == 'x';
            // "#x41" leaves the digits "41" and "#65" leaves "65"; "#" and "#x" leave none and are
            // refused.
            const std::string digits = name.substr(hex ? 2 : 1);
            ok = !digits.empty() && std::all_of(digits.begin(), digits.end(), [hex](char c) {
                return (c >= '0' && c <= '9')
                       || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
            });
        }
        if (ok)
            m_pos = i;
        return ok;
    }
    // Without a position, the message leaves out the byte number and the status carries NoOffset.
    Status fail(Error code, const char *field, const std::string &why,
                std::size_t at = std::size_t(-1)) const
    {
        return Status::at(
            code, field,
            "the manifest is not well-formed XML: " + why
                + (at == std::size_t(-1) ? std::string() : " at byte " + std::to_string(at)),
            at == std::size_t(-1) ? formats::NoOffset : at);
    }

    const Bytes &m_b;
    std::vector<Element> *m_elements = nullptr;
    std::vector<int> m_open; // indices of the elements not closed yet
    bool m_rootSeen = false;
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
};

std::string levelElement(const std::string &prefix, ExecutionLevel level)
{
    return "<" + prefix + "requestedExecutionLevel level=\"" + executionLevelName(level)
           + "\" uiAccess=\"false\"/>";
}

std::string wrap(const std::string &prefix, const std::string &name, const std::string &inner)
{
    return "<" + prefix + name + ">" + inner + "</" + prefix + name + ">";
}

// Returns the first match in document order, or -1. Unless anyParent is set, only direct children
// of parent count, not deeper descendants.
int findLocal(const std::vector<Element> &els, const std::string &local, int parent, bool anyParent)
{
    for (std::size_t i = 0; i < els.size(); ++i)
        if (els[i].localName() == local && (anyParent || els[i].parent == parent))
            return int(i);
    return -1;
}

// Replaces the bytes from `from` up to, but not including, `to`; equal positions make a pure
// insertion.
struct Splice
{
    std::size_t from, to;
    std::string text;
};

// Puts content as the first child of e.
Splice insertInto(const Element &e, const std::string &content)
{
    // A self-closing tag must first be opened: in "<security/>" the last two bytes become ">", the
    // content and "</security>".
    if (e.selfClosing)
        return Splice {e.tagEnd - 2, e.tagEnd, ">" + content + "</" + e.name + ">"};
    return Splice {e.tagEnd, e.tagEnd, content};
}

} // namespace

const char *executionLevelName(ExecutionLevel level)
{
    switch (level) {
    case ExecutionLevel::AsInvoker:
        return "asInvoker";
    case ExecutionLevel::HighestAvailable:
        return "highestAvailable";
    case ExecutionLevel::RequireAdministrator:
        return "requireAdministrator";
    }
    // Reached only by a value outside the enumeration.
    return "asInvoker";
}

// The match is exact and case-sensitive, and out is left untouched when nothing matches.
bool parseExecutionLevel(const std::string &text, ExecutionLevel *out)
{
    for (ExecutionLevel l : {ExecutionLevel::AsInvoker, ExecutionLevel::HighestAvailable,
                             ExecutionLevel::RequireAdministrator})
        if (text == executionLevelName(l)) {
            *out = l;
            return true;
        }
    return false;
}

Status checkManifestXml(const Bytes &text)
{
    std::vector<Element> els;
    return Scanner(text).run(&els);
}

// Edits a copy and writes out only on success, so a failure leaves out unchanged.
Status setExecutionLevel(const Bytes &manifest, ExecutionLevel level, Bytes *out)
{
    std::vector<Element> els;
    const Status st = Scanner(manifest).run(&els);
    if (!st)
        return st;
    // The list cannot be empty here, since the scan fails when there is no root element.
    if (els.front().localName() != "assembly")
        return Status::at(Error::BadValue, "manifest root element",
                          "the manifest's root element is <" + els.front().name
                              + ">, not <assembly>");
    std::vector<Splice> splices;
    const std::string name = executionLevelName(level);
    // Each requestedExecutionLevel is changed, wherever it stands, so that none keeps a different
    // level.
    for (const Element &e : els) {
        if (e.localName() != "requestedExecutionLevel")
            continue;
        const auto a = std::find_if(e.attributes.begin(), e.attributes.end(),
                                    [](const Attribute &x) { return x.name == "level"; });
        if (a != e.attributes.end())
            splices.push_back(Splice {a->valueStart, a->valueEnd, name});
        else
            splices.push_back(Splice {e.nameEnd, e.nameEnd, " level=\"" + name + "\""});
    }
    // With no such element, finds how much of trustInfo, security and requestedPrivileges exists
    // and adds only the rest. Each search needs the one before to succeed, and parent 0 is the
    // root.
    if (splices.empty()) {
        const int trust = findLocal(els, "trustInfo", 0, false);
        const int security = trust >= 0 ? findLocal(els, "security", trust, false) : -1;
        const int privileges =
            security >= 0 ? findLocal(els, "requestedPrivileges", security, false) : -1;
        if (privileges >= 0) {
            const Element &e = els[std::size_t(privileges)];
            // The new element takes its parent's prefix, which puts it in the same namespace.
            splices.push_back(insertInto(e, levelElement(e.prefix(), level)));
        } else if (security >= 0) {
            const Element &e = els[std::size_t(security)];
            const std::string p = e.prefix();
            splices.push_back(
                insertInto(e, wrap(p, "requestedPrivileges", levelElement(p, level))));
        } else if (trust >= 0) {
            const Element &e = els[std::size_t(trust)];
            const std::string p = e.prefix();
            splices.push_back(insertInto(
                e, wrap(p, "security", wrap(p, "requestedPrivileges", levelElement(p, level)))));
        } else {
            const Element &root = els.front();
            // Declares its own default namespace, so its unprefixed elements belong there whatever
            // the root declares.
            const std::string block =
                "<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">"
                + wrap("", "security", wrap("", "requestedPrivileges", levelElement("", level)))
                + "</trustInfo>";
            // A self-closing root has no end tag to insert before, and its closeStart of 0 would
            // put the block at the start of the text.
            if (root.selfClosing)
                splices.push_back(insertInto(root, block));
            else {
                // Before </assembly>, on a line of its own when the end tag has one.
                const bool ownLine = root.closeStart > 0 && manifest[root.closeStart - 1] == '\n';
                splices.push_back(Splice {root.closeStart, root.closeStart,
                                          ownLine ? "  " + block + "\n" : block});
            }
        }
    }
    Bytes result = manifest;
    // Working from the back keeps the earlier positions valid. Replacing "asInvoker" with
    // "requireAdministrator" adds 11 bytes, which would shift each later splice if the front one
    // went first.
    std::sort(splices.begin(), splices.end(),
              [](const Splice &a, const Splice &b) { return a.from > b.from; });
    for (const Splice &s : splices) {
        result.erase(result.begin() + std::ptrdiff_t(s.from),
                     result.begin() + std::ptrdiff_t(s.to));
        result.insert(result.begin() + std::ptrdiff_t(s.from), s.text.begin(), s.text.end());
    }
    *out = std::move(result);
    return Status::okay();
}

// The level is the only variable part, and its names need no XML escaping.
Bytes minimalManifest(ExecutionLevel level)
{
    const std::string text =
        std::string(
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
            "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n"
            "    <security>\n"
            "      <requestedPrivileges>\n"
            "        <requestedExecutionLevel level=\"")
        + executionLevelName(level)
        + "\" uiAccess=\"false\"/>\n"
          "      </requestedPrivileges>\n"
          "    </security>\n"
          "  </trustInfo>\n"
          "</assembly>\n";
    return Bytes(text.begin(), text.end());
}

} // namespace kvt::pe
