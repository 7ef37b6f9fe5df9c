#include "codecs/convertcolor.h"

#include <cstring>

#include "codecs/ioparams.h"
#include "core/colorconv.h"
#include "core/coredefs.h"

namespace Kestrixio {

TKXConvertColorFunction KXConvertColorFunction = KXDefaultConvertColorFunction;
bool kxgEnableCMS = false;

void KXDefaultConvertColorFunction(void* InputScanline, TKXColorSpace InputColorSpace, void* OutputScanline,
                                   TKXColorSpace OutputColorSpace, int32_t PixelCount, TIOParamsVals* Params)
{
    if (!InputScanline || !OutputScanline || PixelCount <= 0)
        return;
    // The file's profile towards the output profile (sRGB unless the caller set another);
    // where no transform can be made the fixed conversions below run.
    if (kxgEnableCMS && Params && Params->HasInputICC()) {
        TKXICC* in = Params->GetInputICC();
        TKXICC* out = Params->GetOutputICC();
        if (in->IsValid() && out->IsValid() &&
            in->Transform(out, InputColorSpace, OutputColorSpace, 0, 0, InputScanline, OutputScanline, PixelCount))
            return;
    }
    auto* in = static_cast<uint8_t*>(InputScanline);
    auto* out = static_cast<uint8_t*>(OutputScanline);
    const int64_t n = PixelCount;
    auto* rgb = reinterpret_cast<TRGB*>(out);
    switch (InputColorSpace) {
    case kxcmsRGB:
        if (OutputColorSpace == kxcmsBGR)
            for (int64_t i = 0; i < n; ++i) {
                const uint8_t r = in[i * 3], g = in[i * 3 + 1], b = in[i * 3 + 2];
                out[i * 3] = b;
                out[i * 3 + 1] = g;
                out[i * 3 + 2] = r;
            }
        break;
    case kxcmsBGR: {
        const auto* src = reinterpret_cast<const TRGB*>(in);
        switch (OutputColorSpace) {
        case kxcmsBGR: std::memmove(out, in, static_cast<size_t>(n) * 3); break;
        case kxcmsCMYK:
            for (int64_t i = 0; i < n; ++i) {
                const TCMYK c = KXRGB2CMYK(src[i]);
                out[i * 4] = c.c;
                out[i * 4 + 1] = c.m;
                out[i * 4 + 2] = c.y;
                out[i * 4 + 3] = c.k;
            }
            break;
        case kxcmsCIELab:
            for (int64_t i = 0; i < n; ++i) {
                const TCIELab l = Kxcoreutils::KXRGB2CIELAB(src[i]);
                out[i * 3] = l.l;
                out[i * 3 + 1] = static_cast<uint8_t>(l.a);
                out[i * 3 + 2] = static_cast<uint8_t>(l.b);
            }
            break;
        case kxcmsGray8:
            for (int64_t i = 0; i < n; ++i)
                out[i] = static_cast<uint8_t>(
                    (src[i].r * gRedToGrayCoef + src[i].g * gGreenToGrayCoef + src[i].b * gBlueToGrayCoef) / 100);
            break;
        default: break;
        }
        break;
    }
    case kxcmsCMYK:
        if (OutputColorSpace == kxcmsBGR)
            for (int64_t i = 0; i < n; ++i)
                rgb[i] = KXCMYK2RGB(TCMYK{in[i * 4], in[i * 4 + 1], in[i * 4 + 2], in[i * 4 + 3]});
        break;
    case kxcmsCMYK6:
        if (OutputColorSpace == kxcmsBGR)
            for (int64_t i = 0; i < n; ++i) {
                uint8_t* p = in + i * 6;
                for (int k = 0; k < 4; ++k)
                    p[k] = static_cast<uint8_t>(255 - p[k]);
                rgb[i] = KXCMYK2RGB(TCMYK{p[0], p[1], p[2], p[3]});
            }
        break;
    case kxcmsCIELab:
        if (OutputColorSpace == kxcmsBGR)
            for (int64_t i = 0; i < n; ++i)
                rgb[i] = Kxcoreutils::KXCIELAB2RGB(
                    TCIELab{in[i * 3], static_cast<int8_t>(in[i * 3 + 1]), static_cast<int8_t>(in[i * 3 + 2])});
        break;
    case kxcmsRGB48:
    case kxcmsRGB48_SE:
        if (OutputColorSpace == kxcmsBGR) {
            // The high byte of each word: second of a little-endian word, first of a big-endian one.
            const int hi = InputColorSpace == kxcmsRGB48 ? 1 : 0;
            for (int64_t i = 0; i < n; ++i) {
                const uint8_t* p = in + i * 6;
                rgb[i].r = p[hi];
                rgb[i].g = p[2 + hi];
                rgb[i].b = p[4 + hi];
            }
        }
        break;
    default: break;
    }
}

}  // namespace Kestrixio
