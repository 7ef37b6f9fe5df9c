"""Reads a selection record on its own and prints its header and set pixels.

Line 1: width height N selected depth X1 Y1 X2 Y2 full; line 2: "x,y " for every set
pixel, top row first. Rows are stored bottom-up, 32-bit aligned.
"""
import struct
import sys

data = open(sys.argv[1], "rb").read()
pos = 0


def take(fmt):
    global pos
    vals = struct.unpack_from("<" + fmt, data, pos)
    pos += struct.calcsize("<" + fmt)
    return vals


w, h, n = take("iii")
take("ii" * n)
take("iiii")
(selected,) = take("B")
(depth,) = take("i")
x1, y1, x2, y2 = take("iiii")
(full,) = take("B")
row_len = (w * depth + 31) // 32 * 4
assert len(data) == pos + h * row_len, "record length"
pixels = []
for y in range(h):
    row = data[pos + (h - 1 - y) * row_len:pos + (h - y) * row_len]
    for x in range(w):
        if depth == 1:
            v = (row[x >> 3] >> (7 - (x & 7))) & 1
        else:
            v = row[x]
        if v:
            pixels.append("%d,%d " % (x, y))
print(w, h, n, selected, depth, x1, y1, x2, y2, full)
print("".join(pixels))
