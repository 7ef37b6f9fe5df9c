"""Checks a printed PDF page with poppler and Pillow.

print_check.py params FILE
    prints the 50-byte print layout FILE as its nine fields.
print_check.py bbox PDF
    renders page 1 at 72 dpi and prints the box of its non-white pixels.
print_check.py pages PDF N
    prints the dominant colour (r,g,b) of each of the N pages rendered at 18 dpi.
"""
import glob
import os
import struct
import subprocess
import sys
import tempfile

from PIL import Image


def render(pdf, dpi, folder):
    subprocess.run(["pdftoppm", "-r", str(dpi), "-png", pdf, os.path.join(folder, "p")], check=True)
    return sorted(glob.glob(os.path.join(folder, "p*.png")))


def main():
    cmd = sys.argv[1]
    if cmd == "params":
        with open(sys.argv[2], "rb") as f:
            print(" ".join(repr(v) for v in struct.unpack("<4dBB3d", f.read())))
    elif cmd == "bbox":
        with tempfile.TemporaryDirectory() as d:
            im = Image.open(render(sys.argv[2], 72, d)[0]).convert("L")
            # non-white: invert so the box of non-zero pixels is the printed part
            box = Image.eval(im, lambda v: 255 if v < 250 else 0).getbbox()
            print(*box)
    elif cmd == "pages":
        with tempfile.TemporaryDirectory() as d:
            for name in render(sys.argv[2], 18, d):
                im = Image.open(name).convert("RGB")
                colours = [c for c in im.getcolors(1 << 20) if c[1] != (255, 255, 255)]
                print(*max(colours)[1] if colours else (255, 255, 255))
    else:
        sys.exit("unknown command")


main()
