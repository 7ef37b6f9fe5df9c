#!/usr/bin/python3
"""Independent results of the window filters, written from their rules with NumPy and Pillow.

Usage: rankfilters_check.py MODE IN OUT ARGS...

IN holds H rows of W pixels, top row first: 3 bytes blue, green, red (modes grey, morph,
median) or one byte 0/1 per pixel (morph1). OUT receives the expected image in the same
layout.

  grey W H TYPE R      Pillow MaxFilter / MinFilter of size 2R + 1 on the red channel
                       (the image is grey), chained for opening (TYPE 2) and closing (3).
  morph W H TYPE R     every pixel takes the colour of the first pixel in scan order of its
                       window (clamped to the image) whose grey is strictly the largest above
                       0 (maximum) or smallest below 255 (minimum).
  morph1 W H OPS HALF  1-bit morphology of the set pixels: the border of HALF + 1 pixels
                       cleared, then each operation in OPS (d dilate, e erode) over
                       (2 HALF + 1)^2 windows of the pixels the window fits.
  median W H WW WH OFFSET GAIN SHARPNESS THRESHOLD TYPE
                       the adaptive rank filter, ranks taken with numpy.sort.
  wallis W H WW WH MEAN STDEV GAIN ALPHA MAXSTDEV
                       the Wallis filter's new lightness L' of every pixel, as H x W
                       little-endian doubles: window means and variances summed directly
                       over the edge-repeated image.
"""
import sys

import numpy as np
from PIL import Image, ImageFilter


def grey_of(a):
    # a: H x W x 3 (b, g, r)
    a = a.astype(np.int64)
    return (a[..., 2] * 21 + a[..., 1] * 71 + a[..., 0] * 8) // 100


def morph_pass(a, r, is_min):
    h, w, _ = a.shape
    g = grey_of(a)
    out = a.copy()
    for y in range(h):
        ys = range(max(0, y - r), min(h - 1, y + r) + 1)
        for x in range(w):
            xs = range(max(0, x - r), min(w - 1, x + r) + 1)
            best = 255 if is_min else 0
            pos = None
            for yy in ys:
                for xx in xs:
                    v = g[yy, xx]
                    if (v < best) if is_min else (v > best):
                        best = v
                        pos = (yy, xx)
            if pos is not None:
                out[y, x] = a[pos]
    return out


PASSES = {0: [False], 1: [True], 2: [True, False], 3: [False, True]}


def morph(a, typ, r):
    for is_min in PASSES[typ]:
        a = morph_pass(a, r, is_min)
    return a


def grey(a, typ, r):
    im = Image.fromarray(np.ascontiguousarray(a[..., 2]), 'L')
    for is_min in PASSES[typ]:
        im = im.filter(ImageFilter.MinFilter(2 * r + 1) if is_min else ImageFilter.MaxFilter(2 * r + 1))
    v = np.asarray(im)
    return np.stack([v, v, v], axis=-1)


def morph1(b, ops, half):
    h, w = b.shape
    s = b.copy()
    s[:, :half + 1] = 0
    s[:, w - half - 1:] = 0
    s[:half + 1, :] = 0
    s[h - half - 1:, :] = 0
    full = (2 * half + 1) ** 2
    for op in ops:
        work = s.copy()
        for y in range(half, h - half):
            for x in range(half, w - half):
                n = int(s[y - half:y + half + 1, x - half:x + half + 1].sum())
                if op == 'd' and n > 0:
                    work[y, x] = 1
                elif op == 'e' and n < full:
                    work[y, x] = 0
        s = work
    return s


def median(a, ww, wh, offset, gain, sharpness, threshold, typ):
    h, w, _ = a.shape
    n = ww * wh
    hx, hy = ww // 2, wh // 2
    a64 = a.astype(np.int64)
    g = (54 * a64[..., 2] + 182 * a64[..., 1] + 20 * a64[..., 0]) >> 8
    o = (offset - 50) * 5.1
    k1, km, k3 = n // 4, n // 2, 3 * (n // 4)
    t = 0
    p = q = 0.0
    if typ == 0:
        t = int(threshold * 2.56)
        s = (threshold - 50) * 0.02
        k1 = n // 4 - int(s * (n // 4))
        k3 = int(s * k1) + 3 * (n // 4)
    elif typ == 1:
        k = 5.36 - 0.04 * sharpness
        p = k * (n - 1) + 1
        q = 1 / (p - n)
    else:
        p = float(n)
        q = gain * 0.5 / (n - 1)
        t = int(threshold * 2.56)
    out = a.copy()
    if typ == 2:
        out[:] = 255

    def rank(vals, k):
        if k < 0:
            return 0
        if k >= len(vals):
            return 255
        return int(np.sort(vals)[k])

    def clamp(v):
        return max(0, min(255, v))

    for y in range(hy, h - hy):
        for x in range(hx + 1, w - hx):
            win = g[y - hy:y + hy + 1, x - hx:x + hx + 1].ravel()
            m = rank(win, km)
            c = a[y, x].astype(np.int64)
            if typ == 2:
                v = clamp(int((int(c[1]) * n - m * n) * q + o))
                out[y, x] = 255 if 255 - v >= t else 0
                continue
            if typ == 0 and t != 0:
                spread = rank(win, k3) - rank(win, k1)
                if all(abs(int(ch) - m) < spread for ch in c):
                    continue
            block = a[y - hy:y + hy + 1, x - hx:x + hx + 1].reshape(-1, 3).astype(np.int64)
            sums = block.sum(axis=0) - c
            mean = [clamp(int(s * (1 / (n - 1)))) for s in sums]
            best, rep = None, c
            for i, px in enumerate(block):
                if i == hy * (2 * hx + 1) + hx:
                    continue
                d = sum(abs(int(px[j]) - mean[j]) for j in range(3))
                if best is None or d < best:
                    best, rep = d, px
                    if d == 0:
                        break
            if typ == 0:
                out[y, x] = rep
            else:
                out[y, x] = [clamp(int((int(c[j]) * p - int(rep[j]) * n) * q + o)) for j in range(3)]
    return out


def wallis(a, ww, wh, mean, stdev, gain, alpha, maxstdev):
    h, w, _ = a.shape
    f = a.astype(np.float64) / 255
    lum = (f.max(axis=2) + f.min(axis=2)) / 2
    side = min(w, h) + 29
    win_w = max(int(ww / 100 * side), 21)
    win_h = max(int(wh / 100 * side), 21)
    mt, st, big_a, al = mean / 100, 3 * stdev / 100, gain, alpha / 100
    smax = 6 * maxstdev / 100
    # Window rows and columns of every pixel, an even window starting W div 2 before it,
    # places outside the image taken from the nearest edge pixel.
    rows = np.clip(np.arange(h)[:, None] - win_h // 2 + np.arange(win_h)[None, :], 0, h - 1)
    cols = np.clip(np.arange(w)[:, None] - win_w // 2 + np.arange(win_w)[None, :], 0, w - 1)
    n = win_w * win_h
    out = np.zeros((h, w))
    for y in range(h):
        block = lum[rows[y]]
        for x in range(w):
            vals = block[:, cols[x]]
            m = vals.sum() / n
            v = (vals * vals).sum() / n - m * m
            s = min(np.sqrt(v + 1), smax)
            g = big_a * st / (big_a * s + st + 0.00001)
            off = al * mt + (1 - al) * m
            out[y, x] = min(max((lum[y, x] - m) * g + off, 0.0), 1.0)
    return out


def main():
    mode, src, dst = sys.argv[1:4]
    w, h = int(sys.argv[4]), int(sys.argv[5])
    args = [w, h] + ([] if mode == 'morph1' else [int(float(v)) for v in sys.argv[6:]])
    raw = open(src, 'rb').read()
    if mode == 'morph1':
        b = np.frombuffer(raw, dtype=np.uint8).reshape(h, w).copy()
        ops = sys.argv[6]
        res = morph1(b, ops, int(sys.argv[7]))
    else:
        a = np.frombuffer(raw, dtype=np.uint8).reshape(h, w, 3).copy()
        if mode == 'grey':
            res = grey(a, args[2], args[3])
        elif mode == 'wallis':
            res = wallis(a, *args[2:6], float(sys.argv[10]), *args[7:9]).astype('<f8')
            open(dst, 'wb').write(res.tobytes())
            return
        elif mode == 'morph':
            res = morph(a, args[2], args[3])
        else:
            res = median(a, *args[2:9])
    open(dst, 'wb').write(np.ascontiguousarray(res, dtype=np.uint8).tobytes())


if __name__ == '__main__':
    main()
