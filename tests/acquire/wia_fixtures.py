# Pages for the simulated acquisition provider, written by Pillow, with the pixels the
# independent readers see (raw RGB dumps the tests compare with): Pillow for BMP, TIFF and
# PNG, libjpeg's djpeg -dct int for JPEG.
import subprocess
import sys
import numpy as np
from PIL import Image

out = sys.argv[1]
w, h = int(sys.argv[2]), int(sys.argv[3])
y, x = np.mgrid[0:h, 0:w]


def pattern(seed):
    return np.stack([(x * 4 + seed) % 256, (y * 5 + seed * 3) % 256, (x * y + seed) % 256], axis=-1).astype(np.uint8)


def dump(name, img):
    open(out + name + ".raw", "wb").write(np.asarray(img.convert("RGB")).tobytes())


Image.fromarray(pattern(0), "RGB").save(out + "page.bmp", dpi=(200, 200))
dump("page.bmp", Image.open(out + "page.bmp"))
Image.fromarray(pattern(1), "RGB").save(out + "page.tif")
dump("page.tif", Image.open(out + "page.tif"))
Image.fromarray(pattern(2), "RGB").save(out + "page.png")
dump("page.png", Image.open(out + "page.png"))
for i, name in enumerate(["page.jpg", "page2.jpg"]):
    Image.fromarray(pattern(10 + 40 * i), "RGB").save(out + name, quality=90)
    ppm = subprocess.run(["djpeg", "-dct", "int", "-ppm", out + name], check=True, capture_output=True).stdout
    open(out + name + ".ppm", "wb").write(ppm)
    dump(name, Image.open(out + name + ".ppm"))
