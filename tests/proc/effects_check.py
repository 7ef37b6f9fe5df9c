#!/usr/bin/python3
"""Independent check of the Gaussian blur, sharpening, red-eye removal and the shadows.

Usage: effects_check.py DIR

DIR holds cases.txt, one case a line: K OP W H C followed by the operation's numbers.
in_K.raw holds H rows of W pixels of C bytes (top row first; C = 3 pixels are B, G, R),
alpha_K.raw (when the operation uses one) H rows of W bytes. The result is out_K.raw
and, for the shadows, outa_K.raw, in the same layout at the result's size.

Operations and their numbers:
  blur RADIUS                          whole image, C = 1 or 3
  sharpen X1 Y1 X2 Y2 AMOUNT SIZE      C = 3, rectangle [X1, X2) x [Y1, Y2)
  redeye X1 Y1 X2 Y2                   C = 3
  soft RADIUS OX OY ADAPT R G B        drop shadow, C = 3
  inner RADIUS OX OY R G B             inner shadow, C = 3
  rect RADIUS OX OY X1 Y1 X2 Y2        shadow of an inclusive rectangle, C = 3

Differences are printed as "bad K ..." and the exit status is 1.
"""
import math
import sys

import numpy as np


def kernel(radius):
    g = []
    for i in range(-100, 101):
        t = i / radius
        g.append(math.exp(-(t * t) / 2))
    total = 0.0
    for v in g:
        total += v
    w = [round(v * 65536.0 / total) for v in g]
    n = 1
    for k in range(100, 1, -1):
        if w[100 + k] != 0 or w[100 - k] != 0:
            n = k
            break
    return np.array(w[100 - n:100 + n + 1], dtype=np.uint64), n


def blur_axis(a, w, n, axis):
    """Blurs every line of a along axis, the ends repeated."""
    length = a.shape[axis]
    pad = [(0, 0)] * a.ndim
    pad[axis] = (n, n)
    p = np.pad(a.astype(np.uint64), pad, mode="edge")
    s = np.full(a.shape, 32768, dtype=np.uint64)
    for j in range(2 * n + 1):
        sl = [slice(None)] * a.ndim
        sl[axis] = slice(j, j + length)
        s += w[j] * p[tuple(sl)]
    return (s >> 16).astype(np.uint8)


def gblur(a, radius):
    if not radius > 0 or not math.isfinite(radius):
        return a.copy()
    w, n = kernel(radius)
    return blur_axis(blur_axis(a, w, n, 1), w, n, 0)


def gblur_rect(a, x1, y1, x2, y2, radius):
    out = a.copy()
    if x1 > x2 or y1 > y2:
        return out
    out[y1:y2 + 1, x1:x2 + 1] = gblur(a[y1:y2 + 1, x1:x2 + 1], radius)
    return out


def box_blur(a, x1, y1, x2, y2):
    """The 3 x 3 preset "Blur" on [x1, x2) x [y1, y2), neighbours clamped to the image."""
    h, w = a.shape
    out = a.copy()
    for y in range(y1, min(y2, h)):
        for x in range(x1, min(x2, w)):
            s = 0
            for yy in (max(y - 1, 0), y, min(y + 1, h - 1)):
                for xx in (max(x - 1, 0), x, min(x + 1, w - 1)):
                    s += int(a[yy, xx])
            out[y, x] = s // 9
    return out


def move(a, x1, y1, x2, y2, dx, dy):
    """Moves the inclusive rectangle to (dx, dy), leaving 0 behind."""
    h, w = a.shape
    cx1, cy1, cx2, cy2 = max(x1, 0), max(y1, 0), min(x2, w - 1), min(y2, h - 1)
    out = a.copy()
    if cx1 > cx2 or cy1 > cy2:
        return out
    part = a[cy1:cy2 + 1, cx1:cx2 + 1].copy()
    out[cy1:cy2 + 1, cx1:cx2 + 1] = 0
    px, py = dx + cx1 - x1, dy + cy1 - y1
    for y in range(part.shape[0]):
        for x in range(part.shape[1]):
            if 0 <= py + y < h and 0 <= px + x < w:
                out[py + y, px + x] = part[y, x]
    return out


def margin(radius, ox, oy):
    return max(2 * max(abs(ox), abs(oy)) + int(5 * radius), 1)


def combine(img, alpha, orig, x1, y1, x2, y2, color):
    for y in range(y1, y2 + 1):
        for x in range(x1, x2 + 1):
            if orig[y, x] != 0 or orig[y, x] == alpha[y, x]:
                alpha[y, x] = orig[y, x]
            else:
                img[y, x] = color


def soft(img, alpha, radius, ox, oy, adapt, color):
    if adapt:
        e = margin(radius, ox, oy)
        h, w = alpha.shape
        big = np.zeros((h + e, w + e, 3), dtype=np.uint8)
        biga = np.zeros((h + e, w + e), dtype=np.uint8)
        big[e // 2:e // 2 + h, e // 2:e // 2 + w] = img
        biga[e // 2:e // 2 + h, e // 2:e // 2 + w] = alpha
        img, alpha = big, biga
    h, w = alpha.shape
    orig = alpha.copy()
    s = gblur(alpha, radius)
    if ox or oy:
        s = move(s, 0, 0, w - 1, h - 1, ox, oy)
    img = img.copy()
    combine(img, s, orig, 0, 0, w - 1, h - 1, color)
    return img, s


def inner(img, alpha, radius, ox, oy, color):
    h, w = alpha.shape
    e = margin(radius, ox, oy)
    s = np.zeros((h + e, w + e), dtype=np.uint8)
    s[e // 2:e // 2 + h, e // 2:e // 2 + w] = alpha
    s = gblur(s, radius)
    if ox or oy:
        s = move(s, 0, 0, w - 1, h - 1, ox, oy)
    a = s[e // 2:e // 2 + h, e // 2:e // 2 + w].astype(np.int64)
    c = img.astype(np.int64)
    col = np.array(color, dtype=np.int64)
    out = c + (((col - c) * ((255 - a) * 1024)[:, :, None]) >> 18)
    return out.astype(np.uint8), alpha


def rect(img, alpha, radius, ox, oy, x1, y1, x2, y2):
    h, w = alpha.shape
    box = radius == 0
    if box:
        radius = 2
    e = margin(radius, ox, oy)
    m = e // 2
    orig = alpha.copy()
    ix1, iy1 = min(max(x1 - m, 0), w - 1), min(max(y1 - m, 0), h - 1)
    ix2, iy2 = min(max(x2 + m, 0), w - 1), min(max(y2 + m, 0), h - 1)
    a = box_blur(alpha, ix1, iy1, ix2, iy2) if box else gblur_rect(alpha, ix1, iy1, ix2, iy2, radius)
    if ox or oy:
        a = move(a, ix1, iy1, ix2, iy2, ix1 + ox, iy1 + oy)
    ox1, oy1 = min(max(x1 - e, 0), w - 1), min(max(y1 - e, 0), h - 1)
    ox2, oy2 = min(max(x2 + e, 0), w - 1), min(max(y2 + e, 0), h - 1)
    img = img.copy()
    combine(img, a, orig, ox1, oy1, ox2, oy2, (0, 0, 0))
    return img, a


def sharpen(img, x1, y1, x2, y2, amount, size):
    h, w, _ = img.shape
    x2, y2 = min(x2, w), min(y2, h)
    half = size // 2 if size > 0 else 0
    k = amount / 10
    out = img.copy()
    src = img.astype(np.int64)
    for y in range(y1, y2):
        rows = [r for r in range(max(0, y - half), min(h - 1, y + half) + 1) if r != y]
        for x in range(x1, x2):
            cols = [c for c in range(max(0, x - half), min(w - 1, x + half) + 1) if c != x]
            count = len(rows) * len(cols)
            for ch in range(3):
                c = int(src[y, x, ch])
                mean = int(src[np.ix_(rows, cols, [ch])].sum()) // count if count else 0
                v = int((c - mean) * k + c)
                out[y, x, ch] = min(max(v, 0), 255)
    return out


def redeye(img, x1, y1, x2, y2):
    out = img.copy()
    h, w, _ = img.shape
    for y in range(max(y1, 0), min(y2, h)):
        for x in range(max(x1, 0), min(x2, w)):
            b, g, r = (float(v) for v in img[y, x])
            t = math.sqrt(b) if g < 2 else math.sqrt(b / g)
            t = min(max(t, 0.5), 1.5)
            redness = r / max(g + b, 1.0) * t
            if redness > 0.7:
                lum = max(1.775 - (0.75 * redness + 0.25), 0.0)
                m = lum * lum
                out[y, x] = (round(b * (1 - (1 - m) / 2)), round(g * (1 - (1 - m) / 4)), round(r * m))
    return out


def load(path, h, w, c):
    data = np.frombuffer(open(path, "rb").read(), dtype=np.uint8)
    return data.reshape((h, w, c)) if c > 1 else data.reshape((h, w))


def main():
    d = sys.argv[1]
    bad = 0
    count = 0
    with open(d + "/cases.txt") as f:
        for line in f:
            parts = line.split()
            k, op = int(parts[0]), parts[1]
            w, h, c = int(parts[2]), int(parts[3]), int(parts[4])
            args = parts[5:]
            img = load("%s/in_%d.raw" % (d, k), h, w, c)
            alpha = None
            if op in ("soft", "inner", "rect"):
                alpha = load("%s/alpha_%d.raw" % (d, k), h, w, 1)
            want_alpha = None
            if op == "blur":
                want = gblur(img, float(args[0]))
            elif op == "sharpen":
                want = sharpen(img, *map(int, args))
            elif op == "redeye":
                want = redeye(img, *map(int, args))
            elif op == "soft":
                r, ox, oy, adapt, cr, cg, cb = float(args[0]), *map(int, args[1:])
                want, want_alpha = soft(img, alpha, r, ox, oy, adapt, (cb, cg, cr))
            elif op == "inner":
                r, ox, oy, cr, cg, cb = float(args[0]), *map(int, args[1:])
                want, want_alpha = inner(img, alpha, r, ox, oy, (cb, cg, cr))
            elif op == "rect":
                want, want_alpha = rect(img, alpha, float(args[0]), *map(int, args[1:]))
            else:
                print("bad %d unknown operation %s" % (k, op))
                bad += 1
                continue
            got = open("%s/out_%d.raw" % (d, k), "rb").read()
            if got != want.tobytes():
                diff = np.flatnonzero(np.frombuffer(got, dtype=np.uint8) != want.reshape(-1)) \
                    if len(got) == want.size else []
                print("bad %d %s pixels: %d bytes, want %d; first differences %s"
                      % (k, op, len(got), want.size, list(diff[:5])))
                bad += 1
            if want_alpha is not None and open("%s/outa_%d.raw" % (d, k), "rb").read() != want_alpha.tobytes():
                print("bad %d %s alpha" % (k, op))
                bad += 1
            count += 1
    print("checked %d cases" % count)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
