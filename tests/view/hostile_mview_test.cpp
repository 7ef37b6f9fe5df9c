// The thumbnail view and the morph driver on hostile input: sizes, rectangles, counts and
// settings out of range, self-referencing stores, and line sets the warp finds hard.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <dirent.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "test_support.h"
#include "view/kestrixmview.h"
#include "view/kestrixvect.h"

namespace {

void Noise(TKXBitmap* B, int W, int H, uint32_t Seed)
{
    B->Allocate(W, H, kx24RGB);
    uint32_t s = Seed + 7;
    for (int y = 0; y < H; ++y) {
        uint8_t* row = B->GetScanLine(y);
        for (int i = 0; i < W * 3; ++i) {
            s = s * 1664525u + 1013904223u;
            row[i] = static_cast<uint8_t>(s >> 24);
        }
    }
}

std::unique_ptr<TKestrixVect> MakeVect(TKXBitmap* Image, const std::vector<TKXLine>& Lines)
{
    auto v = std::make_unique<TKestrixVect>();
    v->GetKXBitmap()->Assign(Image);
    for (const TKXLine& l : Lines) {
        const int h = v->AddNewObject();
        v->SetObjKind(h, kxkLINE);
        v->SetObjRect(h, TRect{l.sx, l.sy, l.ex, l.ey});
    }
    return v;
}

int CountFiles(const std::string& Dir)
{
    int n = 0;
    if (DIR* d = opendir(Dir.c_str())) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

void PaintAll(TKestrixMView& V)
{
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(std::max(V.GetClientWidth(), 1), std::max(V.GetClientHeight(), 1));
    try {
        V.PaintTo(&b);
    } catch (const std::exception&) {
        // cells too large for memory may refuse to be drawn, nothing worse
    }
    V.Paint();
}

}  // namespace

TEST(HostileMView, HundredAndOneLinePairsAndAReversedPair)
{
    TKXBitmap a, b;
    Noise(&a, 48, 40, 1);
    Noise(&b, 48, 40, 2);
    std::vector<TKXLine> from, to;
    for (int i = 0; i < 101; ++i) {
        from.push_back({i % 48, (i * 7) % 40, (i * 5 + 3) % 48, (i * 3 + 11) % 40});
        to.push_back({(i * 11) % 48, (i * 13) % 40, (i * 17 + 1) % 48, (i * 19 + 2) % 40});
    }
    {
        auto s = MakeVect(&a, from);
        auto t = MakeVect(&b, to);
        TKestrixMView m;
        m.CreateMorphingSequence(s.get(), t.get(), 6);
        EXPECT_EQ(m.GetImageCount(), 7);
    }
    {
        // The same segment reversed between the views: length 0 halfway.
        auto s = MakeVect(&a, {{5, 5, 40, 30}, {10, 30, 20, 35}});
        auto t = MakeVect(&b, {{40, 30, 5, 5}, {12, 28, 22, 33}});
        TKestrixMView m;
        m.CreateMorphingSequence(s.get(), t.get(), 2);
        m.CreateMorphingSequence(s.get(), t.get(), 4);
        EXPECT_EQ(m.GetImageCount(), 8);
        // Zero-length lines from the start.
        auto z = MakeVect(&a, {{3, 3, 3, 3}});
        auto w = MakeVect(&b, {{9, 9, 9, 9}});
        m.CreateMorphingSequence(z.get(), w.get(), 3);
        EXPECT_EQ(m.GetImageCount(), 12);
    }
}

TEST(HostileMView, TooManyFramesRefusedBeforeWarping)
{
    kxtest::TempDir dir;
    kxtest::ThresholdScope scope(int64_t(1) << 40, dir.path());
    TKXBitmap a, b;
    Noise(&a, 64, 48, 3);
    Noise(&b, 64, 48, 4);
    auto s = MakeVect(&a, {{1, 1, 30, 30}});
    auto t = MakeVect(&b, {{2, 2, 31, 29}});
    {
        TKestrixMView m;
        const int files = CountFiles(dir.path());
        EXPECT_THROW(m.CreateMorphingSequence(s.get(), t.get(), INT_MAX), EOutOfMemory);
        EXPECT_EQ(m.GetImageCount(), 0);
        EXPECT_EQ(CountFiles(dir.path()), files) << "no temporary file left behind";
    }
    EXPECT_EQ(CountFiles(dir.path()), 0);
}

TEST(HostileMView, SizesRectanglesAndIndexes)
{
    TKestrixMView v;
    // 0 x 0 stores and copies back as empty.
    TKXBitmap empty;
    const int e = v.AppendImage();
    v.SetKXBitmapEx(e, &empty);
    TKXBitmap out;
    v.CopyToKXBitmap(e, &out);
    EXPECT_EQ(out.GetWidth(), 0);
    EXPECT_EQ(out.GetHeight(), 0);
    // ... also under kxtThumb, where no thumbnail is made of nothing.
    v.SetStoreType(kxtThumb);
    v.SetKXBitmapEx(e, &empty);
    v.CopyToKXBitmap(e, &out);
    EXPECT_EQ(out.GetWidth(), 0);
    EXPECT_EQ(out.GetHeight(), 0);
    EXPECT_EQ(v.GetImageOriginalWidth(e), 0);
    v.SetStoreType(kxtNormal);

    // Blank images no store can hold leave an item without a picture.
    for (auto [w, h] : std::vector<std::pair<int, int>>{{-5, 10}, {INT_MAX, INT_MAX}, {0, 7}}) {
        const int idx = v.AppendImage2(w, h, kx24RGB);
        EXPECT_GE(idx, 0);
    }
    v.AppendImage2(10, 10, static_cast<TKXPixelFormat>(200));

    // Rectangles: reversed ones are ignored, the rest limited to the bitmap.
    TBitmap pic;
    pic.SetPixelFormat(pf24bit);
    pic.SetSize(30, 20);
    const int r = v.AppendImage();
    v.SetImageRect(r, &pic, 20, 5, 10, 15);
    EXPECT_EQ(v.GetImageWidth(r), 0);
    v.SetImageRect(r, &pic, 5, 5, 5, -4);
    EXPECT_EQ(v.GetImageWidth(r), 0);
    v.SetImageRect(r, &pic, -100, -100, 1000, 1000);
    EXPECT_EQ(v.GetImageWidth(r), 30);
    EXPECT_EQ(v.GetImageHeight(r), 20);
    v.SetImageRect(r + 100, &pic, 0, 0, 5, 5);
    TBitmap none;
    v.SetImageRect(r, &none, 0, 0, 5, 5);
    v.SetImageRect(r, nullptr, 0, 0, 5, 5);
    EXPECT_EQ(v.GetImageWidth(r), 30);

    // A pf8bit platform bitmap is stored through a 24-bit copy.
    TBitmap p8;
    p8.SetPixelFormat(pf8bit);
    p8.SetSize(9, 4);
    v.SetImage(r, &p8);
    EXPECT_EQ(v.GetImageWidth(r), 9);

    // Indexes out of range.
    v.SetKXBitmapEx(-1, &empty);
    v.SetKXBitmapEx(1000, &empty);
    v.SetKXBitmapEx(0, nullptr);
    EXPECT_EQ(v.GetTKXBitmap(-3), nullptr);
    v.ReleaseBitmap(999);
    v.ClearImageCache(-1);
    v.UpdateImage(1000);
    EXPECT_THROW(v.CopyToKXBitmap(INT_MAX, &out), EListError);
    EXPECT_FALSE(v.DeleteImageNU(-1));
    v.MoveImage(-1, 2);
    v.MoveImage(1, -2);
    v.SetSelectedItem(INT_MAX);
    v.SetSelectedItemNU(-7);
    EXPECT_EQ(v.GetImageBackground(-1), TColor(0));
}

TEST(HostileMView, ExtremeSettingsPaintSafely)
{
    TKestrixMView v;
    v.SetBounds(0, 0, 300, 200);
    v.show();
    QCoreApplication::processEvents();
    TKXBitmap a;
    Noise(&a, 50, 3000, 5);
    v.SetImageCacheSize(0);  // acts as 1
    for (int i = 0; i < 12; ++i)
        v.SetKXBitmapEx(v.AppendImage(), &a);
    v.GetImageTopText(3)->SetCaption(QString(500, QChar('W')));
    v.GetImageInfoText(3)->SetCaption("i");
    v.GetImageBottomText(4)->SetCaption("x");
    struct TSetting {
        int Thumb, Border, Grid, Divisor;
        double Radius;
        bool Shadow;
    };
    for (const TSetting& s : std::vector<TSetting>{{0, -5, -1, 0, 3, false},
                                                   {-40, 0, 0, 3, 3, true},
                                                   {1, 1, -1, 1, 0, true},
                                                   {3, -1, 5, 1000, 40, true},
                                                   {100, 4, -7, 2, 1e9, true},
                                                   {100, 4, 3, 0, -5, true},
                                                   {INT_MAX, INT_MAX, -1, 0, 3, false},
                                                   {INT_MAX / 2, 1, 0, 7, 3, true}}) {
        SCOPED_TRACE(s.Thumb);
        v.SetThumbWidth(s.Thumb);
        v.SetThumbHeight(s.Thumb);
        v.SetHorizBorder(s.Border);
        v.SetVertBorder(s.Border);
        v.SetGridWidth(s.Grid);
        v.SetThumbnailCornerDivisor(s.Divisor);
        v.GetSoftShadow()->Enabled = s.Shadow;
        v.GetSoftShadow()->Radius = s.Radius;
        v.SetThumbnailsInternalBorder(true);
        v.SetThumbnailsBorderWidth(2);
        v.SetSelectedItem(3);
        PaintAll(v);
        v.ImageAtPos(-100, INT_MAX);
        v.ImageAtPos(INT_MIN, 5);
        v.InsertingPoint(INT_MAX, INT_MAX);
        v.SetViewXY(INT_MAX, INT_MAX);
        v.SetViewXY(INT_MIN, INT_MIN);
        v.CenterSelected();
        v.GetImageVisibility(11);
        EXPECT_LE(v.GetImageList()->GetMappedCount(), 1);
    }
    v.SetUpperGap(100000);
    v.SetBottomGap(-100000);
    PaintAll(v);
    v.SetDisplayMode(mdSingle);
    PaintAll(v);
    v.SetStoreType(kxtThumb);
    EXPECT_THROW(v.SetKXBitmapEx(0, &a), EOutOfMemory) << "a thumbnail no memory can hold";
    EXPECT_EQ(v.GetImageWidth(0), 50) << "the item keeps its picture";
    EXPECT_EQ(v.GetImageHeight(0), 3000);
    v.SetThumbWidth(100);
    v.SetThumbHeight(100);
    v.SetKXBitmapEx(0, &a);
    EXPECT_GE(v.GetImageWidth(0), 1);
    // A kept image stored into its own item.
    v.SetSelectedItem(0);
    v.SetKXBitmapEx(0, v.GetKXBitmap());
    v.SetKXBitmap(0, v.GetKXBitmap());
    PaintAll(v);
    v.Clear();
    PaintAll(v);
}

// Every pixel format stored whole, and as a thumbnail of its own format (kx1g: a kx24RGB
// grey one), copied out into an empty bitmap; most copies come back from the file.
TEST(HostileMView, EveryFormatCopiesOutIntoAnEmptyBitmap)
{
    kxtest::TempDir dir;
    kxtest::ThresholdScope scope(int64_t(1) << 40, dir.path());
    TKestrixMView v;
    v.SetImageCacheSize(1);
    struct TCase {
        TKXPixelFormat Format;
        int W, H;
    };
    for (const TCase& c : std::vector<TCase>{{kx1g, 37, 23},
                                             {kx8g, 37, 23},
                                             {kx8g, 1, 1},
                                             {kx16g, 33, 5},
                                             {kx24RGB, 37, 23},
                                             {kx32f, 7, 9},
                                             {kxCMYK, 13, 4},
                                             {kx48RGB, 37, 23},
                                             {kx48RGB, 333, 211},
                                             {kxCIELab, 6, 6}}) {
        SCOPED_TRACE(std::to_string(int(c.Format)) + " " + std::to_string(c.W));
        TKXBitmap in;
        in.Allocate(c.W, c.H, c.Format);
        uint32_t s = uint32_t(c.W * 131 + c.Format);
        for (int y = 0; y < c.H; ++y)
            for (int i = 0; i < in.GetRowLen(); ++i) {
                s = s * 1664525u + 1013904223u;
                in.GetScanLine(y)[i] = static_cast<uint8_t>(s >> 24);
            }
        v.SetStoreType(kxtNormal);
        const int whole = v.AppendImage();
        v.SetKXBitmapEx(whole, &in);
        v.SetStoreType(kxtThumb);
        const int thumb = v.AppendImage();
        v.SetKXBitmapEx(thumb, &in);
        v.AppendImage2(3, 3, c.Format);  // pushes the others out to the file

        TKXBitmap out;
        v.CopyToKXBitmap(whole, &out);
        ASSERT_EQ(out.GetPixelFormat(), c.Format);
        ASSERT_EQ(out.GetWidth(), c.W);
        ASSERT_EQ(out.GetHeight(), c.H);
        const size_t used = static_cast<size_t>((int64_t(c.W) * in.GetBitCount() + 7) / 8);
        for (int y = 0; y < c.H; ++y)
            ASSERT_EQ(std::memcmp(out.GetScanLine(y), in.GetScanLine(y), used), 0) << y;

        TKXBitmap small;
        v.CopyToKXBitmap(thumb, &small);
        EXPECT_EQ(small.GetPixelFormat(), c.Format == kx1g ? kx24RGB : c.Format);
        EXPECT_EQ(std::max(small.GetWidth(), small.GetHeight()), 100);
        EXPECT_EQ(v.GetImageOriginalWidth(thumb), c.W);
        EXPECT_EQ(v.GetImageOriginalHeight(thumb), c.H);
        EXPECT_LE(v.GetImageList()->GetMappedCount(), 1);
    }
    // Painted: each picture is drawn in its own format and cached.
    v.SetStoreType(kxtNormal);
    v.SetBounds(0, 0, 400, 300);
    v.SetGridWidth(-1);
    PaintAll(v);
    PaintAll(v);
}
