// The annotation mark list: deep copies and the marks as vector objects.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <memory>
#include <string>

#include <vector>

#include "codecs/imagingannot.h"
#include "codecs/ioparams.h"
#include "codecs/tiff/tiffhandler.h"
#include "core/bitmap.h"
#include "core/kxview.h"
#include "io/kestrixio.h"
#include "imaging_annot_support.h"
#include "test_support.h"
#include "view/kestrixvect.h"

namespace {

std::unique_ptr<TKXImagingObject> Mark(uint32_t Type, int L, int T, int R, int B)
{
    auto m = std::make_unique<TKXImagingObject>();
    m->attrib.uType = Type;
    m->attrib.lrBounds[0] = L;
    m->attrib.lrBounds[1] = T;
    m->attrib.lrBounds[2] = R;
    m->attrib.lrBounds[3] = B;
    m->attrib.rgbColor1[0] = 0xC0;  // blue
    m->attrib.rgbColor1[2] = 0x10;  // red
    m->attrib.rgbColor2[1] = 0x20;  // green
    m->attrib.uLineSize = 3;
    return m;
}

// The bytes of a hollow rectangle set, from the format's tables.
std::vector<uint8_t> HollowBoxBuffer(const TKXImagingMarkAttributes& A)
{
    std::vector<uint8_t> b;
    auto u32 = [&](uint32_t v) {
        for (int k = 0; k < 4; ++k)
            b.push_back(uint8_t(v >> (8 * k)));
    };
    auto named = [&](uint32_t type, const char* name, const char* text) {
        u32(type);
        u32(12);
        char n[8] = {};
        std::memcpy(n, name, std::strlen(name));
        b.insert(b.end(), n, n + 8);
        u32(uint32_t(std::strlen(text) + 1));
        b.insert(b.end(), text, text + std::strlen(text) + 1);
    };
    u32(0);
    u32(1);
    named(2, "OiGroup", "0");
    named(2, "OiIndex", "1");
    u32(5);
    u32(164);
    const auto* a = reinterpret_cast<const uint8_t*>(&A);
    b.insert(b.end(), a, a + 164);
    named(6, "OiGroup", "0");
    named(6, "OiIndex", "0");
    return b;
}

using kxannottest::DpiY;

}  // namespace

TEST(ImagingAnnotList, AssignIsDeepAndIndexesAreChecked)
{
    TKXImagingAnnot src;
    auto line = Mark(4, 1, 2, 30, 40);
    line->points = {{0, 0}, {5, 6}, {7, 8}};
    src.AddObject(std::move(line));
    auto text = Mark(7, 0, 0, 50, 20);
    text->text = "note";
    src.AddObject(std::move(text));
    auto image = Mark(1, 0, 0, 4, 4);
    image->bitmap = std::make_unique<TKXBitmap>(4, 4, kx24RGB);
    image->bitmap->Fill(0x123456);
    src.AddObject(std::move(image));

    TKXImagingAnnot copy;
    copy.AddObject(Mark(5, 0, 0, 1, 1));  // replaced, not kept
    copy.Assign(&src);
    ASSERT_EQ(copy.GetObjectsCount(), 3);
    src.GetObject(0)->points[1].x = 99;
    src.GetObject(1)->text = "changed";
    src.GetObject(2)->bitmap->Fill(0);
    EXPECT_EQ(copy.GetObject(0)->points.size(), 3u);
    EXPECT_EQ(copy.GetObject(0)->points[1].x, 5);
    EXPECT_EQ(copy.GetObject(1)->text, "note");
    ASSERT_NE(copy.GetObject(2)->bitmap, nullptr);
    EXPECT_NE(copy.GetObject(2)->bitmap.get(), src.GetObject(2)->bitmap.get());
    const TRGB px = copy.GetObject(2)->bitmap->GetPixels(1, 1);
    EXPECT_EQ(px.r * 0x10000 + px.g * 0x100 + px.b, 0x563412);  // TColor 0x123456: red 0x56
    EXPECT_EQ(copy.GetObject(-1), nullptr);
    EXPECT_EQ(copy.GetObject(3), nullptr);

    // The record's copy carries the marks too.
    TIOParamsVals a, b;
    a.GetImagingAnnot()->Assign(&src);
    b.Assign(&a);
    ASSERT_TRUE(b.HasImagingAnnot());
    EXPECT_EQ(b.GetImagingAnnot()->GetObjectsCount(), 3);
    copy.Assign(nullptr);
    EXPECT_EQ(copy.GetObjectsCount(), 0);
}

TEST(ImagingAnnotList, MarksBecomeVectorObjects)
{
    DpiY dpi(96);
    TKXImagingAnnot marks;
    auto hollow = Mark(5, 10, 10, 40, 30);
    hollow->attrib.bHighlighting = -1;
    marks.AddObject(std::move(hollow));
    marks.AddObject(Mark(6, 1, 2, 3, 4));
    auto line = Mark(3, 100, 200, 0, 0);
    line->points = {{1, 2}, {11, 22}};
    line->attrib.bHighlighting = -1;
    marks.AddObject(std::move(line));
    auto free = Mark(4, 5, 5, 0, 0);
    free->points = {{0, 0}, {10, 0}, {10, 10}};
    marks.AddObject(std::move(free));
    auto text = Mark(7, 0, 0, 80, 20);
    text->attrib.lfFont.lfHeight = 12;
    text->attrib.lfFont.lfWeight = 700;
    std::memcpy(text->attrib.lfFont.lfFaceName, "DejaVu Sans", 11);
    text->text = "Hello";
    marks.AddObject(std::move(text));
    marks.AddObject(Mark(10, 0, 0, 20, 20));
    auto image = Mark(1, 2, 3, 6, 7);
    image->bitmap = std::make_unique<TKXBitmap>(4, 4, kx24RGB);
    marks.AddObject(std::move(image));
    // Marks that add nothing: unknown type, a line short of points.
    marks.AddObject(Mark(42, 0, 0, 1, 1));
    auto shortLine = Mark(3, 0, 0, 1, 1);
    shortLine->points = {{0, 0}};
    marks.AddObject(std::move(shortLine));
    marks.AddObject(Mark(5, INT32_MIN, 0, INT32_MAX, 1));
    auto farLine = Mark(4, INT32_MAX, 0, 0, 0);
    farLine->points = {{INT32_MAX, 0}};
    marks.AddObject(std::move(farLine));

    TKestrixVect view;
    marks.CopyToTKestrixVect(&view);
    // Coordinates out of range are clamped to +-10^9.
    ASSERT_EQ(view.GetObjCount(), 9);
    EXPECT_EQ(view.GetObjRect(view.GetObjFromIndex(7)), Rect(-1000000000, 0, 1000000000, 1));
    EXPECT_EQ(view.GetObjPolylinePoints(view.GetObjFromIndex(8), 0).X, 1000000000);
    const TColor blueish = 0xC00010, green = 0x002000;
    auto obj = [&](int i) { return view.GetObjFromIndex(i); };

    EXPECT_EQ(view.GetObjKind(obj(0)), kxkBOX);
    EXPECT_EQ(view.GetObjRect(obj(0)), Rect(10, 10, 40, 30));
    EXPECT_EQ(view.GetObjPenColor(obj(0)), blueish);
    EXPECT_EQ(view.GetObjPenWidth(obj(0)), 3);
    EXPECT_EQ(view.GetObjBrushStyle(obj(0)), bsClear);
    EXPECT_TRUE(view.GetObjBoxHighLight(obj(0)));

    EXPECT_EQ(view.GetObjKind(obj(1)), kxkBOX);
    EXPECT_EQ(view.GetObjBrushColor(obj(1)), blueish);
    EXPECT_EQ(view.GetObjBrushStyle(obj(1)), bsSolid);
    EXPECT_EQ(view.GetObjPenStyle(obj(1)), psClear);

    EXPECT_EQ(view.GetObjKind(obj(2)), kxkLINE);
    EXPECT_EQ(view.GetObjRect(obj(2)), Rect(101, 202, 111, 222));
    EXPECT_EQ(view.GetObjTransparency(obj(2)), 127);

    EXPECT_EQ(view.GetObjKind(obj(3)), kxkPOLYLINE);
    ASSERT_EQ(view.GetObjPolylinePointsCount(obj(3)), 3);
    EXPECT_EQ(view.GetObjTransparency(obj(3)), 255);

    EXPECT_EQ(view.GetObjKind(obj(4)), kxkMEMO);
    EXPECT_EQ(view.GetObjFontHeight(obj(4)), -16);
    EXPECT_EQ(view.GetObjFontName(obj(4)), "DejaVu Sans");
    EXPECT_TRUE(view.GetObjFontStyles(obj(4)) & Kxcoreutils::fsBold);
    EXPECT_EQ(view.GetObjText(obj(4)), "Hello");
    EXPECT_EQ(view.GetObjBrushStyle(obj(4)), bsClear);
    EXPECT_EQ(view.GetObjPenColor(obj(4)), blueish);

    EXPECT_EQ(view.GetObjKind(obj(5)), kxkMEMO);
    EXPECT_EQ(view.GetObjPenColor(obj(5)), green);
    EXPECT_EQ(view.GetObjBrushColor(obj(5)), blueish);
    EXPECT_EQ(view.GetObjBrushStyle(obj(5)), bsSolid);

    EXPECT_EQ(view.GetObjKind(obj(6)), kxkBITMAP);
    ASSERT_NE(view.GetObjBitmap(obj(6)), nullptr);
    EXPECT_EQ(view.GetObjBitmap(obj(6))->GetWidth(), 4);

    // An empty list adds nothing.
    TKXImagingAnnot none;
    TKestrixVect empty;
    none.CopyToTKestrixVect(&empty);
    EXPECT_EQ(empty.GetObjCount(), 0);
}

TEST(ImagingAnnotBuffer, HollowBoxWritesTheFormatsBytes)
{
    TKXImagingAnnot none;
    EXPECT_TRUE(none.SaveToStandardBuffer().empty());
    TKXImagingAnnot marks;
    marks.AddObject(Mark(5, 10, 10, 40, 30));
    const std::vector<uint8_t> b = marks.SaveToStandardBuffer();
    EXPECT_EQ(b.size(), 268u);
    EXPECT_EQ(b, HollowBoxBuffer(marks.GetObject(0)->attrib));
    // Loading adds to the marks held; the reload saves the same bytes.
    marks.LoadFromStandardBuffer(b.data(), int64_t(b.size()));
    EXPECT_EQ(marks.GetObjectsCount(), 2);
    TKXImagingAnnot again;
    again.LoadFromStandardBuffer(b.data(), int64_t(b.size()));
    EXPECT_EQ(again.SaveToStandardBuffer(), b);
}

namespace {

// The objects the marks are made from: lines of transparency 150 and 255, a polyline, clear
// and filled boxes, a 16 x 16 image, memos with clear and solid brushes, an ellipse.
void FillView(TKestrixVect& V, TKXBitmap& Image)
{
    auto add = [&](TKXVObjectKind k, TRect r) {
        const int h = V.AddNewObject();
        V.SetObjKind(h, k);
        V.SetObjRect(h, r);
        V.SetObjPenColor(h, 0x0000FF);
        V.SetObjPenWidth(h, 3);
        return h;
    };
    V.SetObjTransparency(add(kxkLINE, Rect(40, 30, 10, 5)), 150);
    V.SetObjTransparency(add(kxkLINE, Rect(1, 2, 3, 4)), 255);
    const int poly = add(kxkPOLYLINE, Rect(0, 0, 10, 10));
    V.SetObjPolylinePoints(poly, {Point(2, 3), Point(8, 3), Point(8, 9)});
    V.SetObjBrushStyle(add(kxkBOX, Rect(5, 5, 20, 20)), bsClear);
    const int filled = add(kxkBOX, Rect(25, 5, 40, 20));
    V.SetObjBrushStyle(filled, bsSolid);
    V.SetObjBrushColor(filled, 0x00FF00);
    Image.Allocate(16, 16, kx24RGB);
    Image.Fill(0x336699);
    V.SetObjBitmap(add(kxkBITMAP, Rect(0, 0, 16, 16)), &Image);
    for (TBrushStyle brush : {bsClear, bsSolid}) {
        const int memo = add(kxkMEMO, Rect(0, 20, 60, 40));
        V.SetObjText(memo, "a\nb");
        V.SetObjFontHeight(memo, -16);
        V.SetObjFontName(memo, "DejaVu Sans");
        V.SetObjBrushStyle(memo, brush);
        V.SetObjBrushColor(memo, 0xFFFF00);
    }
    add(kxkELLIPSE, Rect(0, 0, 5, 5));
}

}  // namespace

TEST(ImagingAnnotBuffer, ViewToMarksToViewKeepsTheObjects)
{
    DpiY dpi(96);
    TKestrixVect view;
    TKXBitmap image;
    FillView(view, image);
    TKXImagingAnnot marks;
    marks.AddObject(Mark(5, 0, 0, 1, 1));  // cleared first
    marks.CopyFromTKestrixVect(&view);
    ASSERT_EQ(marks.GetObjectsCount(), 8);
    const uint32_t types[] = {3, 3, 4, 5, 6, 1, 7, 10};
    for (int i = 0; i < 8; ++i) {
        const TKXImagingMarkAttributes& a = marks.GetObject(i)->attrib;
        EXPECT_EQ(a.uType, types[i]) << i;
        EXPECT_EQ(a.dwReserved4, 0x000FF83Fu);
        EXPECT_EQ(a.bVisible, -1);
        EXPECT_LE(a.lrBounds[0], a.lrBounds[2]);
        EXPECT_LE(a.lrBounds[1], a.lrBounds[3]);
    }
    EXPECT_EQ(marks.GetObject(0)->attrib.bHighlighting, -1);
    EXPECT_EQ(marks.GetObject(1)->attrib.bHighlighting, 0);
    // The line from (40, 30) to (10, 5): points relative to the ordered bounds.
    EXPECT_EQ(marks.GetObject(0)->points[0].x, 30);
    EXPECT_EQ(marks.GetObject(0)->points[1].y, 0);
    EXPECT_EQ(marks.GetObject(2)->points.size(), 3u);
    EXPECT_EQ(marks.GetObject(3)->attrib.rgbColor1[2], 0xFF);  // pen red, stored B, G, R
    EXPECT_EQ(marks.GetObject(4)->attrib.rgbColor1[1], 0xFF);  // brush green
    EXPECT_EQ(marks.GetObject(6)->text, "a\r\nb");
    EXPECT_EQ(marks.GetObject(6)->attrib.lfFont.lfHeight, 12);  // -Round(-16 / 96 x 72)
    EXPECT_EQ(marks.GetObject(7)->attrib.rgbColor2[2], 0xFF);

    const std::vector<uint8_t> b = marks.SaveToStandardBuffer();
    for (int dpiy : {96, 120}) {
        TKXImagingAnnot back;
        back.LoadFromStandardBuffer(b.data(), int64_t(b.size()));
        ASSERT_EQ(back.GetObjectsCount(), 8);
        ASSERT_NE(back.GetObject(5)->bitmap, nullptr);
        EXPECT_EQ(back.GetObject(5)->bitmap->GetPixels_kx24RGB(3, 4).b, image.GetPixels_kx24RGB(3, 4).b);
        EXPECT_EQ(back.GetObject(5)->bitmap->GetPixels_kx24RGB(3, 4).r, image.GetPixels_kx24RGB(3, 4).r);
        // Shown on a screen of another resolution, the 12 points take more pixels.
        DpiY other(dpiy);
        TKestrixVect v;
        back.CopyToTKestrixVect(&v);
        ASSERT_EQ(v.GetObjCount(), 8);
        EXPECT_EQ(v.GetObjTransparency(v.GetObjFromIndex(0)), 127);
        EXPECT_EQ(v.GetObjTransparency(v.GetObjFromIndex(1)), 255);
        EXPECT_EQ(v.GetObjText(v.GetObjFromIndex(6)), "a\nb");
        EXPECT_EQ(v.GetObjFontHeight(v.GetObjFromIndex(6)), dpiy == 96 ? -16 : -20) << dpiy;
        if (dpiy == 96)
            EXPECT_EQ(back.SaveToStandardBuffer(), b);
    }
}

TEST(ImagingAnnotBuffer, TIFFPageKeepsItsMarks)
{
    kxtest::TempDir d;
    const std::string f = d.file("marks.tif");
    TKXBitmap image(64, 48, kx24RGB);
    image.Fill(0xFFFFFF);
    {
        TKestrixIO io;
        io.SetAttachedKXBitmap(&image);
        io.GetParams()->GetImagingAnnot()->AddObject(Mark(6, 10, 10, 40, 30));
        io.SaveToFileTIFF(f);
        ASSERT_FALSE(io.Aborting);
    }
    TKXTIFFHandler h;
    ASSERT_TRUE(h.ReadFile(f));
    EXPECT_EQ(h.GetTagLength(0, h.FindTag(0, 32932)), 268);
    TKXBitmap loaded;
    TKestrixIO io;
    io.SetAttachedKXBitmap(&loaded);
    io.GetParams()->GetImagingAnnot()->AddObject(Mark(5, 0, 0, 1, 1));  // replaced by the page's
    io.LoadFromFileTIFF(f);
    ASSERT_EQ(io.GetParams()->GetImagingAnnot()->GetObjectsCount(), 1);
    EXPECT_EQ(io.GetParams()->GetImagingAnnot()->GetObject(0)->attrib.uType, 6u);
    // No marks: no tag.
    io.GetParams()->GetImagingAnnot()->Clear();
    io.SaveToFileTIFF(f);
    ASSERT_TRUE(h.ReadFile(f));
    EXPECT_EQ(h.FindTag(0, 32932), -1);
}

TEST(ImagingAnnotDraw, MarksDrawnIntoAnImage)
{
    TKXImagingAnnot marks;
    auto box = Mark(6, 10, 10, 40, 30);
    box->attrib.rgbColor1[0] = 0;
    box->attrib.rgbColor1[2] = 0xFF;  // red
    marks.AddObject(std::move(box));
    auto line = Mark(3, 0, 40, 63, 40);
    line->attrib.rgbColor1[0] = 0xFF;  // blue
    line->attrib.rgbColor1[2] = 0;
    line->points = {{0, 0}, {63, 0}};
    marks.AddObject(std::move(line));
    TKXBitmap image(64, 48, kx24RGB);
    image.Fill(0xFFFFFF);
    marks.DrawToBitmap(&image, false);
    const TRGB in = image.GetPixels_kx24RGB(25, 20), out = image.GetPixels_kx24RGB(5, 5);
    EXPECT_EQ(int(in.r), 255);
    EXPECT_EQ(int(in.g), 0);
    EXPECT_EQ(int(out.g), 255);
    EXPECT_EQ(int(out.b), 255);
    const TRGB axis = image.GetPixels_kx24RGB(30, 40);
    EXPECT_EQ(int(axis.b), 255);
    EXPECT_EQ(int(axis.r), 0);
    EXPECT_EQ(image.GetPixels_kx24RGB(30, 45).r, 255);

    // A memo mark draws its text inside its box only.
    TKXImagingAnnot memo;
    auto text = Mark(7, 8, 8, 56, 40);
    text->attrib.rgbColor1[0] = 0;
    text->attrib.rgbColor1[2] = 0;
    text->attrib.lfFont.lfHeight = 14;
    std::memcpy(text->attrib.lfFont.lfFaceName, "DejaVu Sans", 11);
    text->text = "WWWWWWWWWWWWWWWW\r\nWWWWWWWWWWWWWWWW\r\nWWWWWWWWWWWWWWWW";
    memo.AddObject(std::move(text));
    TKXBitmap page(64, 48, kx24RGB);
    page.Fill(0xFFFFFF);
    memo.DrawToBitmap(&page, false);
    int inside = 0, outside = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const TRGB p = page.GetPixels_kx24RGB(x, y);
            const bool ink = p.r < 128;
            (x >= 8 && x < 56 && y >= 8 && y < 40 ? inside : outside) += ink;
        }
    EXPECT_GT(inside, 20);
    EXPECT_EQ(outside, 0);
}

TEST(VectObjectsInTIFF, ObjectsKeptInAPageTag)
{
    kxtest::TempDir d;
    const std::string f = d.file("three.tif");
    TKXBitmap image(8, 8, kx24RGB);
    image.Fill(0x808080);
    {
        const std::string one = d.file("one.tif");
        TKestrixIO io;
        io.SetAttachedKXBitmap(&image);
        io.SaveToFileTIFF(one);
        TKXTIFFHandler pages;
        ASSERT_TRUE(pages.ReadFile(one));
        ASSERT_TRUE(pages.InsertTIFFFile(one, 1));
        ASSERT_TRUE(pages.InsertTIFFFile(one, 9));
        ASSERT_TRUE(pages.WriteFile(f));
        std::remove(one.c_str());
    }
    TKestrixVect view;
    for (int i = 0; i < 3; ++i) {
        const int h = view.AddNewObject();
        view.SetObjKind(h, kxkLINE);
        view.SetObjRect(h, Rect(i, i, 10 + i, 20));
    }
    ASSERT_TRUE(view.SaveObjectsToTIFF(f, 2));
    TMemoryStream kxv;
    ASSERT_TRUE(view.SaveToStreamKXV(&kxv));
    TKXTIFFHandler h;
    ASSERT_TRUE(h.ReadFile(f));
    ASSERT_EQ(h.GetPagesCount(), 3);
    EXPECT_EQ(h.FindTag(0, 40101), -1);
    EXPECT_EQ(h.FindTag(1, 40101), -1);
    EXPECT_EQ(h.GetTagLength(2, h.FindTag(2, 40101)), kxv.GetSize());
    EXPECT_EQ(h.GetTagType(2, h.FindTag(2, 40101)), ttByte);

    TKestrixVect other;
    ASSERT_TRUE(other.LoadObjectsFromTIFF(f, 2));
    ASSERT_EQ(other.GetObjCount(), 3);
    EXPECT_EQ(other.GetObjRect(other.GetObjFromIndex(2)), Rect(2, 2, 12, 20));
    EXPECT_FALSE(other.LoadObjectsFromTIFF(f, 0));  // no tag: nothing changes
    EXPECT_EQ(other.GetObjCount(), 3);

    // Failures leave the files as they were and no temporary file behind.
    const std::string before = kxtest::ReadFileBytes(f);
    const std::string png = d.file("a.png");
    kxtest::WriteFileBytes(png, "\x89PNG\r\n\x1a\n not really");
    EXPECT_FALSE(view.SaveObjectsToTIFF(d.file("missing.tif"), 0));
    EXPECT_FALSE(view.SaveObjectsToTIFF(png, 0));
    EXPECT_FALSE(view.SaveObjectsToTIFF(f, 5));
    EXPECT_EQ(kxtest::ReadFileBytes(f), before);
    EXPECT_EQ(kxtest::ReadFileBytes(png), "\x89PNG\r\n\x1a\n not really");
    if (geteuid() != 0) {  // a read-only folder holds nobody back who runs as root
        EXPECT_EQ(kxtest::RunCommand("chmod 555 " + d.file("")), 0);
        EXPECT_FALSE(view.SaveObjectsToTIFF(f, 2));
        EXPECT_EQ(kxtest::RunCommand("chmod 755 " + d.file("")), 0);
    }
    EXPECT_EQ(kxtest::ReadFileBytes(f), before);
    std::string listing;
    kxtest::RunCommand("ls -A " + d.file(""), &listing);
    EXPECT_EQ(listing, "a.png\nthree.tif\n");
}
