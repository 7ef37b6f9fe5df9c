"""Independent side of the multi-image I/O tests: Pillow writes the animations our
loader is given and reads back the animations our writer made."""
import json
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
    elif sys.argv[1] == 'dump':
        dump(sys.argv[2], sys.argv[3])
    else:
        sys.exit('unknown command')
