#include "proc/gaussblur.h"

#include <algorithm>
#include <cmath>

#include "core/bitmap.h"
#include "proc/resample_rows.h"

namespace Kestrixproc {

bool KXGaussKernel(double Radius, std::vector<uint32_t>& Weights, int& n)
{
    if (!std::isfinite(Radius) || !(Radius > 0))
        return false;
    double g[201];
    double sum = 0;
    for (int i = -100; i <= 100; ++i) {
        const double t = i / Radius;
        g[i + 100] = std::exp(-(t * t) / 2);
        sum += g[i + 100];
    }
    // g(0) is 1, so sum >= 1 and every weight lies in 0..65536.
    uint32_t w[201];
    for (int i = 0; i < 201; ++i)
        w[i] = static_cast<uint32_t>(std::nearbyint(g[i] * 65536.0 / sum));
    n = 1;
    for (int k = 100; k >= 2; --k)
        if (w[100 + k] != 0 || w[100 - k] != 0) {
            n = k;
            break;
        }
    Weights.assign(w + 100 - n, w + 100 + n + 1);
    return true;
}

void KXGaussBlurLine(uint8_t* Line, int Count, int Stride, const std::vector<uint32_t>& Weights, int n,
                     std::vector<uint8_t>& Work)
{
    if (Count <= 0 || Weights.size() != size_t(2 * n + 1))
        return;
    Work.resize(size_t(Count));
    const int64_t last = Count - 1;
    for (int64_t x = 0; x < Count; ++x) {
        uint32_t s = 32768;
        for (int j = -n; j <= n; ++j) {
            const int64_t p = std::clamp<int64_t>(x + j, 0, last);
            s += Weights[size_t(j + n)] * Line[p * Stride];
        }
        Work[size_t(x)] = static_cast<uint8_t>(s >> 16);
    }
    for (int64_t x = 0; x < Count; ++x)
        Line[x * Stride] = Work[size_t(x)];
}

void _KXGBlurRect8(TKXBitmap* Bitmap, int x1, int y1, int x2, int y2, double Radius)
{
    if (!Bitmap || Bitmap->IsEmpty() || Bitmap->GetPixelFormat() != kx8g)
        return;
    std::vector<uint32_t> w;
    int n = 0;
    if (!KXGaussKernel(Radius, w, n))
        return;
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, Bitmap->GetWidth() - 1);
    y2 = std::min(y2, Bitmap->GetHeight() - 1);
    if (x1 > x2 || y1 > y2)
        return;
    detail::TAccessScope readWrite(Bitmap, kxdReadWrite);
    const int cw = x2 - x1 + 1, ch = y2 - y1 + 1;
    std::vector<uint8_t> work, column(size_t(ch), 0);
    for (int y = y1; y <= y2; ++y)
        KXGaussBlurLine(Bitmap->GetScanLine(y) + x1, cw, 1, w, n, work);
    // Columns gathered through GetScanLine, which holds only one row of a file-kept image.
    for (int x = x1; x <= x2; ++x) {
        for (int y = y1; y <= y2; ++y)
            column[size_t(y - y1)] = Bitmap->GetScanLine(y)[x];
        KXGaussBlurLine(column.data(), ch, 1, w, n, work);
        for (int y = y1; y <= y2; ++y)
            Bitmap->GetScanLine(y)[x] = column[size_t(y - y1)];
    }
}

}  // namespace Kestrixproc
