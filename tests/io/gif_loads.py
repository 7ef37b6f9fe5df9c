#!/usr/bin/python3
"""GIF files for the tests of the GIF loads, made by Pillow, gifsicle, ImageMagick and ffmpeg,
and Pillow's reading of them.

  gif_loads.py cut DIR      screen.gif: gifsicle's two looping frames on a 6 x 4 screen, the
                            first 3 x 2 at (2, 1); plain.gif: the same without the looping
                            block; trans.gif: Pillow's three looping 6 x 4 frames with
                            transparent pixels; still.gif: gifsicle's one 3 x 2 frame at (2, 1)
                            on a 6 x 4 screen; tstill.gif: Pillow's one 6 x 4 frame with
                            transparent pixels
  gif_loads.py rgba FILE    frame 0 of FILE as Pillow shows it: "<w> <h> <RGBA bytes in hex>"
  gif_loads.py tools DIR    animations of many frames as the usual tools make them, and a line
                            "<name> <frames>" for each in DIR/manifest.txt
  gif_loads.py long DIR     long animations of a small change on a large white screen, Pillow's
                            frames optimised by gifsicle -O2: dot.gif (a pixel blinking on
                            2048 x 2048, 250 frames), caret.gif (a 2 x 20 caret on 3840 x 2160,
                            130 frames), square.gif (a 4 x 4 square on 2560 x 1440, 300 frames);
                            beside each, <name>.txt: "<w> <h> <frames>", then for each frame as
                            Pillow composes it a line of its pixels that are not opaque white,
                            "<count>" and "<x> <y> <r> <g> <b> <a>" for each
"""
import concurrent.futures
import os
import subprocess
import sys

import numpy
from PIL import Image, ImageDraw

PALETTE = [0, 0, 0, 255, 0, 0, 0, 200, 0, 0, 0, 255, 255, 255, 0, 255, 255, 255] + [0] * 750


def indexed(size, data):
    im = Image.new('P', size)
    im.putpalette(PALETTE)
    im.putdata(data)
    return im


def run(*args):
    subprocess.run(args, check=True, capture_output=True)


def cut_files(out):
    small = os.path.join(out, 'small.gif')
    large = os.path.join(out, 'large.gif')
    indexed((3, 2), [1, 2, 3, 4, 5, 1]).save(small)
    indexed((6, 4), [(i * 7) % 6 for i in range(24)]).save(large)
    run('gifsicle', '--loopcount=forever', '--logical-screen', '6x4', '--position', '2,1', small, '--position',
        '0,0', large, '-o', os.path.join(out, 'screen.gif'))
    run('gifsicle', '--logical-screen', '6x4', '--position', '2,1', small, '--position', '0,0', large,
        '-o', os.path.join(out, 'plain.gif'))
    run('gifsicle', '--logical-screen', '6x4', '--position', '2,1', small, '-o', os.path.join(out, 'still.gif'))
    frames = []
    for k in range(3):
        im = Image.new('RGBA', (6, 4), (0, 0, 0, 0))
        for y in range(4):
            for x in range(6):
                if (x + y + k) % 3:
                    im.putpixel((x, y), (40 * x, 60 * y, 90 * k, 255))
        frames.append(im)
    frames[0].save(os.path.join(out, 'trans.gif'), save_all=True, append_images=frames[1:], duration=100, loop=0,
                   disposal=2)
    frames[1].save(os.path.join(out, 'tstill.gif'))


def tools(out):
    lines = []

    def made(name):
        with Image.open(os.path.join(out, name)) as im:
            lines.append('%s %d' % (name, im.n_frames))

    # ffmpeg: a still picture for 30 frames (a 1 x 1 frame for each after the first), and
    # moving test bars; gifsicle's smallest coding of the bars.
    run('ffmpeg', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=red:s=1920x1080:d=1.2', '-r', '25',
        os.path.join(out, 'ffmpeg-still.gif'))
    made('ffmpeg-still.gif')
    run('ffmpeg', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=s=320x240:d=1.2', '-r', '25',
        os.path.join(out, 'ffmpeg-bars.gif'))
    made('ffmpeg-bars.gif')
    run('gifsicle', '-O3', os.path.join(out, 'ffmpeg-bars.gif'), '-o', os.path.join(out, 'gifsicle-bars.gif'))
    made('gifsicle-bars.gif')
    # Pillow and ImageMagick: a dot crossing a white screen, each frame coded as its change.
    dots = []
    for k in range(20):
        im = Image.new('RGB', (960, 540), (255, 255, 255))
        ImageDraw.Draw(im).rectangle([k * 40, 250, k * 40 + 3, 253], fill=(0, 0, 0))
        dots.append(im)
    dots[0].save(os.path.join(out, 'pillow-dot.gif'), save_all=True, append_images=dots[1:], duration=40, loop=0,
                 optimize=True)
    made('pillow-dot.gif')
    names = []
    for k in range(20):
        names.append(os.path.join(out, 'dot%02d.png' % k))
        im = Image.new('RGB', (320, 180), (255, 255, 255))
        ImageDraw.Draw(im).rectangle([k * 10, 80, k * 10 + 3, 83], fill=(0, 0, 0))
        im.save(names[-1])
    run('convert', '-delay', '4', *names, '-layers', 'Optimize', os.path.join(out, 'magick-dot.gif'))
    made('magick-dot.gif')
    with open(os.path.join(out, 'manifest.txt'), 'w') as f:
        f.write('\n'.join(lines) + '\n')


# name: screen size, frames, the box drawn black on even frames (left, top, right, bottom)
LONG = {
    'dot': ((2048, 2048), 250, (1000, 1000, 1000, 1000)),
    'caret': ((3840, 2160), 130, (1900, 1070, 1901, 1089)),
    'square': ((2560, 1440), 300, (1200, 700, 1203, 703)),
}


def long_animation(out, name):
    size, count, box = LONG[name]

    def frame(k):
        im = Image.new('P', size, 1)
        im.putpalette([0, 0, 0, 255, 255, 255])
        if k % 2 == 0:
            ImageDraw.Draw(im).rectangle(box, fill=0)
        return im

    # Pillow's two frames, shown in turn by gifsicle: the bytes Pillow's whole animation
    # gives after gifsicle -O2, without Pillow holding every frame of it at once.
    made = os.path.join(out, name + '-pillow.gif')
    frame(0).save(made, save_all=True, append_images=[frame(1)], duration=40, loop=0)
    gif = os.path.join(out, name + '.gif')
    run('gifsicle', '-O2', made, *['#%d' % (k % 2) for k in range(count)], '-o', gif)
    os.remove(made)
    lines = []
    with Image.open(gif) as im:
        lines.append('%d %d %d' % (im.size[0], im.size[1], im.n_frames))
        for k in range(im.n_frames):
            im.seek(k)
            shown = im if im.mode in ('RGB', 'RGBA') else im.convert('RGBA')
            a = numpy.asarray(shown)
            bands = a.shape[2]
            where = numpy.unique(numpy.flatnonzero(a.reshape(-1) != 255) // bands)
            words = [str(len(where))]
            for i in where:
                y, x = divmod(int(i), size[0])
                p = [int(v) for v in a[y, x]] + ([255] if bands == 3 else [])
                words += [str(x), str(y)] + [str(v) for v in p]
            lines.append(' '.join(words))
    with open(os.path.join(out, name + '.txt'), 'w') as f:
        f.write('\n'.join(lines) + '\n')


def long_animations(out):
    with concurrent.futures.ProcessPoolExecutor(len(LONG)) as pool:
        for done in [pool.submit(long_animation, out, name) for name in LONG]:
            done.result()


def main():
    what, where = sys.argv[1], sys.argv[2]
    if what == 'rgba':
        with Image.open(where) as im:
            im.seek(0)
            frame = im.convert('RGBA')
            print(frame.size[0], frame.size[1], frame.tobytes().hex())
        return
    os.makedirs(where, exist_ok=True)
    if what == 'cut':
        cut_files(where)
    elif what == 'long':
        long_animations(where)
    else:
        tools(where)


if __name__ == '__main__':
    main()
