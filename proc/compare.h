// Comparison of two images (error statistics per channel, grey similarity with a
// difference image) and the search of a pattern at several sizes.
#pragma once

#include "platform/canvas.h"

class TKXBitmap;

namespace Kestrixproc {

// Per-channel statistics of Bitmap2 - Bitmap1 (both kx24RGB, same size), the minimum and
// maximum over the three channels. PAE is the largest absolute difference; PSNR is 0 for
// identical channels. Equal is false as soon as any value differs. Other inputs leave
// every value as it is.
void _KXComputeDiff(TKXBitmap* Bitmap1, TKXBitmap* Bitmap2, double& PSNRMin, double& PSNRMax, double& MSEMin,
                    double& MSEMax, double& RMSEMin, double& RMSEMax, double& PAEMin, double& PAEMax, double& MAEMin,
                    double& MAEMax, bool& Equal);

// Grey similarity 0..1 of the common area of two kx24RGB images (0 for other formats or
// an empty common area). DiffBitmap, when given, becomes kx8g of the common size holding
// the absolute grey differences.
double KXCompareImages(TKXBitmap* Bitmap1, TKXBitmap* Bitmap2, TKXBitmap* DiffBitmap);

// Finds Pattern in Bitmap by grey levels, at the pattern's size and, with Steps > 0, at
// larger sizes. Rect receives the best place; every candidate is outlined in red in Bitmap.
// No candidate raises EListError before anything is written.
void KXPatternSearch(TKXBitmap* Bitmap, TKXBitmap* Pattern, TRect& Rect, double Threshold, int Steps);

}  // namespace Kestrixproc
