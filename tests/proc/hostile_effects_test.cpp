// Shadows, rounded corners, painting, blur, sharpening and red-eye removal given extreme
// radii, sizes, offsets and rectangles, empty and one-pixel images: they stay inside their
// buffers, end promptly and leave the image alone where nothing sensible can be done.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/kxfuncs.h"
#include "kestrixproc_support.h"
#include "proc/gaussblur.h"
#include "proc/kestrixproc.h"
#include "proc/shadows.h"

using namespace Kestrixproc;
using kxproctest::Dump;
using kxproctest::Make;

namespace {

using TWork = std::function<void(TKXBitmap*)>;

struct Named {
    const char* name;
    TWork run;
};

// Every routine with hostile arguments; each must leave a valid image behind.
std::vector<Named> HostileCalls()
{
    const double nan = std::nan("");
    return {
        {"blur huge radius", [](TKXBitmap* b) { _KXGBlur(b, 1e300, nullptr, nullptr); }},
        {"blur nan", [nan](TKXBitmap* b) { _KXGBlur(b, nan, nullptr, nullptr); }},
        {"blur rect off image", [](TKXBitmap* b) { _KXGBlurRect8(b, INT_MIN, INT_MIN, INT_MAX, INT_MAX, 3); }},
        {"sharpen huge size",
             [](TKXBitmap* b) { _Sharpen(b, INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MAX, INT_MAX, nullptr, nullptr); }},
        {"sharpen negative",
             [](TKXBitmap* b) { _Sharpen(b, 0, 0, INT_MAX, INT_MAX, INT_MIN, INT_MIN, nullptr, nullptr); }},
        {"sharpen empty rect", [](TKXBitmap* b) { _Sharpen(b, 5, 5, 2, 2, 10, 3, nullptr, nullptr); }},
        {"red eyes off image",
             [](TKXBitmap* b) { _KXRemoveRedEyes(b, INT_MIN, INT_MIN, INT_MAX, INT_MAX, nullptr, nullptr); }},
        {"red eyes beyond",
             [](TKXBitmap* b) { _KXRemoveRedEyes(b, INT_MAX - 1, INT_MAX - 1, INT_MAX, INT_MAX, nullptr, nullptr); }},
        {"soft shadow huge offsets",
             [](TKXBitmap* b) { _KXAddSoftShadow(b, 2, INT_MIN, INT_MAX, false, TRGB{}, nullptr, nullptr); }},
        {"soft shadow grow refused",
             [](TKXBitmap* b) { _KXAddSoftShadow(b, 1e12, 0, 0, true, TRGB{}, nullptr, nullptr); }},
        {"soft shadow infinite",
             [](TKXBitmap* b) { _KXAddSoftShadow(b, INFINITY, 1, 1, true, TRGB{}, nullptr, nullptr); }},
        {"soft shadow nan", [nan](TKXBitmap* b) { _KXAddSoftShadow(b, nan, 3, 3, true, TRGB{}, nullptr, nullptr); }},
        {"inner shadow huge offsets",
             [](TKXBitmap* b) { _KXAddInnerShadow(b, 2, INT_MAX, INT_MIN, TRGB{}, nullptr, nullptr); }},
        {"inner shadow huge radius", [](TKXBitmap* b) { _KXAddInnerShadow(b, 1e15, 0, 0, TRGB{}, nullptr, nullptr); }},
        {"rect shadow off image",
             [](TKXBitmap* b) { _KXAddSoftShadowRect(b, 2, 3, 3, INT_MIN, INT_MIN, INT_MAX, INT_MAX); }},
        {"rect shadow far away",
             [](TKXBitmap* b) { _KXAddSoftShadowRect(b, 0, INT_MAX, INT_MIN, INT_MAX, INT_MAX, INT_MAX, INT_MAX); }},
        {"rect shadow huge radius", [](TKXBitmap* b) { _KXAddSoftShadowRect(b, 1e300, 0, 0, 1, 1, 2, 2); }},
        {"rect shadow nan", [nan](TKXBitmap* b) { _KXAddSoftShadowRect(b, nan, 0, 0, 0, 0, 3, 3); }},
        {"stamps huge size",
             [](TKXBitmap* b) { _KXAddSoftShadowRect2(b, INT_MAX, 100, 0, 0, 0, 0, INT_MAX, INT_MAX); }},
        {"stamps huge offsets",
             [](TKXBitmap* b) {
                 _KXAddSoftShadowRect2(b, 8, 100, INT_MAX, INT_MIN, INT_MIN, INT_MIN, INT_MAX, INT_MAX);
             }},
        {"stamps far beyond 100 %", [](TKXBitmap* b) { _KXAddSoftShadowRect2(b, 9, 1e9, 2, 2, 1, 1, 6, 6); }},
        {"stamps nan amount", [nan](TKXBitmap* b) { _KXAddSoftShadowRect2(b, 9, nan, 2, 2, 1, 1, 6, 6); }},
        {"round huge radii", [](TKXBitmap* b) { _KXRoundImage(b, INT_MAX, INT_MAX, nullptr, nullptr); }},
        {"round negative", [](TKXBitmap* b) { _KXRoundImage(b, INT_MIN, 5, nullptr, nullptr); }},
        {"marks off image",
             [](TKXBitmap* b) {
                 _PaintMark(b, INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MAX, TRGB{}, nullptr, nullptr);
             }},
        {"marks negative gap", [](TKXBitmap* b) { _PaintMark(b, -5, -5, 3, 3, INT_MIN, TRGB{}, nullptr, nullptr); }},
        {"fill off image",
             [](TKXBitmap* b) { _Fill(b, INT_MIN, INT_MIN, INT_MAX, INT_MAX, TRGB{}, nullptr, nullptr); }},
        {"fill inverted", [](TKXBitmap* b) { _Fill(b, INT_MAX, INT_MAX, INT_MIN, INT_MIN, TRGB{}, nullptr, nullptr); }},
    };
}

}  // namespace

TEST(HostileEffects, ExtremeArgumentsOnSmallImages)
{
    struct Shape {
        int w, h;
        TKXPixelFormat pf;
    } shapes[] = {{1, 1, kx24RGB}, {1, 1, kx8g}, {7, 1, kx24RGB}, {1, 6, kx8g}, {9, 7, kx24RGB}, {9, 7, kx1g},
                  {3, 3, kx48RGB}, {5, 4, kx8p}};
    for (const Shape& s : shapes)
        for (const Named& call : HostileCalls()) {
            auto b = Make(s.w, s.h, s.pf);
            call.run(b.get());
            // Still a readable image of a sane size.
            EXPECT_GE(b->GetWidth(), s.w) << call.name;
            EXPECT_LE(b->GetWidth(), s.w + 64) << call.name;
            (void)Dump(b.get());
        }
}

TEST(HostileEffects, EmptyImagesAndAlphaLayersAreLeftAlone)
{
    for (const Named& call : HostileCalls()) {
        TKXBitmap empty;
        call.run(&empty);
        EXPECT_TRUE(empty.IsEmpty()) << call.name;
        EXPECT_FALSE(empty.GetHasAlphaChannel()) << call.name;
        call.run(nullptr);
        // An alpha layer has no alpha layer of its own.
        TKXBitmap alpha(4, 3, kxMemory);
        call.run(&alpha);
        EXPECT_EQ(alpha.GetWidth(), 4) << call.name;
    }
    TKXBitmap empty;
    EXPECT_EQ(_KXAddSoftShadowRect(&empty, 0, 2, 1, 0, 0, 5, 5), 14);
}

TEST(HostileEffects, RefusedGrowthLeavesTheImageUnchanged)
{
    for (double radius : {1e12, double(INFINITY)}) {
        auto b = Make(6, 5, kx24RGB);
        b->GetAlphaChannel()->FillRect(0, 0, 5, 0, 0);
        const std::string before = kxproctest::Copy(b.get()) ? Dump(b.get()) : "";
        _KXAddSoftShadow(b.get(), radius, 0, 0, true, TRGB{}, nullptr, nullptr);
        EXPECT_EQ(Dump(b.get()), before) << radius;
    }
    auto b = Make(6, 5, kx24RGB);
    const std::string before = Dump(b.get());
    _KXAddInnerShadow(b.get(), 2, INT_MAX, 0, CreateRGB(255, 255, 255), nullptr, nullptr);
    EXPECT_EQ(Dump(b.get()), before);
}

TEST(HostileEffects, ComponentMethodsWithoutAnImageOrWithBadArguments)
{
    TKestrixProc empty;
    empty.AddSoftShadow(3, 2, 2, true, 0);
    empty.AddInnerShadow(3, 2, 2, 0);
    empty.RoundImage(5, 5);
    empty.PaintMark(2, TRGB{});
    empty.PaintPenMarker(0, 0, 9, 0, 0, 255);
    empty.Fill(TRGB{});
    empty.Blur(2);
    empty.Sharpen(10, 3);
    empty.RemoveRedEyes();
    EXPECT_TRUE(empty.GetKXBitmap()->IsEmpty());

    kxproctest::TProbe proc;
    auto img = Make(5, 4, kx24RGB);
    proc.SetKXBitmap(img.get());
    proc.PaintPenMarker(2, 2, INT_MAX, 0, 0, 255);
    proc.PaintPenMarker(INT_MIN, INT_MAX, 5, 0, 0, 255);
    proc.PaintPenMarker(1, 1, INT_MIN, 0, 0, INT_MIN);
    proc.Blur(-1);
    proc.Sharpen(INT_MAX, INT_MAX);
    proc.RoundImage(INT_MAX, 1);
    proc.AddSoftShadow(1e300, INT_MAX, INT_MIN, true, 0);
    EXPECT_EQ(img->GetWidth(), 5);
    // Every pixel is painted: the whole image lies within the huge pen.
    auto fresh = Make(5, 4, kx24RGB);
    proc.SetKXBitmap(fresh.get());
    proc.PaintPenMarker(2, 2, INT_MAX, RGB2TColor(1, 2, 3), 0, 255);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(fresh->GetPixels_kx24RGB(x, y), CreateRGB(1, 2, 3)) << x << ',' << y;
}
