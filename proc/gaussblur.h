// Separable Gaussian blur in 16.16 fixed point.
#pragma once

#include <cstdint>
#include <vector>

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

}  // namespace Kestrixproc
