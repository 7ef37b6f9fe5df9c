#!/usr/bin/python3
"""Pages whose last strip (or tile) says more bytes than the file holds after it, while every
byte its rows need is there: a picture drawn by Pillow put through tiffcp's compressions (none,
LZW, LZW with the predictor, PackBits, Group 3 one- and two-dimensional, Group 4 and JPEG, in
strips of 16 rows and in tiles of 16 x 16), each laid out directory first with its blocks last,
as a writer that puts its directory first leaves it. Of each page: the file with its true
counts, the same with its last block's count 1 and 4096 bytes more than the file holds, and
the file cut inside its last block. libtiff (through Pillow) reads the uncompressed ones as the
file of the true counts, taking the rows from the bytes there (the script stops where it does
not); it refuses the compressed ones.

Usage: tiff_overstated.py OUTDIR. Writes OUTDIR/NAME.tif, NAME.over1.tif, NAME.over4096.tif and
NAME.cut.tif, and prints a line a page: "NAME ROWS", ROWS the rows of the page that lie wholly
in the blocks before the last row of blocks, which the cut file holds as the whole one has
them."""
import os
import struct
import subprocess
import sys

from PIL import Image

from tiff_fax_cuts import directory_first, entries, values

W, H = 97, 61
KINDS = [  # name, tiffcp's compression, tiled, bilevel
    ('none', 'none', False, False), ('lzw', 'lzw', False, False), ('lzw_predictor', 'lzw:2', False, False),
    ('packbits', 'packbits', False, False), ('g3', 'g3:1d', False, True), ('g3_2d', 'g3:2d', False, True),
    ('g4', 'g4', False, True), ('jpeg', 'jpeg', False, False), ('tiled_lzw', 'lzw', True, False),
    ('tiled_jpeg', 'jpeg', True, False),
]


def picture():
    im = Image.new('RGB', (W, H))
    im.putdata([((x * 7 + y * 3) % 256, (x * 2) % 256, (y * 4) % 256) for y in range(H) for x in range(W)])
    return im


def overstated(b, counts, more):
    """b with its last block's count (the tag counts, values written as LONG by
    directory_first) More bytes larger."""
    ifd = struct.unpack_from('<I', b, 4)[0]
    for i in range(struct.unpack_from('<H', b, ifd)[0]):
        at = ifd + 2 + 12 * i
        tag, typ, count, value = struct.unpack_from('<HHII', b, at)
        if tag == counts:
            last = (at + 8) if count == 1 else value + 4 * (count - 1)
            out = bytearray(b)
            struct.pack_into('<I', out, last, struct.unpack_from('<I', b, last)[0] + more)
            return bytes(out)
    raise SystemExit('no tag %d' % counts)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    p = lambda name: os.path.join(out, name + '.tif')
    picture().save(p('src_rgb'))
    picture().convert('L').point(lambda v: 255 if v > 110 else 0).convert('1').save(p('src_bilevel'))
    for name, compression, tiled, bilevel in KINDS:
        args = ['-t', '-w', '16', '-l', '16'] if tiled else ['-r', '16']
        subprocess.run(['tiffcp', '-c', compression] + args + [p('src_bilevel' if bilevel else 'src_rgb'), p(name)],
                       check=True, capture_output=True)
        with open(p(name), 'rb') as f:
            tags = (324, 325) if tiled else (273, 279)
            b, spans = directory_first(f.read(), *tags)
        assert spans[-1][1] == len(b), 'the last block ends the file'
        with open(p(name), 'wb') as f:
            f.write(b)
        for more in (1, 4096):
            over = '%s.over%d' % (name, more)
            with open(p(over), 'wb') as f:
                f.write(overstated(b, tags[1], more))
            if compression == 'none' and (Image.open(p(over)).convert('RGB').tobytes() !=
                                          Image.open(p(name)).convert('RGB').tobytes()):
                raise SystemExit('libtiff does not read %s as the file of the true counts' % over)
        start, end = spans[-1]
        with open(p(name + '.cut'), 'wb') as f:
            f.write(b[:start + (end - start) // 2])
        ents = {e[0]: e for e in entries(b)}
        band = values(ents[323])[0] if tiled else values(ents[278])[0]
        print(name, (len(range(0, H, band)) - 1) * band)


if __name__ == '__main__':
    main()
