// DXF import: the scaling of the extents, the three entity kinds, sections, line endings
// and blanks, and the extents that keep the default scale.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "test_support.h"
#include "view/kestrixvect.h"
#include "vect_dxf_support.h"

using namespace kxdxftest;

namespace {

std::vector<std::pair<std::string, std::string>> Header(double x0, double y0, double x1, double y1)
{
    auto n = [](double v) {
        char b[64];
        std::snprintf(b, sizeof b, "%g", v);
        std::string s = b;
        for (char& c : s)
            if (c == ',')
                c = '.';
        return s;
    };
    return {{"0", "SECTION"}, {"2", "HEADER"}, {"9", "$EXTMIN"}, {"10", n(x0)}, {"20", n(y0)},
            {"9", "$EXTMAX"}, {"10", n(x1)},    {"20", n(y1)},    {"0", "ENDSEC"}};
}

}  // namespace

TEST(VectDxf, ThePartsCases)
{
    const auto line = std::vector<std::pair<std::string, std::string>>{
        {"0", "LINE"}, {"8", "0"}, {"10", "0.0"}, {"20", "0.0"}, {"11", "99.0"}, {"21", "49.0"}};
    const auto circle = std::vector<std::pair<std::string, std::string>>{
        {"0", "CIRCLE"}, {"10", "50"}, {"20", "25"}, {"40", "10"}};
    const auto arc = std::vector<std::pair<std::string, std::string>>{
        {"0", "ARC"}, {"10", "50"}, {"20", "25"}, {"40", "10"}, {"50", "0"}, {"51", "90"}};
    // Plain, CR LF endings, and right-aligned codes with trailing blanks.
    for (int form = 0; form < 3; ++form) {
        DxfView d;
        auto pairs = Cat({Header(0, 0, 99, 49), kEntitiesOpen, line, circle, arc, kEnd});
        if (form == 2)
            for (auto& p : pairs) {
                p.first = std::string(3 - std::min<size_t>(3, p.first.size()), ' ') + p.first;
                p.second += "  ";
            }
        ASSERT_TRUE(d.Import(Dxf(pairs, form == 1 ? "\r\n" : "\n"))) << form;
        ASSERT_EQ(d.View.GetObjCount(), 3) << form;
        TKXVObject* l = d.Obj(0);
        EXPECT_EQ(l->Kind, kxkLINE);
        EXPECT_EQ((std::vector<int>{l->x1, l->y1, l->x2, l->y2}), (std::vector<int>{0, 98, 198, 0})) << form;
        EXPECT_EQ(l->PenWidth, 1);
        EXPECT_EQ(l->ShapeWidth, 10);
        EXPECT_EQ(l->ShapeHeight, 20);
        EXPECT_EQ(l->LabelPos, kxlEnd);
        // s = 2, yo = 2: the centre (50, 25) maps to (100, 48), the radius to 20.
        TKXVObject* c = d.Obj(1);
        EXPECT_EQ(c->Kind, kxkELLIPSE);
        // AddVObject orders the corners of every box kind, the arc's exchanged ones too.
        EXPECT_EQ((std::vector<int>{c->x1, c->y1, c->x2, c->y2}), (std::vector<int>{80, 28, 120, 68}));
        TKXVObject* a = d.Obj(2);
        EXPECT_EQ(a->Kind, kxkARC);
        EXPECT_EQ((std::vector<int>{a->x1, a->y1, a->x2, a->y2}), (std::vector<int>{80, 28, 120, 68}));
        EXPECT_DOUBLE_EQ(a->ArcStartingAngle, 2 * std::numbers::pi);
        EXPECT_DOUBLE_EQ(a->ArcEndingAngle, 1.5 * std::numbers::pi);
    }
}

TEST(VectDxf, DefaultExtentsSectionsAndTinyImages)
{
    const auto line = std::vector<std::pair<std::string, std::string>>{
        {"0", "LINE"}, {"10", "0"}, {"20", "0"}, {"11", "1000"}, {"21", "1000"}};
    {
        // No extents: 0..1000 on both axes, s = min(200, 100) / 1001.
        DxfView d;
        ASSERT_TRUE(d.Import(Dxf(Cat({kEntitiesOpen, line, kEnd}))));
        ASSERT_EQ(d.View.GetObjCount(), 1);
        const double s = 100.0 / 1001;
        const int yo = 100 - static_cast<int>(1000 * s);
        TKXVObject* l = d.Obj(0);
        EXPECT_EQ(l->x1, 0);
        EXPECT_EQ(l->y1, 100 - yo);
        EXPECT_EQ(l->x2, static_cast<int>(1000 * s));
        EXPECT_EQ(l->y2, 100 - static_cast<int>(1000 * s) - yo);
    }
    {
        // Entities of the BLOCKS section are not drawn.
        DxfView d;
        const std::vector<std::pair<std::string, std::string>> blocks = {{"0", "SECTION"}, {"2", "BLOCKS"}};
        ASSERT_TRUE(d.Import(Dxf(Cat({blocks, line, kEnd}))));
        EXPECT_EQ(d.View.GetObjCount(), 0);
    }
    {
        DxfView d(1, 1);
        EXPECT_TRUE(d.Import(Dxf(Cat({Header(0, 0, 99, 49), kEntitiesOpen, line, kEnd}))));
        EXPECT_EQ(d.View.GetObjCount(), 1);
    }
    {
        // Extents whose span + 1 is not positive keep the scale of the defaults.
        DxfView d;
        ASSERT_TRUE(d.Import(Dxf(Cat({Header(10, 10, 5, 5), kEntitiesOpen, line, kEnd}))));
        EXPECT_EQ(d.View.GetObjCount(), 1);
    }
}

