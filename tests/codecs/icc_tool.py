"""Pillow's colour management (Little CMS through ImageCms) as the independent check of the
profile tests, and the maker of JPEG and TIFF files that carry a profile.

  strip MODE PROFILE IN OUT      IN holds pixels of MODE (RGB, CMYK or L) in one row; OUT
                                 gets them converted to sRGB (perceptual) as RGB bytes
  file KIND MODE PROFILE W H OUT REF
                                 a W x H picture in MODE saved as KIND (jpeg or tiff) with
                                 PROFILE embedded at OUT; REF gets Pillow's own decode of OUT
                                 converted to sRGB as RGB bytes
"""
import sys

from PIL import Image, ImageCms


def to_srgb(im, profile):
    src = ImageCms.getOpenProfile(profile)
    dst = ImageCms.createProfile('sRGB')
    return ImageCms.profileToProfile(im, src, dst, renderingIntent=ImageCms.Intent.PERCEPTUAL,
                                     outputMode='RGB')


def picture(mode, w, h):
    im = Image.effect_mandelbrot((w, h), (-2, -1.2, 1, 1.2), 40)
    rgb = Image.merge('RGB', (im, im.transpose(Image.Transpose.FLIP_LEFT_RIGHT),
                              Image.linear_gradient('L').resize((w, h))))
    if mode == 'CMYK':
        # All four inks in use, not just the naive conversion's zero black.
        c, m, y = [b.point(lambda v: 255 - v) for b in rgb.split()]
        k = Image.linear_gradient('L').rotate(90).resize((w, h)).point(lambda v: v // 2)
        return Image.merge('CMYK', (c, m, y, k))
    return rgb.convert(mode)


def main():
    cmd = sys.argv[1]
    if cmd == 'strip':
        mode, profile, src, out = sys.argv[2:6]
        data = open(src, 'rb').read()
        n = len(data) // {'RGB': 3, 'CMYK': 4, 'L': 1}[mode]
        im = Image.frombytes(mode, (n, 1), data)
        open(out, 'wb').write(to_srgb(im, profile).tobytes())
    elif cmd == 'file':
        kind, mode, profile, w, h, out, ref = sys.argv[2:9]
        im = picture(mode, int(w), int(h))
        icc = open(profile, 'rb').read()
        if kind == 'jpeg':
            im.save(out, 'JPEG', quality=92, icc_profile=icc)
        else:
            im.save(out, 'TIFF', icc_profile=icc)
        back = Image.open(out)
        back.load()
        open(ref, 'wb').write(to_srgb(back, profile).tobytes())
    else:
        sys.exit('unknown command ' + cmd)


if __name__ == '__main__':
    main()
