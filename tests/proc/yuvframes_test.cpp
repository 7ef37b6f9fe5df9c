// YUV video frames: the colour formula, every layout's byte order, partial groups and odd
// plane sizes, row direction, frames that do not fit, and ffmpeg's colour bars in five
// layouts against ffmpeg's own conversion.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "platform/dib.h"
#include "proc/dibimport.h"
#include "image_support.h"
#include "test_support.h"

using Kestrixproc::_CopyDIB2BitmapEx;
using Kestrixproc::YUV2RGB;

namespace {

// A DIB header naming the layout, followed by Data.
std::vector<uint8_t> YuvDib(const char (&FourCC)[5], int W, int H, const std::vector<uint8_t>& Data, int Bits = 16)
{
    return kxtest::PackedDib(W, H, Bits, KXDibFourCC(FourCC), Data);
}

std::string Rgb(TRGB c)
{
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

std::string Yuv(int Y, int U, int V)
{
    TRGB c;
    YUV2RGB(Y, U, V, c);
    return Rgb(c);
}

// Every pixel of B, row after row.
std::vector<std::string> Pixels(TKXBitmap& B)
{
    std::vector<std::string> out;
    for (int y = 0; y < B.GetHeight(); ++y)
        for (int x = 0; x < B.GetWidth(); ++x)
            out.push_back(Rgb(B.GetPixels_kx24RGB(x, y)));
    return out;
}

}  // namespace

TEST(YUVFrames, FormulaEndsAndEveryTriple)
{
    EXPECT_EQ(Yuv(16, 128, 128), "0,0,0");
    EXPECT_EQ(Yuv(235, 128, 128), "255,255,255") << "254.916 rounds up";
    EXPECT_EQ(Yuv(0, 0, 0), "0,135,0") << "limited below";
    EXPECT_EQ(Yuv(255, 255, 255), "255,125,255") << "limited above";
    // The copiers convert with an exact integer form of the formula: the triples, through
    // the one-pixel layout (U, Y, V), against YUV2RGB.
    TKXBitmap b(256, 256, kx24RGB);
    std::vector<uint8_t> frame(size_t(256) * 256 * 3);
    int wrong = 0;
    for (int v = 0; v < 256; v += 3) {  // every third V keeps the test short
        for (int u = 0; u < 256; ++u)
            for (int y = 0; y < 256; ++y) {
                uint8_t* p = frame.data() + (size_t(u) * 256 + y) * 3;
                p[0] = uint8_t(u);
                p[1] = uint8_t(y);
                p[2] = uint8_t(v);
            }
        ASSERT_TRUE(Kestrixproc::_CopyIYU2ToBitmap(frame.data(), int64_t(frame.size()), &b, true));
        for (int u = 0; u < 256; ++u) {
            const uint8_t* row = b.GetScanLine(u);
            for (int y = 0; y < 256; ++y) {
                TRGB want;
                YUV2RGB(y, u, v, want);
                if (std::memcmp(row + 3 * y, &want, 3) != 0 && ++wrong < 5)
                    ADD_FAILURE() << "Y " << y << " U " << u << " V " << v;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(YUVFrames, EveryLayoutsByteOrderWithPartialGroups)
{
    struct TCase {
        const char* FourCC;
        int W, H;
        std::vector<uint8_t> Data;
        std::vector<std::string> Want;  // row after row, top first
    };
    // Distinct samples: lumas 50.., chroma U 90/100, V 160/170.
    const std::vector<TCase> cases = {
        // U, Y0, Y1, V, Y2, Y3; width 3 uses three lumas of the group
        {"IYU1", 3, 1, {90, 50, 60, 160, 70, 80}, {Yuv(50, 90, 160), Yuv(60, 90, 160), Yuv(70, 90, 160)}},
        {"IYU2", 2, 1, {90, 50, 160, 100, 60, 170}, {Yuv(50, 90, 160), Yuv(60, 100, 170)}},
        {"UYVY", 3, 1, {90, 50, 160, 60, 100, 70, 170, 99}, {Yuv(50, 90, 160), Yuv(60, 90, 160), Yuv(70, 100, 170)}},
        {"UYNV", 1, 1, {90, 50, 160, 60}, {Yuv(50, 90, 160)}},
        {"YUY2", 3, 1, {50, 90, 60, 160, 70, 100, 99, 170}, {Yuv(50, 90, 160), Yuv(60, 90, 160), Yuv(70, 100, 170)}},
        {"YUNV", 1, 1, {50, 90, 60, 160}, {Yuv(50, 90, 160)}},
        {"YVYU", 2, 1, {50, 160, 60, 90}, {Yuv(50, 90, 160), Yuv(60, 90, 160)}},
        // U0, Y0, V0, Y1, U4, Y2, V4, Y3, Y4..Y7; width 6 stops inside the second half
        {"Y41P", 6, 1, {90, 50, 160, 51, 100, 52, 170, 53, 54, 55, 56, 57},
         {Yuv(50, 90, 160), Yuv(51, 90, 160), Yuv(52, 90, 160), Yuv(53, 90, 160), Yuv(54, 100, 170),
          Yuv(55, 100, 170)}},
        // Y0, U, Y2, V: pixels 0 and 1 take Y0, 2 and 3 take Y2
        {"Y211", 3, 1, {50, 90, 70, 160}, {Yuv(50, 90, 160), Yuv(50, 90, 160), Yuv(70, 90, 160)}},
        // V = 40, U = 20, lumas 6, 7, 8, 9: scaled to 8 bits (x 4 and x 8)
        {"CLJR", 4, 1,
         [] {
             const uint32_t w = 40u | 20u << 6 | 6u << 12 | 7u << 17 | 8u << 22 | 9u << 27;
             return std::vector<uint8_t>{uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
         }(),
         {Yuv(48, 80, 160), Yuv(56, 80, 160), Yuv(64, 80, 160), Yuv(72, 80, 160)}},
        // 3 x 3 planar: 9 lumas, then 2 x 2 chroma planes; row 2 takes chroma row 1, column 2
        // chroma column 1.
        {"I420", 3, 3, {50, 51, 52, 53, 54, 55, 56, 57, 58, 90, 91, 92, 93, 160, 161, 162, 163},
         {Yuv(50, 90, 160), Yuv(51, 90, 160), Yuv(52, 91, 161), Yuv(53, 90, 160), Yuv(54, 90, 160),
          Yuv(55, 91, 161), Yuv(56, 92, 162), Yuv(57, 92, 162), Yuv(58, 93, 163)}},
        {"IYUV", 1, 1, {50, 90, 160}, {Yuv(50, 90, 160)}},
        {"YV12", 3, 3, {50, 51, 52, 53, 54, 55, 56, 57, 58, 160, 161, 162, 163, 90, 91, 92, 93},
         {Yuv(50, 90, 160), Yuv(51, 90, 160), Yuv(52, 91, 161), Yuv(53, 90, 160), Yuv(54, 90, 160),
          Yuv(55, 91, 161), Yuv(56, 92, 162), Yuv(57, 92, 162), Yuv(58, 93, 163)}},
        // 5 x 5 YVU9: V plane then U plane, 2 x 2 each; pixel (4, 4) takes the last sample.
        {"YVU9", 5, 5,
         [] {
             std::vector<uint8_t> d;
             for (int i = 0; i < 25; ++i)
                 d.push_back(uint8_t(40 + i));
             for (uint8_t v : {160, 161, 162, 163})
                 d.push_back(v);
             for (uint8_t u : {90, 91, 92, 93})
                 d.push_back(u);
             return d;
         }(),
         {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.FourCC);
        char code[5] = {};
        std::memcpy(code, c.FourCC, 4);
        const auto d = YuvDib(code, c.W, c.H, c.Data);
        TKXBitmap b;
        EXPECT_EQ(_CopyDIB2BitmapEx(d.data(), int64_t(d.size()), &b), 16);
        ASSERT_EQ(b.GetWidth(), c.W);
        ASSERT_EQ(b.GetHeight(), c.H);
        EXPECT_EQ(b.GetPixelFormat(), kx24RGB);
        const auto got = Pixels(b);
        if (!c.Want.empty()) {
            EXPECT_EQ(got, c.Want);
        } else {
            EXPECT_EQ(got[0], Yuv(40, 90, 160));
            EXPECT_EQ(got[3], Yuv(43, 90, 160));
            EXPECT_EQ(got[4], Yuv(44, 91, 161));
            EXPECT_EQ(got[20], Yuv(60, 92, 162));
            EXPECT_EQ(got[24], Yuv(64, 93, 163));
        }
        // One byte short: refused, the image left as it was.
        const std::vector<uint8_t> cut(d.begin(), d.end() - 1);
        EXPECT_EQ(_CopyDIB2BitmapEx(cut.data(), int64_t(cut.size()), &b), 0);
        EXPECT_EQ(Pixels(b), got);
    }
}

TEST(YUVFrames, RowDirectionAndSamplesGivenApart)
{
    // Two rows of two pixels: the first row in the frame darker than the second.
    const std::vector<uint8_t> yuy2 = {50, 128, 50, 128, 200, 128, 200, 128};
    const std::vector<uint8_t> uyvy = {128, 50, 128, 50, 128, 200, 128, 200};
    const std::vector<uint8_t> y41p = [] {
        std::vector<uint8_t> d = {128, 50, 128, 50, 128, 50, 128, 50, 50, 50, 50, 50};
        std::vector<uint8_t> second = {128, 200, 128, 200, 128, 200, 128, 200, 200, 200, 200, 200};
        d.insert(d.end(), second.begin(), second.end());
        return d;
    }();
    struct TCase {
        std::vector<uint8_t> D;
        bool FirstOnTop;
    };
    const std::vector<TCase> cases = {
        // Positive heights run top-down, negative ones bottom-up...
        {YuvDib("YUY2", 2, 2, yuy2), true},
        {YuvDib("YUY2", 2, -2, yuy2), false},
        // ...except "cyuv" and "Y41P", which run the other way.
        {YuvDib("cyuv", 2, 2, uyvy), false},
        {YuvDib("cyuv", 2, -2, uyvy), true},
        {YuvDib("UYVY", 2, 2, uyvy), true},
        {YuvDib("Y41P", 8, 2, y41p, 12), false},
        {YuvDib("Y41P", 8, -2, y41p, 12), true},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        TKXBitmap b;
        ASSERT_GT(_CopyDIB2BitmapEx(cases[i].D.data(), int64_t(cases[i].D.size()), &b), 0);
        EXPECT_EQ(Rgb(b.GetPixels_kx24RGB(0, 0)), Yuv(cases[i].FirstOnTop ? 50 : 200, 128, 128));
    }
    // Samples given apart are read there, not after the header.
    const auto header = YuvDib("YUY2", 2, 2, {});
    TKXBitmap b;
    EXPECT_EQ(_CopyDIB2BitmapEx(header.data(), 40, &b, yuy2.data(), int64_t(yuy2.size())), 16);
    EXPECT_EQ(Rgb(b.GetPixels_kx24RGB(1, 1)), Yuv(200, 128, 128));
    EXPECT_EQ(_CopyDIB2BitmapEx(header.data(), 40, &b, yuy2.data(), int64_t(yuy2.size()) - 1), 0);
    // A platform bitmap through its wrapper.
    TBitmap vcl;
    const auto whole = YuvDib("YUY2", 2, 2, yuy2);
    EXPECT_EQ(Kestrixproc::_CopyDIB2Bitmap(whole.data(), int64_t(whole.size()), &vcl), 16);
    EXPECT_EQ(vcl.GetPixelFormat(), pf24bit);
    ASSERT_EQ(vcl.GetWidth(), 2);
    TRGB c;
    YUV2RGB(50, 128, 128, c);
    EXPECT_EQ(vcl.ScanLine(0)[0], c.b);
}

namespace {

struct TBarsLayout {
    const char* PixFmt;  // ffmpeg's name
    const char* FourCC;
    int BlockW, BlockH;  // pixels per chroma sample
    bool SwapPlanes;     // ffmpeg's planes are Y, U, V; ours Y, V, U
};

// U and V of chroma block (cx, cy) of a frame in Layout.
void ChromaAt(const TBarsLayout& L, const std::string& F, int W, int H, int cx, int cy, int& U, int& V)
{
    const auto at = [&F](size_t i) { return int(uint8_t(F[i])); };
    const std::string p = L.PixFmt;
    const size_t group = (size_t(cy) * ((W + 1) / 2) + cx) * 4;
    if (p == "yuyv422") {
        U = at(group + 1), V = at(group + 3);
    } else if (p == "uyvy422") {
        U = at(group), V = at(group + 2);
    } else if (p == "yvyu422") {
        V = at(group + 1), U = at(group + 3);
    } else {
        const size_t cw = (W + L.BlockW - 1) / L.BlockW, ch = (H + L.BlockH - 1) / L.BlockH;
        const size_t u = size_t(W) * H + size_t(cy) * cw + cx;
        U = at(u), V = at(u + cw * ch);
    }
}

}  // namespace

TEST(YUVFramesInterop, ColourBarsAgainstFfmpeg)
{
    kxtest::TempDir d;
    const std::vector<TBarsLayout> layouts = {
        {"yuyv422", "YUY2", 2, 1, false}, {"uyvy422", "UYVY", 2, 1, false}, {"yvyu422", "YVYU", 2, 1, false},
        {"yuv420p", "I420", 2, 2, false}, {"yuv420p", "YV12", 2, 2, true},  {"yuv410p", "YVU9", 4, 4, true},
    };
    for (const auto& [W, H] : {std::pair{64, 48}, std::pair{62, 46}}) {
        // One ffmpeg run writes the bars in every layout, one more turns each back to BGR
        // (an output of its own per layout, as separate runs would write them): each run
        // costs more than its work.
        const std::string size = std::to_string(W) + "x" + std::to_string(H);
        const std::string ff = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
        std::string make = ff + "-f lavfi -i smptebars=size=" + size, inputs, outputs;
        for (size_t i = 0; i < layouts.size(); ++i) {
            const std::string n = std::to_string(i), yuv = d.file(n + ".yuv");
            make += " -map 0:v -frames:v 1 -pix_fmt " + std::string(layouts[i].PixFmt) + " -f rawvideo " + yuv;
            inputs += " -f rawvideo -pix_fmt " + std::string(layouts[i].PixFmt) + " -s " + size + " -i " + yuv;
            outputs += " -map " + n +
                       ":v -sws_flags neighbor+accurate_rnd+full_chroma_int -pix_fmt bgr24 -f rawvideo " +
                       d.file(n + ".bgr");
        }
        ASSERT_EQ(kxtest::RunCommand(make), 0);
        ASSERT_EQ(kxtest::RunCommand(ff + inputs + outputs), 0);
        for (size_t i = 0; i < layouts.size(); ++i) {
            const TBarsLayout& L = layouts[i];
            SCOPED_TRACE(std::string(L.FourCC) + " " + size);
            const std::string yuv = d.file(std::to_string(i) + ".yuv"), bgr = d.file(std::to_string(i) + ".bgr");
            const std::string frame = kxtest::ReadFileBytes(yuv), theirs = kxtest::ReadFileBytes(bgr);
            ASSERT_EQ(theirs.size(), size_t(W) * H * 3);
            std::string ours = frame;
            if (L.SwapPlanes) {
                const size_t y = size_t(W) * H, c = (frame.size() - y) / 2;
                ours = frame.substr(0, y) + frame.substr(y + c, c) + frame.substr(y, c);
            }
            char code[5] = {};
            std::memcpy(code, L.FourCC, 4);
            const auto dib = YuvDib(code, W, H,
                                    std::vector<uint8_t>(ours.begin(), ours.end()));
            TKXBitmap b;
            ASSERT_GT(_CopyDIB2BitmapEx(dib.data(), int64_t(dib.size()), &b), 0);
            ASSERT_EQ(b.GetWidth(), W);
            // Pixels whose chroma block and its neighbours share one chroma: there ffmpeg's
            // chroma interpolation, whatever it is, gives that chroma. (Its default fast
            // tables are 3 off in places; the accurate path is compared.)
            const int cw = (W + L.BlockW - 1) / L.BlockW, ch = (H + L.BlockH - 1) / L.BlockH;
            int compared = 0, worst = 0;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const int cx = x / L.BlockW, cy = y / L.BlockH;
                    int u0, v0;
                    ChromaAt(L, frame, W, H, cx, cy, u0, v0);
                    bool uniform = true;
                    for (int j = std::max(cy - 1, 0); j <= std::min(cy + 1, ch - 1) && uniform; ++j)
                        for (int i = std::max(cx - 1, 0); i <= std::min(cx + 1, cw - 1) && uniform; ++i) {
                            int u, v;
                            ChromaAt(L, frame, W, H, i, j, u, v);
                            uniform = u == u0 && v == v0;
                        }
                    if (!uniform)
                        continue;
                    ++compared;
                    const uint8_t* p = b.GetScanLine(y) + 3 * x;
                    for (int k = 0; k < 3; ++k)
                        worst = std::max(worst, std::abs(int(p[k]) - int(uint8_t(theirs[(size_t(y) * W + x) * 3 + k]))));
                }
            EXPECT_GT(compared, W * H / (8 * L.BlockW * L.BlockH));
            EXPECT_LE(worst, 2);
        }
    }
}
