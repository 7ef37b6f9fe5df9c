// The Fourier transform of images: radix-2 transforms run on bundles of lines at once,
// the lines of a bundle side by side in memory so the butterflies work on whole vectors.
#include "proc/fourier.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>
#include <utility>

#include "core/bitmap.h"
#include "core/kxfuncs.h"
#include "proc/analysis_support.h"

namespace Kxfft {

using Kestrixproc::KXCheckScratch;
using Kestrixproc::KXTruncI;

TKXComplexPlane::TKXComplexPlane(int64_t N, bool Zeroed) : FN(0)
{
    if (N < 1 || N > INT32_MAX)
        throw EOutOfMemory("Out of memory for a Fourier plane of side " + std::to_string(N));
    KXCheckScratch(N * N * 2, int64_t(sizeof(float)));
    FData = Zeroed ? std::make_unique<float[]>(size_t(N * N * 2)) : std::make_unique_for_overwrite<float[]>(size_t(N * N * 2));
    FN = static_cast<int>(N);
}

std::unique_ptr<TKXComplexPlane> TKXComplexPlane::Duplicate() const
{
    auto p = std::make_unique<TKXComplexPlane>(FN, false);
    p->CopyFrom(*this);
    return p;
}

void TKXComplexPlane::CopyFrom(const TKXComplexPlane& Source)
{
    if (Source.FN == FN)
        std::memcpy(FData.get(), Source.FData.get(), size_t(FN) * size_t(FN) * 2 * sizeof(float));
}

int32_t bitrev(int32_t i, int Bits)
{
    uint32_t r = 0;
    for (int b = 0; b < Bits; ++b)
        r |= ((uint32_t(i) >> b) & 1u) << (Bits - 1 - b);
    return static_cast<int32_t>(r);
}

namespace fourier_detail {

// Lines transformed together.
constexpr int kBundle = 16;

// The twiddle of every block start s / h of a transform of size n, as the butterflies
// use it: cos(2 pi w / n) and Direction x sin(2 pi w / n) with w = bitrev(s / h), both
// read from the sine table (the cosine a quarter turn further on) and taken to floats.
struct TTwiddles {
    std::vector<float> Re, Im;
};

TTwiddles MakeTwiddles(const std::vector<double>& Sine, const std::vector<int32_t>& BitRev, int N, int Direction)
{
    TTwiddles t;
    t.Re.resize(size_t(N));
    t.Im.resize(size_t(N));
    for (int q = 0; q < N; ++q) {
        const int w = BitRev[size_t(q)];
        // Below n = 4 the quarter turn is no whole index; w is 0 there.
        t.Re[size_t(q)] = static_cast<float>(N >= 4 ? Sine[size_t((w + N / 4) % N)] : 1.0);
        t.Im[size_t(q)] = static_cast<float>(Direction * Sine[size_t(w)]);
    }
    return t;
}

// The butterflies of one level pair for L lines held side by side; a fixed L lets the
// compiler work on whole vectors.
template <int L>
inline void Butterflies(float* __restrict xr, float* __restrict xi, float* __restrict yr, float* __restrict yi,
                        float tr, float ti, int Lines)
{
    const int lines = L > 0 ? L : Lines;
    for (int l = 0; l < lines; ++l) {
        const float pr = yr[l] * tr - yi[l] * ti;
        const float pi = yr[l] * ti + yi[l] * tr;
        const float ar = xr[l], ai = xi[l];
        xr[l] = ar + pr;
        xi[l] = ai + pi;
        yr[l] = ar - pr;
        yi[l] = ai - pi;
    }
}

// Transforms Lines lines held side by side: element k of line l at Re[k x Lines + l].
// L is Lines when it is fixed at compile time, 0 otherwise.
template <int L>
void TransformBundle(float* Re, float* Im, int Lines, int N, int Log2N, const TTwiddles& T,
                     const std::vector<int32_t>& BitRev, float Scale)
{
    const size_t step = size_t(Lines);
    for (int d = 1; d <= Log2N; ++d) {
        const int h = N >> d;
        for (int s = 0; s < N; s += 2 * h) {
            const float tr = T.Re[size_t(s / h)], ti = T.Im[size_t(s / h)];
            for (int c = 0; c < h; ++c)
                Butterflies<L>(Re + size_t(s + c) * step, Im + size_t(s + c) * step, Re + size_t(s + c + h) * step,
                               Im + size_t(s + c + h) * step, tr, ti, Lines);
        }
    }
    for (int k = 0; k < N; ++k) {
        const int r = BitRev[size_t(k)];
        if (r > k)
            for (size_t l = 0; l < step; ++l) {
                std::swap(Re[size_t(k) * step + l], Re[size_t(r) * step + l]);
                std::swap(Im[size_t(k) * step + l], Im[size_t(r) * step + l]);
            }
    }
    for (size_t i = 0; i < size_t(N) * step; ++i) {
        Re[i] *= Scale;
        Im[i] *= Scale;
    }
}

// One element of each of L lines; a full bundle is copied as whole vectors.
inline void CopyLines(float* __restrict Dest, const float* __restrict Source, int L)
{
    if (L == kBundle) {
        for (int l = 0; l < kBundle; ++l)
            Dest[l] = Source[l];
    } else {
        std::memcpy(Dest, Source, sizeof(float) * size_t(L));
    }
}

void TransformLines(float* Re, float* Im, int Lines, int N, int Log2N, const TTwiddles& T,
                    const std::vector<int32_t>& BitRev, float Scale)
{
    if (Lines == kBundle)
        TransformBundle<kBundle>(Re, Im, Lines, N, Log2N, T, BitRev, Scale);
    else
        TransformBundle<0>(Re, Im, Lines, N, Log2N, T, BitRev, Scale);
}

}  // namespace fourier_detail

using namespace fourier_detail;

void TKXFtImage::fftinit(int N)
{
    FLog2N = static_cast<int>(std::log(double(N)) / std::log(2.0) + 0.5);
    FScale = 1 / std::sqrt(double(N));
    FSine.resize(size_t(N));
    FBitRev.resize(size_t(N));
    for (int i = 0; i < N; ++i) {
        FSine[size_t(i)] = std::sin(2 * std::numbers::pi * i / N);
        FBitRev[size_t(i)] = bitrev(i, FLog2N);
    }
    FPowers.resize(size_t(FLog2N) + 1);
    for (int i = 0; i <= FLog2N; ++i)
        FPowers[size_t(i)] = static_cast<int32_t>(std::nearbyint(std::pow(2.0, i)));
    FTableSize = N;
}

// Every row, then every column; progress after each column.
void fft2d(TKXFtImage& Ft, TKXComplexPlane& Plane, int Pass, int Passes, int Direction)
{
    const int n = Plane.N();
    if (Ft.FTableSize != n)
        Ft.fftinit(n);
    const TTwiddles tw = MakeTwiddles(Ft.FSine, Ft.FBitRev, n, Direction);
    const float scale = static_cast<float>(Ft.FScale);
    const int L = std::min(kBundle, n);
    std::vector<float> re(size_t(n) * L), im(size_t(n) * L);
    for (int y0 = 0; y0 < n; y0 += L) {
        for (int l = 0; l < L; ++l) {
            const float* row = Plane.Row(y0 + l);
            for (int k = 0; k < n; ++k) {
                re[size_t(k) * L + l] = row[k];
                im[size_t(k) * L + l] = row[n + k];
            }
        }
        TransformLines(re.data(), im.data(), L, n, Ft.FLog2N, tw, Ft.FBitRev, scale);
        for (int l = 0; l < L; ++l) {
            float* row = Plane.Row(y0 + l);
            for (int k = 0; k < n; ++k) {
                row[k] = re[size_t(k) * L + l];
                row[n + k] = im[size_t(k) * L + l];
            }
        }
    }
    const double F = 100.0 / (double(Passes) * n);
    for (int x0 = 0; x0 < n; x0 += L) {
        for (int k = 0; k < n; ++k) {
            const float* row = Plane.Row(k);
            CopyLines(&re[size_t(k) * L], row + x0, L);
            CopyLines(&im[size_t(k) * L], row + n + x0, L);
        }
        TransformLines(re.data(), im.data(), L, n, Ft.FLog2N, tw, Ft.FBitRev, scale);
        for (int k = 0; k < n; ++k) {
            float* row = Plane.Row(k);
            CopyLines(row + x0, &re[size_t(k) * L], L);
            CopyLines(row + n + x0, &im[size_t(k) * L], L);
        }
        if (Ft.OnProgress)
            for (int j = x0; j < x0 + L; ++j)
                Ft.OnProgress(&Ft, KXTruncI(F * j + F * Pass * n));
    }
}

void TKXFtImage::FreeAll()
{
    FRed.reset();
    FGreen.reset();
    FBlue.reset();
    FGray.reset();
}

TKXComplexPlane* TKXFtImage::GetPlane(int Index) const
{
    switch (Index) {
    case 0: return FRed.get();
    case 1: return FGreen.get();
    case 2: return FBlue.get();
    case 3: return FGray.get();
    default: return nullptr;
    }
}

void TKXFtImage::Assign(TKXFtImage* Source)
{
    if (!Source || Source == this)
        return;
    FreeAll();
    FN = Source->FN;
    FNormalise = Source->FNormalise;
    if (FN > 0)
        fftinit(FN);
    FXOffset = Source->FXOffset;
    FYOffset = Source->FYOffset;
    FWidth = Source->FWidth;
    FHeight = Source->FHeight;
    OnProgress = Source->OnProgress;
    FImageType = Source->FImageType;
    std::unique_ptr<TKXComplexPlane>* mine[4] = {&FRed, &FGreen, &FBlue, &FGray};
    for (int i = 0; i < 4; ++i)
        if (TKXComplexPlane* p = Source->GetPlane(i))
            *mine[i] = p->Duplicate();
}

std::unique_ptr<TKXComplexPlane> TKXFtImage::fftx(TKXBitmap* Image, int Channel, int Pass, int Passes)
{
    auto plane = std::make_unique<TKXComplexPlane>(FN, false);
    const int n = FN;
    // Channel 0..2: red, green, blue; 3: grey.
    auto value = [&](const TRGB& c) {
        switch (Channel) {
        case 0: return int(c.r);
        case 1: return int(c.g);
        case 2: return int(c.b);
        default: return Kestrixproc::_RGBToGray(c);
        }
    };
    int top = 1;
    for (int y = 0; y < FHeight; ++y) {
        const TRGB* row = reinterpret_cast<const TRGB*>(Image->GetScanLine(y));
        for (int x = 0; x < FWidth; ++x)
            top = std::max(top, value(row[x]));
    }
    const float divisor = static_cast<float>(top);
    // Every element is written once: the image in its place, zeros around it.
    for (int y = 0; y < n; ++y) {
        float* row = plane->Row(y);
        std::fill(row, row + 2 * n, 0.0f);
        if (y < FYOffset || y >= FYOffset + FHeight)
            continue;
        const TRGB* src = reinterpret_cast<const TRGB*>(Image->GetScanLine(y - FYOffset));
        for (int x = 0; x < FWidth; ++x) {
            const float v = static_cast<float>(value(src[x])) / divisor;
            // The sign pattern moves the zero frequency to the centre.
            row[x + FXOffset] = ((x + FXOffset + y) & 1) ? -v : v;
        }
    }
    fft2d(*this, *plane, Pass, Passes, -1);
    return plane;
}

void TKXFtImage::BuildFT(TKXBitmap* Bitmap, TKXFtImageType ImageType)
{
    if (!Bitmap || Bitmap->GetPixelFormat() != kx24RGB || Bitmap->IsEmpty())
        return;
    FImageType = ImageType;
    FWidth = Bitmap->GetWidth();
    FHeight = Bitmap->GetHeight();
    FreeAll();
    int64_t n = 1;
    while (n < std::max(FWidth, FHeight))
        n *= 2;
    const int planes = ImageType == kxitRGB ? 3 : ImageType == kxitGrayscale ? 1 : 0;
    // Every plane is checked before the first one is made.
    KXCheckScratch(n * n * 2 * std::max(planes, 1), int64_t(sizeof(float)));
    FN = static_cast<int>(n);
    FXOffset = static_cast<int>((n - FWidth) / 2);
    FYOffset = static_cast<int>((n - FHeight) / 2);
    FNormalise = true;
    if (ImageType == kxitRGB) {
        FRed = fftx(Bitmap, 0, 0, 3);
        FGreen = fftx(Bitmap, 1, 1, 3);
        FBlue = fftx(Bitmap, 2, 2, 3);
    } else if (ImageType == kxitGrayscale) {
        FGray = fftx(Bitmap, 3, 0, 1);
    }
    FNormalise = false;
}

namespace fourier_detail {

// The log magnitudes of a plane stretched into one channel (Channel -1: all three).
void filt_toint(const TKXComplexPlane& Plane, TKXBitmap* Bitmap, int Channel)
{
    const int n = Plane.N();
    std::vector<double> v(size_t(n) * n);
    for (int y = 0; y < n; ++y) {
        const float* row = Plane.Row(y);
        for (int x = 0; x < n; ++x) {
            const double m = std::sqrt(double(row[x]) * row[x] + double(row[n + x]) * row[n + x]);
            v[size_t(y) * n + x] = m > 0 ? std::log(std::sqrt(m)) : 0;
        }
    }
    double vmin = *std::min_element(v.begin(), v.end()), vmax = *std::max_element(v.begin(), v.end());
    if (std::fabs(vmin) <= 0.00001)
        vmin = 0;
    for (int y = 0; y < n; ++y) {
        uint8_t* row = Bitmap->GetScanLine(y);
        for (int x = 0; x < n; ++x) {
            const int c = vmax != vmin ? Kestrixproc::blimit(KXTruncI((v[size_t(y) * n + x] - vmin) * 255 /
                                                                      (vmax - vmin)))
                                       : 0;
            // Memory order of a pixel: blue, green, red.
            if (Channel < 0)
                row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = uint8_t(c);
            else
                row[3 * x + 2 - Channel] = uint8_t(c);
        }
    }
}

}  // namespace fourier_detail

void TKXFtImage::GetFTImage(TKXBitmap* Bitmap)
{
    if (!Bitmap || FN < 1 || (!FRed && !FGreen && !FBlue && !FGray))
        return;
    Bitmap->Allocate(FN, FN, kx24RGB);
    if (FGray) {
        filt_toint(*FGray, Bitmap, -1);
        return;
    }
    const TKXComplexPlane* planes[3] = {FRed.get(), FGreen.get(), FBlue.get()};
    for (int c = 0; c < 3; ++c)
        if (planes[c])
            filt_toint(*planes[c], Bitmap, c);
}

void realtoint(TKXComplexPlane& Plane)
{
    const int n = Plane.N();
    float lo = INFINITY, hi = -INFINITY;
    for (int y = 0; y < n; ++y) {
        float* row = Plane.Row(y);
        for (int x = 0; x < n; ++x) {
            row[x] = std::fabs(row[x]);
            lo = std::min(lo, row[x]);
            hi = std::max(hi, row[x]);
        }
    }
    for (int y = 0; y < n; ++y) {
        float* row = Plane.Row(y);
        for (int x = 0; x < n; ++x)
            row[x] = hi != lo ? static_cast<float>((double(row[x]) - lo) * 255 / (double(hi) - lo)) : 0.0f;
    }
}

void realtoint(TKXComplexPlane& Plane, const int32_t Histogram[256])
{
    const int64_t n = Plane.N();
    // Magnitudes with their places (column + row x n, 64 bits wide), ascending.
    std::vector<std::pair<float, int64_t>> order(size_t(n * n));
    for (int64_t y = 0; y < n; ++y) {
        const float* row = Plane.Row(y);
        for (int64_t x = 0; x < n; ++x)
            order[size_t(y * n + x)] = {std::fabs(row[x]), x + y * n};
    }
    std::sort(order.begin(), order.end());
    size_t next = 0;
    for (int k = 0; k < 256 && next < order.size(); ++k) {
        if (Histogram[k] <= 0)
            continue;
        const size_t end = std::min(order.size(), next + size_t(Histogram[k]));
        for (; next < end; ++next)
            Plane.Row(order[next].second / n)[order[next].second % n] = float(k);
        const float last = order[next - 1].first;
        for (; next < order.size() && order[next].first == last; ++next)
            Plane.Row(order[next].second / n)[order[next].second % n] = float(k);
    }
    for (; next < order.size(); ++next) {
        float& v = Plane.Row(order[next].second / n)[order[next].second % n];
        v = std::fabs(v);
    }
}

void TKXFtImage::BuildBitmap(TKXBitmap* Bitmap)
{
    if (!Bitmap || FN < 1 || FWidth < 1 || FHeight < 1 || (!FRed && !FGreen && !FBlue && !FGray))
        return;
    Bitmap->Allocate(FWidth, FHeight, kx24RGB);
    const TKXComplexPlane* planes[4] = {FRed.get(), FGreen.get(), FBlue.get(), FGray.get()};
    const int passes = FGray ? 1 : 3;
    int pass = 0;
    // One work plane for all: each is overwritten by a copy of the next.
    std::unique_ptr<TKXComplexPlane> copy;
    for (int c = 0; c < 4; ++c) {
        if (!planes[c])
            continue;
        if (!copy)
            copy = std::make_unique<TKXComplexPlane>(FN, false);
        copy->CopyFrom(*planes[c]);
        fft2d(*this, *copy, pass++, passes, 1);
        realtoint(*copy);
        for (int y = 0; y < FHeight; ++y) {
            const float* src = copy->Row(y + FYOffset) + FXOffset;
            uint8_t* row = Bitmap->GetScanLine(y);
            for (int x = 0; x < FWidth; ++x) {
                const uint8_t v = uint8_t(std::clamp(KXTruncI(src[x]), 0, 255));
                if (c == 3)
                    row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v;
                else
                    row[3 * x + 2 - c] = v;
            }
        }
    }
}

template <class F>
void TKXFtImage::Zero(F&& Cleared)
{
    for (int i = 0; i < 4; ++i)
        if (TKXComplexPlane* p = GetPlane(i)) {
            const int n = p->N();
            for (int y = 0; y < n; ++y) {
                float* row = p->Row(y);
                for (int x = 0; x < n; ++x)
                    if (Cleared(x, y))
                        row[x] = row[n + x] = 0;
            }
        }
}

namespace fourier_detail {

inline int64_t Distance(int64_t i, int64_t j, int64_t c)
{
    return static_cast<int64_t>(std::sqrt(double((i - c) * (i - c) + (j - c) * (j - c))));
}

}  // namespace fourier_detail

void TKXFtImage::HiPass(int Radius)
{
    const int64_t c = FN / 2;
    Zero([&](int x, int y) { return Distance(x, y, c) <= Radius; });
}

void TKXFtImage::LoPass(int Radius)
{
    const int64_t c = FN / 2;
    Zero([&](int x, int y) { return Distance(x, y, c) > Radius; });
}

void TKXFtImage::ClearZone(int x1, int y1, int x2, int y2)
{
    if (x2 < x1 || y2 < y1)
        return;
    Zero([&](int x, int y) { return x >= x1 && x <= x2 && y >= y1 && y <= y2; });
}

TKXComplexElement TKXFtImage::GetComplexImage(int x, int y)
{
    TKXComplexElement e;
    if (x < 0 || y < 0 || x >= FN || y >= FN)
        return e;
    auto re = [&](TKXComplexPlane* p) { return p ? p->Row(y) + x : nullptr; };
    auto im = [&](TKXComplexPlane* p) { return p ? p->Row(y) + p->N() + x : nullptr; };
    e.RedReal = re(FRed.get());
    e.RedImag = im(FRed.get());
    e.BlueReal = re(FBlue.get());
    e.BlueImag = im(FBlue.get());
    e.GreenReal = re(FGreen.get());
    e.GreenImag = im(FGreen.get());
    e.GrayImag = im(FGray.get());
    e.GrayReal = re(FGray.get());
    return e;
}

}  // namespace Kxfft
