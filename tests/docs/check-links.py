#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Checks the relative links of ROOT/README.md and ROOT/docs/*.md: each names a file or
# folder inside ROOT, a "#section" names a heading of the Markdown file it points at (as
# the hosting site spells heading anchors), and every docs/*.md is linked from the README.
# Links in fenced code blocks and in code spans are not links. Prints one line per fault,
# FILE:LINE: WHAT, and exits 1 when there is any.
#   check-links.py ROOT
import os
import re
import sys

LINK = re.compile(r'!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]*)>?(?:\s+"[^"]*")?\s*\)')
REFERENCE = re.compile(r'^ {0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+"[^"]*")?\s*$')
HEADING = re.compile(r'^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$')
FENCE = re.compile(r'^ {0,3}(```+|~~~+)')
CODE_SPAN = re.compile(r'(`+)((?:(?!\n[ \t]*\n).)+?)\1', re.S)  # never past a paragraph


def prose_lines(path):
    """(line number, text) of the lines outside fenced code blocks."""
    fence = None
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip('\n')
            m = FENCE.match(line)
            if m:
                marker = m.group(1)
                if fence is None:
                    fence = marker
                    continue
                if marker[0] == fence[0] and len(marker) >= len(fence):
                    fence = None
                    continue
            if fence is None:
                yield number, line


def slug(heading):
    text = CODE_SPAN.sub(lambda m: m.group(2), heading)
    text = re.sub(r'!?\[([^\]]*)\]\([^)]*\)', r'\1', text)  # a link's text only
    text = re.sub(r'<[^>]+>', '', text).strip().lower()
    text = ''.join(c for c in text if c.isalnum() or c in ' -_')
    return text.replace(' ', '-')


def anchors(path, cache={}):
    if path not in cache:
        seen = {}
        found = set()
        for _, line in prose_lines(path):
            m = HEADING.match(line)
            if not m:
                continue
            base = slug(m.group(2))
            n = seen.get(base, 0)
            seen[base] = n + 1
            found.add(base if n == 0 else f'{base}-{n}')
        cache[path] = found
    return cache[path]


def links(path):
    """(line number, target) of each link; a link's text may run over several lines."""
    lines = dict(prose_lines(path))
    count = max(lines, default=0)
    text = '\n'.join(lines.get(n, '') for n in range(1, count + 1))
    # Code spans are blanked, keeping every offset, so that what they show is no link.
    text = CODE_SPAN.sub(lambda m: re.sub(r'[^\n]', ' ', m.group(0)), text)
    found = [(m.start(), m.group(1)) for m in LINK.finditer(text)]
    offset = 0
    for line in text.split('\n'):
        m = REFERENCE.match(line)
        if m:
            found.append((offset, m.group(1)))
        offset += len(line) + 1
    return [(text.count('\n', 0, start) + 1, target) for start, target in sorted(found)]


def main(argv):
    if len(argv) != 2:
        print('usage: check-links.py ROOT', file=sys.stderr)
        return 2
    root = os.path.realpath(argv[1])
    readme = os.path.join(root, 'README.md')
    docs_dir = os.path.join(root, 'docs')
    docs = sorted(os.path.join(docs_dir, n) for n in os.listdir(docs_dir) if n.endswith('.md')) \
        if os.path.isdir(docs_dir) else []
    faults = []
    from_readme = set()
    for doc in [readme] + docs:
        shown = os.path.relpath(doc, root)
        for number, target in links(doc):
            where = f'{shown}:{number}'
            if not target or re.match(r'^[a-zA-Z][a-zA-Z0-9+.-]*:', target):
                continue  # an address, not a file of the tree
            name, _, section = target.partition('#')
            file = os.path.realpath(os.path.join(os.path.dirname(doc), name)) if name else doc
            if os.path.commonpath([root, file]) != root:
                faults.append(f'{where}: {target} points outside the tree')
                continue
            if not os.path.exists(file):
                faults.append(f'{where}: {target}: no such file')
                continue
            if doc == readme:
                from_readme.add(file)
            if section and file.endswith('.md') and section not in anchors(file):
                faults.append(f'{where}: {target}: {os.path.relpath(file, root)} has no heading '
                              f'"#{section}"')
    for doc in docs:
        if os.path.realpath(doc) not in from_readme:
            faults.append(f'{os.path.relpath(doc, root)}: not linked from README.md')
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
