// Plain transcriptions of the rotations, pixel by pixel through GetPixels_kx24RGB and
// SetPixels_kx24RGB, as the yardsticks of the rotation benchmark: the interpolating
// rotation (bilinear) with its three-pixel margin, the three-shear rotation of an angle
// within 45 degrees in mode 0, and the counter-clockwise quarter turn.
#pragma once

#include <cmath>
#include <memory>

#include "core/bitmap.h"

namespace kxrotateref {

inline TRGB Bg(TColor c)
{
    return TRGB{uint8_t((c >> 16) & 255), uint8_t((c >> 8) & 255), uint8_t(c & 255)};
}

// _KXQRotate with kxrBilinear: a new image.
inline std::unique_ptr<TKXBitmap> QRotateBilinear(TKXBitmap* Src, double Angle, TColor Background)
{
    const TRGB bg = Bg(Background);
    const int W = Src->GetWidth(), H = Src->GetHeight();
    const int Wp = W + 6, Hp = H + 6;
    TKXBitmap pad(Wp, Hp, kx24RGB);
    for (int y = 0; y < Hp; ++y)
        for (int x = 0; x < Wp; ++x)
            pad.SetPixels_kx24RGB(x, y, x >= 3 && y >= 3 && x < W + 3 && y < H + 3 ? Src->GetPixels_kx24RGB(x - 3, y - 3) : bg);
    const double t = Angle * M_PI / 180, s = std::sin(t), c = std::cos(t);
    const int W2 = int(std::nearbyint(std::fabs(s) * (Hp - 1) + std::fabs(c) * (Wp - 1)));
    const int H2 = int(std::nearbyint(std::fabs(c) * (Hp - 1) + std::fabs(s) * (Wp - 1)));
    const double cxS = (Wp - 1) / 2.0, cyS = (Hp - 1) / 2.0, cxD = (W2 - 1) / 2.0, cyD = (H2 - 1) / 2.0;
    auto out = std::make_unique<TKXBitmap>(W2 - 6, H2 - 6, kx24RGB);
    auto px = [&](long x, long y, int k) -> double {
        if (x < 0 || y < 0 || x >= Wp || y >= Hp)
            return k == 0 ? bg.b : k == 1 ? bg.g : bg.r;
        const TRGB p = pad.GetPixels_kx24RGB(int(x), int(y));
        return k == 0 ? p.b : k == 1 ? p.g : p.r;
    };
    for (int y = 3; y < H2 - 3; ++y)
        for (int x = 3; x < W2 - 3; ++x) {
            const double sx = (x - cxD) * c - (y - cyD) * s + cxS;
            const double sy = (x - cxD) * s + (y - cyD) * c + cyS;
            const long x0 = long(std::floor(sx)), y0 = long(std::floor(sy));
            const double fx = sx - x0, fy = sy - y0;
            uint8_t v[3];
            for (int k = 0; k < 3; ++k) {
                const double top = px(x0, y0, k) + (px(x0 + 1, y0, k) - px(x0, y0, k)) * fx;
                const double bottom = px(x0, y0 + 1, k) + (px(x0 + 1, y0 + 1, k) - px(x0, y0 + 1, k)) * fx;
                const double r = std::trunc(top + (bottom - top) * fy);
                v[k] = uint8_t(r < 0 ? 0 : r > 255 ? 255 : r);
            }
            out->SetPixels_kx24RGB(x - 3, y - 3, TRGB{v[0], v[1], v[2]});
        }
    return out;
}

// The three-shear rotation with smoothing of an angle in (-45, 45] degrees, mode 0.
inline std::unique_ptr<TKXBitmap> ShearRotate(TKXBitmap* Src, double Angle, TRGB Background)
{
    const int W = Src->GetWidth(), H = Src->GetHeight();
    const double a = double(long(Angle * 1000) % 360000) / 1000;
    const double th = a * M_PI / 180, m = std::fabs(std::sin(th / 2) / std::cos(th / 2)), t = std::fabs(std::sin(th));
    const long A = long(std::nearbyint(H * m + W + 1));
    const long D1 = long(std::nearbyint((A - W) * t));
    const long H2p = long(std::nearbyint(A * t + H + 1));
    const long D3 = long(std::nearbyint((H2p - H - D1) * m));
    const long H2 = H2p - 2 * D1;
    const long W3 = long(std::nearbyint(H2 * m + A + 1 - 2 * D3));
    auto blend = [](TRGB p, TRGB c, long w1) {
        const long w0 = 4096 - w1;
        auto one = [&](int pv, int cv) {
            const double r = std::nearbyint((pv * w1 + cv * w0 + 2048) / 4096.0);
            return uint8_t(r < 0 ? 0 : r > 255 ? 255 : r);
        };
        return TRGB{one(p.b, c.b), one(p.g, c.g), one(p.r, c.r)};
    };
    TKXBitmap b1(int(A), H, kx24RGB), b2(int(A), int(H2), kx24RGB);
    auto out = std::make_unique<TKXBitmap>(int(W3), int(H2), kx24RGB);
    const bool up = th > 0;
    for (int y = 0; y < H; ++y) {
        const double s = up ? y * m : (H - y) * m;
        const long skew = long(std::nearbyint(s));
        const long w1 = long(std::trunc((s - skew) * 4096));
        for (int x = 0; x < A; ++x)
            b1.SetPixels_kx24RGB(x, y, Background);
        TRGB prev = Background;
        for (int x = 0; x < W; ++x) {
            const TRGB c = Src->GetPixels_kx24RGB(x, y);
            b1.SetPixels_kx24RGB(int(skew + x), y, blend(prev, c, w1));
            prev = c;
        }
        if (w1 > 0 && skew + W < A)
            b1.SetPixels_kx24RGB(int(skew + W), y, blend(prev, Background, w1));
    }
    for (int x = 0; x < A; ++x) {
        const double s = up ? (A - x) * t : x * t;
        const long off = long(std::nearbyint(s));
        const long w1 = long(std::nearbyint((s - off) * 4096));
        const long offset = off - D1;
        for (int y = 0; y < H2; ++y)
            b2.SetPixels_kx24RGB(x, y, Background);
        TRGB prev = Background;
        for (int y = 0; y < H; ++y) {
            const long r = y + offset;
            if (r < 0 || r >= H2)
                continue;
            const TRGB c = b1.GetPixels_kx24RGB(x, y);
            b2.SetPixels_kx24RGB(x, int(r), blend(prev, c, w1));
            prev = c;
        }
        if (w1 > 0 && offset + H >= 0 && offset + H < H2)
            b2.SetPixels_kx24RGB(x, int(offset + H), blend(prev, Background, w1));
    }
    for (int y = 0; y < H2; ++y) {
        const double s = up ? y * m : (H2 - y) * m;
        const long off = long(std::nearbyint(s));
        const long w1 = long(std::nearbyint((s - off) * 4096));
        const long offset = off - D3;
        for (int x = 0; x < W3; ++x)
            out->SetPixels_kx24RGB(x, y, Background);
        TRGB prev = Background;
        for (int x = 0; x < A; ++x) {
            const long c0 = offset + x;
            if (c0 < 0 || c0 >= W3)
                continue;
            const TRGB c = b2.GetPixels_kx24RGB(x, y);
            out->SetPixels_kx24RGB(int(c0), y, blend(prev, c, w1));
            prev = c;
        }
        if (w1 > 0 && offset + A >= 0 && offset + A < W3)
            out->SetPixels_kx24RGB(int(offset + A), y, blend(prev, Background, w1));
    }
    return out;
}

// A quarter turn counter-clockwise: Dest(x, y) = Source(W - 1 - y, x).
inline std::unique_ptr<TKXBitmap> Rot90(TKXBitmap* Src)
{
    const int W = Src->GetWidth(), H = Src->GetHeight();
    auto out = std::make_unique<TKXBitmap>(H, W, kx24RGB);
    for (int y = 0; y < W; ++y)
        for (int x = 0; x < H; ++x)
            out->SetPixels_kx24RGB(x, y, Src->GetPixels_kx24RGB(W - 1 - y, x));
    return out;
}

}  // namespace kxrotateref
