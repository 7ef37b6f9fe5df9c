"""Independent decoder and fixture maker for the TGA, PXM, WBMP and raw-pixel tests:
Pillow reads what our code wrote (as RGBA bytes) and writes the files our readers are
given."""
import os
import sys

from PIL import Image


def rgba(path, out):
    """Decodes path with Pillow; writes its RGBA bytes to out, prints mode and size."""
    im = Image.open(path)
    im.load()
    mode = im.mode
    open(out, 'wb').write(im.convert('RGBA').tobytes())
    print(mode, im.size[0], im.size[1])


def rgba_each(out, paths):
    """rgba for every path, into out/0.rgba, out/1.rgba...: a line each, "- 0 0" for a
    file Pillow does not read."""
    for i, path in enumerate(paths):
        try:
            rgba(path, os.path.join(out, '%d.rgba' % i))
        except Exception:
            print('- 0 0')


def samples16(path, out):
    """16-bit samples of a PPM/PGM as Pillow reads them, big-endian, 3 a pixel."""
    im = Image.open(path)
    im.load()
    if im.mode in ('I;16', 'I;16B', 'I'):
        data = [min(v, 65535) for v in im.getdata()]
        open(out, 'wb').write(b''.join(v.to_bytes(2, 'big') for v in data))
    else:
        open(out, 'wb').write(im.convert('RGB').tobytes())
    print(im.mode, im.size[0], im.size[1])


def pattern(w, h):
    return [((x * 37 + y * 3) % 256, (y * 51) % 256, (x * y * 13 + 7) % 256) for y in range(h) for x in range(w)]


def fixtures(d):
    w, h = 9, 6
    rgb = Image.new('RGB', (w, h))
    rgb.putdata(pattern(w, h))
    # Runs for the run-length forms.
    for x in range(4):
        rgb.putpixel((x, 2), (10, 20, 30))
    rgba = rgb.copy()
    rgba.putalpha(Image.frombytes('L', (w, h), bytes((i * 29) % 256 for i in range(w * h))))
    gray = rgb.convert('L')
    pal = rgb.convert('P', palette=Image.ADAPTIVE, colors=12)
    for name, im in (('rgb', rgb), ('rgba', rgba), ('l', gray), ('p', pal)):
        im.save(d + name + '_raw.tga', compression=None)
        im.save(d + name + '_rle.tga', compression='tga_rle')
        im.convert('RGBA').save(d + name + '.png')
    rgb.save(d + 'pillow.ppm')
    gray.save(d + 'pillow.pgm')
    rgb.convert('1').save(d + 'pillow.pbm')
    rgb.convert('1').convert('RGBA').save(d + 'pillow_pbm.png')


if __name__ == '__main__':
    cmd = sys.argv[1]
    if cmd == 'rgba':
        rgba(sys.argv[2], sys.argv[3])
    elif cmd == 'rgba_each':
        rgba_each(sys.argv[2], sys.argv[3:])
    elif cmd == 'samples16':
        samples16(sys.argv[2], sys.argv[3])
    elif cmd == 'fixtures':
        fixtures(sys.argv[2])
    else:
        sys.exit('unknown command ' + cmd)
