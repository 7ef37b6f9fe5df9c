"""Outside tools for the application's tour: pictures of every format the application
opens, made by Pillow and ImageMagick from a pair of JPEGs, and the frame counts and
sizes that Pillow finds in saved animations.

tour_tool.py make SOURCE TARGET FOLDER
  writes FOLDER/source.EXT and FOLDER/target.EXT for each format and prints one line
  "EXT WIDTH HEIGHT" a format
tour_tool.py frames FILE...
  prints "FILE N WIDTH HEIGHT" a file: Pillow's frame count and the size of every frame
  (a frame of another size than the first prints "mixed")
"""
import os
import subprocess
import sys

from PIL import Image


def pillow(fmt, mode=None, size=None, **options):
    def write(src, dst):
        im = Image.open(src)
        if size:
            im = im.resize(size)
        if mode:
            im = im.convert(mode)
        im.save(dst, fmt, **options)
    return write


def magick(src, dst):
    subprocess.run(["convert", src, dst], check=True)


def copy(src, dst):
    with open(src, "rb") as f, open(dst, "wb") as g:
        g.write(f.read())


# The application knows a picture by its file name's ending.
WRITERS = {
    "jpg": copy,
    "jp2": pillow("JPEG2000"),
    "gif": pillow("GIF"),
    "tif": pillow("TIFF", compression="tiff_lzw"),
    "pcx": pillow("PCX"),
    "dcx": magick,
    "png": pillow("PNG"),
    "bmp": pillow("BMP"),
    "ico": pillow("ICO", size=(256, 256), sizes=[(256, 256)]),
    "tga": pillow("TGA"),
    "ppm": pillow("PPM"),
    "pgm": pillow("PPM", mode="L"),
    "pbm": pillow("PPM", mode="1"),
    "wbmp": magick,
}


def make(source, target, folder):
    for ext, write in WRITERS.items():
        a = os.path.join(folder, "source." + ext)
        b = os.path.join(folder, "target." + ext)
        write(source, a)
        write(target, b)
        w, h = Image.open(source).size if ext != "ico" else (256, 256)
        print(ext, w, h)


def frames(paths):
    for path in paths:
        im = Image.open(path)
        n = getattr(im, "n_frames", 1)
        sizes = set()
        for i in range(n):
            im.seek(i)
            sizes.add(im.size)
        if len(sizes) == 1:
            w, h = sizes.pop()
            print(path, n, w, h)
        else:
            print(path, n, "mixed")


def main():
    if sys.argv[1] == "make":
        make(*sys.argv[2:5])
    elif sys.argv[1] == "frames":
        frames(sys.argv[2:])
    else:
        sys.exit("unknown command " + sys.argv[1])


if __name__ == "__main__":
    main()
