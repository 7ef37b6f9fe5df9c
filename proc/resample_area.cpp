// Area-weighted kx24RGB resampling: both axes are cut at every source and destination
// pixel boundary, and each piece adds its area times the colour sampled (bilinear or
// bicubic) at its far corner to its destination pixel.
#include <algorithm>
#include <array>
#include <cmath>

#include "proc/resample.h"
#include "proc/resample_algos.h"

namespace Kestrixproc {

using namespace detail;

namespace {

// One piece of an axis: its length, the source and destination pixels it lies in, and
// the fraction of the source pixel at its far end.
struct TPiece {
    double Len;
    int Src;
    int Dst;  // -1 past the last destination pixel
    double Frac;
    bool EndsOnDst;
};

// A piece ends at the next destination boundary when that boundary lies no more than
// 0.0001 beyond the next source boundary; there are Src + Dst pieces.
std::vector<TPiece> CutAxis(int Src, int Dst, double Step)
{
    std::vector<TPiece> pieces;
    pieces.reserve(CheckedBytes(int64_t(Src) + Dst, 1));
    double pos = 0;
    int s = 0, d = 0;
    for (int64_t k = 0; k < int64_t(Src) + Dst; ++k) {
        const double nextSrc = s + 1.0;
        const double nextDst = (d + 1.0) * Step;
        const bool toDst = d < Dst && (s >= Src || nextDst <= nextSrc + 0.0001);
        const double end = toDst ? nextDst : nextSrc;
        TPiece p;
        p.Len = end - pos;
        p.Src = std::min(s, Src - 1);
        p.Dst = d < Dst ? d : -1;
        p.Frac = toDst ? end - p.Src : 1.0;
        p.EndsOnDst = toDst;
        pieces.push_back(p);
        pos = end;
        if (toDst)
            ++d;
        else
            ++s;
    }
    return pieces;
}

// Cubic convolution, a = -1.
inline double Cubic(double t)
{
    const double at = std::fabs(t);
    if (at < 1)
        return at * at * at - 2 * t * t + 1;
    if (at < 2)
        return -at * at * at + 5 * t * t - 8 * at + 4;
    return 0;
}

inline double Limit255(double v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// Trunc after snapping to 2^-20: sums of weights that are 1 in theory come out a hair
// below it, which would turn a flat colour one level darker.
inline double SnapTrunc(double v)
{
    return std::trunc(std::nearbyint(v * 1048576.0) / 1048576.0);
}

// Samples at distances x + 1, x, x - 1, x - 2.
inline double CubicAt(const std::array<double, 4>& w, double p0, double p1, double p2, double p3)
{
    return Limit255(w[0] * p0 + w[1] * p1 + w[2] * p2 + w[3] * p3);
}

inline std::array<double, 4> CubicWeights(double x)
{
    return {Cubic(x + 1), Cubic(x), Cubic(x - 1), Cubic(x - 2)};
}

// The colour of one channel at a piece's far corner: r0..r3 are the rows around it
// (previous, this, next, next but one), a..d the columns likewise, H and C the fractions.
template <bool Bicubic, bool IX, bool IY>
inline double Sample(const double* r0, const double* r1, const double* r2, const double* r3, size_t a, size_t b,
                     size_t c, size_t d, double H, double C, const std::array<double, 4>& xw,
                     const std::array<double, 4>& yw)
{
    if constexpr (!Bicubic) {
        const double P = r1[b], Pr = r1[c], Pb = r2[b], Pbr = r2[c];
        if constexpr (IX && IY)
            return (1 - C) * ((1 - H) * P + H * Pr) + C * ((1 - H) * Pb + H * Pbr);
        else if constexpr (IX)
            return (1 - H) * P + H * Pr;
        else if constexpr (IY)
            return (1 - C) * P + C * Pb;
        else
            return P;
    } else if constexpr (IX && IY) {
        // Each row's cubic is limited and truncated before the column's.
        const double t0 = SnapTrunc(CubicAt(xw, r0[a], r0[b], r0[c], r0[d]));
        const double t1 = SnapTrunc(CubicAt(xw, r1[a], r1[b], r1[c], r1[d]));
        const double t2 = SnapTrunc(CubicAt(xw, r2[a], r2[b], r2[c], r2[d]));
        const double t3 = SnapTrunc(CubicAt(xw, r3[a], r3[b], r3[c], r3[d]));
        return CubicAt(yw, t0, t1, t2, t3);
    } else if constexpr (IX) {
        return CubicAt(xw, r1[a], r1[b], r1[c], r1[d]);
    } else if constexpr (IY) {
        return CubicAt(yw, r0[b], r1[b], r2[b], r3[b]);
    } else {
        return r1[b];
    }
}

// One piece of the x axis that lies in a destination pixel, with what sampling needs.
struct TXPiece {
    double Len, Frac;
    std::array<double, 4> Weights;  // cubic weights of Frac
    size_t Cols[4];                 // byte offsets of the previous, this, next, next but one
    size_t Out;                     // byte offset of the destination pixel's accumulators
};

// Adds every x piece of one y piece (length LenY, fraction C) to the accumulators.
template <bool Bicubic, bool IX, bool IY>
void AddRowOfPieces(const std::vector<TXPiece>& XP, const double* const* Rows, double LenY, double C, double* Acc)
{
    const std::array<double, 4> yw = CubicWeights(C);
    for (const TXPiece& px : XP) {
        const double area = px.Len * LenY;
        double* out = Acc + px.Out;
        for (size_t ch = 0; ch < 3; ++ch)
            out[ch] += area * Sample<Bicubic, IX, IY>(Rows[0], Rows[1], Rows[2], Rows[3], px.Cols[0] + ch,
                                                      px.Cols[1] + ch, px.Cols[2] + ch, px.Cols[3] + ch, px.Frac, C,
                                                      px.Weights, yw);
    }
}

using TAddRow = void (*)(const std::vector<TXPiece>&, const double* const*, double, double, double*);

template <bool Bicubic>
TAddRow ChooseAddRow(bool IX, bool IY)
{
    if (IX && IY)
        return AddRowOfPieces<Bicubic, true, true>;
    if (IX)
        return AddRowOfPieces<Bicubic, true, false>;
    if (IY)
        return AddRowOfPieces<Bicubic, false, true>;
    return AddRowOfPieces<Bicubic, false, false>;
}

}  // namespace

void _KXQResample(TKXBaseBitmap* Source, TKXBaseBitmap* Dest, int Mode, const TKXProgressEvent& OnProgress,
                  TObject* Sender)
{
    if (!PrepareVariant(Source, Dest, kvColor))
        return;
    const TRaster sr(Source), dr(Dest);
    const int Sw = sr.W, Sh = sr.H, Dw = dr.W, Dh = dr.H;
    const double bx = static_cast<double>(Sw) / Dw, by = static_cast<double>(Sh) / Dh;
    const bool ix = bx < 1, iy = by < 1;
    const bool bicubic = Mode == 1;

    const std::vector<TPiece> cut = CutAxis(Sw, Dw, bx);
    const std::vector<TPiece> yp = CutAxis(Sh, Dh, by);
    // The x pieces inside destination pixels, with their columns and cubic weights.
    std::vector<TXPiece> xp;
    xp.reserve(cut.size());
    for (const TPiece& p : cut) {
        if (p.Dst < 0)
            continue;
        const int s = p.Src;
        const size_t before = size_t(std::max(s - 1, 0)), next = size_t(std::min(s + 1, Sw - 1)),
                     after = size_t(std::min(s + 2, Sw - 1));
        xp.push_back({p.Len, p.Frac, CubicWeights(p.Frac), {before * 3, size_t(s) * 3, next * 3, after * 3},
                      size_t(p.Dst) * 3});
    }
    const TAddRow addRow = bicubic ? ChooseAddRow<true>(ix, iy) : ChooseAddRow<false>(ix, iy);

    // The four-row window: previous, this, next and next but one source row.
    TAccessScope readOnly(Source, kxdRead), writeOnly(Dest, kxdWrite);
    TRowReader reader(Source, sr, 1);
    std::vector<std::vector<double>> window(4, std::vector<double>(CheckedBytes(Sw, 3)));
    double* rows[4] = {window[0].data(), window[1].data(), window[2].data(), window[3].data()};
    int windowRow = -1;
    auto loadRow = [&](double* to, int r) {
        const uint8_t* row = reader.Row(std::clamp(r, 0, Sh - 1));
        for (size_t t = 0; t < static_cast<size_t>(Sw) * 3; ++t)
            to[t] = row[t];
    };
    auto loadWindow = [&](int s) {
        if (windowRow >= 0 && s == windowRow + 1) {
            // One row down: the window's rows move up and only the last one is read.
            std::rotate(rows, rows + 1, rows + 4);
            loadRow(rows[3], s + 2);
        } else {
            for (int k = 0; k < 4; ++k)
                loadRow(rows[k], s - 1 + k);
        }
        windowRow = s;
    };

    std::vector<double> acc(CheckedBytes(Dw, 3 * sizeof(double)) / sizeof(double), 0.0);
    std::vector<uint8_t> line(static_cast<size_t>(Dw) * 3);
    const double cellArea = bx * by;
    int written = 0;
    for (const TPiece& py : yp) {
        if (py.Src != windowRow)
            loadWindow(py.Src);
        if (py.Dst >= 0 && py.Len != 0)
            addRow(xp, rows, py.Len, py.Frac, acc.data());
        if (py.EndsOnDst && py.Dst >= 0) {
            for (size_t t = 0; t < line.size(); ++t) {
                // Trunc of the average, snapped: the pieces' lengths and their sum carry
                // rounding errors that would turn a flat 77 into 76.
                const double v = SnapTrunc(acc[t] / cellArea);
                line[t] = static_cast<uint8_t>(v > 0 ? (v < 255 ? v : 255) : 0);
            }
            std::memcpy(Dest->GetScanLine(py.Dst), line.data(), line.size());
            std::fill(acc.begin(), acc.end(), 0.0);
            ++written;
            Report(OnProgress, Sender, static_cast<double>(written) / Dh * 100);
        }
    }
}

}  // namespace Kestrixproc
