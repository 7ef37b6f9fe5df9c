#!/usr/bin/python3
"""Checks TIFF files our writer made with libtiff and Pillow.

Usage: tiff_write_check.py DIR. DIR/manifest.txt has one case a line:
  name width height tolerance mode lossless
with DIR/name.tif the file and DIR/name.ours the pixels our reader decoded (width x height
x 4 bytes); lossless 1 says ours equal the source, and then Pillow must read them exactly
too where it reads the layout. mode "rgba" compares
tiff2rgba's pixels with ours (red, green, blue; alpha must be 255); "alpha" compares
Pillow's RGBA (tiff2rgba premultiplies); "cmyk" compares Pillow's stored CMYK samples.
tiffinfo -D must report no error or warning (but old-style JPEG's deprecation notice). Prints one line per failure; exit status 1
when there was any."""
import os
import struct
import subprocess
import sys

import numpy as np
from PIL import Image

d = sys.argv[1]
failures = []


def fail(name, what):
    failures.append('%s: %s' % (name, what))


def load(path, w, h):
    return np.frombuffer(open(path, 'rb').read(), dtype=np.uint8).reshape(h, w, 4).astype(int)


def tiff2rgba(path, w, h):
    out = path + '.rgba.tif'
    r = subprocess.run(['tiff2rgba', '-c', 'none', path, out], capture_output=True, text=True)
    try:
        data = open(out, 'rb').read()
        os.remove(out)
    except OSError:
        raise RuntimeError('tiff2rgba: ' + (r.stdout + r.stderr).strip())
    # Its output keeps tags Pillow does not take (a fill order of 2): read the strips.
    end = '<' if data[:2] == b'II' else '>'
    ifd = struct.unpack(end + 'I', data[4:8])[0]
    n = struct.unpack(end + 'H', data[ifd:ifd + 2])[0]
    tags = {}
    for i in range(n):
        tag, typ, cnt, val = struct.unpack(end + 'HHII', data[ifd + 2 + 12 * i:ifd + 14 + 12 * i])
        size = {3: 2, 4: 4}.get(typ, 1)
        if tag not in (273, 279):
            continue
        if cnt * size <= 4:
            vals = list(struct.unpack(end + ('H' if size == 2 else 'I') * cnt,
                                      data[ifd + 10 + 12 * i:ifd + 10 + 12 * i + cnt * size]))
        else:
            vals = list(struct.unpack(end + ('H' if size == 2 else 'I') * cnt, data[val:val + cnt * size]))
        tags[tag] = vals
    raw = b''.join(data[o:o + c] for o, c in zip(tags[273], tags[279]))
    return np.frombuffer(raw, dtype=np.uint8)[:w * h * 4].reshape(h, w, 4).astype(int)


def compare(name, got, want, tol, what):
    if got.shape != want.shape:
        fail(name, '%s: shape %s, wanted %s' % (what, got.shape, want.shape))
        return
    diff = np.abs(got - want).max()
    if diff > tol:
        y, x, c = np.unravel_index(np.abs(got - want).argmax(), got.shape)
        fail(name, '%s: differs by %d at (%d,%d) channel %d: %d vs %d' % (what, diff, x, y, c, got[y, x, c],
                                                                        want[y, x, c]))


for line in open(os.path.join(d, 'manifest.txt')):
    if not line.strip():
        continue
    name, w, h, tol, mode, lossless = line.split()
    w, h, tol = int(w), int(h), int(tol)
    path = os.path.join(d, name + '.tif')
    info = subprocess.run(['tiffinfo', '-D', path], capture_output=True, text=True)
    # Every old-style JPEG page draws libtiff's deprecation notice.
    said = '\n'.join(l for l in (info.stdout + info.stderr).splitlines() if 'Deprecated' not in l)
    if info.returncode != 0 or 'rror' in said or 'arning' in said:
        fail(name, 'tiffinfo -D: ' + said.strip().replace('\n', ' | ')[:300])
    ours = load(os.path.join(d, name + '.ours'), w, h)
    if mode == 'rgba':
        try:
            lib = tiff2rgba(path, w, h)
        except RuntimeError as e:
            fail(name, str(e))
            continue
        compare(name, lib[:, :, :3], ours[:, :, :3], tol, 'tiff2rgba')
        if (lib[:, :, 3] != 255).any():
            fail(name, 'tiff2rgba gave alpha')
    elif mode == 'alpha':
        im = Image.open(path)
        compare(name, np.array(im.convert('RGBA')).astype(int), ours, tol, 'Pillow RGBA')
    elif mode == 'cmyk':
        im = Image.open(path)
        if im.mode != 'CMYK':
            fail(name, 'Pillow reads mode ' + im.mode)
        else:
            compare(name, np.array(im).astype(int), ours, tol, 'Pillow CMYK')
    if lossless == '1' and mode == 'rgba':
        try:
            im = Image.open(path)
            im.load()
        except (OSError, ValueError):
            im = None  # a layout Pillow does not read
        if im is not None:
            compare(name, np.array(im.convert('RGBA')).astype(int), ours, 0, 'Pillow')

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
