// The radial stretch: each channel samples along the radius through a cubic polynomial,
// which corrects barrel and pincushion distortion and, per channel, lateral colour.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "proc/geometry.h"
#include "proc/geometry_rows.h"

namespace Kestrixproc {

void _KXRadialStretch(TKXBitmap* Bitmap, double aRed, double bRed, double cRed, double dRed, double aGreen,
                      double bGreen, double cGreen, double dGreen, double aBlue, double bBlue, double cBlue,
                      double dBlue, const TKXProgressEvent& OnProgress, TObject* Sender)
{
    if (!Bitmap || Bitmap->GetPixelFormat() != kx24RGB || Bitmap->IsEmpty())
        return;
    const geometry::TAllRows src(Bitmap);
    if (src.W <= 0)
        return;
    const int W = src.W, H = src.H;
    const int cx = W / 2, cy = H / 2;
    const double r0 = std::min(W, H) / 2.0;
    // Channels in memory order: blue, green, red.
    const double coef[3][4] = {{aBlue, bBlue, cBlue, dBlue}, {aGreen, bGreen, cGreen, dGreen}, {aRed, bRed, cRed, dRed}};
    auto result = geometry::MemoryImage(W, H, kx24RGB, nullptr);
    for (int i = 0; i < 3; ++i) {
        const double a = coef[i][0], b = coef[i][1], c = coef[i][2], d = coef[i][3];
        for (int y = 0; y < H; ++y) {
            uint8_t* out = result->GetScanLine(y);
            const int dy = y - cy;
            for (int x = 0; x < W; ++x) {
                const int dx = x - cx;
                const double r = std::sqrt(double(dx) * dx + double(dy) * dy) / r0;
                const double f = ((a * r + b) * r + c) * r + d;
                // A factor that is NaN or runs the point off any image samples nothing.
                const int64_t sx = geometry::RoundSat(dx * f) + cx, sy = geometry::RoundSat(dy * f) + cy;
                uint8_t v = 0;
                if (std::isfinite(f) && sx >= 0 && sx < W && sy >= 0 && sy < H)
                    v = src.Rows[size_t(sy)][sx * 3 + i];
                out[x * 3 + i] = v;
            }
            if (OnProgress)
                OnProgress(Sender, static_cast<int>((int64_t(i) * H + y) * 100 / (3 * int64_t(H))));
        }
    }
    Bitmap->TakeImage(result.get());
}

}  // namespace Kestrixproc
