// Colour-model conversions of one colour (HSL, HSV, HSB) and the luma-coefficient change
// of a whole image. Each model keeps its own scale and rounding; callers pick by name.
#pragma once

#include <cstdint>

#include "core/colorconv.h"
#include "core/coredefs.h"

class TKXBitmap;

namespace Kestrixproc {

// HSL (RGB2HSL, HSL2RGB) is declared with the image model's colour conversions.

// HSV on integer scales: hue 0..359 degrees, saturation and value 0..99.
void RGB2HSV(TRGB Color, int& H, int& S, int& V);
// H is wrapped once by 360 (360 counts as 0), S and V clamped to 0..99. A hue still
// outside 0..360 after the one wrap has no sector and leaves Color as it was.
void HSV2RGB(TRGB& Color, int H, int S, int V);

// HSB: hue 0..359 degrees, saturation and brightness 0..255.
void KXRGBtoHSB(uint8_t R, uint8_t G, uint8_t B, uint16_t& H, uint16_t& S, uint16_t& Br);
// Inputs are not wrapped: a hue of 361 or more has no sector and leaves R, G, B as they
// were (360 counts as 0). Channels beyond a byte (S or Br above 255) are clamped.
void KXHSBtoRGB(uint16_t H, uint16_t S, uint16_t Br, uint8_t& R, uint8_t& G, uint8_t& B);

// Re-expresses every pixel of a kx24RGB image under new luma coefficients, in place.
// Other formats, and coefficient sets that make 2 - 2Kb, 2 - 2Kr or NewKg zero, change nothing.
void KXChangeYCbCrCoefficients(TKXBitmap* Bitmap, double Kr, double Kg, double Kb, double NewKr, double NewKg,
                               double NewKb);

}  // namespace Kestrixproc
