// The processing component's frame: the undo and redo stacks with their snapshots in
// temporary files, the pixel-format preferences, the finishing events, the selection
// write-back, and working on a caller's image, a platform bitmap or an image control.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/coredefs.h"
#include "core/mask.h"
#include "core/sysutils.h"
#include "kestrixproc_support.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/image.h"
#include "proc/kestrixproc.h"
#include "proc/merge.h"
#include "proc/reduce.h"
#include "test_support.h"

using namespace kxproctest;

namespace {

namespace fs = std::filesystem;

// Temporary files go to a folder of the test's own, so they can be counted (by their
// descriptors: the folder itself never lists them).
class TempFolder {
public:
    TempFolder() : FOld(DefTEMPPATH) { DefTEMPPATH = FDir.path(); }
    ~TempFolder() { DefTEMPPATH = FOld; }
    int Files() const
    {
        EXPECT_TRUE(fs::is_empty(FDir.path()));
        return kxtest::OpenFilesIn(FDir.path());
    }
    const std::string& Path() const { return FDir.path(); }

private:
    kxtest::TempDir FDir;
    std::string FOld;
};

uint8_t Value(TKXBitmap* b)
{
    return b->GetPixels_kx24RGB(0, 0).r;
}

// ---------------------------------------------------------------------------
// The undo stack, as a table of scripts. Each "P<v>" merges a solid image of level v in
// at 0 percent, so the working image becomes level v; snapshots are told apart by level.
//   L<n> SetUndoLimit   U / U<k> Undo / UndoAt   S SaveRedo   R / R<k> Redo / RedoAt
//   X / X<k> ClearUndo / ClearUndoAt   A ClearAllUndo   a negative k must raise EListError

struct UndoCase {
    const char* Name;
    int Width, Height;
    const char* Script;
    int Level;                  // of the working image at the end
    std::vector<int> Snapshots; // levels of the undo entries, oldest first
    int Limit;
    int RedoCount;
};

const UndoCase kUndoCases[] = {
    {"a new processor keeps the latest snapshot only", 4, 4, "P20 P30", 30, {20}, 1, 0},
    {"undo gives the image before the second call", 4, 4, "P20 P30 U", 20, {20}, 1, 0},
    {"undo twice restores the same snapshot", 4, 4, "P20 P30 U U", 20, {20}, 1, 0},
    {"limit 0 counts as 1", 4, 4, "L0 P20 P30", 30, {20}, 1, 0},
    {"limit -5 counts as 1", 4, 4, "L-5 P20 P30", 30, {20}, 1, 0},
    {"lowering the limit trims nothing by itself", 4, 4, "L5 P20 P30 P40 P50 P60 L2", 60, {10, 20, 30, 40, 50}, 2, 0},
    {"the next push trims to the limit", 4, 4, "L5 P20 P30 P40 P50 P60 L2 P70", 70, {50, 60}, 2, 0},
    {"positions count back from the newest", 4, 4, "L3 P20 P30 P40 U1", 20, {10, 20, 30}, 3, 0},
    {"the oldest position", 4, 4, "L3 P20 P30 P40 U2", 10, {10, 20, 30}, 3, 0},
    {"positions at or past the count do nothing", 4, 4, "L3 P20 P30 U2 U9 X2 X9", 30, {10, 20}, 3, 0},
    {"negative positions raise and change nothing", 4, 4, "L3 P20 P30 U-1 R-1 X-1 U-2147483648", 30, {10, 20}, 3, 0},
    {"ClearUndoAt removes one entry", 4, 4, "L3 P20 P30 P40 X1", 40, {10, 30}, 3, 0},
    {"ClearUndo removes the newest", 4, 4, "L3 P20 P30 X", 30, {10}, 3, 0},
    {"ClearAllUndo empties the list", 4, 4, "L3 P20 P30 A U", 30, {}, 3, 0},
    {"restoring moves nothing to redo", 4, 4, "P20 U", 10, {10}, 1, 0},
    {"redo of what was saved before undo", 4, 4, "P20 S U R", 20, {10}, 1, 1},
    {"RedoAt counts back from the newest", 4, 4, "L2 P20 S P30 S R1", 20, {10, 20}, 2, 2},
    {"an image narrower than 2 pixels gets no snapshot but is processed", 1, 100, "P20 P30 U", 30, {}, 1, 0},
    {"an image lower than 2 pixels gets no snapshot", 100, 1, "P20", 20, {}, 1, 0},
    {"2 x 2 is enough", 2, 2, "P20", 20, {10}, 1, 0},
};

class UndoStack : public ::testing::TestWithParam<UndoCase> {};

TEST_P(UndoStack, Script)
{
    const UndoCase& c = GetParam();
    TempFolder temp;
    Img image = Solid(c.Width, c.Height, 10);
    TProbe proc;
    proc.SetKXBitmap(image.get());
    std::string script = c.Script;
    size_t at = 0;
    while (at < script.size()) {
        size_t end = script.find(' ', at);
        if (end == std::string::npos)
            end = script.size();
        const std::string tok = script.substr(at, end - at);
        at = end + 1;
        const char op = tok[0];
        const bool hasArg = tok.size() > 1;
        const int arg = hasArg ? static_cast<int>(std::strtol(tok.c_str() + 1, nullptr, 10)) : 0;
        SCOPED_TRACE(tok);
        auto guarded = [&](auto&& Call) {
            if (hasArg && arg < 0) {
                const std::string before = Dump(image.get());
                const int undo = proc.GetUndoCount(), redo = proc.GetRedoCount();
                EXPECT_THROW(Call(), EListError);
                EXPECT_EQ(Dump(image.get()), before);
                EXPECT_EQ(proc.GetUndoCount(), undo);
                EXPECT_EQ(proc.GetRedoCount(), redo);
            } else {
                Call();
            }
        };
        switch (op) {
        case 'P': {
            Img level = Solid(c.Width, c.Height, static_cast<uint8_t>(arg));
            proc.MergeKXBitmap(level.get(), 0);
            break;
        }
        case 'L': proc.SetUndoLimit(arg); break;
        case 'U': guarded([&] { hasArg ? proc.UndoAt(arg) : proc.Undo(); }); break;
        case 'R': guarded([&] { hasArg ? proc.RedoAt(arg) : proc.Redo(); }); break;
        case 'S': proc.SaveRedo(); break;
        case 'X': guarded([&] { hasArg ? proc.ClearUndoAt(arg) : proc.ClearUndo(); }); break;
        case 'A': proc.ClearAllUndo(); break;
        default: FAIL() << "bad token " << tok;
        }
    }
    EXPECT_EQ(Value(image.get()), c.Level);
    std::vector<int> levels;
    for (size_t i = 0; proc.UndoImage(i); ++i)
        levels.push_back(Value(proc.UndoImage(i)));
    EXPECT_EQ(levels, c.Snapshots);
    EXPECT_EQ(proc.GetUndoCount(), static_cast<int>(c.Snapshots.size()));
    EXPECT_EQ(proc.GetCanUndo(), !c.Snapshots.empty());
    EXPECT_EQ(proc.GetUndoLimit(), c.Limit);
    EXPECT_EQ(proc.GetRedoCount(), c.RedoCount);
    EXPECT_EQ(proc.GetCanRedo(), c.RedoCount > 0);
}

INSTANTIATE_TEST_SUITE_P(KestrixProc, UndoStack, ::testing::ValuesIn(kUndoCases),
                         [](const auto& info) {
                             std::string n;
                             for (const char* p = info.param.Name; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

TEST(KestrixProcUndo, CaptionsAndPeeksCountFromOppositeEnds)
{
    Img image = Solid(4, 4, 10);
    TKestrixProc proc;
    proc.SetKXBitmap(image.get());
    proc.SetUndoLimit(4);
    Img level = Solid(4, 4, 50);
    proc.MergeKXBitmap(level.get(), 25);
    proc.SaveUndo();  // plain: no caption
    proc.Threshold2(10, 20, true, false, true);
    proc.SaveRedoCaptioned("mine");

    EXPECT_EQ(proc.GetUndoCaptions(0), "Threshold2");
    EXPECT_EQ(proc.GetUndoCaptions(1), "");
    EXPECT_EQ(proc.GetUndoCaptions(2), "Merge 25");
    EXPECT_EQ(proc.GetRedoCaptions(0), "mine");
    for (int bad : {-1, 3, 1000})
        EXPECT_EQ(proc.GetUndoCaptions(bad), "") << bad;
    EXPECT_EQ(proc.GetRedoCaptions(1), "");

    proc.SetUndoCaptions(2, "renamed");
    proc.SetUndoCaptions(3, "ignored");
    proc.SetUndoCaptions(-1, "ignored");
    EXPECT_EQ(proc.GetUndoCaptions(2), "renamed");

    EXPECT_EQ(proc.UndoPeekAt(0), kxuImage);
    EXPECT_EQ(proc.UndoPeekAt(2), kxuImage);
    EXPECT_EQ(proc.UndoPeekAt(3), kxuUnknown);
    EXPECT_EQ(proc.UndoPeekAt(-1), kxuUnknown);
    EXPECT_EQ(proc.RedoPeekAt(0), kxuImage);
    EXPECT_EQ(proc.RedoPeekAt(1), kxuUnknown);

    // A save that pushes nothing renames nothing: no selection snapshot without a view,
    // no image snapshot below 2 x 2.
    proc.SaveUndoCaptioned("selection", kxuSelection);
    proc.SaveUndoCaptioned("unknown", kxuUnknown);
    EXPECT_EQ(proc.GetUndoCount(), 3);
    EXPECT_EQ(proc.GetUndoCaptions(0), "Threshold2");
    Img tiny = Solid(1, 5, 0);
    proc.SetKXBitmap(tiny.get());
    proc.SaveUndoCaptioned("tiny");
    EXPECT_EQ(proc.GetUndoCount(), 3);
    EXPECT_EQ(proc.GetUndoCaptions(0), "Threshold2");
}

TEST(KestrixProcUndo, SnapshotsLiveInTemporaryFilesAndGoWithTheProcessor)
{
    TempFolder temp;
    // Ordinary images stay in memory here; snapshots go to files all the same.
    const int64_t old = Kxcoreutils::KXDefMinFileSize;
    Kxcoreutils::KXDefMinFileSize = int64_t(1) << 40;
    Img image = Make(3, 2, kx24RGB);
    Kxcoreutils::KXDefMinFileSize = old;
    ASSERT_EQ(image->GetLocation(), kxMemory);
    const std::string original = Dump(image.get());
    std::string file;
    {
        TProbe proc;
        proc.SetKXBitmap(image.get());
        proc.SetUndoLimit(2);
        proc.Negative();
        TKXBitmap* snapshot = proc.UndoImage(0);
        ASSERT_NE(snapshot, nullptr);
        EXPECT_EQ(snapshot->GetLocation(), kxFile);
        ASSERT_NE(snapshot->GetFileBuffer(), nullptr);
        file = snapshot->GetFileBuffer()->GetFileName();
        EXPECT_EQ(fs::path(file).parent_path(), fs::path(temp.Path()).parent_path());
        EXPECT_EQ(temp.Files(), 1);
        EXPECT_EQ(Dump(snapshot), original);

        proc.SaveRedo();
        EXPECT_EQ(proc.RedoImage(0)->GetLocation(), kxFile);
        EXPECT_EQ(temp.Files(), 2);
        proc.ClearAllRedo();
        EXPECT_EQ(temp.Files(), 1);

        proc.Undo();  // read back from the file
        EXPECT_EQ(Dump(image.get()), original);
        EXPECT_EQ(image->GetLocation(), kxMemory);
    }
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(temp.Files(), 0);
}

TEST(KestrixProcUndo, SnapshotKeepsAlphaAndPaletteAndUndoRectClipsToBothImages)
{
    Img image = Make(6, 5, kx24RGB, 3);
    image->GetAlphaChannel()->Fill(200);
    TProbe proc;
    proc.SetKXBitmap(image.get());
    const std::string original = Dump(image.get());
    proc.SaveUndo();
    EXPECT_EQ(Dump(proc.UndoImage(0)), original);

    // Made smaller in place, the working image takes only the part both images cover.
    proc.SetAutoUndo(false);
    proc.Negative();
    const Img negative = Copy(image.get());
    proc.UndoRect(4, 3, 1, 1);  // corners in any order
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            const bool inside = x >= 1 && x <= 4 && y >= 1 && y <= 3;
            TKXBitmap* from = inside ? proc.UndoImage(0) : negative.get();
            EXPECT_TRUE(image->GetPixels_kx24RGB(x, y) == from->GetPixels_kx24RGB(x, y)) << x << "," << y;
        }

    image->GetAlphaChannel()->Fill(9);
    proc.Resample(3, 3, rfNone);
    ASSERT_EQ(image->GetWidth(), 3);
    proc.UndoRect(-100, -100, 100, 100);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            EXPECT_TRUE(image->GetPixels_kx24RGB(x, y) == proc.UndoImage(0)->GetPixels_kx24RGB(x, y));
            EXPECT_EQ(image->GetAlpha(x, y), 200);
        }

    // Nothing without an image snapshot on top.
    proc.ClearAllUndo();
    const std::string now = Dump(image.get());
    proc.UndoRect(0, 0, 2, 2);
    EXPECT_EQ(Dump(image.get()), now);
}

// ---------------------------------------------------------------------------
// Pixel-format preferences, with automatic conversion on and off.

struct FormatCase {
    TKXPixelFormat From;
    TKXPixelFormatSet Allowed;
    TKXPixelFormat To;  // with conversion on; kxnull: refused
};

const FormatCase kFormatCases[] = {
    {kx8g, {kx24RGB}, kx24RGB},           // kx16g and kx32f are not allowed, kx24RGB is next
    {kx1g, {kx24RGB}, kx24RGB},           // the fourth entry of its row
    {kx1g, {kx24RGB, kx16g}, kx16g},      // the row's order, not the set's
    {kx8p, {kx24RGB, kx8g}, kx24RGB},
    {kx8p, {kx8g}, kx8g},                 // not in the row: from kxCIELab downwards
    {kx24RGB, {kx1g}, kx1g},              // likewise
    {kx24RGB, {kx8g, kx8p}, kx8p},        // kx8p comes before kx8g in the kx24RGB row
    {kx24RGB, {kx48RGB, kxCIELab}, kxCIELab},
    {kx16g, {kx24RGB, kx8g}, kx8g},
    {kx32f, {kx24RGB, kxCIELab}, kx24RGB},
    {kxCMYK, {kx8g, kxCIELab}, kxCIELab},
    {kx48RGB, {kx16g, kx8p}, kx16g},
    {kxCIELab, {kx1g, kx8g}, kx8g},
    {kx8g, {}, kx8g},                     // any format
    {kxCMYK, {kxCMYK, kx24RGB}, kxCMYK},  // already allowed
    {kx24RGB, {kxnull}, kxnull},          // no format to convert to
};

class FormatPreference : public ::testing::TestWithParam<std::tuple<FormatCase, bool>> {};

TEST_P(FormatPreference, CheckFormat)
{
    const auto& [c, autoConvert] = GetParam();
    Img image = Make(5, 3, c.From);
    const Img original = Copy(image.get());
    TKestrixProc proc;
    proc.SetKXBitmap(image.get());
    proc.SetAutoConvertFormat(autoConvert);
    const bool accepted = c.Allowed.Empty() || c.Allowed.Contains(c.From);
    const bool expected = accepted || (autoConvert && c.To != kxnull);
    EXPECT_EQ(proc.CheckFormat(c.Allowed), expected);
    if (autoConvert && c.To != kxnull) {
        EXPECT_EQ(image->GetPixelFormat(), c.To);
        // The pixels were converted, not just relabelled.
        Img converted = Copy(original.get());
        converted->SetPixelFormat(c.To);
        EXPECT_EQ(Dump(image.get()), Dump(converted.get()));
    } else {
        EXPECT_EQ(Dump(image.get()), Dump(original.get()));
    }
}

const char* const kFormatNames[kxPixelFormatCount] = {"kxnull", "kx1g",  "kx8p",   "kx8g",    "kx16g",
                                                      "kx24RGB", "kx32f", "kxCMYK", "kx48RGB", "kxCIELab"};

INSTANTIATE_TEST_SUITE_P(KestrixProc, FormatPreference,
                         ::testing::Combine(::testing::ValuesIn(kFormatCases), ::testing::Bool()),
                         [](const auto& info) {
                             const FormatCase& c = std::get<0>(info.param);
                             std::string n = std::string(kFormatNames[c.From]) + "_allowing";
                             for (int f = 0; f < kxPixelFormatCount; ++f)
                                 if (c.Allowed.Contains(static_cast<TKXPixelFormat>(f)))
                                     n += std::string("_") + kFormatNames[f];
                             if (c.Allowed.Empty())
                                 n += "_any";
                             return n + (std::get<1>(info.param) ? "_converting" : "_not_converting");
                         });

TEST(KestrixProcFrame, RefusedFormatKeepsTheSnapshotAndDoesNothingElse)
{
    Img image = Make(4, 3, kx8g);
    const std::string original = Dump(image.get());
    TKestrixProc proc;
    Events events;
    events.Hook(proc);
    proc.SetKXBitmap(image.get());
    proc.SetAutoConvertFormat(false);
    proc.Threshold(TRGB{1, 1, 1}, TRGB{200, 200, 200}, TRGB{}, TRGB{255, 255, 255});
    EXPECT_EQ(Dump(image.get()), original);
    EXPECT_TRUE(events.List.empty());
    ASSERT_EQ(proc.GetUndoCount(), 1);
    EXPECT_EQ(proc.GetUndoCaptions(0), "Threshold");

    // The whole-image methods check first and save nothing.
    proc.ClearAllUndo();
    proc.ConvertToBWOrdered();
    EXPECT_EQ(proc.GetUndoCount(), 0);
    EXPECT_EQ(Dump(image.get()), original);

    // Without a working image nothing runs at all.
    proc.SetKXBitmap(nullptr);
    proc.Negative();
    proc.ConvertTo(16, kxOrdered);
    proc.Undo();
    proc.SaveUndo();
    EXPECT_EQ(proc.GetUndoCount(), 0);
    EXPECT_EQ(proc.GetRGBChannel(0), nullptr);
    EXPECT_EQ(proc.CalcImageNumColors(), 0);
    TRGB color{};
    EXPECT_EQ(proc.GetDominantColor(color), -1);
    EXPECT_TRUE(events.List.empty());
}

TEST(KestrixProcFrame, FinishingReportsHundredThenFinishWork)
{
    Img image = Make(4, 10, kx24RGB);
    TKestrixProc proc;
    Events events;
    events.Hook(proc);
    proc.SetKXBitmap(image.get());
    proc.DoFinishWork();
    EXPECT_EQ(events.List, (std::vector<std::string>{"p100", "finish"}));

    // A rectangle worker's own reports come first, the last of them past 100.
    events.List.clear();
    proc.Threshold(TRGB{9, 9, 9}, TRGB{200, 200, 200}, TRGB{}, TRGB{255, 255, 255});
    ASSERT_GE(events.List.size(), 3u);
    EXPECT_EQ(events.List[events.List.size() - 3], "p105");
    EXPECT_EQ(events.List[events.List.size() - 2], "p100");
    EXPECT_EQ(events.List.back(), "finish");
    EXPECT_EQ(events.Count("finish"), 1);

    // Only what is set fires.
    proc.OnProgress = nullptr;
    events.List.clear();
    proc.DoFinishWork();
    EXPECT_EQ(events.List, std::vector<std::string>{"finish"});
}

TEST(KestrixProcFrame, ResampleAndMergeOfABitmapFinishTwice)
{
    Img image = Make(8, 6, kx24RGB);
    TKestrixProc proc;
    Events events;
    events.Hook(proc);
    proc.SetKXBitmap(image.get());
    proc.Resample(4, 3, rfTriangle);
    EXPECT_EQ(events.Count("finish"), 2);
    EXPECT_EQ(events.Count("p100"), 2);
    EXPECT_EQ(image->GetWidth(), 4);

    TBitmap source;
    FillBitmap(source, 4, 3, pf24bit);
    events.List.clear();
    proc.Merge(&source, 40);
    EXPECT_EQ(events.Count("finish"), 2);
    EXPECT_EQ(events.List.back(), "finish");

    // Refused: the finishing step of Merge itself only.
    proc.SetAutoConvertFormat(false);
    image->SetPixelFormat(kx8g);
    events.List.clear();
    proc.Merge(&source, 40);
    EXPECT_EQ(events.List, (std::vector<std::string>{"p100", "finish"}));
}

// ---------------------------------------------------------------------------
// The selection: a copy of its bounding box is processed and written back through it.

TEST(KestrixProcFrame, SelectionLimitsTheChangeAndAnEightBitMaskBlends)
{
    for (int bits : {1, 8}) {
        SCOPED_TRACE(bits);
        Img image = Make(7, 6, kx24RGB, 5);
        const Img original = Copy(image.get());
        TKXMask mask;
        mask.AllocateBits(7, 6, bits);
        mask.SetPixel(2, 1, 255);
        mask.SetPixel(4, 3, 128);
        mask.SetPixel(3, 2, 1);
        TProbe proc;
        proc.SetKXBitmap(image.get());
        proc.Selection = &mask;
        proc.Negative();
        ASSERT_EQ(proc.GetUndoCount(), 1);
        EXPECT_EQ(Dump(proc.UndoImage(0)), Dump(original.get()));
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 7; ++x) {
                const int m = mask.GetPixel(x, y);
                const uint8_t* was = reinterpret_cast<const uint8_t*>(original->GetPPixels_kx24RGB(x, y));
                const uint8_t* now = reinterpret_cast<const uint8_t*>(image->GetPPixels_kx24RGB(x, y));
                for (int k = 0; k < 3; ++k) {
                    int expected = was[k];
                    if (m != 0) {
                        const int neg = 255 - was[k];
                        // 1-bit replaces; 8-bit weighs the new value by the mask level.
                        expected = bits == 1 ? neg : (neg * m + was[k] * (255 - m) + 127) / 255;
                    }
                    EXPECT_NEAR(now[k], expected, bits == 1 ? 0 : 1) << x << "," << y << " m=" << m;
                }
            }
    }
}

TEST(KestrixProcFrame, SelectionWritesAlphaBackInsideTheMaskOnly)
{
    Img image = Solid(6, 5, 100);
    TKXMask mask;
    mask.AllocateBits(6, 5, 1);
    for (int x = 1; x <= 3; ++x)
        mask.SetPixel(x, 2, 1);
    TProbe proc;
    proc.SetKXBitmap(image.get());
    proc.Selection = &mask;
    proc.SetTransparentColors(TRGB{0, 0, 0}, TRGB{255, 255, 255}, 7);
    ASSERT_TRUE(image->GetHasAlphaChannel());
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(image->GetAlpha(x, y), mask.GetPixel(x, y) ? 7 : 255) << x << "," << y;
    EXPECT_FALSE(image->GetAlphaChannel()->Full);

    // The box a worker sees: the selection's, from its top-left corner.
    int x1 = -1, y1 = -1, x2 = -1, y2 = -1;
    TKXBitmap* sub = nullptr;
    TKXMask* used = nullptr;
    ASSERT_TRUE(proc.BeginImageAnalysis({}, x1, y1, x2, y2, sub, used));
    EXPECT_EQ(used, &mask);
    ASSERT_NE(sub, image.get());
    EXPECT_EQ((std::vector<int>{x1, y1, x2, y2, sub->GetWidth(), sub->GetHeight()}),
              (std::vector<int>{0, 0, 3, 1, 3, 1}));
    proc.EndImageAnalysis(sub);

    // An empty selection is the whole image.
    mask.Empty();
    ASSERT_TRUE(proc.BeginImageAnalysis({}, x1, y1, x2, y2, sub, used));
    EXPECT_EQ(sub, image.get());
    EXPECT_EQ((std::vector<int>{x1, y1, x2, y2}), (std::vector<int>{0, 0, 6, 5}));
    proc.EndImageAnalysis(sub);
}

// ---------------------------------------------------------------------------
// Attachments

TEST(KestrixProcAttach, PlatformBitmapIsProcessedInPlaceAndUndone)
{
    TempFolder temp;
    TBitmap bitmap;
    FillBitmap(bitmap, 5, 4, pf24bit);
    const std::string original = Rows(&bitmap);
    TProbe proc;
    proc.SetAttachedBitmap(&bitmap);
    EXPECT_EQ(proc.GetAttachedBitmap(), &bitmap);
    proc.Negative();
    const std::string after = Rows(&bitmap);
    ASSERT_EQ(after.size(), original.size());
    for (int y = 0; y < 4; ++y)
        for (int i = 0; i < 15; ++i)
            EXPECT_EQ(static_cast<uint8_t>(bitmap.ScanLine(y)[i]),
                      255 - static_cast<uint8_t>(original[4 + y * bitmap.RowBytes() + i]));
    EXPECT_EQ(proc.UndoImage(0)->GetLocation(), kxFile);
    proc.Undo();
    EXPECT_EQ(Rows(&bitmap), original);

    // A size given to the bitmap outside is seen by the next operation.
    bitmap.SetSize(9, 2);
    proc.Negative();
    EXPECT_EQ(proc.GetKXBitmap()->GetWidth(), 9);
    EXPECT_EQ(proc.UndoImage(0)->GetWidth(), 9);

    // A platform bitmap has no alpha layer.
    proc.SetTransparentColors(TRGB{}, TRGB{255, 255, 255}, 0);
    EXPECT_FALSE(proc.GetKXBitmap()->GetHasAlphaChannel());
}

TEST(KestrixProcAttach, ImageControlRepaintsOncePerOperation)
{
    TImage control;
    TBitmap* bitmap = control.GetPicture()->GetBitmap();
    FillBitmap(*bitmap, 6, 3, pf24bit);
    int changes = 0;
    control.GetPicture()->OnChange = [&](TObject* Sender) {
        EXPECT_EQ(Sender, control.GetPicture());
        ++changes;
    };
    const std::string original = Rows(bitmap);
    TKestrixProc proc;
    proc.SetTImage(&control);
    EXPECT_EQ(proc.GetAttachedTImage(), &control);
    EXPECT_EQ(proc.GetAttachedBitmap(), bitmap);
    proc.Negative();
    EXPECT_EQ(changes, 1);
    EXPECT_NE(Rows(bitmap), original);
    proc.Undo();
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(Rows(bitmap), original);
    // Analysis changes nothing and tells nobody.
    proc.CalcImageNumColors();
    EXPECT_EQ(changes, 2);

    // Detached, the control's bitmap is left alone.
    proc.SetTImage(nullptr);
    EXPECT_EQ(proc.GetAttachedBitmap(), nullptr);
    EXPECT_TRUE(proc.GetKXBitmap()->IsEmpty());
    proc.Negative();
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(Rows(bitmap), original);
}

TEST(KestrixProcAttach, ConversionTheBitmapCannotHoldComesBackIntoIt)
{
    // A grey 8-bit bitmap processed in kx24RGB: the result lands in the bitmap as pf24bit.
    TImage control;
    TBitmap* bitmap = control.GetPicture()->GetBitmap();
    FillBitmap(*bitmap, 5, 4, pf8bit);
    Kxcoreutils::KXSetGrayPalette(bitmap);
    int changes = 0;
    control.GetPicture()->OnChange = [&](TObject*) { ++changes; };
    Img expected = std::make_unique<TKXBitmap>();
    {
        TKXBitmap wrap;
        wrap.EncapsulateTBitmap(bitmap, true);
        ASSERT_EQ(wrap.GetPixelFormat(), kx8g);
        expected->Assign(&wrap);
    }
    expected->SetPixelFormat(kx24RGB);
    const TRGB down{60, 60, 60}, up{180, 180, 180}, downVal{0, 0, 255}, upVal{0, 255, 0};
    Kestrixproc::_Threshold(expected.get(), down, up, downVal, upVal, 0, 0, 5, 4);

    TKestrixProc proc;
    proc.SetTImage(&control);
    proc.Threshold(down, up, downVal, upVal);
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(bitmap->GetPixelFormat(), pf24bit);
    EXPECT_EQ(Dump(proc.GetKXBitmap()), Dump(expected.get()));
    EXPECT_EQ(proc.GetKXBitmap()->GetLocation(), kxTBitmap);
    // The snapshot holds the bitmap as it was.
    proc.Undo();
    EXPECT_EQ(bitmap->GetPixelFormat(), pf8bit);
}

TEST(KestrixProcAttach, CallersImageStaysTheCallers)
{
    Img mine = Make(4, 4, kx24RGB);
    TKestrixProc proc;
    proc.SetAttachedKXBitmap(mine.get());
    EXPECT_EQ(proc.GetKXBitmap(), mine.get());
    proc.Negative();
    const std::string processed = Dump(mine.get());

    // Wrapping a platform bitmap, or none, leaves the caller's image untouched.
    TBitmap bitmap;
    FillBitmap(bitmap, 3, 3, pf24bit);
    proc.SetAttachedBitmap(&bitmap);
    EXPECT_NE(proc.GetKXBitmap(), mine.get());
    proc.Negative();
    EXPECT_EQ(Dump(mine.get()), processed);
    proc.SetKXBitmap(mine.get());
    proc.SetAttachedBitmap(nullptr);
    EXPECT_EQ(Dump(mine.get()), processed);
    EXPECT_TRUE(proc.GetKXBitmap()->IsEmpty());

    // Detaching an image control that is not attached leaves the caller's image too.
    proc.SetAttachedKXBitmap(mine.get());
    proc.SetTImage(nullptr);
    EXPECT_EQ(Dump(mine.get()), processed);

    // Handing back the processor's own image keeps it owned (no leak, no double free).
    TKestrixProc other;
    other.SetKXBitmap(other.GetKXBitmap());
    other.Negative();

    // nullptr while an image control is attached changes nothing.
    TImage control;
    FillBitmap(*control.GetPicture()->GetBitmap(), 3, 3, pf24bit);
    proc.SetTImage(&control);
    proc.SetAttachedKXBitmap(nullptr);
    proc.SetAttachedBitmap(nullptr);
    EXPECT_EQ(proc.GetAttachedTImage(), &control);
    EXPECT_EQ(proc.GetAttachedBitmap(), control.GetPicture()->GetBitmap());
    proc.SetAttachedKXBitmap(mine.get());
    EXPECT_EQ(proc.GetAttachedTImage(), nullptr);
    EXPECT_EQ(proc.GetAttachedBitmap(), nullptr);
}

TEST(KestrixProcAttach, MergingTheAttachedBitmapWithItself)
{
    TBitmap bitmap;
    FillBitmap(bitmap, 6, 5, pf24bit);
    Img expected = std::make_unique<TKXBitmap>();
    {
        TKXBitmap wrap;
        wrap.EncapsulateTBitmap(&bitmap, true);
        expected->Assign(&wrap);
    }
    Img source = Copy(expected.get());
    Kestrixproc::_Merge(expected.get(), source.get(), 30, 0, 0, 6, 5);
    TKestrixProc proc;
    proc.SetAttachedBitmap(&bitmap);
    proc.Merge(&bitmap, 30);
    EXPECT_EQ(Dump(proc.GetKXBitmap()), Dump(expected.get()));
}

TEST(KestrixProcProperties, DefaultsAndBackground)
{
    TKestrixProc proc;
    EXPECT_TRUE(proc.GetAutoUndo());
    EXPECT_TRUE(proc.GetAutoConvertFormat());
    EXPECT_EQ(proc.GetUndoLimit(), 1);
    EXPECT_EQ(proc.GetMsgLanguage(), msSystem);
    EXPECT_EQ(proc.GetPRPreviewParams(), 0);
    EXPECT_EQ(proc.GetMacrosText(), "");
    EXPECT_EQ(proc.GetAttachedKestrix(), nullptr);
    EXPECT_EQ(proc.GetAttachedTImage(), nullptr);
    EXPECT_EQ(proc.GetReBackground(), 0);
    ASSERT_NE(proc.GetKXBitmap(), nullptr);
    EXPECT_TRUE(proc.GetKXBitmap()->IsEmpty());
    proc.SetReBackground(clRed);
    EXPECT_EQ(proc.GetReBackground(), clRed);
    QFont font("Serif", 17);
    proc.SetPreviewFont(font);
    EXPECT_EQ(proc.GetPreviewFont().pointSize(), 17);
}

}  // namespace
