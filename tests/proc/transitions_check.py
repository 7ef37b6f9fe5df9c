#!/usr/bin/python3
"""Independent check of transition frames.

Usage: transitions_check.py engine|box|shapes DIR

engine: DIR holds cases.txt, one case a line: K NAME P (NAME a built-in transition, P the
progress 0..1024), with src.raw and tgt.raw (H rows of W pixels, B G R, top row first;
W and H in size.txt) and out_K.raw, the frame after a fresh start (frame = source) and one
frame at progress P. The frame is computed here from the transition's table.

box: DIR holds next.raw (900 x 600) and out.raw, the frame of "Expand from Left" at 50
percent on a blue canvas: columns 0..449 must be within 1 of Pillow's BOX resize of the
whole target to 450 x 600, the rest blue.

shapes: DIR holds cases.txt, one case a line: K ROW W H P, and mask_K.raw (H rows of W
bytes, 1 where the target shows). The mask is computed here by pixel centres and the
winding rule for the triangle, pie and rotation rows.

Differences are printed and the exit status is 1.
"""
import math
import os
import sys

import numpy as np


def fail(msg):
    print(msg)
    sys.exit(1)


def engine_frame(name, p, s, t):
    h, w = s.shape[:2]
    f = s.copy()
    si, ti = s.astype(np.int64), t.astype(np.int64)
    if name == "cross":
        return ((si * (1024 - p) + ti * p) >> 10).astype(np.uint8)
    if name == "fadeoutin":
        # the view's background is black without a view
        if p < 512:
            return ((si * (1024 - 2 * p)) >> 10).astype(np.uint8)
        return ((ti * (2 * p - 1024)) >> 10).astype(np.uint8)
    if name in ("lr1", "lr2"):
        c = (p * w) >> 10
        f[:, :c] = t[:, :c]
        if name == "lr2" and c < w:
            f[:, c] = (0, 0, 255)
        return f
    if name in ("rl1", "rl2"):
        x = round(w * (1024 - p) / 1024)
        n = round(p * w / 1024)
        f[:, x:x + n] = t[:, x:x + n]
        if name == "rl2" and x < w:
            f[:, x] = (0, 0, 255)
        return f
    if name in ("ud1", "ud2"):
        n = round(p * h / 1024)
        f[:n] = t[:n]
        if name == "ud2" and n < h:
            f[n] = (0, 0, 255)
        return f
    if name in ("du1", "du2"):
        y = round(h * (1024 - p) / 1024)
        n = round(p * h / 1024)
        f[y:y + n] = t[y:y + n]
        if name == "du2" and y < h:
            f[y] = (0, 0, 255)
        return f
    if name.startswith("from"):
        ox = ((1024 - p) * w) >> 10
        oy = ((1024 - p) * h) >> 10
        ox = -ox if name in ("fromUL", "fromBL") else ox
        oy = -oy if name in ("fromUL", "fromUR") else oy
        for y in range(h):
            for x in range(w):
                sx, sy = x - ox, y - oy
                if 0 <= sx < w and 0 <= sy < h:
                    f[y, x] = t[sy, sx]
        return f
    if name in ("mlr1", "mlr2", "mrl1", "mrl2"):
        q = p if name.startswith("mlr") else 1024 - p
        c = (q * w) >> 10
        if name == "mlr1":
            return np.concatenate([t[:, w - c:], s[:, :w - c]], axis=1)
        if name == "mlr2":
            return np.concatenate([t[:, :c], s[:, :w - c]], axis=1)
        if name == "mrl1":
            return np.concatenate([s[:, w - c:], t[:, :w - c]], axis=1)
        return np.concatenate([s[:, :c], t[:, :w - c]], axis=1)
    if name in ("mud1", "mud2", "mdu1", "mdu2"):
        q = p if name.startswith("mud") else 1024 - p
        c = (q * h) >> 10
        if name == "mud1":
            return np.concatenate([t[h - c:], s[:h - c]], axis=0)
        if name == "mud2":
            return np.concatenate([t[:c], s[:h - c]], axis=0)
        if name == "mdu1":
            return np.concatenate([s[h - c:], t[:h - c]], axis=0)
        return np.concatenate([s[h - c:], t[c:]], axis=0)
    if name in ("center1", "center2"):
        q = p if name == "center1" else 1024 - p
        bw, bh = (q * w) >> 10, (q * h) >> 10
        x = w // 2 - ((q * (w // 2)) >> 10)
        y = h // 2 - ((q * (h // 2)) >> 10)
        if name == "center1":
            f[y:y + bh, x:x + bw] = t[y:y + bh, x:x + bw]
            return f
        f = t.copy()
        f[y:y + bh, x:x + bw] = s[y:y + bh, x:x + bw]
        return f
    fail("unknown case " + name)


def check_engine(d):
    w, h = map(int, open(os.path.join(d, "size.txt")).read().split())
    s = np.fromfile(os.path.join(d, "src.raw"), dtype=np.uint8).reshape(h, w, 3)
    t = np.fromfile(os.path.join(d, "tgt.raw"), dtype=np.uint8).reshape(h, w, 3)
    n = bad = 0
    for line in open(os.path.join(d, "cases.txt")):
        k, name, p = line.split()
        out = np.fromfile(os.path.join(d, "out_%s.raw" % k), dtype=np.uint8).reshape(h, w, 3)
        exp = engine_frame(name, int(p), s, t)
        n += 1
        if not np.array_equal(out, exp):
            diff = np.argwhere(np.any(out != exp, axis=2))
            print("case %s %s p=%s: %d pixels differ, first at (x=%d, y=%d)" %
                  (k, name, p, len(diff), diff[0][1], diff[0][0]))
            bad += 1
    print("checked %d cases" % n)
    return bad == 0


def check_box(d):
    from PIL import Image
    t = np.fromfile(os.path.join(d, "next.raw"), dtype=np.uint8).reshape(600, 900, 3)
    out = np.fromfile(os.path.join(d, "out.raw"), dtype=np.uint8).reshape(600, 900, 3).astype(np.int64)
    img = Image.fromarray(t[:, :, ::-1].copy(), "RGB").resize((450, 600), Image.BOX)
    exp = np.asarray(img)[:, :, ::-1].astype(np.int64)
    worst = int(np.abs(out[:, :450] - exp).max())
    rest_blue = bool(np.all(out[:, 450:] == (255, 0, 0)))
    print("box: largest difference %d, rest blue %s" % (worst, rest_blue))
    return worst <= 1 and rest_blue


def muldiv(a, b, c):
    q = abs(a * b)
    r = (2 * q + abs(c)) // (2 * abs(c))
    return -r if (a * b < 0) != (c < 0) else r


def shape_polygons(row, w, h, p):
    if w >= h:
        dx = muldiv(w, p, 100)
        dy = muldiv(dx, h, w)
    else:
        dy = muldiv(h, p, 100)
        dx = muldiv(dy, w, h)
    cx, cy = w // 2, h // 2
    if row == 130:
        return [[(0, 0), (2 * dx, 0), (0, 2 * dy)]]
    if row == 133:
        return [[(w, h), (w - 2 * dx, h), (w, h - 2 * dy)]]
    if row == 134:
        return [[(w, 0), (0, 0), (w, dy)], [(w, h), (0, h), (0, h - dy)]]
    if row == 138:
        c = (cx, cy)
        return [[c, (0, h), (0, h - dy)], [(0, 0), (dx, 0), c], [(w - dx, h), c, (w, h)], [c, (w, 0), (w, dy)]]
    if row in (136, 137):
        if p == 0:
            return []
        radius = math.ceil(math.sqrt(cx * cx + cy * cy))
        start = -math.pi / 2
        end = start + p * math.pi / 50 if row == 136 else start - p * math.pi / 50
        pts = [(cx, cy)]
        for k in range(p):
            a = start + k * (end - start) / p
            pts.append((cx + round(radius * math.cos(a)), cy + round(radius * math.sin(a))))
        return [pts]
    if row in (139, 140):
        if row == 139:
            e, f = dx // 2, dy // 2
            pts = [(cx - e, cy - f), (cx + e, cy - f), (cx + e, cy + f), (cx - e, cy + f)]
        else:
            g, hh = dx // 2, dy // 2
            pts = [(cx - 2 * dx, cy), (cx - g, cy - hh), (cx, cy - 2 * dy), (cx + g, cy - hh), (cx + 2 * dx, cy),
                   (cx + g, cy + hh), (cx, cy + 2 * dy), (cx - g, cy + hh)]
        ang = p * math.pi / 50
        co, si = math.cos(ang), math.sin(ang)
        return [[(round((x - cx) * co - (y - cy) * si) + cx, round((x - cx) * si + (y - cy) * co) + cy)
                 for x, y in pts]]
    fail("no shape for row %d" % row)


def winding_mask(polys, w, h):
    ys = np.arange(h) + 0.5
    xs = np.arange(w) + 0.5
    total = np.zeros((h, w), dtype=bool)
    for pts in polys:
        wn = np.zeros((h, w), dtype=np.int64)
        for i in range(len(pts)):
            ax, ay = pts[i]
            bx, by = pts[(i + 1) % len(pts)]
            if ay == by:
                continue
            rows = (ay <= ys) != (by <= ys)
            for y in np.nonzero(rows)[0]:
                cy = ys[y]
                xc = ax + (cy - ay) * (bx - ax) / (by - ay)
                wn[y, xs >= xc] += 1 if by > ay else -1
        total |= wn != 0
    return total


def check_shapes(d):
    n = bad = 0
    for line in open(os.path.join(d, "cases.txt")):
        k, row, w, h, p = map(int, line.split())
        got = np.fromfile(os.path.join(d, "mask_%d.raw" % k), dtype=np.uint8).reshape(h, w) != 0
        exp = winding_mask(shape_polygons(row, w, h, p), w, h)
        n += 1
        if not np.array_equal(got, exp):
            diff = np.argwhere(got != exp)
            print("case %d row %d %dx%d P=%d: %d pixels differ, first at (x=%d, y=%d)" %
                  (k, row, w, h, p, len(diff), diff[0][1], diff[0][0]))
            bad += 1
    print("checked %d cases" % n)
    return bad == 0


def main():
    if len(sys.argv) != 3:
        fail(__doc__)
    mode, d = sys.argv[1], sys.argv[2]
    ok = {"engine": check_engine, "box": check_box, "shapes": check_shapes}[mode](d)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
