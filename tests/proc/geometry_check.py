#!/usr/bin/python3
"""Independent check of the geometry and canvas operations with numpy and Pillow.

Usage: geometry_check.py DIR

DIR holds cases.txt, one case a line: K OP W H BPP OW OH P1 P2 ..., with in_K.raw (the image
before: H rows of W pixels of BPP bytes, top row first; 1-bit images as one byte 0 or 255
a pixel; colour pixels in memory order blue, green, red) and out_K.raw (the image after,
OW x OH). OP and its parameters:

  rot K             numpy.rot90(image, K)
  fliplr / flipud   numpy.fliplr / numpy.flipud
  tile X Y          numpy.tile
  crop X1 Y1 X2 Y2  Pillow crop((X1, Y1, X2 + 1, Y2 + 1))
  autocrop          crop to ImageChops.difference(image, white).getbbox()
  radial            nearest zoom by 2 about (W div 2, H div 2) with np.rint, black outside
  bilinear ANGLE    Pillow rotate(ANGLE, BILINEAR, expand=True), centred overlap, PSNR > 30 dB
  resize X1 Y1      the image at (X1, Y1) on a canvas of background B (P3 P4 P5: red green blue)

Differences are printed and the exit status is 1.
"""
import math
import os
import sys

import numpy as np
from PIL import Image, ImageChops


def load(path, w, h, bpp):
    a = np.fromfile(path, dtype=np.uint8)
    return a.reshape(h, w, bpp)


def rgb_image(a):
    """Our blue-green-red pixels as a Pillow RGB image."""
    return Image.fromarray(np.ascontiguousarray(a[:, :, ::-1]), 'RGB')


def from_rgb(im):
    return np.asarray(im.convert('RGB'))[:, :, ::-1]


def expected(op, p, img):
    w, h = img.shape[1], img.shape[0]
    if op == 'rot':
        return np.rot90(img, int(p[0]))
    if op == 'fliplr':
        return np.fliplr(img)
    if op == 'flipud':
        return np.flipud(img)
    if op == 'tile':
        return np.tile(img, (int(p[1]), int(p[0]), 1))
    if op == 'crop':
        x1, y1, x2, y2 = (int(v) for v in p[:4])
        return from_rgb(rgb_image(img).crop((x1, y1, x2 + 1, y2 + 1)))
    if op == 'autocrop':
        im = rgb_image(img)
        box = ImageChops.difference(im, Image.new('RGB', im.size, (255, 255, 255))).getbbox()
        return from_rgb(im.crop(box))
    if op == 'radial':
        cx, cy = w // 2, h // 2
        ys, xs = np.mgrid[0:h, 0:w]
        sx = np.rint((xs - cx) * 0.5).astype(int) + cx
        sy = np.rint((ys - cy) * 0.5).astype(int) + cy
        inside = (sx >= 0) & (sx < w) & (sy >= 0) & (sy < h)
        out = np.zeros_like(img)
        out[inside] = img[sy[inside], sx[inside]]
        return out
    if op == 'resize':
        x1, y1, ow, oh = int(p[0]), int(p[1]), int(p[2]), int(p[3])
        out = np.empty((oh, ow, 3), dtype=np.uint8)
        out[:, :] = (int(p[6]), int(p[5]), int(p[4]))  # blue, green, red
        out[y1:y1 + h, x1:x1 + w] = img
        return out
    raise ValueError(op)


def main():
    folder = sys.argv[1]
    bad = 0
    n = 0
    with open(os.path.join(folder, 'cases.txt')) as f:
        for line in f:
            parts = line.split()
            if not parts:
                continue
            k, op = parts[0], parts[1]
            w, h, bpp, ow, oh = (int(v) for v in parts[2:7])
            p = parts[7:]
            img = load(os.path.join(folder, 'in_%s.raw' % k), w, h, bpp)
            got = load(os.path.join(folder, 'out_%s.raw' % k), ow, oh, bpp)
            n += 1
            if op == 'bilinear':
                ref = from_rgb(rgb_image(img).rotate(float(p[0]), resample=Image.BILINEAR, expand=True))
                # The centred part both images hold.
                ch, cw = min(ref.shape[0], oh), min(ref.shape[1], ow)
                a = got[(oh - ch) // 2:(oh - ch) // 2 + ch, (ow - cw) // 2:(ow - cw) // 2 + cw].astype(float)
                b = ref[(ref.shape[0] - ch) // 2:(ref.shape[0] - ch) // 2 + ch,
                        (ref.shape[1] - cw) // 2:(ref.shape[1] - cw) // 2 + cw].astype(float)
                mse = np.mean((a - b) ** 2)
                psnr = 99.0 if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)
                print('case %s bilinear PSNR %.2f dB (Pillow %dx%d, ours %dx%d)' % (k, psnr, ref.shape[1],
                                                                                  ref.shape[0], ow, oh))
                if psnr <= 30:
                    bad += 1
                continue
            want = expected(op, p, img)
            if want.shape != got.shape:
                print('case %s %s: shape %s, expected %s' % (k, op, got.shape, want.shape))
                bad += 1
                continue
            diff = np.argwhere(want != got)
            if len(diff):
                y, x, c = diff[0]
                print('case %s %s %s: %d bytes differ, first at (%d, %d) byte %d: %d, expected %d'
                      % (k, op, ' '.join(p), len(diff), x, y, c, got[y, x, c], want[y, x, c]))
                bad += 1
    print('checked %d cases' % n)
    sys.exit(1 if bad else 0)


main()
