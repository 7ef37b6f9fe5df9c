#!/usr/bin/python3
"""Makes the TIFF read matrix: small sources of every layout (Pillow, and a struct recipe
for what Pillow does not write), each put through tiffcp's compressions and layouts, with
the pixels libtiff (tiff2rgba) or Pillow reads from each file.

Usage: tiff_matrix.py OUTDIR. Writes OUTDIR/manifest.txt, one case a line:
  name expect tolerance reference native
expect is "ok" or "flag"; reference "libtiff", "pillow" or "recipe" (name.rgba: width x height RGBA
bytes); native "-", "cmyk" or "i16" (name.native:
Pillow's CMYK bytes or little-endian I;16 words)."""
import os
import random
import struct
import subprocess
import sys

from PIL import Image

W, H = 37, 23


def pattern(seed, channels, maxval=255):
    rnd = random.Random(seed)
    px = []
    for y in range(H):
        for x in range(W):
            base = [(x * 7 + y * 3 + 40 * c) % (maxval + 1) for c in range(channels)]
            px.append(tuple(min(maxval, max(0, v + rnd.randint(-8, 8) * (maxval // 255 or 1))) for v in base))
    return px


def tiff_by_hand(path, bps, spp, photometric, samples, colormap=None):
    """An uncompressed little-endian one-strip TIFF of packed samples."""
    rowbits = W * spp * bps
    rowbytes = (rowbits + 7) // 8
    data = bytearray()
    for y in range(H):
        bits = 0
        nbits = 0
        row = bytearray()
        for x in range(W):
            for v in samples[y * W + x]:
                if bps == 16:
                    row += struct.pack('<H', v)
                    continue
                bits = (bits << bps) | v
                nbits += bps
                while nbits >= 8:
                    row.append((bits >> (nbits - 8)) & 255)
                    nbits -= 8
        if nbits:
            row.append((bits << (8 - nbits)) & 255)
        assert len(row) == rowbytes
        data += row
    entries = []
    extra = bytearray()
    data_off = 8
    ifd_off = data_off + len(data)
    ntags = 9 + (1 if colormap else 0)
    extra_off = ifd_off + 2 + ntags * 12 + 4

    def add_extra(blob):
        nonlocal extra
        off = extra_off + len(extra)
        extra += blob
        if len(extra) % 2:
            extra += b'\0'
        return off

    bps_val = bps if spp == 1 else add_extra(struct.pack('<%dH' % spp, *([bps] * spp)))
    entries.append((256, 3, 1, W))
    entries.append((257, 3, 1, H))
    entries.append((258, 3, spp, bps_val))
    entries.append((259, 3, 1, 1))
    entries.append((262, 3, 1, photometric))
    entries.append((273, 4, 1, data_off))
    entries.append((277, 3, 1, spp))
    entries.append((278, 3, 1, H))
    entries.append((279, 4, 1, len(data)))
    if colormap:
        entries.append((320, 3, len(colormap), add_extra(struct.pack('<%dH' % len(colormap), *colormap))))
    entries.sort()
    ifd = struct.pack('<H', len(entries))
    for tag, typ, count, value in entries:
        if typ == 3 and count == 1:
            ifd += struct.pack('<HHIHH', tag, typ, count, value, 0)
        else:
            ifd += struct.pack('<HHII', tag, typ, count, value)
    ifd += struct.pack('<I', 0)
    with open(path, 'wb') as f:
        f.write(b'II*\0' + struct.pack('<I', ifd_off) + bytes(data) + ifd + bytes(extra))


def sources(out):
    """Name -> (path, layout, native kind)."""
    s = {}

    def pil(name, mode, px, native='-'):
        im = Image.new(mode, (W, H))
        im.putdata(px)
        p = os.path.join(out, 'src_%s.tif' % name)
        im.save(p)
        s[name] = (p, native)

    pil('grey1', '1', [255 * ((x // 3 + y // 2) % 2) for x, y in ((i % W, i // W) for i in range(W * H))])
    pil('grey8', 'L', [p[0] for p in pattern(1, 1)])
    pil('grey16', 'I;16', [p[0] for p in pattern(2, 1, 65535)], 'i16')
    pal = Image.new('P', (W, H))
    pal.putpalette([v for i in range(256) for v in ((i * 5) % 256, (i * 11) % 256, (255 - i) % 256)])
    pal.putdata([p[0] for p in pattern(3, 1)])
    p = os.path.join(out, 'src_pal8.tif')
    pal.save(p)
    s['pal8'] = (p, '-')
    pil('rgb8', 'RGB', pattern(4, 3))
    pil('rgba', 'RGBA', [c + (((i * 13) % 256),) for i, c in enumerate(pattern(5, 3))])
    pil('greyalpha', 'LA', [(c[0], (i * 7) % 256) for i, c in enumerate(pattern(6, 1))])
    pil('cmyk', 'CMYK', pattern(7, 4), 'cmyk')
    # What Pillow does not write: 4-bit grey, 1- to 5-bit palettes, 16-bit RGB.
    for name, bps, spp, pi in (('grey4', 4, 1, 1), ('pal1', 1, 1, 3), ('pal2', 2, 1, 3), ('pal3', 3, 1, 3),
                               ('pal4', 4, 1, 3), ('pal5', 5, 1, 3), ('rgb16', 16, 3, 2)):
        maxval = (1 << bps) - 1
        px = pattern(8 + bps, spp, maxval)
        cmap = None
        if pi == 3:
            n = 1 << bps
            cmap = [((i * 77) % 256) * 257 for i in range(n)] + [((i * 151) % 256) * 257 for i in range(n)] + \
                   [((i * 29 + 100) % 256) * 257 for i in range(n)]
        p = os.path.join(out, 'src_%s.tif' % name)
        tiff_by_hand(p, bps, spp, pi, px, cmap)
        s[name] = (p, '-')
        if bps in (3, 5):
            # libtiff's RGBA reader takes palettes of 1, 2, 4 and 8 bits only: these pages
            # are compared with the colours of the samples the recipe wrote.
            n = 1 << bps
            RECIPE_RGBA[name] = bytes(v for (i,) in px
                                      for v in (cmap[i] >> 8, cmap[n + i] >> 8, cmap[2 * n + i] >> 8, 255))
    return s


RECIPE_RGBA = {}


VARIANTS = [
    ('none', ['-c', 'none']),
    ('lzw', ['-c', 'lzw']),
    ('lzwpred', ['-c', 'lzw:2']),
    ('packbits', ['-c', 'packbits']),
    ('g3', ['-c', 'g3']),
    ('g32d', ['-c', 'g3:2d']),
    ('g4', ['-c', 'g4']),
    ('jpeg', ['-c', 'jpeg']),
    ('jpegrgb', ['-c', 'jpeg:r']),
    ('tiled', ['-c', 'lzw', '-t', '-w', '16', '-l', '16']),
    ('tiledjpeg', ['-c', 'jpeg', '-t', '-w', '16', '-l', '16']),
    # Tiles cut at the right and bottom edges with the predictor in "MM" order, uncompressed
    # tiles larger than the page, fax tiles, and planar tiles.
    ('tiledpred', ['-c', 'lzw:2', '-B', '-t', '-w', '32', '-l', '16']),
    ('tiledbig', ['-c', 'none', '-t', '-w', '48', '-l', '32']),
    ('tiledg4', ['-c', 'g4', '-t', '-w', '16', '-l', '16']),
    ('tiledsep', ['-c', 'lzw', '-p', 'separate', '-t', '-w', '16', '-l', '16']),
    ('separate', ['-c', 'lzw', '-p', 'separate']),
    ('bigendian', ['-c', 'lzw:2', '-B']),
    ('lsb2msb', ['-c', 'none', '-f', 'lsb2msb']),
]


def expected(layout, variant):
    """What the reader is meant to do with the file: read it or flag it."""
    if layout in ('greyalpha', 'rgba') and 'jpeg' in variant:
        return 'flag'  # JPEG blocks are read as grey, colour or CMYK, without alpha
    if layout == 'pal1' and variant in ('g3', 'g32d', 'g4', 'tiledg4'):
        return 'flag'  # fax pages are read as black and white only
    one_sample = ('grey1', 'grey4', 'grey8', 'grey16', 'pal1', 'pal2', 'pal3', 'pal4', 'pal5', 'pal8')
    if variant == 'tiledsep' and layout not in one_sample:
        return 'flag'  # planar tiles of more than one sample are not read
    if variant == 'separate' and layout not in one_sample + ('rgb8',):
        return 'flag'  # planar files are read for 8-bit RGB only
    return 'ok'


def fill_order(path):
    """The FillOrder of a file's first directory (1 when the tag is absent)."""
    with open(path, 'rb') as f:
        data = f.read()
    end = '<' if data[:2] == b'II' else '>'
    (ifd,) = struct.unpack(end + 'I', data[4:8])
    (count,) = struct.unpack(end + 'H', data[ifd:ifd + 2])
    for i in range(count):
        tag, typ, _, value = struct.unpack(end + 'HHI4s', data[ifd + 2 + 12 * i:ifd + 14 + 12 * i])
        if tag == 266:
            return struct.unpack(end + ('H' if typ == 3 else 'I'), value[:2 if typ == 3 else 4])[0]
    return 1


def is_jpeg(variant):
    return variant.startswith('jpeg') or variant == 'tiledjpeg'


def needs_plain(layout, variant, native):
    """Whether Pillow reads the case: the alpha layouts, tiled 16-bit grey and the native
    samples (see main)."""
    return layout in ('rgba', 'greyalpha') or (layout == 'grey16' and variant.startswith('tiled')) or \
        (native != '-' and not is_jpeg(variant))


def plain_copy(path, plain):
    """An uncompressed contiguous copy in bit order 1, which Pillow reads: in one tiffcp
    run, or in two where one does not take the planar change with the others."""
    r = subprocess.run(['tiffcp', '-c', 'none', '-f', 'msb2lsb', '-p', 'contig', path, plain], capture_output=True)
    if r.returncode == 0:
        return r
    r = subprocess.run(['tiffcp', '-c', 'none', '-f', 'msb2lsb', path, plain + '2'], capture_output=True)
    if r.returncode == 0:
        r = subprocess.run(['tiffcp', '-p', 'contig', plain + '2', plain], capture_output=True)
        os.remove(plain + '2')
    return r


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    lines = []
    for layout, (src, native) in sorted(sources(out).items()):
        for variant, args in VARIANTS:
            name = '%s_%s' % (layout, variant)
            path = os.path.join(out, name + '.tif')
            r = subprocess.run(['tiffcp'] + args + [src, path], capture_output=True)
            if r.returncode != 0 or not os.path.exists(path):
                continue  # libtiff does not allow this combination
            if layout in RECIPE_RGBA:
                with open(os.path.join(out, name + '.rgba'), 'wb') as f:
                    f.write(RECIPE_RGBA[layout])
                lines.append('%s %s 0 recipe -' % (name, expected(layout, variant)))
                continue
            rgba = os.path.join(out, name + '_rgba.tif')
            plain = os.path.join(out, name + '_plain.tif')
            r = subprocess.run(['tiff2rgba', '-c', 'none', path, rgba], capture_output=True)
            # Pillow reads neither bit order 2 nor every planar layout: it gets a plain copy.
            r2 = plain_copy(path, plain) if needs_plain(layout, variant, native) else r
            if r.returncode != 0 or r2.returncode != 0:
                os.remove(path)
                continue
            if fill_order(rgba) != 1:
                subprocess.run(['tiffcp', '-f', 'msb2lsb', rgba, rgba + '2'], check=True)
                os.replace(rgba + '2', rgba)
            exp = expected(layout, variant)
            jpeg = is_jpeg(variant)
            tol = 2 if jpeg else (1 if layout in ('grey16', 'rgb16') else 0)
            ref = 'libtiff'
            if layout in ('rgba', 'greyalpha'):
                # tiff2rgba premultiplies: alpha layouts compare with Pillow's reading.
                ref = 'pillow'
                px = Image.open(plain).convert('RGBA').tobytes()
            elif layout == 'grey16' and variant.startswith('tiled'):
                # tiff2rgba misplaces the edge tiles of 16-bit grey: libtiff's 16-to-8 bit
                # rounding applied to Pillow's words instead.
                words = Image.open(plain).getdata()
                px = bytes(v for w in words for v in ((w + 128) // 257,) * 3 + (255,))
            else:
                px = Image.open(rgba).convert('RGBA').tobytes()
            with open(os.path.join(out, name + '.rgba'), 'wb') as f:
                f.write(px)
            nat = '-'
            if native != '-' and not jpeg:
                im = Image.open(plain)
                if native == 'cmyk' and im.mode == 'CMYK':
                    nat = 'cmyk'
                    data = im.tobytes()
                elif native == 'i16' and im.mode.startswith('I;16'):
                    nat = 'i16'
                    data = im.convert('I;16').tobytes()
                if nat != '-':
                    with open(os.path.join(out, name + '.native'), 'wb') as f:
                        f.write(data)
            os.remove(rgba)
            if os.path.exists(plain):
                os.remove(plain)
            lines.append('%s %s %d %s %s' % (name, exp, tol, ref, nat))
    with open(os.path.join(out, 'manifest.txt'), 'w') as f:
        f.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
