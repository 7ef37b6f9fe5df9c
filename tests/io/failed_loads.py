#!/usr/bin/python3
"""Files that a reader cannot read whole, each with the words its reader says of it, for the
failed-loads table: files made by Pillow, ImageMagick, tiffcp, OpenJPEG, netpbm and the camera
fixtures' maker, cut inside their data, cut in or after their header, cut before the directory
their header points to, and headers that name 60000 x 60000 pixels (over the limit of 2^28
pixels) above a little data.

  failed_loads.py DIR    writes the files into DIR and DIR/manifest.txt, a line a file:
                         "<name><TAB><words>", where the words follow 'Cannot read "<file>": ',
                         or "-" for a whole file, which loads clear
"""
import io
import os
import random
import shutil
import struct
import subprocess
import sys
import zlib

from PIL import Image

from cut_files import wbmp_int

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'codecs', 'tiff'))
from tiff_shared import grey_tiff  # noqa: E402

CUT = 'it is cut short'
WHOLE = '-'  # a whole file: it loads clear
LIMIT = '60000 x 60000 is over the limit of 268,435,456 pixels'
W, H = 64, 48
CONVERT = shutil.which('convert')
# The outside tools the files are made with (scripts/setup installs them).
TOOLS = ['convert', 'tiffcp', 'opj_compress', 'pngtopnm', 'ppmtopgm', 'pgmtopbm', 'pbmtowbmp']


def noise(mode):
    r = random.Random(7)
    im = Image.new('RGB', (W, H))
    im.putdata([(r.randrange(256), (x * 4) % 256, (y * 5) % 256) for y in range(H) for x in range(W)])
    return im.convert(mode)


def encoded(im, fmt, **kw):
    b = io.BytesIO()
    im.save(b, fmt, **kw)
    return b.getvalue()


def png_chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)


def huge_png():
    ihdr = struct.pack('>IIBBBBB', 60000, 60000, 8, 0, 0, 0, 0)
    rows = zlib.compress(b'\0' * 60001 * 4)
    return b'\x89PNG\r\n\x1a\n' + png_chunk(b'IHDR', ihdr) + png_chunk(b'IDAT', rows) + png_chunk(b'IEND', b'')


def huge_gif():
    head = b'GIF89a' + struct.pack('<HHBBB', 60000, 60000, 0x80, 0, 0) + b'\0\0\0\xff\xff\xff'
    image = b',' + struct.pack('<HHHHB', 0, 0, 60000, 60000, 0) + b'\x02'
    data = b''.join(bytes([255]) + b'\x44' * 255 for _ in range(40)) + b'\0'
    return head + image + data + b';'


def gif_first_frame_data(gif):
    """Where the code stream of a GIF's first frame starts and ends."""
    i = 13 + ((3 << ((gif[10] & 7) + 1)) if gif[10] & 0x80 else 0)
    while gif[i] == 0x21:
        i += 2
        while gif[i]:
            i += gif[i] + 1
        i += 1
    assert gif[i] == 0x2C, 'no frame'
    packed = gif[i + 9]
    start = i + 10 + ((3 << ((packed & 7) + 1)) if packed & 0x80 else 0)
    end = start + 1
    while gif[end]:
        end += gif[end] + 1
    return start, end + 1


def huge_tiff():
    strip = b'\x80' * 4096
    entries = [(256, 4, 60000), (257, 4, 60000), (258, 3, 8), (259, 3, 1), (262, 3, 1), (273, 4, 8),
               (277, 3, 1), (278, 4, 60000), (279, 4, len(strip))]
    ifd = struct.pack('<H', len(entries))
    for tag, typ, value in entries:
        ifd += struct.pack('<HHIHH', tag, typ, 1, value, 0) if typ == 3 else struct.pack('<HHII', tag, typ, 1, value)
    return b'II*\0' + struct.pack('<I', 8 + len(strip)) + strip + ifd + b'\0\0\0\0'


def overstated_tiff(tif):
    """A one-strip "II" TIFF whose strip ends the file, its count one byte more than the file
    holds after the strip."""
    ifd = struct.unpack_from('<I', tif, 4)[0]
    entries = {}
    for i in range(struct.unpack_from('<H', tif, ifd)[0]):
        tag, typ, count, value = struct.unpack_from('<HHII', tif, ifd + 2 + 12 * i)
        entries[tag] = (ifd + 2 + 12 * i, typ, count, value)
    (_, _, _, offset), (at, typ, count, length) = entries[273], entries[279]
    assert typ == 4 and count == 1 and offset + length == len(tif), 'one strip, ending the file'
    out = bytearray(tif)
    struct.pack_into('<I', out, at + 8, length + 1)
    return bytes(out)


def overlapping_strips(last):
    """A 4096 x 65535 grey page of one-row strips whose counts say 4,096 bytes each while their
    offsets lie one byte apart (590 KB): its strips before its directory (every count within
    the file, as libtiff and Pillow read it whole), or ending the file (last: the counts of the
    last strips past its end, which they refuse as truncated)."""
    n = 65535
    data = bytes((i * 7) & 255 for i in range(n))
    layout = lambda at: {278: (4, [1]), 273: (4, [at + i for i in range(n)]), 279: (4, [4096] * n)}
    if not last:
        return grey_tiff(4096, n, layout(8), data)
    return grey_tiff(4096, n, layout(len(grey_tiff(4096, n, layout(0))))) + data


def huge_bmp():
    info = struct.pack('<IiiHHIIiiII', 40, 60000, 60000, 1, 24, 0, 0, 2835, 2835, 0, 0)
    data = b'\x55' * 8192
    return b'BM' + struct.pack('<IHHI', 14 + 40 + len(data), 0, 0, 54) + info + data


def empty_bmp():
    """A bitmap header of 0 x 2 pixels, its 8 bytes of pixels after it."""
    info = struct.pack('<IiiHHIIiiII', 40, 0, 2, 1, 24, 0, 8, 2835, 2835, 0, 0)
    return b'BM' + struct.pack('<IHHI', 14 + 40 + 8, 0, 0, 54) + info + b'\0' * 8


def huge_pcx():
    head = bytearray(128)
    head[0:4] = bytes([10, 5, 1, 8])
    head[4:12] = struct.pack('<HHHH', 0, 0, 59999, 59999)
    head[65] = 1
    head[66:68] = struct.pack('<H', 60000)
    head[68:70] = struct.pack('<H', 1)
    data = bytes([0xC0 | 63, 0x11]) * 4096
    return bytes(head) + data


def huge_tga():
    head = struct.pack('<BBBHHBHHHHBB', 0, 0, 3, 0, 0, 0, 0, 0, 60000, 60000, 8, 0)
    return head + b'\x40' * 8192


def huge_wbmp():
    return b'\0\0' + wbmp_int(60000) + wbmp_int(60000) + b'\xAA' * 8192


def patched_sof(jpeg):
    """A JPEG whose frame header names 60000 x 60000 pixels."""
    b = bytearray(jpeg)
    i = 2
    while i + 4 <= len(b):
        marker, length = b[i + 1], struct.unpack('>H', b[i + 2:i + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            b[i + 5:i + 9] = struct.pack('>HH', 60000, 60000)
            return bytes(b)
        i += 2 + length
    raise SystemExit('no frame header')


def patched_siz(j2k, offset):
    """A JPEG 2000 code stream (at offset in its file) whose SIZ names 60000 x 60000 pixels."""
    b = bytearray(j2k)
    siz = b.find(b'\xff\x51', offset)
    b[siz + 6:siz + 14] = struct.pack('>II', 60000, 60000)
    return bytes(b)


def scan_start(jpeg):
    i = 2
    while True:
        marker, length = jpeg[i + 1], struct.unpack('>H', jpeg[i + 2:i + 4])[0]
        if marker == 0xDA:
            return i
        i += 2 + length


def main():
    missing = [t for t in TOOLS if not shutil.which(t)]
    if missing:
        raise SystemExit('failed_loads.py: not installed: ' + ', '.join(missing))
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    lines = []

    def put(name, data, words):
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)
        lines.append('%s\t%s' % (name, words))

    def tool(args, name):
        subprocess.run(args, check=True, capture_output=True)
        with open(os.path.join(out, name), 'rb') as f:
            return f.read()

    rgb = noise('RGB')
    rgb.save(os.path.join(out, 'src.png'))
    rgb.save(os.path.join(out, 'src.ppm'))
    cut = lambda b: b[:len(b) * 6 // 10]

    png = encoded(rgb, 'PNG')
    put('data.png', cut(png), CUT)
    put('header.png', png[:20], CUT)
    put('huge.png', huge_png(), LIMIT)

    gif = encoded(noise('P'), 'GIF')
    put('data.gif', cut(gif), CUT)
    put('header.gif', gif[:13], CUT)
    put('huge.gif', huge_gif(), LIMIT)
    # ImageMagick's animation whose first frame (40 x 30) is smaller than its screen, whole and
    # cut inside that frame's data: the frame comes in on its screen, 64 wide, as the whole
    # file shows it (the cut file may as well be a one-frame GIF without its trailer).
    rgb.crop((0, 0, 40, 30)).save(os.path.join(out, 'corner.png'))
    screen = tool([CONVERT, '(', os.path.join(out, 'corner.png'), '-set', 'page', '64x48+8+4', ')',
                   '(', os.path.join(out, 'src.png'), '-set', 'page', '64x48+0+0', ')', '-loop', '0',
                   os.path.join(out, 'magick-screen.gif')], 'magick-screen.gif')
    start, end = gif_first_frame_data(screen)
    put('screen.gif', screen, WHOLE)
    put('data.screen.gif', screen[:(start + end) // 2], CUT)

    tif = encoded(rgb, 'TIFF')
    put('data.tif', cut(tif), CUT)
    rgb.save(os.path.join(out, 'pillow.tif'))
    late = tool(['tiffcp', '-c', 'none', os.path.join(out, 'pillow.tif'), os.path.join(out, 'tiffcp.tif')],
                'tiffcp.tif')
    (dir_at,) = struct.unpack('<I' if late[:2] == b'II' else '>I', late[4:8])
    assert dir_at > len(late) // 2, 'tiffcp wrote its directory first'
    put('late.tif', late[:5000], CUT)
    # TIFFs of JPEG strips cut before their directory, which lies at their end: the first
    # strip, a whole JPEG at byte 8, or a strip that needs the shared tables, is not the file.
    put('jpegstrip.tif', b'II*\0' + struct.pack('<I', 100000) + encoded(rgb, 'JPEG'), CUT)
    big = Image.new('RGB', (256, 256))
    big.putdata([(x, y, (x * y) % 256) for y in range(256) for x in range(256)])
    big.save(os.path.join(out, 'big.tif'))
    strips = tool(['tiffcp', '-c', 'jpeg', '-r', '16', os.path.join(out, 'big.tif'), os.path.join(out, 'strips.tif')],
                  'strips.tif')
    assert struct.unpack('<I', strips[4:8])[0] > len(strips) // 2 and strips[8:11] == b'\xff\xd8\xff'
    put('jpegstrips.tif', strips[:len(strips) // 2], CUT)
    put('huge.tif', huge_tiff(), LIMIT)
    # Pillow's page, directory first: its strip's count one byte past the file's end, every
    # byte of its rows there (whole), and the same cut 100 bytes inside its strip.
    put('count.tif', overstated_tiff(tif), WHOLE)
    put('data.count.tif', overstated_tiff(tif)[:-100], CUT)
    # Strips or tiles that all name the same bytes, each read from them, as libtiff and Pillow
    # read them: 33 one-row strips of 64 pixels naming 64 bytes, 40 tiles of 16 x 16 naming 256.
    put('shared.tif', grey_tiff(W, 33, {278: (4, [1]), 273: (4, [8] * 33), 279: (4, [W] * 33)},
                                bytes(range(0, 4 * W, 4))), WHOLE)
    put('sharedtiles.tif', grey_tiff(W, 160, {322: (3, [16]), 323: (3, [16]), 324: (4, [8] * 40),
                                              325: (4, [256] * 40)}, bytes(range(256))), WHOLE)
    # Strips overlapping the ones after them, whose bytes could not fill a 32nd of their page:
    # refused by the bound, cut short where their counts run past the file's end.
    put('overlap.tif', overlapping_strips(False),
        'the bytes its strips hold could fill less than a 32nd of its 4096 x 65535 pixels')
    put('overlap.cut.tif', overlapping_strips(True), CUT)

    bmp = encoded(rgb, 'BMP')
    put('data.bmp', cut(bmp), CUT)
    put('header.bmp', bmp[:20], CUT)
    put('huge.bmp', huge_bmp(), LIMIT)
    put('empty.bmp', empty_bmp(), 'its size, 0 x 2, holds no pixel')

    pcx = encoded(rgb, 'PCX')
    put('data.pcx', cut(pcx), CUT)
    put('header.pcx', pcx[:128], CUT)
    put('huge.pcx', huge_pcx(), LIMIT)
    # 256 colours after bytes a writer left past the lines: whole, and cut in the colours.
    pcx8 = encoded(noise('P'), 'PCX')
    padded = pcx8[:-769] + bytes(5) + pcx8[-769:]
    put('padded.pcx', padded, WHOLE)
    put('colours.pcx', padded[:-3], CUT)
    # Bytes after the 256 colours (the colours right after the lines, as ImageMagick reads
    # them): whole, and so is a DCX of two such pages, each ending at the next one's offset.
    put('trailing.pcx', pcx8 + b'\0', WHOLE)
    put('trailing.dcx', b'\xB1\x68\xDE\x3A' + struct.pack('<III', 16, 17 + len(pcx8), 0) + (pcx8 + b'\0') * 2, WHOLE)

    dcx = tool([CONVERT, os.path.join(out, 'src.png'), os.path.join(out, 'magick.dcx')], 'magick.dcx')
    put('data.dcx', cut(dcx), CUT)
    put('page.dcx', b'\xB1\x68\xDE\x3A' + struct.pack('<II', 100000, 0) + b'\0' * 40, CUT)
    table = b'\xB1\x68\xDE\x3A' + struct.pack('<II', 16, 0) + b'\0' * 4
    put('huge.dcx', table + huge_pcx(), LIMIT)

    ico = encoded(rgb.resize((32, 32)), 'ICO', sizes=[(32, 32)])
    put('data.ico', cut(ico), CUT)
    past = b'\0\0\1\0\1\0' + struct.pack('<BBBBHHII', 16, 16, 0, 0, 1, 32, 1128, 100000)
    put('entry.ico', past + b'\0' * 64, CUT)
    put('entry.cur', b'\0\0\2\0' + past[4:] + b'\0' * 64, CUT)

    tga = encoded(rgb, 'TGA')
    put('data.tga', cut(tga), CUT)
    put('huge.tga', huge_tga(), LIMIT)

    with open(os.path.join(out, 'src.ppm'), 'rb') as f:
        ppm = f.read()
    put('data.ppm', cut(ppm), CUT)
    put('header.ppm', ppm[:5], CUT)
    put('huge.pgm', b'P5\n60000 60000\n255\n' + b'\x40' * 8192, LIMIT)

    wbmp = tool(['sh', '-c', 'pngtopnm %s | ppmtopgm | pgmtopbm | pbmtowbmp > %s'
                 % (os.path.join(out, 'src.png'), os.path.join(out, 'netpbm.wbmp'))], 'netpbm.wbmp')
    put('data.wbmp', cut(wbmp), CUT)
    put('huge.wbmp', huge_wbmp(), LIMIT)

    jpg = encoded(rgb, 'JPEG', quality=90)
    put('header.jpg', jpg[:scan_start(jpg) - 10], CUT)
    put('huge.jpg', patched_sof(jpg), LIMIT)

    j2k = tool(['opj_compress', '-i', os.path.join(out, 'src.ppm'), '-o', os.path.join(out, 'opj.j2k')], 'opj.j2k')
    put('data.j2k', cut(j2k), CUT)
    put('header.j2k', j2k[:30], CUT)
    put('huge.j2k', patched_siz(j2k, 0), LIMIT)
    jp2 = tool(['opj_compress', '-i', os.path.join(out, 'src.ppm'), '-o', os.path.join(out, 'opj.jp2')], 'opj.jp2')
    put('data.jp2', cut(jp2), CUT)
    put('header.jp2', jp2[:60], CUT)
    put('mark.jp2', jp2[:8], CUT)  # its signature box cut after the mark
    put('huge.jp2', patched_siz(jp2, 0), LIMIT)

    raw = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'codecs', 'raw', 'camraw_fixtures.py')
    nef = tool([sys.executable, raw, 'picture', os.path.join(out, 'picture.nef')], 'picture.nef')
    put('data.nef', cut(nef), CUT)
    # A Canon CIFF file's header alone: its heap is cut away.
    put('header.crw', b'II\x1a\0\0\0HEAPCCDR', CUT)

    with open(os.path.join(out, 'manifest.txt'), 'w') as f:
        f.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
