// Corrections that measure the image first: level stretches, neighbourhood-aware and
// power-law equalisations, histogram matching, channel comparison, white balance and
// gain/offset. Channel arrays are in memory order: 0 blue, 1 green, 2 red (kx48RGB ranges:
// 0 red, 1 green, 2 blue, the word order).
#pragma once

#include "core/bitmap.h"
#include "core/coredefs.h"

class TObject;

namespace Kestrixproc {

// Rectangle workers: x2, y2 exclusive, the rectangle clipped to the image. kx24RGB only.
void _HistEqualize(TKXBitmap* Bitmap, TRGB LowColor, TRGB HighColor, int x1, int y1, int x2, int y2,
                   const TKXProgressEvent& OnProgress, TObject* Sender);
void _HistAutoEqualize(TKXBitmap* Bitmap, int x1, int y1, int x2, int y2, const TKXProgressEvent& OnProgress,
                       TObject* Sender);

// Whole-image routines, kx24RGB unless said otherwise.
void KXContrast2(TKXBitmap* Bitmap, float Amount, const TKXProgressEvent& OnProgress, TObject* Sender);
void KXAutoSBHist(TKXBitmap* Bitmap, float SatPower, float BriPower, const TKXProgressEvent& OnProgress,
                  TObject* Sender);
void KXApplyCoefficients(TKXBitmap* Bitmap, const double Coefficients[3], const TKXProgressEvent& OnProgress,
                         TObject* Sender);
// The mean of the non-zero values of each channel (0 when a channel has none).
void KXGetAverageValues(TKXBitmap* Bitmap, double Averages[3]);
// kx24RGB or kx48RGB; other formats leave the start values 65535 and 0.
void KXGetChannelRange(TKXBitmap* Bitmap, int Minima[3], int Maxima[3]);
void KXWhiteBalance_grayworld(TKXBitmap* Bitmap, const TKXProgressEvent& OnProgress, TObject* Sender);
void KXWhiteBalance_2(TKXBitmap* Bitmap, const TKXProgressEvent& OnProgress, TObject* Sender);
// (X, Y) outside the image changes nothing.
void KXWhiteBalance_3(TKXBitmap* Bitmap, int X, int Y, const TKXProgressEvent& OnProgress, TObject* Sender);
// kx24RGB and kx48RGB; a flat channel is left as it is.
void KXAdjustGainOffset(TKXBitmap* Bitmap, const TKXProgressEvent& OnProgress, TObject* Sender);
// Target (kx24RGB or kx48RGB) takes the channel histograms of Reference (kx24RGB).
void KXAdjustColors(TKXBitmap* Reference, TKXBitmap* Target);
// Channel means of Bitmap1 less those of Bitmap2 (64-bit sums, means by integer
// division); 0, 0, 0 for different sizes or formats, or formats other than kx24RGB and
// kx48RGB.
void KXGetLuminosityDiff(TKXBitmap* Bitmap1, TKXBitmap* Bitmap2, int& DiffR, int& DiffG, int& DiffB);

}  // namespace Kestrixproc
