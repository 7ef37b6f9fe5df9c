"""Outside side of the writers' round-trip table: the small pictures it loads, made by Pillow
(the grey PNGs of 2 and 4 bits, which Pillow does not write, from their chunks), and the
outside decode of what our writers wrote: Pillow's, else ImageMagick's.

Usage:
  writers_roundtrip.py fixtures DIR      writes the pictures into DIR
  writers_roundtrip.py rgba DIR R:FILE...
      decodes each FILE to DIR/<n>.rgba (RGBA, top row first) with the reader R ("pillow" or
      "magick"), else the other; prints a line a file: READER W H, READER "-" where neither
      reads it
  writers_roundtrip.py frames FILE
      prints a line a frame of the GIF FILE as Pillow reads it: its distinct colours, R,G,B
      each, in order
"""
import io
import os
import shutil
import struct
import subprocess
import sys
import zlib

import numpy
from PIL import Image

# ImageMagick, found on the path; without it the script stops and says so.
MAGICK = shutil.which('convert') or sys.exit('ImageMagick\'s convert is not on the path: install imagemagick')


def png_chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)


def grey_png(path, bits, levels):
    """A grey PNG of `bits` bits a sample; levels: rows of sample values."""
    h, w = len(levels), len(levels[0])
    raw = b''
    for row in levels:
        acc, n, out = 0, 0, bytearray()
        for v in row:
            acc = (acc << bits) | v
            n += bits
            if n == 8:
                out.append(acc)
                acc, n = 0, 0
        if n:
            out.append(acc << (8 - n))
        raw += b'\0' + bytes(out)
    ihdr = struct.pack('>IIBBBBB', w, h, bits, 0, 0, 0, 0)
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + png_chunk(b'IHDR', ihdr) + png_chunk(b'IDAT', zlib.compress(raw)) +
                png_chunk(b'IEND', b''))


def palette_image(indices, colours):
    im = Image.fromarray(numpy.array(indices, dtype=numpy.uint8), 'P')
    im.putpalette([c for rgb in colours for c in rgb])
    return im


def one_bit_gif(d, name, im):
    """A GIF of a 2-entry table: ImageMagick's (Pillow's tables hold 4 entries at least)."""
    png = os.path.join(d, name + '.png')
    im.convert('RGB').save(png)
    subprocess.run([MAGICK, png, os.path.join(d, name)], check=True)
    os.remove(png)
    with open(os.path.join(d, name), 'rb') as f:
        assert f.read(11)[10] & 0x87 == 0x80, name + ': not a 1-bit global table'


def spread(n, seed):
    """n distinct colours spread over the cube, none grey."""
    out, i = [], 0
    while len(out) < n:
        c = ((i * 37 + seed) % 256, (i * 91 + 3 * seed) % 256, (i * 151 + 7 * seed) % 256)
        if c not in out and not (c[0] == c[1] == c[2]):
            out.append(c)
        i += 1
    return out


def fixtures(d):
    w = h = 16
    # Grey at 1, 2, 3, 4, 8 and 16 bits; every level of a depth is a ramp level 255 * i / (2^bits - 1).
    Image.fromarray(numpy.array([[255 * (((x * 3 + y * 5) % 7) < 3) for x in range(w)] for y in range(h)],
                                dtype=numpy.uint8), 'L').convert('1').save(os.path.join(d, 'grey1.png'))
    grey_png(os.path.join(d, 'grey2.png'), 2, [[(x + y) % 4 for x in range(w)] for y in range(h)])
    ramp3 = [round(255 * i / 7) for i in range(8)]
    palette_image([[(x + 2 * y) % 8 for x in range(w)] for y in range(h)],
                  [(v, v, v) for v in ramp3]).save(os.path.join(d, 'grey3.gif'), optimize=False)
    grey_png(os.path.join(d, 'grey4.png'), 4, [[(x + 3 * y) % 16 for x in range(w)] for y in range(h)])
    # 255 levels: as many as an 8-bit icon's palette holds beside its transparent entry.
    levels = [v for v in range(256) if v != 128] + [0]
    Image.fromarray(numpy.array([levels[(i * 37) % 256] for i in range(256)], dtype=numpy.uint8).reshape(h, w),
                    'L').save(os.path.join(d, 'grey8.png'))
    # 64 levels in the high byte, the low byte anything.
    Image.fromarray(numpy.array([[((x + 16 * y) % 64) * 4 * 256 + (x * 7 + y) % 256 for x in range(w)]
                                 for y in range(h)], dtype=numpy.uint16), 'I;16').save(os.path.join(d, 'grey16.png'))
    # Palettes of 2, 16 and 256 colours, none of them grey.
    one_bit_gif(d, 'pal2.gif', palette_image([[((x // 2 + y) % 3 == 0) for x in range(w)] for y in range(h)],
                                             [(200, 40, 30), (30, 60, 190)]))
    palette_image([[(x + 5 * y) % 16 for x in range(w)] for y in range(h)],
                  spread(16, 1)).save(os.path.join(d, 'pal16.png'), bits=4, optimize=False)
    palette_image([[(x * 16 + y) % 256 for x in range(w)] for y in range(h)],
                  spread(256, 2)).save(os.path.join(d, 'pal256.bmp'))
    # 15 opaque colours and a transparent entry of a colour of its own.
    pal = spread(15, 3) + [(1, 254, 2)]
    palette_image([[15 if (x * y) % 7 == 3 else (x + 3 * y) % 15 for x in range(w)] for y in range(h)],
                  pal).save(os.path.join(d, 'pal16t.gif'), transparency=15, optimize=False)
    # 255 opaque colours and a transparent entry of a colour of its own, every one used.
    pal = spread(255, 4) + [(255, 0, 255)]
    assert (255, 0, 255) not in pal[:255]
    idx = [i for i in range(255)] + [255] * 17
    idx = [idx[(i * 53) % 272] for i in range(272)]
    palette_image(numpy.array(idx).reshape(17, 16), pal).save(os.path.join(d, 'gif255t.gif'), transparency=255,
                                                              optimize=False)
    # One colour: black at 1 bit (both entries black), and red at 1 bit as Pillow writes it
    # (a palette of red and black).
    one_bit_gif(d, 'black1.gif', Image.new('RGB', (w, h), (0, 0, 0)))
    red = Image.new('P', (w, h), 0)
    red.putpalette([255, 0, 0])
    red.save(os.path.join(d, 'red1.png'), bits=1)
    # RGB: more colours than any palette holds; RGBA: the same with transparent and half-covered pixels.
    rgb = numpy.array([[((x * 8) % 256, (y * 8) % 256, (x * y) % 256) for x in range(32)] for y in range(32)],
                      dtype=numpy.uint8)
    Image.fromarray(rgb, 'RGB').save(os.path.join(d, 'rgb.png'))
    alpha = numpy.array([[0 if (x + y) % 11 == 0 else 128 if (x * y) % 13 == 1 else 255 for x in range(32)]
                         for y in range(32)], dtype=numpy.uint8)
    Image.fromarray(numpy.dstack([rgb, alpha]), 'RGBA').save(os.path.join(d, 'rgba.png'))


def pillow_rgba(path, out):
    if path.endswith('.dcx'):
        # Pillow's DCX reader reads a page of 256 colours from the wrong place (after the
        # page's palette it seeks to the file's byte 128): its PCX reader gets the page alone.
        data = open(path, 'rb').read()
        assert struct.unpack('<I', data[:4])[0] == 987654321, 'not a DCX'
        offsets = []
        for i in range(1, 1025):
            o = struct.unpack('<I', data[4 * i:4 * i + 4])[0]
            if o == 0:
                break
            offsets.append(o)
        end = min([o for o in offsets if o > offsets[0]], default=len(data))
        im = Image.open(io.BytesIO(data[offsets[0]:end]), formats=['PCX'])
    else:
        im = Image.open(path)
    im.load()
    if im.mode in ('I', 'I;16', 'I;16B', 'I;16L'):
        # 16-bit grey: its high byte, as 8-bit readers keep it.
        im = Image.fromarray((numpy.array(im, dtype=numpy.uint32) >> 8).astype(numpy.uint8), 'L')
    with open(out, 'wb') as f:
        f.write(im.convert('RGBA').tobytes())
    return im.size


def magick_rgba(path, out):
    size = subprocess.run([MAGICK, path + '[0]', '-depth', '8', '-print', '%w %h\n', 'rgba:' + out], check=True,
                          capture_output=True, text=True).stdout.split()
    return int(size[0]), int(size[1])


def rgba(d, items):
    for n, item in enumerate(items):
        first, path = item.split(':', 1)
        out = os.path.join(d, '%d.rgba' % n)
        line = '- 0 0'
        readers = [('pillow', pillow_rgba), ('magick', magick_rgba)]
        readers.sort(key=lambda r: r[0] != first)
        for name, decode in readers:
            try:
                w, h = decode(path, out)
                line = '%s %d %d' % (name, w, h)
                break
            except Exception:
                pass
        print(line)


def frames(path):
    im = Image.open(path)
    for n in range(im.n_frames):
        im.seek(n)
        colours = numpy.unique(numpy.array(im.convert('RGB')).reshape(-1, 3), axis=0)
        print(' '.join('%d,%d,%d' % tuple(c) for c in colours))


if __name__ == '__main__':
    if sys.argv[1] == 'fixtures':
        fixtures(sys.argv[2])
    elif sys.argv[1] == 'rgba':
        rgba(sys.argv[2], sys.argv[3:])
    elif sys.argv[1] == 'frames':
        frames(sys.argv[2])
    else:
        sys.exit('unknown command ' + sys.argv[1])
