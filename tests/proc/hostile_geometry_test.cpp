// Hostile numbers for the geometry and the corrections, run under the address and
// undefined-behaviour sanitizers: NaN, infinite and huge angles, sizes, rectangles and
// coefficients never crash, never read or write outside an image, and leave sane sizes.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "core/bitmap.h"
#include "kestrixproc_support.h"
#include "proc/corrections.h"
#include "proc/geometry.h"
#include "proc/kestrixproc.h"

using namespace Kestrixproc;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const double kAngles[] = {kNaN, kInf, -kInf, 1e300, -1e300, 9.2e18, -9.3e18, 1e15 + 0.5, 4.9e-324, -0.0,
                          45, -45, 45.0005, 135, -135, 225, 1e-9, 359.9999};

}  // namespace

TEST(HostileGeometry, AnglesOfEveryKind)
{
    for (TKXPixelFormat pf : {kx24RGB, kx1g, kx8g, kx8p, kx48RGB, kx32f}) {
        for (int w : {1, 2, 9}) {
            kxproctest::Img src = kxproctest::Make(w, 3, pf, 7);
            for (double a : kAngles) {
                for (int mode = 0; mode < 3; ++mode) {
                    KXSetRotMode(mode);
                    kxproctest::Img b = kxproctest::Copy(src.get());
                    _RotateEx(b.get(), a, true, TRGB{1, 2, 3}, {}, nullptr);
                    EXPECT_LE(b->GetWidth(), 20) << a;
                    EXPECT_EQ(b->GetPixelFormat(), pf);
                    kxproctest::Img q = kxproctest::Copy(src.get());
                    _KXQRotate(q.get(), a, clRed, kxrBicubic, {}, nullptr, 2);
                    _KXQRotate8(q.get(), a, 300, kxrBilinear, 2);
                    kxproctest::Img n = kxproctest::Copy(src.get());
                    TProgressRec progress;
                    _rotate1bitEx(n.get(), a, 1, progress);
                    _rotate8bit(n.get(), a, 4);
                    EXPECT_LE(n->GetWidth(), 20) << a;
                }
            }
        }
    }
    KXSetRotMode(0);
    kxproctest::Img src = kxproctest::Make(12, 9, kx24RGB, 1);
    src->GetAlphaChannel()->Fill(200);
    for (double a : kAngles)
        for (int aa = 0; aa < 3; ++aa) {
            kxproctest::Img b = kxproctest::Copy(src.get());
            TKestrixProc proc;
            proc.SetAttachedKXBitmap(b.get());
            proc.Rotate(a, aa > 0, TKXAntialiasMode(aa), -1);
            ASSERT_LE(b->GetWidth(), 40);
            ASSERT_EQ(b->GetAlphaChannel()->GetWidth(), b->GetWidth());
        }
}

TEST(HostileGeometry, SizesRectanglesAndCoefficients)
{
    kxproctest::Img b = kxproctest::Make(10, 8, kx24RGB, 2);
    TKestrixProc proc;
    proc.SetAttachedKXBitmap(b.get());
    const int edges[] = {INT_MIN, -1, 0, 5, 9, 10, INT_MAX};
    for (int x1 : edges)
        for (int y2 : edges) {
            kxproctest::Img c = kxproctest::Copy(b.get());
            TKestrixProc p;
            p.SetAttachedKXBitmap(c.get());
            p.Crop(x1, x1, y2, y2);
            ASSERT_LE(c->GetWidth(), 10);
            _HistEqualize(b.get(), {1, 2, 3}, {0, 0, 0}, x1, x1, y2, y2, {}, nullptr);
            _HistAutoEqualize(b.get(), x1, y2, y2, x1, {}, nullptr);
        }
    for (int s : {INT_MIN, -1}) {
        proc.ImageResize(s, 3, kxhRight, kxvBottom);
        EXPECT_EQ(b->GetWidth(), 10);
    }
    // A canvas the image record refuses raises; the image stays.
    EXPECT_THROW(proc.ImageResize(INT_MAX, 3, kxhRight, kxvBottom), std::exception);
    EXPECT_EQ(b->GetWidth(), 10);
    EXPECT_THROW(proc.MakeTile(INT_MAX, INT_MAX), std::exception);
    EXPECT_EQ(b->GetWidth(), 10);
    proc.AutoCrop(INT_MIN, TRGB{0, 0, 0});
    proc.AutoCrop(INT_MAX, TRGB{0, 0, 0});
    for (double v : {kNaN, kInf, -kInf, 1e300, -1e300}) {
        proc.RadialStretch(v, 0, 1, v, 0, v, 0, 1, 1e300, -1e300, 0, 0.5);
        proc.WhiteBalance_coef(v, 1, -v);
        proc.Contrast2(v);
        proc.AdjustLumSatHistogram(v, -v);
        ASSERT_GE(b->GetWidth(), 1);
    }
    proc.WhiteBalance_WhiteAt(INT_MIN, INT_MAX);
    proc.WhiteBalance_WhiteAt(INT_MAX, 0);
}
