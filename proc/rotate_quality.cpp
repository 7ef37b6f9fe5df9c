// The interpolating rotation: every result pixel is pulled back into the source, padded by
// three pixels of background, and interpolated bilinearly or by cubic convolution. Rows
// are independent, so the row team fills them; each takes the same operations whatever
// thread runs it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "proc/geometry.h"
#include "proc/geometry_rows.h"
#include "proc/rowteam.h"
#include "core/kxfuncs.h"

namespace Kestrixproc {

namespace {
namespace qrotate {

using namespace geometry;

constexpr int kPad = 3;
// Rows per band between two progress reports.
constexpr int kBand = 32;

struct TJob {
    const TAllRows* Src = nullptr;
    int Channels = 3;
    uint8_t Bg[3] = {};
    bool Bicubic = false;
    double Cos = 0, Sin = 0, CxS = 0, CyS = 0, CyD = 0;
    std::vector<double> ColCos, ColSin;  // (x - cxD) cos, (x - cxD) sin per result column
};

// Channel k of padded pixel (x, y): the source inside, Background elsewhere.
inline int Sample(const TJob& J, int64_t x, int64_t y, int k)
{
    x -= kPad;
    y -= kPad;
    if (x < 0 || y < 0 || x >= J.Src->W || y >= J.Src->H)
        return J.Bg[k];
    return J.Src->Rows[size_t(y)][x * J.Channels + k];
}

inline uint8_t ClampTrunc(double v)
{
    if (!(v > 0))
        return 0;  // dark overshoot stays dark
    return v >= 255 ? 255 : static_cast<uint8_t>(v);
}

// Result row y (in the unpadded result, so row y + 3 of the full one).
void RotateRow(const TJob& J, int y, uint8_t* Dst, int Width)
{
    const double dy = (y + kPad) - J.CyD;
    const double dySin = dy * J.Sin, dyCos = dy * J.Cos;
    const int n = J.Channels;
    for (int x = 0; x < Width; ++x) {
        const double sx = J.ColCos[size_t(x)] - dySin + J.CxS;
        const double sy = J.ColSin[size_t(x)] + dyCos + J.CyS;
        const double fx0 = std::floor(sx), fy0 = std::floor(sy);
        const double fx = sx - fx0, fy = sy - fy0;
        const int64_t x0 = static_cast<int64_t>(fx0), y0 = static_cast<int64_t>(fy0);
        uint8_t* d = Dst + int64_t(x) * n;
        // Neighbourhoods wholly inside the source read its rows directly; the arithmetic
        // is the same as on the edges.
        const int64_t ox = x0 - kPad, oy = y0 - kPad;
        if (!J.Bicubic && ox >= 0 && oy >= 0 && ox + 1 < J.Src->W && oy + 1 < J.Src->H) {
            const uint8_t* r0 = J.Src->Rows[size_t(oy)] + ox * n;
            const uint8_t* r1 = J.Src->Rows[size_t(oy + 1)] + ox * n;
            for (int k = 0; k < n; ++k) {
                const double p00 = r0[k], p10 = r0[k + n], p01 = r1[k], p11 = r1[k + n];
                const double top = p00 + (p10 - p00) * fx;
                const double bottom = p01 + (p11 - p01) * fx;
                d[k] = ClampTrunc(top + (bottom - top) * fy);
            }
            continue;
        }
        if (!J.Bicubic) {
            for (int k = 0; k < n; ++k) {
                const double p00 = Sample(J, x0, y0, k), p10 = Sample(J, x0 + 1, y0, k);
                const double p01 = Sample(J, x0, y0 + 1, k), p11 = Sample(J, x0 + 1, y0 + 1, k);
                const double top = p00 + (p10 - p00) * fx;
                const double bottom = p01 + (p11 - p01) * fx;
                d[k] = ClampTrunc(top + (bottom - top) * fy);
            }
            continue;
        }
        const double wx[4] = {-fx * (1 - fx) * (1 - fx), 1 - 2 * fx * fx + fx * fx * fx, fx + fx * fx - fx * fx * fx,
                              -fx * fx * (1 - fx)};
        const double wy[4] = {-fy * (1 - fy) * (1 - fy), 1 - 2 * fy * fy + fy * fy * fy, fy + fy * fy - fy * fy * fy,
                              -fy * fy * (1 - fy)};
        const bool inside = ox >= 1 && oy >= 1 && ox + 2 < J.Src->W && oy + 2 < J.Src->H;
        for (int k = 0; k < n; ++k) {
            double sum = 0;
            for (int j = 0; j < 4; ++j) {
                double row = 0;
                if (inside) {
                    const uint8_t* r = J.Src->Rows[size_t(oy - 1 + j)] + (ox - 1) * n + k;
                    for (int i = 0; i < 4; ++i)
                        row += wx[i] * r[i * n];
                } else {
                    for (int i = 0; i < 4; ++i)
                        row += wx[i] * Sample(J, x0 - 1 + i, y0 - 1 + j, k);
                }
                sum += wy[j] * row;
            }
            d[k] = ClampTrunc(static_cast<double>(TruncSat(sum)));
        }
    }
}

void Rotate(TKXBitmap* Bitmap, double Angle, const uint8_t* Bg, int Channels, TKXAntialiasMode Mode,
            const TKXProgressEvent& OnProgress, TObject* Sender, int Threads)
{
    if ((Mode != kxrBilinear && Mode != kxrBicubic) || !std::isfinite(Angle) || Bitmap->IsEmpty())
        return;
    const TAllRows src(Bitmap);
    if (src.W <= 0)
        return;
    const int64_t Wp = int64_t(src.W) + 2 * kPad, Hp = int64_t(src.H) + 2 * kPad;
    const double theta = Angle * M_PI / 180;
    const double sn = std::sin(theta), cs = std::cos(theta);
    const int64_t W2 = RoundSat(std::fabs(sn) * (Hp - 1) + std::fabs(cs) * (Wp - 1));
    const int64_t H2 = RoundSat(std::fabs(cs) * (Hp - 1) + std::fabs(sn) * (Wp - 1));
    // The result without its three-pixel margin; a hair's turn of a single pixel keeps it.
    const int Wr = static_cast<int>(std::clamp<int64_t>(W2 - 2 * kPad, 1, INT32_MAX));
    const int Hr = static_cast<int>(std::clamp<int64_t>(H2 - 2 * kPad, 1, INT32_MAX));
    TJob job;
    job.Src = &src;
    job.Channels = Channels;
    std::memcpy(job.Bg, Bg, static_cast<size_t>(Channels));
    job.Bicubic = Mode == kxrBicubic;
    job.Cos = cs;
    job.Sin = sn;
    job.CxS = static_cast<double>(Wp - 1) / 2;
    job.CyS = static_cast<double>(Hp - 1) / 2;
    const double cxD = static_cast<double>(W2 - 1) / 2;
    job.CyD = static_cast<double>(H2 - 1) / 2;
    job.ColCos.resize(size_t(Wr));
    job.ColSin.resize(size_t(Wr));
    for (int x = 0; x < Wr; ++x) {
        const double dx = (x + kPad) - cxD;
        job.ColCos[size_t(x)] = dx * cs;
        job.ColSin[size_t(x)] = dx * sn;
    }
    auto result = MemoryImage(Wr, Hr, Bitmap->GetPixelFormat(), Bitmap);
    const std::vector<uint8_t*> rows = RowPointers(result.get());
    TKXRowTeam team(KXRowThreadCount(Threads, Hr) - 1);
    const std::function<void(int)> work = [&](int y) { RotateRow(job, y, rows[size_t(y)], Wr); };
    for (int y0 = 0; y0 < Hr; y0 += kBand) {
        const int y1 = std::min(Hr, y0 + kBand);
        team.Run(y0, y1, work);
        if (OnProgress)
            for (int y = y0; y < y1; ++y)
                OnProgress(Sender, static_cast<int>(int64_t(y) * 100 / Hr));
    }
    Bitmap->TakeImage(result.get());
}

}  // namespace qrotate
}  // namespace

void _KXQRotate(TKXBitmap* Bitmap, double Angle, TColor Background, TKXAntialiasMode Mode,
                const TKXProgressEvent& OnProgress, TObject* Sender, int Threads)
{
    if (!Bitmap || Bitmap->GetPixelFormat() != kx24RGB)
        return;
    const TRGB bg = Kestrixproc::TColor2TRGB(Background);
    uint8_t bytes[3];
    std::memcpy(bytes, &bg, 3);
    qrotate::Rotate(Bitmap, Angle, bytes, 3, Mode, OnProgress, Sender, Threads);
}

void _KXQRotate8(TKXBitmap* Bitmap, double Angle, int Background, TKXAntialiasMode Mode, int Threads)
{
    if (!Bitmap || Kxcoreutils::pixels::BytesPerPixel(Bitmap->GetPixelFormat()) != 1)
        return;
    const uint8_t bg = static_cast<uint8_t>(std::clamp(Background, 0, 255));
    qrotate::Rotate(Bitmap, Angle, &bg, 1, Mode, {}, nullptr, Threads);
}

}  // namespace Kestrixproc
