// Measuring routines: the four-channel histogram of the histogram display, the grey
// histogram of any pixel format, the mean colour, the distinct-colour count, and the
// marking of a colour range as transparent.
#pragma once

#include <array>
#include <cstdint>

#include "core/coredefs.h"

class TKXBitmap;
class TKXMask;

namespace Kestrixproc {

// Counters of one level. Counts beyond 32 bits saturate.
struct THistogramItem {
    int32_t R = 0, G = 0, B = 0, Gray = 0;
};
using THistogram = std::array<THistogramItem, 256>;
using PHistogram = THistogram*;
using TGrayHistogram = std::array<int32_t, 256>;

// Rectangles take x2 and y2 exclusive and are clipped to the image; an empty one counts
// or changes nothing. Grey = (red cR + green cG + blue cB) div 100 with the global weights,
// clamped to 0..255.

// kx24RGB only (Hist is left alone for other formats). Counts the pixels of the rectangle
// inside Mask; no mask or an empty one takes every pixel. Mask coordinates are image
// coordinates: pixels beyond a smaller mask are outside it.
void _GetHistogram(TKXBitmap* Bitmap, PHistogram Hist, int x1, int y1, int x2, int y2, TKXMask* Mask);

// Grey levels of the whole image, any format. kx1g counts levels 0 and 1; kx32f counts
// Trunc(v x 255) clamped to 0..255, NaN as 0.
void _GetGrayHistogram(TKXBitmap* Bitmap, TGrayHistogram& Counts);

// Mean red, green and blue of the whole image (0..255; row means averaged), any format;
// (0, 0, 0) for an empty image.
void _GetMediaContrastRGB(TKXBitmap* Bitmap, int& R, int& G, int& B);

// Distinct colours in the rectangle of a kx24RGB image; 0 for other formats.
int _GetImageNumColors(TKXBitmap* Bitmap, int x1, int y1, int x2, int y2);

// Writes the low byte of Alpha into the alpha layer (created on first use) of every pixel
// of the rectangle whose channels lie within MinColor..MaxColor (kx24RGB), or of every
// black pixel when MinColor's red is 0, else every white one (kx1g). Other formats change
// no pixel. The alpha layer's Full flag is recomputed at the end.
void _SetTransparentColors(TKXBitmap* Bitmap, int x1, int y1, int x2, int y2, TRGB MinColor, TRGB MaxColor,
                           int Alpha, const TKXProgressEvent& OnProgress, TObject* Sender);

}  // namespace Kestrixproc
