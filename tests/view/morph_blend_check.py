#!/usr/bin/python3
# Checks the cross-dissolve of a morphing sequence made with identical line sets: frame k
# of the blends must equal round(s * a + t * b) per channel, a = P / 100, b = (100 - P) / 100,
# for the given source shares P. Usage: morph_blend_check.py SRC.png TGT.png DIR P1 P2 ...
# where DIR holds blend1.png, blend2.png, ... Prints OK or the first mismatch.
import sys

import numpy as np
from PIL import Image

src = np.asarray(Image.open(sys.argv[1]).convert("RGB"), dtype=np.float64)
tgt = np.asarray(Image.open(sys.argv[2]).convert("RGB"), dtype=np.float64)
folder = sys.argv[3]
for k, p in enumerate(sys.argv[4:], start=1):
    p = int(p)
    a = p / 100
    b = (100 - p) / 100
    want = np.clip(np.rint(src * a + tgt * b), 0, 255).astype(np.uint8)
    got = np.asarray(Image.open(f"{folder}/blend{k}.png").convert("RGB"))
    if got.shape != want.shape or not np.array_equal(got, want):
        diff = np.argwhere(got != want)
        print(f"blend {k} (P {p}) differs at {diff[0].tolist() if len(diff) else 'shape'}")
        sys.exit(1)
print("OK")
