// Grey-level and 1-bit morphology, the adaptive rank filter and the Wallis filter.
#include "proc/rankfilters.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/bitmap.h"
#include "core/colorconv.h"
#include "core/geomutils.h"
#include "core/kxfuncs.h"
#include "proc/resample_rows.h"

namespace Kestrixproc {

namespace {


inline void Report(const TKXProgressEvent& OnProgress, TObject* Sender, int Per)
{
    if (OnProgress)
        OnProgress(Sender, Per);
}

// ---------------------------------------------------------------------------
// Grey-level morphology
//
// The pixel chosen in a window is the first strictly best grey in scan order. With the
// rectangle's pixels numbered row by row, that is the best grey and, among equals, the
// smallest number: one 64-bit key per pixel, (grey << 56) | (kIndexMask - number), orders
// them so, and a plain running maximum of keys over rows and then over columns finds it
// (the window clamped to the rectangle is a product of two ranges).

constexpr uint64_t kIndexMask = (uint64_t(1) << 56) - 1;

// Running maximum over [i - r, i + r] (clamped to 0..n-1) of n lines of m keys each (line i
// at In + i m, written to Out + i OutStride), by van Herk and Gil-Werman: within blocks of
// 2r + 1 padded positions, a prefix and a suffix maximum give every window in one
// comparison.
void RunningMax(const uint64_t* In, uint64_t* Out, int64_t OutStride, int n, int64_t m, int r,
                std::vector<uint64_t>& Pre, std::vector<uint64_t>& Suf)
{
    const int64_t k = int64_t(2) * r + 1;
    const int64_t padded = (int64_t(n) + 2 * int64_t(r) + k - 1) / k * k;
    Pre.resize(detail::CheckedBytes(padded * m, 8) / 8);
    Suf.resize(Pre.size());
    if (m == 1) {
        // One key per line (a row of the rectangle): plain scalar loops.
        uint64_t* pre = Pre.data();
        uint64_t* suf = Suf.data();
        for (int64_t p = 0; p < padded; ++p) {
            const int64_t i = p - r;
            pre[p] = i >= 0 && i < n ? In[i] : 0;
        }
        std::memcpy(suf, pre, size_t(padded) * 8);
        for (int64_t b = 0; b < padded; b += k) {
            for (int64_t p = b + 1; p < b + k; ++p)
                pre[p] = pre[p] > pre[p - 1] ? pre[p] : pre[p - 1];
            for (int64_t p = b + k - 2; p >= b; --p)
                suf[p] = suf[p] > suf[p + 1] ? suf[p] : suf[p + 1];
        }
        for (int64_t i = 0; i < n; ++i) {
            const uint64_t a = suf[i], c = pre[i + 2 * int64_t(r)];
            Out[i * OutStride] = a > c ? a : c;
        }
        return;
    }
    // Padded position p holds line p - r; positions outside the lines hold key 0, which
    // every real key beats.
    auto line = [&](int64_t p) -> const uint64_t* {
        const int64_t i = p - r;
        return i >= 0 && i < n ? In + i * m : nullptr;
    };
    auto first = [m](uint64_t* dst, const uint64_t* src) {
        if (src)
            std::memcpy(dst, src, size_t(m) * 8);
        else
            std::memset(dst, 0, size_t(m) * 8);
    };
    auto next = [m](uint64_t* dst, const uint64_t* prev, const uint64_t* src) {
        if (!src) {
            std::memcpy(dst, prev, size_t(m) * 8);
            return;
        }
        for (int64_t j = 0; j < m; ++j)
            dst[j] = prev[j] > src[j] ? prev[j] : src[j];
    };
    for (int64_t b = 0; b < padded; b += k) {
        first(Pre.data() + b * m, line(b));
        for (int64_t p = b + 1; p < b + k; ++p)
            next(Pre.data() + p * m, Pre.data() + (p - 1) * m, line(p));
        first(Suf.data() + (b + k - 1) * m, line(b + k - 1));
        for (int64_t p = b + k - 2; p >= b; --p)
            next(Suf.data() + p * m, Suf.data() + (p + 1) * m, line(p));
    }
    // The window of line i covers padded positions i .. i + 2r.
    for (int64_t i = 0; i < n; ++i) {
        const uint64_t* a = Suf.data() + i * m;
        const uint64_t* b = Pre.data() + (i + 2 * int64_t(r)) * m;
        uint64_t* o = Out + i * OutStride;
        for (int64_t j = 0; j < m; ++j)
            o[j] = a[j] > b[j] ? a[j] : b[j];
    }
}

// Buffers of a filter call, kept over its passes and never cleared: every entry is
// written before it is read.
struct TMorphWork {
    std::unique_ptr<TRGB[]> Copy;
    std::unique_ptr<uint8_t[]> Grey;
    std::unique_ptr<uint64_t[]> Vert;
    std::vector<uint64_t> Pre, Suf, Strip, Out;
};

// One maximum (or, with Min, minimum) pass over the rectangle.
void MorphPass(TKXBitmap* Bitmap, int r, bool Min, int x1, int y1, int C, int R, int Pass, double F,
               TMorphWork& Work, const TKXProgressEvent& OnProgress, TObject* Sender)
{
    const int64_t count = int64_t(C) * R;
    if (!Work.Copy) {
        Work.Copy.reset(new TRGB[detail::CheckedBytes(count, 3) / 3]);
        Work.Grey.reset(new uint8_t[detail::CheckedBytes(count, 1)]);
        Work.Vert.reset(new uint64_t[detail::CheckedBytes(count, 8) / 8]);
    }
    TRGB* copy = Work.Copy.get();
    uint8_t* grey = Work.Grey.get();
    uint64_t* vert = Work.Vert.get();
    for (int y = 0; y < R; ++y) {
        const auto* row = reinterpret_cast<const TRGB*>(Bitmap->GetScanLine(y1 + y)) + x1;
        std::memcpy(copy + int64_t(y) * C, row, size_t(C) * 3);
        uint8_t* g = grey + int64_t(y) * C;
        for (int x = 0; x < C; ++x) {
            // A grey outside 0..255 (odd weights) still orders as the start value would.
            const int level = _RGBToGray(row[x]);
            const int l = Min ? 255 - level : level;
            g[x] = uint8_t(l <= 0 ? 0 : l > 255 ? 255 : l);
        }
    }
    // Columns first, a strip of them at a time so the work stays in cache.
    constexpr int kStrip = 256;
    for (int c0 = 0; c0 < C; c0 += kStrip) {
        const int m = std::min(kStrip, C - c0);
        Work.Strip.resize(size_t(R) * size_t(m));
        for (int y = 0; y < R; ++y) {
            uint64_t* k = Work.Strip.data() + size_t(y) * m;
            const uint8_t* g = grey + int64_t(y) * C + c0;
            const uint64_t base = kIndexMask - uint64_t(int64_t(y) * C + c0);
            for (int j = 0; j < m; ++j)
                k[j] = g[j] == 0 ? 0 : (uint64_t(g[j]) << 56) | (base - uint64_t(j));
        }
        RunningMax(Work.Strip.data(), vert + c0, C, R, m, std::min(r, R), Work.Pre, Work.Suf);
    }
    Work.Out.resize(static_cast<size_t>(C));
    for (int y = 0; y < R; ++y) {
        RunningMax(vert + int64_t(y) * C, Work.Out.data(), 1, C, 1, std::min(r, C), Work.Pre, Work.Suf);
        auto* row = reinterpret_cast<TRGB*>(Bitmap->GetScanLine(y1 + y)) + x1;
        for (int x = 0; x < C; ++x) {
            const uint64_t key = Work.Out[size_t(x)];
            // No grey beat the start value: the pixel keeps its colour.
            row[x] = key == 0 ? copy[int64_t(y) * C + x] : copy[kIndexMask - (key & kIndexMask)];
        }
        Report(OnProgress, Sender, static_cast<int>(Kxcoreutils::pixels::TruncSat((y + 1 + double(Pass) * R) * F)));
    }
}

// ---------------------------------------------------------------------------
// Rank filter

// The rank K of a 256-bin histogram tracked as the window moves: V is the value at rank K
// (the smallest v whose count of values up to v exceeds K) and Below the count under V.
struct TRankTracker {
    int K = 0, V = 0;
    int64_t Below = 0;
    void Reset(int Rank) { K = Rank; V = 0; Below = 0; }
    void Add(int v) { if (v < V) ++Below; }
    void Remove(int v) { if (v < V) --Below; }
    int Settle(const int64_t* Hist, int64_t Total)
    {
        if (K < 0)
            return 0;
        if (K >= Total)
            return 255;  // no value reaches the rank
        while (Below > K) {
            --V;
            Below -= Hist[V];
        }
        while (Below + Hist[V] <= K) {
            Below += Hist[V];
            ++V;
        }
        return V;
    }
};

inline int Grey8(TRGB c) { return (54 * c.r + 182 * c.g + 20 * c.b) >> 8; }

inline int ClampRank(double v)
{
    return static_cast<int>(std::clamp<int64_t>(Kxcoreutils::pixels::TruncSat(v), INT32_MIN, INT32_MAX));
}

// ---------------------------------------------------------------------------
// Wallis filter

// Sums over a window of W columns starting W div 2 before each column, edges repeated:
// Out[x] = sum of Col[clamp(x - W div 2 + i)] for i = 0..W-1.
void WindowSums(const std::vector<double>& Col, int W, std::vector<double>& Prefix, std::vector<double>& Out)
{
    const int n = static_cast<int>(Col.size());
    const int off = W / 2;
    // Prefix entry j + 1 adds column j - off (clamped).
    Prefix.assign(size_t(n) + size_t(W), 0.0);
    for (int j = 0; j + 1 < n + W; ++j)
        Prefix[size_t(j) + 1] = Prefix[size_t(j)] + Col[size_t(std::clamp(j - off, 0, n - 1))];
    Out.resize(size_t(n));
    for (int x = 0; x < n; ++x)
        Out[size_t(x)] = Prefix[size_t(x + W)] - Prefix[size_t(x)];
}

}  // namespace

void _MorphFilter(TKXBitmap* Bitmap, int WinSize, int Type, int x1, int y1, int x2, int y2,
                  const TKXProgressEvent& OnProgress, TObject* Sender)
{
    if (!Bitmap || Bitmap->GetPixelFormat() != kx24RGB || Type < 0 || Type > 3 || WinSize < 0)
        return;
    if (!Kxcoreutils::ClipRect(Bitmap, x1, y1, x2, y2))
        return;
    const int C = x2 - x1, R = y2 - y1;
    const bool two = Type >= 2;
    const double F = 100.0 / (R - 1 + 0.5) / (two ? 2 : 1);
    // A window wider than the rectangle clamps to the same pixels.
    const int r = std::min(WinSize, std::max(C, R));
    static constexpr bool kPasses[4][2] = {{false, false}, {true, true}, {true, false}, {false, true}};
    TMorphWork work;
    for (int p = 0; p < (two ? 2 : 1); ++p)
        MorphPass(Bitmap, r, kPasses[Type][p], x1, y1, C, R, p, F, work, OnProgress, Sender);
}

void KXmorph1bit(TKXBitmap* Bitmap, int Iterations, int Operation, int WinSize, bool Invert,
                 const TKXProgressEvent& OnProgress, TObject* Sender)
{
    if (!Bitmap || Bitmap->GetPixelFormat() != kx1g || WinSize < 0 || Iterations < 1)
        return;
    const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
    if (w <= 0 || h <= 0)
        return;
    const int half = WinSize / 2;
    using Kxcoreutils::pixels::GetBit;
    using Kxcoreutils::pixels::PutBit;
    const int64_t n = int64_t(w) * h;
    std::vector<uint8_t> src(detail::CheckedBytes(n, 1));
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = Bitmap->GetScanLine(y);
        for (int x = 0; x < w; ++x)
            src[size_t(int64_t(y) * w + x)] = uint8_t(GetBit(row, x) != Invert);
    }
    // The border the window cannot cover is cleared.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (x <= half || x >= int64_t(w) - half - 1 || y <= half || y >= int64_t(h) - half - 1)
                src[size_t(int64_t(y) * w + x)] = 0;
    std::vector<uint8_t> work = src, older;
    const int64_t full = (int64_t(2) * half + 1) * (int64_t(2) * half + 1);
    std::vector<int64_t> colCount(static_cast<size_t>(w));
    for (int it = 0; it < Iterations; ++it) {
        const bool dilate = Operation == 1 || Operation == 3;
        const bool erode = Operation == 2 || Operation == 4;
        const int yFirst = half, yLast = h - half - 1;
        if ((dilate || erode) && yFirst <= yLast && half <= w - half - 1) {
            // Column counts over rows y - half .. y + half, slid down row by row.
            std::fill(colCount.begin(), colCount.end(), 0);
            for (int yy = yFirst - half; yy <= yFirst + half; ++yy)
                for (int x = 0; x < w; ++x)
                    colCount[size_t(x)] += src[size_t(int64_t(yy) * w + x)];
            for (int y = yFirst; y <= yLast; ++y) {
                if (y > yFirst)
                    for (int x = 0; x < w; ++x)
                        colCount[size_t(x)] += src[size_t(int64_t(y + half) * w + x)] -
                                               src[size_t(int64_t(y - half - 1) * w + x)];
                int64_t sum = 0;
                for (int x = 0; x < 2 * half + 1; ++x)
                    sum += colCount[size_t(x)];
                for (int x = half; x <= w - half - 1; ++x) {
                    if (x > half)
                        sum += colCount[size_t(x + half)] - colCount[size_t(x - half - 1)];
                    uint8_t& d = work[size_t(int64_t(y) * w + x)];
                    if (dilate && sum > 0)
                        d = 1;
                    else if (erode && sum < full)
                        d = 0;
                }
                Report(OnProgress, Sender, static_cast<int>(int64_t(y) * 100 / h));
            }
        }
        if (Operation == 3)
            Operation = 4;
        else if (Operation == 4)
            Operation = 3;
        // Further iterations cannot change a state that repeats: a fixed point, or the
        // two-step cycle of alternating operations.
        const int left = Iterations - 1 - it;
        if (work == src) {
            if (Operation != 3 && Operation != 4)
                break;
        }
        if (!older.empty() && work == older && left > 0) {
            if (left % 2 == 1)
                work = src;
            break;
        }
        older = src;
        src = work;
    }
    for (int y = 0; y < h; ++y) {
        uint8_t* row = Bitmap->GetScanLine(y);
        for (int x = 0; x < w; ++x)
            PutBit(row, x, (work[size_t(int64_t(y) * w + x)] != 0) != Invert);
    }
}

void _KXMedianFilter(TKXBitmap* Bitmap, int WinWidth, int WinHeight, int Offset, int Gain, int Sharpness,
                     int Threshold, TKXMedFilType Type, const TKXProgressEvent& OnProgress, TObject* Sender)
{
    if (!Bitmap || Bitmap->GetPixelFormat() != kx24RGB || WinWidth <= 0 || WinHeight <= 0)
        return;
    const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
    const int64_t N = int64_t(WinWidth) * WinHeight;
    if (N < 2 || w <= 0 || h <= 0)
        return;
    const int hx = WinWidth / 2, hy = WinHeight / 2;
    const double Nd = static_cast<double>(N);
    const double O = (double(Offset) - 50) * 5.1;
    int64_t nq = N / 4;
    int K1 = ClampRank(double(nq)), Km = ClampRank(double(N / 2)), K3 = ClampRank(3.0 * double(nq));
    int T = 0;
    double P = 0, Q = 0;
    switch (Type) {
    case mfMedianFilter: {
        T = ClampRank(double(Threshold) * 2.56);
        const double s = (double(Threshold) - 50) * 0.02;
        K1 = ClampRank(double(nq) - double(Kxcoreutils::pixels::TruncSat(s * double(nq))));
        K3 = ClampRank(double(Kxcoreutils::pixels::TruncSat(s * K1)) + 3.0 * double(nq));
        break;
    }
    case mfSharpen: {
        const double k = 5.36 - 0.04 * Sharpness;
        P = k * (Nd - 1) + 1;
        // Sharpness 109 makes P equal N: the division has no value.
        if (Sharpness == 109 || std::fabs(P - Nd) <= 1e-9 * Nd)
            return;
        Q = 1 / (P - Nd);
        break;
    }
    case mfEdgeExtract:
        P = Nd;
        Q = double(Gain) * 0.5 / (Nd - 1);
        T = ClampRank(double(Threshold) * 2.56);
        break;
    default: return;
    }

    std::vector<std::vector<TRGB>> rows(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
        rows[size_t(y)].resize(detail::CheckedBytes(w, 3) / 3);
        std::memcpy(rows[size_t(y)].data(), Bitmap->GetScanLine(y), size_t(w) * 3);
    }
    std::vector<std::vector<uint8_t>> greys(static_cast<size_t>(h), std::vector<uint8_t>(static_cast<size_t>(w)));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            greys[size_t(y)][size_t(x)] = uint8_t(Grey8(rows[size_t(y)][size_t(x)]));

    const TRGB white{255, 255, 255}, black{0, 0, 0};
    const double inv = 1.0 / (Nd - 1);
    auto progress = [&](int y) { Report(OnProgress, Sender, static_cast<int>(int64_t(y) * 100 / h) + 1); };
    std::vector<TRGB> out(static_cast<size_t>(w));
    int64_t hist[256];
    TRankTracker t1, tm, t3;
    for (int y = 0; y < h; ++y) {
        const std::vector<TRGB>& src = rows[size_t(y)];
        const bool border = y < hy || y >= int64_t(h) - hy;
        for (int x = 0; x < w; ++x)
            out[size_t(x)] = Type == mfEdgeExtract ? white : src[size_t(x)];
        if (!border && hx + 1 < int64_t(w) - hx) {
            // The histogram of the window at column hx, then moved one column at a time.
            std::fill(std::begin(hist), std::end(hist), 0);
            t1.Reset(K1);
            tm.Reset(Km);
            t3.Reset(K3);
            const int64_t total = (int64_t(2) * hx + 1) * (int64_t(2) * hy + 1);
            for (int yy = y - hy; yy <= y + hy; ++yy)
                for (int xx = 0; xx <= 2 * hx; ++xx)
                    ++hist[greys[size_t(yy)][size_t(xx)]];
            for (int x = hx + 1; x < w - hx; ++x) {
                for (int yy = y - hy; yy <= y + hy; ++yy) {
                    const int gone = greys[size_t(yy)][size_t(x - hx - 1)];
                    const int come = greys[size_t(yy)][size_t(x + hx)];
                    --hist[gone];
                    t1.Remove(gone);
                    tm.Remove(gone);
                    t3.Remove(gone);
                    ++hist[come];
                    t1.Add(come);
                    tm.Add(come);
                    t3.Add(come);
                }
                const int64_t ranked = total;
                const int M = tm.Settle(hist, ranked);
                const TRGB c = src[size_t(x)];
                if (Type == mfEdgeExtract) {
                    const int V = blimit(static_cast<int>(
                        std::clamp<int64_t>(Kxcoreutils::pixels::TruncSat((c.g * Nd - M * Nd) * Q + O), -1, 256)));
                    out[size_t(x)] = 255 - V >= T ? white : black;
                    continue;
                }
                if (Type == mfMedianFilter && T != 0) {
                    const int G1 = t1.Settle(hist, ranked), G3 = t3.Settle(hist, ranked);
                    const int spread = G3 - G1;
                    if (std::abs(c.r - M) < spread && std::abs(c.g - M) < spread && std::abs(c.b - M) < spread)
                        continue;
                }
                // The representative neighbour: the window pixel nearest to the mean colour
                // of the window without its centre.
                int64_t sr = 0, sg = 0, sb = 0;
                for (int yy = y - hy; yy <= y + hy; ++yy)
                    for (int xx = x - hx; xx <= x + hx; ++xx) {
                        const TRGB q = rows[size_t(yy)][size_t(xx)];
                        sr += q.r;
                        sg += q.g;
                        sb += q.b;
                    }
                sr -= c.r;
                sg -= c.g;
                sb -= c.b;
                const int mr = blimit(static_cast<int>(std::min<int64_t>(Kxcoreutils::pixels::TruncSat(double(sr) * inv), 256)));
                const int mg = blimit(static_cast<int>(std::min<int64_t>(Kxcoreutils::pixels::TruncSat(double(sg) * inv), 256)));
                const int mb = blimit(static_cast<int>(std::min<int64_t>(Kxcoreutils::pixels::TruncSat(double(sb) * inv), 256)));
                TRGB rep = c;
                int best = INT32_MAX;
                for (int yy = y - hy; yy <= y + hy && best != 0; ++yy)
                    for (int xx = x - hx; xx <= x + hx; ++xx) {
                        if (yy == y && xx == x)
                            continue;
                        const TRGB q = rows[size_t(yy)][size_t(xx)];
                        const int d = std::abs(q.r - mr) + std::abs(q.g - mg) + std::abs(q.b - mb);
                        if (d < best) {
                            best = d;
                            rep = q;
                            if (d == 0)
                                break;
                        }
                    }
                if (Type == mfMedianFilter) {
                    out[size_t(x)] = rep;
                } else {
                    auto sharp = [&](int v, int nv) {
                        return uint8_t(blimit(static_cast<int>(
                            std::clamp<int64_t>(Kxcoreutils::pixels::TruncSat((v * P - nv * Nd) * Q + O), -1, 256))));
                    };
                    out[size_t(x)] = TRGB{sharp(c.b, rep.b), sharp(c.g, rep.g), sharp(c.r, rep.r)};
                }
            }
        }
        if (border || y % 10 == 0)
            progress(y);
        std::memcpy(Bitmap->GetScanLine(y), out.data(), size_t(w) * 3);
    }
}

void _KXWallisFilter(TKXBitmap* Bitmap, int WinWidth, int WinHeight, int Mean, int StDev, double Gain, int Alpha,
                     int MaxStDev, bool Binarize, const TKXProgressEvent& OnProgress, TObject* Sender)
{
    if (!Bitmap || Bitmap->GetPixelFormat() != kx24RGB)
        return;
    const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
    if (w <= 0 || h <= 0)
        return;
    const double S = double(std::min(w, h)) + 29;
    // Windows beyond the image's extended size repeat the edges only further.
    const int64_t maxSide = int64_t(std::max(w, h)) * 4 + 64;
    const int winW = static_cast<int>(std::clamp<int64_t>(Kxcoreutils::pixels::TruncSat(WinWidth / 100.0 * S), 21, maxSide));
    const int winH = static_cast<int>(std::clamp<int64_t>(Kxcoreutils::pixels::TruncSat(WinHeight / 100.0 * S), 21, maxSide));
    const double mt = Mean / 100.0, st = 3.0 * StDev / 100.0, A = Gain, alpha = Alpha / 100.0;
    const double smax = 6.0 * MaxStDev / 100.0;
    const double n = double(winW) * double(winH);

    std::vector<double> L(detail::CheckedBytes(int64_t(w) * h, 8) / 8);
    std::vector<TRGB> src(detail::CheckedBytes(int64_t(w) * h, 3) / 3);
    for (int y = 0; y < h; ++y) {
        std::memcpy(src.data() + int64_t(y) * w, Bitmap->GetScanLine(y), size_t(w) * 3);
        for (int x = 0; x < w; ++x) {
            double hh, ss, ll;
            RGB2HSL(src[size_t(int64_t(y) * w + x)], hh, ss, ll);
            L[size_t(int64_t(y) * w + x)] = ll;
        }
    }
    auto Lat = [&](int x, int y) { return L[size_t(int64_t(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1))]; };
    auto progress = [&](int k) {
        Report(OnProgress, Sender, static_cast<int>(Kxcoreutils::pixels::TruncSat(double(k) / (double(h) + 30) * 100)) + 1);
    };
    std::vector<TRGB> result(src.size());
    std::vector<double> col(static_cast<size_t>(w)), colSq(static_cast<size_t>(w)), prefix, sum, sumSq;
    const int offY = winH / 2;
    // Progress counts the rows of the image extended by 15 on each side: the 15 added
    // above come first, then one per image row as it is done, then the 15 added below.
    constexpr int kExtra = 15;
    for (int k = 0; k < kExtra; ++k)
        progress(k);
    for (int y = 0; y < h; ++y) {
        // Column sums over the window's rows, exact per row (rows repeat at the edges).
        if (y == 0) {
            std::fill(col.begin(), col.end(), 0.0);
            std::fill(colSq.begin(), colSq.end(), 0.0);
            for (int i = 0; i < winH; ++i)
                for (int x = 0; x < w; ++x) {
                    const double v = Lat(x, y - offY + i);
                    col[size_t(x)] += v;
                    colSq[size_t(x)] += v * v;
                }
        } else {
            for (int x = 0; x < w; ++x) {
                const double a = Lat(x, y - offY + winH - 1), b = Lat(x, y - offY - 1);
                col[size_t(x)] += a - b;
                colSq[size_t(x)] += a * a - b * b;
            }
        }
        WindowSums(col, winW, prefix, sum);
        WindowSums(colSq, winW, prefix, sumSq);
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(int64_t(y) * w + x);
            const double m = sum[size_t(x)] / n;
            const double v = sumSq[size_t(x)] / n - m * m;
            double s = std::sqrt(std::max(v + 1, 0.0));
            if (s > smax)
                s = smax;
            const double gain = A * st / (A * s + st + 0.00001);
            const double offset = alpha * mt + (1 - alpha) * m;
            double l = (L[i] - m) * gain + offset;
            if (!(l > 0))
                l = 0;
            if (l > 1)
                l = 1;
            if (Binarize) {
                const uint8_t b = l > 0.5 ? 255 : 0;
                result[i] = TRGB{b, b, b};
            } else {
                double hh, ss, ll;
                RGB2HSL(src[i], hh, ss, ll);
                TRGB c;
                HSL2RGB(c, hh, ss, l);
                result[i] = c;
            }
        }
        progress(y + kExtra);
    }
    for (int k = h + kExtra; k < h + 2 * kExtra; ++k)
        progress(k);
    for (int y = 0; y < h; ++y)
        std::memcpy(Bitmap->GetScanLine(y), result.data() + int64_t(y) * w, size_t(w) * 3);
}

}  // namespace Kestrixproc
