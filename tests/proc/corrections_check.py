#!/usr/bin/python3
"""Independent transcription of the histogram corrections and white balance in numpy.

Usage: corrections_check.py DIR

DIR holds cases.txt, one case a line: K OP W H BPP P1 P2 ..., with img_K.raw (the image
before, top row first; BPP 3: blue, green, red bytes; BPP 6: red, green, blue little-endian
words) and out_K.raw (after). Grey weights come as the first line "weights R G B". OPs:

  histeq LB LG LR HB HG HR X1 Y1 X2 Y2   (low and high colour, memory order)
  autoeq X1 Y1 X2 Y2
  contrast2 AMOUNT
  sbhist SATPOWER BRIPOWER
  coef CB CG CR
  grayworld
  autowhite
  whiteat X Y
  gainoffset
  adjustcolors RW RH         (ref_K.raw: the kx24RGB reference, RW x RH)

Differences are printed and the exit status is 1.
"""
import math
import os
import sys

import numpy as np

W_R, W_G, W_B = 21, 71, 8


def tdiv(a, b):
    q = np.abs(a) // abs(b)
    return np.where((a < 0) != (b < 0), -q, q)


def trunc(a):
    return np.trunc(np.nan_to_num(a, nan=0.0, posinf=1e18, neginf=-1e18)).astype(np.int64)


def rgb_to_hsb(px):
    """px: int array (..., 3) in blue, green, red order -> h, s, br."""
    b, g, r = px[..., 0].astype(np.int64), px[..., 1].astype(np.int64), px[..., 2].astype(np.int64)
    mx = np.maximum(np.maximum(r, g), b)
    d = mx - np.minimum(np.minimum(r, g), b)
    s = np.where(mx == 0, 0, tdiv(d * 255, np.maximum(mx, 1)))
    dd = np.maximum(d, 1)
    h = np.where(r == mx, tdiv((g - b) * 60, dd),
                 np.where(g == mx, tdiv((b - r) * 60, dd) + 120, tdiv((r - g) * 60, dd) + 240))
    h = np.where(h < 0, h + 360, h)
    h = np.where(s == 0, 0, h)
    return h, s, mx


def hsb_to_rgb(h, s, v):
    h = np.where(h == 360, 0, h)
    sv = s * v
    p = v - tdiv(sv, 255)
    q = v - tdiv(sv * (h % 60), 15300)
    t = v - tdiv(sv * (60 - h % 60), 15300)
    sec = h // 60
    r = np.select([sec == 0, sec == 1, sec == 2, sec == 3, sec == 4, sec == 5], [v, q, p, p, t, v])
    g = np.select([sec == 0, sec == 1, sec == 2, sec == 3, sec == 4, sec == 5], [t, v, v, q, p, p])
    b = np.select([sec == 0, sec == 1, sec == 2, sec == 3, sec == 4, sec == 5], [p, p, t, v, v, q])
    r = np.where(s == 0, v, r)
    g = np.where(s == 0, v, g)
    b = np.where(s == 0, v, b)
    return np.stack([np.clip(b, 0, 255), np.clip(g, 0, 255), np.clip(r, 0, 255)], axis=-1).astype(np.uint8)


def power_curve(hist, power):
    power = np.float32(power)
    w = np.zeros(256, dtype=np.float32)
    for k in range(256):
        if hist[k] == 0 and power < 0:
            continue
        w[k] = np.float32(math.pow(float(hist[k]), float(power)))
    c = np.zeros(256, dtype=np.float32)
    acc = np.float32(0)
    for k in range(256):
        acc = np.float32(acc + w[k])
        c[k] = acc
    total = float(c[255])
    with np.errstate(all='ignore'):
        lv = trunc(255.0 / total * c.astype(np.float64))
    return np.clip(lv, 0, 255)


def equalise_hsb(px, sat, spow, bpow):
    h, s, br = rgb_to_hsb(px)
    bl = power_curve(np.bincount(br.ravel(), minlength=256), bpow)
    sl = power_curve(np.bincount(s.ravel(), minlength=256), spow) if sat else np.arange(256)
    return hsb_to_rgb(h, sl[s], bl[br])


def apply_coef(px, coef):
    out = px.copy()
    for j in range(3):
        with np.errstate(all='ignore'):
            t = np.clip(trunc(np.arange(256) * coef[j]), 0, 255)
        out[..., j] = t[px[..., j]]
    return out


def histeq(px, low, high, rect):
    high = [max(v, 1) for v in high]
    if list(low) == list(high):
        return px
    h, w = px.shape[:2]
    x1, y1, x2, y2 = max(rect[0], 0), max(rect[1], 0), min(rect[2], w), min(rect[3], h)
    out = px.copy()
    t = np.arange(256)
    for c in range(3):
        wd = 1 if low[c] == 255 else 255 - low[c]
        a = np.clip(np.round((t - low[c]) / wd * 255).astype(int), 0, 255)
        b = np.clip(np.round(a / high[c] * 255).astype(int), 0, 255)
        out[y1:y2, x1:x2, c] = b[px[y1:y2, x1:x2, c]]
    return out


def autoeq(px, rect):
    h, w = px.shape[:2]
    x1, y1, x2, y2 = max(rect[0], 0), max(rect[1], 0), min(rect[2], w), min(rect[3], h)
    p = px.astype(np.int64)
    grey = np.clip(tdiv(p[..., 2] * W_R + p[..., 1] * W_G + p[..., 0] * W_B, 100), 0, 255)
    count = np.bincount(grey.ravel(), minlength=256)
    step = (w * h) / 256
    lo = np.zeros(256, dtype=int)
    hi = np.zeros(256, dtype=int)
    i, acc = 0, 0.0
    for o in range(256):
        lo[o] = min(max(i, 0), 255)
        acc += count[o]
        while acc > step:
            acc -= step
            i += 1
        hi[o] = min(max(i, 0), 255)
    pad = np.pad(p, ((1, 1), (1, 1), (0, 0)), mode='edge')
    s = sum(pad[dy:dy + h, dx:dx + w] for dy in range(3) for dx in range(3))
    mean = np.minimum(s // 9, 255)
    m = np.clip(tdiv(mean[..., 2] * W_R + mean[..., 1] * W_G + mean[..., 0] * W_B, 100), 0, 255)
    g = grey
    lo_t, hi_t = lo[px], hi[px]
    res = np.where((lo[g] == hi[g])[..., None], lo_t,
                   np.where((m > hi[g])[..., None], hi_t, np.where((m < lo[g])[..., None], lo_t, mean)))
    out = px.copy()
    out[y1:y2, x1:x2] = res[y1:y2, x1:x2]
    return out


def rgb_to_hsl(px):
    b, g, r = (px[..., k] / 255.0 for k in range(3))
    mx = np.maximum(np.maximum(r, g), b)
    mn = np.minimum(np.minimum(r, g), b)
    l = (mx + mn) / 2
    d = mx - mn
    with np.errstate(all='ignore'):
        s = np.where(d == 0, 0, np.where(l < 0.5, d / (mx + mn), d / (2 - mx - mn)))
        hh = np.where(mx == r, (g - b) / d, np.where(mx == g, (b - r) / d + 2, (r - g) / d + 4))
    hh = np.where(d == 0, 0, hh / 6)
    hh = np.where(hh < 0, hh + 1, hh)
    return hh, s, l


def channel_range(img, words):
    if words:
        return [int(img[..., k].min()) for k in range(3)], [int(img[..., k].max()) for k in range(3)]
    return [int(img[..., k].min()) for k in range(3)], [int(img[..., k].max()) for k in range(3)]


def gainoffset(img, words):
    top = 65535 if words else 255
    mn, mx = channel_range(img, words)
    out = img.copy()
    for j in range(3):
        if mx[j] <= mn[j]:
            continue
        out[..., j] = (img[..., j].astype(np.int64) - mn[j]) * top // (mx[j] - mn[j])
    return out


def adjust_colors(ref, img, words):
    out = img.copy()
    n_ref = ref.shape[0] * ref.shape[1]
    n = img.shape[0] * img.shape[1]
    for c in range(3):
        cw = 2 - c if words else c
        lv = (img[..., cw] // 256) if words else img[..., cw]
        ht = np.cumsum(np.bincount(lv.ravel(), minlength=256))
        href = np.cumsum(np.bincount(ref[..., c].ravel(), minlength=256))
        r = ht.astype(float) * (255 / n)
        big_r = (255 / n_ref) * href.astype(float)
        s = np.array([int(np.argmin(np.abs(i - big_r))) for i in range(256)])
        eq = np.clip(trunc(r), 0, 255)
        res = s[eq[lv]]
        out[..., cw] = res * 257 if words else res
    return out


def main():
    global W_R, W_G, W_B
    folder = sys.argv[1]
    bad = n = 0
    with open(os.path.join(folder, 'cases.txt')) as f:
        lines = f.read().splitlines()
    _, W_R, W_G, W_B = lines[0].split()
    W_R, W_G, W_B = int(W_R), int(W_G), int(W_B)
    for line in lines[1:]:
        parts = line.split()
        k, op = parts[0], parts[1]
        w, h, bpp = int(parts[2]), int(parts[3]), int(parts[4])
        p = parts[5:]
        dt = np.uint16 if bpp == 6 else np.uint8
        img = np.fromfile(os.path.join(folder, 'img_%s.raw' % k), dtype=dt).reshape(h, w, 3)
        got = np.fromfile(os.path.join(folder, 'out_%s.raw' % k), dtype=dt).reshape(h, w, 3)
        words = bpp == 6
        if op == 'histeq':
            want = histeq(img, [int(v) for v in p[0:3]], [int(v) for v in p[3:6]], [int(v) for v in p[6:10]])
        elif op == 'autoeq':
            want = autoeq(img, [int(v) for v in p[0:4]])
        elif op == 'contrast2':
            want = equalise_hsb(img, False, 0, float(p[0]))
        elif op == 'sbhist':
            want = equalise_hsb(img, True, float(p[0]), float(p[1]))
        elif op == 'coef':
            want = apply_coef(img, [float(v) for v in p[0:3]])
        elif op == 'grayworld':
            a = []
            for j in range(3):
                nz = img[..., j][img[..., j] != 0]
                a.append(nz.mean() if len(nz) else 0.0)
            mx = max(a)
            want = apply_coef(img, [mx / v if v > 0 else 1 for v in a])
        elif op == 'autowhite':
            hh, s, l = rgb_to_hsl(img)
            band = ((hh >= 0.01) & (hh <= 0.04)) | ((hh >= 0.35) & (hh <= 0.5)) | ((hh >= 0.57) & (hh <= 0.59))
            sel = (s < 0.3) & (l > 0.7) & ~band
            cnt = int(sel.sum())
            a = [float(img[..., j][sel].astype(np.float64).sum()) / cnt if cnt else 255.0 for j in range(3)]
            want = apply_coef(img, [255 / v if v > 0 else 1 for v in a])
        elif op == 'whiteat':
            x, y = int(p[0]), int(p[1])
            if 0 <= x < w and 0 <= y < h:
                mn, mx = channel_range(img, False)
                want = apply_coef(img, [mx[j] / max(1, int(img[y, x, j])) for j in range(3)])
            else:
                want = img
        elif op == 'gainoffset':
            want = gainoffset(img, words)
        elif op == 'adjustcolors':
            rw, rh = int(p[0]), int(p[1])
            ref = np.fromfile(os.path.join(folder, 'ref_%s.raw' % k), dtype=np.uint8).reshape(rh, rw, 3)
            want = adjust_colors(ref, img, words)
        else:
            raise ValueError(op)
        n += 1
        diff = np.argwhere(want != got)
        if len(diff):
            y, x, c = diff[0]
            print('case %s %s %s: %d values differ, first at (%d, %d) channel %d: %d, expected %d'
                  % (k, op, ' '.join(p), len(diff), x, y, c, got[y, x, c], want[y, x, c]))
            bad += 1
    print('checked %d cases' % n)
    sys.exit(1 if bad else 0)


main()
