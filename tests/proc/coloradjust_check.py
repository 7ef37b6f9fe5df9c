#!/usr/bin/python3
"""Independent check of the table-driven and per-pixel colour adjustments.

Usage: coloradjust_check.py DIR

DIR holds cases.txt, one case a line: K OP P1 P2 ..., with img_K.raw (W x H pixels of
three bytes in memory order blue, green, red, top row first; W H come first on the line
after OP) and out_K.raw (the image after). OP and its parameters:

  contrast W H C RMEAN GMEAN BMEAN X1 Y1 X2 Y2
  intensityrgb W H R G B X1 Y1 X2 Y2
  gamma W H GAMMA CHANNELS          (CHANNELS: bit 0 red, bit 1 green, bit 2 blue)
  saturation W H A
  tint W H ANGLE
  bcs W H BFACTOR CONTRAST SFACTOR
  contrast3 W H AMOUNT CENTER RED GREEN BLUE
  intensity W H FROM TO AMOUNT LUMINANCE RED GREEN BLUE

Each is computed from the formulas (Round half to even, Trunc toward zero, integer
division toward zero, clamping to 0..255) and compared. Differences are printed and the
exit status is 1.
"""
import math
import os
import sys

import numpy as np


def tdiv(a, b):
    """Integer division truncating toward zero, elementwise."""
    q = np.abs(a) // abs(b)
    return np.where((a < 0) != (b < 0), -q, q)


def clip(a):
    return np.clip(a, 0, 255)


def rnd(a):
    return np.round(a).astype(np.int64)  # half to even


def cliprect(px, rect):
    h, w = px.shape[0], px.shape[1]
    x1, y1, x2, y2 = rect
    return max(x1, 0), max(y1, 0), min(x2, w), min(y2, h)


def contrast(px, c, means, rect):
    if c >= 0:
        g = math.trunc((c / 10 + 1) * 65536)
    else:
        g = math.trunc((1 - math.sqrt(-c) / 10) * 65536)
    i = np.arange(256, dtype=np.int64)
    out = px.copy()
    x1, y1, x2, y2 = cliprect(px, rect)
    # channel index in memory order: 2 red, 1 green, 0 blue
    for ch, m in ((2, means[0]), (1, means[1]), (0, means[2])):
        t = clip(tdiv((i - m) * g, 65536) + m)
        out[y1:y2, x1:x2, ch] = t[px[y1:y2, x1:x2, ch]]
    return out


def intensityrgb(px, add, rect):
    i = np.arange(256, dtype=np.int64)
    out = px.copy()
    x1, y1, x2, y2 = cliprect(px, rect)
    for ch, a in ((2, add[0]), (1, add[1]), (0, add[2])):
        out[y1:y2, x1:x2, ch] = clip(i + a)[px[y1:y2, x1:x2, ch]]
    return out


def gamma(px, gm, channels):
    i = np.arange(256, dtype=np.float64)
    t = clip(rnd((i / 255) ** (1 / gm) * 255))
    out = px.copy()
    for bit, ch in ((1, 2), (2, 1), (4, 0)):
        if channels & bit:
            out[:, :, ch] = t[px[:, :, ch]]
    return out


def split(px):
    b, g, r = px[:, :, 0], px[:, :, 1], px[:, :, 2]
    y = rnd((59 * g + 30 * r + 11 * b) / 100)
    u = rnd((89 * b - 30 * r - 59 * g) / 100)
    v = rnd((70 * r - 59 * g - 11 * b) / 100)
    return b, g, r, y, u, v


def saturation(px, a):
    b, g, r, y, u, v = split(px)
    gd = rnd((41 * g - 30 * r - 11 * b) / 100)
    out = np.empty_like(px)
    out[:, :, 2] = clip(y + rnd(a * v / 100))
    out[:, :, 1] = clip(y + rnd(a * gd / 100))
    out[:, :, 0] = clip(y + rnd(a * u / 100))
    return out


def tint(px, angle):
    t = np.float32(angle * 3.14159 / 180)
    c = float(np.float32(math.cos(float(t)) * 256))
    s = float(np.float32(math.sin(float(t)) * 256))
    b, g, r, y, u, v = split(px)
    v2 = rnd((u * s + c * v) / 256)
    u2 = rnd((u * c - s * v) / 256)
    out = np.empty_like(px)
    out[:, :, 2] = clip(y + v2)
    out[:, :, 1] = clip(y + rnd((-51 * v2 - 19 * u2) / 100))
    out[:, :, 0] = clip(y + u2)
    return out


def bcs(px, bf, con, sf):
    if con == 100:
        con = 99
    k = 1 / math.cos(con * math.pi / 200) if con > 0 else math.cos(con * 0.015708)
    i = np.arange(256, dtype=np.float64)
    cc = clip(rnd((i - 170) * k + 170))
    j = np.arange(256, dtype=np.int64)
    t = cc[clip(tdiv(bf * (j - 1) + 256, 256))]
    l = np.arange(256, dtype=np.int64)
    p = (sf * (l + 1)) >> 8
    d = np.repeat(l - p, 3)
    s = px.sum(axis=2)
    out = np.empty_like(px)
    for ch in range(3):
        out[:, :, ch] = t[clip(d[s] + p[px[:, :, ch]])]
    return out


def contrast3(px, amount, center, rgb):
    if amount == 0:
        return px.copy()
    amount = max(-255, min(255, amount))
    center = max(-100, min(100, center))
    k = amount / 50 + 1 if amount > 0 else 1 / (5 - (amount + 100) / 25)
    d = center + 100
    i = np.arange(256, dtype=np.float64)
    t = clip(np.trunc((i - d) * k + d).astype(np.int64))
    out = px.copy()
    for on, ch in zip(rgb, (2, 1, 0)):
        if on:
            out[:, :, ch] = t[px[:, :, ch]]
    return out


def intensity(px, frm, to, amount, lum, rgb):
    if frm == 255 or to == 0 or frm >= to or amount == 0 or to - frm < 2:
        return px.copy()
    mid = math.trunc(frm + (to - frm) / 2)
    step = amount / (mid - frm)
    mp = list(range(256))
    add = [0] * 256
    a = 0.0
    for i in range(frm, mid + 1):
        a += step
        mp[i] = math.trunc(i + a)
        add[i] = math.trunc(a)
    for i in range(mid + 1, to + 1):
        a -= step
        mp[i] = math.trunc(i + a)
        add[i] = math.trunc(a)
    mp = [max(v, 0) for v in mp] if amount < 0 else [min(v, 255) for v in mp]
    mp = np.array(mp, dtype=np.int64)
    add = np.array(add, dtype=np.int64)
    out = px.copy()
    m = px.sum(axis=2) // 3
    for on, ch in zip(rgb, (2, 1, 0)):
        if on:
            out[:, :, ch] = clip(px[:, :, ch] + add[m]) if lum else mp[px[:, :, ch]]
    return out


def main():
    d = sys.argv[1]
    bad = 0
    n = 0
    with open(os.path.join(d, "cases.txt")) as f:
        for line in f:
            parts = line.split()
            k, op, w, h = int(parts[0]), parts[1], int(parts[2]), int(parts[3])
            p = [float(x) if op == "gamma" and i == 0 else int(x) for i, x in enumerate(parts[4:])]
            raw = open(os.path.join(d, "img_%d.raw" % k), "rb").read()
            px = np.frombuffer(raw, dtype=np.uint8).reshape(h, w, 3).astype(np.int64)
            if op == "contrast":
                want = contrast(px, p[0], p[1:4], p[4:8])
            elif op == "intensityrgb":
                want = intensityrgb(px, p[0:3], p[3:7])
            elif op == "gamma":
                want = gamma(px, p[0], p[1])
            elif op == "saturation":
                want = saturation(px, p[0])
            elif op == "tint":
                want = tint(px, p[0])
            elif op == "bcs":
                want = bcs(px, p[0], p[1], p[2])
            elif op == "contrast3":
                want = contrast3(px, p[0], p[1], p[2:5])
            elif op == "intensity":
                want = intensity(px, p[0], p[1], p[2], p[3], p[4:7])
            else:
                print("unknown op %s" % op)
                return 2
            want = want.astype(np.uint8).tobytes()
            got = open(os.path.join(d, "out_%d.raw" % k), "rb").read()
            if got != want:
                diff = [i for i in range(len(want)) if got[i] != want[i]]
                print("bad case %d %s: %d bytes differ, first at %d: %d want %d" %
                      (k, op, len(diff), diff[0], got[diff[0]], want[diff[0]]))
                bad += 1
            n += 1
    print("checked %d cases" % n)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
