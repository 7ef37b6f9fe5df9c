"""Independent side of the multi-image I/O tests: Pillow writes the animations our
loader is given and reads back the animations our writer made."""
import json
import struct
import sys

from PIL import Image


def make_moving(path):
    """Five frames of a 40x30 animation: a box that moves over a plain background, so
    that Pillow stores each frame as a smaller rectangle at an offset, with disposal 2.
    Delays 0, 70, 0, 130 and 40 ms."""
    pal = [v for i in range(256) for v in ((i * 37 + 11) & 255, (i * 91 + 5) & 255, (255 - i * 13) & 255)]
    pal[0:3] = [0, 0, 0]  # the background Pillow measures each frame against
    frames = []
    for k in range(5):
        im = Image.new('P', (40, 30), 0)
        im.putpalette(pal)
        for y in range(6 + k, 16 + k):
            for x in range(4 + 6 * k, 14 + 6 * k):
                im.putpixel((x, y), 10 + (x * 3 + y * 5 + k * 17) % 50)
        frames.append(im)
    frames[0].save(path, save_all=True, append_images=frames[1:], duration=[0, 70, 0, 130, 40],
                   loop=0, disposal=2, optimize=False)


def make_stills(folder):
    """Still GIFs with a transparent colour: index 0, index 5, interlaced (index 3), and a
    12x10 frame at (5, 4) of a 24x20 screen (index 2). Pillow writes every frame at the
    screen's corner, so the last one has its screen and place set in the bytes after."""
    def still(w, h):
        im = Image.new('P', (w, h))
        im.putpalette([v for i in range(256) for v in ((i * 37) & 255, (i * 91) & 255, (i * 13) & 255)])
        im.putdata([((x * 7 + y * 3) // 5) % 8 for y in range(h) for x in range(w)])
        return im
    still(24, 12).save(folder + '/index0.gif', transparency=0)
    still(24, 12).save(folder + '/index5.gif', transparency=5)
    still(20, 20).save(folder + '/interlaced.gif', transparency=3, interlace=True)
    small = folder + '/offset.gif'
    still(12, 10).save(small, transparency=2)
    b = bytearray(open(small, 'rb').read())
    struct.pack_into('<HH', b, 6, 24, 20)
    at = b.index(b'\x2c', 13 + (3 << ((b[10] & 7) + 1)))
    struct.pack_into('<HH', b, at + 1, 5, 4)
    open(small, 'wb').write(bytes(b))


def dump(path, raw_out):
    """Frame count, loop, durations and every composited frame as RGBA rows."""
    im = Image.open(path)
    info = {'frames': im.n_frames, 'loop': im.info.get('loop'), 'size': list(im.size), 'durations': []}
    with open(raw_out, 'wb') as out:
        for i in range(im.n_frames):
            im.seek(i)
            info['durations'].append(im.info.get('duration'))
            out.write(im.convert('RGBA').tobytes())
    print(json.dumps(info))


if __name__ == '__main__':
    if sys.argv[1] == 'make_moving':
        make_moving(sys.argv[2])
    elif sys.argv[1] == 'make_stills':
        make_stills(sys.argv[2])
    elif sys.argv[1] == 'dump':
        dump(sys.argv[2], sys.argv[3])
    else:
        sys.exit('unknown command')
