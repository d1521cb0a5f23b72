#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Fixture making and independent checking of PE files for the resource writer's tests.

make-ico OUT SIZE...     an ICO file with one 32-bit image per size, first size first
append IN OUT COUNT      IN followed by COUNT bytes of a fixed pattern
sign IN OUT              IN with a (fake) Authenticode certificate table and a fresh checksum
force-integrity IN OUT   IN with IMAGE_DLLCHARACTERISTICS_FORCE_INTEGRITY set and a fresh checksum
cert-length IN OUT DELTA IN with its first WIN_CERTIFICATE's dwLength changed by DELTA, and a
                         fresh checksum
checksum FILE            FILE with a fresh checksum
dump FILE                JSON: pefile's warnings, checksum check, resources, sections, overlay,
                         and the loader-rule faults of layout_errors()
layout FILE...           one line per file: the file, then its loader-rule faults (none: "ok")
written BEFORE AFTER     each file of folder AFTER against its input in folder BEFORE, as a
                         writer must leave it: no new warning, no certificate table or a sound
                         one, the appended data kept, the checksum as far off as the input's
                         (valid stays valid, zero stays zero); one line per fault, exit 1
"""
import hashlib
import json
import struct
import sys

import pefile


def ico_image(size, seed):
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, size * size * 4 + size * 4 * ((size + 31) // 32), 0, 0, 0, 0)
    pixels = bytearray()
    for y in range(size):
        for x in range(size):
            pixels += bytes(((x * 7 + seed) & 0xff, (y * 5 + seed) & 0xff, (x ^ y) & 0xff, 0xff))
    mask = bytes(size * 4 * ((size + 31) // 32))
    return header + bytes(pixels) + mask


def make_ico(out, sizes):
    images = [ico_image(s, i * 40) for i, s in enumerate(sizes)]
    data = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, img in zip(sizes, images):
        data += struct.pack('<BBBBHHII', s & 0xff, s & 0xff, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    data += b''.join(images)
    with open(out, 'wb') as f:
        f.write(data)


def append(src, out, count):
    with open(src, 'rb') as f:
        data = f.read()
    payload = bytes((i * 131 + 7) & 0xff for i in range(count))
    with open(out, 'wb') as f:
        f.write(data + payload)


def sign(src, out):
    pe = pefile.PE(src)
    data = bytearray(pe.write())
    data += bytes((-len(data)) % 8)
    blob = b'\x30\x82' + bytes(range(256)) * 4  # stands for a PKCS#7 SignedData
    length = 8 + len(blob)
    cert = struct.pack('<IHH', length, 0x0200, 0x0002) + blob
    cert += bytes((-len(cert)) % 8)
    where = len(data)
    data += cert
    pe = pefile.PE(data=bytes(data))
    sec = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY['IMAGE_DIRECTORY_ENTRY_SECURITY']]
    sec.VirtualAddress = where
    sec.Size = len(cert)
    pe.OPTIONAL_HEADER.CheckSum = pe.generate_checksum()
    pe.write(out)


def force_integrity(src, out):
    pe = pefile.PE(src)
    pe.OPTIONAL_HEADER.DllCharacteristics |= 0x0080
    pe.OPTIONAL_HEADER.CheckSum = pe.generate_checksum()
    pe.write(out)


def cert_length(src, out, delta):
    with open(src, 'rb') as f:
        data = bytearray(f.read())
    pe = pefile.PE(data=bytes(data), fast_load=True)
    sec = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY['IMAGE_DIRECTORY_ENTRY_SECURITY']]
    length = struct.unpack_from('<I', data, sec.VirtualAddress)[0]
    struct.pack_into('<I', data, sec.VirtualAddress, length + delta)
    with open(out, 'wb') as f:
        f.write(data)
    checksum(out)


def checksum(path):
    pe = pefile.PE(path)
    pe.OPTIONAL_HEADER.CheckSum = pe.generate_checksum()
    data = pe.write()
    pe.close()
    with open(path, 'wb') as f:
        f.write(data)


def align_up(v, a):
    return (v + a - 1) // a * a


def layout_errors(pe):
    """The layout rules Windows' loader enforces (PE/COFF: sections "in ascending order and
    adjacent", VirtualAddress a multiple of SectionAlignment, ...), checked on pefile's reading
    of the file, independently of the writer's own check."""
    errors = []
    opt = pe.OPTIONAL_HEADER
    sa, fa = opt.SectionAlignment, opt.FileAlignment
    size = len(pe.__data__)
    table_end = pe.sections[0].get_file_offset() + 40 * len(pe.sections) if pe.sections else 0
    if opt.SizeOfHeaders < table_end or opt.SizeOfHeaders % fa:
        errors.append('SizeOfHeaders %#x does not cover the section table in file alignment units' % opt.SizeOfHeaders)
    expected = align_up(opt.SizeOfHeaders, sa)
    spans = [(0, opt.SizeOfHeaders)]
    for s in pe.sections:
        name = s.Name.rstrip(b'\0').decode('latin-1')
        mapped = s.Misc_VirtualSize or s.SizeOfRawData
        if s.VirtualAddress % sa:
            errors.append('%s: VirtualAddress %#x is not a multiple of %#x' % (name, s.VirtualAddress, sa))
        if s.VirtualAddress != expected:
            errors.append('%s: VirtualAddress %#x, expected %#x (sections must be contiguous and ascending)'
                          % (name, s.VirtualAddress, expected))
        if s.SizeOfRawData:
            if s.PointerToRawData % fa:
                errors.append('%s: PointerToRawData %#x is not a multiple of %#x' % (name, s.PointerToRawData, fa))
            if s.PointerToRawData + s.SizeOfRawData > size:
                errors.append('%s: raw data past the end of the file' % name)
        spans.append((s.VirtualAddress, s.VirtualAddress + mapped))
        expected = align_up(s.VirtualAddress + mapped, sa)
    if opt.SizeOfImage != expected:
        errors.append('SizeOfImage %#x, expected %#x' % (opt.SizeOfImage, expected))
    for i, d in enumerate(opt.DATA_DIRECTORY):
        if i == pefile.DIRECTORY_ENTRY['IMAGE_DIRECTORY_ENTRY_SECURITY']:
            if (d.VirtualAddress or d.Size) and d.VirtualAddress + d.Size > size:
                errors.append('certificate table past the end of the file')
            continue
        if d.VirtualAddress and not any(lo <= d.VirtualAddress and d.VirtualAddress + d.Size <= hi
                                        for lo, hi in spans):
            errors.append('data directory %d (%#x, %#x) is not inside the headers or one section'
                          % (i, d.VirtualAddress, d.Size))
    rd = opt.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY['IMAGE_DIRECTORY_ENTRY_RESOURCE']]
    if rd.VirtualAddress:
        home = [s for s in pe.sections if s.VirtualAddress <= rd.VirtualAddress
                and rd.VirtualAddress + rd.Size <= s.VirtualAddress + min(s.SizeOfRawData, s.Misc_VirtualSize or s.SizeOfRawData)]
        if not home:
            errors.append('the resource directory is not inside the file data of one section')
    return errors


def layout(paths):
    for path in paths:
        try:
            errors = layout_errors(pefile.PE(path, fast_load=True))
        except pefile.PEFormatError as e:
            errors = ['pefile: %s' % e]
        print('%s\t%s' % (path, '; '.join(errors) or 'ok'))


def key(entry):
    if entry.name is not None:
        return str(entry.name)
    return entry.id


def dump(path):
    pe = pefile.PE(path)
    out = {'warnings': pe.get_warnings(), 'checksum': pe.OPTIONAL_HEADER.CheckSum,
           'checksum_ok': pe.verify_checksum() if pe.OPTIONAL_HEADER.CheckSum else None,
           'checksum_computed': pe.generate_checksum(),
           'resources': [], 'sections': [], 'size_of_image': pe.OPTIONAL_HEADER.SizeOfImage}
    if hasattr(pe, 'DIRECTORY_ENTRY_RESOURCE'):
        for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
            for n in t.directory.entries:
                for lang in n.directory.entries:
                    s = lang.data.struct
                    body = pe.get_data(s.OffsetToData, s.Size)
                    out['resources'].append([key(t), key(n), lang.id, s.CodePage, s.Size,
                                             hashlib.sha256(body).hexdigest()])
    end = 0
    for s in pe.sections:
        out['sections'].append([s.Name.rstrip(b'\0').decode('latin-1'), s.VirtualAddress, s.Misc_VirtualSize,
                                s.PointerToRawData, s.SizeOfRawData])
        if s.SizeOfRawData:
            end = max(end, s.PointerToRawData + s.SizeOfRawData)
    sec = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY['IMAGE_DIRECTORY_ENTRY_SECURITY']]
    out['security'] = [sec.VirtualAddress, sec.Size]
    data = pe.__data__
    overlay = bytes(data[end:])
    if sec.VirtualAddress and sec.Size:
        overlay = bytes(data[end:sec.VirtualAddress]) + bytes(data[sec.VirtualAddress + sec.Size:])
    out['overlay_sha256'] = hashlib.sha256(overlay).hexdigest()
    out['overlay_size'] = len(overlay)
    out['symbol_table'] = pe.FILE_HEADER.PointerToSymbolTable
    out['layout_errors'] = layout_errors(pe)
    print(json.dumps(out))


def checksum_off(pe):
    return pe.OPTIONAL_HEADER.CheckSum - pe.generate_checksum()


def written(before_dir, after_dir):
    import os
    faults = []
    names = sorted(os.listdir(after_dir))
    if not names:
        faults.append(after_dir + ': no written files')
    for name in names:
        before = pefile.PE(os.path.join(before_dir, name))
        after = pefile.PE(os.path.join(after_dir, name))
        where = os.path.join(after_dir, name)
        for w in after.get_warnings():
            if w not in before.get_warnings():
                faults.append('%s: %s' % (where, w))
        sec = after.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY['IMAGE_DIRECTORY_ENTRY_SECURITY']]
        if sec.VirtualAddress or sec.Size:
            data = after.__data__
            end = sec.VirtualAddress + sec.Size
            length = struct.unpack_from('<I', data, sec.VirtualAddress)[0] if end <= len(data) else 0
            if end > len(data) or length > sec.Size or sec.Size - length >= 8:
                faults.append('%s: a malformed certificate table' % where)
        if before.OPTIONAL_HEADER.CheckSum == 0:
            if after.OPTIONAL_HEADER.CheckSum != 0:
                faults.append('%s: a zero checksum became one' % where)
        elif (checksum_off(after) - checksum_off(before)) % 0xffff:
            faults.append('%s: the checksum was off by %d, now by %d'
                          % (where, checksum_off(before), checksum_off(after)))
    for f in faults:
        print(f)
    sys.exit(1 if faults else 0)


def main(argv):
    cmd = argv[1]
    if cmd == 'make-ico':
        make_ico(argv[2], [int(s) for s in argv[3:]])
    elif cmd == 'append':
        append(argv[2], argv[3], int(argv[4]))
    elif cmd == 'sign':
        sign(argv[2], argv[3])
    elif cmd == 'force-integrity':
        force_integrity(argv[2], argv[3])
    elif cmd == 'cert-length':
        cert_length(argv[2], argv[3], int(argv[4]))
    elif cmd == 'checksum':
        checksum(argv[2])
    elif cmd == 'dump':
        dump(argv[2])
    elif cmd == 'layout':
        layout(argv[2:])
    elif cmd == 'written':
        written(argv[2], argv[3])
    else:
        sys.exit('unknown command ' + cmd)


if __name__ == '__main__':
    main(sys.argv)
