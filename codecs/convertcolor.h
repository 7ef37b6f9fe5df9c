// The replaceable row converter the JPEG and TIFF codecs use between the stored B, G, R
// order and the colour spaces of their files.
#pragma once

#include <cstdint>

class TIOParamsVals;

enum TKXColorSpace : int {
    kxcmsRGB,       // 3 bytes R, G, B
    kxcmsBGR,       // 3 bytes B, G, R: the image's own order
    kxcmsCMYK,      // 4 bytes C, M, Y, K, inverted (255 = no ink)
    kxcmsCMYK6,     // 6 bytes a pixel, the first four C, M, Y, K
    kxcmsCIELab,    // 3 bytes L, a, b
    kxcmsGray8,     // 1 byte
    kxcmsRGB48,     // 3 little-endian words R, G, B
    kxcmsRGB48_SE,  // the same, big-endian
    kxcmsYCBCR,
};

namespace Kestrixio {

using TKXConvertColorFunction = void (*)(void* InputScanline, TKXColorSpace InputColorSpace, void* OutputScanline,
                                         TKXColorSpace OutputColorSpace, int32_t PixelCount,
                                         TIOParamsVals* Params);

// The converter the codecs call; applications may replace it. KXDefaultConvertColorFunction
// from library start.
extern TKXConvertColorFunction KXConvertColorFunction;
// Colour management through the file's ICC profile; off from library start.
extern bool kxgEnableCMS;

// The file's profile when colour management is on and it can transform; otherwise fixed
// conversions. Pairs it does not know leave the output unchanged. A kxcmsCMYK6 input row
// is inverted in place.
void KXDefaultConvertColorFunction(void* InputScanline, TKXColorSpace InputColorSpace, void* OutputScanline,
                                   TKXColorSpace OutputColorSpace, int32_t PixelCount, TIOParamsVals* Params);

}  // namespace Kestrixio
