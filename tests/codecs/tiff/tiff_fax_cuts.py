#!/usr/bin/python3
"""Fax pages cut inside their strips: a 1728 x 600 page drawn by ImageMagick, coded by tiffcp
(Group 3 one- and two-dimensional, Group 4, one strip) and by Pillow (group3, group4, its own
strips), each with its directory moved in front of its strips, as a writer that puts its
directory first leaves a file it did not finish; each cut at several points of its strip data.

Usage: tiff_fax_cuts.py OUTDIR. Writes OUTDIR/NAME.tif, its pixels as Pillow (libtiff) reads the
whole file in OUTDIR/NAME.L (one byte a pixel), the cuts in OUTDIR/NAME_CUT.tif, and prints
one cut a line:
  NAME CUT ROWS
ROWS: the rows libtiff decodes as the whole file has them, of the strips wholly before the cut
and of the bytes of the strip the cut falls in."""
import os
import shutil
import struct
import subprocess
import sys

from PIL import Image, ImageFile

W, H = 1728, 600
CONVERT = shutil.which('convert') or sys.exit('ImageMagick\'s convert is not on the path: install imagemagick')
SIZES = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 6: 1, 7: 1, 8: 2, 9: 4, 10: 8, 11: 4, 12: 8}


def entries(b):
    """The first IFD of an "II" file: (tag, type, count, value bytes)."""
    ifd = struct.unpack_from('<I', b, 4)[0]
    out = []
    for i in range(struct.unpack_from('<H', b, ifd)[0]):
        tag, typ, count, value = struct.unpack_from('<HHII', b, ifd + 2 + 12 * i)
        size = SIZES.get(typ, 1) * count
        at = ifd + 2 + 12 * i + 8 if size <= 4 else value
        out.append((tag, typ, count, bytes(b[at:at + size])))
    return out


def values(e):
    tag, typ, count, data = e
    return list(struct.unpack('<%d%s' % (count, 'H' if typ == 3 else 'I'), data))


def directory_first(b, offsets=273, counts=279):
    """The page (b's first, with its strips, or its tiles given their tags 324 and 325) laid
    out header, directory, tag values, strips. Returns the file and where each strip starts
    and ends."""
    ents = {e[0]: (e[1], e[2], e[3]) for e in entries(b)}
    offs = values((offsets,) + ents[offsets])
    cnts = values((counts,) + ents[counts])
    strips = [b[o:o + c] for o, c in zip(offs, cnts)]
    ents[offsets] = (4, len(strips), b'\0' * 4 * len(strips))
    ents[counts] = (4, len(strips), struct.pack('<%dI' % len(strips), *[len(s) for s in strips]))
    tags = sorted(ents)
    pos = 8 + 2 + 12 * len(tags) + 4
    place = {}
    for tag in tags:
        size = len(ents[tag][2])
        if size > 4:
            place[tag] = pos
            pos += size + (size & 1)
    at, spans = pos, []
    for s in strips:
        spans.append((at, at + len(s)))
        at += len(s)
    ents[offsets] = (4, len(strips), struct.pack('<%dI' % len(strips), *[a for a, _ in spans]))
    out = bytearray(b'II*\0' + struct.pack('<IH', 8, len(tags)))
    for tag in tags:
        typ, count, data = ents[tag]
        out += struct.pack('<HHI', tag, typ, count)
        out += struct.pack('<I', place[tag]) if tag in place else data.ljust(4, b'\0')
    out += struct.pack('<I', 0)
    for tag in tags:
        if tag in place:
            data = ents[tag][2]
            out += data + b'\0' * (len(data) & 1)
    for s in strips:
        out += s
    return bytes(out), spans


def libtiff_rows(file_bytes, present, rows, whole, y0, out):
    """The rows libtiff decodes, as the whole file has them, from the bytes present of a strip
    of rows rows starting at row y0: the strip alone in a file of its own, copied
    uncompressed by tiffcp past its read errors."""
    ents = {e[0]: (e[1], e[2], e[3]) for e in entries(file_bytes)}
    t = {tag: (ents[tag][0], values((tag,) + ents[tag])) for tag in (256, 258, 259, 262, 266, 277, 292, 293)
         if tag in ents}
    t[257] = (4, [rows])
    t[278] = (4, [rows])
    t[273] = (4, [0])
    t[279] = (4, [len(present)])
    tags = sorted(t)
    pos = 8 + 2 + 12 * len(tags) + 4
    t[273] = (4, [pos])
    b = bytearray(b'II*\0' + struct.pack('<IH', 8, len(tags)))
    for tag in tags:
        typ, vals = t[tag]
        b += struct.pack('<HHI', tag, typ, 1) + struct.pack('<' + ('H' if typ == 3 else 'I'), vals[0]).ljust(4, b'\0')
    b += struct.pack('<I', 0) + present
    one, copy = os.path.join(out, 'strip.tif'), os.path.join(out, 'copy.tif')
    with open(one, 'wb') as f:
        f.write(bytes(b))
    subprocess.run(['tiffcp', '-i', '-c', 'none', one, copy], capture_output=True)
    ImageFile.LOAD_TRUNCATED_IMAGES = True
    try:
        got = Image.open(copy).convert('L').tobytes()
    except OSError:
        return 0
    n = 0
    while n < rows and got[n * W:(n + 1) * W] == whole[(y0 + n) * W:(y0 + n + 1) * W]:
        n += 1
    return n


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    p = lambda name: os.path.join(out, name + '.tif')
    subprocess.run([CONVERT, '-size', '%dx%d' % (W, H), 'xc:white', '-fill', 'black',
                    '-draw', 'circle 800,300 800,100', '-draw', 'rectangle 100,50 600,120',
                    '-pointsize', '60', '-draw', 'text 200,500 "Lineshift fax page"',
                    '-monochrome', '-type', 'bilevel', '-depth', '1', p('src')], check=True, capture_output=True)
    made = []
    for name, c in (('g3', 'g3'), ('g3_2d', 'g3:2d'), ('g4', 'g4')):
        subprocess.run(['tiffcp', '-c', c, '-r', '10000', p('src'), p('tiffcp_' + name)], check=True)
        made.append('tiffcp_' + name)
    page = Image.open(p('src')).convert('1')
    for c in ('group3', 'group4'):
        page.save(p('pillow_' + c), compression=c)
        made.append('pillow_' + c)
    for name in made:
        with open(p(name), 'rb') as f:
            b, spans = directory_first(f.read())
        with open(p(name), 'wb') as f:
            f.write(b)
        whole = Image.open(p(name)).convert('L').tobytes()
        with open(os.path.join(out, name + '.L'), 'wb') as f:
            f.write(whole)
        ents = {e[0]: e for e in entries(b)}
        rps = min(values(ents[278])[0], H) if 278 in ents else H
        first, last = spans[0][0], spans[-1][1]
        for k in range(1, 8):
            cut = first + (last - first) * k // 8
            held = 0
            for i, (a, z) in enumerate(spans):
                rows = min(rps, H - i * rps)
                if z <= cut:
                    held += rows
                    continue
                if a < cut:
                    held += libtiff_rows(b, b[a:cut], rows, whole, i * rps, out)
                break
            with open(os.path.join(out, '%s_%d.tif' % (name, cut)), 'wb') as f:
                f.write(b[:cut])
            print(name, cut, held)


if __name__ == '__main__':
    main()
