#include "proc/shadows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "core/bitmap.h"
#include "core/geomutils.h"
#include "core/kxfuncs.h"
#include "proc/filters.h"
#include "proc/gaussblur.h"
#include "proc/resample_rows.h"

namespace Kestrixproc {

namespace {

using detail::CheckedBytes;
using Kxcoreutils::pixels::PutBit;

// Whether an image of Width x Height at BitCount bits per pixel can be held.
bool Holdable(int64_t Width, int64_t Height, int BitCount)
{
    if (Width <= 0 || Height <= 0 || Width > INT32_MAX || Height > INT32_MAX)
        return false;
    const int64_t rowLen = Kxcoreutils::KXBitmapRowLen(Width, BitCount, 32);
    return rowLen > 0 && rowLen <= INT32_MAX && rowLen <= kxgMaxImageBytes / Height;
}

// A plain kx8g copy of an alpha layer (no alpha layer of its own).
std::unique_ptr<TKXBitmap> CopyGrey(TKXBitmap* Alpha)
{
    const int w = Alpha->GetWidth(), h = Alpha->GetHeight();
    auto copy = std::make_unique<TKXBitmap>(w, h, kx8g);
    detail::TAccessScope readOnly(Alpha, kxdRead);
    detail::TAccessScope writeOnly(copy.get(), kxdWrite);
    for (int y = 0; y < h; ++y)
        std::memcpy(copy->GetScanLine(y), Alpha->GetScanLine(y), size_t(w));
    return copy;
}

// The alpha of an inclusive box (inside the image) as it was before the blur.
struct TAlphaBox {
    int64_t X1 = 0, Y1 = 0, X2 = -1, Y2 = -1;
    std::vector<uint8_t> Bytes;

    TAlphaBox(TKXBitmap* Alpha, int64_t x1, int64_t y1, int64_t x2, int64_t y2) : X1(x1), Y1(y1), X2(x2), Y2(y2)
    {
        if (x1 > x2 || y1 > y2)
            return;
        Bytes.resize(CheckedBytes(x2 - x1 + 1, y2 - y1 + 1));
        detail::TAccessScope readOnly(Alpha, kxdRead);
        for (int64_t y = y1; y <= y2; ++y)
            std::memcpy(Row(y), Alpha->GetScanLine(static_cast<int>(y)) + x1, size_t(x2 - x1 + 1));
    }
    // Row y from column X1 on.
    uint8_t* Row(int64_t y) { return Bytes.data() + (y - Y1) * (X2 - X1 + 1); }
};

// The shadow's combination over the saved box: where the original alpha O is 0 and the
// shadow is not, the pixel takes the shadow colour and keeps the shadow's alpha; elsewhere
// the alpha goes back to O. Only kx1g (black) and kx24RGB.
void CombineShadow(TKXBitmap* Bitmap, TKXBitmap* Alpha, TAlphaBox& Original, TRGB Color)
{
    const TKXPixelFormat pf = Bitmap->GetPixelFormat();
    if ((pf != kx1g && pf != kx24RGB) || Original.Bytes.empty())
        return;
    detail::TAccessScope alphaRW(Alpha, kxdReadWrite);
    detail::TAccessScope pixelsRW(Bitmap, kxdReadWrite);
    for (int64_t y = Original.Y1; y <= Original.Y2; ++y) {
        const uint8_t* o = Original.Row(y);
        uint8_t* a = Alpha->GetScanLine(static_cast<int>(y));
        uint8_t* p = Bitmap->GetScanLine(static_cast<int>(y));
        for (int64_t x = Original.X1; x <= Original.X2; ++x) {
            const uint8_t before = o[x - Original.X1];
            if (before != 0 || a[x] == 0) {
                a[x] = before;
                continue;
            }
            if (pf == kx24RGB)
                reinterpret_cast<TRGB*>(p)[x] = Color;
            else
                PutBit(p, x, false);
        }
    }
}

// The points of the cubic curve P0..P3 that KXBezier2D4Controls gives for N points, made
// one at a time (the same arithmetic) so that no list of N points is held.
template <typename Visit>
void BezierPoints(double P0X, double P0Y, double P1X, double P1Y, double P2X, double P2Y, double P3X, double P3Y,
                  int64_t N, Visit&& visit)
{
    const double step = 1.0 / static_cast<double>(N);
    double t = 0;
    for (int64_t i = 0; i < N; ++i) {
        t += step;
        const double u = 1 - t;
        const double w0 = u * u * u, w1 = 3 * t * u * u, w2 = 3 * t * t * u, w3 = t * t * t;
        visit(static_cast<int64_t>(std::nearbyint(P0X * w0 + P1X * w1 + P2X * w2 + P3X * w3)),
              static_cast<int64_t>(std::nearbyint(P0Y * w0 + P1Y * w1 + P2Y * w2 + P3Y * w3)));
    }
}

void ClearAlphaRun(TKXBitmap* Alpha, int y, int64_t x1, int64_t x2)
{
    if (x1 <= x2)
        std::memset(Alpha->GetScanLine(y) + x1, 0, size_t(x2 - x1 + 1));
}

}  // namespace

int64_t KXShadowMargin(double Radius, int OffsetX, int OffsetY)
{
    const int64_t off = std::max(std::abs(int64_t(OffsetX)), std::abs(int64_t(OffsetY)));
    // Trunc saturates: an infinite or huge radius gives a huge margin, NaN none.
    const int64_t blur = std::clamp<int64_t>(Kxcoreutils::pixels::TruncValue(5 * Radius), -(int64_t(1) << 40),
                                             int64_t(1) << 40);
    return std::clamp<int64_t>(2 * off + blur, 1, INT32_MAX);
}

void _KXAddSoftShadow(TKXBitmap* Bitmap, double Radius, int OffsetX, int OffsetY, bool AdaptSize, TRGB Color,
                      const TKXProgressEvent& OnProgress, TObject* Sender)
{
    // An alpha layer has none of its own to work in.
    if (!Bitmap || Bitmap->IsEmpty() || Bitmap->IsAlpha)
        return;
    const int64_t e = KXShadowMargin(Radius, OffsetX, OffsetY);
    const int64_t nw = int64_t(Bitmap->GetWidth()) + e, nh = int64_t(Bitmap->GetHeight()) + e;
    // A size the image cannot take: refused before anything changes.
    if (AdaptSize && (!Holdable(nw, nh, KXPixelFormatBitCount[Bitmap->GetPixelFormat()]) || !Holdable(nw, nh, 8)))
        return;
    Bitmap->GetAlphaChannel()->Full = false;
    if (AdaptSize)
        Bitmap->Resize(static_cast<int>(nw), static_cast<int>(nh), 0, 0, kxhCenter, kxvCenter);
    TKXBitmap* alpha = Bitmap->GetAlphaChannel();
    alpha->Full = false;
    const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
    TAlphaBox original(alpha, 0, 0, w - 1, h - 1);
    _KXGBlur(alpha, Radius, OnProgress, Sender);
    if (OffsetX != 0 || OffsetY != 0)
        alpha->MoveRegion(0, 0, w - 1, h - 1, OffsetX, OffsetY, 0);
    CombineShadow(Bitmap, alpha, original, Color);
}

void _KXAddInnerShadow(TKXBitmap* Bitmap, double Radius, int OffsetX, int OffsetY, TRGB Color,
                       const TKXProgressEvent& OnProgress, TObject* Sender)
{
    if (!Bitmap || Bitmap->IsEmpty() || Bitmap->IsAlpha)
        return;
    const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
    const int64_t e = KXShadowMargin(Radius, OffsetX, OffsetY);
    // The work copy grows by the margin: refused before anything changes when it cannot.
    if (!Holdable(w + e, h + e, 8))
        return;
    TKXBitmap* alpha = Bitmap->GetAlphaChannel();
    alpha->Full = false;
    const std::unique_ptr<TKXBitmap> s = CopyGrey(alpha);
    s->Resize(static_cast<int>(w + e), static_cast<int>(h + e), 0, 0, kxhCenter, kxvCenter);
    _KXGBlur(s.get(), Radius, OnProgress, Sender);
    if (OffsetX != 0 || OffsetY != 0)
        s->MoveRegion(0, 0, w - 1, h - 1, OffsetX, OffsetY, 0);
    if (Bitmap->GetPixelFormat() != kx24RGB)
        return;
    const int64_t m = e / 2;
    const int c[3] = {Color.b, Color.g, Color.r};
    detail::TAccessScope readOnly(s.get(), kxdRead);
    detail::TAccessScope readWrite(Bitmap, kxdReadWrite);
    for (int y = 0; y < h; ++y) {
        const uint8_t* a = s->GetScanLine(static_cast<int>(y + m)) + m;
        uint8_t* p = Bitmap->GetScanLine(y);
        for (int x = 0; x < w; ++x) {
            const int f = (255 - a[x]) * 1024;
            for (int ch = 0; ch < 3; ++ch) {
                const int v = p[3 * x + ch];
                // An arithmetic shift: the floor of the signed product / 2^18.
                p[3 * x + ch] = static_cast<uint8_t>(v + (((c[ch] - v) * f) >> 18));
            }
        }
    }
}

int _KXAddSoftShadowRect(TKXBitmap* Bitmap, double Radius, int OffsetX, int OffsetY, int x1, int y1, int x2,
                         int y2)
{
    // Radius 0 stands for the quick 3 x 3 blur preset, whose reach is counted as radius 2.
    const bool box = Radius == 0;
    if (box)
        Radius = 2;
    const int64_t e = KXShadowMargin(Radius, OffsetX, OffsetY);
    const int result = static_cast<int>(e);
    if (!Bitmap || Bitmap->IsEmpty())
        return result;
    TKXBitmap* alpha = Bitmap->GetAlphaChannel();
    if (!alpha)
        return result;
    alpha->Full = false;
    const int64_t w = Bitmap->GetWidth(), h = Bitmap->GetHeight(), half = e / 2;
    // Only the outer box is combined, so only its alpha is kept.
    const int64_t ox1 = std::clamp<int64_t>(x1 - e, 0, w - 1), oy1 = std::clamp<int64_t>(y1 - e, 0, h - 1);
    const int64_t ox2 = std::clamp<int64_t>(x2 + e, 0, w - 1), oy2 = std::clamp<int64_t>(y2 + e, 0, h - 1);
    TAlphaBox original(alpha, ox1, oy1, ox2, oy2);
    const int64_t ix1 = std::clamp<int64_t>(x1 - half, 0, w - 1), iy1 = std::clamp<int64_t>(y1 - half, 0, h - 1);
    const int64_t ix2 = std::clamp<int64_t>(x2 + half, 0, w - 1), iy2 = std::clamp<int64_t>(y2 + half, 0, h - 1);
    if (ix1 <= ix2 && iy1 <= iy2) {
        // The preset "Blur" (index 1 of the registry); its far edges are exclusive, so the
        // box's last row and column stay as they are.
        if (box)
            _ApplyFilter8(alpha, *KXGetFilter(1), static_cast<int>(ix1), static_cast<int>(iy1),
                          static_cast<int>(ix2), static_cast<int>(iy2));
        else
            _KXGBlurRect8(alpha, static_cast<int>(ix1), static_cast<int>(iy1), static_cast<int>(ix2),
                          static_cast<int>(iy2), Radius);
        if (OffsetX != 0 || OffsetY != 0)
            alpha->MoveRegion(static_cast<int>(ix1), static_cast<int>(iy1), static_cast<int>(ix2),
                              static_cast<int>(iy2), ClampInt(ix1 + OffsetX), ClampInt(iy1 + OffsetY), 0);
    }
    CombineShadow(Bitmap, alpha, original, TRGB{});
    return result;
}

void _KXAddSoftShadowRect2(TKXBitmap* Bitmap, int Size, double Amount, int OffsetX, int OffsetY, int x1, int y1,
                           int x2, int y2)
{
    if (!Bitmap || Bitmap->IsEmpty() || Bitmap->GetPixelFormat() != kx24RGB || Size <= 0)
        return;
    TKXBitmap* alpha = Bitmap->GetAlphaChannel();
    if (!alpha)
        return;
    alpha->Full = false;
    const int64_t w = Bitmap->GetWidth(), h = Bitmap->GetHeight(), half = Size / 2;
    const int64_t bx1 = std::max<int64_t>(x1 - half, 0), by1 = std::max<int64_t>(y1 - half, 0);
    const int64_t bx2 = std::min<int64_t>(x2 + half, w - 1), by2 = std::min<int64_t>(y2 + half, h - 1);
    if (bx1 > bx2 || by1 > by2)
        return;
    const int64_t bw = bx2 - bx1 + 1, bh = by2 - by1 + 1;
    std::vector<uint8_t> work(CheckedBytes(bw, bh), 0);
    // The pixels whose neighbourhood is tested, all with their eight neighbours inside.
    const int64_t sx1 = std::max<int64_t>(bx1, 1), sx2 = std::min<int64_t>(bx2, w - 2);
    const int64_t sy1 = std::max<int64_t>(by1, 1), sy2 = std::min<int64_t>(by2, h - 2);

    // Profile v(i) = exp(-((i - half) / (Size / 5))^2 / 2 - P), kept only for the indexes a
    // stamp clipped to the box can use: i = position - centre + half within 0..2 half - 1.
    const double P = (100 - Amount) / 100;
    const double sigma = Size / 5.0;
    auto profile = [&](int64_t lo, int64_t hi, std::vector<double>& v) {
        v.clear();
        for (int64_t i = lo; i <= hi; ++i) {
            const double d = (static_cast<double>(i) - static_cast<double>(half)) / sigma;
            v.push_back(std::exp(-(d * d) / 2 - P));
        }
    };
    const int64_t iyLo = std::max<int64_t>(0, by1 - (sy2 + OffsetY) + half);
    const int64_t iyHi = std::min<int64_t>(2 * half - 1, by2 - (sy1 + OffsetY) + half);
    const int64_t ixLo = std::max<int64_t>(0, bx1 - (sx2 + OffsetX) + half);
    const int64_t ixHi = std::min<int64_t>(2 * half - 1, bx2 - (sx1 + OffsetX) + half);
    std::vector<double> vy, vx;
    if (sx1 <= sx2 && sy1 <= sy2 && iyLo <= iyHi && ixLo <= ixHi) {
        profile(iyLo, iyHi, vy);
        profile(ixLo, ixHi, vx);
    }

    // Stamps the kernel scaled by a at the edge pixel's moved centre, clipped to the box:
    // the work keeps the larger value.
    auto Stamp = [&](int64_t x, int64_t y, int64_t a) {
        if (vx.empty())
            return;
        const int64_t cx = x + OffsetX, cy = y + OffsetY;
        const int64_t r1 = std::max(cy - half, by1), r2 = std::min(cy + half - 1, by2);
        const int64_t c1 = std::max(cx - half, bx1), c2 = std::min(cx + half - 1, bx2);
        for (int64_t r = r1; r <= r2; ++r) {
            const double vi = vy[size_t(r - cy + half - iyLo)];
            uint8_t* wrow = work.data() + (r - by1) * bw;
            for (int64_t c = c1; c <= c2; ++c) {
                // Above 100 % the kernel passes 1.0: the result is limited to 255.
                const int64_t k = std::min<int64_t>(
                    Kxcoreutils::pixels::TruncValue(vi * vx[size_t(c - cx + half - ixLo)] * 65536), int64_t(1) << 40);
                const int64_t v = std::min<int64_t>((a * std::max<int64_t>(k, 0)) >> 16, 255);
                uint8_t& d = wrow[c - bx1];
                if (v > d)
                    d = static_cast<uint8_t>(v);
            }
        }
    };
    {
        detail::TAccessScope readOnly(alpha, kxdRead);
        const detail::TRaster raster(alpha);
        detail::TRowReader reader(alpha, raster, 3);
        for (int64_t y = sy1; y <= sy2; ++y) {
            const uint8_t* up = reader.Row(static_cast<int>(y - 1), 0);
            const uint8_t* row = reader.Row(static_cast<int>(y), 1);
            const uint8_t* down = reader.Row(static_cast<int>(y + 1), 2);
            for (int64_t x = sx1; x <= sx2; ++x) {
                const int a = row[x];
                if (a == 0)
                    continue;
                const int around = up[x - 1] + up[x] + up[x + 1] + row[x - 1] + row[x + 1] + down[x - 1] +
                                   down[x] + down[x + 1];
                if (around < 2040)
                    Stamp(x, y, a);
                // The object's own pixel keeps its alpha.
                work[size_t((y - by1) * bw + (x - bx1))] = static_cast<uint8_t>(a);
            }
        }
    }

    detail::TAccessScope alphaRW(alpha, kxdReadWrite);
    detail::TAccessScope pixelsRW(Bitmap, kxdReadWrite);
    for (int64_t y = by1; y <= by2; ++y) {
        uint8_t* a = alpha->GetScanLine(static_cast<int>(y));
        TRGB* p = reinterpret_cast<TRGB*>(Bitmap->GetScanLine(static_cast<int>(y)));
        const uint8_t* wrow = work.data() + (y - by1) * bw;
        for (int64_t x = bx1; x <= bx2; ++x) {
            if (a[x] == 0)
                p[x] = TRGB{};
            a[x] = wrow[x - bx1];
        }
    }
}

void _KXRoundImage(TKXBitmap* Bitmap, int Rx, int Ry, const TKXProgressEvent&, TObject*)
{
    if (!Bitmap || Bitmap->IsEmpty() || Rx <= 0 || Ry <= 0)
        return;
    TKXBitmap* alpha = Bitmap->GetAlphaChannel();
    if (!alpha)
        return;
    // Radii far beyond any image would only cost time.
    constexpr int kMaxRadius = 1 << 20;
    Rx = std::min(Rx, kMaxRadius);
    Ry = std::min(Ry, kMaxRadius);
    const int64_t w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
    const int64_t n = int64_t(Rx) + Ry;

    // Each curve point clears a rectangle reaching into a corner; per row only the widest
    // reach matters. Top: columns 0..top[r] (-1: none); bottom: bottom[r]..w - 1 (w: none).
    std::vector<int64_t> top(CheckedBytes(h, sizeof(int64_t)) / sizeof(int64_t), -1);
    std::vector<int64_t> bottom(top.size(), w);
    BezierPoints(0, Ry, 0, 0, Rx, 0, Rx, 0, n, [&](int64_t X, int64_t Y) {
        if (X < 0 || Y < 0)
            return;
        int64_t& t = top[size_t(std::min(Y, h - 1))];
        t = std::max(t, std::min(X, w - 1));
    });
    BezierPoints(double(w), double(h - Ry), double(w), double(h), double(w - Rx), double(h), double(w - Rx),
                 double(h), n, [&](int64_t X, int64_t Y) {
                     const int64_t cx = std::max<int64_t>(X, 0), cy = std::max<int64_t>(Y, 0);
                     if (cx > w - 1 || cy > h - 1)
                         return;
                     int64_t& b = bottom[size_t(cy)];
                     b = std::min(b, cx);
                 });
    // A point clears every row up to its own (top) or from its own down (bottom).
    for (int64_t r = h - 2; r >= 0; --r)
        top[size_t(r)] = std::max(top[size_t(r)], top[size_t(r + 1)]);
    for (int64_t r = 1; r < h; ++r)
        bottom[size_t(r)] = std::min(bottom[size_t(r)], bottom[size_t(r - 1)]);
    {
        detail::TAccessScope readWrite(alpha, kxdReadWrite);
        for (int64_t r = 0; r < h; ++r) {
            const int y = static_cast<int>(r);
            if (const int64_t t = top[size_t(r)]; t >= 0) {
                ClearAlphaRun(alpha, y, 0, t);
                ClearAlphaRun(alpha, y, w - 1 - t, w - 1);
            }
            if (const int64_t b = bottom[size_t(r)]; b < w) {
                ClearAlphaRun(alpha, y, b, w - 1);
                ClearAlphaRun(alpha, y, 0, w - 1 - b);
            }
        }
    }
    alpha->SyncFull();
}

void _PaintMark(TKXBitmap* Bitmap, int x1, int y1, int x2, int y2, int Gap, TRGB Color,
                const TKXProgressEvent& OnProgress, TObject* Sender)
{
    if (!Bitmap || Bitmap->IsEmpty() || Bitmap->GetPixelFormat() != kx24RGB)
        return;
    if (!Kxcoreutils::ClipRect(Bitmap, x1, y1, x2, y2))
        return;
    const double F = 100.0 / (y2 - y1 - 1 + 0.5);
    detail::TAccessScope readWrite(Bitmap, kxdReadWrite);
    int64_t rowCount = 0;
    for (int y = y1; y < y2; ++y) {
        if (rowCount == 0) {
            TRGB* row = reinterpret_cast<TRGB*>(Bitmap->GetScanLine(y));
            int64_t colCount = 0;
            for (int x = x1; x < x2; ++x) {
                if (colCount == 0)
                    row[x] = Color;
                if (++colCount > Gap)
                    colCount = 0;
            }
        }
        if (++rowCount > Gap)
            rowCount = 0;
        detail::Report(OnProgress, Sender, (y - y1 + 1) * F);
    }
}

void _Fill(TKXBitmap* Bitmap, int x1, int y1, int x2, int y2, TRGB Color, const TKXProgressEvent& OnProgress,
           TObject* Sender)
{
    if (!Bitmap || Bitmap->IsEmpty())
        return;
    const TKXPixelFormat pf = Bitmap->GetPixelFormat();
    if (pf != kx24RGB && pf != kx1g)
        return;
    if (!Kxcoreutils::ClipRect(Bitmap, x1, y1, x2, y2))
        return;
    const double F = 100.0 / (y2 - y1 - 1 + 0.5);
    detail::TAccessScope readWrite(Bitmap, kxdReadWrite);
    for (int y = y1; y < y2; ++y) {
        uint8_t* row = Bitmap->GetScanLine(y);
        if (pf == kx1g) {
            Kxcoreutils::pixels::SetBits(row, x1, x2 - x1, Color.r != 0);
            continue;
        }
        std::fill(reinterpret_cast<TRGB*>(row) + x1, reinterpret_cast<TRGB*>(row) + x2, Color);
        detail::Report(OnProgress, Sender, (y - y1 + 1) * F);
    }
}

void KXPenMarkerPoints(int X, int Y, int PenWidth, int ImageWidth, int ImageHeight,
                       const std::function<void(int x, int y)>& Visit)
{
    if (ImageWidth <= 0 || ImageHeight <= 0 || !Visit)
        return;
    auto limited = [&](double v, int size) {
        return static_cast<int>(std::clamp<double>(std::nearbyint(v), 0, size - 1));
    };
    Visit(std::clamp(X, 0, ImageWidth - 1), std::clamp(Y, 0, ImageHeight - 1));
    // Every point of a ring beyond the diagonal falls outside the image and is limited to
    // its border, and the first such ring already meets every border pixel: the rings past
    // it add nothing.
    const int64_t reach = static_cast<int64_t>(std::ceil(std::hypot(double(ImageWidth), double(ImageHeight)))) + 2;
    const int64_t rings = std::min<int64_t>(PenWidth / 2, reach);
    constexpr double kTwoPi = 2 * std::numbers::pi;
    for (int64_t c = 1; c <= rings; ++c) {
        const int64_t n = 2 * static_cast<int64_t>(std::nearbyint(kTwoPi * double(c)));
        for (int64_t k = 0; k < n; ++k) {
            const double angle = double(k) * kTwoPi / double(n);
            Visit(limited(std::cos(angle) * double(c) + X, ImageWidth),
                  limited(std::sin(angle) * double(c) + Y, ImageHeight));
        }
    }
}

}  // namespace Kestrixproc
