"""Independent decoders and encoders for the image-file interop tests: Pillow and
ImageMagick turn a file into raw RGBA (a "width height" line, then the bytes), and
write the fixtures our readers are compared on."""
import os
import subprocess
import sys

from PIL import Image


def write_raw(path, w, h, data):
    with open(path, 'wb') as f:
        f.write(b'%d %d\n' % (w, h))
        f.write(data)


def pillow_rgba(src, out, frame=0):
    im = Image.open(src)
    if frame:
        im.seek(frame)
    im.load()
    # 16-bit grey by its high byte, as 8-bit readers keep it.
    if im.mode in ('I;16', 'I;16B', 'I;16L', 'I'):
        im = Image.frombytes('L', im.size, bytes((v >> 8) & 0xFF for v in im.getdata()))
    write_raw(out, im.size[0], im.size[1], im.convert('RGBA').tobytes())


def magick_rgba(src, out):
    w, h = subprocess.check_output(['identify', '-format', '%w %h\\n', src]).split(b'\n')[0].split()
    data = subprocess.check_output(['convert', src + '[0]', '-depth', '8', 'rgba:-'])
    write_raw(out, int(w), int(h), data)


def each(out, tool, srcs):
    """The tool's decode of every source, into out/0.raw, out/1.raw...; none for a source
    it does not read."""
    for i, src in enumerate(srcs):
        try:
            (pillow_rgba if tool == 'pillow' else magick_rgba)(src, os.path.join(out, '%d.raw' % i))
        except Exception:
            pass


def pattern(w, h, alpha=False):
    im = Image.new('RGBA' if alpha else 'RGB', (w, h))
    px = []
    for y in range(h):
        for x in range(w):
            c = ((x * 37 + y * 3) % 256, (y * 51 + x) % 256, (x * y * 13) % 256)
            px.append(c + (((x * 29 + y * 17) % 256),) if alpha else c)
    im.putdata(px)
    return im


def pillow_fixtures(d):
    """BMP files Pillow writes: 1, 4 (as P), 8, 24 and 32 bits."""
    rgb = pattern(9, 5)
    rgb.save(d + '/pil_rgb24.bmp')
    pattern(9, 5, True).save(d + '/pil_rgba32.bmp')
    rgb.convert('P', palette=Image.ADAPTIVE, colors=200).save(d + '/pil_pal8.bmp')
    rgb.convert('L').save(d + '/pil_grey8.bmp')
    rgb.convert('1').save(d + '/pil_bw1.bmp')


def icon_sources(d):
    """PNG sources for icotool: sizes 16, 32, 48 at depths 1, 4, 8 and 32, with as many
    colours as the depth holds and a transparent corner."""
    for depth in (1, 4, 8, 32):
        for size in (16, 32, 48):
            im = Image.new('RGBA', (size, size))
            px = []
            for y in range(size):
                for x in range(size):
                    if depth == 1:
                        c = (255, 255, 255) if (x // 3 + y // 2) % 2 else (0, 0, 0)
                    elif depth == 4:
                        k = (x // 4 + y // 4) % 15
                        c = ((k * 17) % 256, (k * 53) % 256, (k * 97) % 256)
                    else:
                        c = ((x // 3) * 16 % 256, (y // 3) * 16 % 256, 0) if depth == 8 else ((x * 5) % 256, (y * 5) % 256, ((x + y) * 3) % 256)
                    a = 0 if x < 4 and y < 4 else 255
                    if depth == 32 and a:
                        a = 128 + (x * 7 + y) % 128
                    px.append(c + (a,))
            im.putdata(px)
            im.save('%s/src_%d_%d.png' % (d, size, depth))


if __name__ == '__main__':
    cmd = sys.argv[1]
    if cmd == 'pillow':
        pillow_rgba(sys.argv[2], sys.argv[3], int(sys.argv[4]) if len(sys.argv) > 4 else 0)
    elif cmd == 'magick':
        magick_rgba(sys.argv[2], sys.argv[3])
    elif cmd == 'each':
        each(sys.argv[2], sys.argv[3], sys.argv[4:])
    elif cmd == 'pattern':
        pattern(int(sys.argv[3]), int(sys.argv[4]), sys.argv[5] == '1').save(sys.argv[2])
    elif cmd == 'iconsrc':
        icon_sources(sys.argv[2])
    elif cmd == 'pilbmp':
        pillow_fixtures(sys.argv[2])
    else:
        sys.exit('unknown command ' + cmd)
