// The three-shear rotation: quarter turns first, then a row shear, a column shear and a
// row shear, each optionally blending neighbours in 12-bit fixed point.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/kxfuncs.h"
#include "proc/geometry.h"
#include "proc/geometry_rows.h"
#include "proc/resample_rows.h"

namespace Kestrixproc {

namespace {
namespace shear {

using namespace geometry;

struct TShearPixel {
    int Bpp = 3;
    bool Smooth = false;
    uint8_t Bg[8] = {};
};

// Round((p w1 + c w0 + 2048) / 4096), halves to even, limited to 0..255.
inline uint8_t Blend(int p, int c, int w1, int w0)
{
    int64_t n = int64_t(p) * w1 + int64_t(c) * w0 + 2048;
    int64_t q = n >> 12;  // floor
    const int64_t r = n & 4095;
    if (r > 2048 || (r == 2048 && (q & 1) != 0))
        ++q;
    return static_cast<uint8_t>(q < 0 ? 0 : (q > 255 ? 255 : q));
}

// Count pixels of Src (SrcStep bytes apart) go to a line of Len pixels of Dst (DstStep
// apart) from Offset on; the rest of the line is Background. With smoothing each pixel
// blends with the previous one that landed (Background before the first), and one more
// pixel after the last blends it with Background when w1 > 0. N is the pixel size (0: P.Bpp).
template <int N>
void ShearLineN(const uint8_t* Src, int64_t SrcStep, int Count, uint8_t* Dst, int64_t DstStep, int Len,
                int64_t Offset, int w1, const TShearPixel& P)
{
    const int bpp = N > 0 ? N : P.Bpp;
    const int64_t first = std::max<int64_t>(0, -Offset);
    const int64_t last = std::max<int64_t>(first, std::min<int64_t>(Count, int64_t(Len) - Offset));  // exclusive
    const int64_t tail = Offset + Count;
    const bool trailing = P.Smooth && w1 > 0 && tail >= 0 && tail < Len;
    // Background only where no pixel lands.
    auto fill = [&](int64_t From, int64_t To) {
        for (int64_t i = From; i < To; ++i)
            std::memcpy(Dst + i * DstStep, P.Bg, static_cast<size_t>(bpp));
    };
    fill(0, std::min<int64_t>(Len, std::max<int64_t>(0, Offset + first)));
    fill(std::max<int64_t>(0, Offset + last), Len);
    if (!P.Smooth) {
        for (int64_t x = first; x < last; ++x)
            std::memcpy(Dst + (Offset + x) * DstStep, Src + x * SrcStep, static_cast<size_t>(bpp));
        return;
    }
    const int w0 = 4096 - w1;
    uint8_t prev[8];
    std::memcpy(prev, P.Bg, sizeof prev);
    for (int64_t x = first; x < last; ++x) {
        const uint8_t* c = Src + x * SrcStep;
        uint8_t* d = Dst + (Offset + x) * DstStep;
        for (int k = 0; k < bpp; ++k)
            d[k] = Blend(prev[k], c[k], w1, w0);
        std::memcpy(prev, c, static_cast<size_t>(bpp));
    }
    if (trailing) {
        uint8_t* d = Dst + tail * DstStep;
        for (int k = 0; k < bpp; ++k)
            d[k] = Blend(prev[k], P.Bg[k], w1, w0);
    }
}

void ShearLine(const uint8_t* Src, int64_t SrcStep, int Count, uint8_t* Dst, int64_t DstStep, int Len,
               int64_t Offset, int w1, const TShearPixel& P)
{
    switch (P.Bpp) {
    case 1: ShearLineN<1>(Src, SrcStep, Count, Dst, DstStep, Len, Offset, w1, P); break;
    case 3: ShearLineN<3>(Src, SrcStep, Count, Dst, DstStep, Len, Offset, w1, P); break;
    default: ShearLineN<0>(Src, SrcStep, Count, Dst, DstStep, Len, Offset, w1, P); break;
    }
}

// Columns sheared together (at most).
constexpr int kColumnStrip = 64;

// The column form of ShearLine for the columns X0..X1 - 1 of Src (Count rows, Stride
// bytes apart) into Dst (Len rows, Stride bytes apart), column x moved by Offset[x] with
// weight W1[x]. Each destination pixel depends only on its source pixel and the one above
// it, so the strip is done row by row: both images are met in short runs instead of one
// cache line per pixel.
template <int N>
void ShearColumnsN(const uint8_t* Src, int Count, uint8_t* Dst, int Len, int64_t Stride, int X0, int X1,
                   const int64_t* Offset, const int* W1, const TShearPixel& P)
{
    const int bpp = N > 0 ? N : P.Bpp;
    int64_t first[kColumnStrip], last[kColumnStrip], tail[kColumnStrip];
    for (int x = X0; x < X1; ++x) {
        const int k = x - X0;
        first[k] = std::max<int64_t>(0, -Offset[x]);
        last[k] = std::max<int64_t>(first[k], std::min<int64_t>(Count, int64_t(Len) - Offset[x]));
        const int64_t t = Offset[x] + Count;
        tail[k] = P.Smooth && W1[x] > 0 && t >= 0 && t < Len ? t : -1;
    }
    for (int64_t r = 0; r < Len; ++r) {
        uint8_t* drow = Dst + r * Stride;
        for (int x = X0; x < X1; ++x) {
            const int k = x - X0;
            uint8_t* d = drow + int64_t(x) * bpp;
            const int64_t i = r - Offset[x];
            if (i >= first[k] && i < last[k]) {
                const uint8_t* c = Src + i * Stride + int64_t(x) * bpp;
                if (!P.Smooth) {
                    std::memcpy(d, c, static_cast<size_t>(bpp));
                    continue;
                }
                const uint8_t* p = i > first[k] ? c - Stride : P.Bg;
                const int w1 = W1[x], w0 = 4096 - w1;
                for (int b = 0; b < bpp; ++b)
                    d[b] = Blend(p[b], c[b], w1, w0);
            } else if (r == tail[k]) {
                const uint8_t* p = last[k] > first[k] ? Src + (last[k] - 1) * Stride + int64_t(x) * bpp : P.Bg;
                const int w1 = W1[x], w0 = 4096 - w1;
                for (int b = 0; b < bpp; ++b)
                    d[b] = Blend(p[b], P.Bg[b], w1, w0);
            } else {
                std::memcpy(d, P.Bg, static_cast<size_t>(bpp));
            }
        }
    }
}

void ShearColumns(const uint8_t* Src, int Count, uint8_t* Dst, int Len, int64_t Stride, int X0, int X1,
                  const int64_t* Offset, const int* W1, const TShearPixel& P)
{
    switch (P.Bpp) {
    case 1: ShearColumnsN<1>(Src, Count, Dst, Len, Stride, X0, X1, Offset, W1, P); break;
    case 3: ShearColumnsN<3>(Src, Count, Dst, Len, Stride, X0, X1, Offset, W1, P); break;
    default: ShearColumnsN<0>(Src, Count, Dst, Len, Stride, X0, X1, Offset, W1, P); break;
    }
}

int ClampSize(int64_t v)
{
    return static_cast<int>(std::clamp<int64_t>(v, 1, INT32_MAX));
}

void Rotate(TKXBitmap* Bitmap, double Angle, const TShearPixel& P, const TKXProgressEvent& OnProgress, TObject* Sender)
{
    if (!std::isfinite(Angle) || Angle == 0 || Bitmap->IsEmpty())
        return;
    // Thousandths of a degree within one turn, the remainder taking the angle's sign.
    const double base = std::fabs(Angle) < 9e15 ? Angle : std::fmod(Angle, 360.0);
    const int64_t th = TruncSat(base * 1000) % 360000;
    double a = static_cast<double>(th) / 1000;
    int turn = 0;
    while (a > 45) {
        ++turn;
        a -= 90;
    }
    while (a < -45) {
        --turn;
        a += 90;
    }
    std::unique_ptr<TKXBitmap> turned;
    if ((turn & 3) != 0)
        turned = Turned(Bitmap, turn & 3);
    if (a == 0) {
        if (turned)
            Bitmap->TakeImage(turned.get());
        return;
    }
    const TAllRows src(turned ? turned.get() : Bitmap);
    if (src.W <= 0)
        return;
    const int W = src.W, H = src.H, bpp = P.Bpp;
    const int mode = KXGetRotMode();
    const double theta = a * M_PI / 180;
    double m = std::fabs(std::sin(theta / 2) / std::cos(theta / 2));
    double t = std::fabs(std::sin(theta));

    int64_t A = 0, D1 = 0, D3 = 0, H2 = 0, W3 = 0;
    if (mode == 1) {
        const double s = t;
        A = RoundSat(H * m + W + 1);
        D3 = RoundSat(static_cast<double>(RoundSat(A * s + H + 1) - H - RoundSat((A - W) * s)) * m);
        H2 = H;
        W3 = RoundSat(H * m + A + 1 - 2 * D3);
        t = 0;
    } else if (mode == 2) {
        A = RoundSat(H * std::fabs(std::tan(theta / 2)) + W + 1);
        D1 = RoundSat((A - W) * t);
        H2 = RoundSat(static_cast<double>(RoundSat(A * t + H + 1) - 2 * D1));
        W3 = W;
        m = 0;
    } else {
        A = RoundSat(H * m + W + 1);
        D1 = RoundSat((A - W) * t);
        const int64_t H2p = RoundSat(A * t + H + 1);
        D3 = RoundSat((H2p - H - D1) * m);
        H2 = H2p - 2 * D1;
        W3 = RoundSat(H2 * m + A + 1 - 2 * D3);
    }
    const int a1 = ClampSize(A), h2 = ClampSize(H2), w3 = ClampSize(W3);
    const int64_t rowA = int64_t(a1) * bpp;
    const TScratch buf1(rowA, H), buf2(rowA, h2);
    auto result = MemoryImage(w3, h2, Bitmap->GetPixelFormat(), Bitmap);

    const double total = static_cast<double>(H) + a1 + h2;
    auto report = [&](int64_t k) {
        if (OnProgress)
            OnProgress(Sender, static_cast<int>(TruncSat(k * 100 / total)));
    };
    const bool up = theta > 0;
    // First shear: rows into A x H.
    for (int y = 0; y < H; ++y) {
        const double s = up ? y * m : (H - y) * m;
        const int64_t skew = RoundSat(s);
        const int w1 = static_cast<int>(TruncSat((s - skew) * 4096));
        ShearLine(src.Rows[size_t(y)], bpp, W, buf1.data() + y * rowA, bpp, a1, skew, w1, P);
        report(y);
    }
    // Second shear: columns into A x H2.
    {
        std::vector<int64_t> offsets(static_cast<size_t>(a1));
        std::vector<int> weights(static_cast<size_t>(a1));
        for (int x = 0; x < a1; ++x) {
            const double s = up ? (a1 - x) * t : x * t;
            const int64_t off = RoundSat(s);
            weights[size_t(x)] = static_cast<int>(RoundSat((s - off) * 4096));
            offsets[size_t(x)] = off - D1;
        }
        for (int x0 = 0; x0 < a1; x0 += kColumnStrip) {
            const int x1 = std::min(a1, x0 + kColumnStrip);
            ShearColumns(buf1.data(), H, buf2.data(), h2, rowA, x0, x1, offsets.data(), weights.data(), P);
            for (int x = x0; x < x1; ++x)
                report(int64_t(H) + x);
        }
    }
    // Third shear: rows into the W3 x H2 result.
    for (int y = 0; y < h2; ++y) {
        const double s = up ? y * m : (h2 - y) * m;
        const int64_t off = RoundSat(s);
        const int w1 = static_cast<int>(RoundSat((s - off) * 4096));
        ShearLine(buf2.data() + y * rowA, bpp, a1, result->GetScanLine(y), bpp, w3, off - D3, w1, P);
        report(int64_t(H) + a1 + y);
    }
    Bitmap->TakeImage(result.get());
}

// The palette entry nearest Color (squared distance, the first on ties).
uint8_t NearestEntry(TKXBitmap* B, TRGB Color)
{
    const int n = B->PaletteColors > 0 && B->PaletteColors <= 256 ? B->PaletteColors : 256;
    int best = 0;
    int64_t bestD = INT64_MAX;
    for (int i = 0; i < n; ++i) {
        const TRGB p = B->GetPalette(i);
        const int64_t d = int64_t(p.r - Color.r) * (p.r - Color.r) + int64_t(p.g - Color.g) * (p.g - Color.g) +
                          int64_t(p.b - Color.b) * (p.b - Color.b);
        if (d < bestD) {
            bestD = d;
            best = i;
        }
    }
    return static_cast<uint8_t>(best);
}

// Color as one pixel of Format, through the image model's conversion.
void PixelOf(TRGB Color, TKXPixelFormat Format, uint8_t* Out, int Bpp)
{
    TKXBitmap one(1, 1, kx24RGB);
    one.SetPixels_kx24RGB(0, 0, Color);
    one.SetPixelFormat(Format);
    if (one.GetPixelFormat() == Format && !one.IsEmpty())
        std::memcpy(Out, one.GetScanLine(0), static_cast<size_t>(Bpp));
}

}  // namespace shear
}  // namespace

void _RotateEx(TKXBitmap* Bitmap, double Angle, bool Antialias, TRGB Background, const TKXProgressEvent& OnProgress,
               TObject* Sender)
{
    if (!Bitmap || Bitmap->IsEmpty() || !std::isfinite(Angle) || Angle == 0)
        return;
    const TKXPixelFormat pf = Bitmap->GetPixelFormat();
    if (pf == kx1g) {
        TProgressRec progress;
        progress.OnProgress = OnProgress;
        progress.Sender = Sender;
        _rotate1bitEx(Bitmap, Angle, Background.r != 0 && Background.g != 0 && Background.b != 0, progress);
        return;
    }
    shear::TShearPixel p;
    p.Bpp = Kxcoreutils::pixels::BytesPerPixel(pf);
    if (p.Bpp <= 0 || p.Bpp > 8)
        return;
    switch (pf) {
    case kx24RGB:
        std::memcpy(p.Bg, &Background, 3);
        p.Smooth = Antialias;
        break;
    case kx8g:
        p.Bg[0] = static_cast<uint8_t>(Kestrixproc::_RGBToGray(Background));
        p.Smooth = Antialias;
        break;
    case kx8p: p.Bg[0] = shear::NearestEntry(Bitmap, Background); break;
    default: shear::PixelOf(Background, pf, p.Bg, p.Bpp); break;
    }
    shear::Rotate(Bitmap, Angle, p, OnProgress, Sender);
}

void _RotateEx8(TKXBitmap* Bitmap, double Angle, bool Antialias, int Background, const TKXProgressEvent& OnProgress,
                TObject* Sender)
{
    if (!Bitmap || (Bitmap->GetPixelFormat() != kx8g && Bitmap->GetPixelFormat() != kx8p))
        return;
    shear::TShearPixel p;
    p.Bpp = 1;
    p.Bg[0] = static_cast<uint8_t>(Background);
    p.Smooth = Antialias && Bitmap->GetPixelFormat() == kx8g;  // indexes do not blend
    shear::Rotate(Bitmap, Angle, p, OnProgress, Sender);
}

}  // namespace Kestrixproc
