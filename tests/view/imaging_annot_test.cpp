// The annotation mark list: deep copies and the marks as vector objects.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "codecs/imagingannot.h"
#include "codecs/ioparams.h"
#include "core/bitmap.h"
#include "core/kxview.h"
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

struct DpiY {
    int Old = gSystemDPIY;
    explicit DpiY(int v) { gSystemDPIY = v; }
    ~DpiY() { gSystemDPIY = Old; }
};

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
    // Marks that add nothing: unknown type, a line short of points, bounds out of range.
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
    ASSERT_EQ(view.GetObjCount(), 7);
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
