// Hostile selection records: every truncation and every bad field raises EReadError and
// leaves the view's selection byte for byte as it was.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstring>
#include <limits>
#include <string>

#include "core/bitmap.h"
#include "core/coredefs.h"
#include "core/mask.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "view/kestrixview.h"

namespace {

struct SelView {
    TKestrixView View;
    SelView(int W, int H)
    {
        View.SetBorderStyle(bsNone);
        View.SetBounds(0, 0, 80, 80);
        View.GetKXBitmap()->Allocate(W, H, kx24RGB);
        View.Update();
        View.SelectionBase = kxsbBitmap;
    }
};

std::string Record(TKestrixView& V)
{
    TMemoryStream s;
    V.SaveSelectionToStream(&s);
    return std::string(static_cast<const char*>(s.Memory()), static_cast<size_t>(s.GetSize()));
}

// Loads (or merges) Bytes; true when EReadError was raised.
bool Raises(TKestrixView& V, const std::string& Bytes, bool Merge)
{
    TMemoryStream s;
    if (!Bytes.empty())
        s.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    s.SetPosition(0);
    try {
        if (Merge)
            V.MergeSelectionFromStream(&s);
        else
            V.LoadSelectionFromStream(&s);
    } catch (const EReadError&) {
        return true;
    }
    return false;
}

void Put(std::string& B, size_t Offset, int32_t V) { std::memcpy(&B[Offset], &V, 4); }

}  // namespace

TEST(HostileSelectionRecord, EveryTruncationRaisesAndKeepsSelection)
{
    for (int depth : {1, 8}) {
        SelView src(21, 9);
        src.View.SetSelectionMaskDepth(depth);
        src.View.Select(2, 2, 10, 8, kxspReplace);
        src.View.SelectEllipse(15, 4, 6, 6, kxspAdd);
        const std::string rec = Record(src.View);
        SelView v(21, 9);
        v.View.Select(1, 1, 4, 4, kxspReplace);
        const std::string before = Record(v.View);
        for (size_t len = 0; len < rec.size(); ++len)
            for (bool merge : {false, true}) {
                ASSERT_TRUE(Raises(v.View, rec.substr(0, len), merge)) << len;
                ASSERT_EQ(Record(v.View), before) << len;
                ASSERT_TRUE(v.View.GetSelected());
            }
    }
}

TEST(HostileSelectionRecord, BadFieldsRaiseBeforeAllocating)
{
    SelView src(10, 10);
    src.View.Select(2, 2, 6, 6, kxspReplace);
    const std::string rec = Record(src.View);  // N = 4
    const size_t box = 12 + 32, depthAt = box + 16 + 1, maskBox = depthAt + 4;
    struct Case {
        const char* what;
        size_t offset;
        int32_t value;
    } cases[] = {
        {"negative width", 0, -1},
        {"negative height", 4, -5},
        {"huge width", 0, 0x7FFFFFFF},
        {"area over the limit", 0, 1 << 16},
        {"negative count", 8, -1},
        {"count past the end", 8, 0x10000000},
        {"point x too large", 12, 1 << 30},
        {"point y too small", 16, -(1 << 30)},
        {"depth 4", depthAt, 4},
        {"depth 0", depthAt, 0},
        {"box x2 outside", maskBox + 8, 10},
        {"box x1 negative", maskBox, -1},
        {"box reversed", maskBox, 7},
    };
    SelView v(10, 10);
    v.View.Select(0, 0, 3, 3, kxspReplace);
    const std::string before = Record(v.View);
    for (const Case& c : cases) {
        std::string bad = rec;
        Put(bad, c.offset, c.value);
        if (c.offset == 0 && c.value == (1 << 16))
            Put(bad, 4, 1 << 16);
        for (bool merge : {false, true}) {
            EXPECT_TRUE(Raises(v.View, bad, merge)) << c.what;
            EXPECT_EQ(Record(v.View), before) << c.what;
        }
    }
    // A break is allowed anywhere in the points.
    std::string ok = rec;
    Put(ok, 12, TKXMask::PolygonSeparator);
    Put(ok, 16, TKXMask::PolygonSeparator);
    EXPECT_FALSE(Raises(v.View, ok, false));
}

TEST(HostileSelectionRecord, ExtremeShapeArgumentsStayBounded)
{
    SelView v(50, 40);
    const int big = 2147483647, small = -2147483647 - 1;
    v.View.Select(small, small, big, big, kxspReplace);
    EXPECT_EQ(v.View.GetSelX2(), 49);
    EXPECT_EQ(v.View.GetSelY2(), 39);
    v.View.SelectEllipse(25, 20, big, big, kxspReplace);
    EXPECT_LE(v.View.GetPolySelCount(), 65536);
    v.View.SelectRoundRect(small, small, big, big, big, big, kxspReplace);
    EXPECT_LE(v.View.GetPolySelCount(), 4 * 1024);
    v.View.SelectEx(0, 0, big, 10, kxspReplace, true, true);
    v.View.SetSelectionAspectRatio(1e-300);
    v.View.SelectEx(small, 0, big, 10, kxspReplace, false, true);
    v.View.SetSelectionAspectRatio(-1);
    v.View.MoveSelection(big, small);
    v.View.MoveSelection(small, big);
    v.View.SetSelectionMaskDepth(8);
    v.View.Select(1, 1, 30, 30, kxspReplace);
    v.View.MakeSelectionFeather(1e300);
    v.View.MakeSelectionFeather(std::numeric_limits<double>::quiet_NaN());
    v.View.SelectMagicWand(big, small, kxspReplace);
    v.View.AddSelPoint(big, small);
    v.View.EndSelect();
    v.View.InvertSelection();
    SUCCEED();
}
