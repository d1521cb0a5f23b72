#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""What a run of kvt-appinfo costs beyond its work, and what one run for many files saves.

    bench/cli_perf.py BUILD_DIR [--markdown] [--files N] [--others N] [--baseline KVT]
                      [--repeat N]

BUILD_DIR is a build with -DKVT_BUILD_BENCH=ON (for bench/kvt_bench_bare_reader) and the
Windows fixtures (win/fx_gui64.exe). Three measurements, each the median of repeated runs:

- start-up: `--version`, `version`, `resources`, `show`, `edit --version-string` and
  `edit --icon` (the one that loads the picture module) on the small fixture, against a bare
  QCoreApplication that reads the same file, interleaved, with each run's peak memory;
- batch: N copies (default 500) stamped with an icon and a version string, in one run and in
  one run per file; rcedit (its npm package, under Wine) and resedit (its npm CLI, under
  node) on the first --others copies (default 50) one run per file, where npm can install
  them into BUILD_DIR;
- small files: `edit --version-string` on 1 and 10 MB executables (the fixture with data
  appended) against the crash-safe copy floor (copy to a new name, flush it, rename it over,
  flush the folder).

--baseline KVT adds the start-up rows of another kvt-appinfo (an earlier build, say) to the
same interleaved runs; --repeat N sets the runs of each start-up row (default 25). Run
from a quiet machine, on the disk to measure. Not part of the test run.
"""
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zlib

REPEAT = 25


def make_ico(path):
    # One 32x32 32-bit image, one colour: the same icon for every tool.
    size = 32
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytes((40, 120, 200, 255)) * (size * size)
    mask = bytes(((size + 31) // 32 * 4) * size)
    image = header + pixels + mask
    with open(path, 'wb') as f:
        f.write(struct.pack('<HHH', 0, 1, 1))
        f.write(struct.pack('<BBBBHHII', size, size, 0, 0, 1, 32, len(image), 22))
        f.write(image)


def wall(cmd, cwd, env=None):
    t = time.perf_counter()
    r = subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    secs = time.perf_counter() - t
    if r.returncode != 0:
        raise SystemExit('%s failed: %s' % (' '.join(cmd), r.stderr.decode(errors='replace')))
    return secs


def peak_mb(cmd, cwd, env=None, runs=3):
    """The largest peak resident memory of cmd over a few runs, in MB, as GNU time reads it
    (this script's own memory would count in a child's rusage: the kernel carries it over
    the exec). None without /usr/bin/time."""
    if not os.path.exists('/usr/bin/time'):
        return None
    peak = 0.0
    with tempfile.NamedTemporaryFile('r') as out:
        for _ in range(runs):
            wall(['/usr/bin/time', '-f', '%M', '-o', out.name] + cmd, cwd, env)
            out.seek(0)
            peak = max(peak, int(out.read().split()[-1]) / 1024.0)
    return peak


def shown_mb(mb):
    return '-' if mb is None else '%.1f' % mb


def median_of(fn, n=REPEAT):
    return statistics.median(fn() for _ in range(n))


def npm_tool(build, package, relative):
    folder = os.path.join(build, 'bench-' + package)
    path = os.path.join(folder, 'node_modules', *relative)
    if not os.path.exists(path) and shutil.which('npm'):
        os.makedirs(folder, exist_ok=True)
        subprocess.run(['npm', 'install', '--no-audit', '--no-fund', '--prefix', folder, package],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return path if os.path.exists(path) else None


def make_png(path):
    # 64x48 pixels of one colour, RGB: a picture the icon commands decode and scale.
    raw = b''.join(b'\0' + b'\x28\x78\xc8' * 64 for _ in range(48))

    def chunk(kind, data):
        return (struct.pack('>I', len(data)) + kind + data
                + struct.pack('>I', zlib.crc32(kind + data)))
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 64, 48, 8, 2, 0, 0, 0))
                + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))


def startup(kvt, bare, fixture, work, baseline=None):
    exe = os.path.join(work, 'small.exe')
    shutil.copyfile(fixture, exe)
    png = os.path.join(work, 'picture.png')
    make_png(png)
    with open(os.path.join(work, 'AppInfo.ini'), 'w') as f:
        f.write('[General]\napp_path=%s\napp_name=small.exe\n' % work)
    cmds = [('bare QCoreApplication reading the file', [bare, exe]),
            ('--version', [kvt, '--version']),
            ('version small.exe', [kvt, 'version', exe]),
            ('resources small.exe', [kvt, 'resources', exe]),
            ('show', [kvt, 'show']),
            ('edit --version-string small.exe',
             [kvt, 'edit', '--version-string', 'CompanyName=Bench', exe]),
            ('edit --icon picture.png small.exe',
             [kvt, 'edit', '--icon', png, exe])]
    if baseline:
        cmds += [(label + ' (baseline)', [baseline] + cmd[1:]) for label, cmd in cmds[1:]]
    # Interleaved, so that a change in the machine's load falls on every row alike.
    times = {label: [] for label, _ in cmds}
    for _ in range(REPEAT):
        for label, cmd in cmds:
            times[label].append(wall(cmd, work))
    floor = statistics.median(times[cmds[0][0]])
    return [(label, statistics.median(times[label]), statistics.median(times[label]) / floor,
             peak_mb(cmd, work)) for label, cmd in cmds]


def batch(kvt, fixture, work, n, others, build):
    folder = os.path.join(work, 'batch')
    os.makedirs(folder)
    ico = os.path.join(work, 'icon.ico')
    make_ico(ico)
    files = [os.path.join(folder, 'app%03d.exe' % i) for i in range(n)]

    def fresh():
        for f in files:
            shutil.copyfile(fixture, f)
        os.sync()

    stamp = ['--icon', ico, '--version-string', 'CompanyName=Bench']
    rows = []
    fresh()
    one = wall([kvt, 'edit'] + stamp + files, folder)
    fresh()
    rows.append(('kvt-appinfo edit, one run for %d files' % n, n, one,
                 peak_mb([kvt, 'edit'] + stamp + files, folder, runs=1)))
    fresh()
    t = time.perf_counter()
    for f in files:
        wall([kvt, 'edit'] + stamp + [f], folder)
    rows.append(('kvt-appinfo edit, one run per file', n, time.perf_counter() - t,
                 peak_mb([kvt, 'edit'] + stamp + [files[0]], folder)))

    wine = shutil.which('wine64', path='/usr/lib/wine') or shutil.which('wine')
    rcedit = npm_tool(build, 'rcedit', ['rcedit', 'bin', 'rcedit-x64.exe'])
    resedit = npm_tool(build, 'resedit-cli', ['.bin', 'resedit'])
    sample = files[:others]
    if rcedit and wine and sample:
        env = dict(os.environ, WINEPREFIX=os.path.join(work, 'prefix'), WINEDEBUG='-all',
                   WINEDLLOVERRIDES='winemenubuilder.exe=d;mscoree=d;mshtml=d')
        subprocess.run([wine, 'wineboot', '--init'], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        fresh()
        t = time.perf_counter()
        for f in sample:
            wall([wine, rcedit, f, '--set-icon', ico, '--set-version-string', 'CompanyName',
                  'Bench'], folder, env)
        rows.append(('rcedit (Wine), one run per file', len(sample), time.perf_counter() - t,
                     None))
    if resedit and sample:
        fresh()
        t = time.perf_counter()
        for f in sample:
            wall([resedit, '--in', f, '--out', f, '--icon', '1,' + ico, '--company-name', 'Bench'],
                 folder)
        rows.append(('resedit (node), one run per file', len(sample), time.perf_counter() - t,
                     None))
    return rows


def crash_safe_copy(path):
    new = path + '.new'
    shutil.copyfile(path, new)
    fd = os.open(new, os.O_RDONLY)
    os.fsync(fd)
    os.close(fd)
    os.rename(new, path)
    d = os.open(os.path.dirname(path), os.O_RDONLY)
    os.fsync(d)
    os.close(d)


def small_files(kvt, fixture, work):
    rows = []
    for mb in (1, 10):
        exe = os.path.join(work, 'padded%d.exe' % mb)
        with open(fixture, 'rb') as f:
            data = f.read()
        with open(exe, 'wb') as f:
            f.write(data + bytes(mb * 1024 * 1024 - len(data)))
        os.sync()

        def floor():
            os.sync()
            t = time.perf_counter()
            crash_safe_copy(exe)
            return time.perf_counter() - t

        def edit():
            os.sync()
            return wall([kvt, 'edit', '--version-string', 'CompanyName=Bench', exe], work)

        f, e = median_of(floor, 9), median_of(edit, 9)
        rows.append((mb, e, f, e / f))
    return rows


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    build = os.path.abspath(argv[1])
    n = int(argv[argv.index('--files') + 1]) if '--files' in argv else 500
    others = int(argv[argv.index('--others') + 1]) if '--others' in argv else 50
    global REPEAT
    REPEAT = int(argv[argv.index('--repeat') + 1]) if '--repeat' in argv else REPEAT
    baseline = os.path.abspath(argv[argv.index('--baseline') + 1]) if '--baseline' in argv else None
    kvt = os.path.join(build, 'tools', 'kvt-appinfo')
    bare = os.path.join(build, 'bench', 'kvt_bench_bare_reader')
    fixture = os.path.join(build, 'win', 'fx_gui64.exe')
    for p in (kvt, bare, fixture):
        if not os.path.exists(p):
            raise SystemExit('missing %s (configure with -DKVT_BUILD_BENCH=ON and build)' % p)
    work = tempfile.mkdtemp(prefix='kvt-cli-bench-', dir=os.getcwd())
    try:
        print('| start-up (median of %d, interleaved) | ms | ratio to the bare program '
              '| peak memory (MB) |' % REPEAT)
        print('|---|---|---|---|')
        for label, secs, ratio, peak in startup(kvt, bare, fixture, work, baseline):
            print('| %s | %.1f | %.2fx | %s |' % (label, secs * 1000, ratio, shown_mb(peak)))
        print()
        print('| batch | files | seconds | files per second | peak memory (MB) |')
        print('|---|---|---|---|---|')
        for label, count, secs, peak in batch(kvt, fixture, work, n, others, build):
            print('| %s | %d | %.2f | %.0f | %s |' % (label, count, secs, count / secs,
                                                    shown_mb(peak)))
        print()
        print('| size | edit --version-string (s) | crash-safe copy floor (s) | ratio |')
        print('|---|---|---|---|')
        for mb, e, f, r in small_files(kvt, fixture, work):
            print('| %d MB | %.3f | %.3f | %.2fx |' % (mb, e, f, r))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
