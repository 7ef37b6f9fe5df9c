// Layer blend modes: one source pixel combined into one destination pixel.
#pragma once

#include <cstdint>

#include "core/coredefs.h"

// The order is binding: stored layers and render settings keep the byte.
enum TKXRenderOperation : uint8_t {
    kxlNormal, kxlAdd, kxlSub, kxlDiv, kxlMul, kxlOR, kxlAND, kxlXOR, kxlMAX, kxlMIN,
    kxlAverage, kxlScreen, kxlNegation, kxlExclusion, kxlOverlay, kxlHardLight, kxlSoftLight,
    kxlXFader, kxlColorEdge, kxlColorBurn, kxlInverseColorDodge, kxlInverseColorBurn,
    kxlSoftDodge, kxlSoftBurn, kxlReflect, kxlGlow, kxlFreeze, kxlEat, kxlSubtractive,
    kxlInterpolation, kxlStamp, kxlRed, kxlGreen, kxlBlue, kxlHue, kxlSaturation, kxlColor,
    kxlLuminosity
};
constexpr int kxRenderOperationCount = 38;

namespace Kxcoreutils {

// Writes Source blended into Dest; an Operation of 38 or more leaves Dest unchanged.
void KXBlend(const TRGB& Source, TRGB& Dest, TKXRenderOperation Operation);
// The same on blue, green and red; the alpha bytes are not touched.
void KXBlendRGBA(const TRGBA& Source, TRGBA& Dest, TKXRenderOperation Operation);

// Entry i is Round(64 - 64 cos(i pi / 255)), 0..128: the kxlInterpolation curve.
const int32_t* KXInterpolationTable();

}  // namespace Kxcoreutils
