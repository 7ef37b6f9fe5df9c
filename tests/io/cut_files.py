"""Outside side of the cut-file tests: every reader's densest valid file, as the tools that
write that format make it (Pillow, netpbm, ImageMagick, tiffcp, cjpeg, opj_compress), and
the same tool's small file under a header that names a 16384 x 16384 picture.

Usage: cut_files.py OUTDIR. For each case NAME writes OUTDIR/NAME.EXT, a flat picture of
W x H (one colour: the densest coding the encoder has), and, unless the case has none,
OUTDIR/NAME_bomb.EXT: a 64 x 64 flat picture of the same encoder whose header says
16384 x 16384 (a JPEG 2000 stream also says tiles of 64 x 64). TIFF files have their
directory moved in front of their strips or tiles, so a cut keeps it. Prints one line a case:
  NAME EXT HALF TENTH
HALF and TENTH: the rows an outside decoder keeps of the file cut to half and to a tenth of
its length ('-' where it reads nothing of that cut). The decoder is Pillow's truncated load
(libtiff for compressed TIFF, which drops the strip or tile a cut falls in); WBMP, which
Pillow does not read, goes to it as the PBM file of the same rows."""
import contextlib
import io
import os
import shutil
import struct
import subprocess
import sys
import warnings
import zlib

import numpy
from PIL import Image, ImageFile

W, H = 1024, 1024
SMALL = 64
BIG = 16384
RGB = (70, 130, 200)
GREY = 77
# ImageMagick, found on the path; without it the script stops and says so.
IM = shutil.which('convert') or sys.exit('ImageMagick\'s convert is not on the path: install imagemagick')


def sh(cmd):
    subprocess.run(cmd, shell=True, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def netpbm(kind, w, h, path):
    if kind == 'ppm':
        sh(f'ppmmake rgb:{RGB[0]:02x}/{RGB[1]:02x}/{RGB[2]:02x} {w} {h} > {path}')
    elif kind == 'pgm':
        sh(f'pgmmake {GREY / 255:.6f} {w} {h} > {path}')
    else:
        sh(f'pbmmake -white {w} {h} > {path}')


# Header patches: the picture the file names becomes BIG x BIG.

def patch_png(b):
    b = bytearray(b)
    b[16:24] = struct.pack('>II', BIG, BIG)
    b[29:33] = struct.pack('>I', zlib.crc32(bytes(b[12:29])) & 0xFFFFFFFF)
    return b


def patch_bmp(b):
    b = bytearray(b)
    b[18:26] = struct.pack('<ii', BIG, BIG)
    return b


def patch_tga(b):
    b = bytearray(b)
    b[12:16] = struct.pack('<HH', BIG, BIG)
    return b


def patch_pcx(b):
    b = bytearray(b)
    bpl = (BIG * b[3] + 7) // 8
    b[4:12] = struct.pack('<HHHH', 0, 0, BIG - 1, BIG - 1)
    b[66:68] = struct.pack('<H', bpl + (bpl & 1))
    return b


def patch_pnm(b):
    """Binary or plain netpbm: the width and height of the header rewritten."""
    fields, at = [], 2
    while len(fields) < (2 if b[1:2] in (b'1', b'4') else 3):
        while b[at:at + 1].isspace():
            at += 1
        start = at
        while not b[at:at + 1].isspace():
            at += 1
        fields.append(b[start:at])
    head = b[:2] + b' %d %d' % (BIG, BIG) + (b' ' + fields[2] if len(fields) == 3 else b'')
    return bytearray(head + b[at:at + 1] + b[at + 1:])


def wbmp_int(v):
    out = [v & 0x7F]
    v >>= 7
    while v:
        out.insert(0, 0x80 | (v & 0x7F))
        v >>= 7
    return bytes(out)


def patch_wbmp(b):
    at = 2
    for _ in range(2):
        while b[at] & 0x80:
            at += 1
        at += 1
    return bytearray(b[:2] + wbmp_int(BIG) + wbmp_int(BIG) + b[at:])


def patch_jpeg(b):
    b = bytearray(b)
    at = 2
    while True:
        m = b[at + 1]
        if 0xC0 <= m <= 0xCF and m not in (0xC4, 0xC8, 0xCC):
            b[at + 5:at + 9] = struct.pack('>HH', BIG, BIG)
            return b
        at += 2 + struct.unpack('>H', b[at + 2:at + 4])[0]


def patch_j2k(b):
    """SIZ: a BIG x BIG picture in tiles of SMALL x SMALL, of which the stream holds one."""
    b = bytearray(b)
    at = b.index(b'\xff\x51')
    b[at + 6:at + 38] = struct.pack('>8I', BIG, BIG, 0, 0, SMALL, SMALL, 0, 0)
    return b


TYPE_SIZE = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 6: 1, 7: 1, 8: 2, 9: 4, 10: 8, 11: 4, 12: 8}


def tiff_entries(b):
    assert b[:4] == b'II*\0'
    ifd = struct.unpack_from('<I', b, 4)[0]
    n = struct.unpack_from('<H', b, ifd)[0]
    out = []
    for i in range(n):
        at = ifd + 2 + 12 * i
        tag, typ, count, value = struct.unpack_from('<HHII', b, at)
        size = TYPE_SIZE.get(typ, 1) * count
        data = bytes(b[at + 8:at + 8 + size]) if size <= 4 else bytes(b[value:value + size])
        out.append([at, tag, typ, count, data])
    return out


def patch_tiff(b):
    b = bytearray(b)
    for at, tag, typ, count, data in tiff_entries(b):
        if tag in (256, 257):
            b[at + 2:at + 12] = struct.pack('<HII', 4, 1, BIG)
    return b


def dir_first(path):
    """The file rewritten with its directory and tag values in front of its strips or tiles
    (the coded bytes are the tool's own)."""
    b = open(path, 'rb').read()
    ents = tiff_entries(b)
    tags = {e[1]: e for e in ents}
    offs_tag, cnts_tag = (324, 325) if 324 in tags else (273, 279)

    def values(tag):
        _, _, typ, count, data = tags[tag]
        return list(struct.unpack('<%d%s' % (count, 'H' if typ == 3 else 'I'), data))
    offs, cnts = values(offs_tag), values(cnts_tag)
    # Entries as (tag, type, count, bytes); the block tables as LONG.
    rows = []
    for _, tag, typ, count, data in ents:
        if tag == offs_tag:
            rows.append([tag, 4, count, None])
        elif tag == cnts_tag:
            rows.append([tag, 4, count, struct.pack('<%dI' % count, *cnts)])
        else:
            rows.append([tag, typ, count, data])
    pos = 8 + 2 + 12 * len(rows) + 4
    place = {}
    for tag, typ, count, data in rows:
        size = 4 * count if data is None else len(data)
        if size > 4:
            place[tag] = pos
            pos += size + (size & 1)
    moved, blocks = [], bytearray()
    for o, c in zip(offs, cnts):
        moved.append(pos + len(blocks))
        blocks += b[o:o + c]
    out = bytearray(b'II*\0' + struct.pack('<IH', 8, len(rows)))
    for row in rows:
        tag, typ, count, data = row
        if data is None:
            data = row[3] = struct.pack('<%dI' % count, *moved)
        if tag in place:
            out += struct.pack('<HHII', tag, typ, count, place[tag])
        else:
            out += struct.pack('<HHI', tag, typ, count) + data.ljust(4, b'\0')
    out += struct.pack('<I', 0)
    for tag, typ, count, data in rows:
        if tag in place:
            out += data + b'\0' * (len(data) & 1)
    open(path, 'wb').write(out + blocks)


def pillow(mode, **kw):
    colour = GREY if mode == 'L' else RGB

    def make(w, h, path):
        Image.new(mode, (w, h), colour).save(path, **kw)
    return make


def via_tool(source, cmd):
    """A netpbm source of the picture put through a shell command {src} -> {dst}."""
    def make(w, h, path):
        src = f'{path}.src.{source}'
        netpbm(source, w, h, src)
        sh(cmd.format(src=src, dst=path))
        os.remove(src)
    return make


def tiffcp(source, opts):
    def make(w, h, path):
        src = path + '.src.tif'
        if source == 'pbm':
            Image.new('1', (w, h), 1).save(src)
        else:
            Image.new('L', (w, h), GREY).save(src)
        sh(f'tiffcp {opts} {src} {path}')
        os.remove(src)
        dir_first(path)
    return make


# name, extension, maker, header patch (None: the case has no bomb)
CASES = [
    ('png_pillow', 'png', pillow('RGB', compress_level=9), patch_png),
    ('png_netpbm', 'png', via_tool('ppm', 'pnmtopng -compression 9 {src} > {dst}'), patch_png),
    ('bmp_pillow', 'bmp', pillow('L'), patch_bmp),
    ('bmp_rle8_magick', 'bmp', via_tool('ppm', IM + ' {src} -type palette -compress RLE bmp3:{dst}'), patch_bmp),
    ('tga_pillow', 'tga', pillow('RGB'), patch_tga),
    ('tga_rle_pillow', 'tga', pillow('RGB', rle=True), patch_tga),
    ('tga_rle_magick', 'tga', via_tool('ppm', IM + ' {src} -compress RLE {dst}'), patch_tga),
    ('pcx_pillow', 'pcx', pillow('RGB'), patch_pcx),
    ('pcx_magick', 'pcx', via_tool('pgm', IM + ' {src} {dst}'), patch_pcx),
    ('ppm_netpbm', 'ppm', via_tool('ppm', 'cp {src} {dst}'), patch_pnm),
    ('pgm_netpbm', 'pgm', via_tool('pgm', 'cp {src} {dst}'), patch_pnm),
    ('pbm_netpbm', 'pbm', via_tool('pbm', 'cp {src} {dst}'), patch_pnm),
    ('pgm_plain_netpbm', 'pgm', via_tool('pgm', 'pnmtoplainpnm {src} > {dst}'), patch_pnm),
    ('wbmp_netpbm', 'wbmp', via_tool('pbm', 'pbmtowbmp {src} > {dst}'), patch_wbmp),
    ('tiff_none', 'tif', tiffcp('pgm', '-c none -r 16'), patch_tiff),
    ('tiff_lzw', 'tif', tiffcp('pgm', '-c lzw -r 64'), patch_tiff),
    ('tiff_lzw_predictor', 'tif', tiffcp('pgm', '-c lzw:2 -r 64'), patch_tiff),
    ('tiff_packbits', 'tif', tiffcp('pgm', '-c packbits -r 64'), patch_tiff),
    ('tiff_g3', 'tif', tiffcp('pbm', '-c g3:2d -r 64'), patch_tiff),
    ('tiff_g4', 'tif', tiffcp('pbm', '-c g4 -r 64'), patch_tiff),
    ('tiff_jpeg', 'tif', tiffcp('pgm', '-c jpeg -r 64'), patch_tiff),
    ('tiff_lzw_tiles', 'tif', tiffcp('pgm', '-c lzw -t -w 256 -l 256'), patch_tiff),
    ('tiff_g4_tiles', 'tif', tiffcp('pbm', '-c g4 -t -w 256 -l 256'), patch_tiff),
    ('jpeg_cjpeg', 'jpg', via_tool('ppm', 'cjpeg {src} > {dst}'), patch_jpeg),
    ('jpeg_progressive_cjpeg', 'jpg', via_tool('ppm', 'cjpeg -progressive {src} > {dst}'), patch_jpeg),
    ('jpeg_arithmetic_cjpeg', 'jpg', via_tool('pgm', 'cjpeg -arithmetic {src} > {dst}'), None),
    ('j2k_opj', 'j2k', via_tool('ppm', 'opj_compress -i {src} -o {dst}'), patch_j2k),
    ('jp2_tiles_opj', 'jp2', via_tool('ppm', 'opj_compress -t 256,256 -i {src} -o {dst}'), None),
]


# ---- rows an outside decoder keeps of a cut file ----

def wbmp_as_pbm(b):
    """The rows of a type 0 WBMP under a binary PBM header (PBM's 1 is black, WBMP's white)."""
    at, sides = 2, []
    for _ in range(2):
        v = 0
        while True:
            c = b[at]
            at += 1
            v = v << 7 | c & 0x7F
            if not c & 0x80:
                break
        sides.append(v)
    return b'P4 %d %d\n' % tuple(sides) + bytes(255 - c for c in b[at:])


@contextlib.contextmanager
def quiet_stderr():
    """libtiff's complaints about the cut strips stay out of the test's output."""
    sys.stderr.flush()
    saved = os.dup(2)
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, 2)
    try:
        yield
    finally:
        os.dup2(saved, 2)
        os.close(null)
        os.close(saved)


def pillow_rows(cut, whole):
    """Rows of the cut file Pillow's truncated load writes, each written pixel equal to
    Pillow's picture of the whole file. The picture is filled with two values before the
    load: a pixel the decoder wrote is the same in both. Decoders that refuse the rest of
    a cut after writing its first rows (the RLE BMP one, libtiff) count with those rows."""
    def load(fill):
        im = Image.open(io.BytesIO(cut))
        bands = len(im.getbands())
        im.im = Image.core.fill(im.mode, im.size, fill if bands == 1 else (fill,) * bands)
        try:
            im.load()
        except Exception:
            pass
        im.tile = []
        return numpy.asarray(im)
    ImageFile.LOAD_TRUNCATED_IMAGES = True
    with quiet_stderr(), warnings.catch_warnings():
        warnings.simplefilter('ignore')
        ref = numpy.asarray(Image.open(io.BytesIO(whole)))
        a, b = load(0), load(255)
    written, same = a == b, a == ref
    if a.ndim == 3:
        written, same = written.all(axis=2), same.all(axis=2)
    return sum(1 for y in range(a.shape[0]) if written[y].any() and same[y][written[y]].all())


def held_rows(ext, whole, length):
    cut = whole[:length]
    if ext == 'wbmp':
        cut, whole = wbmp_as_pbm(cut), wbmp_as_pbm(whole)
    if ext == 'pgm' and whole[1:2] == b'2':
        # Pillow's plain reader repeats a number the cut splits to the end of the picture:
        # it is given the numbers the cut holds whole.
        cut = cut[:max(i for i, c in enumerate(cut) if chr(c).isspace()) + 1]
    try:
        return str(pillow_rows(cut, whole))
    except Exception:
        return '-'


def main():
    out = sys.argv[1]
    for name, ext, make, patch in CASES:
        path = os.path.join(out, f'{name}.{ext}')
        make(W, H, path)
        with open(path, 'rb') as f:
            whole = f.read()
        held = [held_rows(ext, whole, n) for n in (len(whole) // 2, len(whole) // 10)]
        if patch:
            bomb = os.path.join(out, f'{name}_bomb.{ext}')
            make(SMALL, SMALL, bomb)
            with open(bomb, 'rb') as f:
                b = f.read()
            with open(bomb, 'wb') as f:
                f.write(patch(b))
        print(name, ext, *held)


if __name__ == '__main__':
    main()
