#include "proc/gaussblur.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/bitmap.h"
#include "core/geomutils.h"
#include "core/kxfuncs.h"
#include "proc/resample_rows.h"

namespace Kestrixproc {

bool KXGaussKernel(double Radius, std::vector<uint32_t>& Weights, int& n)
{
    if (!std::isfinite(Radius) || !(Radius > 0))
        return false;
    double g[201];
    double sum = 0;
    for (int i = -100; i <= 100; ++i) {
        const double t = i / Radius;
        g[i + 100] = std::exp(-(t * t) / 2);
        sum += g[i + 100];
    }
    // g(0) is 1, so sum >= 1 and every weight lies in 0..65536.
    uint32_t w[201];
    for (int i = 0; i < 201; ++i)
        w[i] = static_cast<uint32_t>(std::nearbyint(g[i] * 65536.0 / sum));
    n = 1;
    for (int k = 100; k >= 2; --k)
        if (w[100 + k] != 0 || w[100 - k] != 0) {
            n = k;
            break;
        }
    Weights.assign(w + 100 - n, w + 100 + n + 1);
    return true;
}

void KXGaussBlurLine(uint8_t* Line, int Count, int Stride, const std::vector<uint32_t>& Weights, int n,
                     std::vector<uint8_t>& Work)
{
    if (Count <= 0 || Weights.size() != size_t(2 * n + 1))
        return;
    Work.resize(size_t(Count));
    const int64_t last = Count - 1;
    for (int64_t x = 0; x < Count; ++x) {
        uint32_t s = 32768;
        for (int j = -n; j <= n; ++j) {
            const int64_t p = std::clamp<int64_t>(x + j, 0, last);
            s += Weights[size_t(j + n)] * Line[p * Stride];
        }
        Work[size_t(x)] = static_cast<uint8_t>(s >> 16);
    }
    for (int64_t x = 0; x < Count; ++x)
        Line[x * Stride] = Work[size_t(x)];
}

namespace {

using Kxcoreutils::ClipRect;

using detail::CheckedBytes;

// Outputs worked on together: their sums stay in vector registers over all the taps.
constexpr int kBlock = 32;
// Bytes of a column strip: the 2n + 1 rows of the ring stay in the second-level cache.
constexpr int kStrip = 3 * 2048;

// No clones under the sanitizers: the resolver runs while the program is being loaded, before
// their run time is ready (Clang names them through __has_feature only).
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KX_BLUR_SANITIZED 1
#endif
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && \
    !defined(KX_BLUR_SANITIZED)
#define KX_BLUR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KX_BLUR_CLONES
#endif

// The taps of one pass: the weights and, for output byte i, the sources Centre[i] and
// Before[k][i], After[k][i] at offsets -k and +k (k = 1..n).
struct TTaps {
    int n = 0;
    uint32_t Centre = 0;
    std::vector<uint32_t> Before, After;  // weights of offsets -k and +k, index k - 1
    bool Symmetric = true;

    TTaps(const std::vector<uint32_t>& W, int N) : n(N), Centre(W[size_t(N)])
    {
        for (int k = 1; k <= N; ++k) {
            Before.push_back(W[size_t(N - k)]);
            After.push_back(W[size_t(N + k)]);
            Symmetric = Symmetric && Before.back() == After.back();
        }
    }
};

// Out[i] = (32768 + sum of the weighted taps) shr 16 for i < Len, in unsigned 32-bit
// arithmetic. Every source row is readable up to the next multiple of kBlock past Len.
// With equal weights at -k and +k the two bytes are added first (the sums are the same
// in any order: nothing overflows, every weight being at most 65536 and every byte 255).
KX_BLUR_CLONES
void BlurSpan(const uint8_t* Centre, const uint8_t* const* Before, const uint8_t* const* After, const TTaps& T,
              uint8_t* Out, int Len)
{
    const int n = T.n;
    const uint32_t wc = T.Centre;
    const uint32_t* wb = T.Before.data();
    const uint32_t* wa = T.After.data();
    for (int i0 = 0; i0 < Len; i0 += kBlock) {
        uint32_t acc[kBlock];
        const uint8_t* c = Centre + i0;
        for (int t = 0; t < kBlock; ++t)
            acc[t] = 32768u + wc * c[t];
        if (T.Symmetric) {
            for (int k = 0; k < n; ++k) {
                const uint8_t* b = Before[k] + i0;
                const uint8_t* a = After[k] + i0;
                const uint32_t w = wb[k];
                for (int t = 0; t < kBlock; ++t)
                    acc[t] += w * uint32_t(uint16_t(b[t] + a[t]));
            }
        } else {
            for (int k = 0; k < n; ++k) {
                const uint8_t* b = Before[k] + i0;
                const uint8_t* a = After[k] + i0;
                const uint32_t w1 = wb[k], w2 = wa[k];
                for (int t = 0; t < kBlock; ++t)
                    acc[t] += w1 * b[t] + w2 * a[t];
            }
        }
        const int m = std::min(kBlock, Len - i0);
        for (int t = 0; t < m; ++t)
            Out[i0 + t] = static_cast<uint8_t>(acc[t] >> 16);
    }
}

// Len rounded up to whole blocks.
int64_t Blocks(int64_t Len)
{
    return (Len + kBlock - 1) / kBlock * kBlock;
}

// Trunc of a progress figure, which is always small and finite here.
void ReportPercent(const TKXProgressEvent& OnProgress, TObject* Sender, double Percent)
{
    if (OnProgress)
        OnProgress(Sender, static_cast<int>(Percent));
}

// The part of an image a pass works on: Width x Height pixels from column X0 of row Y0.
struct TArea {
    int X0, Y0, Width, Height;
};

// Row pass: every row through a copy padded with n repeated end pixels on each side (and
// a block of slack), so that the taps are plain offsets into it.
void BlurRows(TKXBitmap* Bitmap, const TArea& A, int Bpp, const TTaps& T, const TKXProgressEvent& OnProgress,
              TObject* Sender, double F)
{
    const int Width = A.Width, Height = A.Height;
    const int n = T.n;
    const int64_t rowBytes = int64_t(Width) * Bpp;
    std::vector<uint8_t> pad(CheckedBytes(Blocks(rowBytes) + int64_t(2) * n * Bpp, 1), 0);
    std::vector<const uint8_t*> before(size_t(n) + 1), after(size_t(n) + 1);
    uint8_t* p = pad.data();
    for (int k = 1; k <= n; ++k) {
        before[size_t(k - 1)] = p + int64_t(n - k) * Bpp;
        after[size_t(k - 1)] = p + int64_t(n + k) * Bpp;
    }
    for (int y = 0; y < Height; ++y) {
        uint8_t* row = Bitmap->GetScanLine(A.Y0 + y) + int64_t(A.X0) * Bpp;
        for (int i = 0; i < n; ++i)
            std::memcpy(p + int64_t(i) * Bpp, row, size_t(Bpp));
        std::memcpy(p + int64_t(n) * Bpp, row, size_t(rowBytes));
        for (int i = 0; i < n; ++i)
            std::memcpy(p + (int64_t(n) + Width + i) * Bpp, row + rowBytes - Bpp, size_t(Bpp));
        BlurSpan(p + int64_t(n) * Bpp, before.data(), after.data(), T, row, static_cast<int>(rowBytes));
        ReportPercent(OnProgress, Sender, y * F);
    }
}

// Column pass, done in strips of columns walked row by row: a ring holds copies of the
// 2n + 1 original rows around the current one, so every output reads unblurred input and
// the image is read along its rows. Rows above the top and below the bottom are the end
// rows.
void BlurColumns(TKXBitmap* Bitmap, const TArea& A, int Bpp, const TTaps& T, const TKXProgressEvent& OnProgress,
                 TObject* Sender, double F)
{
    const int Width = A.Width, Height = A.Height;
    const int n = T.n;
    const int perStrip = kStrip / Bpp;
    const int64_t slotBytes = Blocks(int64_t(perStrip) * Bpp);
    const int ringRows = 2 * n + 1;
    std::vector<uint8_t> ring(CheckedBytes(ringRows, slotBytes), 0);
    std::vector<const uint8_t*> before(size_t(n) + 1), after(size_t(n) + 1);
    for (int c0 = 0; c0 < Width; c0 += perStrip) {
        const int c1 = static_cast<int>(std::min<int64_t>(int64_t(c0) + perStrip, Width));
        const int64_t b0 = (int64_t(A.X0) + c0) * Bpp;
        const int len = (c1 - c0) * Bpp;
        auto slot = [&](int r) { return ring.data() + int64_t(r % ringRows) * slotBytes; };
        auto load = [&](int r) { std::memcpy(slot(r), Bitmap->GetScanLine(A.Y0 + r) + b0, size_t(len)); };
        auto at = [&](int64_t r) { return slot(static_cast<int>(std::clamp<int64_t>(r, 0, Height - 1))); };
        for (int r = 0; r < std::min(n, Height); ++r)
            load(r);
        for (int y = 0; y < Height; ++y) {
            if (int64_t(y) + n < Height)
                load(y + n);
            for (int k = 1; k <= n; ++k) {
                before[size_t(k - 1)] = at(int64_t(y) - k);
                after[size_t(k - 1)] = at(int64_t(y) + k);
            }
            BlurSpan(at(y), before.data(), after.data(), T, Bitmap->GetScanLine(A.Y0 + y) + b0, len);
        }
        for (int c = c0; c < c1; ++c)
            ReportPercent(OnProgress, Sender, (double(Height) + c) * F);
    }
}

}  // namespace

void _KXGBlur(TKXBitmap* Bitmap, double Radius, const TKXProgressEvent& OnProgress, TObject* Sender)
{
    if (!Bitmap || Bitmap->IsEmpty())
        return;
    const TKXPixelFormat pf = Bitmap->GetPixelFormat();
    if (pf != kx8g && pf != kx24RGB)
        return;
    std::vector<uint32_t> w;
    int n = 0;
    if (!KXGaussKernel(Radius, w, n))
        return;
    const int width = Bitmap->GetWidth(), height = Bitmap->GetHeight();
    const int bpp = pf == kx24RGB ? 3 : 1;
    const double F = 100.0 / (double(height) + width);
    const TTaps taps(w, n);
    detail::TAccessScope readWrite(Bitmap, kxdReadWrite);
    const TArea all{0, 0, width, height};
    BlurRows(Bitmap, all, bpp, taps, OnProgress, Sender, F);
    BlurColumns(Bitmap, all, bpp, taps, OnProgress, Sender, F);
}

void _KXGBlurRect8(TKXBitmap* Bitmap, int x1, int y1, int x2, int y2, double Radius)
{
    if (!Bitmap || Bitmap->IsEmpty() || Bitmap->GetPixelFormat() != kx8g)
        return;
    std::vector<uint32_t> w;
    int n = 0;
    if (!KXGaussKernel(Radius, w, n))
        return;
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, Bitmap->GetWidth() - 1);
    y2 = std::min(y2, Bitmap->GetHeight() - 1);
    if (x1 > x2 || y1 > y2)
        return;
    // The passes of the whole-image blur over the rectangle alone: its edges repeat beyond
    // it, as the line blur's ends do.
    const TTaps taps(w, n);
    const TArea area{x1, y1, x2 - x1 + 1, y2 - y1 + 1};
    detail::TAccessScope readWrite(Bitmap, kxdReadWrite);
    BlurRows(Bitmap, area, 1, taps, {}, nullptr, 0);
    BlurColumns(Bitmap, area, 1, taps, {}, nullptr, 0);
}

void _Sharpen(TKXBitmap* Bitmap, int x1, int y1, int x2, int y2, int Amount, int Size,
              const TKXProgressEvent& OnProgress, TObject* Sender)
{
    if (!Bitmap || Bitmap->IsEmpty() || Bitmap->GetPixelFormat() != kx24RGB || !ClipRect(Bitmap, x1, y1, x2, y2))
        return;
    const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
    // A negative size has no neighbourhood, as 0 and 1.
    const int64_t half = Size > 0 ? Size / 2 : 0;
    const double k = Amount / 10.0;
    const int rows = y2 - y1, cols = x2 - x1;
    const double F = 100.0 / (rows - 1 + 0.5);
    // Only the columns some window reaches take part.
    const int64_t cx0 = std::max<int64_t>(0, x1 - half), cx1 = std::min<int64_t>(w - 1, int64_t(x2) - 1 + half);
    const int64_t span = cx1 - cx0 + 1;
    // V: per column and channel the sum over the window's rows; P its running sum along the
    // row, RP the running sum of the centre row. Window sums are then differences.
    std::vector<int64_t> V(CheckedBytes(span * 3, 1)), P(CheckedBytes((span + 1) * 3, 1)),
        RP(CheckedBytes((span + 1) * 3, 1));
    std::vector<uint8_t> row(CheckedBytes(span, 3));
    std::vector<uint8_t> out(CheckedBytes(int64_t(cols) * rows, 3));
    detail::TAccessScope readOnly(Bitmap, kxdRead);
    auto addRow = [&](int64_t r, int64_t sign) {
        const uint8_t* p = Bitmap->GetScanLine(static_cast<int>(r)) + cx0 * 3;
        for (int64_t i = 0; i < span * 3; ++i)
            V[size_t(i)] += sign * p[i];
    };
    int64_t wy0 = std::max<int64_t>(0, y1 - half), wy1 = std::min<int64_t>(h - 1, y1 + half);
    for (int64_t r = wy0; r <= wy1; ++r)
        addRow(r, 1);
    for (int y = y1; y < y2; ++y) {
        if (y > y1) {
            // Slide the window down by one row.
            const int64_t ny0 = std::max<int64_t>(0, y - half), ny1 = std::min<int64_t>(h - 1, y + half);
            for (int64_t r = wy0; r < ny0; ++r)
                addRow(r, -1);
            for (int64_t r = wy1 + 1; r <= ny1; ++r)
                addRow(r, 1);
            wy0 = ny0;
            wy1 = ny1;
        }
        std::memcpy(row.data(), Bitmap->GetScanLine(y) + cx0 * 3, row.size());
        for (int64_t i = 0; i < span * 3; ++i) {
            P[size_t(i + 3)] = P[size_t(i)] + V[size_t(i)];
            RP[size_t(i + 3)] = RP[size_t(i)] + row[size_t(i)];
        }
        const int64_t nrows = wy1 - wy0 + 1;
        uint8_t* o = out.data() + int64_t(y - y1) * cols * 3;
        for (int x = x1; x < x2; ++x) {
            const int64_t a = std::max<int64_t>(0, x - half) - cx0, b = std::min<int64_t>(w - 1, x + half) - cx0;
            const int64_t den = (b - a) * (nrows - 1);
            const int64_t xi = x - cx0;
            for (int ch = 0; ch < 3; ++ch) {
                const int64_t c = row[size_t(xi * 3 + ch)];
                const int64_t total = P[size_t((b + 1) * 3 + ch)] - P[size_t(a * 3 + ch)];
                const int64_t centreRow = RP[size_t((b + 1) * 3 + ch)] - RP[size_t(a * 3 + ch)];
                const int64_t sum = total - centreRow - V[size_t(xi * 3 + ch)] + c;
                const int64_t mean = den != 0 ? sum / den : 0;
                const double v = double(c - mean) * k + double(c);
                o[int64_t(x - x1) * 3 + ch] =
                    static_cast<uint8_t>(blimit(Kxcoreutils::pixels::TruncSat(v)));
            }
        }
        ReportPercent(OnProgress, Sender, (y - y1 + 1) * F);
    }
    detail::TAccessScope readWrite(Bitmap, kxdReadWrite);
    for (int y = y1; y < y2; ++y)
        std::memcpy(Bitmap->GetScanLine(y) + int64_t(x1) * 3, out.data() + int64_t(y - y1) * cols * 3,
                    size_t(cols) * 3);
}

void _KXRemoveRedEyes(TKXBitmap* Bitmap, int x1, int y1, int x2, int y2, const TKXProgressEvent& OnProgress,
                      TObject* Sender)
{
    if (!Bitmap || Bitmap->IsEmpty() || Bitmap->GetPixelFormat() != kx24RGB || !ClipRect(Bitmap, x1, y1, x2, y2))
        return;
    const double F = 100.0 / (y2 - y1 - 1 + 0.5);
    detail::TAccessScope readWrite(Bitmap, kxdReadWrite);
    for (int y = y1; y < y2; ++y) {
        TRGB* row = reinterpret_cast<TRGB*>(Bitmap->GetScanLine(y));
        for (int x = x1; x < x2; ++x) {
            TRGB& p = row[x];
            const double R = p.r, G = p.g, B = p.b;
            double t = p.g < 2 ? std::sqrt(B) : std::sqrt(B / G);
            t = std::clamp(t, 0.5, 1.5);
            const double redness = R / std::max(G + B, 1.0) * t;
            if (!(redness > 0.7))
                continue;
            const double l = std::max(1.775 - (0.75 * redness + 0.25), 0.0);
            const double m = l * l;
            // m < 1 here, so every product stays within 0..255.
            p.r = static_cast<uint8_t>(std::nearbyint(R * m));
            p.b = static_cast<uint8_t>(std::nearbyint(B * (1 - (1 - m) / 2)));
            p.g = static_cast<uint8_t>(std::nearbyint(G * (1 - (1 - m) / 4)));
        }
        ReportPercent(OnProgress, Sender, (y - y1 + 1) * F);
    }
}

}  // namespace Kestrixproc
