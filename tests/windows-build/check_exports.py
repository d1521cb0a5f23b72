#!/usr/bin/env python3
# The DLL's export table, read with mingw's objdump, holds the members of the exported
# header's two classes and nothing else.
#   check_exports.py OBJDUMP CXXFILT DLL HEADER
import re
import subprocess
import sys

objdump, cxxfilt, dll, header = sys.argv[1:5]

dump = subprocess.run([objdump, '-p', dll], check=True, capture_output=True, text=True).stdout
table = dump.split('[Ordinal/Name Pointer] Table', 1)
if len(table) != 2:
    sys.exit('no export name table in ' + dll)
names = []
for line in table[1].splitlines()[1:]:
    m = re.match(r'\s*\[\s*\d+\]\s+(\S+)', line)
    if not m:
        break
    names.append(m.group(1))
demangled = subprocess.run([cxxfilt], input='\n'.join(names), check=True, capture_output=True,
                           text=True).stdout.split('\n')

# Class -> member names declared in the header (deleted members excepted).
text = open(header, encoding='utf-8').read()
ns = re.search(r'namespace\s+(\w+)', text).group(1)
declared = {}
for cls, body in re.findall(r'class\s+\w+\s+(\w+)\s*\{(.*?)\n\};', text, re.S):
    members = set()
    for decl in body.split(';'):
        decl = re.sub(r'//[^\n]*', '', decl)
        if '= delete' in decl:
            continue
        m = re.search(r'(~?\w+)\s*\(', decl)
        if m:
            members.add(m.group(1))
    declared[cls] = members

problems = []
exported = {cls: set() for cls in declared}
for mangled, name in zip(names, demangled):
    m = re.match(re.escape(ns) + r'::(\w+)::(~?\w+)\(', name)
    if not m or m.group(1) not in declared:
        problems.append('exported but not of the two classes: %s (%s)' % (name, mangled))
        continue
    exported[m.group(1)].add(m.group(2))
for cls, members in declared.items():
    for missing in sorted(members - exported[cls]):
        problems.append('declared but not exported: %s::%s' % (cls, missing))
    for extra in sorted(exported[cls] - members):
        problems.append('exported but not declared: %s::%s' % (cls, extra))
if len(declared) != 2:
    problems.append('the header declares %d exported classes, not 2' % len(declared))
for p in problems:
    print(p)
print('%d exports, %s' % (len(names), ', '.join('%s: %d members' % (c, len(m))
                                                for c, m in sorted(exported.items()))))
sys.exit(1 if problems else 0)
