"""Pillow's reading of JPEG 2000 and PNM files for the JPEG 2000 tests: each file's pixels
as grey ("L") or RGB bytes in FILE.pil, and its mode and size on a line of standard
output."""
import sys

from PIL import Image


def raw(path):
    im = Image.open(path)
    im.load()
    mode = 'L' if im.mode in ('1', 'L') else 'RGB'
    open(path + '.pil', 'wb').write(im.convert(mode).tobytes())
    print(mode, im.size[0], im.size[1])


if __name__ == '__main__':
    if sys.argv[1] == 'raw':
        for path in sys.argv[2:]:
            raw(path)
    else:
        sys.exit('unknown command ' + sys.argv[1])
