"""Pillow for the JPEG 2000 tests. raw FILE...: each file's pixels as grey ("L") or RGB
bytes in FILE.pil, and its mode and size on a line of standard output. write SRC DST: SRC
(a PNM file) written by Pillow as a lossy, tiled JPEG 2000 file or code stream (by DST's
ending). bare SRC DST: SRC (a code stream or JP2 file) with markers that have no segment
(0xFF30 to 0xFF3F) put between the segments of its main header, as DST."""
import struct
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


def bare(src, dst):
    b = open(src, 'rb').read()
    at = b.index(b'\xff\x4f\xff\x51')  # the code stream, inside a JP2 file its box
    out = bytearray(b[at:at + 2])
    at += 2
    put = [b'\xff\x30', b'\xff\x3a\xff\x3b', b'\xff\x3f']
    while b[at:at + 2] != b'\xff\x90':
        n = struct.unpack('>H', b[at + 2:at + 4])[0]
        out += b[at:at + 2 + n]
        at += 2 + n
        if put:
            out += put.pop(0)
    out += b''.join(put)
    stream = b[b.index(b'\xff\x4f\xff\x51'):]
    grown = len(out) - (at - b.index(b'\xff\x4f\xff\x51'))
    head = bytearray(b[:b.index(b'\xff\x4f\xff\x51')])
    if head:  # a JP2 file: the code stream box, the last, has grown
        assert head[-4:] == b'jp2c'
        size = struct.unpack('>I', head[-8:-4])[0]
        if size:
            struct.pack_into('>I', head, len(head) - 8, size + grown)
    open(dst, 'wb').write(bytes(head) + bytes(out) + b[at:])


if __name__ == '__main__':
    if sys.argv[1] == 'raw':
        for path in sys.argv[2:]:
            raw(path)
    elif sys.argv[1] == 'bare':
        bare(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == 'write':
        write(sys.argv[2], sys.argv[3])
    else:
        sys.exit('unknown command ' + sys.argv[1])
