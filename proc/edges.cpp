// Edge, line and skew detection, density histograms and the orientation guess.
#include "proc/edges.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/bitmap.h"
#include "core/geomutils.h"
#include "core/kxfuncs.h"
#include "proc/analysis_support.h"
#include "proc/geometry.h"
#include "proc/reduce.h"
#include "proc/resample.h"

namespace Kestrixproc {

namespace edges_detail {

// Border added on each side by wrap-around, and the outline never examined.
constexpr int kWrap = 27;
constexpr int kOutline = 25;

void ReportPercent(const TProgressRec& Progress, int Percent)
{
    if (Progress.OnProgress)
        Progress.OnProgress(Progress.Sender, Percent);
}

// One line of the infinite symmetric exponential filter, in place.
void Isef(float* x, int64_t n, int64_t stride, double b, std::vector<double>& A, std::vector<double>& B)
{
    const double b1 = (1 - b) / (1 + b), b2 = b * b1;
    A[0] = b1 * x[0];
    for (int64_t i = 1; i < n; ++i)
        A[size_t(i)] = b1 * x[i * stride] + b * A[size_t(i - 1)];
    B[size_t(n - 1)] = b2 * x[(n - 1) * stride];
    for (int64_t i = n - 2; i >= 0; --i)
        B[size_t(i)] = b2 * x[i * stride] + b * B[size_t(i + 1)];
    for (int64_t i = 0; i < n - 1; ++i)
        x[i * stride] = static_cast<float>(A[size_t(i)] + B[size_t(i + 1)]);
    x[(n - 1) * stride] = static_cast<float>(A[size_t(n - 1)]);
}

// Summed-area tables of the smoothed values and counts split by flag, for windows too
// large to sum directly.
class TWindowSums {
public:
    TWindowSums(const float* Smoothed, const uint8_t* Flags, int64_t W, int64_t H) : FW(W + 1)
    {
        KXCheckScratch((W + 1) * (H + 1), 4 * int64_t(sizeof(long double)));
        FSum[0].assign(size_t((W + 1) * (H + 1)), 0);
        FSum[1] = FCount[0] = FCount[1] = FSum[0];
        for (int64_t y = 0; y < H; ++y)
            for (int64_t x = 0; x < W; ++x) {
                const int f = Flags[y * W + x] ? 1 : 0;
                for (int k = 0; k < 2; ++k) {
                    const long double v = k == f ? Smoothed[y * W + x] : 0.0L;
                    const long double c = k == f ? 1 : 0;
                    FSum[k][At(x + 1, y + 1)] = v + FSum[k][At(x, y + 1)] + FSum[k][At(x + 1, y)] - FSum[k][At(x, y)];
                    FCount[k][At(x + 1, y + 1)] =
                        c + FCount[k][At(x, y + 1)] + FCount[k][At(x + 1, y)] - FCount[k][At(x, y)];
                }
            }
    }
    // Sum and count of flag k over columns x1..x2 and rows y1..y2 (inclusive).
    void Get(int k, int64_t x1, int64_t y1, int64_t x2, int64_t y2, long double& Sum, long double& Count) const
    {
        Sum = Box(FSum[k], x1, y1, x2, y2);
        Count = Box(FCount[k], x1, y1, x2, y2);
    }

private:
    size_t At(int64_t x, int64_t y) const { return size_t(y * FW + x); }
    long double Box(const std::vector<long double>& T, int64_t x1, int64_t y1, int64_t x2, int64_t y2) const
    {
        return T[At(x2 + 1, y2 + 1)] - T[At(x1, y2 + 1)] - T[At(x2 + 1, y1)] + T[At(x1, y1)];
    }
    int64_t FW;
    std::vector<long double> FSum[2], FCount[2];
};

}  // namespace edges_detail

using namespace edges_detail;

void _KXHysteresisMark(const float* Gradient, int W, int H, double Low, double High, int ThinFactor, uint8_t* Marks)
{
    const int64_t w = W, h = H;
    std::fill(Marks, Marks + w * h, uint8_t(0));
    // A frame per pixel being marked: its place, the next neighbour to try and whether a
    // neighbour was marked from it. Its depth in the stack is its level.
    struct TFrame {
        int32_t Row, Col;
        uint8_t Next;
        bool Any;
    };
    static constexpr int kDi[8] = {0, 0, 1, 1, 1, -1, -1, -1};
    static constexpr int kDj[8] = {1, -1, 1, 0, -1, -1, 0, 1};
    std::vector<TFrame> stack;
    auto enter = [&](int64_t i, int64_t j) {
        if (i < 0 || j < 0 || i >= h || j >= w)
            return false;
        const int64_t k = i * w + j;
        if (Marks[k] != 0 || Gradient[k] == 0)
            return false;
        Marks[k] = Gradient[k] > Low ? 1 : 255;
        return true;
    };
    for (int64_t i = kOutline; i < h - kOutline; ++i)
        for (int64_t j = kOutline; j < w - kOutline; ++j) {
            if (!(Gradient[i * w + j] > High) || !enter(i, j))
                continue;
            stack.push_back({int32_t(i), int32_t(j), 0, false});
            while (!stack.empty()) {
                TFrame& f = stack.back();
                if (f.Next < 8) {
                    const int64_t ni = f.Row + kDi[f.Next], nj = f.Col + kDj[f.Next];
                    ++f.Next;
                    if (enter(ni, nj)) {
                        f.Any = true;
                        stack.push_back({int32_t(ni), int32_t(nj), 0, false});
                    }
                    continue;
                }
                const int64_t level = int64_t(stack.size()) - 1;
                if (f.Any && level > 0 && ThinFactor > 0 && level % ThinFactor != 0)
                    Marks[int64_t(f.Row) * w + f.Col] = 255;
                stack.pop_back();
            }
        }
    for (int64_t k = 0; k < w * h; ++k)
        if (Marks[k] == 255)
            Marks[k] = 0;
}

void _KXEdgeDetect_ShenCastan(TKXBitmap* Source, TKXBitmap* Dest, double Ratio, double Smooth, int WindowSize,
                              int ThinFactor, bool DoHysteresis, TProgressRec& Progress)
{
    if (!Source || !Dest || Source->GetPixelFormat() != kx24RGB || Source->IsEmpty())
        return;
    if (!(Smooth >= 0 && Smooth <= 1) || !(Ratio >= 0 && Ratio <= 1) || WindowSize < 1 || ThinFactor < 0)
        return;
    const int W = Source->GetWidth(), H = Source->GetHeight();
    const int64_t w = int64_t(W) + 2 * kWrap, h = int64_t(H) + 2 * kWrap;
    if (w > INT32_MAX || h > INT32_MAX)
        throw EOutOfMemory("Out of memory for the edge rasters");
    KXCheckScratch(w * h, 4);
    const size_t n = size_t(w * h);

    // Stage 1: grey levels, extended by wrap-around.
    std::vector<uint8_t> grey(size_t(W) * size_t(H));
    for (int y = 0; y < H; ++y) {
        const TRGB* row = reinterpret_cast<const TRGB*>(Source->GetScanLine(y));
        for (int x = 0; x < W; ++x)
            grey[size_t(y) * size_t(W) + size_t(x)] = static_cast<uint8_t>(_RGBToGray(row[x]));
    }
    std::vector<float> orig(n);
    for (int64_t y = 0; y < h; ++y) {
        const int64_t sy = ((y - kWrap) % H + H) % H;
        for (int64_t x = 0; x < w; ++x) {
            const int64_t sx = ((x - kWrap) % W + W) % W;
            orig[size_t(y * w + x)] = grey[size_t(sy * W + sx)];
        }
    }
    grey = {};
    ReportPercent(Progress, 16);

    // Stage 2: ISEF along every column, then along every row.
    std::vector<float> smooth(orig);
    {
        std::vector<double> A(size_t(std::max(w, h))), B(A.size());
        for (int64_t x = 0; x < w; ++x)
            Isef(smooth.data() + x, h, w, Smooth, A, B);
        for (int64_t y = 0; y < h; ++y)
            Isef(smooth.data() + y * w, w, 1, Smooth, A, B);
    }
    ReportPercent(Progress, 33);

    // Stage 3: the band-limited Laplacian's sign.
    std::vector<uint8_t> flag(n, 0);
    for (int64_t y = kOutline; y < h - kOutline; ++y)
        for (int64_t x = kOutline; x < w - kOutline; ++x)
            flag[size_t(y * w + x)] = smooth[size_t(y * w + x)] - orig[size_t(y * w + x)] > 0;
    ReportPercent(Progress, 50);

    // Stage 4: zero crossings with their adaptive gradient.
    std::vector<float> grad(n, 0.0f);
    const int64_t half = WindowSize / 2;
    std::unique_ptr<TWindowSums> sums;
    if (half > kOutline)
        sums = std::make_unique<TWindowSums>(smooth.data(), flag.data(), w, h);
    auto F = [&](int64_t y, int64_t x) { return flag[size_t(y * w + x)]; };
    auto S = [&](int64_t y, int64_t x) { return smooth[size_t(y * w + x)]; };
    for (int64_t i = kOutline; i < h - kOutline; ++i)
        for (int64_t j = kOutline; j < w - kOutline; ++j) {
            if (F(i, j) != 1)
                continue;
            bool candidate;
            if (F(i + 1, j) == 0)
                candidate = S(i + 1, j) - S(i - 1, j) > 0;
            else if (F(i, j + 1) == 0)
                candidate = S(i, j + 1) - S(i, j - 1) > 0;
            else if (F(i - 1, j) == 0)
                candidate = S(i + 1, j) - S(i - 1, j) < 0;
            else if (F(i, j - 1) == 0)
                candidate = S(i, j + 1) - S(i, j - 1) < 0;
            else
                candidate = false;
            if (!candidate)
                continue;
            const int64_t y1 = std::max<int64_t>(i - half, 0), y2 = std::min(i + half, h - 1);
            const int64_t x1 = std::max<int64_t>(j - half, 0), x2 = std::min(j + half, w - 1);
            long double sumOn = 0, sumOff = 0, numOn = 0, numOff = 0;
            if (sums) {
                sums->Get(1, x1, y1, x2, y2, sumOn, numOn);
                sums->Get(0, x1, y1, x2, y2, sumOff, numOff);
            } else {
                for (int64_t y = y1; y <= y2; ++y)
                    for (int64_t x = x1; x <= x2; ++x) {
                        if (F(y, x)) {
                            sumOn += S(y, x);
                            numOn += 1;
                        } else {
                            sumOff += S(y, x);
                            numOff += 1;
                        }
                    }
            }
            const long double avgOff = sumOff != 0 ? sumOff / numOff : 0;
            const long double avgOn = sumOn != 0 ? sumOn / numOn : 0;
            grad[size_t(i * w + j)] = static_cast<float>(avgOff - avgOn);
        }
    sums.reset();
    smooth = {};
    orig = {};
    flag = {};
    ReportPercent(Progress, 66);

    // Stage 5: thresholds from the histogram of the gradient, then hysteresis.
    float vmin = std::fabs(grad[size_t(20 * w + 20)]), vmax = vmin;
    for (int64_t i = kOutline; i < h - kOutline; ++i)
        for (int64_t j = kOutline; j < w - kOutline; ++j) {
            const float v = grad[size_t(i * w + j)];
            vmin = std::min(vmin, v);
            vmax = std::max(vmax, v);
        }
    const float scale = 256.0f / (vmax - vmin + 1);
    int64_t hist[256] = {};
    for (int64_t i = kOutline; i < h - kOutline; ++i)
        for (int64_t j = kOutline; j < w - kOutline; ++j)
            ++hist[std::clamp(KXTruncI((grad[size_t(i * w + j)] - vmin) * scale), 0, 255)];
    const int64_t limit = static_cast<int64_t>(double(h) * Ratio * double(w));
    int k = 255;
    int64_t count = hist[255];
    while (count < limit) {
        --k;
        if (k < 0)
            break;
        count += hist[k];
    }
    const double high = double(k) / scale + vmin;
    const double low = DoHysteresis ? high / 2 : high;
    std::vector<uint8_t> marks(n);
    _KXHysteresisMark(grad.data(), int(w), int(h), low, high, ThinFactor, marks.data());
    grad = {};
    ReportPercent(Progress, 83);

    // Stage 6: the edge map, black on white.
    Dest->Allocate(W, H, kx1g);
    for (int y = 0; y < H; ++y) {
        uint8_t* row = Dest->GetScanLine(y);
        std::fill(row, row + (W + 7) / 8, uint8_t(0xFF));
        if (y == H - 1)
            continue;
        const uint8_t* m = marks.data() + size_t((y + kWrap) * w + kWrap);
        for (int x = 1; x < W; ++x)
            if (m[x])
                row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
    }
    ReportPercent(Progress, 100);
}

double _iehough(TKXBitmap* Bitmap, TProgressRec& Progress, double AngleRange, double Resolution)
{
    if (!Bitmap || Bitmap->GetPixelFormat() != kx1g || !std::isfinite(Resolution) || !std::isfinite(AngleRange))
        return 0;
    const double res = KXTruncI(Resolution * 10.0L) / 10.0;
    if (res < 0.1 || res > 1 || AngleRange < 0 || AngleRange > 180)
        return 0;
    const int d = static_cast<int>(std::nearbyint(1 / res));
    const int rows = 180 * d;
    const double step = (1.0 / d) * (3.1415926535 / 180);
    const int W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
    const int64_t cx = W / 2, cy = H / 2;
    const int64_t R = static_cast<int64_t>(std::sqrt(double(W) * W + double(H) * H) / 2);
    const int64_t cols = 2 * R + 1;
    KXCheckScratch(int64_t(rows) * cols, 4);
    std::vector<int32_t> acc(size_t(rows) * size_t(cols), 0);
    int64_t sinTab[1800], cosTab[1800];
    double angle = 0;
    for (int i = 0; i < 1800; ++i) {
        sinTab[i] = static_cast<int64_t>(std::sin(angle) * 131072);
        cosTab[i] = static_cast<int64_t>(std::cos(angle) * 131072);
        angle += step;
    }
    // p / 2^17 to the nearest integer, halves away from zero.
    auto rnd = [](int64_t p) { return p >= 0 ? (p + 65536) >> 17 : -((-p + 65536) >> 17); };
    const int c = rows / 2, hr = KXTruncI(AngleRange * d) / 2;
    const int64_t rowBytes = (int64_t(W) + 7) / 8;
    for (int y = 0; y < H; ++y) {
        const uint8_t* row = Bitmap->GetScanLine(y);
        for (int64_t bi = 0; bi < rowBytes; ++bi) {
            if (row[bi] == 0xFF)
                continue;
            for (int bit = 0; bit < 8; ++bit) {
                const int64_t x = bi * 8 + bit;
                if (x >= W)
                    break;
                if (row[bi] & (0x80 >> bit))
                    continue;
                for (int j = c - hr; j <= c + hr - 2; ++j) {
                    const int64_t r = rnd(cosTab[j] * (x - cx)) + rnd(sinTab[j] * (y - cy)) + R;
                    if (r >= 0 && r < cols)
                        ++acc[size_t(j) * size_t(cols) + size_t(r)];
                }
            }
        }
        ReportPercent(Progress, static_cast<int>(int64_t(y) * 100 / H));
    }
    int32_t best = 0;
    int bestRow = 0;
    for (int j = std::max(c - hr, 0); j <= c + hr - 1 && j < rows; ++j) {
        const int32_t* a = acc.data() + size_t(j) * size_t(cols);
        for (int64_t r = 0; r < cols; ++r)
            if (a[r] > best) {
                best = a[r];
                bestRow = j;
            }
    }
    return double(bestRow) / d - 90;
}

namespace edges_detail {

// Shen-Castan with the settings the skew search uses, into a new 1-bit image.
std::unique_ptr<TKXBitmap> SkewEdges(TKXBitmap* Source, TProgressRec& Progress)
{
    auto d = std::make_unique<TKXBitmap>();
    _KXEdgeDetect_ShenCastan(Source, d.get(), 0.99, 0.9, 7, 0, true, Progress);
    return d;
}

// Source itself when it is kx24RGB, else a converted copy kept in Owned.
TKXBitmap* As24(TKXBitmap* Source, std::unique_ptr<TKXBitmap>& Owned)
{
    if (Source->GetPixelFormat() == kx24RGB)
        return Source;
    Owned = std::make_unique<TKXBitmap>();
    Owned->Assign(Source);
    Owned->ConvertToPixelFormat(kx24RGB);
    return Owned.get();
}

// Sum of the squared differences of consecutive values.
long double Variation(const std::vector<int>& v)
{
    long double s = 0;
    for (size_t i = 1; i < v.size(); ++i) {
        const long double d = static_cast<long double>(v[i]) - v[i - 1];
        s += d * d;
    }
    return s;
}

}  // namespace edges_detail

double _KXSkewDetection(TKXBitmap* Bitmap, double ResampleWidth, double AngleRange, double Resolution,
                        bool EdgeDetect, const TKXProgressEvent& OnProgress, TObject* Sender)
{
    if (!Bitmap || Bitmap->IsEmpty())
        return 0;
    TProgressRec progress;
    progress.OnProgress = OnProgress;
    progress.Sender = Sender;
    const TKXPixelFormat pf = Bitmap->GetPixelFormat();
    const int W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
    std::unique_ptr<TKXBitmap> owned, edges;
    TKXBitmap* lines = Bitmap;
    if (!(ResampleWidth >= 1) || ResampleWidth == W) {
        if (pf == kx1g && EdgeDetect) {
            TKXBitmap grey;
            _Conv1to24Ex(Bitmap, &grey, progress);
            edges = SkewEdges(&grey, progress);
            lines = edges.get();
        } else if (pf != kx1g) {
            edges = SkewEdges(As24(Bitmap, owned), progress);
            lines = edges.get();
        }
    } else {
        const int rw = KXTruncI(ResampleWidth);
        const int64_t nh = int64_t(rw) * H / W;
        if (nh < 1 || nh > INT32_MAX)
            return 0;
        auto copy = std::make_unique<TKXBitmap>(rw, int(nh), pf == kx1g && !EdgeDetect ? kx1g : kx24RGB);
        if (pf != kx1g)
            _ResampleEx(As24(Bitmap, owned), copy.get(), rfFastLinear);
        else if (EdgeDetect)
            _Resample1bitEx(Bitmap, copy.get(), rfFastLinear);
        else
            _KXBmpStretchEx(Bitmap, copy.get());
        if (EdgeDetect || copy->GetPixelFormat() != kx1g) {
            edges = SkewEdges(As24(copy.get(), owned), progress);
            lines = edges.get();
        } else {
            edges = std::move(copy);
            lines = edges.get();
        }
    }
    return _iehough(lines, progress, AngleRange, Resolution);
}

void _CalcDensityHistogram(TKXBitmap* Bitmap, int x1, int y1, int x2, int y2, const TKXProgressEvent& OnProgress,
                           TObject* Sender, std::vector<int>& RowSums, std::vector<int>& ColumnSums, int RowScale,
                           int ColumnScale)
{
    RowSums.clear();
    ColumnSums.clear();
    if (!Bitmap)
        return;
    if (!Kxcoreutils::ClipRect(Bitmap, x1, y1, x2, y2))
        return;
    const int rows = y2 - y1, cols = x2 - x1;
    std::vector<int64_t> rs(size_t(rows), 0), cs(size_t(cols), 0);
    const TKXPixelFormat pf = Bitmap->GetPixelFormat();
    const double factor = 100.0 / (rows - 1 + 0.5);
    for (int y = y1; y < y2; ++y) {
        const uint8_t* row = Bitmap->GetScanLine(y);
        int64_t& r = rs[size_t(y - y1)];
        if (pf == kx24RGB) {
            const TRGB* px = reinterpret_cast<const TRGB*>(row);
            for (int x = x1; x < x2; ++x) {
                const int g = _RGBToGray(px[x]);
                r += g;
                cs[size_t(x - x1)] += g;
            }
        } else if (pf == kx1g) {
            for (int x = x1; x < x2; ++x)
                if (row[x >> 3] & (0x80 >> (x & 7))) {
                    ++r;
                    ++cs[size_t(x - x1)];
                }
        }
        if (OnProgress)
            OnProgress(Sender, KXTruncI((y - y1 + 1) * factor));
    }
    auto normalise = [](const std::vector<int64_t>& In, std::vector<int>& Out, int Scale) {
        const int64_t top = *std::max_element(In.begin(), In.end());
        Out.resize(In.size());
        for (size_t i = 0; i < In.size(); ++i)
            Out[i] = top != 0 ? KXTruncI(static_cast<long double>(In[i]) / top * Scale) : ClampInt(In[i]);
    };
    normalise(rs, RowSums, RowScale);
    normalise(cs, ColumnSums, ColumnScale);
}

namespace edges_detail {

// Row and column sums of the whole image (a kx24RGB copy of formats other than kx1g),
// both normalised to 0..1000. False for an empty image.
bool Profiles(TKXBitmap* Bitmap, std::vector<int>& Rows, std::vector<int>& Cols)
{
    if (!Bitmap || Bitmap->IsEmpty())
        return false;
    std::unique_ptr<TKXBitmap> owned;
    TKXBitmap* b = Bitmap->GetPixelFormat() == kx1g ? Bitmap : As24(Bitmap, owned);
    _CalcDensityHistogram(b, 0, 0, b->GetWidth(), b->GetHeight(), {}, nullptr, Rows, Cols, 1000, 1000);
    return true;
}

}  // namespace edges_detail

int _KXCalcVertOrientationFitness(TKXBitmap* Bitmap)
{
    std::vector<int> rows, cols;
    return Profiles(Bitmap, rows, cols) ? KXTruncI(Variation(rows)) : 0;
}

int _KXCalcOrientation(TKXBitmap* Bitmap)
{
    std::vector<int> rows, cols;
    return Profiles(Bitmap, rows, cols) && Variation(cols) > Variation(rows) ? 90 : 0;
}

double _KXSkewDetectionFine(TKXBitmap* Bitmap, double StartAngle, double Precision, double AngleRange,
                            bool NoResample)
{
    if (!Bitmap || Bitmap->IsEmpty() || !std::isfinite(StartAngle) || !std::isfinite(Precision) ||
        !std::isfinite(AngleRange) || !(Precision > 0) || AngleRange / Precision > 1e5)
        return StartAngle;
    const double half = AngleRange / 2;
    if (!(half > 0))
        return StartAngle;
    const TKXPixelFormat pf = Bitmap->GetPixelFormat();
    const int W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
    std::unique_ptr<TKXBitmap> owned;
    auto copy = std::make_unique<TKXBitmap>();
    if (NoResample) {
        copy->Assign(pf == kx1g ? Bitmap : As24(Bitmap, owned));
    } else {
        const int cw = std::max(W / 8, 256);
        const int ch = KXTruncI(double(H) / W * cw);
        if (ch < 1)
            return StartAngle;
        copy->Allocate(cw, ch, kx24RGB);
        if (pf == kx1g)
            _Resample1bitEx(Bitmap, copy.get(), rfFastLinear);
        else
            _ResampleEx(As24(Bitmap, owned), copy.get(), rfFastLinear);
    }
    owned.reset();
    int bestFitness = 0;
    double bestP = 0;
    auto tryOffset = [&](double p) {
        TKXBitmap turned;
        turned.Assign(copy.get());
        _RotateEx(&turned, StartAngle + p, false, CreateRGB(0, 0, 0), {}, nullptr);
        const int f = _KXCalcVertOrientationFitness(&turned);
        if (f > bestFitness) {
            bestFitness = f;
            bestP = p;
        }
    };
    for (int64_t k = 0; std::fabs(-double(k) * Precision) < half; ++k)
        tryOffset(-double(k) * Precision);
    for (int64_t k = 1; std::fabs(double(k) * Precision) < half; ++k)
        tryOffset(double(k) * Precision);
    return StartAngle + bestP;
}

}  // namespace Kestrixproc
