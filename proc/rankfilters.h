// Window filters: grey-level morphology of true-colour images, two-level morphology of
// 1-bit images, the adaptive rank filter and the Wallis local-contrast filter.
#pragma once

#include <cstdint>

#include "core/coredefs.h"

class TKXBitmap;

enum TKXMedFilType : uint8_t { mfMedianFilter, mfSharpen, mfEdgeExtract };

namespace Kestrixproc {

// Grey-level morphology of [x1, x2) x [y1, y2) of a kx24RGB image (other formats are left
// alone; the rectangle is clipped to the image). Type 0 maximum, 1 minimum, 2 opening
// (minimum then maximum), 3 closing; other types do nothing. Each pixel takes the whole
// colour of the first pixel in scan order of its (2 WinSize + 1)^2 window (clamped to the
// rectangle) whose grey is strictly above 0 and the largest (maximum), or strictly below
// 255 and the smallest (minimum); without one it keeps its colour. A negative WinSize
// changes nothing. Progress Trunc((k + p R) x F) after row k of pass p, F = 100 /
// (R - 0.5), halved for two passes.
void _MorphFilter(TKXBitmap* Bitmap, int WinSize, int Type, int x1, int y1, int x2, int y2,
                  const TKXProgressEvent& OnProgress, TObject* Sender);

// Two-level morphology of a whole kx1g image on the set pixels (with Invert, on the clear
// ones: the image is inverted before and after). Operations 1 and 3 dilate, 2 and 4 erode
// (an eroded pixel needs its whole (2 (WinSize div 2) + 1)^2 window set); 3 and 4 swap
// after each iteration. A border of WinSize div 2 + 1 pixels is cleared first and never
// filtered. A negative WinSize or fewer than 1 iteration changes nothing.
void KXmorph1bit(TKXBitmap* Bitmap, int Iterations, int Operation, int WinSize, bool Invert,
                 const TKXProgressEvent& OnProgress, TObject* Sender);

// The adaptive rank filter of a whole kx24RGB image (other formats are left alone) over
// WinWidth x WinHeight windows: outlier replacement, sharpening or edge extraction. Sides
// below 1, windows of fewer than 2 pixels and the sharpening that divides by zero
// (Sharpness 109) change nothing.
void _KXMedianFilter(TKXBitmap* Bitmap, int WinWidth, int WinHeight, int Offset, int Gain, int Sharpness,
                     int Threshold, TKXMedFilType Type, const TKXProgressEvent& OnProgress, TObject* Sender);

// The Wallis filter on the HSL lightness of a whole kx24RGB image (other formats are left
// alone): each pixel's local mean and deviation are pulled towards Mean and StDev
// (percent); Binarize gives black and white.
void _KXWallisFilter(TKXBitmap* Bitmap, int WinWidth, int WinHeight, int Mean, int StDev, double Gain, int Alpha,
                     int MaxStDev, bool Binarize, const TKXProgressEvent& OnProgress, TObject* Sender);

}  // namespace Kestrixproc
