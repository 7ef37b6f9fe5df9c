"""Reads a layers stream on its own and prints what it holds.

Line 1: version codec count. Then one line per layer: its fields in file order, the image
offset, and for codec -1 the length L and whether the inflated bytes equal the raw record
file given for that layer (argv[2 + i]); for another codec, the image Pillow opens at the
offset (format, size, mode and the sum of its bytes).
"""
import io
import struct
import sys
import zlib

data = open(sys.argv[1], "rb").read()
raws = sys.argv[2:]
assert data[:13] == b"KESTRIXLAYERS", "magic"
version, codec, count = struct.unpack_from("<iii", data, 13)
pos = 25
print(version, codec, count)


def take(fmt):
    global pos
    vals = struct.unpack_from("<" + fmt, data, pos)
    pos += struct.calcsize("<" + fmt)
    return vals


records = []
for i in range(count):
    f = list(take("??iii???dBBBiiB?"))
    (n,) = take("i")
    name = data[pos:pos + n].decode("latin-1")
    pos += n
    (ul,) = take("i")
    user = data[pos:pos + max(ul, 0)].hex()
    pos += max(ul, 0)
    f += [name, user]
    f += list(take("???"))
    (offset,) = take("q")
    records.append((f, offset))
for i, (f, offset) in enumerate(records):
    assert offset >= pos, "offset inside the records"
    out = " ".join(str(int(v)) if isinstance(v, bool) else str(v) for v in f) + " @%d" % offset
    if codec == -1:
        (length,) = struct.unpack_from("<i", data, offset)
        packed = data[offset + 4:offset + 4 + length]
        assert len(packed) == length, "L past the end"
        raw = zlib.decompress(packed)
        same = raw == open(raws[i], "rb").read()
        out += " L=%d same=%d" % (length, same)
    else:
        from PIL import Image
        img = Image.open(io.BytesIO(data[offset:]))
        img.load()
        out += " %s %dx%d %s %d" % (img.format, img.size[0], img.size[1], img.mode, sum(img.tobytes()))
    print(out)
