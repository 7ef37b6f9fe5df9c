// Camera RAW files through the whole reader: a file with sensor data for every built rule
// decodes to the identified size less the border (rows repeated, Fuji pictures turned, half
// size), uniform when the sensor was flat, equal to a numpy transcription of the whole
// pipeline for the E950 and D100 files, with progress rising through the stages; the
// colours matched to the thumbnail.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/ioparams.h"
#include "codecs/raw/camraw.h"
#include "codecs/raw/camraw_support.h"
#include "codecs/raw/raw_support.h"
#include "core/bitmap.h"
#include "platform/stream.h"
#include "proc/corrections.h"
#include "test_support.h"

using namespace kxrawtest;

namespace {

struct TDecoded {
    bool Aborted = false;
    std::vector<int> Percents;
};

TDecoded Decode(TStream& Stream, TKXBitmap& B, TIOParamsVals& Params)
{
    TDecoded d;
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    progress.OnProgress = [&](TObject*, int Per) { d.Percents.push_back(Per); };
    Kxraw::KXReadCameraRAWStream(&Stream, &B, Params, progress, false);
    d.Aborted = aborting;
    return d;
}

TDecoded Decode(const std::string& Data, TKXBitmap& B, TIOParamsVals& Params)
{
    kxtest::TBytesStream m(Data);
    return Decode(m, B, Params);
}

TDecoded DecodeFile(const std::string& Path, TKXBitmap& B, TIOParamsVals& Params)
{
    TFileStream f(Path, fmOpenRead);
    return Decode(f, B, Params);
}

// Per row up to 50, then the stages: 70, 85, 90 and 100 last.
void ExpectProgress(const std::vector<int>& P)
{
    const auto at70 = std::find(P.begin(), P.end(), 70);
    ASSERT_NE(at70, P.end());
    EXPECT_GT(at70 - P.begin(), 1);
    for (auto it = P.begin(); it != at70; ++it) {
        EXPECT_LE(*it, 50);
        if (it != P.begin())
            EXPECT_GE(*it, *(it - 1));
    }
    const auto at85 = std::find(at70, P.end(), 85);
    const auto at90 = std::find(at85, P.end(), 90);
    ASSERT_NE(at90, P.end());
    EXPECT_EQ(P.back(), 100);
}

// Pixels inside a margin of 4 that differ from the centre.
int NonUniform(TKXBitmap& B)
{
    const int bpp = B.GetPixelFormat() == kx48RGB ? 6 : 3;
    const uint8_t* centre = B.GetScanLine(B.GetHeight() / 2) + (B.GetWidth() / 2) * bpp;
    int bad = 0;
    for (int y = 4; y < B.GetHeight() - 4; ++y)
        for (int x = 4; x < B.GetWidth() - 4; ++x)
            bad += std::memcmp(B.GetScanLine(y) + x * bpp, centre, size_t(bpp)) != 0;
    return bad;
}

bool Black(TKXBitmap& B)
{
    const int bpp = B.GetPixelFormat() == kx48RGB ? 6 : 3;
    const uint8_t* centre = B.GetScanLine(B.GetHeight() / 2) + (B.GetWidth() / 2) * bpp;
    return std::all_of(centre, centre + bpp, [](uint8_t v) { return v == 0; });
}

// Pixels that differ from the generator's picture (red, green, blue in its file).
int DifferFromExpected(TKXBitmap& B, const std::string& Path)
{
    const std::string e = kxtest::ReadFileBytes(Path);
    int32_t w = 0, h = 0;
    if (e.size() < 8)
        return -1;
    std::memcpy(&w, e.data(), 4);
    std::memcpy(&h, e.data() + 4, 4);
    if (w != B.GetWidth() || h != B.GetHeight())
        return -1;
    const bool wide = B.GetPixelFormat() == kx48RGB;
    const size_t bpp = wide ? 6 : 3;
    if (e.size() != 8 + size_t(w) * size_t(h) * bpp)
        return -1;
    int bad = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* want = reinterpret_cast<const uint8_t*>(e.data()) + 8 + (size_t(y) * size_t(w) + size_t(x)) * bpp;
            const uint8_t* got = B.GetScanLine(y) + size_t(x) * bpp;
            if (wide)
                bad += std::memcmp(got, want, 6) != 0;  // red, green, blue words both
            else
                bad += !(got[0] == want[2] && got[1] == want[1] && got[2] == want[0]);
        }
    return bad;
}

TDecodeFixture DecodeFixtureNamed(const std::string& Name)
{
    for (const TDecodeFixture& f : DecodeFixtures())
        if (f.Name == Name)
            return f;
    return {};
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

TEST(RawPipelineDecode, EveryBuiltRuleDecodesWhole)
{
    const auto All = DecodeFixtures();
    ASSERT_GE(All.size(), 30u);
    for (const TDecodeFixture& f : All) {
        SCOPED_TRACE(f.Name);
        Kxraw::TCameraRAWState S;
        ASSERT_EQ(Identify(DecodePath(f.Name), S), 0);
        TIOParamsVals params;
        TKXBitmap b;
        const TDecoded d = DecodeFile(DecodePath(f.Name), b, params);
        EXPECT_FALSE(d.Aborted);
        const TSize want = f.TurnedRows ? TSize{f.TurnedCols, f.TurnedRows} : ExpectedSize(S, false);
        EXPECT_EQ(b.GetWidth(), want.W);
        EXPECT_EQ(b.GetHeight(), want.H);
        EXPECT_EQ(b.GetPixelFormat(), kx24RGB);
        EXPECT_EQ(params.WIDTH, b.GetWidth());
        EXPECT_EQ(params.HEIGHT, b.GetHeight());
        EXPECT_EQ(params.BITSPERSAMPLE, 8);
        ExpectProgress(d.Percents);
        if (b.GetWidth() == 0)
            continue;
        if (f.Uniform) {
            EXPECT_EQ(NonUniform(b), 0);
            EXPECT_FALSE(Black(b));
        }
        if (std::find(f.Expected.begin(), f.Expected.end(), "24") != f.Expected.end())
            EXPECT_EQ(DifferFromExpected(b, DecodeDir() + f.Name + ".24"), 0);
    }
}

// Half size, the 48-bit form and the repeated rows.
TEST(RawPipelineDecode, OptionsGiveTheirSizes)
{
    struct TCase {
        const char* Name;
        bool Half, Wide;
    };
    const TCase Cases[] = {
        {"decode_nikon_d100_uncompressed", true, false},  // a mosaic: half the size, no border cut
        {"decode_nikon_d1x_ymag2", true, false},          // rows still doubled
        {"decode_kodak_dcs660m_mono", true, false},       // no mosaic: half size does nothing
        {"decode_sigma_sd10_foveon", true, false},        // nor on a three-layer sensor
        {"decode_nikon_e950_random", false, true},        // 48-bit against the transcription
        {"decode_nikon_d100_packed_34713", false, true},
        {"decode_canon_a5_zoom", false, true},
    };
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        const TDecodeFixture f = DecodeFixtureNamed(c.Name);
        ASSERT_EQ(f.Name, c.Name);
        Kxraw::TCameraRAWState S;
        ASSERT_EQ(Identify(DecodePath(f.Name), S), 0);
        TIOParamsVals params;
        params.RAW_HALFSIZE = c.Half;
        params.ISNATIVEPIXELFORMAT = c.Wide;
        TKXBitmap b;
        const TDecoded d = DecodeFile(DecodePath(f.Name), b, params);
        EXPECT_FALSE(d.Aborted);
        const TSize want = ExpectedSize(S, c.Half);
        EXPECT_EQ(b.GetWidth(), want.W);
        EXPECT_EQ(b.GetHeight(), want.H);
        EXPECT_EQ(b.GetPixelFormat(), c.Wide ? kx48RGB : kx24RGB);
        EXPECT_EQ(params.BITSPERSAMPLE, c.Wide ? 16 : 8);
        EXPECT_EQ(params.SAMPLESPERPIXEL, 3);
        if (f.Uniform)
            EXPECT_EQ(NonUniform(b), 0);
        if (c.Wide && std::find(f.Expected.begin(), f.Expected.end(), "48") != f.Expected.end())
            EXPECT_EQ(DifferFromExpected(b, DecodeDir() + f.Name + ".48"), 0);
    }
}

// With a thumbnail, the result is the picture at half the brightness with its colours
// matched to the thumbnail's.
TEST(RawPipelineDecode, AutoAdjustMatchesTheThumbnail)
{
    const std::string path = DecodePath("decode_nikon_d100_thumbnail");
    TIOParamsVals adjusted;
    adjusted.RAW_AUTOADJUSTCOLORS = true;
    TKXBitmap a;
    EXPECT_FALSE(DecodeFile(path, a, adjusted).Aborted);
    ASSERT_TRUE(adjusted.EXIF_THUMBNAIL);
    ASSERT_EQ(adjusted.EXIF_THUMBNAIL->GetWidth(), 160);

    TIOParamsVals plain;
    plain.RAW_BRIGHT = 0.5;
    TKXBitmap b;
    EXPECT_FALSE(DecodeFile(path, b, plain).Aborted);
    TIOParamsVals full;
    TKXBitmap c;
    EXPECT_FALSE(DecodeFile(path, c, full).Aborted);
    ASSERT_EQ(a.GetWidth(), b.GetWidth());
    ASSERT_EQ(a.GetHeight(), b.GetHeight());
    Kestrixproc::KXAdjustColors(plain.EXIF_THUMBNAIL.get(), &b);
    int differ = 0, fromFull = 0;
    for (int y = 0; y < a.GetHeight(); ++y) {
        differ += std::memcmp(a.GetScanLine(y), b.GetScanLine(y), size_t(a.GetWidth()) * 3) != 0;
        fromFull += std::memcmp(a.GetScanLine(y), c.GetScanLine(y), size_t(a.GetWidth()) * 3) != 0;
    }
    EXPECT_EQ(differ, 0);
    EXPECT_GT(fromFull, 0);
}
