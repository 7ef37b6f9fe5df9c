// The processing component on hostile arguments: every kind of int32 undo position and
// limit, sizes at the ends of the int32 range, percentages and channel numbers far out,
// palettes shorter than asked for, selections reaching outside the image, and a
// temporary folder that cannot be written.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/coredefs.h"
#include "core/mask.h"
#include "kestrixproc_support.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "proc/kestrixproc.h"
#include "proc/merge.h"

using namespace kxproctest;

namespace {

// -v without overflowing at INT_MIN.
int Negate(int v)
{
    return v == INT_MIN ? INT_MAX : -v;
}

// The image size limit lowered for one test.
class SizeLimit {
public:
    explicit SizeLimit(int64_t Bytes) : FOld(kxgMaxImageBytes) { kxgMaxImageBytes = Bytes; }
    ~SizeLimit() { kxgMaxImageBytes = FOld; }

private:
    int64_t FOld;
};

const int kPositions[] = {INT_MIN, INT_MIN + 1, -1000, -2, -1, 0, 1, 2, 3, 1000, INT_MAX - 1, INT_MAX};

TEST(HostileKestrixProc, AnyUndoPosition)
{
    for (int entries : {0, 1, 3}) {
        Img image = Solid(4, 4, 10);
        TProbe proc;
        proc.SetKXBitmap(image.get());
        proc.SetUndoLimit(5);
        for (int i = 0; i < entries; ++i) {
            Img level = Solid(4, 4, static_cast<uint8_t>(20 + 10 * i));
            proc.MergeKXBitmap(level.get(), 0);
            proc.SaveRedo();
        }
        for (int p : kPositions) {
            SCOPED_TRACE(std::to_string(entries) + " entries, position " + std::to_string(p));
            const std::string before = Dump(image.get());
            if (p < 0) {
                EXPECT_THROW(proc.UndoAt(p), EListError);
                EXPECT_THROW(proc.RedoAt(p), EListError);
                EXPECT_THROW(proc.ClearUndoAt(p), EListError);
                EXPECT_EQ(Dump(image.get()), before);
                EXPECT_EQ(proc.GetUndoCount(), entries);
            } else {
                proc.UndoAt(p);
                proc.RedoAt(p);
                if (p >= entries) {
                    EXPECT_EQ(Dump(image.get()), before);
                }
            }
            EXPECT_EQ(proc.GetUndoCaptions(p), p >= 0 && p < entries ? "Merge 0" : "");
            EXPECT_EQ(proc.GetRedoCaptions(p), "");
            proc.SetUndoCaptions(p, "Merge 0");
            EXPECT_EQ(proc.UndoPeekAt(p), p >= 0 && p < entries ? kxuImage : kxuUnknown);
            EXPECT_EQ(proc.RedoPeekAt(p), p >= 0 && p < entries ? kxuImage : kxuUnknown);
        }
        EXPECT_EQ(proc.GetUndoCount(), entries);
        // Past the count, ClearUndoAt leaves the list alone; inside it removes one entry.
        for (int p : kPositions)
            if (p >= entries)
                proc.ClearUndoAt(p);
        EXPECT_EQ(proc.GetUndoCount(), entries);
    }
}

TEST(HostileKestrixProc, AnyUndoLimit)
{
    for (int limit : {INT_MIN, -1, 0, 1, 2, 3, INT_MAX}) {
        SCOPED_TRACE(limit);
        Img image = Solid(3, 3, 10);
        TKestrixProc proc;
        proc.SetKXBitmap(image.get());
        proc.SetUndoLimit(limit);
        EXPECT_EQ(proc.GetUndoLimit(), std::max(limit, 1));
        for (int i = 0; i < 4; ++i)
            proc.Negative();
        EXPECT_EQ(proc.GetUndoCount(), std::min(4, std::max(limit, 1)));
        // Lowered below the count: the next push trims.
        proc.SetUndoLimit(INT_MIN);
        proc.Negative();
        EXPECT_EQ(proc.GetUndoCount(), 1);
    }
}

// Sizes the image record refuses raise before the destination changes; both sides
// negative do nothing. The limit is lowered so that no case allocates much.
TEST(HostileKestrixProc, ResampleToSizesAtTheEndsOfTheRange)
{
    SizeLimit limit(int64_t(1) << 20);
    struct Case {
        int W, H;
        bool Raises;
    };
    const Case cases[] = {
        {INT_MIN, 0, true},       {0, INT_MIN, true},       {INT_MIN, INT_MIN, false}, {INT_MAX, INT_MAX, true},
        {-1, INT_MAX, true},      {INT_MAX, -1, true},      {INT_MIN, -1, false},      {-1, INT_MIN, false},
        {1, INT_MIN + 1, true},   {INT_MIN + 1, 1, true},   {-1, -1, false},           {600, 600, true},
        {-1, 400, false},  // 533 x 400 x 3 bytes fits in 1 MiB
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.W) + "," + std::to_string(c.H));
        Img image = Make(4, 3, kx24RGB);
        const std::string original = Dump(image.get());
        TKestrixProc proc;
        proc.SetKXBitmap(image.get());
        Img dest = Make(2, 2, kx8g);
        const std::string untouched = Dump(dest.get());
        if (c.Raises) {
            EXPECT_THROW(proc.ResampleTo(dest.get(), c.W, c.H, rfTriangle), EOutOfMemory);
            EXPECT_EQ(Dump(dest.get()), untouched);
            EXPECT_THROW(proc.Resample(c.W, c.H, rfBicubic), EOutOfMemory);
        } else {
            proc.ResampleTo(dest.get(), c.W, c.H, rfTriangle);
            proc.Resample(c.W, c.H, rfBicubic);
        }
        if (c.Raises || (c.W < 0 && c.H < 0)) {
            EXPECT_EQ(Dump(image.get()), original);
        }
        // The snapshot of each call stays.
        EXPECT_EQ(proc.GetUndoCount(), 1);
        EXPECT_EQ(proc.GetUndoCaptions(0), "Resample " + std::to_string(c.W) + "," + std::to_string(c.H));
    }
}

TEST(HostileKestrixProc, PercentAndLevelsFarOutOfRange)
{
    Img source = Make(3, 2, kx24RGB, 7);
    TBitmap platformSource;
    FillBitmap(platformSource, 5, 5, pf24bit);
    for (int percent : {INT_MIN, INT_MIN + 1, -1000000, 1000000, INT_MAX}) {
        SCOPED_TRACE(percent);
        Img image = Make(6, 4, kx24RGB, 3);
        Img expected = Copy(image.get());
        Kestrixproc::_Merge(expected.get(), source.get(), percent, 0, 0, 6, 4);
        TKestrixProc proc;
        proc.SetKXBitmap(image.get());
        proc.MergeKXBitmap(source.get(), percent);
        EXPECT_EQ(Dump(image.get()), Dump(expected.get()));
        EXPECT_EQ(proc.GetUndoCaptions(0), "Merge " + std::to_string(percent));
        proc.Merge(&platformSource, percent);
        proc.Threshold2(percent, Negate(percent), true, true, true);
        proc.ShiftChannel(percent, Negate(percent), percent, percent);
        proc.SetTransparentColors(TRGB{}, TRGB{255, 255, 255}, percent);
        proc.ConvertTo(percent, kxOrdered);
        proc.ConvertToBWThreshold(percent);
        EXPECT_EQ(proc.GetRGBChannel(percent)->GetPixelFormat(), kx24RGB);
        EXPECT_EQ(proc.GetHSVChannel(percent)->GetPixelFormat(), kx24RGB);
        proc.UndoRect(percent, Negate(percent), Negate(percent), percent);
        proc.UndoRect(INT_MIN, INT_MIN, INT_MAX, INT_MAX);
    }
}

TEST(HostileKestrixProc, PalettesShorterThanTheColours)
{
    for (int colours : {INT_MIN, -1, 1, 2, 3, 5, 1024, 1025, INT_MAX}) {
        for (int len : {0, 1, 2}) {
            SCOPED_TRACE(std::to_string(colours) + " colours into " + std::to_string(len));
            Img image = Make(9, 7, kx24RGB, 11);
            TKestrixProc proc;
            proc.SetKXBitmap(image.get());
            // Exactly len entries: anything written past them is caught by the sanitizer.
            std::vector<TRGB> palette(static_cast<size_t>(len), TRGB{1, 2, 3});
            proc.ConvertToPalette(colours, palette.empty() ? nullptr : palette.data(), len, kxThreshold);
            Img again = Make(9, 7, kx24RGB, 11);
            proc.SetKXBitmap(again.get());
            std::vector<TRGB> analysed(static_cast<size_t>(len));
            proc.CalcImagePalette(analysed.empty() ? nullptr : analysed.data(), len, colours);
        }
    }
}

TEST(HostileKestrixProc, SelectionsReachingOutsideTheImage)
{
    struct Case {
        int MaskW, MaskH;
        int X1, Y1, X2, Y2;  // written over the mask's rectangle; 0,0,0,0 keeps it
        bool Processed;
    };
    const Case cases[] = {
        {20, 20, 0, 0, 0, 0, true},            // larger than the image, pixels beyond it
        {20, 20, 8, 8, 19, 19, false},         // the box starts beyond the image
        {20, 20, -5, -5, 3, 3, false},         // a box with negative corners
        {20, 20, 1, 1, INT_MAX, INT_MAX, true}, // a box reaching past everything
        {3, 3, 0, 0, 0, 0, true},              // smaller than the image
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.X1) + "," + std::to_string(c.Y1) + " .. " + std::to_string(c.X2));
        Img image = Make(6, 5, kx24RGB, 2);
        const std::string original = Dump(image.get());
        TKXMask mask;
        mask.AllocateBits(c.MaskW, c.MaskH, 8);
        for (int y = 0; y < c.MaskH; ++y)
            for (int x = 0; x < c.MaskW; ++x)
                if ((x + y) % 3 != 0)
                    mask.SetPixel(x, y, 200);
        if (c.X1 || c.Y1 || c.X2 || c.Y2) {
            mask.X1 = c.X1;
            mask.Y1 = c.Y1;
            mask.X2 = c.X2;
            mask.Y2 = c.Y2;
        }
        TProbe proc;
        proc.SetKXBitmap(image.get());
        proc.Selection = &mask;
        Events events;
        events.Hook(proc);
        proc.Negative();
        proc.SetTransparentColors(TRGB{}, TRGB{255, 255, 255}, 3);
        proc.MergeKXBitmap(image.get(), 50);
        EXPECT_EQ(events.Count("finish") > 0, c.Processed);
        if (!c.Processed) {
            EXPECT_EQ(Dump(image.get()), original);
        }
        EXPECT_EQ(proc.GetUndoCount(), 1);  // saved before the selection was looked at
    }
}

TEST(HostileKestrixProc, UnwritableTemporaryFolderKeepsSnapshotsInMemory)
{
    struct Folder {
        std::string Old = DefTEMPPATH;
        Folder() { DefTEMPPATH = "/nonexistent-kestrix-folder/deeper/"; }
        ~Folder() { DefTEMPPATH = Old; }
    } folder;
    Img image = Make(5, 4, kx24RGB);
    const std::string original = Dump(image.get());
    {
        TProbe proc;
        proc.SetKXBitmap(image.get());
        proc.Negative();
        ASSERT_NE(proc.UndoImage(0), nullptr);
        EXPECT_EQ(proc.UndoImage(0)->GetLocation(), kxMemory);
        proc.Undo();
        EXPECT_EQ(Dump(image.get()), original);
    }
}

}  // namespace
