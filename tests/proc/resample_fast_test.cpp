// Kernel resampling of a rectangle read in place (_KXResampleRectAlpha): byte for byte the
// result of _ResampleEx and _ResampleAlphaEx on a copy of the rectangle, for every kernel
// filter, halving at odd and even sizes, other ratios, flat runs of every shape, and the
// cases it turns down without writing anything.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/coredefs.h"
#include "core/sysutils.h"
#include "proc/resample.h"

using namespace Kestrixproc;

namespace {

using TImage = std::unique_ptr<TKXBitmap>;

uint8_t Noise(uint32_t i)
{
    i = i * 2654435761u;
    return static_cast<uint8_t>((i >> 16) ^ (i >> 7));
}

// What the source holds, the way the vector drawing leaves its work image: a flat colour
// with a mask of 0 around a drawn shape, and harder cases.
enum TContent {
    kcNoise,       // every byte random, alpha too
    kcLine,        // flat colour; a diagonal line in another colour, alpha 200 on it, 0 elsewhere
    kcFlatMask,    // flat colour everywhere; the line only in the alpha
    kcRowEnds,     // flat rows whose first and last pixels differ
    kcRowColours,  // every row flat, each in its own colour, alpha likewise
    kcFlat,        // one colour, one alpha
};

TImage Source(int W, int H, TContent Content)
{
    auto b = std::make_unique<TKXBitmap>(W, H, kx24RGB);
    TKXBitmap* a = b->GetAlphaChannel();
    a->Allocate(W, H, kx8g);
    for (int y = 0; y < H; ++y) {
        uint8_t* p = b->GetScanLine(y);
        uint8_t* m = a->GetScanLine(y);
        for (int x = 0; x < W; ++x) {
            uint8_t c[3] = {40, 90, 200};
            uint8_t alpha = 0;
            const bool onLine = std::abs(x - 2 * y - 3) <= 1;
            switch (Content) {
            case kcNoise:
                for (int k = 0; k < 3; ++k)
                    c[k] = Noise(uint32_t((y * W + x) * 3 + k));
                alpha = Noise(uint32_t(y * W + x + 1000003));
                break;
            case kcLine:
                if (onLine) {
                    c[0] = 250;
                    c[1] = 10;
                    c[2] = 0;
                    alpha = 200;
                }
                break;
            case kcFlatMask: alpha = onLine ? 255 : 0; break;
            case kcRowEnds:
                if (x == 0 || x == W - 1) {
                    c[0] = uint8_t(x == 0 ? 255 : 0);
                    alpha = 77;
                }
                break;
            case kcRowColours:
                c[0] = c[1] = uint8_t(y * 37);
                alpha = uint8_t(y * 53);
                break;
            case kcFlat: alpha = 128; break;
            }
            std::memcpy(p + x * 3, c, 3);
            m[x] = alpha;
        }
    }
    return b;
}

// Dest of W x H with an alpha layer, every byte Byte.
TImage Target(int W, int H, uint8_t Byte)
{
    auto b = std::make_unique<TKXBitmap>(W, H, kx24RGB);
    TKXBitmap* a = b->GetAlphaChannel();
    a->Allocate(W, H, kx8g);
    for (int y = 0; y < H; ++y) {
        std::memset(b->GetScanLine(y), Byte, size_t(W) * 3);
        std::memset(a->GetScanLine(y), Byte, size_t(W));
    }
    return b;
}

// The top-left W x H pixels of an image (Bpp bytes each).
std::string Pixels(TKXBitmap* b, int W, int H, int Bpp)
{
    std::string s;
    for (int y = 0; y < H; ++y)
        s.append(reinterpret_cast<const char*>(b->GetScanLine(y)), size_t(W) * Bpp);
    return s;
}

// The general way: the rectangle copied out, then resampled colour and alpha.
void General(TKXBitmap* Src, int X, int Y, int W, int H, int Dw, int Dh, TResampleFilter F, std::string& Colour,
             std::string& Alpha)
{
    TKXBitmap part(W, H, kx24RGB);
    Src->CopyRectTo(&part, X, Y, 0, 0, W, H);
    Src->GetAlphaChannel()->CopyRectTo(part.GetAlphaChannel(), X, Y, 0, 0, W, H);
    TKXBitmap sized(Dw, Dh, kx24RGB);
    _ResampleEx(&part, &sized, F);
    _ResampleAlphaEx(part.GetAlphaChannel(), sized.GetAlphaChannel(), F);
    Colour = Pixels(&sized, Dw, Dh, 3);
    Alpha = Pixels(sized.GetAlphaChannel(), Dw, Dh, 1);
}

}  // namespace

TEST(ResampleRect, EqualsTheGeneralPathForEveryKernelSizeAndContent)
{
    struct Size {
        int W, H, Dw, Dh;
    } sizes[] = {
        {40, 30, 20, 15},  // halving, even
        {41, 31, 20, 15},  // halving, odd: the last column and row fall out
        {9, 7, 4, 3},      {3, 3, 1, 1},   {2, 2, 1, 1},  {2, 5, 1, 2},
        {64, 2, 32, 1},    {33, 17, 7, 5},  // stronger reduction
        {7, 5, 15, 11},    // enlarging
        {1, 1, 3, 2},      // one pixel fills Dest
        {1, 9, 1, 4},      {9, 1, 4, 1},
    };
    const TContent contents[] = {kcNoise, kcLine, kcFlatMask, kcRowEnds, kcRowColours, kcFlat};
    const TResampleFilter filters[] = {rfTriangle, rfHermite, rfBell, rfBSpline, rfLanczos3, rfMitchell, rfNearest, rfLinear};
    for (const Size& s : sizes)
        for (TContent c : contents) {
            // The rectangle sits inside a larger image, off its corner.
            const int X = 3, Y = 2;
            auto src = Source(s.W + 6, s.H + 4, c);
            for (TResampleFilter f : filters) {
                std::string colour, alpha;
                General(src.get(), X, Y, s.W, s.H, s.Dw, s.Dh, f, colour, alpha);
                auto dest = Target(s.Dw + 5, s.Dh + 3, 0xA5);
                ASSERT_TRUE(_KXResampleRectAlpha(src.get(), X, Y, s.W, s.H, dest.get(), s.Dw, s.Dh, f));
                const std::string what = std::to_string(s.W) + "x" + std::to_string(s.H) + " to " +
                                         std::to_string(s.Dw) + "x" + std::to_string(s.Dh) + ", content " +
                                         std::to_string(int(c)) + ", filter " + std::to_string(int(f));
                EXPECT_EQ(Pixels(dest.get(), s.Dw, s.Dh, 3), colour) << what;
                EXPECT_EQ(Pixels(dest->GetAlphaChannel(), s.Dw, s.Dh, 1), alpha) << what;
                // Dest outside Dw x Dh is not written.
                for (int y = 0; y < s.Dh + 3; ++y) {
                    const uint8_t* row = dest->GetScanLine(y);
                    const int from = y < s.Dh ? s.Dw : 0;
                    for (int x = from; x < s.Dw + 5; ++x)
                        ASSERT_EQ(row[x * 3], 0xA5) << what << " at " << x << "," << y;
                }
            }
        }
}

TEST(ResampleRect, WholeWorkImageOfALineHalvesLikeTheGeneralPath)
{
    // A view-sized case: the area around one line of a 1280 x 960 work image.
    auto src = Source(1280, 960, kcLine);
    std::string colour, alpha;
    General(src.get(), 101, 37, 417, 300, 208, 150, rfTriangle, colour, alpha);
    auto dest = Target(640, 480, 0);
    ASSERT_TRUE(_KXResampleRectAlpha(src.get(), 101, 37, 417, 300, dest.get(), 208, 150, rfTriangle));
    EXPECT_EQ(Pixels(dest.get(), 208, 150, 3), colour);
    EXPECT_EQ(Pixels(dest->GetAlphaChannel(), 208, 150, 1), alpha);
}

TEST(ResampleRect, TurnsDownWhatItCannotDoWithoutWriting)
{
    auto src = Source(20, 16, kcNoise);
    auto noAlpha = std::make_unique<TKXBitmap>(20, 16, kx24RGB);
    auto grey = std::make_unique<TKXBitmap>(20, 16, kx8g);
    grey->GetAlphaChannel()->Allocate(20, 16, kx8g);
    auto shortAlpha = Source(20, 16, kcNoise);
    shortAlpha->GetAlphaChannel()->Allocate(10, 16, kx8g);

    struct Case {
        const char* Name;
        TKXBitmap* Src;
        int X, Y, W, H, Dw, Dh;
        TResampleFilter F;
        bool DestAlpha;
    } cases[] = {
        {"nearest", src.get(), 0, 0, 20, 16, 10, 8, rfNone, true},
        {"area filter", src.get(), 0, 0, 20, 16, 10, 8, rfBilinear, true},
        {"projection", src.get(), 0, 0, 20, 16, 10, 8, rfProjectBW, true},
        {"no source alpha", noAlpha.get(), 0, 0, 20, 16, 10, 8, rfTriangle, true},
        {"no dest alpha", src.get(), 0, 0, 20, 16, 10, 8, rfTriangle, false},
        {"grey source", grey.get(), 0, 0, 20, 16, 10, 8, rfTriangle, true},
        {"alpha of another size", shortAlpha.get(), 0, 0, 20, 16, 10, 8, rfTriangle, true},
        {"rectangle past the right", src.get(), 1, 0, 20, 16, 10, 8, rfTriangle, true},
        {"rectangle past the bottom", src.get(), 0, 9, 20, 8, 10, 4, rfTriangle, true},
        {"negative origin", src.get(), -1, 0, 4, 4, 2, 2, rfTriangle, true},
        {"empty rectangle", src.get(), 0, 0, 0, 4, 2, 2, rfTriangle, true},
        {"output wider than Dest", src.get(), 0, 0, 20, 16, 13, 8, rfTriangle, true},
        {"output taller than Dest", src.get(), 0, 0, 20, 16, 10, 11, rfTriangle, true},
        {"no output", src.get(), 0, 0, 20, 16, 0, 8, rfTriangle, true},
    };
    for (const Case& c : cases) {
        auto dest = std::make_unique<TKXBitmap>(12, 10, kx24RGB);
        for (int y = 0; y < 10; ++y)
            std::memset(dest->GetScanLine(y), 0x5A, 36);
        if (c.DestAlpha) {
            dest->GetAlphaChannel()->Allocate(12, 10, kx8g);
            for (int y = 0; y < 10; ++y)
                std::memset(dest->GetAlphaChannel()->GetScanLine(y), 0x5A, 12);
        }
        const std::string before = Pixels(dest.get(), 12, 10, 3);
        EXPECT_FALSE(_KXResampleRectAlpha(c.Src, c.X, c.Y, c.W, c.H, dest.get(), c.Dw, c.Dh, c.F)) << c.Name;
        EXPECT_EQ(Pixels(dest.get(), 12, 10, 3), before) << c.Name;
    }
    EXPECT_FALSE(_KXResampleRectAlpha(src.get(), 0, 0, 4, 4, src.get(), 2, 2, rfTriangle));
    EXPECT_FALSE(_KXResampleRectAlpha(nullptr, 0, 0, 4, 4, src.get(), 2, 2, rfTriangle));
    EXPECT_FALSE(_KXResampleRectAlpha(src.get(), 0, 0, 4, 4, nullptr, 2, 2, rfTriangle));
}

TEST(ResampleRect, FileKeptImagesAreTurnedDown)
{
    // Their rows are mapped one at a time, so they are left to the general path.
    const int64_t old = Kxcoreutils::KXDefMinFileSize;
    Kxcoreutils::KXDefMinFileSize = 1;
    auto kept = std::make_unique<TKXBitmap>(20, 16, kx24RGB);
    kept->GetAlphaChannel()->Allocate(20, 16, kx8g);
    Kxcoreutils::KXDefMinFileSize = old;
    if (kept->GetLocation() != kxFile)
        GTEST_SKIP() << "images are not kept in files here";
    auto dest = Target(10, 8, 0);
    EXPECT_FALSE(_KXResampleRectAlpha(kept.get(), 0, 0, 20, 16, dest.get(), 10, 8, rfTriangle));
}
