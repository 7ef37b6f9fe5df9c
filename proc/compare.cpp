// Image comparison and pattern search.
#include "proc/compare.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/bitmap.h"
#include "core/kxfuncs.h"
#include "platform/exceptions.h"
#include "proc/resample.h"

namespace Kestrixproc {

void _KXComputeDiff(TKXBitmap* Bitmap1, TKXBitmap* Bitmap2, double& PSNRMin, double& PSNRMax, double& MSEMin,
                    double& MSEMax, double& RMSEMin, double& RMSEMax, double& PAEMin, double& PAEMax, double& MAEMin,
                    double& MAEMax, bool& Equal)
{
    if (!Bitmap1 || !Bitmap2 || Bitmap1->GetPixelFormat() != kx24RGB || Bitmap2->GetPixelFormat() != kx24RGB)
        return;
    const int w = Bitmap1->GetWidth(), h = Bitmap1->GetHeight();
    if (Bitmap2->GetWidth() != w || Bitmap2->GetHeight() != h)
        return;
    // Channel order as in memory: blue, green, red.
    int64_t sq[3] = {0, 0, 0}, ab[3] = {0, 0, 0};
    int pae[3] = {0, 0, 0};
    for (int y = 0; y < h; ++y) {
        const uint8_t* a = Bitmap1->GetScanLine(y);
        const uint8_t* b = Bitmap2->GetScanLine(y);
        for (int64_t i = 0; i < int64_t(w) * 3; ++i) {
            const int d = int(b[i]) - int(a[i]);
            const int c = static_cast<int>(i % 3);
            sq[c] += d * d;
            ab[c] += std::abs(d);
            pae[c] = std::max(pae[c], std::abs(d));
        }
    }
    PSNRMin = MSEMin = RMSEMin = PAEMin = MAEMin = 1e9;
    PSNRMax = MSEMax = RMSEMax = PAEMax = MAEMax = 0;
    Equal = true;
    const double n = double(w) * h;
    auto span = [](double v, double& mn, double& mx) {
        if (v < mn)
            mn = v;
        if (v > mx)
            mx = v;
    };
    for (int c = 0; c < 3; ++c) {
        const double mse = n > 0 ? double(sq[c]) / n : 0;
        const double rmse = std::sqrt(mse);
        const double mae = n > 0 ? double(ab[c]) / n : 0;
        const double psnr = mse != 0 ? 20 * std::log10(255 / rmse) : 0;
        span(psnr, PSNRMin, PSNRMax);
        span(mse, MSEMin, MSEMax);
        span(rmse, RMSEMin, RMSEMax);
        span(pae[c], PAEMin, PAEMax);
        span(mae, MAEMin, MAEMax);
        if (pae[c] != 0)
            Equal = false;
    }
}

double KXCompareImages(TKXBitmap* Bitmap1, TKXBitmap* Bitmap2, TKXBitmap* DiffBitmap)
{
    if (!Bitmap1 || !Bitmap2 || Bitmap1->GetPixelFormat() != kx24RGB || Bitmap2->GetPixelFormat() != kx24RGB)
        return 0;
    const int w = std::min(Bitmap1->GetWidth(), Bitmap2->GetWidth());
    const int h = std::min(Bitmap1->GetHeight(), Bitmap2->GetHeight());
    if (w <= 0 || h <= 0)
        return 0;
    if (DiffBitmap) {
        DiffBitmap->Allocate(w, h, kx8g);
        DiffBitmap->Fill(255);
    }
    int64_t sum = 0;
    for (int y = 0; y < h; ++y) {
        const TRGB* a = reinterpret_cast<const TRGB*>(Bitmap1->GetScanLine(y));
        const TRGB* b = reinterpret_cast<const TRGB*>(Bitmap2->GetScanLine(y));
        uint8_t* d = DiffBitmap ? DiffBitmap->GetScanLine(y) : nullptr;
        for (int x = 0; x < w; ++x) {
            const int v = std::abs(_RGBToGray(a[x]) - _RGBToGray(b[x]));
            sum += v;
            if (d)
                d[x] = static_cast<uint8_t>(v);
        }
    }
    return 1 - double(sum) / 255 / (double(w) * h);
}

namespace compare_detail {

// A kx8g image to read grey levels from: Source itself, or a converted copy in Owned.
TKXBitmap* GreyOf(TKXBitmap* Source, std::unique_ptr<TKXBitmap>& Owned)
{
    if (Source->GetPixelFormat() == kx8g)
        return Source;
    Owned = std::make_unique<TKXBitmap>();
    Owned->Assign(Source);
    Owned->ConvertToPixelFormat(kx8g);
    return Owned.get();
}

struct TCandidate {
    double Score;
    int X, Y, S;
};

// Mean absolute grey difference turned into a score; 0 as soon as the running mean passes
// 1 - Threshold.
double Score(const std::vector<const uint8_t*>& Rows, int X, int Y, const std::vector<const uint8_t*>& Pat, int Pw,
             int Ph, double Threshold)
{
    const double limit = 1 - Threshold;
    double sum = 0;
    int64_t count = 0;
    for (int j = 0; j < Ph; ++j) {
        const uint8_t* img = Rows[Y + j] + X;
        const uint8_t* pat = Pat[static_cast<size_t>(j)];
        for (int i = 0; i < Pw; ++i) {
            sum += std::abs(int(img[i]) - int(pat[i])) / 255.0;
            ++count;
            if (sum / double(count) > limit)
                return 0;
        }
    }
    return 1 - sum / (double(Pw) * Ph);
}

// A GDI outline: columns x1..x2-1 and rows y1..y2-1, clipped to the image.
void Outline(TKXBitmap* B, int x1, int y1, int x2, int y2)
{
    const int w = B->GetWidth(), h = B->GetHeight();
    const TKXPixelFormat pf = B->GetPixelFormat();
    const TRGB red = CreateRGB(255, 0, 0);
    auto put = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= w || y >= h)
            return;
        if (pf == kx24RGB)
            B->SetPixels_kx24RGB(x, y, red);
        else if (pf == kx8g)
            B->SetPixels_kx8(x, y, static_cast<uint8_t>(_RGBToGray(red)));
        else if (pf == kx1g)
            B->SetPixels_kx1g(x, y, false);
    };
    if (x2 <= x1 || y2 <= y1)
        return;
    for (int x = std::max(x1, 0); x < std::min(x2, w); ++x) {
        put(x, y1);
        put(x, y2 - 1);
    }
    for (int y = std::max(y1, 0); y < std::min(y2, h); ++y) {
        put(x1, y);
        put(x2 - 1, y);
    }
}

}  // namespace compare_detail
using namespace compare_detail;

void KXPatternSearch(TKXBitmap* Bitmap, TKXBitmap* Pattern, TRect& Rect, double Threshold, int Steps)
{
    std::vector<TCandidate> found;
    if (Bitmap && Pattern && !Bitmap->IsEmpty() && !Pattern->IsEmpty()) {
        std::unique_ptr<TKXBitmap> ownImage, ownPattern;
        TKXBitmap* img = GreyOf(Bitmap, ownImage);
        TKXBitmap* pat = GreyOf(Pattern, ownPattern);
        const int iw = img->GetWidth(), ih = img->GetHeight();
        const int pw = pat->GetWidth(), ph = pat->GetHeight();
        std::vector<const uint8_t*> rows(static_cast<size_t>(ih));
        for (int y = 0; y < ih; ++y)
            rows[static_cast<size_t>(y)] = img->GetScanLine(y);
        const int64_t g = std::min(int64_t(iw) - pw, int64_t(ih) - ph);
        // Without a positive step the sizes would not advance: one size only.
        const int64_t step = Steps > 0 ? g / Steps : 0;
        TKXBitmap scaled;
        for (int64_t s = 0;;) {
            const int sw = static_cast<int>(pw + s), sh = static_cast<int>(ph + s);
            if (sw >= iw || sh >= ih)
                break;
            scaled.Allocate(sw, sh, kx8g);
            _KXResampleKXBitmap(pat, &scaled, rfNone);
            if (scaled.GetPixelFormat() != kx8g)
                scaled.ConvertToPixelFormat(kx8g);
            std::vector<const uint8_t*> patRows(static_cast<size_t>(sh));
            for (int j = 0; j < sh; ++j)
                patRows[static_cast<size_t>(j)] = scaled.GetScanLine(j);
            for (int y = 0; y + sh < ih; ++y)
                for (int x = 0; x + sw < iw; ++x) {
                    const double score = Score(rows, x, y, patRows, sw, sh, Threshold);
                    if (score >= Threshold)
                        found.push_back({score, x, y, static_cast<int>(s)});
                }
            if (step <= 0)
                break;
            s += step;
            if (s >= g)
                break;
        }
    }
    if (found.empty())
        throw EListError("List index out of bounds (0)");
    std::stable_sort(found.begin(), found.end(),
                     [](const TCandidate& a, const TCandidate& b) { return a.Score > b.Score; });
    const int pw = Pattern->GetWidth(), ph = Pattern->GetHeight();
    const TCandidate& best = found.front();
    Rect = ::Rect(best.X, best.Y, best.X + pw + best.S, best.Y + ph + best.S);
    for (const TCandidate& c : found)
        Outline(Bitmap, c.X, c.Y, c.X + pw + c.S, c.Y + ph + c.S);
}

}  // namespace Kestrixproc
