// The processing component's method rows: each against its free worker run by hand on a
// copy converted the same way, with its undo caption, its format and its finishing; the
// analysis methods, the colour-count edge cases and the resample sizes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/coredefs.h"
#include "kestrixproc_support.h"
#include "platform/bitmap.h"
#include "proc/channels.h"
#include "proc/histogram.h"
#include "proc/kestrixproc.h"
#include "proc/merge.h"
#include "proc/quantizer.h"
#include "proc/reduce.h"
#include "proc/resample.h"

using namespace kxproctest;
using namespace Kestrixproc;

namespace {

TProgressRec NoProgress()
{
    return {};
}

const TRGB kDown{70, 90, 110}, kUp{160, 170, 180}, kDownVal{1, 2, 3}, kUpVal{250, 240, 230};

TBitmap* MergeSource()
{
    static TBitmap b;
    if (b.Empty())
        FillBitmap(b, 5, 3, pf24bit, 9);
    return &b;
}

TKXBitmap* MergeSourceKX()
{
    static Img b = Make(11, 4, kx24RGB, 9);
    return b.get();
}

struct MethodCase {
    const char* Name;
    TKXPixelFormat Start;
    TKXPixelFormat Work;  // the format the component converts to before working
    const char* Caption;
    bool Whole;  // whole-image methods save their snapshot after the conversion
    int Finishes;
    std::function<void(TKestrixProc&)> Via;
    std::function<void(TKXBitmap*)> Direct;
};

const std::vector<MethodCase>& Cases()
{
    static const std::vector<MethodCase> cases = {
        {"DisposeChannels", kx48RGB, kx24RGB, "DisposeChannels", false, 1,
         [](TKestrixProc& p) { p.DisposeChannels("rGb"); },
         [](TKXBitmap* b) { _DisposeChannels(b, "RGB", {}, nullptr); }},
        {"ShiftChannel", kx48RGB, kx24RGB, "ShiftChannel", false, 1, [](TKestrixProc& p) { p.ShiftChannel(2, -1, 1, 7); },
         [](TKXBitmap* b) { KXShift(b, 2, -1, 1, 7, {}, nullptr); }},
        {"ConvertToGray", kx24RGB, kx24RGB, "ConvertToGray", false, 1, [](TKestrixProc& p) { p.ConvertToGray(); },
         [](TKXBitmap* b) { _ConvertToGray(b, 0, 0, b->GetWidth(), b->GetHeight(), {}, nullptr); }},
        {"ConvertToGray leaves other formats", kxCMYK, kxCMYK, "ConvertToGray", false, 1,
         [](TKestrixProc& p) { p.ConvertToGray(); }, [](TKXBitmap*) {}},
        {"Negative of any format", kx16g, kx16g, "Negative", false, 1, [](TKestrixProc& p) { p.Negative(); },
         [](TKXBitmap* b) { _Negative(b, 0, 0, b->GetWidth(), b->GetHeight(), {}, nullptr); }},
        {"ConvertTo palette", kx48RGB, kx24RGB, "ConvertTo 16", true, 1,
         [](TKestrixProc& p) { p.ConvertTo(16, kxOrdered); },
         [](TKXBitmap* b) { _ConvertToEx(b, 16, nullptr, 0, {}, nullptr); }},
        {"ConvertTo 2 with threshold", kx24RGB, kx24RGB, "ConvertTo 2", true, 1,
         [](TKestrixProc& p) { p.ConvertTo(2, kxThreshold); },
         [](TKXBitmap* b) {
             auto r = NoProgress();
             _ConvertToBWThreshold(b, -1, r);
         }},
        {"ConvertTo -7 ordered", kx24RGB, kx24RGB, "ConvertTo -7", true, 1,
         [](TKestrixProc& p) { p.ConvertTo(-7, kxOrdered); },
         [](TKXBitmap* b) {
             auto r = NoProgress();
             _ConvertToBWOrdered(b, r);
         }},
        {"ConvertTo above 1024 only finishes", kx8g, kx24RGB, "ConvertTo 2000", true, 1,
         [](TKestrixProc& p) { p.ConvertTo(2000, kxOrdered); }, [](TKXBitmap*) {}},
        {"ConvertToPalette", kx48RGB, kx24RGB, "ConvertToPalette", true, 1,
         [](TKestrixProc& p) {
             TRGB pal[8];
             p.ConvertToPalette(8, pal, 8, kxOrdered);
         },
         [](TKXBitmap* b) {
             TRGB pal[8];
             _ConvertToEx(b, 8, pal, 8, {}, nullptr);
         }},
        {"ConvertToBWOrdered", kx8g, kx24RGB, "ConvertToBWOrdered", true, 1, [](TKestrixProc& p) { p.ConvertToBWOrdered(); },
         [](TKXBitmap* b) {
             auto r = NoProgress();
             _ConvertToBWOrdered(b, r);
         }},
        {"ConvertToBWThreshold", kx8g, kx24RGB, "ConvertToBWThreshold 100", true, 1,
         [](TKestrixProc& p) { p.ConvertToBWThreshold(100); },
         [](TKXBitmap* b) {
             auto r = NoProgress();
             _ConvertToBWThreshold(b, 100, r);
         }},
        {"ConvertToBW_FloydSteinberg", kx8g, kx24RGB, "ConvertToBW_FloyedSteinberg", true, 1,
         [](TKestrixProc& p) { p.ConvertToBW_FloydSteinberg(); }, [](TKXBitmap* b) { _KXfsdither(b, {}, nullptr); }},
        {"ConvertTo24Bit", kx1g, kx1g, "ConvertTo24Bit", true, 1, [](TKestrixProc& p) { p.ConvertTo24Bit(); },
         [](TKXBitmap* b) {
             TKXBitmap copy;
             copy.Assign(b);
             auto r = NoProgress();
             _Conv1to24Ex(&copy, b, r);
         }},
        {"ConvertTo24Bit goes through kx1g", kx8g, kx1g, "ConvertTo24Bit", true, 1,
         [](TKestrixProc& p) { p.ConvertTo24Bit(); },
         [](TKXBitmap* b) {
             TKXBitmap copy;
             copy.Assign(b);
             auto r = NoProgress();
             _Conv1to24Ex(&copy, b, r);
         }},
        {"SetTransparentColors", kx24RGB, kx24RGB, "SetTransparentColors", false, 1,
         [](TKestrixProc& p) { p.SetTransparentColors(TRGB{0, 0, 0}, TRGB{128, 200, 150}, 33); },
         [](TKXBitmap* b) {
             _SetTransparentColors(b, 0, 0, b->GetWidth(), b->GetHeight(), TRGB{0, 0, 0}, TRGB{128, 200, 150}, 33,
                                   {}, nullptr);
         }},
        {"Resample", kx24RGB, kx24RGB, "Resample 9,-1", true, 2, [](TKestrixProc& p) { p.Resample(9, -1, rfTriangle); },
         [](TKXBitmap* b) {
             TKXBitmap d(9, 9 * b->GetHeight() / b->GetWidth(), kx24RGB);
             _KXResampleKXBitmap(b, &d, rfTriangle);
             b->Assign(&d);
         }},
        {"Resample of a 1-bit image", kx1g, kx1g, "Resample -3,4", true, 2,
         [](TKestrixProc& p) { p.Resample(-3, 4, rfLanczos3); },
         [](TKXBitmap* b) {
             TKXBitmap d(3, 4, kx1g);
             _KXResampleKXBitmap(b, &d, rfLanczos3);
             b->Assign(&d);
         }},
        {"MergeKXBitmap", kx48RGB, kx24RGB, "Merge 37", false, 1,
         [](TKestrixProc& p) { p.MergeKXBitmap(MergeSourceKX(), 37); },
         [](TKXBitmap* b) { _Merge(b, MergeSourceKX(), 37, 0, 0, b->GetWidth(), b->GetHeight()); }},
        {"Merge of a platform bitmap", kx24RGB, kx24RGB, "Merge -20", false, 2,
         [](TKestrixProc& p) { p.Merge(MergeSource(), -20); },
         [](TKXBitmap* b) {
             TKXBitmap wrap;
             wrap.EncapsulateTBitmap(MergeSource(), true);
             _Merge(b, &wrap, -20, 0, 0, b->GetWidth(), b->GetHeight());
         }},
        {"Threshold", kx8p, kx24RGB, "Threshold", false, 1, [](TKestrixProc& p) { p.Threshold(kDown, kUp, kDownVal, kUpVal); },
         [](TKXBitmap* b) { _Threshold(b, kDown, kUp, kDownVal, kUpVal, 0, 0, b->GetWidth(), b->GetHeight()); }},
        {"Threshold2", kx24RGB, kx24RGB, "Threshold2", false, 1,
         [](TKestrixProc& p) { p.Threshold2(40, 200, true, false, true); },
         [](TKXBitmap* b) { _Threshold2(b, 40, 200, true, false, true, 0, 0, b->GetWidth(), b->GetHeight()); }},
        {"CastColorRange", kx24RGB, kx24RGB, "CastColorRange", false, 1,
         [](TKestrixProc& p) { p.CastColorRange(kDown, kUp, kUpVal); },
         [](TKXBitmap* b) { _CastColorRange(b, kDown, kUp, kUpVal, 0, 0, b->GetWidth(), b->GetHeight()); }},
        {"CastColor", kx8g, kx24RGB, "CastColor", false, 1, [](TKestrixProc& p) { p.CastColor(3, 2, kUpVal, 120); },
         [](TKXBitmap* b) { KXCastColor(b, 3, 2, kUpVal, 120); }},
        {"CastAlpha", kx24RGB, kx24RGB, "CastAlpha", false, 1, [](TKestrixProc& p) { p.CastAlpha(3, 2, 77, 120); },
         [](TKXBitmap* b) { KXCastAlpha(b, 3, 2, 77, 120); }},
    };
    return cases;
}

class MethodRow : public ::testing::TestWithParam<size_t> {};

TEST_P(MethodRow, MatchesItsWorker)
{
    const MethodCase& c = Cases()[GetParam()];
    SCOPED_TRACE(c.Name);
    Img image = Make(7, 5, c.Start, 4);
    const Img original = Copy(image.get());
    TProbe proc;
    Events events;
    events.Hook(proc);
    proc.SetKXBitmap(image.get());
    c.Via(proc);

    Img expected = Copy(original.get());
    expected->SetPixelFormat(c.Work);
    c.Direct(expected.get());
    EXPECT_EQ(Dump(image.get()), Dump(expected.get()));
    EXPECT_EQ(events.Count("finish"), c.Finishes);
    ASSERT_FALSE(events.List.empty());
    EXPECT_EQ(events.List.back(), "finish");

    // The snapshot is the image as it was: before any conversion for the selection-aware
    // methods, after it for the whole-image ones.
    Img before = Copy(original.get());
    if (c.Whole)
        before->SetPixelFormat(c.Work);
    ASSERT_EQ(proc.GetUndoCount(), 1);
    EXPECT_EQ(proc.GetUndoCaptions(0), c.Caption);
    EXPECT_EQ(Dump(proc.UndoImage(0)), Dump(before.get()));
    proc.Undo();
    EXPECT_EQ(Dump(image.get()), Dump(before.get()));

    // Without AutoUndo nothing is saved and the result is the same.
    Img again = Copy(original.get());
    TKestrixProc quiet;
    quiet.SetKXBitmap(again.get());
    quiet.SetAutoUndo(false);
    c.Via(quiet);
    EXPECT_EQ(quiet.GetUndoCount(), 0);
    EXPECT_EQ(Dump(again.get()), Dump(expected.get()));
}

INSTANTIATE_TEST_SUITE_P(KestrixProc, MethodRow, ::testing::Range<size_t>(0, Cases().size()), [](const auto& info) {
    std::string n;
    for (const char* p = Cases()[info.param].Name; *p; ++p)
        n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n;
});

TEST(KestrixProcMethods, ConvertToPaletteFillsThePaletteOrDoesNothingAtAll)
{
    Img image = Make(6, 4, kx24RGB, 2);
    const std::string original = Dump(image.get());
    TKestrixProc proc;
    Events events;
    events.Hook(proc);
    proc.SetKXBitmap(image.get());
    TRGB pal[4] = {TRGB{9, 9, 9}, TRGB{9, 9, 9}, TRGB{9, 9, 9}, TRGB{9, 9, 9}};
    proc.ConvertToPalette(0, pal, 4, kxThreshold);
    EXPECT_TRUE(events.List.empty());
    EXPECT_EQ(proc.GetUndoCount(), 0);
    EXPECT_EQ(Dump(image.get()), original);

    proc.ConvertToPalette(2, pal, 4, kxThreshold);
    EXPECT_TRUE(pal[0] == (TRGB{0, 0, 0}));
    EXPECT_TRUE(pal[1] == (TRGB{255, 255, 255}));
    EXPECT_TRUE(pal[2] == (TRGB{9, 9, 9}));
    EXPECT_EQ(image->GetPixelFormat(), kx1g);
    EXPECT_EQ(events.Count("finish"), 1);

    // The palette of a reduction holds the colours the image now has.
    Img five = std::make_unique<TKXBitmap>(5, 2, kx24RGB);
    const TRGB colours[5] = {{1, 2, 3}, {50, 60, 70}, {200, 0, 0}, {0, 200, 0}, {7, 7, 250}};
    for (int x = 0; x < 5; ++x)
        for (int y = 0; y < 2; ++y)
            five->SetPixels_kx24RGB(x, y, colours[(x + y) % 5]);
    proc.SetKXBitmap(five.get());
    TRGB got[16] = {};
    proc.ConvertToPalette(16, got, 16, kxThreshold);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(got[i] == colours[i]) << i;
}

TEST(KestrixProcMethods, AnalysisConvertsButSavesAndUpdatesNothing)
{
    Img image = Make(6, 5, kx48RGB, 8);
    Img rgb = Copy(image.get());
    rgb->SetPixelFormat(kx24RGB);
    TKestrixProc proc;
    Events events;
    events.Hook(proc);
    proc.SetKXBitmap(image.get());

    for (int channel : {0, 2, 9}) {
        auto got = proc.GetRGBChannel(channel);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(Dump(got.get()), Dump(_GetRGBChannel(rgb.get(), channel, {}, nullptr).get())) << channel;
        got = proc.GetHSVChannel(channel);
        EXPECT_EQ(Dump(got.get()), Dump(_GetHSVChannel(rgb.get(), channel, {}, nullptr).get())) << channel;
    }
    EXPECT_EQ(image->GetPixelFormat(), kx24RGB);
    TKXBitmap r, g, b, er, eg, eb;
    proc.GetRGBChannelAll(&r, &g, nullptr);
    _GetRGBChannelAll(rgb.get(), &er, &eg, nullptr, {}, nullptr);
    EXPECT_EQ(Dump(&r), Dump(&er));
    EXPECT_EQ(Dump(&g), Dump(&eg));
    proc.GetHSVChannelAll(&r, &g, &b);
    _GetHSVChannelAll(rgb.get(), &er, &eg, &eb, {}, nullptr);
    EXPECT_EQ(Dump(&r), Dump(&er));
    EXPECT_EQ(Dump(&b), Dump(&eb));
    EXPECT_EQ(events.Count("finish"), 8);

    THistogram hist, want;
    proc.GetHistogram(&hist);
    _GetHistogram(rgb.get(), &want, 0, 0, 6, 5, nullptr);
    for (int i = 0; i < 256; ++i)
        EXPECT_TRUE(hist[i].R == want[i].R && hist[i].G == want[i].G && hist[i].B == want[i].B &&
                    hist[i].Gray == want[i].Gray)
            << i;
    EXPECT_EQ(proc.CalcImageNumColors(), _GetImageNumColors(rgb.get(), 0, 0, 6, 5));

    TRGB palette[8] = {}, wantPalette[8] = {};
    proc.CalcImagePalette(palette, 8, 8);
    { TKXQuantizer q(rgb.get(), wantPalette, 8, 8, -1, 0); }
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(palette[i] == wantPalette[i]) << i;

    EXPECT_EQ(Dump(image.get()), Dump(rgb.get()));
    EXPECT_EQ(proc.GetUndoCount(), 0);
    EXPECT_EQ(events.Count("finish"), 8);  // the histogram, count and palette do not finish
}

TEST(KestrixProcMethods, ColourCountsAndDominantColour)
{
    struct Case {
        const char* Name;
        TKXPixelFormat Format;
        int Set;  // 1-bit images: pixels set of 8; kx24RGB: pixels of colour A of 8
        int NumColors;
        double Share;
        TRGB Color;
    };
    const TRGB A{10, 20, 30}, B{40, 50, 60};
    const Case cases[] = {
        {"1-bit, equal counts give white", kx1g, 4, 2, 50, TRGB{255, 255, 255}},
        {"1-bit, all black still counts 2 colours", kx1g, 0, 2, 100, TRGB{0, 0, 0}},
        {"1-bit, more black", kx1g, 3, 2, 62.5, TRGB{0, 0, 0}},
        {"24-bit, the most frequent", kx24RGB, 5, 2, 62.5, A},
        {"24-bit, one colour", kx24RGB, 8, 1, 100, A},
        {"grey: no count, no dominant colour", kx8g, 0, 0, -1, TRGB{7, 7, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto image = std::make_unique<TKXBitmap>(4, 2, c.Format);
        for (int i = 0; i < 8; ++i) {
            const int x = i % 4, y = i / 4;
            if (c.Format == kx1g)
                image->SetPixels_kx1g(x, y, i < c.Set);
            else if (c.Format == kx24RGB)
                image->SetPixels_kx24RGB(x, y, i < c.Set ? A : B);
        }
        TKestrixProc proc;
        Events events;
        events.Hook(proc);
        proc.SetKXBitmap(image.get());
        EXPECT_EQ(proc.CalcImageNumColors(), c.NumColors);
        TRGB color{7, 7, 7};
        EXPECT_DOUBLE_EQ(proc.GetDominantColor(color), c.Share);
        EXPECT_TRUE(color == c.Color);
        EXPECT_EQ(events.Count("finish"), 1);  // the dominant colour finishes even when it has none
    }
}

TEST(KestrixProcMethods, ResampleToSizes)
{
    struct Case {
        int W, H, NewW, NewH;
        int ExpectW, ExpectH;  // 0: Dest untouched
    };
    const Case cases[] = {
        {200, 100, -1, 0, 200, 100},  {200, 100, -1, 50, 100, 50},   {200, 100, 300, -1, 300, 150},
        {200, 100, -300, 0, 300, 100}, {200, 100, -1, -1, 0, 0},      {200, 100, -5, -7, 0, 0},
        {1000, 1, 0, -1, 1000, 1},     {3, 1000, -1, 1, 1, 1},         {200, 100, 0, -40, 200, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.NewW) + "," + std::to_string(c.NewH));
        Img image = Make(c.W, c.H, kx24RGB);
        const std::string original = Dump(image.get());
        TKestrixProc proc;
        proc.SetKXBitmap(image.get());
        Img dest = Make(2, 2, kx8g);
        const std::string untouched = Dump(dest.get());
        proc.ResampleTo(dest.get(), c.NewW, c.NewH, rfFastLinear);
        if (c.ExpectW == 0) {
            EXPECT_EQ(Dump(dest.get()), untouched);
        } else {
            EXPECT_EQ(dest->GetWidth(), c.ExpectW);
            EXPECT_EQ(dest->GetHeight(), c.ExpectH);
            EXPECT_EQ(dest->GetPixelFormat(), kx24RGB);
        }
        // The arguments as given in the caption; the snapshot is taken either way (but never
        // of an image less than 2 pixels wide or high).
        const bool snapshot = c.W >= 2 && c.H >= 2;
        ASSERT_EQ(proc.GetUndoCount(), snapshot ? 1 : 0);
        if (snapshot) {
            EXPECT_EQ(proc.GetUndoCaptions(0), "Resample " + std::to_string(c.NewW) + "," + std::to_string(c.NewH));
        }
        EXPECT_EQ(Dump(image.get()), original);

        // In place, a refused size leaves the image as it was.
        proc.Resample(c.NewW, c.NewH, rfFastLinear);
        if (c.ExpectW == 0) {
            EXPECT_EQ(Dump(image.get()), original);
        } else {
            EXPECT_EQ(Dump(image.get()), Dump(dest.get()));
        }
    }
}

TEST(KestrixProcMethods, ResampleToTheWorkingImageItself)
{
    Img image = Make(8, 6, kx24RGB, 6);
    Img expected = std::make_unique<TKXBitmap>(4, 3, kx24RGB);
    _KXResampleKXBitmap(image.get(), expected.get(), rfBilinear);
    TKestrixProc proc;
    proc.SetKXBitmap(image.get());
    proc.ResampleTo(image.get(), 4, 3, rfBilinear);
    EXPECT_EQ(Dump(image.get()), Dump(expected.get()));
}

TEST(KestrixProcMethods, AreaCastsChangeOnlyTheSeedsArea)
{
    // Two blocks of one colour each: columns 0..3 and 4..6.
    Img image = Make(7, 5, kx24RGB, 4);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) {
            uint8_t* px = image->GetScanLine(y) + 3 * x;
            px[0] = x < 4 ? 10 : 200;
            px[1] = x < 4 ? 20 : 100;
            px[2] = x < 4 ? 30 : 50;
        }
    TKestrixProc proc;
    proc.SetKXBitmap(image.get());
    proc.CastColor(1, 1, TRGB{1, 2, 3}, 10);
    EXPECT_EQ(proc.GetUndoCaptions(0), "CastColor");
    proc.CastAlpha(5, 3, 0x1277, 10);
    EXPECT_EQ(proc.GetUndoCaptions(0), "CastAlpha");
    TKXBitmap* alpha = image->GetAlphaChannel();
    const uint8_t start = alpha->GetScanLine(0)[0];
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) {
            const uint8_t* px = image->GetScanLine(y) + 3 * x;
            EXPECT_EQ(px[0], x < 4 ? 1 : 200) << x << "," << y;
            EXPECT_EQ(alpha->GetScanLine(y)[x], x < 4 ? start : 0x77) << x << "," << y;
        }
}

}  // namespace
