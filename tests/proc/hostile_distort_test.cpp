// Bump mapping, lens and wave with parameters at the ends of their ranges, on tiny images
// and other formats: no read or write outside the images, no hang.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>

#include "core/bitmap.h"
#include "proc/distort.h"

using namespace Kestrixproc;

TEST(HostileDistort, ExtremeParameters)
{
    const int ints[] = {INT_MIN, -7, -1, 0, 1, 2, 100, INT_MAX};
    const double reals[] = {-INFINITY, -1e300, 0, 1, 1.7, 1e300, INFINITY, NAN};
    TProgressRec p;
    for (auto [w, h] : {std::pair{1, 1}, std::pair{2, 1}, std::pair{1, 5}, std::pair{7, 4}}) {
        auto b = std::make_unique<TKXBitmap>(w, h, kx24RGB);
        b->Fill(0x404040);
        for (int a : ints)
            for (int c : ints) {
                _BumpMapping(b.get(), a, c, a, c, a, TRGB{1, 2, 3}, a, c, c, a, p);
                _BumpMapping(b.get(), a, c, c, a, 50, TRGB{1, 2, 3}, INT_MIN, INT_MIN, INT_MAX, INT_MAX, p);
                _wave(b.get(), a, c, a, a & 1, p);
                _wave(b.get(), c, a, c, true, p);
                for (double r : reals)
                    _lens(b.get(), a, c, c, a, r, p);
            }
        auto g = std::make_unique<TKXBitmap>(w, h, kx8g);
        _wave(g.get(), 3, 3, 0, false, p);
        _lens(g.get(), 0, 0, 5, 5, 2, p);
        _BumpMapping(g.get(), 0, 0, 5, 5, 0, TRGB{}, 0, 0, w, h, p);
    }
    _wave(nullptr, 1, 1, 0, false, p);
    _lens(nullptr, 0, 0, 1, 1, 2, p);
}
