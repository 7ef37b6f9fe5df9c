// Document analysis: the Shen-Castan edge detector, the Hough transform of a 1-bit image,
// coarse and fine skew detection, density histograms and the text orientation guess.
#pragma once

#include <cstdint>
#include <vector>

#include "core/coredefs.h"

class TKXBitmap;
class TObject;

namespace Kestrixproc {

// Black-on-white kx1g edge map of a kx24RGB Source into Dest (which may be Source).
// Smooth and Ratio outside 0..1 or not finite, WindowSize < 1 or ThinFactor < 0 leave Dest
// as it is. Progress receives 16, 33, 50, 66, 83 and 100 after the six stages.
void _KXEdgeDetect_ShenCastan(TKXBitmap* Source, TKXBitmap* Dest, double Ratio, double Smooth, int WindowSize,
                              int ThinFactor, bool DoHysteresis, TProgressRec& Progress);

// The hysteresis stage on a W x H gradient raster (rows top first): from every pixel of
// the inner part (25 pixels in from each side) above High, marks its connected pixels
// (1 above Low, thinned by ThinFactor), all of it without recursion. Marks (W x H bytes)
// receives 1 for edge pixels and 0 elsewhere.
void _KXHysteresisMark(const float* Gradient, int W, int H, double Low, double High, int ThinFactor, uint8_t* Marks);

// The dominant line angle in degrees of a kx1g image, -90..90; 0 for other formats,
// a Resolution outside 0.1..1 (cut to tenths) or an AngleRange outside 0..180.
double _iehough(TKXBitmap* Bitmap, TProgressRec& Progress, double AngleRange, double Resolution);

// Edges (optionally) of a reduced copy of width ResampleWidth (< 1: the image's own
// size), then the Hough angle.
double _KXSkewDetection(TKXBitmap* Bitmap, double ResampleWidth, double AngleRange, double Resolution,
                        bool EdgeDetect, const TKXProgressEvent& OnProgress = {}, TObject* Sender = nullptr);

// The rotation StartAngle + p (p in steps of Precision within AngleRange) whose row
// profile varies most. StartAngle for a Precision that is not above 0, values that are
// not finite, or more than 10^5 steps.
double _KXSkewDetectionFine(TKXBitmap* Bitmap, double StartAngle, double Precision, double AngleRange,
                            bool NoResample);

// Sum of the squared differences of consecutive row sums normalised to 0..1000.
int _KXCalcVertOrientationFitness(TKXBitmap* Bitmap);

// Row and column sums of grey (kx24RGB) or of white pixels (kx1g) of the rectangle
// [x1, x2) x [y1, y2), normalised so that the largest becomes RowScale (ColumnScale).
// The vectors get one entry per row and per column of the clipped rectangle, all 0 for
// other formats.
void _CalcDensityHistogram(TKXBitmap* Bitmap, int x1, int y1, int x2, int y2, const TKXProgressEvent& OnProgress,
                           TObject* Sender, std::vector<int>& RowSums, std::vector<int>& ColumnSums, int RowScale,
                           int ColumnScale);

// 90 when the column profile of the image varies more than its row profile, else 0.
int _KXCalcOrientation(TKXBitmap* Bitmap);

}  // namespace Kestrixproc
