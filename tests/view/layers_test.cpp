// Layers of the image view: the layer record, list operations, size synchronisation,
// positioned painting, hit tests, resizing, merging (against Pillow) and the magnifier.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstring>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/kxfuncs.h"
#include "platform/bitmap.h"
#include "test_support.h"
#include "view/kestrixview.h"
#include "view/kxlayer.h"

namespace {

constexpr TColor kBack = 0x00336699;  // R 0x99, G 0x66, B 0x33

struct ViewFixture {
    TKestrixView View;
    ViewFixture(int W, int H)
    {
        View.SetBorderStyle(bsNone);
        View.SetBounds(0, 0, W, H);
        View.SetBackGround(kBack);
        View.show();
        QCoreApplication::processEvents();
    }
};

void FillPattern(TKXBitmap* B, int W, int H, int Seed)
{
    B->Allocate(W, H, kx24RGB);
    for (int y = 0; y < H; ++y) {
        uint8_t* row = B->GetScanLine(y);
        for (int x = 0; x < W; ++x) {
            row[x * 3 + 0] = static_cast<uint8_t>((x * 37 + y * 11 + Seed) & 255);
            row[x * 3 + 1] = static_cast<uint8_t>((x * 5 + y * 71 + 13 + Seed * 3) & 255);
            row[x * 3 + 2] = static_cast<uint8_t>((x * y + 101 + Seed * 7) & 255);
        }
    }
}

void FillSolid(TKXBitmap* B, int W, int H, uint8_t R, uint8_t G, uint8_t Bl)
{
    B->Allocate(W, H, kx24RGB);
    for (int y = 0; y < H; ++y) {
        uint8_t* row = B->GetScanLine(y);
        for (int x = 0; x < W; ++x) {
            row[x * 3] = Bl;
            row[x * 3 + 1] = G;
            row[x * 3 + 2] = R;
        }
    }
}

TRGB At(TKXBitmap* B, int X, int Y)
{
    TRGB p;
    std::memcpy(&p, B->GetScanLine(Y) + X * 3, 3);
    return p;
}

TRGB AtBuf(TBitmap* B, int X, int Y)
{
    TRGB p;
    std::memcpy(&p, B->ScanLine(Y) + X * 3, 3);
    return p;
}

std::unique_ptr<TBitmap> PaintView(TKestrixView& V)
{
    auto bb = std::make_unique<TBitmap>();
    bb->SetPixelFormat(pf24bit);
    bb->SetSize(V.GetClientWidth(), V.GetClientHeight());
    V.PaintToEx(bb.get(), nullptr, nullptr);
    return bb;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// the layer record

TEST(KXLayerRecord, AssignCopiesUserDataBlockAndLength)
{
    TKXLayer a(nullptr, nullptr, false), b(nullptr, nullptr, false);
    FillPattern(a.Bitmap, 7, 5, 1);
    const char data[] = "abcdef";
    a.SetUserData(data, 6);
    a.PosX = -3;
    a.PosY = 9;
    a.Transparency = 77;
    a.Name = "top";
    a.Operation = kxlScreen;
    a.Magnify.Enabled = true;
    a.Magnify.Rate = 3;
    b.SetUserData("zz", 2);
    b.Assign(&a);
    ASSERT_EQ(b.GetUserDataLen(), 6);
    ASSERT_NE(b.GetUserData(), a.GetUserData());
    EXPECT_EQ(std::memcmp(b.GetUserData(), data, 6), 0);
    a.SetUserData(nullptr, 0);  // the copy lives on its own
    EXPECT_EQ(std::memcmp(b.GetUserData(), data, 6), 0);
    EXPECT_EQ(b.PosX, -3);
    EXPECT_EQ(b.PosY, 9);
    EXPECT_EQ(b.Transparency, 77);
    EXPECT_EQ(b.Name, "top");
    EXPECT_EQ(b.Operation, kxlScreen);
    EXPECT_TRUE(b.Magnify.Enabled);
    EXPECT_EQ(b.Magnify.Rate, 3);
    ASSERT_EQ(b.Bitmap->GetWidth(), 7);
    ASSERT_NE(b.Bitmap, a.Bitmap);
    EXPECT_EQ(std::memcmp(b.Bitmap->GetScanLine(4), a.Bitmap->GetScanLine(4), 21), 0);
}

TEST(KXLayerRecord, CreateFromBitmapTakesSizeAndFormatNotPixels)
{
    TKXBitmap src(9, 4, kx8g);
    TKXLayer l(nullptr, &src, false);
    EXPECT_NE(l.Bitmap, &src);
    EXPECT_EQ(l.Bitmap->GetWidth(), 9);
    EXPECT_EQ(l.Bitmap->GetHeight(), 4);
    EXPECT_EQ(l.Bitmap->GetPixelFormat(), kx8g);
    EXPECT_TRUE(l.GetOwned());
    EXPECT_EQ(l.GetWidth(), 9);
    l.Width = 20;
    EXPECT_EQ(l.GetWidth(), 20);
    EXPECT_EQ(l.GetHeight(), 4);
}

TEST(KXLayerRecord, ConversionsAnswerZeroForZeroSizes)
{
    ViewFixture f(100, 100);
    TKXLayer l(&f.View, nullptr, false);
    EXPECT_EQ(l.ConvXScr2Bmp(50), 0);
    EXPECT_EQ(l.ConvYScr2Bmp(50), 0);
    EXPECT_EQ(l.ConvXBmp2Scr(5), 0);
    EXPECT_EQ(l.ConvYBmp2Scr(5), 0);
    FillPattern(l.Bitmap, 10, 10, 0);
    l.Width = 0;
    l.Height = 0;
    l.Bitmap->Allocate(0, 0, kx24RGB);
    EXPECT_EQ(l.ConvXScr2Bmp(3), 0);
}

// ---------------------------------------------------------------------------------------
// the list

TEST(KestrixViewLayers, ConstructorMakesLockedBoxlessLayerZeroOverCurrentImage)
{
    ViewFixture f(120, 100);
    TKestrixView& v = f.View;
    ASSERT_EQ(v.LayersCount(), 1);
    EXPECT_EQ(v.GetLayersCurrent(), 0);
    EXPECT_EQ(v.GetLayer(0)->Bitmap, v.GetKXBitmap());
    EXPECT_FALSE(v.GetLayer(0)->VisibleBox);
    EXPECT_TRUE(v.GetLayer(0)->Locked);
    EXPECT_EQ(v.GetLayer(1), nullptr);
    EXPECT_EQ(v.GetLayer(-1), nullptr);
}

TEST(KestrixViewLayers, AddInsertRemoveMoveClearKeepCurrentImageInStep)
{
    ViewFixture f(120, 100);
    TKestrixView& v = f.View;
    FillPattern(v.GetKXBitmap(), 30, 20, 0);
    v.Update();
    EXPECT_EQ(v.LayersAdd(), 1);
    EXPECT_EQ(v.GetLayersCurrent(), 1);
    TKXLayer* l1 = v.GetLayer(1);
    EXPECT_EQ(v.GetKXBitmap(), l1->Bitmap);
    ASSERT_EQ(l1->Bitmap->GetWidth(), 30);
    // Cleared to the background colour, no alpha.
    const TRGB c = At(l1->Bitmap, 5, 5);
    EXPECT_EQ(c.r, 0x99);
    EXPECT_EQ(c.g, 0x66);
    EXPECT_EQ(c.b, 0x33);
    EXPECT_FALSE(l1->Bitmap->GetHasAlphaChannel());
    EXPECT_EQ(v.LayersAdd(), 2);
    TKXLayer* l2 = v.GetLayer(2);
    v.LayersInsert(1);
    ASSERT_EQ(v.LayersCount(), 4);
    TKXLayer* ins = v.GetLayer(1);
    EXPECT_EQ(v.GetLayersCurrent(), 1);
    EXPECT_EQ(v.GetLayer(2), l1);
    EXPECT_EQ(v.GetLayer(3), l2);

    // Move l2 to the bottom of the upper layers; the current one stays current.
    v.LayersMove(3, 1);
    EXPECT_EQ(v.GetLayer(1), l2);
    EXPECT_EQ(v.GetLayer(2), ins);
    EXPECT_EQ(v.GetLayersCurrent(), 2);
    EXPECT_EQ(v.GetKXBitmap(), ins->Bitmap);
    v.LayersMove(1, 7);  // out of range: nothing
    EXPECT_EQ(v.GetLayer(1), l2);

    // Removing the current layer makes the one at its index current.
    v.LayersRemove(2);
    ASSERT_EQ(v.LayersCount(), 3);
    EXPECT_EQ(v.GetLayersCurrent(), 2);
    EXPECT_EQ(v.GetCurrentLayer(), l1);
    EXPECT_EQ(v.GetKXBitmap(), l1->Bitmap);
    // Removing a layer below the current one moves the index down.
    v.LayersRemove(1);
    EXPECT_EQ(v.GetLayersCurrent(), 1);
    EXPECT_EQ(v.GetCurrentLayer(), l1);
    v.LayersRemove(5);
    v.LayersRemove(-1);
    EXPECT_EQ(v.LayersCount(), 2);
    v.LayersClear();
    EXPECT_EQ(v.LayersCount(), 1);
    EXPECT_EQ(v.GetLayersCurrent(), 0);
    EXPECT_EQ(v.GetKXBitmap(), v.GetLayer(0)->Bitmap);
    v.LayersRemove(0);  // the last layer stays
    EXPECT_EQ(v.LayersCount(), 1);
}

TEST(KestrixViewLayers, SetCurrentFallsBackToNearestSelectableBelow)
{
    ViewFixture f(120, 100);
    TKestrixView& v = f.View;
    v.LayersAdd();
    v.LayersAdd();
    v.LayersAdd();
    v.SetLayersCurrent(0);
    v.GetLayer(2)->Selectable = false;
    v.GetLayer(3)->Selectable = false;
    struct Case {
        int Ask, Want;
    } cases[] = {{3, 1}, {2, 1}, {1, 1}, {0, 0}, {9, 0}, {-1, 0}};
    for (const Case& c : cases) {
        v.SetLayersCurrent(c.Ask);
        EXPECT_EQ(v.GetLayersCurrent(), c.Want) << c.Ask;
        EXPECT_EQ(v.GetKXBitmap(), v.GetCurrentLayer()->Bitmap);
    }
    v.GetLayer(1)->Selectable = false;
    v.SetLayersCurrent(3);
    EXPECT_EQ(v.GetLayersCurrent(), 0);
}

TEST(KestrixViewLayers, RemovingALayerRemovesItsMaskLayer)
{
    ViewFixture f(120, 100);
    TKestrixView& v = f.View;
    v.LayersAdd();
    v.LayersAdd();
    v.LayersAdd();
    TKXLayer* top = v.GetLayer(3);
    v.GetLayer(2)->IsMask = true;
    v.LayersRemove(1);
    ASSERT_EQ(v.LayersCount(), 2);
    EXPECT_EQ(v.GetLayer(1), top);
    EXPECT_EQ(v.GetCurrentLayer(), top);
    // A mask layer moves with its layer.
    v.LayersAdd();
    v.LayersAdd();
    TKXLayer* a = v.GetLayer(1);
    TKXLayer* m = v.GetLayer(2);
    TKXLayer* c = v.GetLayer(3);
    m->IsMask = true;
    v.LayersMove(1, 2);
    EXPECT_EQ(v.GetLayer(1), c);
    EXPECT_EQ(v.GetLayer(2), a);
    EXPECT_EQ(v.GetLayer(3), m);
}

TEST(KestrixViewLayers, SyncEnlargesBackgroundWithBackgroundColourAndZeroAlpha)
{
    ViewFixture f(120, 100);
    TKestrixView& v = f.View;
    FillPattern(v.GetKXBitmap(), 100, 100, 0);
    const TRGB keep = At(v.GetKXBitmap(), 40, 60);
    v.Update();
    v.LayersAdd();
    FillPattern(v.GetKXBitmap(), 300, 200, 5);
    v.SetLayersSync(true);
    TKXBitmap* base = v.GetLayer(0)->Bitmap;
    ASSERT_EQ(base->GetWidth(), 300);
    ASSERT_EQ(base->GetHeight(), 200);
    EXPECT_EQ(v.GetBitmapWidth(), 300);
    EXPECT_EQ(v.GetBitmapHeight(), 200);
    ASSERT_TRUE(base->GetHasAlphaChannel());
    const TRGB kept = At(base, 40, 60);
    EXPECT_EQ(std::memcmp(&kept, &keep, 3), 0);
    EXPECT_EQ(base->GetAlpha(40, 60), 255);
    const int probes[][2] = {{100, 0}, {299, 199}, {0, 100}, {150, 50}};
    for (const auto& p : probes) {
        const TRGB c = At(base, p[0], p[1]);
        EXPECT_EQ(c.r, 0x99) << p[0] << "," << p[1];
        EXPECT_EQ(c.g, 0x66);
        EXPECT_EQ(c.b, 0x33);
        EXPECT_EQ(base->GetAlpha(p[0], p[1]), 0);
    }
    // The 300 x 200 layer is untouched.
    EXPECT_EQ(v.GetLayer(1)->Bitmap->GetWidth(), 300);
    EXPECT_FALSE(v.GetLayer(1)->Bitmap->GetHasAlphaChannel());
}

// ---------------------------------------------------------------------------------------
// painting, hit tests and resizing

TEST(KestrixViewLayers, PositionedLayerIsDrawnWithTransparencyIntoBackBuffer)
{
    ViewFixture f(120, 100);
    TKestrixView& v = f.View;
    FillSolid(v.GetKXBitmap(), 60, 50, 0, 0, 200);
    v.Update();
    v.LayersAdd();
    FillSolid(v.GetKXBitmap(), 10, 8, 250, 0, 0);
    TKXLayer* l = v.GetCurrentLayer();
    l->PosX = 20;
    l->PosY = 10;
    l->Width = 20;  // stretched twice as wide
    v.Update();
    auto bb = PaintView(v);
    const int x0 = v.XBmp2Scr(20), y0 = v.YBmp2Scr(10);
    EXPECT_EQ(l->DrawnRect.Left, x0);
    EXPECT_EQ(l->DrawnRect.Top, y0);
    EXPECT_EQ(l->DrawnRect.Right, v.XBmp2Scr(40));
    EXPECT_EQ(l->DrawnRect.Bottom, v.YBmp2Scr(18));
    EXPECT_EQ(l->PaintRecord.SrcW, 10);
    EXPECT_EQ(l->PaintRecord.DstW, 20);
    const struct {
        int X, Y;
        uint8_t R, B;
    } cases[] = {{x0, y0, 250, 0}, {x0 + 19, y0 + 7, 250, 0}, {x0 + 20, y0, 0, 200}, {x0 - 1, y0, 0, 200},
                 {x0, y0 + 8, 0, 200}};
    for (const auto& c : cases) {
        const TRGB p = AtBuf(bb.get(), c.X, c.Y);
        EXPECT_EQ(p.r, c.R) << c.X << "," << c.Y;
        EXPECT_EQ(p.b, c.B) << c.X << "," << c.Y;
    }
    l->Transparency = 128;
    v.Update();
    bb = PaintView(v);
    const TRGB half = AtBuf(bb.get(), x0 + 3, y0 + 3);
    EXPECT_NEAR(half.r, 125, 2);
    EXPECT_NEAR(half.b, 100, 2);
    l->Visible = false;
    bb = PaintView(v);
    EXPECT_EQ(AtBuf(bb.get(), x0 + 3, y0 + 3).r, 0);
}

TEST(KestrixViewLayers, CroppedLayerIsCutToLayerZero)
{
    ViewFixture f(160, 120);
    TKestrixView& v = f.View;
    FillSolid(v.GetKXBitmap(), 40, 30, 0, 0, 200);
    v.Update();
    v.LayersAdd();
    FillSolid(v.GetKXBitmap(), 20, 20, 250, 0, 0);
    TKXLayer* l = v.GetCurrentLayer();
    l->PosX = -5;
    l->PosY = 25;
    l->Cropped = true;
    v.Update();
    auto bb = PaintView(v);
    EXPECT_EQ(l->PaintRecord.DstX, v.XBmp2Scr(0));
    EXPECT_EQ(l->PaintRecord.SrcX, 5);
    EXPECT_EQ(l->PaintRecord.DstH, v.YBmp2Scr(30) - v.YBmp2Scr(25));
    EXPECT_EQ(l->PaintRecord.SrcH, 5);
    // Below layer 0's last row the background shows, not the layer.
    const TRGB below = AtBuf(bb.get(), v.XBmp2Scr(2), v.YBmp2Scr(31));
    EXPECT_EQ(below.r, 0x99);
    EXPECT_EQ(AtBuf(bb.get(), v.XBmp2Scr(2), v.YBmp2Scr(27)).r, 250);
}

TEST(KestrixViewLayers, FindLayerAtHonoursAlphaAndSelectable)
{
    ViewFixture f(120, 100);
    TKestrixView& v = f.View;
    FillSolid(v.GetKXBitmap(), 60, 50, 0, 0, 200);
    v.Update();
    v.LayersAdd();
    FillSolid(v.GetKXBitmap(), 10, 10, 250, 0, 0);
    TKXLayer* l = v.GetCurrentLayer();
    l->PosX = 20;
    l->PosY = 10;
    l->Bitmap->GetAlphaChannel()->Fill(255);
    l->Bitmap->SetAlpha(0, 0, 0);
    v.Update();
    PaintView(v);
    const int x0 = v.XBmp2Scr(20), y0 = v.YBmp2Scr(10);
    EXPECT_EQ(v.FindLayerAt(x0 + 5, y0 + 5), 1);
    EXPECT_EQ(v.FindLayerAt(x0, y0), 0);  // transparent pixel: the layer below
    v.SetSelectionOptions(v.GetSelectionOptions() | kxsoSelectTranspLayers);
    EXPECT_EQ(v.FindLayerAt(x0, y0), 1);
    l->Selectable = false;
    EXPECT_EQ(v.FindLayerAt(x0 + 5, y0 + 5), 0);
    EXPECT_EQ(v.FindLayerAt(-50, -50), -1);
}

TEST(KestrixViewLayers, GripsBoxesAndMouseResize)
{
    ViewFixture f(160, 120);
    TKestrixView& v = f.View;
    FillSolid(v.GetKXBitmap(), 100, 80, 0, 0, 200);
    v.Update();
    v.LayersAdd();
    FillSolid(v.GetKXBitmap(), 20, 10, 250, 0, 0);
    TKXLayer* l = v.GetCurrentLayer();
    l->PosX = 30;
    l->PosY = 20;
    v.MouseResizeLayers = true;
    v.Update();
    auto bb = PaintView(v);
    TRect r[8];
    v.CalcLayerGripCoords(1, r);
    const TRect d = l->DrawnRect;
    EXPECT_EQ(r[0].Left, d.Left - 4);
    EXPECT_EQ(r[0].Right, d.Left + 5);
    EXPECT_EQ(r[2].Left, d.Right - 4);
    EXPECT_EQ(r[7].Top, d.Bottom - 4);
    EXPECT_EQ(r[4].Top, (d.Top + d.Bottom) / 2 - 4);
    EXPECT_EQ(v.FindLayerGrip(d.Right, d.Bottom), kxBottomRight);
    EXPECT_EQ(v.FindLayerGrip(d.Left, (d.Top + d.Bottom) / 2), kxLeftSide);
    EXPECT_EQ(v.FindLayerGrip(d.Left + 10, d.Top + 5), 0);
    // The grips are in the back buffer: white inside, black frame.
    const TRGB inner = AtBuf(bb.get(), d.Right, d.Bottom);
    EXPECT_EQ(inner.r, 255);
    EXPECT_EQ(inner.g, 255);
    const TRGB frame = AtBuf(bb.get(), d.Right - 4, d.Bottom);
    EXPECT_EQ(frame.r, 0);
    EXPECT_EQ(frame.g, 0);

    v.BeginLayerResize(kxBottomRight, d.Right, d.Bottom);
    v.MouseResizeLayer(d.Right + 10, d.Bottom + 6, false);
    EXPECT_EQ(l->Width, 30);
    EXPECT_EQ(l->Height, 16);
    EXPECT_EQ(l->PosX, 30);
    EXPECT_EQ(l->Bitmap->GetWidth(), 20);  // not resampled
    v.EndLayerResize();
    PaintView(v);
    v.BeginLayerResize(kxTopLeft, l->DrawnRect.Left, l->DrawnRect.Top);
    v.MouseResizeLayer(v.XBmp2Scr(25), v.YBmp2Scr(18), false);
    EXPECT_EQ(l->PosX, 25);
    EXPECT_EQ(l->PosY, 18);
    EXPECT_EQ(l->Width, 35);
    EXPECT_EQ(l->Height, 18);
    v.EndLayerResize();
    l->Locked = true;
    v.BeginLayerResize(kxBottomRight, 0, 0);
    v.MouseResizeLayer(150, 110, false);
    EXPECT_EQ(l->Width, 35);
}

TEST(KestrixViewLayers, OuterShadingLeavesLayerUntouched)
{
    ViewFixture f(120, 100);
    TKestrixView& v = f.View;
    FillSolid(v.GetKXBitmap(), 60, 50, 0, 0, 200);
    v.Update();
    v.LayersAdd();
    FillSolid(v.GetKXBitmap(), 10, 10, 250, 0, 0);
    TKXLayer* l = v.GetCurrentLayer();
    l->PosX = 20;
    l->PosY = 10;
    l->DrawOuter = true;
    l->VisibleBox = false;
    v.Update();
    auto bb = PaintView(v);
    const TRect d = l->DrawnRect;
    const struct {
        int X, Y, R;
    } cases[] = {{0, 0, 97}, {1, 1, 97}, {1, 0, 0x99}, {d.Left, d.Top, 250}, {d.Left + 1, d.Top, 250}};
    for (const auto& c : cases)
        EXPECT_EQ(AtBuf(bb.get(), c.X, c.Y).r, c.R) << c.X << "," << c.Y;
}

TEST(KestrixViewLayers, MaskLayerLimitsLayerBelow)
{
    ViewFixture f(120, 100);
    TKestrixView& v = f.View;
    FillSolid(v.GetKXBitmap(), 60, 50, 0, 0, 200);
    v.Update();
    v.LayersAdd();
    FillSolid(v.GetKXBitmap(), 20, 20, 250, 0, 0);
    v.GetCurrentLayer()->PosX = 10;
    v.GetCurrentLayer()->PosY = 10;
    v.LayersAdd();
    TKXLayer* m = v.GetCurrentLayer();
    m->Bitmap->Allocate(10, 20, kx8g);
    m->Bitmap->Fill(255);
    m->IsMask = true;
    m->PosX = 10;
    m->PosY = 10;
    v.EnableAlphaChannel = true;
    v.Update();
    auto bb = PaintView(v);
    EXPECT_NEAR(AtBuf(bb.get(), v.XBmp2Scr(12), v.YBmp2Scr(15)).r, 250, 1);
    EXPECT_EQ(AtBuf(bb.get(), v.XBmp2Scr(25), v.YBmp2Scr(15)).r, 0);
    EXPECT_FALSE(v.GetLayer(1)->Bitmap->GetHasAlphaChannel());  // put back
}

// ---------------------------------------------------------------------------------------
// merging

namespace {

std::string RawRGBA(TKXBitmap* B)
{
    std::string s;
    for (int y = 0; y < B->GetHeight(); ++y)
        for (int x = 0; x < B->GetWidth(); ++x) {
            const TRGB p = At(B, x, y);
            s += {static_cast<char>(p.r), static_cast<char>(p.g), static_cast<char>(p.b),
                  static_cast<char>(B->GetHasAlphaChannel() ? B->GetAlpha(x, y) : 255)};
        }
    return s;
}

}  // namespace

TEST(KXLayersMergeInterop, AlphaLayerOverOpaqueMatchesPillowAlphaComposite)
{
    TKXLayer l1(nullptr, nullptr, false), l2(nullptr, nullptr, false);
    FillPattern(l1.Bitmap, 80, 60, 0);
    FillPattern(l2.Bitmap, 40, 30, 9);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            l2.Bitmap->SetAlpha(x, y, (x * 7 + y * 13) % 256);
    l2.PosX = 30;
    l2.PosY = 20;
    TKXBitmap dest;
    KXLayersMerge(&l1, &l2, nullptr, &dest, rfNone, kBack, false);
    ASSERT_EQ(dest.GetWidth(), 80);
    ASSERT_EQ(dest.GetHeight(), 60);

    kxtest::TempDir dir;
    kxtest::WriteFileBytes(dir.file("a.rgba"), RawRGBA(l1.Bitmap));
    kxtest::WriteFileBytes(dir.file("b.rgba"), RawRGBA(l2.Bitmap));
    kxtest::WriteFileBytes(dir.file("ref.py"),
                           "import sys\n"
                           "from PIL import Image\n"
                           "a = Image.frombytes('RGBA', (80, 60), open(sys.argv[1], 'rb').read())\n"
                           "b = Image.frombytes('RGBA', (40, 30), open(sys.argv[2], 'rb').read())\n"
                           "top = Image.new('RGBA', (80, 60), (0, 0, 0, 0))\n"
                           "top.paste(b, (30, 20))\n"
                           "open(sys.argv[3], 'wb').write(Image.alpha_composite(a, top).tobytes())\n");
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " + dir.file("ref.py") + " " + dir.file("a.rgba") +
                                 " " + dir.file("b.rgba") + " " + dir.file("ref.rgba")),
              0);
    const std::string ref = kxtest::ReadFileBytes(dir.file("ref.rgba"));
    const std::string got = RawRGBA(&dest);
    ASSERT_EQ(ref.size(), got.size());
    int compared = 0;
    for (size_t i = 0; i < ref.size(); i += 4) {
        if (static_cast<uint8_t>(ref[i + 3]) == 0)
            continue;
        ++compared;
        for (size_t k = 0; k < 4; ++k)
            ASSERT_NEAR(static_cast<uint8_t>(got[i + k]), static_cast<uint8_t>(ref[i + k]), 1)
                << "pixel " << i / 4 << " channel " << k;
    }
    EXPECT_EQ(compared, 80 * 60);
    // The layers keep their images.
    EXPECT_EQ(l2.Bitmap->GetWidth(), 40);
    EXPECT_TRUE(l2.Bitmap->GetHasAlphaChannel());
}

TEST(KXLayersMergeTest, OpaqueLayersGiveUpperPixelsBackgroundOutsideAndNoAlphaWhenFull)
{
    TKXLayer l1(nullptr, nullptr, false), l2(nullptr, nullptr, false);
    FillSolid(l1.Bitmap, 10, 10, 10, 20, 30);
    FillSolid(l2.Bitmap, 10, 10, 200, 100, 50);
    l2.PosX = 5;
    l2.PosY = 5;
    TKXBitmap dest;
    KXLayersMerge(&l1, &l2, nullptr, &dest, rfNone, kBack, false);
    ASSERT_EQ(dest.GetWidth(), 15);
    ASSERT_EQ(dest.GetHeight(), 15);
    ASSERT_TRUE(dest.GetHasAlphaChannel());
    const struct {
        int X, Y, R, A;
    } cases[] = {{0, 0, 10, 255}, {7, 7, 200, 255}, {14, 14, 200, 255}, {14, 0, 0x99, 0}, {0, 14, 0x99, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(At(&dest, c.X, c.Y).r, c.R) << c.X << "," << c.Y;
        EXPECT_EQ(dest.GetAlpha(c.X, c.Y), c.A) << c.X << "," << c.Y;
    }
    // Fully covered: no alpha layer.
    l2.PosX = 0;
    l2.PosY = 0;
    TKXBitmap full;
    KXLayersMerge(&l1, &l2, nullptr, &full, rfNone, kBack, false);
    ASSERT_EQ(full.GetWidth(), 10);
    EXPECT_FALSE(full.GetHasAlphaChannel());
    EXPECT_EQ(At(&full, 3, 3).r, 200);
}

TEST(KXLayersMergeTest, NegativeUpperLayerPutsOriginAtItsTopLeftAndStretches)
{
    TKXLayer l1(nullptr, nullptr, false), l2(nullptr, nullptr, false);
    FillSolid(l1.Bitmap, 30, 30, 10, 20, 30);
    FillPattern(l2.Bitmap, 10, 10, 3);
    l2.PosX = -10;
    l2.PosY = -10;
    l2.Width = 20;
    l2.Height = 20;
    TKXBitmap dest;
    KXLayersMerge(&l1, &l2, nullptr, &dest, rfNone, kBack, false);
    ASSERT_EQ(dest.GetWidth(), 40);
    ASSERT_EQ(dest.GetHeight(), 40);
    const TRGB a = At(&dest, 0, 0), b = At(l2.Bitmap, 0, 0);
    EXPECT_EQ(std::memcmp(&a, &b, 3), 0);
    const TRGB c = At(&dest, 19, 19), d = At(l2.Bitmap, 9, 9);
    EXPECT_EQ(std::memcmp(&c, &d, 3), 0);
    EXPECT_EQ(At(&dest, 25, 25).r, 10);
    EXPECT_EQ(l2.Bitmap->GetWidth(), 10);
}

TEST(KestrixViewLayers, LayersMergeReplacesLowerAndRemovesUpper)
{
    ViewFixture f(120, 100);
    TKestrixView& v = f.View;
    FillSolid(v.GetKXBitmap(), 30, 30, 10, 20, 30);
    v.Update();
    v.LayersAdd();
    FillSolid(v.GetKXBitmap(), 10, 10, 200, 100, 50);
    v.GetCurrentLayer()->PosX = 5;
    v.GetCurrentLayer()->PosY = 6;
    v.LayersMerge(0, 1, true);
    ASSERT_EQ(v.LayersCount(), 1);
    EXPECT_EQ(v.GetLayersCurrent(), 0);
    TKXBitmap* b = v.GetKXBitmap();
    ASSERT_EQ(b->GetWidth(), 30);
    EXPECT_EQ(At(b, 7, 8).r, 200);
    EXPECT_EQ(At(b, 2, 2).r, 10);
    EXPECT_FALSE(b->GetHasAlphaChannel());
    EXPECT_TRUE(v.GetLayer(0)->Locked);
}

TEST(KestrixViewLayers, CreateFromSelectionCopiesImageWithoutSelection)
{
    ViewFixture f(120, 100);
    TKestrixView& v = f.View;
    FillPattern(v.GetKXBitmap(), 30, 20, 2);
    v.Update();
    const int idx = v.LayersCreateFromSelection();
    EXPECT_EQ(idx, 1);
    EXPECT_EQ(v.GetLayersCurrent(), 1);
    TKXBitmap* b = v.GetLayer(1)->Bitmap;
    ASSERT_EQ(b->GetWidth(), 30);
    const TRGB a = At(b, 17, 9), o = At(v.GetLayer(0)->Bitmap, 17, 9);
    EXPECT_EQ(std::memcmp(&a, &o, 3), 0);
}

TEST(KestrixViewLayers, ExternalBitmapIsShownNotOwned)
{
    ViewFixture f(120, 100);
    TKestrixView& v = f.View;
    v.LayersAdd();
    auto ext = std::make_unique<TKXBitmap>();
    FillPattern(ext.get(), 12, 9, 4);
    v.SetExternalBitmap(ext.get());
    EXPECT_EQ(v.GetKXBitmap(), ext.get());
    EXPECT_FALSE(v.GetCurrentLayer()->GetOwned());
    v.SetExternalBitmap(nullptr);
    EXPECT_NE(v.GetKXBitmap(), ext.get());
    EXPECT_TRUE(v.GetCurrentLayer()->GetOwned());
    EXPECT_EQ(ext->GetWidth(), 12);  // still the caller's
    v.LayersRemove(1);
}

// ---------------------------------------------------------------------------------------
// the magnifier

TEST(KestrixViewLayers, RateTwoMagnifierShowsDoubledCentre)
{
    ViewFixture f(200, 200);
    TKestrixView& v = f.View;
    TKXBitmap* base = v.GetKXBitmap();
    base->Allocate(100, 100, kx24RGB);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            const uint8_t c = ((x / 3 + y / 3) & 1) ? 255 : 0;
            const uint8_t t = static_cast<uint8_t>(x * 2);
            TRGB p;
            p.r = c;
            p.g = t;
            p.b = static_cast<uint8_t>(y * 2);
            std::memcpy(base->GetScanLine(y) + x * 3, &p, 3);
        }
    v.Update();
    v.LayersAdd();
    TKXLayer* l = v.GetCurrentLayer();
    l->Bitmap->Allocate(10, 10, kx24RGB);
    l->Width = 40;
    l->Height = 40;
    l->PosX = 30;
    l->PosY = 30;
    l->Magnify.Enabled = true;
    l->Magnify.Rate = 2;
    l->Magnify.Source = kxmBackgroundLayer;
    v.Update();
    auto bb = PaintView(v);
    TKXBitmap* img = l->Bitmap;
    ASSERT_EQ(img->GetWidth(), 40);
    ASSERT_EQ(img->GetHeight(), 40);
    // The 20 x 20 area around the layer's centre (40..59), each pixel doubled.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            const TRGB got = At(img, x, y), want = At(base, 40 + x / 2, 40 + y / 2);
            ASSERT_EQ(std::memcmp(&got, &want, 3), 0) << x << "," << y;
        }
    // And so in the back buffer.
    const TRGB shown = AtBuf(bb.get(), v.XBmp2Scr(30) + 7, v.YBmp2Scr(30) + 11);
    const TRGB want = At(base, 43, 45);
    EXPECT_EQ(std::memcmp(&shown, &want, 3), 0);

    // An ellipse leaves the corners to the layers below.
    l->Magnify.Style = kxmEllipse;
    v.EnableAlphaChannel = true;
    v.Update();
    bb = PaintView(v);
    EXPECT_EQ(img->GetAlpha(0, 0), 0);
    EXPECT_EQ(img->GetAlpha(20, 20), 255);
    const TRGB corner = AtBuf(bb.get(), v.XBmp2Scr(30), v.YBmp2Scr(30));
    const TRGB under = At(base, 30, 30);
    EXPECT_EQ(std::memcmp(&corner, &under, 3), 0);
}

// Layer 0 is a layer like the others: hidden, translucent, placed or stretched, it is drawn
// by its own settings, and the first layer actually drawn gets the background under it.
TEST(KestrixViewLayers, LayerZeroFollowsItsOwnSettings)
{
    ViewFixture f(120, 100);
    TKestrixView& v = f.View;
    v.SetCenter(false);
    FillSolid(v.GetKXBitmap(), 60, 50, 0, 0, 200);
    v.Update();
    TKXLayer* base = v.GetLayer(0);
    const TRGB back = Kestrixproc::TColor2TRGB(kBack);

    // Hidden: the background shows; a layer above still draws.
    v.LayersAdd();
    FillSolid(v.GetKXBitmap(), 10, 8, 250, 0, 0);
    v.GetCurrentLayer()->PosX = 20;
    base->Visible = false;
    v.Update();
    auto bb = PaintView(v);
    EXPECT_EQ(AtBuf(bb.get(), 2, 2).b, back.b);
    EXPECT_EQ(AtBuf(bb.get(), 2, 2).r, back.r);
    EXPECT_EQ(AtBuf(bb.get(), v.XBmp2Scr(21), v.YBmp2Scr(1)).r, 250);
    v.LayersRemove(1);

    // Translucent: half of the image over the background.
    base->Visible = true;
    base->Transparency = 128;
    v.Update();
    bb = PaintView(v);
    EXPECT_NEAR(AtBuf(bb.get(), 2, 2).b, (200 * 128 + back.b * 127) / 255, 2);
    EXPECT_NEAR(AtBuf(bb.get(), 2, 2).r, (back.r * 127) / 255, 2);
    base->Transparency = 255;

    // Placed: drawn from its own position, the background left of it.
    base->PosX = 10;
    v.Update();
    bb = PaintView(v);
    EXPECT_EQ(base->DrawnRect.Left, v.XBmp2Scr(10));
    EXPECT_EQ(AtBuf(bb.get(), v.XBmp2Scr(10) - 1, 2).b, back.b);
    EXPECT_EQ(AtBuf(bb.get(), v.XBmp2Scr(10), 2).b, 200);
    base->PosX = 0;
}

// A layer stretched to its own size is resampled with the view's filter even at 100 %, and
// its own filter counts only when the view would filter at all.
TEST(KestrixViewLayers, StretchedLayerTakesTheZoomFilter)
{
    ViewFixture f(120, 100);
    TKestrixView& v = f.View;
    v.SetCenter(false);
    FillSolid(v.GetKXBitmap(), 60, 50, 0, 0, 0);
    v.Update();
    v.LayersAdd();
    TKXBitmap* img = v.GetKXBitmap();
    FillSolid(img, 4, 4, 0, 0, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 2; x < 4; ++x)
            img->SetPixels_kx24RGB(x, y, Kestrixproc::CreateRGB(255, 255, 255));
    TKXLayer* l = v.GetCurrentLayer();
    l->Width = 40;
    l->Height = 40;
    auto midValues = [&] {
        auto bb = PaintView(v);
        int mid = 0;
        for (int x = 0; x < 40; ++x) {
            const int r = AtBuf(bb.get(), v.XBmp2Scr(0) + x, v.YBmp2Scr(20)).r;
            mid += r > 20 && r < 235;
        }
        return mid;
    };
    const struct {
        TResampleFilter View, Own;
        bool UseOwn;
        bool Blended;
    } cases[] = {
        {rfNone, rfNone, false, false},
        {rfTriangle, rfNone, false, true},
        {rfNone, rfTriangle, true, true},
        {rfTriangle, rfNone, true, false},
    };
    for (const auto& c : cases) {
        v.SetZoomFilter(c.View);
        l->ResampleFilter = c.Own;
        l->UseResampleFilter = c.UseOwn;
        v.Update();
        if (c.Blended)
            EXPECT_GT(midValues(), 2) << c.View << " " << c.Own << " " << c.UseOwn;
        else
            EXPECT_EQ(midValues(), 0) << c.View << " " << c.Own << " " << c.UseOwn;
    }
    // Not stretched, at 100 %: drawn pixel for pixel whatever the filters.
    l->Width = l->Height = 0;
    v.SetZoomFilter(rfTriangle);
    v.Update();
    auto bb = PaintView(v);
    EXPECT_EQ(AtBuf(bb.get(), v.XBmp2Scr(1), v.YBmp2Scr(1)).r, 0);
    EXPECT_EQ(AtBuf(bb.get(), v.XBmp2Scr(2), v.YBmp2Scr(1)).r, 255);
}
