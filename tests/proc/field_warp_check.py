#!/usr/bin/python3
"""Independent check of the field warp with NumPy float64.

Usage: field_warp_check.py DIR WIDTH HEIGHT FRAMECOUNT

DIR holds src.raw (HEIGHT rows of WIDTH packed 3-byte pixels, top row first),
lines.txt (one pair a line: sx sy ex ey of the source line, then of the target line)
and frame_K.raw for K = 1..FRAMECOUNT-1 in the layout of src.raw.

A pixel whose mapped coordinate lies within 1e-9 of a rounding boundary may take the
neighbouring source pixel; each such pixel is printed as "near K x y". Any other
difference is printed as "bad K x y" and the exit status is 1.
"""
import sys

import numpy as np

A = 0.001  # added to the distance
B = 2.0    # outer exponent
P = 0.75   # exponent of the line length
NEAR = 1e-9


def line(sx, sy, ex, ey):
    px, py, qx, qy = float(sx), float(sy), float(ex), float(ey)
    dx, dy = qx - px, qy - py
    d2 = dx * dx + dy * dy
    return dict(px=px, py=py, qx=qx, qy=qy, dx=dx, dy=dy, d2=d2, len=float(np.sqrt(d2)))


def mapped(W, H, S, T, t):
    """Mapped positions (before Trunc) of every pixel; NaN where no line is left."""
    X, Y = np.meshgrid(np.arange(W, dtype=np.float64), np.arange(H, dtype=np.float64))
    Dx = np.zeros_like(X)
    Dy = np.zeros_like(X)
    Ws = np.zeros_like(X)
    used = 0
    for s, e in zip(S, T):
        L = line(s['px'] + t * (e['px'] - s['px']), s['py'] + t * (e['py'] - s['py']),
                 s['qx'] + t * (e['qx'] - s['qx']), s['qy'] + t * (e['qy'] - s['qy']))
        # Lines of length 0 (on the source or at this frame) take no part.
        if s['len'] == 0 or L['len'] == 0:
            continue
        used += 1
        px = X - L['px']
        py = Y - L['py']
        u = (px * L['dx'] + py * L['dy']) / L['d2']
        v = (py * L['dx'] - px * L['dy']) / L['len']
        dP = np.sqrt(px * px + py * py)
        dQ = np.sqrt((X - L['qx']) ** 2 + (Y - L['qy']) ** 2)
        dist = np.where(u <= 0, dP, np.where(u >= 1, dQ, np.abs(v)))
        xs = s['px'] + u * s['dx'] - v * s['dy'] / s['len']
        ys = s['py'] + u * s['dy'] + v * s['dx'] / s['len']
        w = (L['len'] ** P / (A + dist)) ** B
        Dx += (xs - X) * w
        Dy += (ys - Y) * w
        Ws += w
    if used == 0:
        return X + 0.5, Y + 0.5
    with np.errstate(divide='ignore', invalid='ignore'):
        return Dx / Ws + X + 0.5, Dy / Ws + Y + 0.5


def index(m, n):
    """Trunc, then clamp to 0..n-1."""
    return np.clip(np.trunc(m), 0, n - 1).astype(np.int64)


def near(m, n):
    """Positions within NEAR of an integer that Trunc and the clamp can tell apart."""
    r = np.round(m)
    return (np.abs(m - r) < NEAR) & (r >= 1) & (r <= n - 1)


def main():
    d, W, H, F = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    src = np.fromfile(d + '/src.raw', dtype=np.uint8).reshape(H, W, 3)
    S, T = [], []
    with open(d + '/lines.txt') as f:
        for text in f:
            v = [int(x) for x in text.split()]
            if len(v) == 8:
                S.append(line(*v[:4]))
                T.append(line(*v[4:]))
    bad = 0
    boundary = 0
    for k in range(1, F):
        got = np.fromfile('%s/frame_%d.raw' % (d, k), dtype=np.uint8).reshape(H, W, 3)
        mx, my = mapped(W, H, S, T, k / F)
        sx, sy = index(mx, W), index(my, H)
        want = src[sy, sx]
        boundary += int(np.count_nonzero(near(mx, W) | near(my, H)))
        diff = np.any(got != want, axis=2)
        for y, x in zip(*np.nonzero(diff)):
            ok = False
            nx, ny = near(mx[y, x], W), near(my[y, x], H)
            if nx or ny:
                # Either neighbour across the boundary.
                for ax in ([sx[y, x], sx[y, x] - 1, sx[y, x] + 1] if nx else [sx[y, x]]):
                    for ay in ([sy[y, x], sy[y, x] - 1, sy[y, x] + 1] if ny else [sy[y, x]]):
                        if 0 <= ax < W and 0 <= ay < H and np.array_equal(got[y, x], src[ay, ax]):
                            ok = True
            if ok:
                print('near %d %d %d' % (k, x, y))
            else:
                print('bad %d %d %d' % (k, x, y))
                bad += 1
    print('checked %d frames, %d pixels near a boundary, %d bad' % (F - 1, boundary, bad))
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main())
