// Lighting and distortion effects on true-colour images: bump mapping, a spherical lens
// and a concentric wave.
#pragma once

#include "core/coredefs.h"

class TKXBitmap;

namespace Kestrixproc {

// A light spot of Color centred on (X, Y), falling off to nothing Width columns and Height
// rows away, shining on the relief of the image's grey levels in [x1, x2) x [y1, y2)
// (clipped to the image). Src percent of each pixel's own colour is kept. Nothing for
// other formats or a Width or Height of 0. Progress Trunc(k x 100 / (rows - 0.5)) after
// row k.
void _BumpMapping(TKXBitmap* Bitmap, int X, int Y, int Width, int Height, int Src, TRGB Color, int x1, int y1,
                  int x2, int y2, TProgressRec& Progress);

// A spherical lens of index Refraction (below 1 taken as 1) in the ellipse fitted into the
// box of Width x Height around (X, Y), the box clamped to the image. Nothing for other
// formats or a Refraction that is not finite. Progress after each column of the box.
void _lens(TKXBitmap* Bitmap, int X, int Y, int Width, int Height, double Refraction, TProgressRec& Progress);

// A concentric wave of Amplitude pixels and Wavelength (a sine of the distance from the
// centre over 2 Wavelength, shifted by Phase degrees), bilinearly sampled; Reflect pulls
// pixels towards or pushes them from the centre instead of shifting them. Nothing for other
// formats or an Amplitude or Wavelength of 0. Progress after each row, bottom row first.
void _wave(TKXBitmap* Bitmap, int Amplitude, int Wavelength, int Phase, bool Reflect, TProgressRec& Progress);

}  // namespace Kestrixproc
