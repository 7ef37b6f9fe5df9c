// Automatic enhancement: colour equalisation on a reduced copy carried back by a local
// look-up table, multi-scale retinex, and edge-aware sharpening.
#pragma once

#include <cstdint>

#include "core/coredefs.h"

class TKXBitmap;

namespace Kestrixproc {

// Remaps every pixel of the kx24RGB Target, channel by channel, by the transfer from Low
// to High (two kx24RGB images of one non-zero size, High an enhanced Low) seen around the
// corresponding small position: 3 rows by 2 Radius + 1 columns. Nothing for unequal or
// empty Low and High or other formats. Progress Trunc(ProgressBase + ProgressScale x
// y / height) after each pixel.
void KXLLLUT(TKXBitmap* Low, TKXBitmap* High, TKXBitmap* Target, int Radius, const TKXProgressEvent& OnProgress,
             TObject* Sender, int ProgressBase, double ProgressScale);

// Automatic colour equalisation of a kx24RGB image, computed on a copy about SampleWidth
// pixels wide (quadratic in its size) and carried back by KXLLLUT. Nothing for other
// formats, a SampleWidth below 1 or a copy with a zero side.
void KXACE(TKXBitmap* Bitmap, int SampleWidth, int SlopeAngle, int LimitPercent, int Radius,
           const TKXProgressEvent& OnProgress, TObject* Sender);

// Multi-scale retinex with colour restoration of a kx24RGB image (LumaOnly: on the luma
// only). Nothing for other formats, NScales < 1, ScalesMode outside 0..2, Scale <= 2 with
// more than 2 scales, or a Dynamic that is not finite.
void KXRetinex(TKXBitmap* Bitmap, int NScales, int ScalesMode, float Dynamic, int Scale, bool LumaOnly,
               const TKXProgressEvent& OnProgress, TObject* Sender);

// Unsharp masking of a kx24RGB image against the mean of each pixel's 5 x 5 window
// without its own row and column, by Intensity / 10, weakened near the edges that the
// Shen-Castan detector (ratio Rate) finds. Intensity 0 changes nothing.
void KXAutoSharp(TKXBitmap* Bitmap, int Intensity, double Rate, const TKXProgressEvent& OnProgress, TObject* Sender);

// The recursive Gaussian (Young and van Vliet) of standard deviation Sigma over a W x H
// plane of floats, rows then columns, each line mirrored at both ends; in single precision.
void KXRecursiveGaussian(float* Plane, int W, int H, float Sigma);

}  // namespace Kestrixproc
