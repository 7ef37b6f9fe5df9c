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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// One weight pair per byte for BlendRun: w1 in the low half, w0 = 4096 - w1 in the high.
inline int32_t WeightPair(int w1)
{
    return static_cast<int32_t>((uint32_t(4096 - w1) << 16) | (uint32_t(w1) & 0xFFFFu));
}

// Weights the 16-bit pairs hold exactly.
inline bool PairFits(int w1)
{
    return w1 > -8192 && w1 < 8192;
}

// D[j] = Blend(Pv[j], C[j]) for j < N, byte j weighted by Wt[j] (PerByte) or by Wt[0].
template <bool PerByte>
void BlendRun(const uint8_t* Pv, const uint8_t* C, uint8_t* D, int64_t N, const int32_t* Wt)
{
    int64_t j = 0;
#if defined(__SSE2__)
    // p w1 + c w0 of interleaved 16-bit (p, c) pairs in one multiply-add; the halves-to-even
    // rounding as in Blend; the saturating packs limit to 0..255.
    const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi32(2048), low = _mm_set1_epi32(4095),
                  one = _mm_set1_epi32(1), uniform = _mm_set1_epi32(Wt[0]);
    auto quarter = [&](__m128i pc, int64_t at) {
        const __m128i w =
            PerByte ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(Wt + at)) : uniform;
        const __m128i n = _mm_add_epi32(_mm_madd_epi16(pc, w), half);
        const __m128i q = _mm_srai_epi32(n, 12);
        const __m128i r = _mm_add_epi32(_mm_and_si128(n, low), _mm_and_si128(q, one));
        return _mm_sub_epi32(q, _mm_cmpgt_epi32(r, half));
    };
    for (; j + 16 <= N; j += 16) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Pv + j));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(C + j));
        const __m128i lo = _mm_unpacklo_epi8(p, c), hi = _mm_unpackhi_epi8(p, c);
        const __m128i q0 = quarter(_mm_unpacklo_epi8(lo, zero), j), q1 = quarter(_mm_unpackhi_epi8(lo, zero), j + 4);
        const __m128i q2 = quarter(_mm_unpacklo_epi8(hi, zero), j + 8), q3 = quarter(_mm_unpackhi_epi8(hi, zero), j + 12);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(D + j),
                         _mm_packus_epi16(_mm_packs_epi32(q0, q1), _mm_packs_epi32(q2, q3)));
    }
#endif
    for (; j < N; ++j) {
        const int32_t w = Wt[PerByte ? j : 0];
        const int w1 = static_cast<int16_t>(w & 0xFFFF);
        D[j] = Blend(Pv[j], C[j], w1, 4096 - w1);
    }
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
    if (SrcStep == bpp && DstStep == bpp && last > first && PairFits(w1)) {
        // Along a row: each pixel after the first blends with its left neighbour.
        const uint8_t* c = Src + first * bpp;
        uint8_t* d = Dst + (Offset + first) * bpp;
        for (int k = 0; k < bpp; ++k)
            d[k] = Blend(P.Bg[k], c[k], w1, w0);
        const int32_t wt = WeightPair(w1);
        BlendRun<false>(c, c + bpp, d + bpp, (last - first - 1) * bpp, &wt);
        if (trailing) {
            const uint8_t* p = Src + (last - 1) * bpp;
            uint8_t* t = Dst + tail * DstStep;
            for (int k = 0; k < bpp; ++k)
                t[k] = Blend(p[k], P.Bg[k], w1, w0);
        }
        return;
    }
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

// The column form of ShearLine over the whole of Src (Count rows of Stride bytes) into
// Dst (Len rows of Stride bytes): column x moves by Offset[x] with weight W1[x]. The offsets
// change monotonically, so equal ones form runs of columns. The work goes source row by
// source row: each row is blended with the one above it in one pass, then its runs are
// copied to their destination rows, so both images are met in long runs instead of one cache
// line per pixel. Report(x) is called once per column, in order, as the pass goes on.
template <class R>
void ShearColumns(const uint8_t* Src, int Count, uint8_t* Dst, int Len, int64_t Stride,
                  const std::vector<int64_t>& Offset, const std::vector<int>& W1, const TShearPixel& P, R Report)
{
    const int bpp = P.Bpp;
    const int cols = static_cast<int>(Offset.size());
    // Background everywhere first; the pixels that land overwrite it.
    for (int64_t r = 0; r < Len; ++r) {
        uint8_t* d = Dst + r * Stride;
        for (int x = 0; x < cols; ++x)
            std::memcpy(d + int64_t(x) * bpp, P.Bg, static_cast<size_t>(bpp));
    }
    struct TRun {
        int X0, X1;
        int64_t Offset;
    };
    std::vector<TRun> runs;
    for (int x = 0; x < cols; ++x) {
        if (runs.empty() || runs.back().Offset != Offset[size_t(x)])
            runs.push_back({x, x + 1, Offset[size_t(x)]});
        else
            runs.back().X1 = x + 1;
    }
    bool exact = true;
    std::vector<int32_t> wt(static_cast<size_t>(Stride));
    for (int x = 0; x < cols; ++x) {
        exact = exact && PairFits(W1[size_t(x)]);
        for (int b = 0; b < bpp; ++b)
            wt[size_t(int64_t(x) * bpp + b)] = WeightPair(W1[size_t(x)]);
    }
    std::vector<uint8_t> bgRow(static_cast<size_t>(Stride)), blended(static_cast<size_t>(Stride));
    for (int x = 0; x < cols; ++x)
        std::memcpy(bgRow.data() + int64_t(x) * bpp, P.Bg, static_cast<size_t>(bpp));
    // One blended pixel: Above is the pixel that landed before it (Background for the first).
    auto blendOne = [&](uint8_t* d, const uint8_t* Above, const uint8_t* c, int x) {
        const int w1 = W1[size_t(x)];
        for (int b = 0; b < bpp; ++b)
            d[b] = Blend(Above[b], c[b], w1, 4096 - w1);
    };
    int reported = 0;
    for (int i = 0; i < Count; ++i) {
        const uint8_t* row = Src + int64_t(i) * Stride;
        const uint8_t* above = i > 0 ? row - Stride : bgRow.data();
        const uint8_t* v = row;
        if (P.Smooth) {
            if (exact) {
                BlendRun<true>(above, row, blended.data(), Stride, wt.data());
            } else {
                for (int x = 0; x < cols; ++x)
                    blendOne(blended.data() + int64_t(x) * bpp, above + int64_t(x) * bpp, row + int64_t(x) * bpp, x);
            }
            v = blended.data();
        }
        for (const TRun& run : runs) {
            const int64_t r = i + run.Offset;
            if (r < 0 || r >= Len)
                continue;
            uint8_t* d = Dst + r * Stride;
            if (P.Smooth && r == 0 && i > 0) {
                // The first pixel of these columns to land: it blends with Background.
                for (int x = run.X0; x < run.X1; ++x)
                    blendOne(d + int64_t(x) * bpp, P.Bg, row + int64_t(x) * bpp, x);
            } else {
                std::memcpy(d + int64_t(run.X0) * bpp, v + int64_t(run.X0) * bpp,
                            static_cast<size_t>(int64_t(run.X1 - run.X0) * bpp));
            }
        }
        const int upTo = static_cast<int>(int64_t(i + 1) * cols / Count);
        for (; reported < upTo; ++reported)
            Report(reported);
    }
    // One more pixel after the last of a column blends it with Background.
    for (int x = 0; x < cols && P.Smooth; ++x) {
        const int64_t tail = Offset[size_t(x)] + Count;
        if (W1[size_t(x)] <= 0 || tail < 0 || tail >= Len)
            continue;
        const uint8_t* above = tail > 0 ? Src + int64_t(Count - 1) * Stride + int64_t(x) * bpp : P.Bg;
        blendOne(Dst + tail * Stride + int64_t(x) * bpp, above, P.Bg, x);
    }
    for (; reported < cols; ++reported)
        Report(reported);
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
        ShearColumns(buf1.data(), H, buf2.data(), h2, rowA, offsets, weights, P,
                     [&](int x) { report(int64_t(H) + x); });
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
