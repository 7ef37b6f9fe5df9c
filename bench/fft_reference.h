// The plain Fourier transform the benchmark compares with: every line transformed on
// its own, rows in place, each column gathered into a line and scattered back, with the
// same arithmetic as the library so that planes agree bit for bit.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "core/bitmap.h"
#include "core/kxfuncs.h"

namespace kxfftref {

class PlainFt {
public:
    int N = 0, XOff = 0, YOff = 0, W = 0, H = 0;
    std::vector<std::vector<float>> Planes;  // red, green, blue: n rows of 2n floats

    void Build(TKXBitmap* B)
    {
        W = B->GetWidth();
        H = B->GetHeight();
        N = 1;
        while (N < std::max(W, H))
            N *= 2;
        XOff = (N - W) / 2;
        YOff = (N - H) / 2;
        Init();
        Planes.assign(3, std::vector<float>(size_t(N) * N * 2, 0.0f));
        for (int c = 0; c < 3; ++c) {
            auto value = [&](const TRGB& p) { return c == 0 ? p.r : c == 1 ? p.g : p.b; };
            int top = 1;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    top = std::max(top, int(value(B->GetPixels_kx24RGB(x, y))));
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const float v = float(value(B->GetPixels_kx24RGB(x, y))) / float(top);
                    Planes[size_t(c)][size_t(y + YOff) * 2 * N + size_t(x + XOff)] =
                        ((x + XOff + y + YOff) & 1) ? -v : v;
                }
            Fft2d(Planes[size_t(c)], -1);
        }
    }

    void Back(TKXBitmap* Out)
    {
        Out->Allocate(W, H, kx24RGB);
        for (int c = 0; c < 3; ++c) {
            std::vector<float> p = Planes[size_t(c)];
            Fft2d(p, 1);
            float lo = INFINITY, hi = -INFINITY;
            for (int y = 0; y < N; ++y)
                for (int x = 0; x < N; ++x) {
                    float& v = p[size_t(y) * 2 * N + size_t(x)];
                    v = std::fabs(v);
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
            for (int y = 0; y < N; ++y)
                for (int x = 0; x < N; ++x) {
                    float& v = p[size_t(y) * 2 * N + size_t(x)];
                    v = hi != lo ? static_cast<float>((double(v) - lo) * 255 / (double(hi) - lo)) : 0.0f;
                }
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const float v = p[size_t(y + YOff) * 2 * N + size_t(x + XOff)];
                    Out->GetScanLine(y)[3 * x + 2 - c] = uint8_t(std::clamp(int(v), 0, 255));
                }
        }
    }

private:
    int Log2N = 0;
    std::vector<double> Sine;
    std::vector<int32_t> Rev;
    float Scale = 1;

    void Init()
    {
        Log2N = int(std::log(double(N)) / std::log(2.0) + 0.5);
        Sine.resize(size_t(N));
        Rev.resize(size_t(N));
        for (int i = 0; i < N; ++i) {
            Sine[size_t(i)] = std::sin(2 * std::numbers::pi * i / N);
            int r = 0;
            for (int b = 0; b < Log2N; ++b)
                r |= ((i >> b) & 1) << (Log2N - 1 - b);
            Rev[size_t(i)] = r;
        }
        Scale = static_cast<float>(1 / std::sqrt(double(N)));
    }

    // One line: n real parts at Re, n imaginary parts at Im.
    void Fft(float* Re, float* Im, int Dir)
    {
        for (int d = 1; d <= Log2N; ++d) {
            const int h = N >> d;
            for (int s = 0; s < N; s += 2 * h) {
                const int w = Rev[size_t(s / h)];
                const float tr = static_cast<float>(N >= 4 ? Sine[size_t((w + N / 4) % N)] : 1.0);
                const float ti = static_cast<float>(Dir * Sine[size_t(w)]);
                for (int c = 0; c < h; ++c) {
                    const int a = s + c, b = s + c + h;
                    const float pr = Re[b] * tr - Im[b] * ti;
                    const float pi = Re[b] * ti + Im[b] * tr;
                    const float ar = Re[a], ai = Im[a];
                    Re[a] = ar + pr;
                    Im[a] = ai + pi;
                    Re[b] = ar - pr;
                    Im[b] = ai - pi;
                }
            }
        }
        for (int k = 0; k < N; ++k)
            if (Rev[size_t(k)] > k) {
                std::swap(Re[k], Re[Rev[size_t(k)]]);
                std::swap(Im[k], Im[Rev[size_t(k)]]);
            }
        for (int k = 0; k < N; ++k) {
            Re[k] *= Scale;
            Im[k] *= Scale;
        }
    }

    void Fft2d(std::vector<float>& P, int Dir)
    {
        for (int y = 0; y < N; ++y) {
            float* row = P.data() + size_t(y) * 2 * N;
            Fft(row, row + N, Dir);
        }
        std::vector<float> line(size_t(N) * 2);
        for (int x = 0; x < N; ++x) {
            for (int y = 0; y < N; ++y) {
                line[size_t(y)] = P[size_t(y) * 2 * N + size_t(x)];
                line[size_t(N + y)] = P[size_t(y) * 2 * N + size_t(N + x)];
            }
            Fft(line.data(), line.data() + N, Dir);
            for (int y = 0; y < N; ++y) {
                P[size_t(y) * 2 * N + size_t(x)] = line[size_t(y)];
                P[size_t(y) * 2 * N + size_t(N + x)] = line[size_t(N + y)];
            }
        }
    }
};

}  // namespace kxfftref
