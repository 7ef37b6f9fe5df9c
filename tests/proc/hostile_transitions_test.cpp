// Every transition type on tiny and odd frame sizes at the edge progress values, the
// routines on empty and strange frames, and engine sizes the limits refuse.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>

#include "core/bitmap.h"
#include "core/coredefs.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "proc/transition_routines.h"
#include "proc/transitions.h"
#include "transitions_support.h"

using namespace Kxxtratransitions;
using kxtranstest::NoiseBitmap;

TEST(HostileTransitions, EveryTypeOnSmallFrames)
{
    const int sizes[][2] = {{1, 1}, {2, 2}, {7, 5}, {44, 30}, {30, 44}, {61, 37}};
    TKXBitmap image(13, 9, kx24RGB);
    TBitmap out;
    for (const auto& s : sizes) {
        auto src = NoiseBitmap(s[0], s[1], 1), tgt = NoiseBitmap(s[0], s[1], 2);
        for (int t = 0; t < kxTransitionTypeCount; ++t) {
            TKXTransitionEffects e(nullptr);
            e.SetTransition(TKXTransitionType(t));
            e.SetImage(&image);
            e.SetStartRect(Rect(-5, -5, 40, 3));
            e.SetEndRect(Rect(12, 8, -100, 2000));
            e.PrepareBitmap(src.get(), tgt.get());
            for (int permille : {0, 1, 5, 500, 999, 1000}) {
                e.CreateBitmapFrame(permille, &out);
                if (t != kxttNone) {
                    ASSERT_EQ(out.GetWidth(), s[0]) << t;
                }
            }
        }
    }
}

TEST(HostileTransitions, PanZoomRectanglesFarOutsideTheImage)
{
    TKXBitmap image(13, 9, kx24RGB);
    auto src = NoiseBitmap(17, 11, 1);
    TBitmap out;
    const TRect rects[] = {Rect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX), Rect(INT32_MAX, 0, INT32_MIN, 9),
                           Rect(12, 8, 14, 10), Rect(-1, -1, 0, 0), Rect(5, 3, 5, 3), Rect(0, 0, 13, 9)};
    for (const TRect& a : rects)
        for (const TRect& b : rects) {
            TKXTransitionEffects e(nullptr);
            e.SetTransition(kxttPanZoom);
            e.SetImage(&image);
            e.SetStartRect(a);
            e.SetEndRect(b);
            e.PrepareBitmap(src.get(), src.get());
            for (int permille : {0, 333, 1000}) {
                e.CreateBitmapFrame(permille, &out);
                ASSERT_EQ(out.GetWidth(), 17);
            }
        }
}

TEST(HostileTransitions, RoutinesOnOddFramesAndCanvases)
{
    auto next = NoiseBitmap(9, 4, 3);
    auto canvas = NoiseBitmap(9, 4, 4);
    TCanvas* c = canvas->GetCanvas();
    c->SetStretchMode(smHalftone);
    const TRect frames[] = {Rect(0, 0, 0, 0), Rect(0, 0, -5, 3), Rect(0, 0, 9, 4), Rect(0, 0, 2000, 1),
                            Rect(0, 0, 1, 3000), Rect(-7, -7, 9, 4)};
    for (int row = 30; row < kxTransitionListCount; ++row)
        for (const TRect& r : frames)
            for (int p : {-3, 0, 1, 50, 100, 250})
                KXTransitionList[row].Proc(c, nullptr, next.get(), r, 1, p);
    // A target smaller than the frame, and none at all.
    auto tiny = NoiseBitmap(1, 1, 5);
    for (int row = 30; row < kxTransitionListCount; ++row) {
        KXTransitionList[row].Proc(c, nullptr, tiny.get(), Rect(0, 0, 9, 4), 1, 60);
        KXTransitionList[row].Proc(c, nullptr, nullptr, Rect(0, 0, 9, 4), 1, 60);
    }
    EXPECT_FALSE(c->HasClip());
    MirrorCopyRect(c, Rect(8, 0, -3, 4), next.get(), Rect(-10, -10, 40, 40), true, true);
}

TEST(HostileTransitions, RefusedSizesAndMismatchedBitmaps)
{
    TKXTransitionEffects e(nullptr);
    e.SetTransition(kxttCrossDissolve);
    // Beyond the image limit: an empty frame, nothing allocated.
    const int64_t old = kxgMaxImageBytes;
    kxgMaxImageBytes = 1 << 20;
    e.SetSizes(2000, 2000);
    kxgMaxImageBytes = old;
    EXPECT_EQ(e.GetWidth(), 0);
    TBitmap out;
    e.CreateBitmapFrame(500, &out);
    EXPECT_TRUE(out.Empty());
    e.SetSizes(-4, 7);
    EXPECT_EQ(e.GetWidth(), 0);
    e.SetSizes(1 << 25, 1);  // one side beyond the frame limit
    EXPECT_EQ(e.GetWidth(), 0);
    e.Run(false);
    EXPECT_FALSE(e.GetRunning());

    // A target of another size and format is made to fit.
    auto src = NoiseBitmap(20, 10, 1);
    TBitmap tgt;
    tgt.SetPixelFormat(pf8bit);
    tgt.SetSize(3, 50);
    for (int t : {int(kxttCrossDissolve), int(kxttMoveDownUp1), int(kxttBarsLeftThenRight), int(kxttPanZoom)}) {
        e.SetTransition(TKXTransitionType(t));
        e.PrepareBitmap(src.get(), &tgt);
        e.CreateBitmapFrame(700, &out);
        EXPECT_EQ(out.GetWidth(), 20);
        EXPECT_EQ(out.GetHeight(), 10);
    }
    e.PrepareBitmap(nullptr, nullptr);
    e.CreateBitmapFrame(700, &out);
    EXPECT_TRUE(out.Empty());
    // A caller resizing the engine's bitmaps behind its back leaves nothing to draw.
    e.SetTransition(kxttRandomBoxes);
    e.PrepareBitmap(src.get(), src.get());
    e.GetTarget()->SetSize(2, 2);
    e.CreateBitmapFrame(800, &out);
    EXPECT_EQ(out.GetWidth(), 20);
}
