// Bump mapping, lens and wave: each reads an untouched copy and writes a separate result.
#include "proc/distort.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/bitmap.h"
#include "core/geomutils.h"
#include "core/kxfuncs.h"
#include "proc/resample_rows.h"

namespace Kestrixproc {

namespace {

using detail::CheckedBytes;
// Named apart from the other saturating truncations so that sources compiled together
// never see two of them.
inline int32_t DistortTrunc(double v) { return Kxcoreutils::pixels::TruncSat(v); }

inline void Report(const TProgressRec& P, double Per)
{
    if (P.OnProgress)
        P.OnProgress(P.Sender, DistortTrunc(Per));
}

// Trunc to a 64-bit value that stays far from overflow in the sums it enters.
inline int64_t Trunc64(double v) { return std::clamp<int64_t>(DistortTrunc(v), -(int64_t(1) << 40), int64_t(1) << 40); }

// Round half to even of a value already limited to a small range.
inline int RoundByte(double v)
{
    if (!(v > 0))
        return 0;
    if (v >= 255)
        return 255;
    return static_cast<int>(std::nearbyint(v));
}

std::vector<TRGB> CopyPixels(TKXBitmap* B, int w, int h)
{
    std::vector<TRGB> c(CheckedBytes(int64_t(w) * h, 3) / 3);
    for (int y = 0; y < h; ++y)
        std::memcpy(c.data() + int64_t(y) * w, B->GetScanLine(y), size_t(w) * 3);
    return c;
}

}  // namespace

void _BumpMapping(TKXBitmap* Bitmap, int X, int Y, int Width, int Height, int Src, TRGB Color, int x1, int y1,
                  int x2, int y2, TProgressRec& Progress)
{
    if (!Bitmap || Bitmap->GetPixelFormat() != kx24RGB || Width == 0 || Height == 0)
        return;
    if (!Kxcoreutils::ClipRect(Bitmap, x1, y1, x2, y2))
        return;
    const int C = x2 - x1, R = y2 - y1;
    // Light falling off from the centre of the table.
    std::vector<uint8_t> table(256 * 256);
    for (int i = 0; i < 256; ++i)
        for (int j = 0; j < 256; ++j) {
            const double u = (i - 128) / 128.0, v = (j - 128) / 128.0;
            double L = 1 - std::sqrt(u * u + v * v);
            if (L < 0)
                L = 0;
            table[size_t(i) * 256 + size_t(j)] = uint8_t(std::min(static_cast<int>(L * 256), 255));
        }
    std::vector<int> grey(CheckedBytes(int64_t(C) * R, 4) / 4);
    for (int y = 0; y < R; ++y) {
        const auto* row = reinterpret_cast<const TRGB*>(Bitmap->GetScanLine(y1 + y)) + x1;
        for (int x = 0; x < C; ++x)
            grey[size_t(int64_t(y) * C + x)] = _RGBToGray(row[x]);
    }
    auto G = [&](int x, int y) { return grey[size_t(int64_t(y - y1) * C + (x - x1))]; };
    const double keep = Src / 100.0, light = (100.0 - Src) / 100.0;
    const double fr = Color.r / 255.0, fg = Color.g / 255.0, fb = Color.b / 255.0;
    const double F = 100.0 / (R - 1 + 0.5);
    for (int y = y1; y < y2; ++y) {
        auto* row = reinterpret_cast<TRGB*>(Bitmap->GetScanLine(y));
        const int64_t dyLight = Trunc64(double(int64_t(y) - Y) / Height * 128);
        for (int x = x1; x < x2; ++x) {
            const int dx = G(std::min(x + 1, x2 - 1), y) - G(std::max(x - 1, x1), y);
            const int dy = G(x, std::min(y + 1, y2 - 1)) - G(x, std::max(y - 1, y1));
            const int64_t dxLight = Trunc64(double(int64_t(x) - X) / Width * 128);
            const int nx = static_cast<int>(std::clamp<int64_t>(dx - dxLight + 128, 0, 255));
            const int ny = static_cast<int>(std::clamp<int64_t>(dy - dyLight + 128, 0, 255));
            const double I = table[size_t(nx) * 256 + size_t(ny)] * light;
            TRGB& p = row[x];
            p.r = uint8_t(RoundByte(p.r * keep + I * fr));
            p.g = uint8_t(RoundByte(p.g * keep + I * fg));
            p.b = uint8_t(RoundByte(p.b * keep + I * fb));
        }
        Report(Progress, double(y - y1 + 1) * F);
    }
}

void _lens(TKXBitmap* Bitmap, int X, int Y, int Width, int Height, double Refraction, TProgressRec& Progress)
{
    if (!Bitmap || Bitmap->GetPixelFormat() != kx24RGB || !std::isfinite(Refraction))
        return;
    const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
    if (w <= 0 || h <= 0)
        return;
    if (Refraction < 1)
        Refraction = 1;
    const int x1 = static_cast<int>(std::clamp<int64_t>(int64_t(X) - Width / 2, 0, w - 1));
    const int y1 = static_cast<int>(std::clamp<int64_t>(int64_t(Y) - Height / 2, 0, h - 1));
    const int x2 = static_cast<int>(std::clamp<int64_t>(int64_t(X) + Width / 2, 0, w - 1));
    const int y2 = static_cast<int>(std::clamp<int64_t>(int64_t(Y) + Height / 2, 0, h - 1));
    const int C = x2 - x1, R = y2 - y1;
    if (C <= 0 || R <= 0)
        return;
    const double a = C / 2.0, b = R / 2.0, r = std::min(a, b);
    const std::vector<TRGB> copy = CopyPixels(Bitmap, w, h);
    std::vector<TRGB> work(CheckedBytes(int64_t(C) * R, 3) / 3);
    // The refracted offset of one component: the surface normal's angle to that axis.
    auto bend = [&](double t, double z) {
        const double theta = M_PI / 2 - std::acos(t / std::sqrt(t * t + z * z));
        const double thetaR = std::asin(std::sin(theta) * 1.0 / Refraction);
        return t - z * std::tan(theta - thetaR);
    };
    for (int i = 0; i < C; ++i) {
        const double u = i - a + 0.5;
        for (int j = 0; j < R; ++j) {
            const double v = -(j - b) - 0.5;
            int sx = i, sy = j;
            if (!(b * b - b * b * u * u / (a * a) <= v * v)) {
                const double z = std::sqrt((1 - u * u / (a * a) - v * v / (b * b)) * r * r);
                const double u2 = bend(u, z), v2 = bend(v, z);
                sx = static_cast<int>(std::clamp<int64_t>(DistortTrunc(u2 + a), 0, w - 1));
                sy = static_cast<int>(std::clamp<int64_t>(DistortTrunc(-v2 + b), 0, h - 1));
            }
            // The source lies in the image even where the box sits at its far edge.
            const int64_t px = std::min<int64_t>(int64_t(x1) + sx, w - 1), py = std::min<int64_t>(int64_t(y1) + sy, h - 1);
            work[size_t(int64_t(j) * C + i)] = copy[size_t(py * w + px)];
        }
        Report(Progress, (i + 1) * 100.0 / (C - 0.5));
    }
    for (int j = 0; j < R; ++j)
        std::memcpy(reinterpret_cast<TRGB*>(Bitmap->GetScanLine(y1 + j)) + x1, work.data() + int64_t(j) * C,
                    size_t(C) * 3);
}

void _wave(TKXBitmap* Bitmap, int Amplitude, int Wavelength, int Phase, bool Reflect, TProgressRec& Progress)
{
    if (!Bitmap || Bitmap->GetPixelFormat() != kx24RGB || Amplitude == 0 || Wavelength == 0)
        return;
    const int W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
    if (W <= 0 || H <= 0)
        return;
    const std::vector<TRGB> copy = CopyPixels(Bitmap, W, H);
    std::vector<TRGB> work(copy.size());
    const double cx = (W - 1) / 2.0, cm = (H - 1) / 2.0, hw = W / 2.0, hh = H / 2.0;
    double sx = 1, sm = 1;
    if (hw < hh)
        sx = hh / hw;
    else if (hw > hh)
        sm = hw / hh;
    const double phi = Phase * M_PI / 180;
    // Pixel (x, m), rows counted from the bottom; 0 outside the image.
    auto sample = [&](int64_t x, int64_t m, int c) -> double {
        if (x < 0 || x >= W || m < 0 || m >= H)
            return 0;
        const TRGB& p = copy[size_t((H - 1 - m) * W + x)];
        return c == 0 ? p.b : c == 1 ? p.g : p.r;
    };
    auto cell = [](double s, int n, int64_t& P, double& f) {
        const int64_t M = DistortTrunc(s);
        P = M > n - 2 ? n - 2 : M < 0 ? 0 : M;
        f = s - double(M);
        if (f < 0)
            f += 1;
    };
    for (int m = 0; m < H; ++m) {
        TRGB* out = work.data() + int64_t(H - 1 - m) * W;
        for (int x = 0; x < W; ++x) {
            const double dx = (x - cx) * sx, dm = (m - cm) * sm;
            const double d = std::sqrt(dx * dx + dm * dm);
            const double wv = std::sin(2 * M_PI * d / (2.0 * Wavelength) + phi);
            double srcX, srcM;
            if (Reflect) {
                const double s = std::fabs(wv) * Amplitude;
                srcX = cx + s * dx / sx;
                srcM = cm + s * dm / sm;
            } else {
                const double s = wv * Amplitude;
                srcX = (dx + s) / sx + cx;
                srcM = (dm + s) / sm + cm;
            }
            int64_t P, Q;
            double fx, fm;
            cell(srcX, W, P, fx);
            cell(srcM, H, Q, fm);
            uint8_t ch[3];
            for (int c = 0; c < 3; ++c) {
                const double v = (1 - fm) * ((1 - fx) * sample(P, Q, c) + fx * sample(P + 1, Q, c)) +
                                 fm * ((1 - fx) * sample(P, Q + 1, c) + fx * sample(P + 1, Q + 1, c));
                ch[c] = uint8_t(std::clamp<int64_t>(DistortTrunc(v), 0, 255));
            }
            out[x] = TRGB{ch[0], ch[1], ch[2]};
        }
        Report(Progress, m * 100.0 / H);
    }
    for (int y = 0; y < H; ++y)
        std::memcpy(Bitmap->GetScanLine(y), work.data() + int64_t(y) * W, size_t(W) * 3);
}

}  // namespace Kestrixproc
