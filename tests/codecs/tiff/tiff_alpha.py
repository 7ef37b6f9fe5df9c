#!/usr/bin/python3
"""Makes TIFF pages with alpha: associated (premultiplied) and unassociated, 8 and 16 bits,
colour and grey, written by ImageMagick and put through tiffcp's compressions and byte
orders, with the unpremultiplied pixels an outside reader gives for each.

Usage: tiff_alpha.py OUTDIR. Writes OUTDIR/manifest.txt, one case a line:
  name tolerance reference
and name.tif and name.rgba (width x height RGBA bytes). The reference is Pillow where it
reads the page (8-bit RGBA; ImageMagick gives the same bytes), else ImageMagick: Pillow
reads no grey page with associated alpha and restores 16-bit colours from their high bytes
only. ImageMagick rounds 16-bit samples to 8 bits where the reader takes the high byte:
those cases allow 1."""
import os
import shutil
import subprocess
import sys

from PIL import Image

W, H = 37, 23
# ImageMagick, found on the path; without it the script stops and says so.
CONVERT = shutil.which('convert') or sys.exit('ImageMagick\'s convert is not on the path: install imagemagick')


def source(path):
    """Colours and alpha that vary over the page, with fully transparent and opaque pixels."""
    im = Image.new('RGBA', (W, H))
    im.putdata([((x * 7 + y * 3) % 256, (x * 5 + 40) % 256, (y * 11) % 256,
                 0 if x == 0 else 255 if x == W - 1 else (x * 13 + y * 17) % 256)
                for y in range(H) for x in range(W)])
    im.save(path)


LAYOUTS = [
    # name, convert options
    ('rgba8_assoc', ['-depth', '8', '-define', 'tiff:alpha=associated']),
    ('rgba8_unassoc', ['-depth', '8', '-define', 'tiff:alpha=unassociated']),
    ('rgba16_assoc', ['-depth', '16', '-define', 'tiff:alpha=associated']),
    ('rgba16_unassoc', ['-depth', '16', '-define', 'tiff:alpha=unassociated']),
    ('greya8_assoc', ['-colorspace', 'Gray', '-depth', '8', '-define', 'tiff:alpha=associated']),
]

VARIANTS = [
    ('none', ['-c', 'none']),
    ('lzw', ['-c', 'lzw']),
    ('packbits_mm', ['-c', 'packbits', '-B']),
]


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    src = os.path.join(out, 'src.png')
    source(src)
    lines = []
    for layout, opts in LAYOUTS:
        base = os.path.join(out, layout + '_im.tif')
        subprocess.run([CONVERT, src] + opts + ['-compress', 'None', base], check=True)
        for variant, args in VARIANTS:
            name = '%s_%s' % (layout, variant)
            path = os.path.join(out, name + '.tif')
            subprocess.run(['tiffcp'] + args + [base, path], check=True)
            if layout.startswith('rgba8'):
                px = Image.open(path).convert('RGBA').tobytes()
                ref, tol = 'pillow', 0
            else:
                rgba = os.path.join(out, name + '.magick')
                subprocess.run([CONVERT, path, '-depth', '8', 'rgba:' + rgba], check=True)
                with open(rgba, 'rb') as f:
                    px = f.read()
                ref, tol = 'imagemagick', 1 if '16' in layout else 0
            assert len(px) == W * H * 4
            with open(os.path.join(out, name + '.rgba'), 'wb') as f:
                f.write(px)
            lines.append('%s %d %s' % (name, tol, ref))
    with open(os.path.join(out, 'manifest.txt'), 'w') as f:
        f.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
