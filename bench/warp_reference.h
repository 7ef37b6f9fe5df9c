// The field warp written out plainly, one pixel and one line at a time, single-threaded,
// in two forms that differ only in the weight's powers:
// - KXFields_warp_reference, with the extended-precision KXPower per pixel and line: the
//   exactness reference the tests and the benchmark hold Kestrixproc::KXFields_warp to;
// - KXFields_warp_plain, with std::pow per pixel and line as the algorithm is written:
//   the benchmark's yardstick for speed (its frames may differ from the exact ones in a
//   last bit now and then).
// Same rules for lines of length 0, for clamping and for NaN; everything else as simple
// as it gets (a pixel fetch per pixel).
#pragma once

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/bitmap.h"
#include "core/coredefs.h"
#include "core/kxfuncs.h"

namespace kxwarpref {

struct TRefLine {
    double Px = 0, Py = 0, Qx = 0, Qy = 0;
    double dx = 0, dy = 0, d2 = 0, len = 0;
};

inline TRefLine RefLine(double Px, double Py, double Qx, double Qy)
{
    TRefLine r;
    r.Px = Px;
    r.Py = Py;
    r.Qx = Qx;
    r.Qy = Qy;
    r.dx = Qx - Px;
    r.dy = Qy - Py;
    r.d2 = r.dx * r.dx + r.dy * r.dy;
    r.len = std::sqrt(r.d2);
    return r;
}

inline int RefCoord(double v, int Last, int Own)
{
    if (std::isnan(v))
        return Own;
    if (v < 0)
        v = 0;
    if (v > Last)
        v = Last;
    return static_cast<int>(std::trunc(v));
}

// Weight(length of the interpolated line, distance) is the line's weight at a pixel.
template <typename TWeight>
inline void WarpTranscription(TKXBitmap* Source, const TKXLine* FromLines, const TKXLine* ToLines, int LineCount,
                              int FrameCount, std::vector<std::unique_ptr<TKXBitmap>>& Frames, TWeight Weight)
{
    if (!Source || FrameCount <= 1 || Source->GetPixelFormat() != kx24RGB)
        return;
    const int W = Source->GetWidth(), H = Source->GetHeight();
    if (W <= 0 || H <= 0)
        return;
    const int N = (LineCount > 0 && FromLines && ToLines) ? LineCount : 0;
    std::vector<TRefLine> S(N), T(N), L(N);
    for (int i = 0; i < N; ++i) {
        S[i] = RefLine(FromLines[i].sx, FromLines[i].sy, FromLines[i].ex, FromLines[i].ey);
        T[i] = RefLine(ToLines[i].sx, ToLines[i].sy, ToLines[i].ex, ToLines[i].ey);
    }
    for (int k = 1; k < FrameCount; ++k) {
        auto frame = std::make_unique<TKXBitmap>();
        frame->Allocate(W, H, kx24RGB);
        const double t = static_cast<double>(k) / FrameCount;
        for (int i = 0; i < N; ++i)
            L[i] = RefLine(S[i].Px + t * (T[i].Px - S[i].Px), S[i].Py + t * (T[i].Py - S[i].Py),
                           S[i].Qx + t * (T[i].Qx - S[i].Qx), S[i].Qy + t * (T[i].Qy - S[i].Qy));
        for (int y = 0; y < H; ++y) {
            uint8_t* row = frame->GetScanLine(y);
            for (int x = 0; x < W; ++x) {
                double Dx = 0, Dy = 0, Wsum = 0;
                bool any = false;
                for (int i = 0; i < N; ++i) {
                    const TRefLine& Li = L[i];
                    const TRefLine& Si = S[i];
                    if (Si.len == 0 || Li.len == 0)
                        continue;
                    any = true;
                    const double px = x - Li.Px;
                    const double py = y - Li.Py;
                    const double u = (px * Li.dx + py * Li.dy) / Li.d2;
                    const double v = (py * Li.dx - px * Li.dy) / Li.len;
                    double dist;
                    if (u <= 0)
                        dist = std::sqrt(px * px + py * py);
                    else if (u >= 1)
                        dist = std::sqrt((x - Li.Qx) * (x - Li.Qx) + (y - Li.Qy) * (y - Li.Qy));
                    else
                        dist = std::fabs(v);
                    const double Xx = Si.Px + u * Si.dx - v * Si.dy / Si.len;
                    const double Xy = Si.Py + u * Si.dy + v * Si.dx / Si.len;
                    const double w = Weight(Li.len, dist);
                    Dx += (Xx - x) * w;
                    Dy += (Xy - y) * w;
                    Wsum += w;
                }
                int sx = x, sy = y;
                if (any && Wsum != 0) {
                    sx = RefCoord(Dx / Wsum + x + 0.5, W - 1, x);
                    sy = RefCoord(Dy / Wsum + y + 0.5, H - 1, y);
                }
                const TRGB c = Source->GetPixels_kx24RGB(sx, sy);
                std::memcpy(row + 3 * x, &c, 3);
            }
        }
        frame->FreeAllMaps();
        Frames.push_back(std::move(frame));
    }
}

inline void KXFields_warp_reference(TKXBitmap* Source, const TKXLine* FromLines, const TKXLine* ToLines,
                                    int LineCount, int FrameCount,
                                    std::vector<std::unique_ptr<TKXBitmap>>& Frames)
{
    WarpTranscription(Source, FromLines, ToLines, LineCount, FrameCount, Frames, [](double Len, double Dist) {
        const double lp = static_cast<double>(Kxcoreutils::KXPower(Len, 0.75L));
        const double q = lp / (0.001 + Dist);
        return q * q;
    });
}

inline void KXFields_warp_plain(TKXBitmap* Source, const TKXLine* FromLines, const TKXLine* ToLines, int LineCount,
                                int FrameCount, std::vector<std::unique_ptr<TKXBitmap>>& Frames)
{
    WarpTranscription(Source, FromLines, ToLines, LineCount, FrameCount, Frames, [](double Len, double Dist) {
        return std::pow(std::pow(Len, 0.75) / (0.001 + Dist), 2.0);
    });
}

}  // namespace kxwarpref
