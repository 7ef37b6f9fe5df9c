// The camera RAW colour stages against numpy transcriptions of their steps: balance,
// interpolation and conversion on random mosaics of every pattern, the Foveon
// reconstruction, and the Fuji turn; the stages' edge cases as a table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/raw/camraw.h"
#include "codecs/raw/raw_support.h"
#include "codecs/raw/rawcolor.h"
#include "core/bitmap.h"
#include "test_support.h"

using namespace kxrawtest;
using namespace Kxraw;

namespace {

std::string FloatText(float v)
{
    std::ostringstream o;
    o.precision(9);
    o << v;
    return o.str();
}

// Writes the image and the state the transcription needs, runs it, and returns its output.
std::string RunColor(const std::string& Case, const TCameraRAWState& S, const kxtest::TempDir& Dir,
                     std::map<std::string, std::string>* Fields = nullptr)
{
    kxtest::WriteFileBytes(Dir.file("in.bin"), ImageBytes(S));
    std::ostringstream st;
    st << "HEIGHT=" << S.Height << "\nWIDTH=" << S.Width << "\nFILTERS=" << S.Filters << "\nCOLORS=" << S.Colors
       << "\nBLACK=" << S.Black << "\nRGBMAX=" << S.RGBMax << "\nAUTOWB=" << S.UseAutoWB
       << "\nCAMERAWB=" << S.UseCameraWB << "\nCAMERARED=" << FloatText(S.CameraRed)
       << "\nCAMERABLUE=" << FloatText(S.CameraBlue) << "\nUSECOEFF=" << S.UseCoeff << "\nISCMY=" << S.IsCMY
       << "\nREDSCALE=" << FloatText(S.RedScale) << "\nBLUESCALE=" << FloatText(S.BlueScale) << "\nPREMUL=";
    for (int c = 0; c < 4; ++c)
        st << (c ? "," : "") << FloatText(S.PreMul[c]);
    st << "\nWHITE=";
    for (int i = 0; i < 64; ++i)
        st << (i ? "," : "") << S.White[i / 8][i % 8];
    st << "\nCOEFF=";
    for (int r = 0; r < 3; ++r) {
        st << (r ? ";" : "");
        for (int c = 0; c < 4; ++c)
            st << (c ? "," : "") << FloatText(S.Coeff[r][c]);
    }
    st << "\n";
    kxtest::WriteFileBytes(Dir.file("state.txt"), st.str());
    std::string out;
    EXPECT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " + Packer() + " color " + Case + " " + Dir.path(), &out),
              0);
    if (Fields)
        *Fields = ParseFields(out);
    return kxtest::ReadFileBytes(Dir.file("out.bin"));
}

std::unique_ptr<TCameraRAWState> RandomMosaic(uint32_t Filters, int Colors, uint32_t Seed, int W = 64, int H = 48)
{
    auto s = std::make_unique<TCameraRAWState>();
    s->Width = W;
    s->Height = H;
    s->Filters = Filters;
    s->Colors = Colors;
    s->Black = 60;
    s->Image.assign(static_cast<size_t>(W * H), TRawPixel{});
    std::mt19937 rng(Seed);
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c) {
            const int ch = Filters ? FC(*s, r, c) : 0;
            const int n = Filters ? 1 : Colors;
            for (int k = 0; k < n; ++k)
                s->Image[static_cast<size_t>(r * W + c)][static_cast<size_t>(Filters ? ch : k)] =
                    static_cast<uint16_t>(rng() % 0x4000);
        }
    return s;
}

}  // namespace

TEST(RawColorStages, MosaicsThroughBalanceInterpolationAndConversionEqualNumpy)
{
    struct TCase {
        uint32_t Filters;
        int Colors;
        int Kind;  // 0 plain, 1 matrix, 2 CMY, 3 camera balance
    };
    const TCase cases[] = {
        {0x94949494, 3, 0}, {0x61616161, 3, 1}, {0x16161616, 3, 2}, {0x49494949, 3, 3},
        {0xB4B4B4B4, 4, 1}, {0xE1E4E1E4, 4, 0}, {0, 1, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.Filters << " kind " << c.Kind);
        kxtest::TempDir dir;
        auto s = RandomMosaic(c.Filters, c.Colors, c.Filters + static_cast<uint32_t>(c.Kind));
        s->UseAutoWB = c.Kind != 3;
        s->RedScale = 1.25f;
        s->BlueScale = 0.75f;
        if (c.Kind == 1) {
            s->UseCoeff = 1;
            const float m[3][4] = {{1.5f, -0.25f, -0.125f, 0.1f}, {-0.3f, 1.4f, -0.1f, 0.2f}, {0.05f, -0.5f, 1.6f, -0.15f}};
            std::memcpy(s->Coeff, m, sizeof m);
        } else if (c.Kind == 2) {
            s->IsCMY = 1;
        } else if (c.Kind == 3) {
            s->UseCameraWB = 1;
            s->CameraRed = 2.0f;
            for (int i = 0; i < 64; ++i)
                s->White[i / 8][i % 8] = static_cast<int16_t>(500 + 37 * i);
        }
        std::map<std::string, std::string> f;
        const std::string expect = RunColor("mosaic", *s, dir, &f);
        scale_colors(*s);
        s->Trim = 0;
        if (s->Filters) {
            s->Trim = 1;
            vng_interpolate(*s);
        }
        convert_to_rgb(*s);
        const std::string got = ImageBytes(*s);
        EXPECT_TRUE(got == expect) << FirstDifference(got, expect, s->Width);
        const std::string hist = kxtest::ReadFileBytes(dir.file("hist.bin"));
        ASSERT_EQ(hist.size(), sizeof s->Histogram);
        EXPECT_EQ(std::memcmp(hist.data(), s->Histogram, hist.size()), 0);
    }
}

TEST(RawColorStages, EdgeCases)
{
    // Automatic balance on uniform grey: every multiplier 1.
    auto s = RandomMosaic(0x94949494, 3, 1, 8, 8);
    for (auto& p : s->Image)
        for (auto& v : p)
            v = v ? 1000 : 0;
    s->Black = 0;
    s->UseAutoWB = 1;
    scale_colors(*s);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(s->PreMul[c], 1.0f);
    // Camera balance from an all-zero white block takes the camera's multipliers.
    auto w = RandomMosaic(0x94949494, 3, 2, 8, 8);
    w->UseCameraWB = 1;
    w->CameraRed = 1.5f;
    w->CameraBlue = 2.5f;
    scale_colors(*w);
    EXPECT_EQ(w->PreMul[0], 1.5f);
    EXPECT_EQ(w->PreMul[1], 1.0f);
    EXPECT_EQ(w->PreMul[2], 2.5f);
    // Near-saturated samples do not count: a channel of only those keeps multiplier 1.
    auto n = RandomMosaic(0x94949494, 3, 3, 8, 8);
    n->Black = 0;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            auto& px = n->Image[static_cast<size_t>(r * 8 + c)];
            px[static_cast<size_t>(FC(*n, r, c))] = FC(*n, r, c) == 0 ? 0x4000 - 50 : 1000;
        }
    n->UseAutoWB = 1;
    scale_colors(*n);
    EXPECT_EQ(n->PreMul[0], 1.0f);
    // Four colours without a matrix: the greens are averaged.
    auto g = std::make_unique<TCameraRAWState>();
    g->Width = g->Height = 1;
    g->Colors = 4;
    g->Image.assign(1, TRawPixel{10, 100, 30, 300});
    convert_to_rgb(*g);
    EXPECT_EQ(g->Image[0][1], 200);
    // The interpolation leaves the border with its own colour only.
    auto b = RandomMosaic(0x94949494, 3, 4, 6, 6);
    vng_interpolate(*b);
    for (int c = 0; c < 6; ++c) {
        int filled = 0;
        for (int ch = 0; ch < 3; ++ch)
            filled += b->Image[static_cast<size_t>(c)][static_cast<size_t>(ch)] != 0;
        EXPECT_LE(filled, 1);
    }
}

TEST(RawColorStages, FoveonEqualsInt64Numpy)
{
    kxtest::TempDir dir;
    auto s = std::make_unique<TCameraRAWState>();
    s->Width = 64;
    s->Height = 48;
    s->Colors = 3;
    s->Image.assign(64 * 48, TRawPixel{});
    std::mt19937 rng(6);
    for (auto& p : s->Image)
        for (int c = 0; c < 3; ++c)
            p[static_cast<size_t>(c)] = static_cast<uint16_t>(200 + rng() % 5000);
    const std::string expect = RunColor("foveon", *s, dir);
    foveon_interpolate(*s);
    EXPECT_FALSE(s->LoadFailed);
    const std::string got = ImageBytes(*s);
    EXPECT_TRUE(got == expect) << FirstDifference(got, expect, 64);
}

TEST(RawColorStages, FujiTurnEqualsNumpy)
{
    for (TKXPixelFormat pf : {kx24RGB, kx48RGB}) {
        kxtest::TempDir dir;
        const int W = 40, H = 30;
        TKXBitmap bmp(W, H, pf);
        auto s = std::make_unique<TCameraRAWState>();
        s->Width = W;
        s->Height = H;
        s->Image.assign(static_cast<size_t>(W * H), TRawPixel{});
        std::mt19937 rng(pf);
        for (int r = 0; r < H; ++r)
            for (int c = 0; c < W; ++c)
                for (int ch = 0; ch < 3; ++ch) {
                    uint32_t v = (r == 0 && c < 10) || (r == 0 && c > 35) ? 0 : 1 + rng() % (pf == kx48RGB ? 65000 : 250);
                    s->Image[static_cast<size_t>(r * W + c)][static_cast<size_t>(ch)] = static_cast<uint16_t>(v);
                    uint8_t* row = bmp.GetScanLine(r);
                    if (pf == kx48RGB)
                        reinterpret_cast<uint16_t*>(row)[c * 3 + ch] = static_cast<uint16_t>(v);
                    else
                        row[c * 3 + ch] = static_cast<uint8_t>(v);
                }
        std::map<std::string, std::string> f;
        const std::string expect = RunColor("fuji", *s, dir, &f);
        TProgressRec progress;
        fuji_rotate(&bmp, progress);
        const int rows = std::stoi(f["ROWS"]), cols = std::stoi(f["COLS"]);
        EXPECT_EQ(rows, 2 * W - 24);
        EXPECT_EQ(cols, 2 * 35);
        ASSERT_EQ(bmp.GetHeight(), rows);
        ASSERT_EQ(bmp.GetWidth(), cols);
        int bad = 0;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                for (int ch = 0; ch < 3; ++ch) {
                    const size_t i = (static_cast<size_t>(r * cols + c) * 3 + static_cast<size_t>(ch)) * 2;
                    const uint32_t e = static_cast<uint8_t>(expect[i]) | static_cast<uint8_t>(expect[i + 1]) << 8;
                    const uint8_t* row = bmp.GetScanLine(r);
                    const uint32_t g = pf == kx48RGB ? reinterpret_cast<const uint16_t*>(row)[c * 3 + ch] : row[c * 3 + ch];
                    bad += e != g;
                }
        EXPECT_EQ(bad, 0);
    }
    // A first row with nothing to go by leaves the image.
    TKXBitmap black(8, 8, kx24RGB);
    for (int r = 0; r < 8; ++r)
        std::memset(black.GetScanLine(r), 0, 24);
    TProgressRec progress;
    fuji_rotate(&black, progress);
    EXPECT_EQ(black.GetWidth(), 8);
}

// The output stage on every kind of sample: each channel times its pixel's curve factor,
// 0 for NaN and below, the maximum above, truncated; rows repeated YMag times, the trimmed
// border left out. Rows of odd lengths reach every part of the row loop.
TEST(RawOutputStage, SamplesAsTheCurveGivesThem)
{
    for (float bright : {1.0f, 40.0f, -1.0f, std::nanf("")}) {
        for (bool wide : {false, true}) {
            SCOPED_TRACE(std::to_string(bright) + (wide ? " 48-bit" : " 24-bit"));
            TCameraRAWState S;
            S.Width = 45;
            S.Height = 5;
            S.Trim = 1;
            S.YMag = 2;
            S.Bright = bright;
            std::strcpy(S.Make, "Canon");
            S.Image.resize(size_t(S.Width) * S.Height);
            std::mt19937 rng(7);
            for (TRawPixel& p : S.Image)
                for (uint16_t& v : p)
                    v = static_cast<uint16_t>(rng() % 3 == 0 ? rng() % 16 : rng() & 0xFFFF);
            for (size_t i = 0; i < S.Image.size(); ++i)
                S.Histogram[S.Image[i][3] >> 3]++;
            TKXBitmap b;
            ASSERT_TRUE(KXRawWriteOutput(S, &b, wide));
            ASSERT_EQ(b.GetWidth(), 43);
            ASSERT_EQ(b.GetHeight(), 6);
            std::vector<double> curve;
            KXRawOutputCurve(S, curve, wide);
            const double max = wide ? 65535 : 255;
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 43; ++x) {
                    const TRawPixel& p = S.Image[size_t(y / 2 + 1) * S.Width + size_t(x + 1)];
                    const auto want = [&](int k) {
                        const double v = p[size_t(k)] * curve[p[3]];
                        return v > 0 ? static_cast<int>(std::min(v, max)) : 0;
                    };
                    const uint8_t* row = b.GetScanLine(y);
                    for (int k = 0; k < 3; ++k) {
                        // 48-bit rows are red, green, blue words; 24-bit ones blue, green, red bytes.
                        const int got = wide ? reinterpret_cast<const uint16_t*>(row)[x * 3 + k] : row[x * 3 + 2 - k];
                        ASSERT_EQ(got, want(k)) << x << "," << y << " channel " << k;
                    }
                }
        }
    }
}
