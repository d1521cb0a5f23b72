#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""kvt-appinfo edit side by side with rcedit (run under Wine) on the test fixtures.

    bench/edit_compare.py BUILD_DIR [--markdown]

BUILD_DIR is a configured and built tree (tools/kvt-appinfo, win/ with the fixtures and the
test programs verquery.exe and iconquery.exe). rcedit comes from its npm package, installed
into BUILD_DIR/bench-rcedit when npm is present. Both tools get the same edits: a 16/32/48/256
icon with one colour per size, two version strings, file and product version. Each result
is read back with Wine (version API, the icon ExtractIconExW gives) and pefile.
Not part of the test run.
"""
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

import pefile

FIXTURES = ['fx_gui64.exe', 'fx_gui32.exe', 'fx_mainicon64.exe', 'fx_shared64.exe', 'fx_console64.exe',
            'fx_dll64.dll', 'fx_appended64.exe', 'fx_signed64.exe', 'fx_debug64.exe', 'fx_data_after64.exe',
            'fx_versions64.exe']
COLOURS = {16: (255, 0, 0), 32: (0, 255, 0), 48: (0, 0, 255), 256: (255, 255, 0)}
EDITED_TYPES = {3, 14, 16}  # RT_ICON, RT_GROUP_ICON, RT_VERSION


def dib(s, c):
    mask_row = (s + 31) // 32 * 4
    head = struct.pack('<IiiHHIIiiII', 40, s, 2 * s, 1, 32, 0, s * s * 4 + s * mask_row, 0, 0, 0, 0)
    return head + bytes((c[2], c[1], c[0], 255)) * (s * s) + bytes(s * mask_row)


def png(s, c):
    def chunk(t, d):
        return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
    raw = b''.join(b'\0' + bytes((c[0], c[1], c[2], 255)) * s for _ in range(s))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', s, s, 8, 6, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))


def make_ico(path):
    sizes = sorted(COLOURS)
    images = [png(s, COLOURS[s]) if s == 256 else dib(s, COLOURS[s]) for s in sizes]
    data = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, img in zip(sizes, images):
        data += struct.pack('<BBBBHHII', s & 0xff, s & 0xff, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    with open(path, 'wb') as f:
        f.write(data + b''.join(images))


def hexcolour(s):
    return '%02X%02X%02XFF' % COLOURS[s]


def pe_view(path):
    pe = pefile.PE(path)
    rows = []
    if hasattr(pe, 'DIRECTORY_ENTRY_RESOURCE'):
        for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
            for n in t.directory.entries:
                for lang in n.directory.entries:
                    s = lang.data.struct
                    if t.id in EDITED_TYPES:
                        continue
                    rows.append((str(t.name or t.id), str(n.name or n.id), lang.id,
                                 hashlib.sha256(pe.get_data(s.OffsetToData, s.Size)).hexdigest()))
    end = max((s.PointerToRawData + s.SizeOfRawData for s in pe.sections if s.SizeOfRawData), default=0)
    sec = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY['IMAGE_DIRECTORY_ENTRY_SECURITY']]
    data = pe.__data__
    overlay = bytes(data[end:])
    if sec.VirtualAddress and sec.Size:
        overlay = bytes(data[end:sec.VirtualAddress]) + bytes(data[sec.VirtualAddress + sec.Size:])
    checksum = pe.OPTIONAL_HEADER.CheckSum
    return {'rows': sorted(rows), 'overlay': hashlib.sha256(overlay).hexdigest(), 'overlay_size': len(overlay),
            'checksum': checksum, 'checksum_ok': pe.verify_checksum() if checksum else None}


def timed(cmd, cwd, env=None):
    out = subprocess.run(['/usr/bin/time', '-f', '%e %M', '-o', os.path.join(cwd, 'time.txt')] + cmd,
                         cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    with open(os.path.join(cwd, 'time.txt')) as f:
        last = f.read().strip().splitlines()[-1].split()
    return out, float(last[0]), int(last[1])


def wine_out(wine, env, args, cwd):
    out_file = os.path.join(cwd, 'wine.txt')
    with open(out_file, 'wb') as o:
        subprocess.run([wine] + args, cwd=cwd, env=env, stdout=o, stderr=subprocess.DEVNULL,
                       stdin=subprocess.DEVNULL, timeout=300)
    with open(out_file, 'rb') as f:
        return f.read().decode('utf-8', 'replace').replace('\r', '').strip().splitlines()


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    build = os.path.abspath(argv[1])
    markdown = '--markdown' in argv
    win = os.path.join(build, 'win')
    kvt = os.path.join(build, 'tools', 'kvt-appinfo')
    wine = shutil.which('wine64', path='/usr/lib/wine') or shutil.which('wine')
    rc_dir = os.path.join(build, 'bench-rcedit')
    rcedit = os.path.join(rc_dir, 'node_modules', 'rcedit', 'bin', 'rcedit-x64.exe')
    if not os.path.exists(rcedit) and shutil.which('npm'):
        os.makedirs(rc_dir, exist_ok=True)
        subprocess.run(['npm', 'install', '--no-audit', '--no-fund', '--prefix', rc_dir, 'rcedit'],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    work = tempfile.mkdtemp(prefix='kvt-edit-bench-')
    env = dict(os.environ, WINEPREFIX=os.path.join(work, 'prefix'), WINEDEBUG='-all', HOME=os.path.join(work, 'home'),
               WINEDLLOVERRIDES='winemenubuilder.exe=d;mscoree=d;mshtml=d')
    os.makedirs(env['HOME'])
    wineserver = shutil.which('wineserver', path='/usr/lib/wine') or 'wineserver'
    subprocess.run([wineserver, '-p'], env=env)
    subprocess.run([wine, 'wineboot', '--init'], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ico = os.path.join(work, 'colours.ico')
    make_ico(ico)
    tools = [('kvt-appinfo edit', lambda exe: [kvt, 'edit', exe, '--icon', ico, '--version-string', 'CompanyName=KVT bench',
                                               '--version-string', 'ProductName=Bench product',
                                               '--file-version', '3.1.4.1', '--product-version', '2.7.1.8'])]
    if os.path.exists(rcedit):
        tools.append(('rcedit (Wine)', lambda exe: [wine, rcedit, exe, '--set-icon', ico,
                                                   '--set-version-string', 'CompanyName', 'KVT bench',
                                                   '--set-version-string', 'ProductName', 'Bench product',
                                                   '--set-file-version', '3.1.4.1', '--set-product-version', '2.7.1.8']))
    header = ['fixture', 'tool', 'exit', 'edit read back by Wine', 'icon shown', 'resources kept',
              'appended data kept', 'checksum valid', 'seconds', 'peak MB']
    table = []
    for fx in FIXTURES:
        src = os.path.join(win, fx)
        if not os.path.exists(src):
            continue
        before = pe_view(src)
        for name, cmd in tools:
            exe = os.path.join(work, fx)
            shutil.copyfile(src, exe)
            run, secs, peak = timed(cmd(exe), work, env)
            row = [fx, name, str(run.returncode)]
            try:
                after = pe_view(exe)
            except pefile.PEFormatError as e:
                table.append(row + ['pefile: %s' % e] + [''] * 4 + ['%.2f' % secs, '%.0f' % (peak / 1024)])
                continue
            v = wine_out(wine, env, [os.path.join(win, 'verquery.exe'), 'version', exe, 'CompanyName', 'ProductName'], work)
            read_back = ('file 3.1.4.1' in v and 'product 2.7.1.8' in v
                         and any(l.endswith(' CompanyName=KVT bench') for l in v)
                         and any(l.endswith(' ProductName=Bench product') for l in v))
            i = wine_out(wine, env, [os.path.join(win, 'iconquery.exe'), exe], work)
            shown = i[:2] == ['large 32x32 ' + hexcolour(32), 'small 16x16 ' + hexcolour(16)]
            kept = after['rows'] == before['rows']
            appended = 'n/a' if before['overlay_size'] == 0 else ('yes' if after['overlay'] == before['overlay'] else 'no')
            checksum = 'yes' if after['checksum_ok'] else ('no' if after['checksum'] else 'unset')
            row += ['yes' if read_back else 'no', 'yes' if shown else 'no', 'yes' if kept else 'no', appended, checksum,
                    '%.2f' % secs, '%.0f' % (peak / 1024)]
            table.append(row)
    subprocess.run([wineserver, '-k'], env=env)
    shutil.rmtree(work, ignore_errors=True)
    if markdown:
        print('| ' + ' | '.join(header) + ' |')
        print('|' + '---|' * len(header))
        for r in table:
            print('| ' + ' | '.join(r) + ' |')
    else:
        widths = [max(len(r[k]) for r in table + [header]) for k in range(len(header))]
        for r in [header] + table:
            print('  '.join(c.ljust(w) for c, w in zip(r, widths)))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
