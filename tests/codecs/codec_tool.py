"""Independent checks for the codec tests: Pillow and Python's zlib read what our code
wrote, and write the fixtures our readers are given."""
import json
import struct
import sys
import zlib

from PIL import Image, PngImagePlugin


def chunks(path):
    data = open(path, 'rb').read()
    assert data[:8] == b'\x89PNG\r\n\x1a\n'
    pos, out = 8, []
    while pos < len(data):
        n, kind = struct.unpack('>I4s', data[pos:pos + 8])
        out.append((kind.decode('latin-1'), data[pos + 8:pos + 8 + n]))
        pos += 12 + n
    return out


def png_info(path, raw_out):
    im = Image.open(path)
    im.load()
    info = {'mode': im.mode, 'size': list(im.size),
            'dpi': [round(v) for v in im.info['dpi']] if 'dpi' in im.info else None,
            'text': {k: v for k, v in getattr(im, 'text', {}).items()},
            'interlace': im.info.get('interlace', 0),
            'chunks': [k for k, _ in chunks(path)]}
    cs = chunks(path)
    ihdr = [d for k, d in cs if k == 'IHDR'][0]
    w, h, depth, ctype, _, _, inter = struct.unpack('>IIBBBBB', ihdr)
    info['depth'], info['ctype'] = depth, ctype
    if inter == 0:
        raw = zlib.decompress(b''.join(d for k, d in cs if k == 'IDAT'))
        bpp = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[ctype] * depth
        stride = (w * bpp + 7) // 8
        info['filters'] = sorted({raw[r * (stride + 1)] for r in range(h)})
    open(raw_out, 'wb').write(im.convert('RGBA').tobytes())
    print(json.dumps(info))


def make_fixtures(d):
    w, h = 7, 5
    rgb = Image.new('RGB', (w, h))
    rgb.putdata([((x * 37) % 256, (y * 51) % 256, (x * y * 13) % 256) for y in range(h) for x in range(w)])
    rgba = rgb.copy()
    rgba.putalpha(Image.new('L', (w, h)))
    rgba.putalpha(Image.frombytes('L', (w, h), bytes((i * 7) % 256 for i in range(w * h))))
    rgba.save(d + 'rgba8.png')
    # 16-bit RGBA: Pillow writes it from raw big-endian samples.
    samples = []
    for y in range(h):
        for x in range(w):
            samples += [x * 9000 + 1, y * 12000 + 2, 40000 + x * y, 65535 - x * 1000]
    raw16 = struct.pack('>%dH' % len(samples), *samples)
    write_png_raw(d + 'rgba16.png', w, h, 16, 6, raw16, w * 8)
    pal = rgb.convert('P', palette=Image.ADAPTIVE, colors=16)
    pal.save(d + 'pal8.png', dpi=(300, 300))
    gray = rgb.convert('L')
    gray.save(d + 'gray8.png')
    pinfo = PngImagePlugin.PngInfo()
    pinfo.add_text('Title', 'Lineshift')
    pinfo.add_text('Author', 'Tests')
    rgb.save(d + 'rgb_text.png', pnginfo=pinfo)
    # 1-bit palette of two colours.
    one = Image.new('P', (w, h))
    one.putpalette([200, 10, 10, 10, 10, 200])
    one.putdata([(x + y) % 2 for y in range(h) for x in range(w)])
    one.save(d + 'pal1.png', bits=1)
    # pHYs 11811 pixels per metre, written by hand.
    write_png_raw(d + 'phys.png', 1, 1, 8, 0, b'\x80', 1, phys=(11811, 11811))
    write_png_raw(d + 'nophys.png', 1, 1, 8, 0, b'\x80', 1)
    # 4-bit grey.
    write_png_raw(d + 'gray4.png', 2, 1, 4, 0, bytes([0x3F]), 1)
    rgb.save(d + 'rgb24.bmp')
    rgba.save(d + 'rgba32.bmp')
    pal.save(d + 'pal8.bmp')
    bw = Image.new('1', (w, h))
    bw.putdata([255 if (x + y) % 2 else 0 for y in range(h) for x in range(w)])
    bw.save(d + 'bw1.bmp')
    # Adam7 files, which Pillow does not write.
    write_png_raw(d + 'rgb_interlaced.png', w, h, 8, 2, rgb.tobytes(), w * 3, adam7=True)
    write_png_raw(d + 'rgba_interlaced.png', w, h, 8, 6, rgba.tobytes(), w * 4, adam7=True)
    write_png_raw(d + 'pal8_interlaced.png', w, h, 8, 3, pal.tobytes(), w, adam7=True,
                  plte=bytes(pal.getpalette()[:48]))
    for name in ('rgb24.bmp', 'pal8.bmp', 'bw1.bmp', 'rgba_interlaced.png', 'rgba8.png', 'rgba16.png', 'pal8.png', 'gray8.png',
                 'rgb_text.png', 'rgb_interlaced.png', 'pal1.png', 'pal8_interlaced.png', 'gray4.png'):
        im = Image.open(d + name)
        open(d + name + '.rgba', 'wb').write(im.convert('RGBA').tobytes())


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def write_png_raw(path, w, h, depth, ctype, rows, stride, phys=None, adam7=False, plte=None):
    def chunk(kind, data):
        c = struct.pack('>I', len(data)) + kind + data
        return c + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)
    if adam7:
        # Byte-sized pixels only.
        px = stride // w
        raw = b''
        for x0, y0, dx, dy in ADAM7:
            for y in range(y0, h, dy):
                line = b''.join(rows[y * stride + x * px:y * stride + (x + 1) * px] for x in range(x0, w, dx))
                if line:
                    raw += b'\x00' + line
    else:
        raw = b''.join(b'\x00' + rows[r * stride:(r + 1) * stride] for r in range(h))
    out = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, depth, ctype, 0, 0,
                                                               1 if adam7 else 0))
    if plte:
        out += chunk(b'PLTE', plte)
    if phys:
        out += chunk(b'pHYs', struct.pack('>IIB', phys[0], phys[1], 1))
    out += chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')
    open(path, 'wb').write(out)


if __name__ == '__main__':
    cmd = sys.argv[1]
    if cmd == 'inflate':
        open(sys.argv[3], 'wb').write(zlib.decompress(open(sys.argv[2], 'rb').read()))
    elif cmd == 'deflate':
        open(sys.argv[3], 'wb').write(zlib.compress(open(sys.argv[2], 'rb').read(), int(sys.argv[4])))
    elif cmd == 'png':
        png_info(sys.argv[2], sys.argv[3])
    elif cmd == 'fixtures':
        make_fixtures(sys.argv[2])
