"""Metafile fixtures written from the published record layouts with struct.

Usage: metafile_recipe.py <folder> <dpi>
Writes size400.wmf (a placeable 400 x 300 box at <dpi>), shapes.wmf (rectangles and a
polygon over a full-window rectangle, 200 x 150), ellipse.emf (a red ellipse and a tiny
(3, 2, 1) square on no background, 100 x 80 reference pixels), big.emf (a 32000 x 8000
frame at <dpi>), plus.emf (EMF+ comments only), plain.wmf (no placeable header),
curves.wmf (a pie of a circle, a clipped rectangle and a restore, 200 x 150), chord.wmf
(a chord of a tall ellipse, 200 x 150) and paths.emf (a filled Bezier path, a clipped rectangle, a Bezier line and a text,
100 x 80 reference pixels)."""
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

curves = [
    wrec(0x020B, 0, 0), wrec(0x020C, 150, 200),
    NULL_PEN, select(0),
    brush(255, 255, 255), select(1), wrec(0x041B, 150, 200, 0, 0), delete(1),
    # pie of the circle in (10, 10)-(80, 80), from the ray through (80, 10) to the one through (10, 45)
    brush(220, 30, 30), select(1), wrec(0x081A, 45, 10, 10, 80, 80, 80, 10, 10), delete(1),
    # a window-wide green rectangle clipped to (20, 90)-(100, 140), then the clip restored
    wrec(0x001E), wrec(0x0416, 140, 100, 90, 20),
    brush(20, 160, 40), select(1), wrec(0x041B, 150, 200, 0, 0), delete(1),
    wrec(0x0127, -1),
    brush(0, 0, 0), select(1), wrec(0x041B, 148, 118, 142, 5), delete(1),
]
open(folder + "/curves.wmf", "wb").write(wmf(curves, (0, 0, 200, 150), dpi))
# chord of the 70 x 120 ellipse in (120, 20)-(190, 140), from the ray through (190, 80) to the
# one through (120, 20), on white
chord = curves[:8] + [brush(30, 30, 220), select(1), wrec(0x0830, 20, 120, 80, 190, 140, 190, 20, 120), delete(1)]
open(folder + "/chord.wmf", "wb").write(wmf(chord, (0, 0, 200, 150), dpi))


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


def points16(*xy):
    return struct.pack("<%dh" % len(xy), *xy)


def font(i, height, face):
    name = face.encode("utf-16-le").ljust(64, b"\0")
    logfont = struct.pack("<5i8B", height, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0) + name
    return erec(82, struct.pack("<I", i) + logfont)


def text(x, y, s):
    chars = s.encode("utf-16-le")
    # bounds, graphics mode, scales, then EMRTEXT: reference, count, offset, options, rectangle, dx offset
    at = 8 + 16 + 4 + 8 + 40
    body = struct.pack("<4iIff", 0, 0, -1, -1, 1, 0, 0) + struct.pack("<iiIII4iI", x, y, len(s), at, 0, 0, 0, -1, -1, 0)
    return erec(84, body + chars.ljust((len(chars) + 3) & ~3, b"\0"))


BOUNDS = struct.pack("<4i", 0, 0, -1, -1)
paths = [
    erec(38, struct.pack("<IIiiI", 1, 5, 0, 0, 0)), erec(37, struct.pack("<I", 1)),
    ebrush(2, 255, 255, 255), erec(37, struct.pack("<I", 2)), erec(43, struct.pack("<4i", 0, 0, 100, 80)),
    # the region of the curve (20, 60) (20, 10) (80, 10) (80, 60) closed by a line, filled red
    ebrush(3, 255, 0, 0), erec(37, struct.pack("<I", 3)),
    erec(59, b""), erec(27, struct.pack("<ii", 20, 60)),
    erec(88, BOUNDS + struct.pack("<I", 3) + points16(20, 10, 80, 10, 80, 60)),
    erec(61, b""), erec(60, b""), erec(62, BOUNDS),
    # a blue rectangle over everything, clipped to (0, 65)-(50, 80), then the clip restored
    erec(33, b""), erec(30, struct.pack("<4i", 0, 65, 50, 80)),
    ebrush(4, 0, 0, 255), erec(37, struct.pack("<I", 4)), erec(43, struct.pack("<4i", 0, 0, 100, 80)),
    erec(34, struct.pack("<i", -1)),
    # a black Bezier line (55, 75) (65, 62) (85, 62) (95, 75)
    erec(37, struct.pack("<I", 0x80000007)),
    erec(85, BOUNDS + struct.pack("<I", 4) + points16(55, 75, 65, 62, 85, 62, 95, 75)),
    # green text at (60, 1), transparent background
    font(5, -12, "DejaVu Sans"), erec(37, struct.pack("<I", 5)),
    erec(18, struct.pack("<I", 1)), erec(24, struct.pack("<I", 0 | 128 << 8 | 0 << 16)),
    text(60, 1, "Hi"),
]
open(folder + "/paths.emf", "wb").write(emf(paths, (0, 0, 3125, 2500), (0, 0, 99, 79), handles=6))
open(folder + "/plus.emf", "wb").write(emf([plus], (0, 0, 3125, 2500), (0, 0, 99, 79)))
