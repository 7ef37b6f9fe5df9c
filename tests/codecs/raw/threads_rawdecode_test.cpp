// Camera RAW decoders on four threads at once: each thread's state record is its own, so
// every decode equals the one made alone.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "codecs/raw/raw_support.h"
#include "codecs/raw/rawcolor.h"
#include "codecs/raw/rawdecode.h"
#include "test_support.h"

using namespace kxrawtest;
using namespace Kxraw;

namespace {

std::string DecodeOnce(const TPacked& P, TRoutine Routine)
{
    kxtest::TBytesStream m(P.Data);
    auto s = StateFor(P, &m);
    Routine(*s);
    s->Colors = 3;
    s->UseAutoWB = 1;
    scale_colors(*s);
    if (s->Filters) {
        s->Trim = 1;
        vng_interpolate(*s);
    }
    convert_to_rgb(*s);
    return ImageBytes(*s);
}

}  // namespace

TEST(RawDecodeThreads, FourThreadsMatchTheSequentialDecodes)
{
    const char* names[4] = {"canon_c0", "ljpeg", "nikon_compressed", "radc_random"};
    TRoutine routines[4] = {canon_compressed_load_raw, lossless_jpeg_load_raw, nikon_compressed_load_raw,
                            kodak_radc_load_raw};
    std::string expect[4];
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(Pack(names[i]).Ok);
        expect[i] = DecodeOnce(Pack(names[i]), routines[i]);
    }
    int bad[4] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < 20; ++k)
                bad[i] += DecodeOnce(Pack(names[i]), routines[i]) != expect[i];
        });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(bad[i], 0) << names[i];
}
