#!/usr/bin/python3
"""Makes one TIFF of each kind the reader refuses (as the README lists them), with tiffcp,
ImageMagick, or by hand where neither writes it, and a few neighbours it reads; and a page in
a compression no reader takes, one over the pixel limit, one cut inside its strip and one cut
before its directory.

Usage: tiff_refused.py OUTDIR. Writes OUTDIR/manifest.txt, one file (OUTDIR/name.tif) a line:
  name expect reason
expect is "flag" (refused) or "read"; reason, the rest of the line (empty for "read"), the
words the reader says why it refuses the file ("its samples are floating-point, which are
not read")."""
import os
import shutil
import struct
import subprocess
import sys

from PIL import Image

import tiff_matrix as tm

# ImageMagick, found on the path; without it the script stops and says so.
CONVERT = shutil.which('convert') or sys.exit('ImageMagick\'s convert is not on the path: install imagemagick')


def patch(src, dst, values):
    """A copy of an "II" file with the SHORT values of some tags of its first IFD changed."""
    with open(src, 'rb') as f:
        d = bytearray(f.read())
    (ifd,) = struct.unpack('<I', d[4:8])
    (n,) = struct.unpack('<H', d[ifd:ifd + 2])
    for i in range(n):
        e = ifd + 2 + 12 * i
        (tag,) = struct.unpack('<H', d[e:e + 2])
        if tag in values:
            struct.pack_into('<H', d, e + 8, values[tag])
    with open(dst, 'wb') as f:
        f.write(bytes(d))


def old_lzw(path, pixels, w, h):
    """A grey page in the old LZW: 9-bit codes stored lowest bit first, a Clear before the
    table grows past them."""
    codes = [256]
    for i, b in enumerate(pixels):
        if i and i % 200 == 0:
            codes.append(256)
        codes.append(b)
    codes.append(257)
    bits = nbits = 0
    data = bytearray()
    for c in codes:
        bits |= c << nbits
        nbits += 9
        while nbits >= 8:
            data.append(bits & 255)
            bits >>= 8
            nbits -= 8
    if nbits:
        data.append(bits & 255)
    if len(data) % 2:
        data.append(0)
    entries = [(256, 3, w), (257, 3, h), (258, 3, 8), (259, 3, 5), (262, 3, 1), (273, 4, 8), (277, 3, 1),
               (278, 3, h), (279, 4, len(data))]
    out = bytearray(b'II*\0' + struct.pack('<I', 8 + len(data)) + data + struct.pack('<H', len(entries)))
    for tag, typ, value in entries:
        out += struct.pack('<HHIHH', tag, typ, 1, value, 0) if typ == 3 else struct.pack('<HHII', tag, typ, 1, value)
    out += struct.pack('<I', 0)
    with open(path, 'wb') as f:
        f.write(bytes(out))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    p = lambda name: os.path.join(out, name + '.tif')
    lines = []
    rgb = Image.new('RGB', (tm.W, tm.H))
    rgb.putdata(tm.pattern(1, 3))
    rgb.save(p('src_rgb'))
    rgb.save(os.path.join(out, 'src.png'))
    rgb.convert('L').save(p('src_grey'))
    rgb.convert('CMYK').save(p('src_cmyk'))
    la = rgb.convert('LA')
    la.save(p('src_la'))
    rgba = rgb.convert('RGBA')
    rgba.putalpha(128)
    rgba.save(p('src_rgba'))

    def line(name, expect):
        lines.append(name + ' ' + (expect if expect == 'read' else 'flag ' + expect))

    def tiffcp(name, args, src, expect):
        subprocess.run(['tiffcp'] + args + [p(src), p(name)], check=True, capture_output=True)
        line(name, expect)

    def magick(name, args, expect):
        # Uncompressed floating-point pages come with a warning and a status of 1.
        subprocess.run([CONVERT, os.path.join(out, 'src.png')] + args + [p(name)], capture_output=True)
        if not os.path.exists(p(name)):
            sys.exit('ImageMagick wrote no ' + name)
        line(name, expect)

    compressed = lambda what: 'its page is compressed with %s, which is not read' % what
    for c, what in (('zip', 'Deflate'), ('lzma', 'LZMA'), ('webp', 'WebP')):
        tiffcp('compression_' + c, ['-c', c], 'src_rgb', compressed(what))
    patch(p('compression_zip'), p('compression_olddeflate'), {259: 32946})
    patch(p('src_rgb'), p('compression_sgilog'), {259: 34676, 262: 32844})
    patch(p('src_rgb'), p('compression_sgilog24'), {259: 34677, 262: 32845})
    line('compression_olddeflate', compressed('Deflate'))
    line('compression_sgilog', compressed('SGILog'))
    line('compression_sgilog24', compressed('SGILog'))
    old_lzw(p('compression_oldlzw'), Image.open(p('src_grey')).tobytes(), tm.W, tm.H)
    line('compression_oldlzw', compressed('the old LZW whose codes run lowest bit first'))
    # A compression the README does not name, which no reader here takes.
    tiffcp('compression_zstd', ['-c', 'zstd'], 'src_rgb', compressed('compression 50000'))
    tiffcp('bigtiff', ['-8'], 'src_rgb', 'it is a BigTIFF file, which is not read')
    for bps in (2, 3, 5, 6, 7, 9, 10, 12, 15):
        tm.tiff_by_hand(p('grey%d' % bps), bps, 1, 1, tm.pattern(bps, 1, (1 << bps) - 1))
        line('grey%d' % bps, 'read' if bps < 8 else 'its samples are of %d bits, which are not read' % bps)
    for bps in (2, 3, 4, 5, 6, 7):
        tm.tiff_by_hand(p('rgb%d' % bps), bps, 3, 2, tm.pattern(bps, 3, (1 << bps) - 1))
        n = 1 << bps
        tm.tiff_by_hand(p('palette%d' % bps), bps, 1, 3, tm.pattern(bps, 1, n - 1),
                        [(i * 77 % 256) * 257 for i in range(n)] * 3)
        line('rgb%d' % bps, 'its colour samples are of %d bits, which are not read' % bps)
        line('palette%d' % bps, 'read')
    for depth in (16, 32, 64):
        magick('float%d' % depth, ['-define', 'quantum:format=floating-point', '-depth', str(depth),
                                   '-compress', 'None'], 'its samples are floating-point, which are not read')
    for src in ('rgba', 'cmyk', 'la'):
        tiffcp('planar_' + src, ['-p', 'separate'], 'src_' + src,
               'its samples are in separate planes, which are not read')
    tiffcp('planar_rgb_tiles', ['-p', 'separate', '-t', '-w', '16', '-l', '16'], 'src_rgb',
           'its samples are in separate planes in tiles, which are not read')
    tiffcp('planar_rgb_strips', ['-p', 'separate', '-c', 'lzw'], 'src_rgb', 'read')
    ycbcr = 'its page is YCbCr without JPEG compression, which is not read'
    magick('ycbcr_none', ['-colorspace', 'YCbCr', '-compress', 'None'], ycbcr)
    magick('ycbcr_lzw', ['-colorspace', 'YCbCr', '-compress', 'LZW'], ycbcr)
    tiffcp('ycbcr_jpeg', ['-c', 'jpeg'], 'src_rgb', 'read')
    # 60000 x 60000 pixels named by the page of a small file.
    patch(p('src_grey'), p('over_limit'), {256: 60000, 257: 60000})
    line('over_limit', '60000 x 60000 is over the limit of 268,435,456 pixels')
    # Pillow's uncompressed page has its directory first, tiffcp's last: one cut inside its
    # strip keeps its rows, one cut before its directory holds nothing to read.
    with open(p('src_rgb'), 'rb') as f:
        whole = f.read()
    with open(p('cut_in_strip'), 'wb') as f:
        f.write(whole[:len(whole) * 2 // 3])
    line('cut_in_strip', 'it is cut short')
    subprocess.run(['tiffcp', '-c', 'none', p('src_rgb'), p('late_directory')], check=True, capture_output=True)
    with open(p('late_directory'), 'rb') as f:
        whole = f.read()
    with open(p('cut_before_directory'), 'wb') as f:
        f.write(whole[:len(whole) // 2])
    line('cut_before_directory', 'it is cut short')
    with open(os.path.join(out, 'manifest.txt'), 'w') as f:
        f.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
