"""Checks an animation the application saved, with Pillow as the independent reader.

gif_check.py GIF FRAMES WIDTH HEIGHT OURS STRIP
  OURS:  the frames as our own reader composed them, RGB bytes one frame after another
  STRIP: the strip's images before saving, in the same form
Pillow must find FRAMES frames of WIDTH x HEIGHT, an endless loop, delays of 0, frames
equal byte for byte to ours, and each frame close to the strip image it was made from
(the writer reduces each to 256 colours).
"""
import sys

from PIL import Image


def main():
    path, frames, width, height, ours, strip = sys.argv[1:7]
    frames, width, height = int(frames), int(width), int(height)
    size = width * height * 3
    ours = open(ours, "rb").read()
    strip = open(strip, "rb").read()
    assert len(ours) == size * frames, ("our frames", len(ours))
    assert len(strip) == size * frames, ("strip", len(strip))
    im = Image.open(path)
    assert im.format == "GIF", im.format
    assert im.n_frames == frames, ("n_frames", im.n_frames)
    assert im.size == (width, height), ("size", im.size)
    assert im.info.get("loop") == 0, ("loop", im.info.get("loop"))
    for i in range(frames):
        im.seek(i)
        assert im.info.get("duration", 0) == 0, ("duration", i, im.info.get("duration"))
        rgb = im.convert("RGB").tobytes()
        mine = ours[i * size:(i + 1) * size]
        assert rgb == mine, ("frame differs from our reader's", i)
        src = strip[i * size:(i + 1) * size]
        mean = sum(abs(a - b) for a, b in zip(rgb, src)) / size
        assert mean < 8, ("frame far from its strip image", i, mean)
    print("ok")


if __name__ == "__main__":
    main()
