# A folder served as a camera by libgphoto2's directory-browse driver: JPEG and PNG pictures
# made by Pillow, in subfolders too, with the pixels the independent readers see (raw RGB
# dumps beside the folder: djpeg -dct int for JPEG, Pillow for PNG) and known times.
import os
import subprocess
import sys
import time
import numpy as np
from PIL import Image

out = sys.argv[1]
cam = out + "cam/"
os.makedirs(cam + "sub/deeper")


def pattern(w, h, seed):
    y, x = np.mgrid[0:h, 0:w]
    return np.stack([(x * 7 + seed) % 256, (y * 9 + seed * 3) % 256, (x * y + seed) % 256], axis=-1).astype(np.uint8)


def jpeg(name, w, h, seed):
    Image.fromarray(pattern(w, h, seed), "RGB").save(cam + name, quality=90)
    ppm = subprocess.run(["djpeg", "-dct", "int", "-ppm", cam + name], check=True, capture_output=True).stdout
    open(out + os.path.basename(name) + ".ppm", "wb").write(ppm)
    img = Image.open(out + os.path.basename(name) + ".ppm")
    open(out + os.path.basename(name) + ".raw", "wb").write(np.asarray(img.convert("RGB")).tobytes())


jpeg("a.jpg", 40, 30, 1)
Image.fromarray(pattern(23, 17, 2), "RGB").save(cam + "sub/b.png")
img = Image.open(cam + "sub/b.png")
open(out + "b.png.raw", "wb").write(np.asarray(img.convert("RGB")).tobytes())
jpeg("sub/deeper/c.jpg", 16, 8, 3)
# Not a picture: the driver leaves it out.
open(cam + "sub/notes.txt", "w").write("not a picture\n")
# 2021-03-04 05:06:07 in local time, a Thursday.
t = time.mktime((2021, 3, 4, 5, 6, 7, 0, 0, -1))
os.utime(cam + "a.jpg", (t, t))
