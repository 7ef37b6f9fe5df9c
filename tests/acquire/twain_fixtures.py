# Pages for the simulated scanner, written by Pillow and NumPy, with the pixels each
# independent reader sees (raw dumps the tests compare with).
import sys
import numpy as np
from PIL import Image

out = sys.argv[1]
w, h = int(sys.argv[2]), int(sys.argv[3])
y, x = np.mgrid[0:h, 0:w]
rgb = np.stack([(x * 4) % 256, (y * 5) % 256, (x * y) % 256], axis=-1).astype(np.uint8)
Image.fromarray(rgb, "RGB").save(out + "rgb.ppm")
Image.fromarray(rgb, "RGB").save(out + "rgb.tif")
Image.fromarray(rgb, "RGB").save(out + "rgb.png")
open(out + "rgb.raw", "wb").write(np.asarray(Image.open(out + "rgb.ppm").convert("RGB")).tobytes())

grey = ((x * 3 + y * 2) % 256).astype(np.uint8)
Image.fromarray(grey, "L").save(out + "grey.pgm")
open(out + "grey.raw", "wb").write(np.asarray(Image.open(out + "grey.pgm")).tobytes())

bw = ((x // 3 + y // 2) % 2 == 0)
Image.fromarray((bw * 255).astype(np.uint8), "L").convert("1").save(out + "bw.pbm")
open(out + "bw.raw", "wb").write(np.asarray(Image.open(out + "bw.pbm").convert("L")).tobytes())

# 16-bit samples: PNM keeps them big-endian; the dumps are host-order words.
g16 = ((x * 1000 + y * 77) % 65536).astype(np.uint16)
with open(out + "grey16.pgm", "wb") as f:
    f.write(b"P5\n%d %d\n65535\n" % (w, h) + g16.astype(">u2").tobytes())
open(out + "grey16.raw", "wb").write(g16.astype("<u2").tobytes())
c48 = np.stack([(x * 900) % 65536, (y * 1300) % 65536, (x * y * 7) % 65536], axis=-1).astype(np.uint16)
with open(out + "rgb48.ppm", "wb") as f:
    f.write(b"P6\n%d %d\n65535\n" % (w, h) + c48.astype(">u2").tobytes())
open(out + "rgb48.raw", "wb").write(c48.astype("<u2").tobytes())
