#!/usr/bin/python3
"""The recursive Gaussian (Young and van Vliet) written from its rule in NumPy float32.

Usage: enhance_check.py IN OUT W H SIGMA

IN holds W x H little-endian float32 values, rows top first; OUT receives the plane
filtered along every row, then along every column of the result. Each line is mirrored
before and after itself (3n values), run forward with zero state (missing terms left
out), then backward over the forward result, and its middle n values are kept.
"""
import sys

import numpy as np

f32 = np.float32


def coefficients(sigma):
    sigma = f32(sigma)
    if sigma >= f32(2.5):
        q = f32(0.98711) * sigma - f32(0.9633)
    elif sigma >= f32(0.5):
        q = f32(3.97156) - f32(4.14554) * np.sqrt(f32(1) - f32(0.26891) * sigma)
    else:
        q = f32(0.1147705)
    q2 = q * q
    q3 = q2 * q
    b0 = f32(1.57825) + f32(2.44413) * q + f32(1.4281) * q2 + f32(0.422205) * q3
    b1 = (f32(2.44413) * q + f32(2.85619) * q2 + f32(1.26661) * q3) / b0
    b2 = -(f32(1.4281) * q2 + f32(1.26661) * q3) / b0
    b3 = f32(0.422205) * q3 / b0
    B = f32(1) - (b1 + b2 + b3)
    return B, b1, b2, b3


def line(x, B, b1, b2, b3):
    n = len(x)
    e = np.concatenate([x[::-1], x, x[::-1]]).astype(np.float32)
    m = 3 * n
    for k in range(m):
        w = B * e[k]
        for j, b in ((1, b1), (2, b2), (3, b3)):
            if k >= j:
                w = w + b * e[k - j]
        e[k] = w
    for k in range(m - 1, -1, -1):
        w = B * e[k]
        for j, b in ((1, b1), (2, b2), (3, b3)):
            if k + j < m:
                w = w + b * e[k + j]
        e[k] = w
    return e[n:2 * n]


def main():
    src, dst, w, h, sigma = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
    a = np.fromfile(src, dtype='<f4').reshape(h, w).copy()
    c = coefficients(sigma)
    for y in range(h):
        a[y, :] = line(a[y, :], *c)
    for x in range(w):
        a[:, x] = line(a[:, x], *c)
    a.astype('<f4').tofile(dst)


if __name__ == '__main__':
    main()
