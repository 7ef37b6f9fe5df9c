#!/usr/bin/python3
"""Independent checks of the resampling and merging routines.

The C++ tests write raw pixel files (rows top-down, tightly packed, memory byte order)
and call one mode of this script, which recomputes the result with Python's math module,
NumPy or Pillow and compares byte for byte. Exit status 0 means equal; otherwise the
first differences are printed.

  kernel FILTER SW SH DW DH CHANNELS SRC OUT   two-pass kernel resampling
  nearest SW SH DW DH CHANNELS SRC OUT         nearest stretch, Trunc(x * Sw / Dw)
  pillow-nearest SW SH DW DH SRC OUT           the same against Pillow's NEAREST (RGB)
  merge W H PERCENT DEST SOURCE OUT            clip(rint(D*(P/100) + S*((100-P)/100)))
"""
import math
import sys

import numpy as np


def sinc(x):
    return 1.0 if x == 0 else math.sin(math.pi * x) / (math.pi * x)


def bell(x):
    ax = abs(x)
    if ax < 0.5:
        return 0.75 - x * x
    if ax < 1.5:
        t = ax - 1.5
        return 0.5 * t * t
    return 0.0


def bspline(x):
    ax = abs(x)
    if ax < 1:
        return 0.5 * ax * ax * ax - x * x + 2.0 / 3.0
    if ax < 2:
        t = 2 - ax
        return t * t * t / 6
    return 0.0


def mitchell(x):
    ax = abs(x)
    if ax < 1:
        return (7 * ax * ax * ax - 12 * x * x + 16.0 / 3.0) / 6
    if ax < 2:
        return (-7.0 / 3.0 * ax * ax * ax + 12 * x * x - 20 * ax + 32.0 / 3.0) / 6
    return 0.0


def linear(x):
    if -1 <= x < 0:
        return 1 + x
    if 0 <= x < 1:
        return 1 - x
    return 0.0


KERNELS = {
    "triangle": (lambda x: 1 - abs(x) if abs(x) < 1 else 0.0, 1.0),
    "hermite": (lambda x: (2 * abs(x) - 3) * abs(x) * abs(x) + 1 if abs(x) < 1 else 0.0, 1.0),
    "bell": (bell, 1.5),
    "bspline": (bspline, 2.0),
    "lanczos3": (lambda x: sinc(x) * sinc(x / 3) if abs(x) < 3 else 0.0, 3.0),
    "mitchell": (mitchell, 2.0),
    "nearest": (lambda x: 1.0 if -0.5 < x <= 0.5 else 0.0, 1.0),
    "linear": (linear, 1.0),
}


def contributors(n, dn, k, support):
    """Per output index: list of (source index, integer weight)."""
    scale = dn / n if (n == 1 or dn == 1) else (dn - 1) / (n - 1)
    out = []
    for i in range(dn):
        center = i / scale
        width = support if scale >= 1 else support / scale
        lst = []
        for j in range(math.floor(center - width), math.ceil(center + width) + 1):
            if scale >= 1:
                w = round(k(center - j) * 256)
            else:
                w = round(k((center - j) * scale) * 256 * scale)
            if w == 0:
                continue
            m = -j if j < 0 else (2 * n - 1 - j if j >= n else j)
            lst.append((min(max(m, 0), n - 1), w))
        out.append(lst)
    return out


def finish(s, t):
    if t != 0:
        q = abs(s) // abs(t)
        v = q if (s >= 0) == (t > 0) else -q
    else:
        v = (s & 0xFFFFFFFF) >> 8
    return min(max(v, 0), 255)


def weigh(lst, samples):
    """samples: array (n, C); returns the C finished values."""
    total = sum(w for _, w in lst)
    sums = [0] * samples.shape[1]
    for j, w in lst:
        for c in range(samples.shape[1]):
            sums[c] += w * int(samples[j, c])
    return [finish(s, total) for s in sums]


def kernel(filt, sw, sh, dw, dh, ch, src):
    k, support = KERNELS[filt]
    hc = contributors(sw, dw, k, support)
    vc = contributors(sh, dh, k, support)
    work = np.zeros((sh, dw, ch), dtype=np.int64)
    for y in range(sh):
        for i in range(dw):
            work[y, i] = weigh(hc[i], src[y])
    out = np.zeros((dh, dw, ch), dtype=np.int64)
    for x in range(dw):
        for i in range(dh):
            out[i, x] = weigh(vc[i], work[:, x, :])
    return out.astype(np.uint8)


def nearest(sw, sh, dw, dh, src):
    cols = [min(int(sw / dw * i), sw - 1) for i in range(dw)]
    rows = [min(int(sh / dh * y), sh - 1) for y in range(dh)]
    return src[np.ix_(rows, cols)]


def read(path, h, w, ch):
    data = np.fromfile(path, dtype=np.uint8)
    if data.size != h * w * ch:
        sys.exit("%s: %d bytes, expected %d" % (path, data.size, h * w * ch))
    return data.reshape(h, w, ch)


def compare(name, got, want):
    if got.shape == want.shape and np.array_equal(got, want):
        return 0
    diff = np.argwhere(got != want)
    print("%s: %d differences" % (name, len(diff)))
    for d in diff[:10]:
        t = tuple(int(v) for v in d)
        print("  at", t, "got", int(got[t]), "want", int(want[t]))
    return 1


def main(argv):
    mode = argv[1]
    if mode == "kernel":
        filt = argv[2]
        sw, sh, dw, dh, ch = (int(v) for v in argv[3:8])
        src = read(argv[8], sh, sw, ch)
        return compare(mode, read(argv[9], dh, dw, ch), kernel(filt, sw, sh, dw, dh, ch, src))
    if mode == "nearest":
        sw, sh, dw, dh, ch = (int(v) for v in argv[2:7])
        src = read(argv[7], sh, sw, ch)
        return compare(mode, read(argv[8], dh, dw, ch), nearest(sw, sh, dw, dh, src))
    if mode == "pillow-nearest":
        from PIL import Image
        sw, sh, dw, dh = (int(v) for v in argv[2:6])
        src = read(argv[6], sh, sw, 3)
        img = Image.fromarray(np.ascontiguousarray(src), "RGB").resize((dw, dh), Image.NEAREST)
        return compare(mode, read(argv[7], dh, dw, 3), np.asarray(img))
    if mode == "merge":
        w, h, p = (int(v) for v in argv[2:5])
        d = read(argv[5], h, w, 3).astype(np.float64)
        s = read(argv[6], h, w, 3).astype(np.float64)
        want = np.clip(np.rint(d * (p / 100) + s * ((100 - p) / 100)), 0, 255).astype(np.uint8)
        return compare(mode, read(argv[7], h, w, 3), want)
    sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
