// Window filters under extreme parameters and degenerate images: nothing is read or
// written outside the images, and nothing hangs.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>

#include "core/bitmap.h"
#include "proc/rankfilters.h"

using namespace Kestrixproc;

namespace {

std::unique_ptr<TKXBitmap> Img(int w, int h, TKXPixelFormat pf)
{
    auto b = std::make_unique<TKXBitmap>(w, h, pf);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b->GetScanLine(y);
        for (int i = 0; i < b->GetRowLen(); ++i)
            row[i] = uint8_t(i * 37 + y * 11);
    }
    return b;
}

}  // namespace

TEST(HostileRankFilters, ExtremeParametersOnSmallImages)
{
    const int ints[] = {INT_MIN, -1, 0, 1, 2, 3, 4, 109, INT_MAX};
    for (auto [w, h] : {std::pair{1, 1}, std::pair{2, 1}, std::pair{1, 7}, std::pair{6, 5}}) {
        for (int ws : ints) {
            for (int type : {-1, 0, 1, 2, 3, 4}) {
                auto b = Img(w, h, kx24RGB);
                _MorphFilter(b.get(), ws, type, INT_MIN, INT_MIN, INT_MAX, INT_MAX, {}, nullptr);
                _MorphFilter(b.get(), ws, type, 3, 3, 1, 1, {}, nullptr);
            }
            for (int op = 0; op <= 5; ++op) {
                auto b = Img(w, h, kx1g);
                KXmorph1bit(b.get(), op == 5 ? INT_MAX : 2, op, ws, op % 2 == 0, {}, nullptr);
            }
            auto b = Img(w, h, kx24RGB);
            for (int v : ints)
                for (int t = 0; t < 3; ++t)
                    _KXMedianFilter(b.get(), ws, v == INT_MAX ? 3 : v, v, v, v, v, TKXMedFilType(t), {}, nullptr);
            _KXWallisFilter(b.get(), ws, ws, ws, ws, ws, ws, ws, ws & 1, {}, nullptr);
            _KXWallisFilter(b.get(), 50, 50, 50, 50, 1e308, 50, ws, false, {}, nullptr);
        }
        // Wrong formats are left alone.
        auto g = Img(w, h, kx8g);
        const std::string before(reinterpret_cast<const char*>(g->GetScanLine(0)), size_t(w));
        _MorphFilter(g.get(), 1, 0, 0, 0, w, h, {}, nullptr);
        _KXMedianFilter(g.get(), 3, 3, 50, 10, 50, 50, mfMedianFilter, {}, nullptr);
        _KXWallisFilter(g.get(), 3, 3, 50, 50, 1, 50, 50, false, {}, nullptr);
        KXmorph1bit(g.get(), 1, 1, 3, true, {}, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(g->GetScanLine(0)), size_t(w)), before);
    }
    _MorphFilter(nullptr, 1, 0, 0, 0, 1, 1, {}, nullptr);
    KXmorph1bit(nullptr, 1, 1, 1, true, {}, nullptr);
    _KXMedianFilter(nullptr, 3, 3, 0, 0, 0, 0, mfSharpen, {}, nullptr);
    _KXWallisFilter(nullptr, 3, 3, 0, 0, 0, 0, 0, true, {}, nullptr);
}
