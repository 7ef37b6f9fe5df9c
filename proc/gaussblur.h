// Separable Gaussian blur in 16.16 fixed point, the local-mean sharpening filter and
// red-eye correction.
#pragma once

#include <cstdint>
#include <vector>

#include "core/coredefs.h"

class TKXBitmap;

namespace Kestrixproc {

// Integer weights of offsets -n..n (Weights[j + n]) that sum to about 65536. False, with
// nothing built, for a NaN, infinite or non-positive Radius.
bool KXGaussKernel(double Radius, std::vector<uint32_t>& Weights, int& n);

// Blurs Line (Count values, Stride apart) in place; the ends repeat beyond the line.
void KXGaussBlurLine(uint8_t* Line, int Count, int Stride, const std::vector<uint32_t>& Weights, int n,
                     std::vector<uint8_t>& Work);

// Inclusive rectangle of a kx8g image, clamped to the image; rows first, then columns.
void _KXGBlurRect8(TKXBitmap* Bitmap, int x1, int y1, int x2, int y2, double Radius);

// Blurs a whole kx8g or kx24RGB image (each channel on its own): rows first, then columns,
// every output reading unblurred input, the ends repeated beyond the image. Nothing for
// other formats or a Radius that is not a positive number. Progress: Trunc(r x F) after
// row r, then Trunc((height + c) x F) after column c, F = 100 / (height + width).
void _KXGBlur(TKXBitmap* Bitmap, double Radius, const TKXProgressEvent& OnProgress, TObject* Sender);

// Local-mean sharpening of [x1, x2) x [y1, y2) of a kx24RGB image (other formats are left
// alone; the rectangle is clipped to the image). The mean of each pixel's Size x Size
// window, without its own row and column, is pulled away from by Amount / 10:
// c := blimit(Trunc((c - mean) x Amount / 10 + c)). Every pixel reads the original image.
// Progress Trunc(j x 100 / (rows - 1 + 0.5)) after the j-th row.
void _Sharpen(TKXBitmap* Bitmap, int x1, int y1, int x2, int y2, int Amount, int Size,
              const TKXProgressEvent& OnProgress, TObject* Sender);

// Darkens red pupils in [x1, x2) x [y1, y2) of a kx24RGB image (other formats are left
// alone; the rectangle is clipped to the image). Grey pixels never change. Progress as
// _Sharpen.
void _KXRemoveRedEyes(TKXBitmap* Bitmap, int x1, int y1, int x2, int y2, const TKXProgressEvent& OnProgress,
                      TObject* Sender);

}  // namespace Kestrixproc
