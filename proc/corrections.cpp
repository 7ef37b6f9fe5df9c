// Histogram corrections and white balance: each routine measures, builds 256-entry tables
// once, and maps the pixels through them.
#include "proc/corrections.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/colorconv.h"
#include "core/kxfuncs.h"
#include "proc/colorspace.h"
#include "proc/geometry_rows.h"
#include "proc/histogram.h"

namespace Kestrixproc {

namespace {
namespace corr {

using geometry::RoundSat;

bool Is24(TKXBitmap* B)
{
    return B && !B->IsEmpty() && B->GetPixelFormat() == kx24RGB;
}

int Clip(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// Whole-image progress after row y.
void RowDone(const TKXProgressEvent& OnProgress, TObject* Sender, int y, int H)
{
    if (OnProgress)
        OnProgress(Sender, static_cast<int>(int64_t(y) * 100 / H));
}

// Maps every pixel's channel k through Table[k].
void MapChannels(TKXBitmap* B, const uint8_t (*Table)[256], const TKXProgressEvent& OnProgress, TObject* Sender)
{
    const int W = B->GetWidth(), H = B->GetHeight();
    const double per = 100.0 / H;
    for (int y = 0; y < H; ++y) {
        uint8_t* p = B->GetScanLine(y);
        for (int x = 0; x < W; ++x, p += 3) {
            p[0] = Table[0][p[0]];
            p[1] = Table[1][p[1]];
            p[2] = Table[2][p[2]];
        }
        if (OnProgress)
            OnProgress(Sender, static_cast<int>(geometry::TruncSat(y * per)));
    }
    B->FreeAllMaps();
}

// The power-law weights of a histogram and their running sum, in single precision; an
// empty bin weighs nothing under a negative power (it would weigh infinity).
void PowerCurve(const int64_t* Hist, float Power, float* Cumulative)
{
    float sum = 0;
    for (int k = 0; k < 256; ++k) {
        float w = 0;
        if (Hist[k] != 0 || !(Power < 0))
            w = static_cast<float>(Kxcoreutils::KXPower(static_cast<long double>(Hist[k]), Power));
        sum += w;
        Cumulative[k] = sum;
    }
}

// Trunc(255 / total * C[v]) as a level, limited to 0..255 (NaN as 0).
int CurveLevel(const float* Cumulative, int v)
{
    const double total = Cumulative[255];
    return Clip(static_cast<int>(std::clamp<int64_t>(geometry::TruncSat(255 / total * Cumulative[v]), -1, 256)), 0, 255);
}

}  // namespace corr
}  // namespace

using namespace corr;

void _HistEqualize(TKXBitmap* Bitmap, TRGB LowColor, TRGB HighColor, int x1, int y1, int x2, int y2,
                   const TKXProgressEvent& OnProgress, TObject* Sender)
{
    if (!Is24(Bitmap))
        return;
    HighColor.r = std::max<uint8_t>(HighColor.r, 1);
    HighColor.g = std::max<uint8_t>(HighColor.g, 1);
    HighColor.b = std::max<uint8_t>(HighColor.b, 1);
    if (EqualRGB(LowColor, HighColor))
        return;
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, Bitmap->GetWidth());
    y2 = std::min(y2, Bitmap->GetHeight());
    if (x2 <= x1 || y2 <= y1)
        return;
    const uint8_t low[3] = {LowColor.b, LowColor.g, LowColor.r};
    const uint8_t high[3] = {HighColor.b, HighColor.g, HighColor.r};
    uint8_t table[3][256];
    for (int c = 0; c < 3; ++c) {
        const double w = low[c] == 255 ? 1 : 255 - low[c];
        for (int t = 0; t < 256; ++t) {
            const int a = blimit(static_cast<int>(RoundSat((t - low[c]) / w * 255)));
            table[c][t] = static_cast<uint8_t>(blimit(static_cast<int>(RoundSat(a / double(high[c]) * 255))));
        }
    }
    const double per = 100 / (y2 - 1 - y1 + 0.5);
    for (int y = y1; y < y2; ++y) {
        uint8_t* p = Bitmap->GetScanLine(y) + int64_t(x1) * 3;
        for (int x = x1; x < x2; ++x, p += 3)
            for (int c = 0; c < 3; ++c)
                p[c] = table[c][p[c]];
        if (OnProgress)
            OnProgress(Sender, static_cast<int>(geometry::TruncSat((y - y1 + 1) * per)));
    }
    Bitmap->FreeAllMaps();
}

void _HistAutoEqualize(TKXBitmap* Bitmap, int x1, int y1, int x2, int y2, const TKXProgressEvent& OnProgress,
                       TObject* Sender)
{
    if (!Is24(Bitmap))
        return;
    const int W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, W);
    y2 = std::min(y2, H);
    if (x2 <= x1 || y2 <= y1)
        return;
    THistogram hist;
    _GetHistogram(Bitmap, &hist, 0, 0, W, H, nullptr);
    const double step = static_cast<double>(int64_t(W) * H) / 256;
    uint8_t lo[256], hi[256];
    {
        int i = 0;
        double acc = 0;
        for (int o = 0; o < 256; ++o) {
            lo[o] = static_cast<uint8_t>(blimit(i));
            acc += hist[size_t(o)].Gray;
            while (acc > step) {
                acc -= step;
                ++i;
            }
            hi[o] = static_cast<uint8_t>(blimit(i));
        }
    }
    const geometry::TAllRows src(Bitmap);  // the image as it was before the call
    const int rw = x2 - x1, rh = y2 - y1;
    std::vector<uint8_t> out(size_t(rw) * rh * 3);
    const int cR = gRedToGrayCoef, cG = gGreenToGrayCoef, cB = gBlueToGrayCoef;
    const double per = 100 / (y2 - 1 - y1 + 0.5);
    for (int y = y1; y < y2; ++y) {
        const uint8_t* rows[3] = {src.Rows[size_t(std::max(y - 1, 0))], src.Rows[size_t(y)],
                                  src.Rows[size_t(std::min(y + 1, H - 1))]};
        uint8_t* d = out.data() + (size_t(y - y1) * rw) * 3;
        for (int x = x1; x < x2; ++x, d += 3) {
            int sum[3] = {0, 0, 0};
            for (const uint8_t* r : rows)
                for (int dx = -1; dx <= 1; ++dx) {
                    const uint8_t* p = r + int64_t(Clip(x + dx, 0, W - 1)) * 3;
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                }
            const int mb = std::min(sum[0] / 9, 255), mg = std::min(sum[1] / 9, 255), mr = std::min(sum[2] / 9, 255);
            const int m = blimit((mr * cR + mg * cG + mb * cB) / 100);
            const uint8_t* p = rows[1] + int64_t(x) * 3;
            const int g = blimit((p[2] * cR + p[1] * cG + p[0] * cB) / 100);
            const uint8_t* table = nullptr;
            if (lo[g] == hi[g])
                table = lo;
            else if (m > hi[g])
                table = hi;
            else if (m < lo[g])
                table = lo;
            if (table) {
                d[0] = table[p[0]];
                d[1] = table[p[1]];
                d[2] = table[p[2]];
            } else {
                d[0] = static_cast<uint8_t>(mb);
                d[1] = static_cast<uint8_t>(mg);
                d[2] = static_cast<uint8_t>(mr);
            }
        }
        if (OnProgress)
            OnProgress(Sender, static_cast<int>(geometry::TruncSat((y - y1 + 1) * per)));
    }
    for (int y = y1; y < y2; ++y)
        std::memcpy(Bitmap->GetScanLine(y) + int64_t(x1) * 3, out.data() + size_t(y - y1) * rw * 3, size_t(rw) * 3);
    Bitmap->FreeAllMaps();
}

namespace {
namespace corr {

// Brightness and saturation equalisation: either power may be off (Sat false).
void EqualiseHSB(TKXBitmap* B, bool Sat, float SatPower, float BriPower, const TKXProgressEvent& OnProgress,
                 TObject* Sender)
{
    const int W = B->GetWidth(), H = B->GetHeight();
    int64_t hs[256] = {}, hb[256] = {};
    for (int y = 0; y < H; ++y) {
        const uint8_t* p = B->GetScanLine(y);
        for (int x = 0; x < W; ++x, p += 3) {
            uint16_t h, s, br;
            KXRGBtoHSB(p[2], p[1], p[0], h, s, br);
            ++hs[std::min<int>(s, 255)];
            ++hb[std::min<int>(br, 255)];
        }
    }
    float cs[256], cb[256];
    PowerCurve(hb, BriPower, cb);
    if (Sat)
        PowerCurve(hs, SatPower, cs);
    uint8_t briLevel[256], satLevel[256];
    for (int v = 0; v < 256; ++v) {
        briLevel[v] = static_cast<uint8_t>(CurveLevel(cb, v));
        satLevel[v] = Sat ? static_cast<uint8_t>(CurveLevel(cs, v)) : static_cast<uint8_t>(v);
    }
    for (int y = 0; y < H; ++y) {
        uint8_t* p = B->GetScanLine(y);
        for (int x = 0; x < W; ++x, p += 3) {
            uint16_t h, s, br;
            KXRGBtoHSB(p[2], p[1], p[0], h, s, br);
            KXHSBtoRGB(h, satLevel[std::min<int>(s, 255)], briLevel[std::min<int>(br, 255)], p[2], p[1], p[0]);
        }
        RowDone(OnProgress, Sender, y, H);
    }
    B->FreeAllMaps();
}

}  // namespace corr
}  // namespace

void KXContrast2(TKXBitmap* Bitmap, float Amount, const TKXProgressEvent& OnProgress, TObject* Sender)
{
    if (Is24(Bitmap))
        EqualiseHSB(Bitmap, false, 0, Amount, OnProgress, Sender);
}

void KXAutoSBHist(TKXBitmap* Bitmap, float SatPower, float BriPower, const TKXProgressEvent& OnProgress,
                  TObject* Sender)
{
    if (Is24(Bitmap))
        EqualiseHSB(Bitmap, true, SatPower, BriPower, OnProgress, Sender);
}

void KXApplyCoefficients(TKXBitmap* Bitmap, const double Coefficients[3], const TKXProgressEvent& OnProgress,
                         TObject* Sender)
{
    if (!Is24(Bitmap))
        return;
    uint8_t table[3][256];
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 256; ++i)
            table[j][i] = static_cast<uint8_t>(Clip(static_cast<int>(std::clamp<int64_t>(geometry::TruncSat(i * Coefficients[j]), -1, 256)), 0, 255));
    MapChannels(Bitmap, table, OnProgress, Sender);
}

void KXGetAverageValues(TKXBitmap* Bitmap, double Averages[3])
{
    Averages[0] = Averages[1] = Averages[2] = 0;
    if (!Is24(Bitmap))
        return;
    int64_t sum[3] = {}, count[3] = {};
    const int W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
    for (int y = 0; y < H; ++y) {
        const uint8_t* p = Bitmap->GetScanLine(y);
        for (int x = 0; x < W; ++x, p += 3)
            for (int k = 0; k < 3; ++k)
                if (p[k] != 0) {
                    sum[k] += p[k];
                    ++count[k];
                }
    }
    for (int k = 0; k < 3; ++k)
        Averages[k] = count[k] ? static_cast<double>(sum[k]) / count[k] : 0;
}

void KXGetChannelRange(TKXBitmap* Bitmap, int Minima[3], int Maxima[3])
{
    for (int k = 0; k < 3; ++k) {
        Minima[k] = 65535;
        Maxima[k] = 0;
    }
    if (!Bitmap || Bitmap->IsEmpty())
        return;
    const TKXPixelFormat pf = Bitmap->GetPixelFormat();
    if (pf != kx24RGB && pf != kx48RGB)
        return;
    const int W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
    for (int y = 0; y < H; ++y) {
        const uint8_t* row = Bitmap->GetScanLine(y);
        for (int x = 0; x < W; ++x)
            for (int k = 0; k < 3; ++k) {
                const int v = pf == kx24RGB ? row[x * 3 + k] : Kxcoreutils::pixels::LoadU16(row + x * 6 + k * 2);
                Minima[k] = std::min(Minima[k], v);
                Maxima[k] = std::max(Maxima[k], v);
            }
    }
}

void KXWhiteBalance_grayworld(TKXBitmap* Bitmap, const TKXProgressEvent& OnProgress, TObject* Sender)
{
    if (!Is24(Bitmap))
        return;
    double a[3];
    KXGetAverageValues(Bitmap, a);
    const double mx = std::max({a[0], a[1], a[2]});
    double coef[3];
    for (int j = 0; j < 3; ++j)
        coef[j] = a[j] > 0 ? mx / a[j] : 1;  // a channel without values stays
    KXApplyCoefficients(Bitmap, coef, OnProgress, Sender);
}

void KXWhiteBalance_2(TKXBitmap* Bitmap, const TKXProgressEvent& OnProgress, TObject* Sender)
{
    if (!Is24(Bitmap))
        return;
    const int W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
    double sum[3] = {};
    int64_t n = 0;
    for (int y = 0; y < H; ++y) {
        const uint8_t* p = Bitmap->GetScanLine(y);
        for (int x = 0; x < W; ++x, p += 3) {
            double h, s, l;
            RGB2HSL(TRGB{p[0], p[1], p[2]}, h, s, l);
            const bool band = (h >= 0.01 && h <= 0.04) || (h >= 0.35 && h <= 0.5) || (h >= 0.57 && h <= 0.59);
            if (s < 0.3 && l > 0.7 && !band) {
                sum[0] += p[0];
                sum[1] += p[1];
                sum[2] += p[2];
                ++n;
            }
        }
    }
    double coef[3];
    for (int j = 0; j < 3; ++j) {
        const double a = n ? sum[j] / n : 255.0;
        coef[j] = a > 0 ? 255 / a : 1;
    }
    KXApplyCoefficients(Bitmap, coef, OnProgress, Sender);
}

void KXWhiteBalance_3(TKXBitmap* Bitmap, int X, int Y, const TKXProgressEvent& OnProgress, TObject* Sender)
{
    if (!Is24(Bitmap) || X < 0 || Y < 0 || X >= Bitmap->GetWidth() || Y >= Bitmap->GetHeight())
        return;
    int mn[3], mx[3];
    KXGetChannelRange(Bitmap, mn, mx);
    const TRGB p = Bitmap->GetPixels_kx24RGB(X, Y);
    const int px[3] = {p.b, p.g, p.r};
    double coef[3];
    for (int j = 0; j < 3; ++j)
        coef[j] = static_cast<double>(mx[j]) / std::max(1, px[j]);
    KXApplyCoefficients(Bitmap, coef, OnProgress, Sender);
}

void KXAdjustGainOffset(TKXBitmap* Bitmap, const TKXProgressEvent& OnProgress, TObject* Sender)
{
    if (!Bitmap || Bitmap->IsEmpty())
        return;
    const TKXPixelFormat pf = Bitmap->GetPixelFormat();
    if (pf != kx24RGB && pf != kx48RGB)
        return;
    int mn[3], mx[3];
    KXGetChannelRange(Bitmap, mn, mx);
    // (v - min) x top / (max - min) in integers: the gain as a double would map the
    // maximum just below the top (255 / 200 x 200 = 254.99...).
    const int64_t top = pf == kx24RGB ? 255 : 65535;
    int64_t range[3];
    bool flat[3];
    for (int j = 0; j < 3; ++j) {
        flat[j] = mx[j] <= mn[j];  // nothing to stretch: the channel stays
        range[j] = flat[j] ? 1 : mx[j] - mn[j];
    }
    const int W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
    for (int y = 0; y < H; ++y) {
        uint8_t* row = Bitmap->GetScanLine(y);
        for (int x = 0; x < W; ++x)
            for (int j = 0; j < 3; ++j) {
                if (flat[j])
                    continue;
                if (pf == kx24RGB) {
                    uint8_t& v = row[x * 3 + j];
                    v = static_cast<uint8_t>((v - mn[j]) * top / range[j]);
                } else {
                    uint8_t* p = row + x * 6 + j * 2;
                    const int v = Kxcoreutils::pixels::LoadU16(p);
                    const auto o = static_cast<uint16_t>((v - mn[j]) * top / range[j]);
                    std::memcpy(p, &o, 2);
                }
            }
        RowDone(OnProgress, Sender, y, H);
    }
    Bitmap->FreeAllMaps();
}

void KXAdjustColors(TKXBitmap* Reference, TKXBitmap* Target)
{
    if (!Is24(Reference) || !Target || Target->IsEmpty())
        return;
    const TKXPixelFormat pf = Target->GetPixelFormat();
    if (pf != kx24RGB && pf != kx48RGB)
        return;
    const int RW = Reference->GetWidth(), RH = Reference->GetHeight();
    const int TW = Target->GetWidth(), TH = Target->GetHeight();
    const double nRef = static_cast<double>(int64_t(RW) * RH), nT = static_cast<double>(int64_t(TW) * TH);
    for (int c = 0; c < 3; ++c) {  // blue, green, red
        const int word = 2 - c;    // the same colour's word of a kx48RGB pixel
        int64_t href[256] = {}, ht[256] = {};
        for (int y = 0; y < RH; ++y) {
            const uint8_t* p = Reference->GetScanLine(y);
            for (int x = 0; x < RW; ++x)
                ++href[p[x * 3 + c]];
        }
        auto level = [&](const uint8_t* row, int x) {
            return pf == kx24RGB ? row[x * 3 + c] : Kxcoreutils::pixels::LoadU16(row + x * 6 + word * 2) / 256;
        };
        for (int y = 0; y < TH; ++y) {
            const uint8_t* p = Target->GetScanLine(y);
            for (int x = 0; x < TW; ++x)
                ++ht[level(p, x)];
        }
        // Equalise the target, then map through the inverse of the reference's curve.
        double r[256], R[256];
        int64_t cum = 0, cumRef = 0;
        for (int i = 0; i < 256; ++i) {
            cum += ht[i];
            cumRef += href[i];
            r[i] = static_cast<double>(cum) * (255 / nT);
            R[i] = (255 / nRef) * static_cast<double>(cumRef);
        }
        uint8_t s[256];
        for (int i = 0; i < 256; ++i) {
            int best = 0;
            for (int j = 1; j < 256; ++j)
                if (std::fabs(i - R[j]) < std::fabs(i - R[best]))
                    best = j;
            s[i] = static_cast<uint8_t>(best);
        }
        uint8_t map[256];
        for (int v = 0; v < 256; ++v)
            map[v] = s[Clip(static_cast<int>(geometry::TruncSat(r[v])), 0, 255)];
        for (int y = 0; y < TH; ++y) {
            uint8_t* p = Target->GetScanLine(y);
            for (int x = 0; x < TW; ++x) {
                if (pf == kx24RGB) {
                    p[x * 3 + c] = map[p[x * 3 + c]];
                } else {
                    const auto o = static_cast<uint16_t>(map[level(p, x)] * 257);
                    std::memcpy(p + x * 6 + word * 2, &o, 2);
                }
            }
        }
    }
    Target->FreeAllMaps();
}

void KXGetLuminosityDiff(TKXBitmap* Bitmap1, TKXBitmap* Bitmap2, int& DiffR, int& DiffG, int& DiffB)
{
    DiffR = DiffG = DiffB = 0;
    if (!Bitmap1 || !Bitmap2 || Bitmap1->IsEmpty() || Bitmap2->IsEmpty())
        return;
    const TKXPixelFormat pf = Bitmap1->GetPixelFormat();
    const int W = Bitmap1->GetWidth(), H = Bitmap1->GetHeight();
    if (pf != Bitmap2->GetPixelFormat() || W != Bitmap2->GetWidth() || H != Bitmap2->GetHeight() ||
        (pf != kx24RGB && pf != kx48RGB))
        return;
    // Sums per colour: red, green, blue.
    auto sums = [&](TKXBitmap* B, int64_t* S) {
        for (int y = 0; y < H; ++y) {
            const uint8_t* row = B->GetScanLine(y);
            for (int x = 0; x < W; ++x) {
                if (pf == kx24RGB) {
                    S[0] += row[x * 3 + 2];
                    S[1] += row[x * 3 + 1];
                    S[2] += row[x * 3];
                } else {
                    for (int k = 0; k < 3; ++k)
                        S[k] += Kxcoreutils::pixels::LoadU16(row + x * 6 + k * 2);
                }
            }
        }
    };
    int64_t a[3] = {}, b[3] = {};
    sums(Bitmap1, a);
    sums(Bitmap2, b);
    const int64_t n = int64_t(W) * H;
    DiffR = static_cast<int>(a[0] / n - b[0] / n);
    DiffG = static_cast<int>(a[1] / n - b[1] / n);
    DiffB = static_cast<int>(a[2] / n - b[2] / n);
}

}  // namespace Kestrixproc
