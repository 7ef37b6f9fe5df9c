#!/usr/bin/python3
"""Independent check of the connected magic-wand fill with a breadth-first fill.

Usage: magicwand_check.py DIR

DIR holds cases.txt (one case a line: K W H SEEDX SEEDY TOLERANCE), img_K.raw (H rows of
W packed 3-byte pixels, top row first) and mask_K.raw (H rows of W bytes, 0 or 255).
A pixel matches when every channel differs from the seed's by at most TOLERANCE; the
area is the 4-connected set of matching pixels holding the seed. Differences are
printed as "bad K x y" and the exit status is 1.
"""
import sys
from collections import deque


def fill(img, w, h, sx, sy, tol):
    seed = img[(sy * w + sx) * 3:(sy * w + sx) * 3 + 3]

    def match(x, y):
        p = img[(y * w + x) * 3:(y * w + x) * 3 + 3]
        return all(abs(p[i] - seed[i]) <= tol for i in range(3))

    taken = bytearray(w * h)
    taken[sy * w + sx] = 1
    todo = deque([(sx, sy)])
    while todo:
        x, y = todo.popleft()
        for nx, ny in ((x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)):
            if 0 <= nx < w and 0 <= ny < h and not taken[ny * w + nx] and match(nx, ny):
                taken[ny * w + nx] = 1
                todo.append((nx, ny))
    return taken


def main():
    d = sys.argv[1]
    bad = 0
    n = 0
    with open(d + "/cases.txt") as f:
        for line in f:
            k, w, h, sx, sy, tol = map(int, line.split())
            img = open("%s/img_%d.raw" % (d, k), "rb").read()
            mask = open("%s/mask_%d.raw" % (d, k), "rb").read()
            want = fill(img, w, h, sx, sy, tol)
            for i in range(w * h):
                if (mask[i] != 0) != (want[i] != 0):
                    print("bad %d %d %d" % (k, i % w, i // w))
                    bad += 1
            n += 1
    print("checked %d fills" % n)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
