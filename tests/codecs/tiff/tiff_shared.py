#!/usr/bin/python3
"""Pages whose strips or tiles all name the same bytes of the file, as a writer of a page of one
pattern may leave them, which libtiff and Pillow read whole: an uncompressed grey page of
16 x 33 whose 33 one-row strips name the same 16 bytes; an uncompressed grey page of 96 x 96
whose 36 tiles of 16 x 16 name the same 256 bytes; a grey page of 2048 x 4096 whose 256 JPEG
strips of 16 rows name one strip of 340 bytes (bars of eight greys, its Huffman tables made for
it), which counted once could not fill a 32nd of the page at the densest Huffman coding; a grey
page of 16 x 2000 whose 2,000 one-row PackBits strips name one block of 100 KB of no-op bytes
before the row's literal, one of 48 x 480 whose 90 PackBits tiles name one such block before
the tile's rows, and one of 16 x 1000 whose strips name such a block each with a count one
byte more than the last; and Pillow's picture in LZW strips of 4 rows through tiffcp, each
strip's count running to the file's end. The script stops where libtiff (tiffinfo -D)
reports an error on one of them.

Usage: tiff_shared.py OUTDIR. Writes OUTDIR/NAME.tif and prints a line a page:
"NAME WIDTH HEIGHT CRC", CRC the CRC-32 of Pillow's grey pixels of the page."""
import io
import os
import struct
import subprocess
import sys
import zlib

from PIL import Image


def grey_tiff(w, h, tags, before=b''):
    """An "II" TIFF of one 8-bit grey page, uncompressed unless tags say otherwise: header, the
    bytes before (at byte 8, padded to an even length), directory, tag values. tags: {tag:
    (type, values)} of its compression and its strips' or tiles' layout."""
    ents = {256: (4, [w]), 257: (4, [h]), 258: (3, [8]), 259: (3, [1]), 262: (3, [1]), 277: (3, [1])}
    ents.update(tags)
    before += b'\0' * (len(before) % 2)
    ifd_at = 8 + len(before)
    values_at = ifd_at + 2 + 12 * len(ents) + 4
    ifd, values = struct.pack('<H', len(ents)), b''
    for tag in sorted(ents):
        typ, vals = ents[tag]
        raw = struct.pack('<%d%s' % (len(vals), 'H' if typ == 3 else 'I'), *vals)
        if len(raw) <= 4:
            ifd += struct.pack('<HHI', tag, typ, len(vals)) + raw.ljust(4, b'\0')
        else:
            ifd += struct.pack('<HHII', tag, typ, len(vals), values_at + len(values))
            values += raw
    return b'II*\0' + struct.pack('<I', ifd_at) + before + ifd + b'\0' * 4 + values


def strips(w, h, rows, compression, block):
    """Strips of rows rows that all name block, at byte 8."""
    n = (h + rows - 1) // rows
    return grey_tiff(w, h, {259: (3, [compression]), 273: (4, [8] * n), 278: (4, [rows]), 279: (4, [len(block)] * n)},
                     block)


def tiles(w, h, side, block):
    """Tiles of side x side that all name block, at byte 8."""
    n = ((w + side - 1) // side) * ((h + side - 1) // side)
    return grey_tiff(w, h, {322: (3, [side]), 323: (3, [side]), 324: (4, [8] * n), 325: (4, [len(block)] * n)},
                     block)


def no_ops(rows, n=100000):
    """n PackBits no-op bytes, then each of rows as a literal."""
    return b'\x80' * n + b''.join(bytes([len(r) - 1]) + r for r in rows)


def to_the_end(path):
    """The file at path (an "II" TIFF of one page in strips) with each strip's count running to
    the file's end."""
    b = bytearray(open(path, 'rb').read())
    ifd = struct.unpack_from('<I', b, 4)[0]
    at = {}
    for i in range(struct.unpack_from('<H', b, ifd)[0]):
        tag, typ, count, value = struct.unpack_from('<HHII', b, ifd + 2 + 12 * i)
        form = '<%d%s' % (count, 'H' if typ == 3 else 'I')
        at[tag] = (form, value if struct.calcsize(form) > 4 else ifd + 2 + 12 * i + 8)
    offsets = struct.unpack_from(at[273][0], b, at[273][1])
    struct.pack_into(at[279][0], b, at[279][1], *[len(b) - o for o in offsets])
    return bytes(b)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    band = Image.new('L', (2048, 16))
    band.putdata([96 + 16 * ((x // 64) % 8) for y in range(16) for x in range(2048)])
    jpeg = io.BytesIO()
    band.save(jpeg, 'JPEG', quality=75, optimize=True)
    row = bytes(range(7, 7 + 16 * 13, 13))
    tile = [bytes((x * 16 + y * 5) % 256 for x in range(16)) for y in range(16)]
    counts = no_ops([row]) + b'x' * 1000
    picture = os.path.join(out, 'picture.tif')
    Image.effect_mandelbrot((97, 61), (-2, -1, 1, 1), 40).save(picture)
    subprocess.run(['tiffcp', '-c', 'lzw', '-r', '4', picture, picture + '.lzw'], check=True)
    files = {
        'strips': strips(16, 33, 1, 1, bytes(range(0, 160, 10))),
        'tiles': tiles(96, 96, 16, bytes((i * 37) % 256 for i in range(256))),
        'jpeg': strips(2048, 4096, 16, 7, jpeg.getvalue()),
        'packbits': strips(16, 2000, 1, 32773, no_ops([row])),
        'packbits_tiles': grey_tiff(48, 480, {259: (3, [32773]), 322: (3, [16]), 323: (3, [16]), 324: (4, [8] * 90),
                                              325: (4, [len(no_ops(tile))] * 90)}, no_ops(tile)),
        'packbits_counts': grey_tiff(16, 1000, {259: (3, [32773]), 273: (4, [8] * 1000), 278: (4, [1]),
                                               279: (4, [len(counts) - 1000 + i for i in range(1000)])}, counts),
        'lzw_to_the_end': to_the_end(picture + '.lzw'),
    }
    # Counted once, the strip's bytes could fill less than a 32nd of the page: the shared strip
    # is what lets the page read.
    assert 64 * 8 * len(jpeg.getvalue()) * 32 < 2048 * 4096, len(jpeg.getvalue())
    for name, data in files.items():
        path = os.path.join(out, name + '.tif')
        with open(path, 'wb') as f:
            f.write(data)
        said = subprocess.run(['tiffinfo', '-D', path], capture_output=True, text=True)
        if said.returncode != 0 or said.stderr:
            raise SystemExit('libtiff does not read %s: %s' % (name, said.stderr))
        im = Image.open(path)
        assert im.mode == 'L', im.mode
        print(name, im.size[0], im.size[1], zlib.crc32(im.tobytes()))


if __name__ == '__main__':
    main()
