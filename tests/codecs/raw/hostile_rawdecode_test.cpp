// Camera RAW unpacking routines on hostile data: every prefix of the coded fixtures, random
// bytes through every routine, and the refused shapes, all ending in bounded time without
// touching memory outside their buffers.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "codecs/raw/raw_support.h"
#include "codecs/raw/rawbits.h"
#include "codecs/raw/rawcolor.h"
#include "codecs/raw/rawdecode.h"
#include "platform/exceptions.h"
#include "test_support.h"

using namespace kxrawtest;
using namespace Kxraw;

namespace {

// Runs Routine on Data with the case's geometry; a named exception is an allowed end.
void Survive(const TPacked& P, TRoutine Routine, const std::string& Data)
{
    kxtest::TBytesStream m(Data);
    auto s = StateFor(P, &m);
    try {
        Routine(*s);
    } catch (const Exception& e) {
        const std::string t = e.Message();
        EXPECT_TRUE(t == ": decoder table overflow" || t == ": incorrect JPEG dimensions" || !t.empty()) << t;
    }
}

}  // namespace

TEST(RawDecodeHostile, EveryPrefixOfTheCodedFixtures)
{
    const std::vector<std::string> coded = {"canon_c0", "ljpeg", "nikon_compressed", "kodak_yuv", "radc_flat",
                                            "nikon_e950"};
    PackAll(coded);
    for (const std::string& c : coded) {
        SCOPED_TRACE(c);
        const TPacked& p = Pack(c);
        ASSERT_TRUE(p.Ok);
        TRoutine routine = nullptr;
        for (const TRoutineCase& rc : RoutineCases())
            if (std::string(rc.Case) == c)
                routine = rc.Routine;
        ASSERT_NE(routine, nullptr);
        const size_t step = p.Data.size() > 4000 ? 7 : 1;
        for (size_t n = 0; n <= p.Data.size(); n += step)
            Survive(p, routine, p.Data.substr(0, n));
    }
}

TEST(RawDecodeHostile, RandomBytesThroughEveryRoutine)
{
    PackRoutineCases();
    std::mt19937 rng(36);
    for (const TRoutineCase& rc : RoutineCases()) {
        SCOPED_TRACE(rc.Case);
        const TPacked& p = Pack(rc.Case);
        ASSERT_TRUE(p.Ok);
        for (size_t size : {size_t{0}, size_t{300}, size_t{20000}}) {
            std::string d(size, '\0');
            for (auto& ch : d)
                ch = static_cast<char>(rng());
            Survive(p, rc.Routine, d);
            // The same with the case's own header and random data after it.
            std::string h = p.Data.substr(0, std::min<size_t>(p.Data.size(), static_cast<size_t>(p.Int("DATAOFFSET")))) + d;
            Survive(p, rc.Routine, h);
        }
    }
}

TEST(RawDecodeHostile, FoveonCodesBeyond26BitsAndOddGeometry)
{
    // Codes whose length field says more than 26 bits: the tree stops growing there and the
    // walk ends at an empty node.
    const TPacked& p = Pack("foveon");
    ASSERT_TRUE(p.Ok);
    std::string d = p.Data;
    for (int i = 0; i < 1024; ++i) {
        const size_t at = 260 + 2048 + 4 * static_cast<size_t>(i);
        d[at + 3] = static_cast<char>(0xF8 | (i & 7));
    }
    Survive(p, foveon_load_raw, d);
    // Margins and widths at the edges of the checks.
    TPacked q = Pack("be_16");
    q.F["RAWWIDTH"] = "65535";
    q.F["TOP"] = "70000";
    Survive(q, be_16_load_raw, q.Data);
    q.F["WIDTH"] = "70000";
    Survive(q, be_16_load_raw, q.Data);
}

TEST(RawDecodeHostile, ColourStagesOnExtremeStates)
{
    auto s = std::make_unique<TCameraRAWState>();
    s->Height = 9;
    s->Width = 9;
    s->Colors = 4;
    s->Filters = 0x94949494;
    s->Image.assign(81, TRawPixel{65535, 65535, 65535, 65535});
    s->RedScale = std::numeric_limits<float>::quiet_NaN();
    s->BlueScale = std::numeric_limits<float>::infinity();
    s->Black = 70000;
    s->UseAutoWB = 1;
    scale_colors(*s);
    EXPECT_GE(s->RGBMax, 1);
    vng_interpolate(*s);
    s->UseCoeff = 1;
    for (auto& r : s->Coeff)
        for (auto& v : r)
            v = 1e30f;
    convert_to_rgb(*s);
    for (const auto& px : s->Image)
        for (int c = 0; c < 3; ++c)
            EXPECT_LE(px[static_cast<size_t>(c)], 65535);
    // Foveon stages on saturated and tiny images.
    auto f = std::make_unique<TCameraRAWState>();
    f->Height = 16;
    f->Width = 16;
    f->Image.assign(256, TRawPixel{65535, 0, 65535, 0});
    foveon_interpolate(*f);
    f->Height = 7;
    foveon_interpolate(*f);
    EXPECT_TRUE(f->LoadFailed);
}
