// Field warping by line pairs: every destination pixel is pulled back into the source by
// the weighted mean of the displacements its line pairs imply.
//
// Frames must not depend on the thread count or on the kernel, so every pixel takes
// exactly the same double operations in the same order: one thread per pixel, lines in
// order, the divisions as divisions (never a reciprocal), nothing fused. Threads split
// rows; the vector kernels run four (AVX2) or eight (AVX-512) pixels of a row side by
// side, chosen at run time by what the processor has.
#include "proc/field_warp.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/kxfuncs.h"
#include "platform/exceptions.h"
#include "proc/rowteam.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#define KX_WARP_AVX2 1
#endif

namespace Kestrixproc {

namespace {

// The weight constants: distance offset a and length exponent p (the outer exponent b = 2
// is the square q * q).
constexpr double kWeightA = 0.001;
constexpr long double kWeightP = 0.75L;

int DetectVectorLevel();
// The kernel used: starts at the widest the processor has.
std::atomic<int> gVectorLevel{DetectVectorLevel()};

struct TLineRec {
    double Px = 0, Py = 0, Qx = 0, Qy = 0;
    double dx = 0, dy = 0, d2 = 0, len = 0;
};

TLineRec MakeLine(double Px, double Py, double Qx, double Qy)
{
    TLineRec r;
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

// One line as it stands at the current frame, with its source line beside it: all a
// pixel step reads, in one cache-friendly record.
struct alignas(64) TWarpLine {
    double Px, Py, Qx, Qy;        // interpolated line
    double dx, dy, d2, len;
    double lp;                    // |d|^p of the interpolated line
    double SPx, SPy, Sdx, Sdy, Slen;  // source line
};

// Row y of the source starts at Src + y x SrcStride, row y of the frame at Out + y x
// OutStride (negative for images kept bottom row first).
struct TWarpJob {
    const uint8_t* Src = nullptr;
    uint8_t* Out = nullptr;
    const TWarpLine* Lines = nullptr;
    int Count = 0;
    int W = 0, H = 0;
    int64_t SrcStride = 0, OutStride = 0;
};

// Trunc of a mapped position, clamped to 0..Last as a double first so that no huge
// value is converted; a NaN keeps the pixel's own coordinate.
inline int MapCoord(double v, int Last, int Own)
{
    if (std::isnan(v))
        return Own;
    if (v <= 0)
        return 0;
    if (v >= Last)
        return Last;
    return static_cast<int>(v);
}

inline void StorePixel(const TWarpJob& J, uint8_t* Dst, int x, int y, double Dx, double Dy, double Wsum)
{
    int sx = x, sy = y;
    if (J.Count > 0 && Wsum != 0) {
        sx = MapCoord(Dx / Wsum + x + 0.5, J.W - 1, x);
        sy = MapCoord(Dy / Wsum + y + 0.5, J.H - 1, y);
    }
    std::memcpy(Dst + int64_t(x) * 3, J.Src + int64_t(sy) * J.SrcStride + int64_t(sx) * 3, 3);
}

void WarpRowScalar(const TWarpJob& J, int y, uint8_t* Dst)
{
    const double yd = y;
    for (int x = 0; x < J.W; ++x) {
        const double xd = x;
        double Dx = 0, Dy = 0, Wsum = 0;
        for (int i = 0; i < J.Count; ++i) {
            const TWarpLine& L = J.Lines[i];
            const double px = xd - L.Px, py = yd - L.Py;
            const double u = (px * L.dx + py * L.dy) / L.d2;
            const double v = (py * L.dx - px * L.dy) / L.len;
            double dist;
            if (u <= 0) {
                dist = std::sqrt(px * px + py * py);
            } else if (u >= 1) {
                const double qx = xd - L.Qx, qy = yd - L.Qy;
                dist = std::sqrt(qx * qx + qy * qy);
            } else {
                dist = std::fabs(v);
            }
            const double Xx = L.SPx + u * L.Sdx - v * L.Sdy / L.Slen;
            const double Xy = L.SPy + u * L.Sdy + v * L.Sdx / L.Slen;
            const double q = L.lp / (kWeightA + dist);
            const double w = q * q;
            Dx += (Xx - xd) * w;
            Dy += (Xy - yd) * w;
            Wsum += w;
        }
        StorePixel(J, Dst, x, y, Dx, Dy, Wsum);
    }
}

// What a line's step needs of the row alone, made once per row with the operations the
// scalar kernel does per pixel (so with the same results): py = y - P.y, its products with
// d, its square, and the square of y - Q.y.
struct TRowLine {
    double py, pydx, pydy, py2, qy2;
};

// The row's records in a block of the calling thread's own, kept for the next row.
TRowLine* RowLines(const TWarpJob& J, int y)
{
    thread_local std::vector<TRowLine> rows;
    if (rows.size() < static_cast<size_t>(J.Count))
        rows.resize(static_cast<size_t>(J.Count));
    const double yd = y;
    for (int i = 0; i < J.Count; ++i) {
        const TWarpLine& L = J.Lines[i];
        TRowLine& r = rows[static_cast<size_t>(i)];
        r.py = yd - L.Py;
        r.pydx = r.py * L.dx;
        r.pydy = r.py * L.dy;
        r.py2 = r.py * r.py;
        const double qy = yd - L.Qy;
        r.qy2 = qy * qy;
    }
    return rows.data();
}

#ifdef KX_WARP_AVX2
// Four pixels per step, each lane doing the scalar kernel's operations: both branches of
// the distance are formed and the wanted one kept, which changes no result.
__attribute__((target("avx2"))) void WarpRowAvx2(const TWarpJob& J, int y, uint8_t* Dst)
{
    const TRowLine* R = RowLines(J, y);
    const __m256d yd = _mm256_set1_pd(y);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d a = _mm256_set1_pd(kWeightA);
    const __m256d sign = _mm256_set1_pd(-0.0);
    alignas(32) double dx4[4], dy4[4], ws4[4];
    for (int x0 = 0; x0 < J.W; x0 += 4) {
        const __m256d xd = _mm256_set_pd(x0 + 3, x0 + 2, x0 + 1, x0);
        __m256d Dx = zero, Dy = zero, Wsum = zero;
        for (int i = 0; i < J.Count; ++i) {
            const TWarpLine& L = J.Lines[i];
            const TRowLine& r = R[i];
            const __m256d px = _mm256_sub_pd(xd, _mm256_set1_pd(L.Px));
            const __m256d u = _mm256_div_pd(_mm256_add_pd(_mm256_mul_pd(px, _mm256_set1_pd(L.dx)),
                                                          _mm256_set1_pd(r.pydy)),
                                            _mm256_set1_pd(L.d2));
            const __m256d v = _mm256_div_pd(_mm256_sub_pd(_mm256_set1_pd(r.pydx),
                                                          _mm256_mul_pd(px, _mm256_set1_pd(L.dy))),
                                            _mm256_set1_pd(L.len));
            const __m256d qx = _mm256_sub_pd(xd, _mm256_set1_pd(L.Qx));
            const __m256d atP = _mm256_cmp_pd(u, zero, _CMP_LE_OQ);
            const __m256d atQ = _mm256_cmp_pd(u, one, _CMP_GE_OQ);
            const __m256d ex = _mm256_blendv_pd(qx, px, atP);
            const __m256d ey2 = _mm256_blendv_pd(_mm256_set1_pd(r.qy2), _mm256_set1_pd(r.py2), atP);
            const __m256d e = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(ex, ex), ey2));
            const __m256d dist = _mm256_blendv_pd(_mm256_andnot_pd(sign, v), e, _mm256_or_pd(atP, atQ));
            const __m256d sdx = _mm256_set1_pd(L.Sdx), sdy = _mm256_set1_pd(L.Sdy);
            const __m256d slen = _mm256_set1_pd(L.Slen);
            const __m256d Xx = _mm256_sub_pd(_mm256_add_pd(_mm256_set1_pd(L.SPx), _mm256_mul_pd(u, sdx)),
                                             _mm256_div_pd(_mm256_mul_pd(v, sdy), slen));
            const __m256d Xy = _mm256_add_pd(_mm256_add_pd(_mm256_set1_pd(L.SPy), _mm256_mul_pd(u, sdy)),
                                             _mm256_div_pd(_mm256_mul_pd(v, sdx), slen));
            const __m256d q = _mm256_div_pd(_mm256_set1_pd(L.lp), _mm256_add_pd(a, dist));
            const __m256d w = _mm256_mul_pd(q, q);
            Dx = _mm256_add_pd(Dx, _mm256_mul_pd(_mm256_sub_pd(Xx, xd), w));
            Dy = _mm256_add_pd(Dy, _mm256_mul_pd(_mm256_sub_pd(Xy, yd), w));
            Wsum = _mm256_add_pd(Wsum, w);
        }
        _mm256_store_pd(dx4, Dx);
        _mm256_store_pd(dy4, Dy);
        _mm256_store_pd(ws4, Wsum);
        const int n = std::min(4, J.W - x0);
        for (int j = 0; j < n; ++j)
            StorePixel(J, Dst, x0 + j, y, dx4[j], dy4[j], ws4[j]);
    }
}

// Eight pixels per step, as the four of the AVX2 kernel.
__attribute__((target("avx512f,avx512dq"))) void WarpRowAvx512(const TWarpJob& J, int y, uint8_t* Dst)
{
    const TRowLine* R = RowLines(J, y);
    const __m512d yd = _mm512_set1_pd(y);
    const __m512d zero = _mm512_setzero_pd();
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512d a = _mm512_set1_pd(kWeightA);
    const __m512d steps = _mm512_set_pd(7, 6, 5, 4, 3, 2, 1, 0);
    alignas(64) double dx8[8], dy8[8], ws8[8];
    for (int x0 = 0; x0 < J.W; x0 += 8) {
        const __m512d xd = _mm512_add_pd(_mm512_set1_pd(x0), steps);
        __m512d Dx = zero, Dy = zero, Wsum = zero;
        for (int i = 0; i < J.Count; ++i) {
            const TWarpLine& L = J.Lines[i];
            const TRowLine& r = R[i];
            const __m512d px = _mm512_sub_pd(xd, _mm512_set1_pd(L.Px));
            const __m512d u = _mm512_div_pd(_mm512_add_pd(_mm512_mul_pd(px, _mm512_set1_pd(L.dx)),
                                                          _mm512_set1_pd(r.pydy)),
                                            _mm512_set1_pd(L.d2));
            const __m512d v = _mm512_div_pd(_mm512_sub_pd(_mm512_set1_pd(r.pydx),
                                                          _mm512_mul_pd(px, _mm512_set1_pd(L.dy))),
                                            _mm512_set1_pd(L.len));
            const __m512d qx = _mm512_sub_pd(xd, _mm512_set1_pd(L.Qx));
            const __mmask8 atP = _mm512_cmp_pd_mask(u, zero, _CMP_LE_OQ);
            const __mmask8 atQ = _mm512_cmp_pd_mask(u, one, _CMP_GE_OQ);
            const __m512d ex = _mm512_mask_blend_pd(atP, qx, px);
            const __m512d ey2 = _mm512_mask_blend_pd(atP, _mm512_set1_pd(r.qy2), _mm512_set1_pd(r.py2));
            // (the masked form: GCC 12 warns about the plain one's undefined start value)
            const __m512d e = _mm512_maskz_sqrt_pd(0xFF, _mm512_add_pd(_mm512_mul_pd(ex, ex), ey2));
            const __m512d dist = _mm512_mask_blend_pd(static_cast<__mmask8>(atP | atQ), _mm512_abs_pd(v), e);
            const __m512d sdx = _mm512_set1_pd(L.Sdx), sdy = _mm512_set1_pd(L.Sdy);
            const __m512d slen = _mm512_set1_pd(L.Slen);
            const __m512d Xx = _mm512_sub_pd(_mm512_add_pd(_mm512_set1_pd(L.SPx), _mm512_mul_pd(u, sdx)),
                                             _mm512_div_pd(_mm512_mul_pd(v, sdy), slen));
            const __m512d Xy = _mm512_add_pd(_mm512_add_pd(_mm512_set1_pd(L.SPy), _mm512_mul_pd(u, sdy)),
                                             _mm512_div_pd(_mm512_mul_pd(v, sdx), slen));
            const __m512d q = _mm512_div_pd(_mm512_set1_pd(L.lp), _mm512_add_pd(a, dist));
            const __m512d w = _mm512_mul_pd(q, q);
            Dx = _mm512_add_pd(Dx, _mm512_mul_pd(_mm512_sub_pd(Xx, xd), w));
            Dy = _mm512_add_pd(Dy, _mm512_mul_pd(_mm512_sub_pd(Xy, yd), w));
            Wsum = _mm512_add_pd(Wsum, w);
        }
        _mm512_store_pd(dx8, Dx);
        _mm512_store_pd(dy8, Dy);
        _mm512_store_pd(ws8, Wsum);
        const int n = std::min(8, J.W - x0);
        for (int j = 0; j < n; ++j)
            StorePixel(J, Dst, x0 + j, y, dx8[j], dy8[j], ws8[j]);
    }
}

// The widest kernel the processor runs: 2 AVX-512, 1 AVX2, 0 none.
int DetectVectorLevel()
{
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2"))
        return 0;
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") ? 2 : 1;
}
#else
int DetectVectorLevel()
{
    return 0;
}
#endif

using TRowKernel = void (*)(const TWarpJob&, int, uint8_t*);

TRowKernel ChooseKernel()
{
#ifdef KX_WARP_AVX2
    const int level = gVectorLevel.load();
    if (level >= 2)
        return WarpRowAvx512;
    if (level == 1)
        return WarpRowAvx2;
#endif
    return WarpRowScalar;
}

// Source's pixels as one packed block, read through a read-only row at a time (a
// file-kept image is neither written back nor left with a writable row).
std::vector<uint8_t> CopySource(TKXBitmap* Source, int H, int64_t RowBytes)
{
    std::vector<uint8_t> block(static_cast<size_t>(RowBytes * H));
    const TKXDataAccess saved = Source->Access;
    Source->Access = kxdRead;
    try {
        for (int y = 0; y < H; ++y)
            std::memcpy(block.data() + int64_t(y) * RowBytes, Source->GetScanLine(y), static_cast<size_t>(RowBytes));
    } catch (...) {
        Source->Access = saved;
        throw;
    }
    Source->Access = saved;
    return block;
}

// The distance in bytes from row 0 to row 1 of an image kept in memory, whose rows all
// sit at that distance (bottom row first: negative).
int64_t RowStride(TKXBitmap* B, int H, int64_t RowBytes)
{
    return H > 1 ? int64_t(B->GetScanLine(1) - B->GetScanLine(0)) : RowBytes;
}

}  // namespace

namespace fieldwarp {

int VectorLevel() { return gVectorLevel.load(); }

void SetVectorLevel(int Level) { gVectorLevel.store(std::clamp(Level, 0, DetectVectorLevel())); }

struct TKXFrameWarp::TImpl {
    int W = 0, H = 0, FrameCount = 0;
    int64_t RowBytes = 0;
    TKXBitmap* Source = nullptr;
    std::vector<TLineRec> S, T;  // the lines on Source and their final places
    std::vector<TWarpLine> Lines;
    std::vector<uint8_t> SourceCopy;  // Source's rows when it is not kept in memory
    const uint8_t* Src = nullptr;
    int64_t SrcStride = 0;
    std::vector<uint8_t> Out;  // the rows of a frame that is not kept in memory
    TRowKernel Kernel = nullptr;
    std::unique_ptr<TKXRowTeam> Team;
};

TKXFrameWarp::TKXFrameWarp(TKXBitmap* Source, const TKXLine* FromLines, const TKXLine* ToLines, int LineCount,
                           int FrameCount, int Threads)
{
    if (!Source || FrameCount <= 1 || Source->GetPixelFormat() != kx24RGB)
        return;
    const int W = Source->GetWidth();
    const int H = Source->GetHeight();
    if (W <= 0 || H <= 0)
        return;
    const int64_t rowBytes = int64_t(W) * 3;
    if (rowBytes > PTRDIFF_MAX / H)
        throw EOutOfMemory("Image too large to warp: " + std::to_string(W) + " x " + std::to_string(H));

    auto f = std::make_unique<TImpl>();
    f->W = W;
    f->H = H;
    f->FrameCount = FrameCount;
    f->RowBytes = rowBytes;
    f->Source = Source;
    // Line records once; the arrays are read only here.
    const int count = (LineCount > 0 && FromLines && ToLines) ? LineCount : 0;
    f->S.resize(static_cast<size_t>(count));
    f->T.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const TKXLine& a = FromLines[i];
        const TKXLine& b = ToLines[i];
        f->S[i] = MakeLine(a.sx, a.sy, a.ex, a.ey);
        f->T[i] = MakeLine(b.sx, b.sy, b.ex, b.ey);
    }
    f->Lines.resize(static_cast<size_t>(count));

    // Rows kept in memory are read where they are; any other image is copied once.
    if (Source->GetLocation() == kxMemory) {
        f->Src = Source->GetScanLine(0);
        f->SrcStride = RowStride(Source, H, rowBytes);
    } else {
        f->SourceCopy = CopySource(Source, H, rowBytes);
        f->Src = f->SourceCopy.data();
        f->SrcStride = rowBytes;
    }

    f->Kernel = ChooseKernel();
    f->Team = std::make_unique<TKXRowTeam>(KXRowThreadCount(Threads, H) - 1);
    F = std::move(f);
}

TKXFrameWarp::~TKXFrameWarp() = default;

bool TKXFrameWarp::Active() const { return F != nullptr; }

void TKXFrameWarp::Frame(int k, TKXBitmap* Into)
{
    if (!F || !Into)
        return;
    if (Into == F->Source)
        throw Exception("A warped frame cannot replace its source");
    const int W = F->W, H = F->H;
    if (Into->GetWidth() != W || Into->GetHeight() != H || Into->GetPixelFormat() != kx24RGB ||
        Into->GetHasAlphaChannel() || Into->IsEmpty())
        Into->Allocate(W, H, kx24RGB);

    const double t = static_cast<double>(k) / F->FrameCount;
    int active = 0;
    for (size_t i = 0; i < F->S.size(); ++i) {
        const TLineRec& s = F->S[i];
        const TLineRec& e = F->T[i];
        // A line of length 0 has no direction: it takes no part in this frame.
        if (!(s.d2 > 0))
            continue;
        const TLineRec l = MakeLine(s.Px + t * (e.Px - s.Px), s.Py + t * (e.Py - s.Py), s.Qx + t * (e.Qx - s.Qx),
                                    s.Qy + t * (e.Qy - s.Qy));
        if (!(l.d2 > 0))
            continue;
        TWarpLine& w = F->Lines[static_cast<size_t>(active++)];
        w.Px = l.Px;
        w.Py = l.Py;
        w.Qx = l.Qx;
        w.Qy = l.Qy;
        w.dx = l.dx;
        w.dy = l.dy;
        w.d2 = l.d2;
        w.len = l.len;
        w.lp = static_cast<double>(Kxcoreutils::KXPower(l.len, kWeightP));
        w.SPx = s.Px;
        w.SPy = s.Py;
        w.Sdx = s.dx;
        w.Sdy = s.dy;
        w.Slen = s.len;
    }

    TWarpJob job;
    job.Src = F->Src;
    job.SrcStride = F->SrcStride;
    job.Lines = F->Lines.data();
    job.Count = active;
    job.W = W;
    job.H = H;
    // A frame kept in memory is filled in place; any other through a block of rows.
    const bool inPlace = Into->GetLocation() == kxMemory;
    if (inPlace) {
        job.Out = Into->GetScanLine(0);
        job.OutStride = RowStride(Into, H, F->RowBytes);
    } else {
        if (F->Out.empty())
            F->Out.resize(static_cast<size_t>(F->RowBytes * H));
        job.Out = F->Out.data();
        job.OutStride = F->RowBytes;
    }
    const TRowKernel kernel = F->Kernel;
    F->Team->Run(0, H, [&](int y) { kernel(job, y, job.Out + int64_t(y) * job.OutStride); });

    // Only this thread touches the frame's rows.
    if (!inPlace)
        for (int y = 0; y < H; ++y)
            std::memcpy(Into->GetScanLine(y), F->Out.data() + int64_t(y) * F->RowBytes,
                        static_cast<size_t>(F->RowBytes));
    Into->FreeAllMaps();
}

}  // namespace fieldwarp

void KXFields_warp(TKXBitmap* Source, const TKXLine* FromLines, const TKXLine* ToLines, int LineCount,
                   int FrameCount, std::vector<std::unique_ptr<TKXBitmap>>& Frames, int Threads)
{
    fieldwarp::TKXFrameWarp warp(Source, FromLines, ToLines, LineCount, FrameCount, Threads);
    if (!warp.Active())
        return;
    for (int k = 1; k < FrameCount; ++k) {
        auto frame = std::make_unique<TKXBitmap>();
        warp.Frame(k, frame.get());
        Frames.push_back(std::move(frame));
    }
}

}  // namespace Kestrixproc
