#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""pefile's reading of the resources the edit tests write.

version FILE    JSON: fixed file info, every string table, translations, pefile warnings
strings FILE    JSON: string id -> text, from pefile's string-table parsing
manifests FILE  JSON: [id, language, text] for each RT_MANIFEST
"""
import json
import sys

import pefile


def text(b):
    return b.decode('utf-8', 'replace') if isinstance(b, bytes) else str(b)


def version(path):
    pe = pefile.PE(path)
    out = {'warnings': pe.get_warnings(), 'tables': {}, 'translations': [],
           'checksum_ok': pe.verify_checksum() if pe.OPTIONAL_HEADER.CheckSum else None}
    if hasattr(pe, 'VS_FIXEDFILEINFO'):
        f = pe.VS_FIXEDFILEINFO[0]
        v = lambda ms, ls: '%d.%d.%d.%d' % (ms >> 16, ms & 0xffff, ls >> 16, ls & 0xffff)
        out['file'] = v(f.FileVersionMS, f.FileVersionLS)
        out['product'] = v(f.ProductVersionMS, f.ProductVersionLS)
        out['signature'] = f.Signature
        out['fileos'] = f.FileOS
    for info in getattr(pe, 'FileInfo', [[]])[0]:
        for st in getattr(info, 'StringTable', []):
            out['tables'][text(st.LangID)] = {text(k): text(v) for k, v in st.entries.items()}
        for var in getattr(info, 'Var', []):
            for k, v in getattr(var, 'entry', {}).items():
                out['translations'].append([text(k), text(v)])
    return out


def strings(path):
    pe = pefile.PE(path)
    out = {}
    for t in getattr(pe, 'DIRECTORY_ENTRY_RESOURCE', None).entries:
        if t.id != pefile.RESOURCE_TYPE['RT_STRING']:
            continue
        for n in t.directory.entries:
            for k, v in getattr(n.directory, 'strings', {}).items():
                out[str(k)] = text(v) if isinstance(v, bytes) else v
    return out


def manifests(path):
    pe = pefile.PE(path)
    out = []
    for t in getattr(pe, 'DIRECTORY_ENTRY_RESOURCE', None).entries:
        if t.id != pefile.RESOURCE_TYPE['RT_MANIFEST']:
            continue
        for n in t.directory.entries:
            for lang in n.directory.entries:
                d = lang.data.struct
                out.append([n.id, lang.id, text(pe.get_data(d.OffsetToData, d.Size))])
    return out


if __name__ == '__main__':
    cmd, path = sys.argv[1], sys.argv[2]
    print(json.dumps({'version': version, 'strings': strings, 'manifests': manifests}[cmd](path)))
