"""Independent checks of the PCX and DCX tests: Pillow, ImageMagick, netpbm and ffmpeg write
the files our reader is given, and Pillow, ImageMagick and netpbm decode the files our writer
made.

    pcx_tool.py make DIR           fixtures: NAME.pcx and Pillow's decode NAME.rgb
    pcx_tool.py padded FILE        Pillow's 8-bit file with bytes between lines and colours
    pcx_tool.py trailing DIR       Pillow's 64 x 48 8-bit file (trail.pcx, its decode trail.rgb)
                                   with bytes after its colours (trail1.pcx: a zero byte,
                                   trail5.pcx: five), and ImageMagick's decodes of those
                                   (trail1.im.rgb, trail5.im.rgb)
    pcx_tool.py decode FILE OUT    Pillow's decode of FILE (every frame) as RGB bytes
    pcx_tool.py imdecode FILE OUT  ImageMagick's decode of FILE as RGB bytes
    pcx_tool.py pnmdecode FILE OUT netpbm's (pcxtoppm) decode of FILE as RGB bytes
    pcx_tool.py frames FILE        Pillow's frame count and size of each frame, as JSON
"""
import io
import json
import subprocess
import sys

from PIL import Image


def source(w=37, h=23):
    im = Image.new('RGB', (w, h))
    px = []
    for y in range(h):
        for x in range(w):
            if x < 12:
                k = (x // 3 + y // 4) % 6
                px.append(((k * 53) % 256, (k * 97) % 256, (255 - k * 31) % 256))
            else:
                px.append((x * 255 // (w - 1), y * 255 // (h - 1), (x * y) % 256))
    im.putdata(px)
    return im


def planar16(path, w=32, h=5):
    """A 16-colour file of four 1-bit planes, run-length coded, index = (x + 3y) mod 16."""
    bpl = ((w + 7) // 8 + 1) & ~1
    pal = bytes(c for i in range(16) for c in ((i * 16) % 256, (255 - i * 15) % 256, (i * 40) % 256))
    head = bytearray(128)
    head[0:4] = bytes([10, 5, 1, 1])
    head[8:10] = (w - 1).to_bytes(2, 'little')
    head[10:12] = (h - 1).to_bytes(2, 'little')
    head[12:14] = (150).to_bytes(2, 'little')
    head[14:16] = (150).to_bytes(2, 'little')
    head[16:64] = pal
    head[65] = 4
    head[66:68] = bpl.to_bytes(2, 'little')
    head[68:70] = (1).to_bytes(2, 'little')
    data = bytearray()
    for y in range(h):
        for p in range(4):
            line = bytearray(bpl)
            for x in range(w):
                if ((x + 3 * y) % 16 >> p) & 1:
                    line[x >> 3] |= 0x80 >> (x & 7)
            for b in line:
                data += bytes([0xC1, b])
    with open(path, 'wb') as f:
        f.write(bytes(head) + bytes(data))


def padded(path):
    """Pillow's 8-bit file with 7 bytes between its lines and its 256 colours (after their 12)."""
    b = io.BytesIO()
    source().convert('P', palette=Image.ADAPTIVE, colors=200).save(b, 'PCX')
    b = b.getvalue()
    with open(path, 'wb') as f:
        f.write(b[:-769] + bytes(7) + b[-769:])


def trailing(d):
    b = io.BytesIO()
    source(64, 48).convert('P', palette=Image.ADAPTIVE, colors=256).save(b, 'PCX')
    b = b.getvalue()
    for name, more in (('trail', b''), ('trail1', b'\0'), ('trail5', b'\0\x0c\x01\x02\x03')):
        with open(d + name + '.pcx', 'wb') as f:
            f.write(b + more)
    with open(d + 'trail.rgb', 'wb') as f:
        f.write(decode(d + 'trail.pcx'))
    for name in ('trail1', 'trail5'):
        with open(d + name + '.im.rgb', 'wb') as f:
            f.write(imdecode(d + name + '.pcx'))


def decode(path):
    im = Image.open(path)
    out = b''
    for i in range(getattr(im, 'n_frames', 1)):
        im.seek(i)
        out += im.convert('RGB').tobytes()
    return out


def imdecode(path):
    return subprocess.run(['convert', path + '[0]', '-depth', '8', 'rgb:-'], check=True,
                          stdout=subprocess.PIPE).stdout


def pnmdecode(path):
    ppm = subprocess.run(['pcxtoppm', path], check=True, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL).stdout
    return Image.open(io.BytesIO(ppm)).convert('RGB').tobytes()


def make(d):
    src = source()
    src.save(d + 'src.png')
    src.convert('1').save(d + 'pil_1.pcx')
    src.convert('L').save(d + 'pil_L.pcx')
    src.convert('P', palette=Image.ADAPTIVE, colors=200).save(d + 'pil_P.pcx')
    src.save(d + 'pil_RGB.pcx')
    subprocess.run(['convert', d + 'src.png', '-type', 'Palette', d + 'im_8.pcx'], check=True)
    subprocess.run(['convert', d + 'src.png', '-type', 'TrueColor', d + 'im_24.pcx'], check=True)
    planar16(d + 'planar16.pcx')
    src.convert('P', palette=Image.ADAPTIVE, colors=200).convert('RGB').save(d + 'src.ppm')
    with open(d + 'np_8.pcx', 'wb') as f:
        subprocess.run(['ppmtopcx', '-8bit', d + 'src.ppm'], check=True, stdout=f, stderr=subprocess.DEVNULL)
    subprocess.run(['ffmpeg', '-v', 'error', '-y', '-i', d + 'src.png', '-pix_fmt', 'pal8', d + 'ff_8.pcx'], check=True)
    padded(d + 'pil_P_pad.pcx')
    for name in ('pil_1', 'pil_L', 'pil_P', 'pil_RGB', 'im_8', 'im_24', 'planar16', 'np_8', 'ff_8', 'pil_P_pad'):
        with open(d + name + '.rgb', 'wb') as f:
            f.write(decode(d + name + '.pcx'))


def frames(path):
    im = Image.open(path)
    sizes = []
    for i in range(im.n_frames):
        im.seek(i)
        sizes.append(list(im.size))
    print(json.dumps({'n_frames': im.n_frames, 'sizes': sizes, 'format': im.format}))


if __name__ == '__main__':
    cmd = sys.argv[1]
    if cmd == 'make':
        make(sys.argv[2])
    elif cmd in ('decode', 'imdecode', 'pnmdecode'):
        data = {'decode': decode, 'imdecode': imdecode, 'pnmdecode': pnmdecode}[cmd](sys.argv[2])
        with open(sys.argv[3], 'wb') as f:
            f.write(data)
    elif cmd == 'trailing':
        trailing(sys.argv[2])
    elif cmd == 'padded':
        padded(sys.argv[2])
    elif cmd == 'frames':
        frames(sys.argv[2])
