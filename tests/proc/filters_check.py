#!/usr/bin/python3
"""Independent check of the 3 x 3 convolution and of the ".flt" filter file.

Usage: filters_check.py DIR

DIR holds cases.txt, one case a line: K W H C X1 Y1 X2 Y2 V00 V01 V02 V10 .. V22 DIV,
with img_K.raw (the image before, H rows of W pixels of C bytes, top row first) and
out_K.raw (the image after). Every channel of every pixel of [X1, X2) x [Y1, Y2), clipped
to the image, becomes |S| div DIV (truncating, DIV 0 taken as 1) clamped to 0..255, S the
sum of V[r][c] times the pixel at (x + c - 1, y + r - 1), coordinates clamped to the
image; all other pixels stay.

DIR may also hold files.txt, one line per filter file: NAME V00 .. V22 DIV; the file NAME
must hold exactly struct.pack('<3B9ii', 1, 3, 3, V00, .., V22, DIV).

Differences are printed and the exit status is 1.
"""
import os
import struct
import sys

import numpy as np


def convolve(img, w, h, c, x1, y1, x2, y2, vals, div):
    a = np.frombuffer(img, dtype=np.uint8).reshape(h, w, c).astype(np.int64)
    out = a.copy()
    x2 = min(x2, w)
    y2 = min(y2, h)
    x1 = max(x1, 0)
    y1 = max(y1, 0)
    if x2 <= x1 or y2 <= y1:
        return out.astype(np.uint8).tobytes()
    p = np.pad(a, ((1, 1), (1, 1), (0, 0)), mode="edge")
    s = np.zeros((y2 - y1, x2 - x1, c), dtype=np.int64)
    for r in range(3):
        for col in range(3):
            s += vals[r * 3 + col] * p[y1 + r:y2 + r, x1 + col:x2 + col, :]
    d = 1 if div == 0 else div
    q = np.abs(s) // abs(d)
    if d < 0:
        q = -q
    out[y1:y2, x1:x2, :] = np.clip(q, 0, 255)
    return out.astype(np.uint8).tobytes()


def main():
    d = sys.argv[1]
    bad = 0
    n = 0
    with open(os.path.join(d, "cases.txt")) as f:
        for line in f:
            v = list(map(int, line.split()))
            k, w, h, c, x1, y1, x2, y2 = v[:8]
            vals, div = v[8:17], v[17]
            img = open(os.path.join(d, "img_%d.raw" % k), "rb").read()
            got = open(os.path.join(d, "out_%d.raw" % k), "rb").read()
            want = convolve(img, w, h, c, x1, y1, x2, y2, vals, div)
            if got != want:
                diff = [i for i in range(len(want)) if i >= len(got) or got[i] != want[i]]
                print("bad case %d: %d bytes differ, first at %d: %s want %d" %
                      (k, len(diff), diff[0], got[diff[0]] if diff[0] < len(got) else None, want[diff[0]]))
                bad += 1
            n += 1
    files = os.path.join(d, "files.txt")
    if os.path.exists(files):
        with open(files) as f:
            for line in f:
                parts = line.split()
                want = struct.pack("<3B9ii", 1, 3, 3, *map(int, parts[1:]))
                got = open(os.path.join(d, parts[0]), "rb").read()
                if got != want:
                    print("bad file %s" % parts[0])
                    bad += 1
                n += 1
    print("checked %d cases" % n)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
