// The start samples: samples/1.jpg and samples/2.jpg with their line files, as the
// application loads them at start, and the generator that makes them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "platform/color.h"
#include "test_support.h"
#include "view/kestrixmview.h"
#include "view/kestrixvect.h"

namespace {

// One start image and its lines in a view, loaded the way the main form does it.
struct TSample {
    TKestrixVect View;
    bool ImageLoaded = false;
    bool LinesLoaded = false;

    explicit TSample(const std::string& Image)
    {
        TKestrixIO* io = View.GetKestrixIO();
        io->LoadFromFile(Image);
        ImageLoaded = !io->Aborting && View.GetKXBitmap() && !View.GetKXBitmap()->IsEmpty();
        LinesLoaded = View.LoadFromFileKXV(Image + ".kxv");
    }
    int Width() { return View.GetKXBitmap()->GetWidth(); }
    int Height() { return View.GetKXBitmap()->GetHeight(); }
    std::vector<TRect> Lines()
    {
        std::vector<TRect> r;
        for (int i = 0; i < View.GetObjCount(); ++i)
            r.push_back(View.GetObjRect(View.GetObjFromIndex(i)));
        return r;
    }
};

// Loads both samples of Folder and checks what the application relies on.
void CheckPair(TSample& A, TSample& B)
{
    ASSERT_TRUE(A.ImageLoaded);
    ASSERT_TRUE(B.ImageLoaded);
    ASSERT_TRUE(A.LinesLoaded);
    ASSERT_TRUE(B.LinesLoaded);
    // The morph takes colour images of one size.
    EXPECT_EQ(A.View.GetKXBitmap()->GetPixelFormat(), kx24RGB);
    EXPECT_EQ(B.View.GetKXBitmap()->GetPixelFormat(), kx24RGB);
    EXPECT_EQ(A.Width(), B.Width());
    EXPECT_EQ(A.Height(), B.Height());
    EXPECT_GE(A.Width(), 300);
    EXPECT_GE(A.Height(), 300);

    // Line i of one view pairs with line i of the other.
    ASSERT_GT(A.View.GetObjCount(), 0);
    ASSERT_EQ(A.View.GetObjCount(), B.View.GetObjCount());
    EXPECT_GE(A.View.GetObjCount(), 12);
    EXPECT_LE(A.View.GetObjCount(), 100);  // the field warp's limit
    for (TSample* s : {&A, &B}) {
        for (int i = 0; i < s->View.GetObjCount(); ++i) {
            const int h = s->View.GetObjFromIndex(i);
            SCOPED_TRACE("object " + std::to_string(i));
            EXPECT_EQ(s->View.GetObjKind(h), kxkLINE);
            EXPECT_EQ(s->View.GetObjPenColor(h), clRed);
            EXPECT_EQ(s->View.GetObjPenWidth(h), 2);
            const TRect r = s->View.GetObjRect(h);
            for (const auto& [x, y] : {std::pair{r.Left, r.Top}, std::pair{r.Right, r.Bottom}}) {
                EXPECT_GE(x, 0);
                EXPECT_LT(x, s->Width());
                EXPECT_GE(y, 0);
                EXPECT_LT(y, s->Height());
            }
            EXPECT_FALSE(r.Left == r.Right && r.Top == r.Bottom) << "a line of no length";
        }
    }
}

// The mean of each channel over the image.
std::vector<double> MeanColour(TKXBitmap* B)
{
    std::vector<double> sum(3, 0.0);
    for (int y = 0; y < B->GetHeight(); ++y) {
        const uint8_t* row = B->GetScanLine(y);
        for (int x = 0; x < B->GetWidth(); ++x)
            for (int c = 0; c < 3; ++c)
                sum[c] += row[x * 3 + c];
    }
    for (double& s : sum)
        s /= double(B->GetWidth()) * B->GetHeight();
    return sum;
}

}  // namespace

TEST(Samples, CommittedPairLoadsAsTheApplicationNeeds)
{
    TSample a(kxtest::BesideSource(__FILE__, "../../samples/1.jpg"));
    TSample b(kxtest::BesideSource(__FILE__, "../../samples/2.jpg"));
    CheckPair(a, b);
    if (HasFatalFailure())
        return;

    // Two different faces: the colours differ, and so do the lines' places.
    const std::vector<double> ma = MeanColour(a.View.GetKXBitmap());
    const std::vector<double> mb = MeanColour(b.View.GetKXBitmap());
    double diff = 0;
    for (int c = 0; c < 3; ++c)
        diff += std::abs(ma[c] - mb[c]);
    EXPECT_GT(diff, 30.0);
    for (TKXBitmap* bmp : {a.View.GetKXBitmap(), b.View.GetKXBitmap()}) {
        const std::vector<double> m = MeanColour(bmp);
        EXPECT_GT(std::abs(m[0] - m[2]) + std::abs(m[1] - m[2]), 15.0) << "a colour picture";
    }
    const std::vector<TRect> la = a.Lines(), lb = b.Lines();
    int moved = 0;
    for (size_t i = 0; i < la.size(); ++i)
        if (!(la[i] == lb[i]))
            ++moved;
    EXPECT_GE(moved, static_cast<int>(la.size()) - 2);

    // The start sequence of 16 frames: source, 15 blends, target.
    TKestrixMView strip;
    strip.CreateMorphingSequence(&a.View, &b.View, 16);
    ASSERT_EQ(strip.GetImageCount(), 17);
    for (int i = 0; i < strip.GetImageCount(); ++i) {
        EXPECT_EQ(strip.GetImageOriginalWidth(i), a.Width());
        EXPECT_EQ(strip.GetImageOriginalHeight(i), a.Height());
    }
}

TEST(Samples, GeneratorRemakesTheCommittedPair)
{
#ifndef KX_MAKE_SAMPLES
    GTEST_SKIP() << "the generator's path is not known to this build";
#else
    kxtest::TempDir dir;
    std::string out;
    ASSERT_EQ(kxtest::RunCommand(std::string("'") + KX_MAKE_SAMPLES + "' '" + dir.path() + "'", &out), 0) << out;

    TSample a(dir.file("1.jpg"));
    TSample b(dir.file("2.jpg"));
    CheckPair(a, b);
    if (HasFatalFailure())
        return;

    TSample ca(kxtest::BesideSource(__FILE__, "../../samples/1.jpg"));
    TSample cb(kxtest::BesideSource(__FILE__, "../../samples/2.jpg"));
    ASSERT_TRUE(ca.ImageLoaded && cb.ImageLoaded && ca.LinesLoaded && cb.LinesLoaded);
    EXPECT_EQ(a.Width(), ca.Width());
    EXPECT_EQ(a.Height(), ca.Height());
    EXPECT_EQ(b.Width(), cb.Width());
    EXPECT_EQ(b.Height(), cb.Height());
    EXPECT_EQ(a.View.GetObjCount(), ca.View.GetObjCount());
    EXPECT_EQ(b.View.GetObjCount(), cb.View.GetObjCount());
    EXPECT_EQ(a.Lines(), ca.Lines());
    EXPECT_EQ(b.Lines(), cb.Lines());
#endif
}
