"""Metafile fixtures written from the published record layouts with struct.

Usage: metafile_recipe.py <folder> <dpi>
Writes size400.wmf (a placeable 400 x 300 box at <dpi>), shapes.wmf (rectangles and a
polygon over a full-window rectangle, 200 x 150), ellipse.emf (a red ellipse and a tiny
(3, 2, 1) square on no background, 100 x 80 reference pixels), big.emf (a 32000 x 8000
frame at <dpi>), plus.emf (EMF+ comments only) and plain.wmf (no placeable header)."""
import struct
import sys

folder, dpi = sys.argv[1], int(sys.argv[2])


def wrec(fn, *words, raw=b""):
    body = struct.pack("<%dh" % len(words), *words) + raw
    if len(body) % 2:
        body += b"\0"
    return struct.pack("<IH", 3 + len(body) // 2, fn) + body


def wmf(records, box=None, inch=None, objects=8):
    body = b"".join(records) + struct.pack("<IH", 3, 0)
    header = struct.pack("<HHHIHIH", 1, 9, 0x300, (18 + len(body)) // 2, objects, 16, 0)
    out = header + body
    if box:
        key = struct.pack("<IH4hHI", 0x9AC6CDD7, 0, *box, inch, 0)
        checksum = 0
        for i in range(0, 20, 2):
            checksum ^= struct.unpack("<H", key[i:i + 2])[0]
        out = key + struct.pack("<H", checksum) + out
    return out


def colour(r, g, b):
    return struct.unpack("<2h", bytes([r, g, b, 0]))


def brush(r, g, b):  # CREATEBRUSHINDIRECT: style, colour, hatch
    return wrec(0x02FC, 0, *colour(r, g, b), 0)


NULL_PEN = wrec(0x02FA, 5, 0, 0, 0, 0)
select = lambda i: wrec(0x012D, i)
delete = lambda i: wrec(0x01F0, i)

shapes = [
    wrec(0x020B, 0, 0), wrec(0x020C, 150, 200),
    NULL_PEN, select(0),
    brush(255, 255, 255), select(1), wrec(0x041B, 150, 200, 0, 0), delete(1),
    brush(220, 30, 30), select(1), wrec(0x041B, 70, 90, 20, 20), delete(1),
    brush(30, 30, 220), select(1), wrec(0x0324, 3, 100, 20, 180, 40, 120, 130), delete(1),
    brush(20, 160, 40), select(1), wrec(0x041B, 140, 80, 90, 30), delete(1),
]
open(folder + "/shapes.wmf", "wb").write(wmf(shapes, (0, 0, 200, 150), dpi))
open(folder + "/size400.wmf", "wb").write(wmf(shapes, (0, 0, 400, 300), dpi))
open(folder + "/plain.wmf", "wb").write(wmf(shapes))


def erec(kind, payload):
    return struct.pack("<II", kind, 8 + len(payload)) + payload


def emf(records, frame, bounds, device=(1024, 768), mm=(320, 240), handles=4):
    body = b"".join(records) + erec(14, struct.pack("<III", 0, 16, 20))
    size = 88 + len(body)
    header = struct.pack("<II4i4iIIIIHHIIIii ii", 1, 88, *bounds, *frame, 0x464D4520, 0x10000, size,
                         len(records) + 2, handles, 0, 0, 0, 0, device[0], device[1], mm[0], mm[1])
    return header + body


def ebrush(i, r, g, b):
    return erec(39, struct.pack("<IIII", i, 0, r | g << 8 | b << 16, 0))


ellipse = [
    erec(38, struct.pack("<IIiiI", 1, 5, 0, 0, 0)), erec(37, struct.pack("<I", 1)),
    ebrush(2, 255, 0, 0), erec(37, struct.pack("<I", 2)),
    erec(42, struct.pack("<4i", 10, 10, 90, 70)),
    ebrush(3, 3, 2, 1), erec(37, struct.pack("<I", 3)),
    erec(43, struct.pack("<4i", 0, 0, 5, 5)),
]
# 100 x 80 reference pixels at 3.2 pixels a millimetre: a frame of 31.25 x 25 mm
open(folder + "/ellipse.emf", "wb").write(emf(ellipse, (0, 0, 3125, 2500), (0, 0, 99, 79)))
w, h = 32000 * 2540 // dpi + 1, 8000 * 2540 // dpi + 1
open(folder + "/big.emf", "wb").write(emf([], (0, 0, w, h), (0, 0, 99, 79)))
plus = erec(70, struct.pack("<II", 16, 0x2B464D45) + struct.pack("<HHII", 0x4001, 1, 28, 16) + b"\0" * 16)
open(folder + "/plus.emf", "wb").write(emf([plus], (0, 0, 3125, 2500), (0, 0, 99, 79)))
