// Camera RAW previews on two threads at once give the results of the same previews run one
// after the other: the reader keeps all its state per call.
#include <gtest/gtest.h>

#include <thread>

#include "codecs/ioparams.h"
#include "codecs/raw/camraw.h"
#include "codecs/raw/camraw_support.h"
#include "platform/stream.h"
#include "test_support.h"

using namespace kxrawtest;

namespace {

std::string PreviewKey(const std::string& Bytes)
{
    kxtest::TBytesStream s(Bytes);
    TIOParamsVals Params;
    const TPreview p = Preview(&s, Params);
    return Params.RAW_CAMERA + "|" + std::to_string(Params.WIDTH) + "x" + std::to_string(Params.HEIGHT) + "|" +
           std::to_string(p.Aborted) + "|" + Params.EXIF_MAKE;
}

TEST(CamRawThreads, ParallelPreviewsMatchSequential)
{
    const std::string A = kxtest::ReadFileBytes(FixturePath("canon_3152_white_sample_ciff"));
    const std::string B = kxtest::ReadFileBytes(FixturePath("nikon_d100_packed_34713_widens"));
    const std::string WantA = PreviewKey(A), WantB = PreviewKey(B);
    ASSERT_NE(WantA, WantB);
    int BadA = 0, BadB = 0;
    std::thread Ta([&] {
        for (int i = 0; i < 1000; i++)
            BadA += PreviewKey(A) != WantA;
    });
    std::thread Tb([&] {
        for (int i = 0; i < 1000; i++)
            BadB += PreviewKey(B) != WantB;
    });
    Ta.join();
    Tb.join();
    EXPECT_EQ(BadA, 0);
    EXPECT_EQ(BadB, 0);
}

}  // namespace
