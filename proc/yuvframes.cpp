// YUV video frames into kx24RGB images: the colour formula and one copier per layout,
// packed (groups of pixels sharing their chroma) or planar.
#include <cmath>
#include <cstring>

#include "core/basebitmap.h"
#include "core/bitmap.h"
#include "platform/dib.h"
#include "proc/dibimport.h"

namespace Kestrixproc {

void YUV2RGB(int Y, int U, int V, TRGB& Color)
{
    const auto channel = [](long double v) -> uint8_t {
        if (!(v > 0))
            return 0;
        if (v >= 255)
            return 255;
        return static_cast<uint8_t>(std::nearbyint(v));
    };
    const long double y = (Y - 16) * 1.164L;
    Color.b = channel(y + (U - 128) * 2.018L);
    Color.g = channel(y - (V - 128) * 0.813L - (U - 128) * 0.391L);
    Color.r = channel(y + (V - 128) * 1.596L);
}

namespace {
namespace yuvframes {

// The formula in thousandths, exactly: every coefficient has three decimals, so y + terms is
// an integer number of thousandths. Rounding that integer half to even gives what YUV2RGB
// gives except at exact halves, where the extended-precision constants decide; those rare
// pixels go through YUV2RGB itself.
struct TChroma {
    int32_t B, G, R;  // thousandths
    int U, V;
};

inline TChroma Chroma(int U, int V)
{
    return {(U - 128) * 2018, -(V - 128) * 813 - (U - 128) * 391, (V - 128) * 1596, U, V};
}

// Thousandths (at least -400000) to a channel; false at an exact half.
inline bool Round1000(int32_t N, uint8_t& Out)
{
    const int32_t n = N + 400000;
    if (n % 1000 == 500)
        return false;
    const int32_t q = (n + 500) / 1000 - 400;
    Out = static_cast<uint8_t>(q < 0 ? 0 : q > 255 ? 255 : q);
    return true;
}

inline void Pixel(int Y, const TChroma& C, uint8_t* D)
{
    const int32_t y = (Y - 16) * 1164;
    if (!Round1000(y + C.B, D[0]) || !Round1000(y + C.G, D[1]) || !Round1000(y + C.R, D[2])) {
        TRGB c;
        YUV2RGB(Y, C.U, C.V, c);
        D[0] = c.b;
        D[1] = c.g;
        D[2] = c.r;
    }
}

// Checks that Bitmap is an allocated kx24RGB image and that the frame of its size in Layout
// fits SourceSize, then calls Row(r, d) for each source row r with d its destination row.
template <class TRow>
bool EachRow(const uint8_t* Source, int64_t SourceSize, TKXBaseBitmap* Bitmap, bool TopDown, TKXYUVLayout Layout,
             TRow Row)
{
    if (!Bitmap || !Source || Bitmap->GetPixelFormat() != kx24RGB)
        return false;
    const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
    const int64_t need = KXDibYUVBytes(Layout, w, h);
    if (need <= 0 || SourceSize < need)
        return false;
    const TKXAccessGuard guard(Bitmap, kxdWrite);
    for (int r = 0; r < h; ++r)
        if (uint8_t* d = Bitmap->GetScanLine(TopDown ? r : h - 1 - r))
            Row(r, d);
    return true;
}

// A packed layout: groups of G pixels in B bytes, rows without gaps. Sample(group, k, Y, C)
// gives pixel k's luma and the chroma of its group part.
template <int G, int B, class TSample>
bool CopyPacked(const uint8_t* Source, int64_t SourceSize, TKXBaseBitmap* Bitmap, bool TopDown, TKXYUVLayout Layout,
                TSample Sample)
{
    const int w = Bitmap ? Bitmap->GetWidth() : 0;
    const int64_t rowBytes = int64_t((w + G - 1) / G) * B;
    return EachRow(Source, SourceSize, Bitmap, TopDown, Layout, [&](int r, uint8_t* d) {
        const uint8_t* s = Source + rowBytes * r;
        for (int x0 = 0; x0 < w; x0 += G, s += B) {
            const int n = w - x0 < G ? w - x0 : G;
            for (int k = 0; k < n; ++k, d += 3) {
                int y = 0;
                TChroma c;
                Sample(s, k, y, c);
                Pixel(y, c, d);
            }
        }
    });
}

// Two-pixel groups with the luma at bytes Y0, Y0 + 2 and the chroma at bytes Uo, Vo.
template <int Y0, int Uo, int Vo>
bool CopyPairs(const uint8_t* Source, int64_t SourceSize, TKXBaseBitmap* Bitmap, bool TopDown, TKXYUVLayout Layout)
{
    const int w = Bitmap ? Bitmap->GetWidth() : 0;
    const int64_t rowBytes = int64_t((w + 1) / 2) * 4;
    return EachRow(Source, SourceSize, Bitmap, TopDown, Layout, [&](int r, uint8_t* d) {
        const uint8_t* s = Source + rowBytes * r;
        int x = 0;
        for (; x + 1 < w; x += 2, s += 4, d += 6) {
            const TChroma c = Chroma(s[Uo], s[Vo]);
            Pixel(s[Y0], c, d);
            Pixel(s[Y0 + 2], c, d + 3);
        }
        if (x < w)
            Pixel(s[Y0], Chroma(s[Uo], s[Vo]), d);
    });
}

// A planar layout: the luma plane, then the first and second chroma planes, one chroma
// sample per Block x Block pixels.
template <int Block>
bool CopyPlanar(const uint8_t* Source, int64_t SourceSize, TKXBaseBitmap* Bitmap, bool TopDown, TKXYUVLayout Layout,
                bool UFirst)
{
    const int w = Bitmap ? Bitmap->GetWidth() : 0, h = Bitmap ? Bitmap->GetHeight() : 0;
    const int64_t cw = (w + Block - 1) / Block, ch = (h + Block - 1) / Block;
    // The planes are found once the frame is known to hold them all.
    const int64_t first = int64_t(w) * h, second = first + cw * ch;
    const int64_t uPlane = UFirst ? first : second, vPlane = UFirst ? second : first;
    return EachRow(Source, SourceSize, Bitmap, TopDown, Layout, [&](int r, uint8_t* d) {
        const uint8_t* ys = Source + int64_t(w) * r;
        const uint8_t* us = Source + uPlane + cw * (r / Block);
        const uint8_t* vs = Source + vPlane + cw * (r / Block);
        for (int x0 = 0; x0 < w; x0 += Block) {
            const TChroma c = Chroma(*us++, *vs++);
            const int n = w - x0 < Block ? w - x0 : Block;
            for (int k = 0; k < n; ++k, d += 3)
                Pixel(*ys++, c, d);
        }
    });
}

}  // namespace yuvframes
}  // namespace

bool _CopyIYU1ToBitmap(const uint8_t* Source, int64_t SourceSize, TKXBaseBitmap* Bitmap, bool TopDown)
{
    // U, Y0, Y1, V, Y2, Y3
    return yuvframes::CopyPacked<4, 6>(Source, SourceSize, Bitmap, TopDown, TKXYUVLayout::IYU1,
                            [](const uint8_t* g, int k, int& y, yuvframes::TChroma& c) {
                                static constexpr int at[4] = {1, 2, 4, 5};
                                y = g[at[k]];
                                c = yuvframes::Chroma(g[0], g[3]);
                            });
}

bool _CopyIYU2ToBitmap(const uint8_t* Source, int64_t SourceSize, TKXBaseBitmap* Bitmap, bool TopDown)
{
    return yuvframes::CopyPacked<1, 3>(Source, SourceSize, Bitmap, TopDown, TKXYUVLayout::IYU2,
                            [](const uint8_t* g, int, int& y, yuvframes::TChroma& c) {
                                y = g[1];
                                c = yuvframes::Chroma(g[0], g[2]);
                            });
}

bool _CopyUYVYToBitmap(const uint8_t* Source, int64_t SourceSize, TKXBaseBitmap* Bitmap, bool TopDown)
{
    return yuvframes::CopyPairs<1, 0, 2>(Source, SourceSize, Bitmap, TopDown, TKXYUVLayout::UYVY);
}

bool _CopyYUY2ToBitmap(const uint8_t* Source, int64_t SourceSize, TKXBaseBitmap* Bitmap, bool TopDown)
{
    return yuvframes::CopyPairs<0, 1, 3>(Source, SourceSize, Bitmap, TopDown, TKXYUVLayout::YUY2);
}

bool _CopyYVYUToBitmap(const uint8_t* Source, int64_t SourceSize, TKXBaseBitmap* Bitmap, bool TopDown)
{
    return yuvframes::CopyPairs<0, 3, 1>(Source, SourceSize, Bitmap, TopDown, TKXYUVLayout::YVYU);
}

bool _CopyY41PToBitmap(const uint8_t* Source, int64_t SourceSize, TKXBaseBitmap* Bitmap, bool TopDown)
{
    // U0, Y0, V0, Y1, U4, Y2, V4, Y3, Y4, Y5, Y6, Y7
    return yuvframes::CopyPacked<8, 12>(Source, SourceSize, Bitmap, TopDown, TKXYUVLayout::Y41P,
                             [](const uint8_t* g, int k, int& y, yuvframes::TChroma& c) {
                                 static constexpr int at[8] = {1, 3, 5, 7, 8, 9, 10, 11};
                                 y = g[at[k]];
                                 c = k < 4 ? yuvframes::Chroma(g[0], g[2]) : yuvframes::Chroma(g[4], g[6]);
                             });
}

bool _CopyY211ToBitmap(const uint8_t* Source, int64_t SourceSize, TKXBaseBitmap* Bitmap, bool TopDown)
{
    // Y0, U, Y2, V: pixels 0 and 1 take Y0, pixels 2 and 3 take Y2
    return yuvframes::CopyPacked<4, 4>(Source, SourceSize, Bitmap, TopDown, TKXYUVLayout::Y211,
                            [](const uint8_t* g, int k, int& y, yuvframes::TChroma& c) {
                                y = g[k < 2 ? 0 : 2];
                                c = yuvframes::Chroma(g[1], g[3]);
                            });
}

bool _CopyCLJRToBitmap(const uint8_t* Source, int64_t SourceSize, TKXBaseBitmap* Bitmap, bool TopDown)
{
    // One little-endian word: bits 0-5 V, 6-11 U, then four 5-bit lumas from bit 12.
    return yuvframes::CopyPacked<4, 4>(Source, SourceSize, Bitmap, TopDown, TKXYUVLayout::CLJR,
                            [](const uint8_t* g, int k, int& y, yuvframes::TChroma& c) {
                                const uint32_t v = uint32_t(g[0]) | uint32_t(g[1]) << 8 | uint32_t(g[2]) << 16 |
                                                   uint32_t(g[3]) << 24;
                                y = int((v >> (12 + 5 * k)) & 31) << 3;
                                c = yuvframes::Chroma(int((v >> 6) & 63) << 2, int(v & 63) << 2);
                            });
}

bool _CopyYVU9ToBitmap(const uint8_t* Source, int64_t SourceSize, TKXBaseBitmap* Bitmap, bool TopDown)
{
    return yuvframes::CopyPlanar<4>(Source, SourceSize, Bitmap, TopDown, TKXYUVLayout::YVU9, false);
}

bool _CopyYV12ToBitmap(const uint8_t* Source, int64_t SourceSize, TKXBaseBitmap* Bitmap, bool TopDown)
{
    return yuvframes::CopyPlanar<2>(Source, SourceSize, Bitmap, TopDown, TKXYUVLayout::YV12, false);
}

bool _CopyI420ToBitmap(const uint8_t* Source, int64_t SourceSize, TKXBaseBitmap* Bitmap, bool TopDown)
{
    return yuvframes::CopyPlanar<2>(Source, SourceSize, Bitmap, TopDown, TKXYUVLayout::I420, true);
}

}  // namespace Kestrixproc
