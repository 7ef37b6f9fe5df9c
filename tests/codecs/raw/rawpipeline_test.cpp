// Camera RAW files through the whole reader: a headerless E950 file with packed sensor data
// decodes to the identified size less the border, at half size, uniform when the sensor was
// flat, with progress rising through the stages.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "codecs/ioparams.h"
#include "codecs/raw/camraw.h"
#include "codecs/raw/raw_support.h"
#include "core/bitmap.h"
#include "test_support.h"

using namespace kxrawtest;

namespace {

struct TDecoded {
    bool Aborted = false;
    std::vector<int> Percents;
};

TDecoded Decode(const std::string& Data, TKXBitmap& B, TIOParamsVals& Params)
{
    TDecoded d;
    kxtest::TBytesStream m(Data);
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    progress.OnProgress = [&](TObject*, int Per) { d.Percents.push_back(Per); };
    Kxraw::KXReadCameraRAWStream(&m, &B, Params, progress, false);
    d.Aborted = aborting;
    return d;
}

}  // namespace

TEST(RawPipelineDecode, E950FileDecodesEndToEnd)
{
    const TPacked& grey = Pack("e950_grey");
    ASSERT_TRUE(grey.Ok);
    ASSERT_EQ(grey.Data.size(), 2465792u);
    {
        TIOParamsVals params;
        TKXBitmap b;
        const TDecoded d = Decode(grey.Data, b, params);
        EXPECT_FALSE(d.Aborted);
        EXPECT_EQ(b.GetWidth(), 1614);
        EXPECT_EQ(b.GetHeight(), 1201);
        EXPECT_EQ(b.GetPixelFormat(), kx24RGB);
        EXPECT_EQ(params.WIDTH, 1614);
        EXPECT_EQ(params.HEIGHT, 1201);
        // A flat sensor gives a flat picture.
        const uint8_t* first = b.GetScanLine(0);
        int bad = 0;
        for (int y = 0; y < b.GetHeight(); ++y)
            for (int x = 0; x < b.GetWidth(); ++x)
                for (int c = 0; c < 3; ++c)
                    bad += b.GetScanLine(y)[x * 3 + c] != first[c];
        EXPECT_EQ(bad, 0);
        // Per row up to 50, then the stages.
        ASSERT_GE(d.Percents.size(), 5u);
        const size_t n = d.Percents.size();
        EXPECT_EQ(d.Percents[n - 4], 70);
        EXPECT_EQ(d.Percents[n - 3], 85);
        EXPECT_EQ(d.Percents[n - 2], 90);
        EXPECT_EQ(d.Percents[n - 1], 100);
        for (size_t i = 0; i + 4 < n; ++i)
            EXPECT_LE(d.Percents[i], 50);
    }
    {
        // Half size and the 48-bit form.
        TIOParamsVals params;
        params.RAW_HALFSIZE = true;
        params.ISNATIVEPIXELFORMAT = true;
        TKXBitmap b;
        const TDecoded d = Decode(Pack("e950_random").Data, b, params);
        EXPECT_FALSE(d.Aborted);
        EXPECT_EQ(b.GetWidth(), 808);
        EXPECT_EQ(b.GetHeight(), 602);
        EXPECT_EQ(b.GetPixelFormat(), kx48RGB);
    }
}
