#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Cost of one `kvt-appinfo edit` (icon from a PNG, four version strings, a manifest) against
`kvt-appinfo apply` (the host's icon write) on the same large executable, in the same run.

    bench/edit_perf.py BUILD_DIR [SIZE_MB...]        (default 100 1024)

Each size is fx_gui64.exe followed by that much appended data. Every round copies the
file afresh, flushes, then times apply and edit on their own copies, in alternating order
(median of 5 rounds),
with peak memory from /usr/bin/time; the baseline is `kvt-appinfo version` on the same file.
Run from a folder on the disk to measure. Not part of the test run.
"""
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import zlib


def png(path, s, colour):
    def chunk(t, d):
        return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
    raw = b''.join(b'\0' + bytes(colour + (255,)) * s for _ in range(s))
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', s, s, 8, 6, 0, 0, 0))
                + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))


def timed(cmd, cwd):
    t = os.path.join(cwd, 'time.txt')
    r = subprocess.run(['/usr/bin/time', '-f', '%e %M', '-o', t] + cmd, cwd=cwd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise SystemExit('%s failed: %s' % (' '.join(cmd), r.stderr.decode(errors='replace')))
    with open(t) as f:
        secs, kb = f.read().strip().splitlines()[-1].split()
    return float(secs), int(kb)


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    build = os.path.abspath(argv[1])
    sizes = [int(a) for a in argv[2:]] or [100, 1024]
    kvt = os.path.join(build, 'tools', 'kvt-appinfo')
    base = os.path.join(build, 'win', 'fx_gui64.exe')
    work = tempfile.mkdtemp(prefix='kvt-edit-perf-', dir=os.getcwd())
    try:
        pngs = [os.path.join(work, 'a.png'), os.path.join(work, 'b.png')]
        png(pngs[0], 512, (200, 40, 40))
        png(pngs[1], 512, (40, 40, 200))
        manifest = os.path.join(work, 'app.manifest')
        with open(manifest, 'w') as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<assembly xmlns="urn:schemas-microsoft-com:asm.v1" '
                    'manifestVersion="1.0"><trustInfo xmlns="urn:schemas-microsoft-com:asm.v3"><security>'
                    '<requestedPrivileges><requestedExecutionLevel level="asInvoker" uiAccess="false"/>'
                    '</requestedPrivileges></security></trustInfo></assembly>\n')
        print('%8s  %-8s %10s %10s %12s' % ('size MB', 'command', 'median s', 'peak MB', 'above base'))
        turn = 0  # alternates the icon across all rounds, so each set-icon asks for a change
        for mb in sizes:
            source = os.path.join(work, 'source.exe')
            with open(base, 'rb') as i, open(source, 'wb') as o:
                o.write(i.read())
                chunk = os.urandom(1 << 20)
                for _ in range(mb):
                    o.write(chunk)
            exe = os.path.join(work, 'app.exe')
            shutil.copyfile(source, exe)
            _, base_kb = timed([kvt, 'version', exe], work)
            subprocess.run([kvt, 'set-exe', exe], cwd=work, stdout=subprocess.DEVNULL, check=True)
            runs = {'apply': [], 'edit': []}
            peaks = {'apply': 0, 'edit': 0}
            for k in range(5):
                turn += 1
                subprocess.run([kvt, 'set-icon', pngs[turn % 2]], cwd=work, stdout=subprocess.DEVNULL, check=True)
                # Alternate which goes first, so neither pays for the other's write-back.
                for name in (('apply', 'edit') if k % 2 == 0 else ('edit', 'apply')):
                    shutil.copyfile(source, exe)
                    os.sync()
                    cmd = [kvt, 'apply'] if name == 'apply' else [
                        kvt, 'edit', exe, '--icon', pngs[turn % 2], '--manifest', manifest,
                        '--version-string', 'CompanyName=KVT', '--version-string', 'FileDescription=Bench',
                        '--version-string', 'ProductName=Bench product', '--version-string', 'LegalCopyright=(c) KVT']
                    secs, kb = timed(cmd, work)
                    runs[name].append(secs)
                    peaks[name] = max(peaks[name], kb)
            for name in ('apply', 'edit'):
                print('%8d  %-8s %10.3f %10.1f %12.1f' % (mb, name, statistics.median(runs[name]),
                                                       peaks[name] / 1024, (peaks[name] - base_kb) / 1024))
            print('%8d  %-8s %10s %10.1f' % (mb, 'baseline', '', base_kb / 1024))
            os.remove(source)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
