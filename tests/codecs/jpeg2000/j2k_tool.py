"""Pillow for the JPEG 2000 tests. raw FILE...: each file's pixels as grey ("L") or RGB
bytes in FILE.pil, and its mode and size on a line of standard output. write SRC DST: SRC
(a PNM file) written by Pillow as a lossy, tiled JPEG 2000 file or code stream (by DST's
ending)."""
import sys

from PIL import Image


def raw(path):
    im = Image.open(path)
    im.load()
    mode = 'L' if im.mode in ('1', 'L') else 'RGB'
    open(path + '.pil', 'wb').write(im.convert(mode).tobytes())
    print(mode, im.size[0], im.size[1])


def write(src, dst):
    Image.open(src).save(dst, irreversible=True, quality_mode='rates', quality_layers=[12, 4],
                         tile_size=(32, 24), progression='RPCL', num_resolutions=3)


if __name__ == '__main__':
    if sys.argv[1] == 'raw':
        for path in sys.argv[2:]:
            raw(path)
    elif sys.argv[1] == 'write':
        write(sys.argv[2], sys.argv[3])
    else:
        sys.exit('unknown command ' + sys.argv[1])
