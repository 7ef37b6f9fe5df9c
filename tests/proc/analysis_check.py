#!/usr/bin/python3
"""Independent oracles for the analysis tests (NumPy and Pillow).

Usage: analysis_check.py OP DIR ...

  hidden DIR W H             img.raw: H rows of W BGR pixels; prints the hidden header's
                             size and the data bytes (hex) read from the lowest bits
  isolated DIR W H V N X1 Y1 X2 Y2
                             img.raw: H x W bytes 0/1; prints the result of flipping the
                             pixels of value V with at most N - 1 like neighbours in the box
  stats DIR W H              a.raw, b.raw: BGR rows; prints MSE RMSE MAE PAE PSNR per
                             channel (blue, green, red) of b - a
  compare DIR W H            a.raw, b.raw: grey similarity as KXCompareImages defines it
  lines DIR W H A...         writes lines.raw: a 1-bit W x H image (packed rows, 1 white)
                             with a long black line through the centre at each angle A
                             (degrees, counter-clockwise), drawn by Pillow
  rot90 DIR W H              img.raw: BGR rows; writes rot.raw turned by numpy.rot90
  fft DIR W H N              img.raw: BGR rows; writes fft.raw: the centred spectra of red,
                             green, blue and grey (numpy.fft.fft2 of the N x N square,
                             each plane divided by its largest value, times (-1)^(i+j),
                             then by N), as N x N pairs of float64 (real, imaginary)
"""
import math
import sys

import numpy as np
from PIL import Image


def load(path, w, h, c):
    return np.fromfile(path, dtype=np.uint8).reshape(h, w, c) if c > 1 else \
        np.fromfile(path, dtype=np.uint8).reshape(h, w)


def hidden(d, w, h):
    raw = open(d + "/img.raw", "rb").read()
    # Pillow reads the dumped rows as BGR; back to memory order for the bit stream.
    im = Image.frombytes("RGB", (w, h), raw, "raw", "BGR")
    a = np.asarray(im)[:, :, ::-1].reshape(-1)
    bits = (a & 1).astype(np.uint32)
    n = len(bits) // 8
    stream = (bits[:n * 8].reshape(n, 8) << np.arange(8, dtype=np.uint32)).sum(axis=1).astype(np.uint8)
    marker = bytes(stream[:4])
    size = int.from_bytes(bytes(stream[4:8]), "little", signed=True)
    data = bytes(stream[8:8 + max(size, 0)])
    print(marker.hex(), size, data.hex())


def isolated(d, w, h, v, n, x1, y1, x2, y2):
    a = load(d + "/img.raw", w, h, 1).astype(np.int32)
    out = a.copy()
    box = (a[y1:y2, x1:x2] == v).astype(np.int32)
    p = np.pad(box, 1)
    cnt = sum(p[1 + dy:1 + dy + box.shape[0], 1 + dx:1 + dx + box.shape[1]]
              for dy in (-1, 0, 1) for dx in (-1, 0, 1))
    # The count of a pixel covers its own 3 x 3 neighbourhood, itself included.
    flip = (cnt > 0) & (cnt <= n)
    sub = out[y1:y2, x1:x2]
    sub[flip] = 1 - v
    sys.stdout.write("".join(str(int(x)) for x in out.reshape(-1)))


def stats(d, w, h):
    a = load(d + "/a.raw", w, h, 3).astype(np.int64)
    b = load(d + "/b.raw", w, h, 3).astype(np.int64)
    for c in range(3):
        diff = b[:, :, c] - a[:, :, c]
        mse = float((diff * diff).mean())
        rmse = math.sqrt(mse)
        mae = float(np.abs(diff).mean())
        pae = int(np.abs(diff).max())
        psnr = 20 * math.log10(255 / rmse) if mse != 0 else 0.0
        print("%.12g %.12g %.12g %d %.12g" % (mse, rmse, mae, pae, psnr))


def compare(d, w, h):
    a = load(d + "/a.raw", w, h, 3).astype(np.int64)
    b = load(d + "/b.raw", w, h, 3).astype(np.int64)
    ga = (a[:, :, 2] * 21 + a[:, :, 1] * 71 + a[:, :, 0] * 8) // 100
    gb = (b[:, :, 2] * 21 + b[:, :, 1] * 71 + b[:, :, 0] * 8) // 100
    print("%.12g" % (1 - np.abs(ga - gb).sum() / 255 / (w * h)))


def lines(d, w, h, *angles):
    from PIL import ImageDraw
    im = Image.new("1", (w, h), 1)
    draw = ImageDraw.Draw(im)
    cx, cy, r = w / 2, h / 2, min(w, h) * 0.45
    for a in angles:
        t = math.radians(a)
        # Counter-clockwise on screen: y grows downwards.
        draw.line([(cx - r * math.cos(t), cy + r * math.sin(t)), (cx + r * math.cos(t), cy - r * math.sin(t))],
                  fill=0, width=1)
    open(d + "/lines.raw", "wb").write(im.tobytes())


def rot90(d, w, h):
    a = load(d + "/img.raw", w, h, 3)
    np.ascontiguousarray(np.rot90(a)).tofile(d + "/rot.raw")


def fft(d, w, h, n):
    a = load(d + "/img.raw", w, h, 3).astype(np.int64)
    r, g, b = a[:, :, 2], a[:, :, 1], a[:, :, 0]
    grey = (r * 21 + g * 71 + b * 8) // 100
    out = []
    ox, oy = (n - w) // 2, (n - h) // 2
    sign = (-1.0) ** np.add.outer(np.arange(n), np.arange(n))
    for plane in (r, g, b, grey):
        sq = np.zeros((n, n))
        sq[oy:oy + h, ox:ox + w] = plane / max(int(plane.max()), 1)
        f = np.fft.fft2(sq * sign) / n
        out.append(np.stack([f.real, f.imag], axis=-1))
    np.ascontiguousarray(np.stack(out), dtype=np.float64).tofile(d + "/fft.raw")


def main():
    op, d = sys.argv[1], sys.argv[2]
    args = [int(x) for x in sys.argv[3:]]
    {"hidden": hidden, "isolated": isolated, "stats": stats, "compare": compare, "lines": lines,
     "rot90": rot90, "fft": fft}[op](d, *args)


if __name__ == "__main__":
    main()
