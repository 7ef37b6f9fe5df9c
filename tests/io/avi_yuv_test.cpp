// AVI files of YUV frames: ffmpeg's raw yuyv422 and yuv420p streams open through the I/O
// component and read within 2 of ffmpeg's own conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "avi_support.h"
#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "test_support.h"

TEST(AVIYUVReadInterop, RawYUVFramesOpenThroughTheReader)
{
    kxtest::TempDir d;
    struct TCase {
        const char* PixFmt;
        const char* Tag;
    };
    for (const TCase& c : {TCase{"yuyv422", "YUY2"}, TCase{"yuv420p", "I420"}}) {
        SCOPED_TRACE(c.PixFmt);
        const std::string avi = d.file(std::string(c.PixFmt) + ".avi");
        ASSERT_EQ(avitest::Ff("-f lavfi -i smptebars=size=64x48:rate=25 -frames:v 3 -c:v rawvideo -pix_fmt " +
                              std::string(c.PixFmt) + " '" + avi + "'"),
                  0);
        ASSERT_NE(avitest::Probe(avi, "codec_tag_string").find(c.Tag), std::string::npos);
        // ffmpeg's accurate conversion with the chroma of each pixel's own block.
        const std::string theirs =
            avitest::FfFrames(avi, "bgr24", "-sws_flags neighbor+accurate_rnd+full_chroma_int");
        ASSERT_EQ(theirs.size(), size_t(3) * 64 * 48 * 3);
        TKestrixIO io;
        ASSERT_EQ(io.OpenAVIFile(avi), 3);
        for (int i = 0; i < 3; ++i) {
            io.LoadFromAVI(i);
            ASSERT_FALSE(io.Aborting);
            TKXBitmap* b = io.GetKXBitmap();
            ASSERT_EQ(b->GetWidth(), 64);
            ASSERT_EQ(b->GetHeight(), 48);
            const std::string ours = avitest::Bgr(*b);
            int worst = 0;
            const size_t base = size_t(i) * ours.size(), row = 64 * 3;
            for (size_t k = 0; k < ours.size(); ++k) {
                // Bar edges fall between chroma samples: only pixels whose neighbours two
                // away share their colour in ffmpeg's frame are compared.
                const size_t x = (k / 3) % 64, y = k / row;
                const auto same = [&](size_t j) { return theirs[base + j] == theirs[base + k]; };
                if (x < 2 || x > 61 || y < 2 || y > 45 || !same(k - 6) || !same(k + 6) || !same(k - 2 * row) ||
                    !same(k + 2 * row))
                    continue;
                worst = std::max(worst, std::abs(int(uint8_t(ours[k])) - int(uint8_t(theirs[base + k]))));
            }
            EXPECT_LE(worst, 2) << "frame " << i;
        }
    }
}
