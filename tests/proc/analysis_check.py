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
  shencastan DIR W H RATIO SMOOTH WIN THIN HYST
                             img.raw: BGR rows; writes edges.raw, H x W bytes (1 white): the
                             Shen-Castan edge map stage by stage (RATIO and SMOOTH in
                             thousandths), filtered values kept as 32-bit floats, the
                             hysteresis marking recursive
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


def shencastan(d, w, h, ratio_pm, smooth_pm, window, thin, hyst):
    ratio, b = ratio_pm / 1000, smooth_pm / 1000
    a = load(d + "/img.raw", w, h, 3).astype(np.int64)
    grey = (a[..., 2] * 21 + a[..., 1] * 71 + a[..., 0] * 8) // 100
    # Extended by 27 on every side by wrap-around.
    ww, hh = w + 54, h + 54
    orig = grey[(np.arange(hh) - 27) % h][:, (np.arange(ww) - 27) % w].astype(np.float32)

    def isef(x):
        # Along axis 0, every line at once; sums in doubles, stored as floats.
        n = x.shape[0]
        b1 = (1 - b) / (1 + b)
        b2 = b * b1
        xa = x.astype(np.float64)
        A = np.zeros_like(xa)
        B = np.zeros_like(xa)
        A[0] = b1 * xa[0]
        for i in range(1, n):
            A[i] = b1 * xa[i] + b * A[i - 1]
        B[n - 1] = b2 * xa[n - 1]
        for i in range(n - 2, -1, -1):
            B[i] = b2 * xa[i] + b * B[i + 1]
        y = np.empty_like(xa)
        y[:n - 1] = A[:n - 1] + B[1:]
        y[n - 1] = A[n - 1]
        return y.astype(np.float32)

    sm = isef(orig)            # every column
    sm = isef(sm.T).T          # then every row
    lo, hi_r, hi_c = 25, hh - 26, ww - 26
    flag = np.zeros((hh, ww), dtype=np.uint8)
    for i in range(lo, hi_r + 1):
        for j in range(lo, hi_c + 1):
            flag[i, j] = 1 if sm[i, j] - orig[i, j] > 0 else 0
    half = window // 2
    grad = np.zeros((hh, ww), dtype=np.float32)
    for i in range(lo, hi_r + 1):
        for j in range(lo, hi_c + 1):
            if flag[i, j] != 1:
                continue
            if flag[i + 1, j] == 0:
                cand = sm[i + 1, j] - sm[i - 1, j] > 0
            elif flag[i, j + 1] == 0:
                cand = sm[i, j + 1] - sm[i, j - 1] > 0
            elif flag[i - 1, j] == 0:
                cand = sm[i + 1, j] - sm[i - 1, j] < 0
            elif flag[i, j - 1] == 0:
                cand = sm[i, j + 1] - sm[i, j - 1] < 0
            else:
                cand = False
            if not cand:
                continue
            ys = slice(max(i - half, 0), min(i + half, hh - 1) + 1)
            xs = slice(max(j - half, 0), min(j + half, ww - 1) + 1)
            v = sm[ys, xs].astype(np.float64)
            f = flag[ys, xs]
            s_off, n_off = v[f == 0].sum(), (f == 0).sum()
            s_on, n_on = v[f == 1].sum(), (f == 1).sum()
            m_off = s_off / n_off if s_off != 0 else 0.0
            m_on = s_on / n_on if s_on != 0 else 0.0
            grad[i, j] = np.float32(m_off - m_on)
    vmin = vmax = abs(grad[20, 20])
    inner = grad[lo:hi_r + 1, lo:hi_c + 1]
    vmin = min(vmin, inner.min())
    vmax = max(vmax, inner.max())
    scale = np.float32(256) / (np.float32(vmax) - np.float32(vmin) + np.float32(1))
    bins = np.clip(((inner - np.float32(vmin)) * scale).astype(np.int64), 0, 255)
    hist = np.bincount(bins.ravel(), minlength=256)
    limit = int(hh * ratio * ww)
    k, total = 255, int(hist[255])
    while total < limit:
        k -= 1
        if k < 0:
            break
        total += int(hist[k])
    high = k / float(scale) + float(vmin)
    low = high / 2 if hyst else high
    marks = np.zeros((hh, ww), dtype=np.int64)
    steps = ((0, 1), (0, -1), (1, 1), (1, 0), (1, -1), (-1, -1), (-1, 0), (-1, 1))

    def mark(i, j, level):
        if i < 0 or j < 0 or i >= hh or j >= ww or marks[i, j] != 0 or grad[i, j] == 0:
            return 0
        marks[i, j] = 1 if float(grad[i, j]) > low else 255
        anyone = 0
        for di, dj in steps:
            anyone |= mark(i + di, j + dj, level + 1)
        if anyone and level > 0 and thin > 0 and level % thin != 0:
            marks[i, j] = 255
        return 1

    def run():
        for i in range(lo, hi_r + 1):
            for j in range(lo, hi_c + 1):
                if float(grad[i, j]) > high:
                    mark(i, j, 0)

    import threading
    sys.setrecursionlimit(1000000)
    threading.stack_size(512 * 1024 * 1024)
    t = threading.Thread(target=run)
    t.start()
    t.join()
    marks[marks == 255] = 0
    out = np.ones((h, w), dtype=np.uint8)
    for y in range(h - 1):
        for x in range(1, w):
            out[y, x] = 0 if marks[y + 27, x + 27] else 1
    out.tofile(d + "/edges.raw")


def main():
    op, d = sys.argv[1], sys.argv[2]
    args = [int(x) for x in sys.argv[3:]]
    {"hidden": hidden, "isolated": isolated, "stats": stats, "compare": compare, "lines": lines,
     "rot90": rot90, "fft": fft, "shencastan": shencastan}[op](d, *args)


if __name__ == "__main__":
    main()
