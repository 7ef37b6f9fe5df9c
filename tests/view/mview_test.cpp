// The thumbnail view's items: the edge cases of storing, selecting, deleting, moving and
// swapping as one table, copies out of the store, the operation log and the temporary
// files of its two image lists.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "test_support.h"
#include "view/kestrixmview.h"

namespace {

void Pattern(TKXBitmap* B, int W, int H, TKXPixelFormat PF = kx24RGB, int Seed = 0)
{
    B->Allocate(W, H, PF);
    for (int y = 0; y < H; ++y) {
        uint8_t* row = B->GetScanLine(y);
        const int bytes = B->GetRowLen();
        for (int i = 0; i < bytes; ++i)
            row[i] = static_cast<uint8_t>((i * 31 + y * 17 + Seed * 7) & 255);
    }
}

bool SameRows(TKXBitmap* A, TKXBitmap* B)
{
    if (A->GetWidth() != B->GetWidth() || A->GetHeight() != B->GetHeight() ||
        A->GetPixelFormat() != B->GetPixelFormat())
        return false;
    const int64_t used = (int64_t(A->GetWidth()) * A->GetBitCount() + 7) / 8;
    for (int y = 0; y < A->GetHeight(); ++y)
        if (std::memcmp(A->GetScanLine(y), B->GetScanLine(y), static_cast<size_t>(used)) != 0)
            return false;
    return true;
}

// Items 0..Count-1 whose delay times are 100 + index, to follow them through moves.
void Fill(TKestrixMView& V, int Count)
{
    for (int i = 0; i < Count; ++i) {
        const int idx = V.AppendImage();
        V.SetImageDelayTime(idx, 100 + i);
    }
}

std::vector<int> Tags(TKestrixMView& V)
{
    std::vector<int> t;
    for (int i = 0; i < V.GetImageCount(); ++i)
        t.push_back(V.GetImageDelayTime(i) - 100);
    return t;
}

int64_t FileSizeOf(const std::string& Name)
{
    struct stat st;
    return ::stat(Name.c_str(), &st) == 0 ? st.st_size : -1;
}

// Bytes [Pos, Pos + Count) of a file as hex, read by Debian's python3.
std::string PyReadHex(const std::string& File, int64_t Pos, int64_t Count)
{
    std::string out;
    const std::string script = "f=open(\"" + File + "\",\"rb\"); f.seek(" + std::to_string(Pos) +
                               "); print(f.read(" + std::to_string(Count) + ").hex(), end=\"\")";
    EXPECT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " -c '" + script + "'", &out), 0);
    return out;
}

// An image's block as the store lays it out: rows bottom row first, 32-bit aligned, as hex.
std::string BlockHex(TKXBitmap* B)
{
    static const char* d = "0123456789abcdef";
    const int64_t len = ((int64_t(B->GetWidth()) * B->GetBitCount() + 31) / 32) * 4;
    std::string out;
    for (int y = B->GetHeight() - 1; y >= 0; --y)
        for (int64_t i = 0; i < len; ++i) {
            const uint8_t v = i < B->GetRowLen() ? B->GetScanLine(y)[i] : 0;
            out += d[v >> 4];
            out += d[v & 15];
        }
    return out;
}

// The view's temporary files, by their descriptors: the folder never lists them.
int CountTempFiles(const std::string& Dir, const std::string& Prefix)
{
    if (DIR* d = opendir(Dir.c_str())) {
        while (dirent* e = readdir(d))
            EXPECT_NE(std::string(e->d_name).rfind(Prefix, 0), 0u) << e->d_name << " is listed";
        closedir(d);
    }
    return kxtest::OpenFilesIn(Dir, Prefix);
}

}  // namespace

TEST(MView, EdgeCases)
{
    struct TCase {
        const char* Name;
        std::function<void(TKestrixMView&)> Run;
    };
    const std::vector<TCase> cases = {
        {"append on an empty view selects item 0",
         [](TKestrixMView& v) {
             EXPECT_EQ(v.AppendImage(), 0);
             EXPECT_EQ(v.GetSelectedItem(), 0);
         }},
        {"InsertImageEx leaves the selection alone",
         [](TKestrixMView& v) {
             Fill(v, 5);
             v.SetSelectedItem(3);
             v.InsertImageEx(0);
             EXPECT_EQ(v.GetSelectedItem(), 3);
             EXPECT_EQ(v.GetImageCount(), 6);
         }},
        {"InsertImageEx before the selection: the kept image is the one now at the index",
         [](TKestrixMView& v) {
             for (int i = 0; i < 4; ++i) {
                 TKXBitmap b;
                 Pattern(&b, 10 + i, 5);
                 v.SetKXBitmapEx(v.AppendImage(), &b);
             }
             v.SetSelectedItem(2);
             ASSERT_NE(v.GetKXBitmap(), nullptr);
             EXPECT_EQ(v.GetKXBitmap()->GetWidth(), 12);
             v.InsertImageEx(1);
             EXPECT_EQ(v.GetSelectedItem(), 2);
             ASSERT_NE(v.GetKXBitmap(), nullptr);
             EXPECT_EQ(v.GetKXBitmap()->GetWidth(), 11);
         }},
        {"InsertImage selects the new item",
         [](TKestrixMView& v) {
             Fill(v, 5);
             v.SetSelectedItem(4);
             v.InsertImage(1);
             EXPECT_EQ(v.GetSelectedItem(), 1);
         }},
        {"deleting the selected last item selects the new last",
         [](TKestrixMView& v) {
             Fill(v, 5);
             v.SetSelectedItem(4);
             v.DeleteImage(4);
             EXPECT_EQ(v.GetSelectedItem(), 3);
         }},
        {"deleting the selected middle item keeps the index",
         [](TKestrixMView& v) {
             Fill(v, 5);
             v.SetSelectedItem(2);
             v.DeleteImage(2);
             EXPECT_EQ(v.GetSelectedItem(), 2);
             EXPECT_EQ(Tags(v), (std::vector<int>{0, 1, 3, 4}));
         }},
        {"deleting before the selection shifts it down",
         [](TKestrixMView& v) {
             Fill(v, 5);
             v.SetSelectedItem(3);
             v.DeleteImage(0);
             EXPECT_EQ(v.GetSelectedItem(), 2);
             EXPECT_FALSE(v.DeleteImageNU(4));
         }},
        {"kxtThumb keeps 400 x 200 as 100 x 50 with the original size",
         [](TKestrixMView& v) {
             v.SetStoreType(kxtThumb);
             TKXBitmap b;
             Pattern(&b, 400, 200);
             v.SetKXBitmapEx(v.AppendImage(), &b);
             EXPECT_EQ(v.GetImageWidth(0), 100);
             EXPECT_EQ(v.GetImageHeight(0), 50);
             EXPECT_EQ(v.GetImageOriginalWidth(0), 400);
             EXPECT_EQ(v.GetImageOriginalHeight(0), 200);
         }},
        {"60 x 40 is kept without resampling on minor",
         [](TKestrixMView& v) {
             v.SetStoreType(kxtThumb);
             v.SetEnableResamplingOnMinor(false);
             TKXBitmap b;
             Pattern(&b, 60, 40);
             v.SetKXBitmapEx(v.AppendImage(), &b);
             EXPECT_EQ(v.GetImageWidth(0), 60);
             EXPECT_EQ(v.GetImageHeight(0), 40);
         }},
        {"60 x 40 is enlarged to 100 x 67 with resampling on minor",
         [](TKestrixMView& v) {
             v.SetStoreType(kxtThumb);
             TKXBitmap b;
             Pattern(&b, 60, 40);
             v.SetKXBitmapEx(v.AppendImage(), &b);
             EXPECT_EQ(v.GetImageWidth(0), 100);
             EXPECT_EQ(v.GetImageHeight(0), 67);
         }},
        {"a kx1g image becomes a kx24RGB thumbnail",
         [](TKestrixMView& v) {
             v.SetStoreType(kxtThumb);
             TKXBitmap b;
             Pattern(&b, 300, 300, kx1g);
             v.SetKXBitmapEx(v.AppendImage(), &b);
             EXPECT_EQ(v.GetImageBitCount(0), 24);
             TKXBitmap out;
             v.CopyToKXBitmap(0, &out);
             EXPECT_EQ(out.GetPixelFormat(), kx24RGB);
             EXPECT_EQ(out.GetWidth(), 100);
             EXPECT_TRUE(out.IsGrayScale());
         }},
        {"MoveImage (2, 10) with 5 items moves item 2 to the end",
         [](TKestrixMView& v) {
             Fill(v, 5);
             v.MoveImage(2, 10);
             EXPECT_EQ(Tags(v), (std::vector<int>{0, 1, 3, 4, 2}));
         }},
        {"the selected item moved past the end stays selected at the end",
         [](TKestrixMView& v) {
             Fill(v, 5);
             v.SetSelectedItem(1);
             v.MoveImage(1, 10);
             EXPECT_EQ(v.GetSelectedItem(), 4);
             EXPECT_EQ(Tags(v), (std::vector<int>{0, 2, 3, 4, 1}));
             v.MoveImage(0, 2);
             EXPECT_EQ(v.GetSelectedItem(), 4) << "another item moved: the index stays";
         }},
        {"SwapImages (1, 3) is logged during the call and cleared after",
         [](TKestrixMView& v) {
             Fill(v, 5);
             std::vector<int> seen;
             v.RegisterBitmapChangeEvent([&](TObject*, bool Destroying) {
                 if (!Destroying)
                     seen = {v.LastOp, v.LastOpIdx, v.LastOpP1};
             });
             v.SwapImages(1, 3);
             EXPECT_EQ(seen, (std::vector<int>{4, 1, 3}));
             EXPECT_EQ(v.LastOp, 0);
             EXPECT_EQ(Tags(v), (std::vector<int>{0, 3, 2, 1, 4}));
         }},
        {"CopyToKXBitmap past the last item raises the list-index error",
         [](TKestrixMView& v) {
             Fill(v, 3);
             TKXBitmap b;
             EXPECT_THROW(v.CopyToKXBitmap(3, &b), EListError);
             EXPECT_THROW(v.CopyToKXBitmap(-1, &b), EListError);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TKestrixMView v;
        c.Run(v);
    }
}

TEST(MView, LoggedOperationsSeenByListeners)
{
    TKestrixMView v;
    Fill(v, 4);
    std::vector<std::vector<int>> log;
    v.RegisterBitmapChangeEvent([&](TObject*, bool Destroying) {
        if (!Destroying && v.LastOp != 0)
            log.push_back({v.LastOp, v.LastOpIdx, v.LastOpP1});
    });
    v.InsertImageEx(1);
    v.MoveImage(0, 2);
    v.DeleteImage(3);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0][0], 1);
    EXPECT_EQ(log[0][1], 1);
    EXPECT_EQ(log[1], (std::vector<int>{3, 0, 2}));
    EXPECT_EQ(log[2][0], 2);
    EXPECT_EQ(log[2][1], 3);

    // An insert past the end is logged where the item went.
    log.clear();
    v.InsertImageEx(100);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0][1], 4);

    // Clear deletes from the last item down, one logged delete each.
    log.clear();
    v.Clear();
    ASSERT_EQ(log.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(log[static_cast<size_t>(i)][1], 4 - i);
    EXPECT_EQ(v.GetImageCount(), 0);
}

// The copies of every pixel format run in the hostile suite, under the sanitizers.
TEST(MView, CallersImageAndEmptyItems)
{
    TKestrixMView v;
    // The caller's image with alpha is left as it was under kxtThumb.
    v.SetStoreType(kxtThumb);
    TKXBitmap a;
    Pattern(&a, 300, 200);
    a.GetAlphaChannel()->Fill(0);
    a.GetAlphaChannel()->Full = false;
    TKXBitmap copy;
    copy.Assign(&a);
    v.SetKXBitmapEx(v.AppendImage(), &a);
    EXPECT_TRUE(SameRows(&a, &copy));
    // An item without a picture copies nothing.
    const int empty = v.AppendImage();
    TKXBitmap untouched;
    Pattern(&untouched, 5, 5);
    v.CopyToKXBitmap(empty, &untouched);
    EXPECT_EQ(untouched.GetWidth(), 5);
}

TEST(MView, CheckOutWritesBackAndSelectionKeepsTheImage)
{
    TKestrixMView v;
    TKXBitmap in;
    Pattern(&in, 20, 10);
    v.SetKXBitmapEx(v.AppendImage(), &in);
    v.SetKXBitmapEx(v.AppendImage(), &in);
    TKXBitmap* b = v.GetTKXBitmap(0);
    ASSERT_NE(b, nullptr);
    b->SetPixels_kx24RGB(3, 4, TRGB{1, 2, 3});
    v.ReleaseBitmap(0);
    TKXBitmap out;
    v.CopyToKXBitmap(0, &out);
    EXPECT_EQ(out.GetPixels_kx24RGB(3, 4).r, 3);

    // The selected item's image is kept checked out and written back on a new selection.
    v.SetSelectedItem(1);
    TKXBitmap* kept = v.GetKXBitmap();
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept, v.GetKXBitmap());
    kept->SetPixels_kx24RGB(0, 0, TRGB{9, 9, 9});
    v.SetSelectedItem(0);
    v.CopyToKXBitmap(1, &out);
    EXPECT_EQ(out.GetPixels_kx24RGB(0, 0).g, 9);
    // Storing the kept image into its own item works on a copy of it.
    v.SetKXBitmapEx(0, v.GetKXBitmap());
    v.CopyToKXBitmap(0, &out);
    EXPECT_EQ(out.GetWidth(), 20);
}

TEST(MView, SortUsesTheComparerAndKeepsTheSelectedIndex)
{
    TKestrixMView v;
    for (int t : {4, 1, 3, 0, 2}) {
        const int idx = v.AppendImage();
        v.SetImageDelayTime(idx, 100 + t);
    }
    v.SetSelectedItem(2);
    v.Sort([&](int a, int b) { return v.GetImageDelayTime(a) - v.GetImageDelayTime(b); });
    EXPECT_EQ(Tags(v), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(v.GetSelectedItem(), 2);
}

TEST(MView, CaptionsGrowTheGaps)
{
    TKestrixMView v;
    v.AppendImage();
    v.GetImageTopText(0)->SetCaption("Top");
    EXPECT_GE(v.GetUpperGap(), 3);
    const int up = v.GetUpperGap();
    v.GetImageBottomText(0)->SetCaption("Bottom");
    EXPECT_EQ(v.GetBottomGap(), up + 2) << "kxmsACD adds two more";
    v.GetImageInfoText(0)->SetCaption("Info");
    EXPECT_EQ(v.GetBottomGap(), up + 2);
    EXPECT_EQ(v.GetImageTopText(7), nullptr);
}

TEST(MView, PerItemPropertiesOutOfRange)
{
    TKestrixMView v;
    v.AppendImage();
    v.SetImageFileName(0, "a.png");
    EXPECT_TRUE(v.IsOnDemand(v.GetImageInfo(0)));
    v.SetImageID(0, 5);
    EXPECT_EQ(v.GetImageFileName(0), "");
    EXPECT_FALSE(v.IsOnDemand(v.GetImageInfo(0))) << "an ID needs a request event";
    v.SetImageFileName(0, "b.png");
    EXPECT_EQ(v.GetImageID(0), -1);
    EXPECT_EQ(v.GetImageID(3), -1);
    EXPECT_EQ(v.GetImageFileName(3), "");
    EXPECT_EQ(v.GetImageWidth(3), 0);
    v.SetImageDelayTime(3, 50);
    v.MoveImage(0, 0);
    v.SwapImages(0, 2);
    EXPECT_EQ(v.GetImageCount(), 1);
}

TEST(MView, TemporaryFilesGoWithClearAndTheView)
{
    kxtest::TempDir dir;
    kxtest::ThresholdScope scope(int64_t(1) << 40, dir.path());
    std::string first;
    {
        TKestrixMView v;
        v.AppendImage();
        EXPECT_EQ(CountTempFiles(dir.path(), "ILIST-") + CountTempFiles(dir.path(), "ICACHE-"), 0)
            << "no picture, no file";
        TKXBitmap in;
        Pattern(&in, 64, 64);
        v.SetKXBitmapEx(0, &in);
        first = v.GetImageList()->GetFileName();
        EXPECT_EQ(CountTempFiles(dir.path(), "ILIST-"), 1);
        // A painted cell caches its thumbnail in the second file.
        v.SetBounds(0, 0, 300, 200);
        TBitmap shot;
        shot.SetPixelFormat(pf24bit);
        shot.SetSize(300, 200);
        v.PaintTo(&shot);
        EXPECT_EQ(CountTempFiles(dir.path(), "ICACHE-"), 1);
        v.Clear();
        EXPECT_EQ(CountTempFiles(dir.path(), "ILIST-"), 0);
        EXPECT_EQ(CountTempFiles(dir.path(), "ICACHE-"), 0);
        // The fresh lists make fresh files when pictures come again.
        v.SetKXBitmapEx(v.AppendImage(), &in);
        EXPECT_NE(v.GetImageList()->GetFileName(), first);
        EXPECT_EQ(CountTempFiles(dir.path(), "ILIST-"), 1);
    }
    EXPECT_EQ(CountTempFiles(dir.path(), "ILIST-"), 0);
    EXPECT_EQ(CountTempFiles(dir.path(), "ICACHE-"), 0);
}

TEST(MView, WrongImagePlaceholder)
{
    TKestrixMView v;
    TKXBitmap b;
    v.DoWrongImage(&b, 0);
    ASSERT_EQ(b.GetWidth(), 100);
    ASSERT_EQ(b.GetHeight(), 100);
    int white = 0, blue = 0, grey = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            const TRGB p = b.GetPixels_kx24RGB(x, y);
            white += p.r == 255 && p.g == 255 && p.b == 255;
            blue += p.b > 200 && p.r < 60 && p.g < 60;
            grey += p.r == 128 && p.g == 128 && p.b == 128;
        }
    EXPECT_GT(white, 5000);
    EXPECT_GT(blue, 50);
    EXPECT_GT(grey, 10);
    v.OnWrongImage = [](TObject*, TKXBitmap* B, int idx, bool& Handled) {
        B->Fill(0);
        Handled = idx == 4;
    };
    v.DoWrongImage(&b, 4);
    EXPECT_EQ(b.GetPixels_kx24RGB(50, 50).r, 0);
}

TEST(MView, SelectionFromCodeIsNotReportedAsUserInput)
{
    TKestrixMView v;
    Fill(v, 5);
    int selects = 0, deselects = 0, changes = 0;
    v.OnImageSelect = [&](TObject*, int) { ++selects; };
    v.OnImageDeselect = [&](TObject*, int) { ++deselects; };
    v.RegisterBitmapChangeEvent([&](TObject*, bool Destroying) { changes += !Destroying; });
    v.SetSelectedItem(2);
    EXPECT_EQ(v.GetSelectedItem(), 2);
    EXPECT_EQ(selects, 0);
    EXPECT_GT(changes, 0);
    v.Deselect();
    EXPECT_EQ(v.GetSelectedItem(), -1);
    EXPECT_EQ(deselects, 0);
    EXPECT_EQ(v.GetKXBitmap(), nullptr);
    v.SetSelectedItem(9);
    EXPECT_EQ(v.GetSelectedItem(), -1);
}

// The view's items in its "ILIST" file, read back with stat and python3: where the blocks
// go, how the file grows, and the mapped limit that ImageCacheSize sets (0 acting as 1).
TEST(MViewInterop, StoreLayoutReadFromTheTemporaryFile)
{
    kxtest::TempDir dir;
    kxtest::ThresholdScope scope(int64_t(1) << 40, dir.path());
    {
        TKestrixMView v;
        TKXVirtualImageList* list = v.GetImageList();
        TKXBitmap a, b, big, alpha;
        Pattern(&a, 100, 100, kx24RGB, 1);
        Pattern(&b, 100, 100, kx24RGB, 2);
        v.SetKXBitmapEx(v.AppendImage(), &a);
        TKXImageInfo* first = v.GetImageInfo(0);
        EXPECT_EQ(first->Image->Position, 0);
        EXPECT_EQ(list->GetUsedEnd(), 30000);
        EXPECT_EQ(FileSizeOf(list->GetOpenPath()), 262144);

        // With ImageCacheSize 0 one image is mapped: storing the next writes the first out.
        v.SetImageCacheSize(0);
        EXPECT_EQ(list->GetMaxMapped(), 1);
        v.SetKXBitmapEx(v.AppendImage(), &b);
        EXPECT_EQ(list->GetMappedCount(), 1);
        EXPECT_EQ(first->Image->Data, nullptr);
        EXPECT_EQ(PyReadHex(list->GetOpenPath(), 0, 30000), BlockHex(&a));

        // A replaced picture of the same size takes the freed block; a larger one the end.
        v.SetKXBitmapEx(0, &b);
        EXPECT_EQ(v.GetImageInfo(0)->Image->Position, 0);
        Pattern(&big, 101, 100, kx24RGB, 3);
        v.SetKXBitmapEx(1, &big);
        EXPECT_EQ(v.GetImageInfo(1)->Image->Position, 60000);
        EXPECT_EQ(list->GetUsedEnd(), 90400);

        // 10 x 10 with alpha: rows of 32 bytes, alpha rows of 12, the full flag.
        Pattern(&alpha, 10, 10, kx24RGB, 4);
        alpha.GetAlphaChannel()->Fill(100);
        alpha.GetAlphaChannel()->Full = false;
        v.SetKXBitmapEx(v.AppendImage(), &alpha);
        EXPECT_EQ(v.GetImageInfo(2)->Image->Size, 441);
        TKXBitmap out;
        v.CopyToKXBitmap(2, &out);
        ASSERT_TRUE(out.GetHasAlphaChannel());
        EXPECT_EQ(out.GetAlphaChannel()->GetPixels_kx8(4, 4), 100);
    }
    {
        // A 1000 x 1000 picture grows a fresh file by a step of its own size.
        TKestrixMView v;
        TKXBitmap big;
        Pattern(&big, 1000, 1000, kx24RGB, 5);
        v.SetKXBitmapEx(v.AppendImage(), &big);
        EXPECT_EQ(FileSizeOf(v.GetImageList()->GetOpenPath()), 3262144);
    }
    EXPECT_EQ(CountTempFiles(dir.path(), "ILIST-"), 0);
}
