// Pieces shared by the rendering units of TKXBitmap (rows, stretching, canvas output).
#pragma once

#include <cstdint>
#include <exception>
#include <memory>

#include "core/basebitmap.h"

class TKXBitmap;

namespace Kxcoreutils::render {

// 1:1 in the 14-bit fixed-point steps of rendering.
constexpr int kStep1 = 16384;

// Rendering swallows failures (a paint must not throw); the first one is logged so a broken
// paint loop is seen without flooding the log.
void LogSwallowed(const char* Where, const std::exception* Error);

// The alpha layer rendering may use: kx8g of the image's own size; nullptr otherwise.
TKXBitmap* UsableAlpha(TKXBitmap* Image);

// A copy of Image with its display settings, for drawing an image onto itself.
std::unique_ptr<TKXBitmap> RenderCopy(TKXBitmap* Image);

bool IsProjection(TResampleFilter Filter);

// One axis of the clip of a rectangle drawn on a target of Limit pixels: the part before 0
// and past Limit is cut from the destination (Dst, DstLen) and, scaled by Scale source
// pixels per destination pixel, from the source (Src, SrcLen); then each is clamped to its
// image, SrcLen ending inside the source of Size pixels.
void ClipAxis(int64_t& Dst, int64_t& DstLen, int64_t& Src, int64_t& SrcLen, double Scale, int64_t Limit,
              int64_t Size);

// Source rows for a renderer: a file-kept image maps a row per GetScanLine, so a row asked
// for again (zoomed in) is fetched once.
class TRowCache {
public:
    explicit TRowCache(TKXBitmap* Image) : FImage(Image) {}
    const uint8_t* Get(int Row);

private:
    TKXBitmap* FImage;
    int FRow = -1;
    const uint8_t* FPtr = nullptr;
};

// The grey level of the display window BlackValue..WhiteValue of 8- and 16-bit levels:
// Trunc((min(max(v, b), w) - b) / (White - Black) x 255) with b, w the truncated limits,
// limited to 0..255. Stretch is false when the two values are equal.
struct TGreyWindow {
    TGreyWindow(double Black, double White);
    bool Stretch;
    double Black, White;
    int64_t b, w;
    uint8_t Level(int64_t v) const;
};

// A kx32f level on the window, or Trunc(v x 255) without one; limited, NaN black.
uint8_t FloatLevel(float v, double Black, double White);

// Width pixels of a kx16g, kx32f, kxCMYK, kx48RGB or kxCIELab row as B, G, R bytes, the
// conversions of GetPixels (canvas output shows rows without display settings).
void RowTo24(TKXPixelFormat Format, const uint8_t* Row, int Width, uint8_t* Out);

}  // namespace Kxcoreutils::render
