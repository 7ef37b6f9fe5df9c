// Automatic colour equalisation with its local look-up-table transfer, and multi-scale
// retinex with the recursive Gaussian.
#include "proc/enhance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/bitmap.h"
#include "core/coreutils.h"
#include "core/kxfuncs.h"
#include "proc/edges.h"
#include "proc/gaussblur.h"
#include "proc/resample.h"
#include "proc/resample_rows.h"

namespace Kestrixproc {

namespace {


inline void ReportPer(const TKXProgressEvent& OnProgress, TObject* Sender, double Per)
{
    if (OnProgress)
        OnProgress(Sender, Kxcoreutils::pixels::TruncSat(Per));
}

// blimit of a Trunc or a Round (halves to even) of a value that may be NaN (0) or huge.
inline uint8_t TruncToByte(double v) { return uint8_t(std::clamp<int64_t>(Kxcoreutils::pixels::TruncSat(v), 0, 255)); }
inline uint8_t RoundToByte(double v)
{
    if (!(v > 0))
        return 0;
    return v >= 255 ? 255 : uint8_t(std::nearbyint(v));
}

bool Usable24(TKXBitmap* B)
{
    return B && B->GetPixelFormat() == kx24RGB && B->GetWidth() > 0 && B->GetHeight() > 0;
}

std::vector<TRGB> Pixels(TKXBitmap* B)
{
    const int w = B->GetWidth(), h = B->GetHeight();
    std::vector<TRGB> p(detail::CheckedBytes(int64_t(w) * h, 3) / 3);
    for (int y = 0; y < h; ++y)
        std::memcpy(p.data() + int64_t(y) * w, B->GetScanLine(y), size_t(w) * 3);
    return p;
}

inline uint8_t Channel(const TRGB& c, int j) { return j == 0 ? c.b : j == 1 ? c.g : c.r; }
inline uint8_t& Channel(TRGB& c, int j) { return j == 0 ? c.b : j == 1 ? c.g : c.r; }

// One line (n samples, Stride apart) of the recursive Gaussian, Work holding 3n floats.
void GaussLine(float* Line, int64_t n, int64_t Stride, float B, float b1, float b2, float b3, float* Work)
{
    // The line mirrored before and after itself.
    for (int64_t k = 0; k < n; ++k) {
        const float v = Line[k * Stride];
        Work[n - 1 - k] = v;
        Work[n + k] = v;
        Work[3 * n - 1 - k] = v;
    }
    const int64_t m = 3 * n;
    for (int64_t k = 0; k < m; ++k) {
        float w = B * Work[k];
        if (k >= 1)
            w += b1 * Work[k - 1];
        if (k >= 2)
            w += b2 * Work[k - 2];
        if (k >= 3)
            w += b3 * Work[k - 3];
        Work[k] = w;
    }
    for (int64_t k = m - 1; k >= 0; --k) {
        float w = B * Work[k];
        if (k + 1 < m)
            w += b1 * Work[k + 1];
        if (k + 2 < m)
            w += b2 * Work[k + 2];
        if (k + 3 < m)
            w += b3 * Work[k + 3];
        Work[k] = w;
    }
    for (int64_t k = 0; k < n; ++k)
        Line[k * Stride] = Work[n + k];
}

}  // namespace

void KXRecursiveGaussian(float* Plane, int W, int H, float Sigma)
{
    if (!Plane || W <= 0 || H <= 0 || !std::isfinite(Sigma))
        return;
    float q;
    if (Sigma >= 2.5f)
        q = 0.98711f * Sigma - 0.9633f;
    else if (Sigma >= 0.5f)
        q = 3.97156f - 4.14554f * std::sqrt(1 - 0.26891f * Sigma);
    else
        q = 0.1147705f;
    const float q2 = q * q, q3 = q2 * q;
    const float b0 = 1.57825f + 2.44413f * q + 1.4281f * q2 + 0.422205f * q3;
    const float b1 = (2.44413f * q + 2.85619f * q2 + 1.26661f * q3) / b0;
    const float b2 = -(1.4281f * q2 + 1.26661f * q3) / b0;
    const float b3 = 0.422205f * q3 / b0;
    const float B = 1 - (b1 + b2 + b3);
    std::vector<float> work(detail::CheckedBytes(3 * (int64_t(W) + H), 4) / 4);
    for (int y = 0; y < H; ++y)
        GaussLine(Plane + int64_t(y) * W, W, 1, B, b1, b2, b3, work.data());
    for (int x = 0; x < W; ++x)
        GaussLine(Plane + x, H, W, B, b1, b2, b3, work.data());
}

void KXLLLUT(TKXBitmap* Low, TKXBitmap* High, TKXBitmap* Target, int Radius, const TKXProgressEvent& OnProgress,
             TObject* Sender, int ProgressBase, double ProgressScale)
{
    if (!Usable24(Low) || !Usable24(High) || !Usable24(Target) || Low->GetWidth() != High->GetWidth() ||
        Low->GetHeight() != High->GetHeight())
        return;
    const int lw = Low->GetWidth(), lh = Low->GetHeight();
    const int tw = Target->GetWidth(), th = Target->GetHeight();
    const std::vector<TRGB> lo = Pixels(Low), hi = Pixels(High);
    const double b = double(tw) / lw;
    std::vector<TRGB> row(static_cast<size_t>(tw));
    for (int y = 0; y < th; ++y) {
        std::memcpy(row.data(), Target->GetScanLine(y), size_t(tw) * 3);
        // Each end of the window is clamped into Low on its own: a Target of another shape
        // than Low reaches past Low's last row and still takes that row.
        const int64_t sy = Kxcoreutils::pixels::TruncSat(y / b);
        const int64_t ya = std::clamp<int64_t>(sy - 1, 0, lh - 1), yb = std::clamp<int64_t>(sy + 1, 0, lh - 1);
        const double per = ProgressBase + ProgressScale * (double(y) / th);
        for (int x = 0; x < tw; ++x) {
            const int64_t sx = Kxcoreutils::pixels::TruncSat(x / b);
            const int64_t xa = std::clamp<int64_t>(sx - int64_t(Radius), 0, lw - 1);
            const int64_t xb = std::clamp<int64_t>(sx + int64_t(Radius), 0, lw - 1);
            TRGB& p = row[size_t(x)];
            for (int j = 0; j < 3; ++j) {
                const int v = Channel(p, j);
                int uin = 255, uout = 255, lin = 0, lout = 0;
                int upGap = 256, downGap = 256;
                for (int64_t yy = ya; yy <= yb; ++yy)
                    for (int64_t xx = xa; xx <= xb; ++xx) {
                        const size_t i = size_t(yy * lw + xx);
                        const int l = Channel(lo[i], j);
                        if (l >= v && l - v < upGap) {
                            upGap = l - v;
                            uin = l;
                            uout = Channel(hi[i], j);
                        }
                        if (l <= v && v - l < downGap) {
                            downGap = v - l;
                            lin = l;
                            lout = Channel(hi[i], j);
                        }
                    }
                Channel(p, j) = RoundToByte(double(uout - lout) * (v - lin) / std::max(1, uin - lin) + lout);
            }
            ReportPer(OnProgress, Sender, per);
        }
        std::memcpy(Target->GetScanLine(y), row.data(), size_t(tw) * 3);
    }
}

void KXACE(TKXBitmap* Bitmap, int SampleWidth, int SlopeAngle, int LimitPercent, int Radius,
           const TKXProgressEvent& OnProgress, TObject* Sender)
{
    if (!Usable24(Bitmap) || SampleWidth < 1)
        return;
    const double slope = std::tan(SlopeAngle * M_PI / 180);
    const double limit = LimitPercent / 100.0 * slope * 255;
    int f = Bitmap->GetWidth() / SampleWidth;
    if (f == 0)
        f = 1;
    const int w = Bitmap->GetWidth() / f, h = Bitmap->GetHeight() / f;
    if (w <= 0 || h <= 0)
        return;
    const int64_t n = int64_t(w) * h;
    // Every pixel against every pixel: the pair count is checked like an image.
    detail::CheckedBytes(n, n);
    auto S = std::make_unique<TKXBitmap>(w, h, kx24RGB);
    _KXResampleKXBitmap(Bitmap, S.get(), rfNearest);
    if (S->GetPixelFormat() != kx24RGB || S->GetWidth() != w || S->GetHeight() != h)
        return;
    const std::vector<TRGB> s = Pixels(S.get());
    // Distances by offset, in single precision; the zero offset weighs next to nothing.
    std::vector<float> dist(detail::CheckedBytes(n, 4) / 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            dist[size_t(int64_t(y) * w + x)] = float(std::sqrt(double(x) * x + double(y) * y));
    dist[0] = 1000000.0f;
    std::vector<float> result(detail::CheckedBytes(n, 12) / 4);
    std::vector<double> d(static_cast<size_t>(n));
    float mins[3] = {100000, 100000, 100000}, maxs[3] = {-100000, -100000, -100000};
    for (int y0 = 0; y0 < h; ++y0) {
        for (int x0 = 0; x0 < w; ++x0) {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    d[size_t(int64_t(y) * w + x)] = dist[size_t(int64_t(std::abs(y0 - y)) * w + std::abs(x0 - x))];
            const TRGB p0 = s[size_t(int64_t(y0) * w + x0)];
            for (int j = 0; j < 3; ++j) {
                const int c0 = Channel(p0, j);
                double sum = 0, a = 0, inv = 0;
                for (int64_t k = 0; k < n; ++k) {
                    double r = (c0 - Channel(s[size_t(k)], j)) * slope;
                    if (r > limit)
                        r = limit;
                    if (r < -limit)
                        r = -limit;
                    sum += r / d[size_t(k)];
                    a = std::max(a, std::fabs(r));
                    inv += 1 / d[size_t(k)];
                }
                double total = a * inv;
                if (total == 0)
                    total = 1;
                const float R = float(sum / total);
                result[size_t((int64_t(y0) * w + x0) * 3 + j)] = R;
                mins[j] = std::min(mins[j], R);
                maxs[j] = std::max(maxs[j], R);
            }
        }
        ReportPer(OnProgress, Sender, double(y0) / h * 50);
    }
    auto E = std::make_unique<TKXBitmap>(w, h, kx24RGB);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<TRGB*>(E->GetScanLine(y));
        for (int x = 0; x < w; ++x)
            for (int j = 0; j < 3; ++j) {
                const double scale = maxs[j] == mins[j] ? 255.0 : 255.0 / (double(maxs[j]) - mins[j]);
                Channel(row[x], j) = RoundToByte(scale * (result[size_t((int64_t(y) * w + x) * 3 + j)] - mins[j]));
            }
    }
    KXLLLUT(S.get(), E.get(), Bitmap, Radius, OnProgress, Sender, 50, 50.0);
}

void KXRetinex(TKXBitmap* Bitmap, int NScales, int ScalesMode, float Dynamic, int Scale, bool LumaOnly,
               const TKXProgressEvent& OnProgress, TObject* Sender)
{
    if (!Usable24(Bitmap) || NScales < 1 || ScalesMode < 0 || ScalesMode > 2 || (Scale <= 2 && NScales > 2) ||
        !std::isfinite(Dynamic))
        return;
    const int W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
    const int planes = LumaOnly ? 1 : 3;
    const int64_t n = int64_t(W) * H;
    // Inputs, blurred copies and outputs, checked as one block.
    detail::CheckedBytes(n * 3 * planes, 4);
    ReportPer(OnProgress, Sender, 0);
    std::vector<TRGB> px = Pixels(Bitmap);
    std::vector<std::vector<float>> in(static_cast<size_t>(planes)), blur(in.size()), out(in.size());
    for (int c = 0; c < planes; ++c) {
        in[size_t(c)].resize(size_t(n));
        blur[size_t(c)].resize(size_t(n));
        out[size_t(c)].assign(size_t(n), 0.0f);
    }
    for (int64_t i = 0; i < n; ++i) {
        if (LumaOnly) {
            int Y, Cb, Cr;
            Kxcoreutils::KXRGB2YCbCr(px[size_t(i)], Y, Cb, Cr);
            in[0][size_t(i)] = float(Y + 1);
        } else {
            for (int c = 0; c < 3; ++c)
                in[size_t(c)][size_t(i)] = float(Channel(px[size_t(i)], c) + 1);
        }
    }
    ReportPer(OnProgress, Sender, 10);

    // The scale of step i, computed when it is needed (no table of NScales entries).
    auto scaleAt = [&](int i) -> float {
        if (NScales <= 2)
            return i == 0 ? float(Scale / 2.0) : float(Scale);
        const double power =
            double(Kxcoreutils::KXPower(10, std::log(double(Scale) - 2) / NScales * i / std::log(10.0)));
        if (ScalesMode == 0)
            return float(power + 2);
        if (ScalesMode == 1)
            return float(Scale - power);
        return float(double(Scale) / NScales * i + 2);
    };
    const float inv = 1.0f / float(NScales);
    for (int i = 0; i < NScales; ++i) {
        ReportPer(OnProgress, Sender, double(i) / NScales * 50 + 20);
        for (int c = 0; c < planes; ++c) {
            std::vector<float>& b = blur[size_t(c)];
            const std::vector<float>& src = in[size_t(c)];
            std::copy(src.begin(), src.end(), b.begin());
            KXRecursiveGaussian(b.data(), W, H, scaleAt(i));
            std::vector<float>& o = out[size_t(c)];
            for (int64_t k = 0; k < n; ++k)
                o[size_t(k)] += (std::log(src[size_t(k)]) - std::log(b[size_t(k)])) * inv;
        }
    }
    ReportPer(OnProgress, Sender, 80);
    // Colour restoration.
    for (int64_t k = 0; k < n; ++k) {
        if (LumaOnly) {
            const float v = in[0][size_t(k)];
            out[0][size_t(k)] *= std::log(128 * v) - std::log(v);
        } else {
            const float L = std::log(in[0][size_t(k)] + in[1][size_t(k)] + in[2][size_t(k)]);
            for (int c = 0; c < 3; ++c)
                out[size_t(c)][size_t(k)] *= std::log(128 * in[size_t(c)][size_t(k)]) - L;
        }
    }
    double sum = 0, sumSq = 0;
    for (int c = 0; c < planes; ++c)
        for (float v : out[size_t(c)]) {
            sum += v;
            sumSq += double(v) * v;
        }
    const double count = double(n) * planes;
    const float m = float(sum / count);
    const float sd = float(std::sqrt(std::max(sumSq / count - double(m) * m, 0.0)));
    const float mini = m - Dynamic * sd;
    float range = 2 * Dynamic * sd;
    if (range == 0)
        range = 1;
    ReportPer(OnProgress, Sender, 90);
    for (int64_t k = 0; k < n; ++k) {
        TRGB& p = px[size_t(k)];
        if (LumaOnly) {
            int Y, Cb, Cr;
            Kxcoreutils::KXRGB2YCbCr(p, Y, Cb, Cr);
            Kxcoreutils::KXYCbCr2RGB(p, TruncToByte((out[0][size_t(k)] - mini) * 255 / range), Cb, Cr);
        } else {
            for (int c = 0; c < 3; ++c)
                Channel(p, c) = TruncToByte((out[size_t(c)][size_t(k)] - mini) * 255 / range);
        }
    }
    for (int y = 0; y < H; ++y)
        std::memcpy(Bitmap->GetScanLine(y), px.data() + int64_t(y) * W, size_t(W) * 3);
    ReportPer(OnProgress, Sender, 100);
}

void KXAutoSharp(TKXBitmap* Bitmap, int Intensity, double Rate, const TKXProgressEvent& OnProgress, TObject* Sender)
{
    if (!Usable24(Bitmap))
        return;
    const int W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
    // The edge map, made grey and softened.
    auto E = std::make_unique<TKXBitmap>();
    TProgressRec quiet;
    _KXEdgeDetect_ShenCastan(Bitmap, E.get(), Rate, 0.9, 7, 0, true, quiet);
    if (E->GetWidth() != W || E->GetHeight() != H)
        return;
    E->ConvertToPixelFormat(kx8g);
    if (E->GetPixelFormat() != kx8g)
        return;
    _KXGBlur(E.get(), 4.0, {}, nullptr);
    const std::vector<TRGB> src = Pixels(Bitmap);
    std::vector<TRGB> out(src.size());
    for (int y = 0; y < H; ++y) {
        const uint8_t* edge = E->GetScanLine(y);
        const int ya = std::max(y - 2, 0), yb = std::min(y + 2, H - 1);
        for (int x = 0; x < W; ++x) {
            const TRGB v = src[size_t(int64_t(y) * W + x)];
            const int xa = std::max(x - 2, 0), xb = std::min(x + 2, W - 1);
            const int64_t count = int64_t(xb - xa) * (yb - ya);
            // A window without pixels off its own row and column keeps the pixel.
            if (count == 0) {
                out[size_t(int64_t(y) * W + x)] = v;
                continue;
            }
            const double f = 255 - edge[x];
            const double k = double(std::clamp<int64_t>(Kxcoreutils::pixels::TruncSat(std::nearbyint(f / 255 * Intensity)),
                                                        INT32_MIN, INT32_MAX)) / 10;
            int64_t sum[3] = {0, 0, 0};
            for (int yy = ya; yy <= yb; ++yy) {
                if (yy == y)
                    continue;
                const TRGB* row = src.data() + int64_t(yy) * W;
                for (int xx = xa; xx <= xb; ++xx)
                    if (xx != x) {
                        sum[0] += row[xx].b;
                        sum[1] += row[xx].g;
                        sum[2] += row[xx].r;
                    }
            }
            TRGB r;
            for (int j = 0; j < 3; ++j) {
                const int c = Channel(v, j);
                const int64_t M = sum[j] / count;
                Channel(r, j) = TruncToByte((c - M) * k + c);
            }
            out[size_t(int64_t(y) * W + x)] = r;
        }
        ReportPer(OnProgress, Sender, double(y) / H * 100);
    }
    for (int y = 0; y < H; ++y)
        std::memcpy(Bitmap->GetScanLine(y), out.data() + int64_t(y) * W, size_t(W) * 3);
}

}  // namespace Kestrixproc
