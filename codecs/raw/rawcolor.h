// The camera RAW colour stages: white balance and black level, Foveon reconstruction,
// mosaic interpolation, conversion to RGB with the magnitude histogram, and the 45-degree
// turn of Fuji images.
#pragma once

#include "codecs/raw/rawstate.h"
#include "core/coredefs.h"

class TKXBitmap;

namespace Kxraw {

void scale_colors(TCameraRAWState& S);
// Under 8 x 8 pixels nothing is done and LoadFailed is set.
void foveon_interpolate(TCameraRAWState& S);
// The bilinear pass (the only one: QuickInterpolate is always set after loading).
void vng_interpolate(TCameraRAWState& S);
void convert_to_rgb(TCameraRAWState& S);
// Turns a finished kx24RGB or kx48RGB image by 45 degrees in place. A first row with no
// pixel to go by leaves it; a result beyond the pixel limit sets the abort flag and leaves
// it too.
void fuji_rotate(TKXBitmap* Bitmap, TProgressRec& Progress);

}  // namespace Kxraw
