// DXF import of malformed values: numbers the import cannot use, an overlong line and
// binary data end the import (or read to the end) without losing the objects before them.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "vect_dxf_support.h"

using namespace kxdxftest;

TEST(VectDxf, BadValuesEndTheImportKeepingEarlierObjects)
{
    const auto good = std::vector<std::pair<std::string, std::string>>{
        {"0", "LINE"}, {"10", "1"}, {"20", "1"}, {"11", "2"}, {"21", "2"}};
    struct Case {
        const char* Name;
        std::string Value;
    } cases[] = {{"comma", "1,5"}, {"NaN", "nan"}, {"infinite", "inf"}, {"huge", "1e300"}, {"word", "abc"},
                 {"empty", ""}};
    for (const Case& c : cases) {
        DxfView d;
        const auto bad = std::vector<std::pair<std::string, std::string>>{
            {"0", "LINE"}, {"10", c.Value}, {"20", "1"}, {"11", "2"}, {"21", "2"}};
        EXPECT_FALSE(d.Import(Dxf(Cat({kEntitiesOpen, good, bad, good, kEnd})))) << c.Name;
        EXPECT_EQ(d.View.GetObjCount(), 1) << c.Name;
    }
    {
        DxfView d;
        const std::string longLine(70000, '7');
        EXPECT_FALSE(d.Import(Dxf(Cat({kEntitiesOpen, good})) + "999\n" + longLine + "\n"));
        EXPECT_EQ(d.View.GetObjCount(), 1);
    }
    {
        // Anything else is read to its end.
        DxfView d;
        std::string bin;
        for (int i = 0; i < 100000; ++i)
            bin += static_cast<char>((i * 7919) & 255);
        EXPECT_TRUE(d.Import(bin));
        EXPECT_FALSE(d.View.ImportDXF(d.Dir.file("missing.dxf")));
    }
}
