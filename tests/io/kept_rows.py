#!/usr/bin/python3
"""Files cut short for the kept-rows table, made by Pillow and ImageMagick: each cut right
after its header, where its reader has allocated the picture but decodes no row of it, and
inside its data, where it keeps the rows before the cut.

  kept_rows.py DIR    writes the files into DIR and DIR/manifest.txt, a line a file:
                      "<name><TAB>rows" for a cut that keeps rows, "<name><TAB>none" for one
                      that holds none; the whole file each was cut from is whole.<ext>
"""
import io
import os
import random
import struct
import subprocess
import sys

from PIL import Image

W, H = 64, 48


def noise():
    r = random.Random(11)
    im = Image.new('RGB', (W, H))
    im.putdata([(r.randrange(256), (x * 4) % 256, (y * 5) % 256) for y in range(H) for x in range(W)])
    return im


def encoded(im, fmt, **kw):
    b = io.BytesIO()
    im.save(b, fmt, **kw)
    return b.getvalue()


def magick(out, src, fmt, *args):
    """ImageMagick's file of format fmt from src, with the options args."""
    path = os.path.join(out, 'magick.tmp')
    subprocess.run(['convert', src] + list(args) + [fmt + ':' + path], check=True, capture_output=True)
    with open(path, 'rb') as f:
        data = f.read()
    os.remove(path)
    return data


def idat_start(png):
    """Where the data of a PNG's first IDAT chunk start."""
    return png.index(b'IDAT') + 4


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    lines = []

    def put(name, data, rows):
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)
        lines.append('%s\t%s' % (name, rows))

    im = noise()
    src = os.path.join(out, 'src.png')
    im.save(src)
    cut = lambda b: b[:len(b) * 6 // 10]

    # PNG: two bytes of the deflate stream (its header) after the chunks before the data.
    png = encoded(im, 'PNG')
    put('header.png', png[:idat_start(png) + 2], 'none')
    put('data.png', cut(png), 'rows')
    interlaced = magick(out, src, 'PNG24', '-interlace', 'PNG')
    assert interlaced[28] == 1, 'ImageMagick wrote no interlaced PNG'
    put('header-interlaced.png', interlaced[:idat_start(interlaced) + 2], 'none')
    put('data-interlaced.png', cut(interlaced), 'rows')

    # BMP: run-length 8-bit rows up to the offset of the pixels (a picture of under 2^20
    # pixels is read whatever its data can fill); uncompressed rows stored bottom-up.
    rle = magick(out, src, 'BMP3', '-colors', '200', '-type', 'Palette', '-compress', 'RLE')
    (pixels_at,) = struct.unpack('<I', rle[10:14])
    assert struct.unpack('<I', rle[30:34])[0] == 1, 'ImageMagick wrote no run-length BMP'
    put('header-rle.bmp', rle[:pixels_at], 'none')
    put('data-rle.bmp', cut(rle), 'rows')
    put('data.bmp', cut(encoded(im, 'BMP')), 'rows')

    # Icons: a bitmap entry cut after its info header, a PNG entry after its chunks.
    small = im.resize((32, 32))
    bmp_icon = encoded(small, 'ICO', sizes=[(32, 32)], bitmap_format='bmp')
    (entry_at,) = struct.unpack('<I', bmp_icon[18:22])
    assert bmp_icon[entry_at:entry_at + 4] == b'\x28\0\0\0', 'Pillow wrote no bitmap entry'
    put('header-bmp.ico', bmp_icon[:entry_at + 40], 'none')
    put('data-bmp.ico', cut(bmp_icon), 'rows')
    png_icon = encoded(small, 'ICO', sizes=[(32, 32)])
    put('header-png.ico', png_icon[:idat_start(png_icon) + 2], 'none')
    put('data-png.ico', cut(png_icon), 'rows')

    # PPM rows (a header with nothing after it is refused before anything is allocated).
    put('data.ppm', cut(encoded(im, 'PPM')), 'rows')

    with open(os.path.join(out, 'manifest.txt'), 'w') as f:
        f.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
