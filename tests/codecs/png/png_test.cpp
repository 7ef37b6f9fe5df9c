// PNG reader and writer: files Pillow wrote are read, files we write are read by Pillow.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/codec_support.h"
#include "codecs/image_support.h"
#include "codecs/png/png.h"
#include "core/bitmap.h"
#include "core/kxview.h"
#include "core/mask.h"
#include "platform/stream.h"
#include "test_support.h"

using namespace kxcodectest;

namespace {

struct TFixtures {
    kxtest::TempDir dir;
    TFixtures() { EXPECT_EQ(RunTool("fixtures " + dir.path()), 0); }
    std::string file(const std::string& name) const { return dir.file(name); }
};

TFixtures& Fixtures()
{
    static TFixtures f;
    return f;
}

struct TReadResult {
    bool aborted = false;
    Pngfilt::TPNGParams params;
};

TReadResult ReadFile(const std::string& path, TKXBitmap* bmp, bool native = false, bool preview = false)
{
    TReadResult r;
    r.params.IsNativePixelFormat = native;
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    TFileStream f(path, fmOpenRead);
    Pngfilt::ReadPNGStream(&f, bmp, r.params, progress, preview);
    r.aborted = aborting;
    return r;
}

// Compares every pixel (and alpha, 255 without an alpha channel) with Pillow's RGBA bytes.
void ExpectPixels(TKXBitmap* bmp, const std::string& rgba, const std::string& what)
{
    const int w = bmp->GetWidth(), h = bmp->GetHeight();
    ASSERT_EQ(rgba.size(), size_t(w) * h * 4) << what;
    int bad = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = reinterpret_cast<const uint8_t*>(rgba.data()) + (size_t(y) * w + x) * 4;
            const TRGB c = bmp->GetPixels(x, y);
            const int a = bmp->GetHasAlphaChannel() ? bmp->GetAlpha(x, y) : 255;
            if (c.r != p[0] || c.g != p[1] || c.b != p[2] || a != p[3])
                ++bad;
        }
    }
    EXPECT_EQ(bad, 0) << what;
}

struct TPillowInfo {
    std::string json;
    std::string rgba;
    bool has(const std::string& s) const { return json.find(s) != std::string::npos; }
};

TPillowInfo Pillow(const kxtest::TempDir& dir, const std::string& png)
{
    TPillowInfo info;
    kxtest::WriteFileBytes(dir.file("w.png"), png);
    EXPECT_EQ(RunTool("png " + dir.file("w.png") + " " + dir.file("w.rgba"), &info.json), 0) << info.json;
    info.rgba = kxtest::ReadFileBytes(dir.file("w.rgba"));
    return info;
}

std::string Write(TKXBitmap* bmp, Pngfilt::TPNGParams& params, TKXMask* mask = nullptr, bool* aborted = nullptr)
{
    TMemoryStream m;
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    Pngfiltw::WritePNGStream(&m, bmp, params, progress, mask);
    if (aborted)
        *aborted = aborting;
    return StreamBytes(m);
}

std::unique_ptr<TKXBitmap> Colourful(int w, int h, int colours = 0)
{
    auto b = std::make_unique<TKXBitmap>(w, h, kx24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            TRGB c{uint8_t(x * 29 + y), uint8_t(y * 41), uint8_t(x * y * 3 + 7)};
            if (colours)
                c = TRGB{uint8_t(40 * ((x + y) % colours)), uint8_t(255 - 30 * ((x + y) % colours)), 9};
            b->SetPixels_kx24RGB(x, y, c);
        }
    return b;
}

// RGBA bytes of a picture: alpha 0 where Mask is not 255, else 255.
std::string OurRgbaBytes(TKXBitmap* B, TKXMask* Mask)
{
    std::string s;
    for (int y = 0; y < B->GetHeight(); ++y)
        for (int x = 0; x < B->GetWidth(); ++x) {
            const TRGB c = B->GetPixels(x, y);
            s += {char(c.r), char(c.g), char(c.b), char(Mask && Mask->GetPixel(x, y) != 255 ? 0 : 255)};
        }
    return s;
}

}  // namespace

TEST(PngRead, PillowFilesReadWithTheirPixels)
{
    struct Case {
        const char* file;
        bool native;
        TKXPixelFormat format;
        int bps, spp;
        bool alpha, interlaced;
    };
    const Case cases[] = {
        {"rgba8.png", false, kx24RGB, 8, 4, true, false},
        {"rgba16.png", false, kx24RGB, 16, 4, true, false},
        {"pal8.png", true, kx8p, 8, 1, false, false},
        {"pal8.png", false, kx24RGB, 8, 1, false, false},
        {"pal8_interlaced.png", false, kx24RGB, 8, 1, false, true},
        {"gray8.png", true, kx8g, 8, 1, false, false},
        {"gray8.png", false, kx24RGB, 8, 1, false, false},
        {"gray4.png", true, kx24RGB, 4, 1, false, false},
        {"rgb_interlaced.png", false, kx24RGB, 8, 3, false, true},
        {"rgba_interlaced.png", false, kx24RGB, 8, 4, true, true},
        {"rgb_text.png", false, kx24RGB, 8, 3, false, false},
    };
    for (const Case& c : cases) {
        TKXBitmap bmp;
        const TReadResult r = ReadFile(Fixtures().file(c.file), &bmp, c.native);
        const std::string what = std::string(c.file) + (c.native ? " native" : "");
        EXPECT_FALSE(r.aborted) << what;
        EXPECT_FALSE(r.params.Truncated) << what;
        EXPECT_EQ(bmp.GetPixelFormat(), c.format) << what;
        EXPECT_EQ(r.params.BitsPerSample, c.bps) << what;
        EXPECT_EQ(r.params.SamplesPerPixel, c.spp) << what;
        EXPECT_EQ(bmp.GetHasAlphaChannel(), c.alpha) << what;
        EXPECT_EQ(r.params.Interlaced, c.interlaced) << what;
        EXPECT_EQ(r.params.Width, bmp.GetWidth()) << what;
        ExpectPixels(&bmp, kxtest::ReadFileBytes(Fixtures().file(std::string(c.file) + ".rgba")), what);
    }
}

TEST(PngRead, PaletteFilesKeepTheirColourMap)
{
    TKXBitmap bmp;
    TReadResult r = ReadFile(Fixtures().file("pal8.png"), &bmp, true);
    ASSERT_EQ(bmp.GetPixelFormat(), kx8p);
    ASSERT_FALSE(r.params.ColorMap.empty());
    for (size_t i = 0; i < r.params.ColorMap.size(); ++i)
        EXPECT_EQ(bmp.GetPalette(int(i)), r.params.ColorMap[i]);
    EXPECT_EQ(bmp.PaletteColors, 256);

    // One bit of two colours other than black and white: kx1g when native, the colours
    // in the map; otherwise the colours themselves.
    TKXBitmap coloured;
    r = ReadFile(Fixtures().file("pal1.png"), &coloured);
    ASSERT_EQ(coloured.GetPixelFormat(), kx24RGB);
    EXPECT_EQ(coloured.GetPixels(1, 0), (TRGB{200, 10, 10}));
    EXPECT_EQ(coloured.GetPixels(0, 0), (TRGB{10, 10, 200}));
    TKXBitmap one;
    r = ReadFile(Fixtures().file("pal1.png"), &one, true);
    ASSERT_EQ(one.GetPixelFormat(), kx1g);
    ASSERT_EQ(r.params.ColorMap.size(), 2u);
    EXPECT_EQ(r.params.ColorMap[0], (TRGB{10, 10, 200}));  // b, g, r of (200, 10, 10)
    EXPECT_EQ(r.params.ColorMap[1], (TRGB{200, 10, 10}));
    for (int y = 0; y < one.GetHeight(); ++y)
        for (int x = 0; x < one.GetWidth(); ++x)
            EXPECT_EQ(one.GetPixels_kx1g(x, y), (x + y) % 2 == 1);
}

TEST(PngRead, ResolutionTextAndPreview)
{
    TKXBitmap bmp;
    EXPECT_EQ(ReadFile(Fixtures().file("phys.png"), &bmp).params.DPIX, 300);
    EXPECT_EQ(ReadFile(Fixtures().file("pal8.png"), &bmp).params.DPIY, 300);
    const TReadResult none = ReadFile(Fixtures().file("nophys.png"), &bmp);
    EXPECT_EQ(none.params.DPIX, gDefaultDPIX);
    EXPECT_EQ(none.params.DPIY, gDefaultDPIY);

    TKXBitmap untouched;
    const TReadResult r = ReadFile(Fixtures().file("rgb_text.png"), &untouched, false, true);
    EXPECT_TRUE(untouched.IsEmpty());
    EXPECT_EQ(r.params.Width, 7);
    EXPECT_EQ(r.params.Height, 5);
    EXPECT_EQ(r.params.TextKeys, (std::vector<std::string>{"Title", "Author"}));
    EXPECT_EQ(r.params.TextValues, (std::vector<std::string>{"Lineshift", "Tests"}));
}

TEST(PngRead, DetectorRestoresThePosition)
{
    const std::string file = kxtest::ReadFileBytes(Fixtures().file("rgba8.png"));
    struct Case {
        std::string bytes;
        bool png;
    };
    const Case cases[] = {{file, true}, {file.substr(0, 4), true}, {file.substr(0, 3), false},
                          {"", false}, {"\x89PNX....", false}};
    for (const Case& c : cases) {
        TMemoryStream m;
        SetBytes(m, "ab" + c.bytes);
        m.SetPosition(2);
        EXPECT_EQ(Pngfilt::IsPNGStream(&m), c.png) << c.bytes.size();
        EXPECT_EQ(m.GetPosition(), 2);
    }
}

TEST(PngWriteInterop, RgbWithMaskGivesAlphaPillowReads)
{
    kxtest::TempDir dir;
    auto bmp = Colourful(9, 6);
    TKXMask mask;
    mask.AllocateBits(9, 6, 8);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 9; ++x)
            mask.GetScanLine(y)[x] = static_cast<uint8_t>(x * 30 + y);
    mask.SyncFull();
    Pngfilt::TPNGParams params;
    const TPillowInfo info = Pillow(dir, Write(bmp.get(), params, &mask));
    EXPECT_TRUE(info.has("\"ctype\": 6")) << info.json;
    // Expected: our colours and the mask as alpha.
    std::string expected;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 9; ++x) {
            const TRGB c = bmp->GetPixels(x, y);
            expected += {char(c.r), char(c.g), char(c.b), char(mask.GetScanLine(y)[x])};
        }
    EXPECT_EQ(info.rgba, expected);
    // A full mask writes plain RGB.
    mask.Fill(255);
    mask.SyncFull();
    EXPECT_TRUE(Pillow(dir, Write(bmp.get(), params, &mask)).has("\"ctype\": 2"));
}

TEST(PngWriteInterop, FormatsAndDepthsPillowReads)
{
    kxtest::TempDir dir;
    struct Case {
        const char* name;
        std::unique_ptr<TKXBitmap> bmp;
        int bps, spp;
        const char* ctype;
        const char* depth;
    };
    auto one = std::make_unique<TKXBitmap>(13, 3, kx1g);
    for (int x = 0; x < 13; ++x)
        one->SetPixels_kx1g(x, x % 3, true);
    auto pal = std::make_unique<TKXBitmap>(6, 4, kx8p);
    for (int i = 0; i < 256; ++i)
        pal->SetPalette(i, TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)});
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            pal->SetPixels_kx8(x, y, uint8_t(x * 40 + y));
    auto grey = std::make_unique<TKXBitmap>(5, 5, kx8g);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            grey->SetPixels_kx8(x, y, uint8_t(x * 50 + y));
    std::vector<Case> cases;
    cases.push_back({"kx1g", std::move(one), 1, 1, "\"ctype\": 0", "\"depth\": 1"});
    cases.push_back({"kx8p", std::move(pal), 8, 1, "\"ctype\": 3", "\"depth\": 8"});
    cases.push_back({"kx8g", std::move(grey), 8, 1, "\"ctype\": 0", "\"depth\": 8"});
    cases.push_back({"rgb", Colourful(8, 5), 8, 3, "\"ctype\": 2", "\"depth\": 8"});
    cases.push_back({"few colours 8", Colourful(8, 5, 5), 8, 1, "\"ctype\": 3", "\"depth\": 8"});
    cases.push_back({"few colours 4", Colourful(8, 5, 5), 4, 1, "\"ctype\": 3", "\"depth\": 4"});
    for (Case& c : cases) {
        Pngfilt::TPNGParams params;
        params.BitsPerSample = c.bps;
        params.SamplesPerPixel = c.spp;
        const TPillowInfo info = Pillow(dir, Write(c.bmp.get(), params));
        EXPECT_TRUE(info.has(c.ctype)) << c.name << " " << info.json;
        EXPECT_TRUE(info.has(c.depth)) << c.name << " " << info.json;
        ExpectPixels(c.bmp.get(), info.rgba, c.name);
    }
}

TEST(PngWriteInterop, TransparentPaletteHasEntryZeroClear)
{
    kxtest::TempDir dir;
    auto bmp = Colourful(8, 4, 4);
    TKXMask mask;
    mask.AllocateBits(8, 4, 8);
    mask.Fill(255);
    mask.GetScanLine(1)[2] = 0;
    mask.GetScanLine(3)[7] = 0;
    mask.SyncFull();
    Pngfilt::TPNGParams params;
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 1;
    const TPillowInfo info = Pillow(dir, Write(bmp.get(), params, &mask));
    EXPECT_TRUE(info.has("\"ctype\": 3")) << info.json;
    EXPECT_TRUE(info.has("tRNS")) << info.json;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            const uint8_t* p = reinterpret_cast<const uint8_t*>(info.rgba.data()) + (y * 8 + x) * 4;
            if (mask.GetScanLine(y)[x] == 0) {
                EXPECT_EQ(p[3], 0);
            } else {
                const TRGB c = bmp->GetPixels(x, y);
                EXPECT_EQ((TRGB{p[2], p[1], p[0]}), c);
                EXPECT_EQ(p[3], 255);
            }
        }
}

// Pictures the written table holds whole come back as they were, to Pillow and to us:
// greys of the depth's levels at 2 and 4 bits, 255 kept colours over masked pixels of
// others, a picture of one colour at 1 bit (black or white on its side of the middle), and
// one of two colours at 1 bit: grey where they are black and white, else a two-entry palette.
TEST(PngWriteInterop, HeldPicturesComeBackExact)
{
    kxtest::TempDir dir;
    const int w = 17, h = 16;
    // Greys of a depth: level (x + y) mod 2^depth of that depth's ramp.
    auto greys = [&](int depth, TKXPixelFormat pf) {
        const int top = (1 << depth) - 1;
        auto b = std::make_unique<TKXBitmap>(w, h, pf);
        if (pf == kx8p)  // a grey palette of 256 entries, used past entry 15
            for (int i = 0; i < 256; ++i)
                b->SetPalette(i, TRGB{uint8_t(i), uint8_t(i), uint8_t(i)});
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t v = uint8_t((x + y) % (top + 1) * 255 / top);
                if (pf == kx24RGB)
                    b->SetPixels_kx24RGB(x, y, TRGB{v, v, v});
                else
                    b->SetPixels_kx8(x, y, v);
            }
        return b;
    };
    // 255 colours where the mask keeps pixels (x < 16), others of their own where it does not.
    auto kept = std::make_unique<TKXBitmap>(w, h, kx24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int i = (y * 16 + x) % 255;
            kept->SetPixels_kx24RGB(x, y, x < 16 ? TRGB{uint8_t(i), 3, uint8_t(255 - i)} : TRGB{uint8_t(y), 250, 0});
        }
    TKXMask mask;
    mask.AllocateBits(w, h, 8);
    mask.Fill(255);
    for (int y = 0; y < h; ++y)
        mask.GetScanLine(y)[16] = 0;
    mask.SyncFull();

    struct Case {
        std::string name;
        std::unique_ptr<TKXBitmap> bmp;
        int bps;
        TKXMask* mask;
        std::string want;  // RGBA; empty: the picture's own colours
        int ctype = -1;    // the colour type written; -1: not checked
    };
    std::vector<Case> cases;
    cases.push_back({"grey 2 bits", greys(2, kx24RGB), 2, nullptr, ""});
    cases.push_back({"grey 4 bits", greys(4, kx24RGB), 4, nullptr, ""});
    cases.push_back({"kx8g at 4 bits", greys(4, kx8g), 4, nullptr, ""});
    cases.push_back({"grey palette at 4 bits", greys(4, kx8p), 4, nullptr, ""});
    cases.push_back({"255 kept colours", std::move(kept), 8, &mask, ""});
    for (kximagetest::THeldPicture& held : kximagetest::HeldPictures(w, h, true))
        if (held.Bits == 1) {
            bool greys = true;  // black and white alone
            for (size_t i = 0; i < held.Want.size(); i += 4)
                greys = greys && (held.Want.compare(i, 3, std::string(3, '\0')) == 0 ||
                                  held.Want.compare(i, 3, std::string(3, '\xFF')) == 0);
            cases.push_back({held.Name, std::move(held.Image), 1, nullptr, held.Want, greys ? 0 : 3});
        }
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.want.empty())
            c.want = OurRgbaBytes(c.bmp.get(), c.mask);
        Pngfilt::TPNGParams params;
        params.BitsPerSample = c.bps;
        params.SamplesPerPixel = 1;
        const TPillowInfo info = Pillow(dir, Write(c.bmp.get(), params, c.mask));
        EXPECT_TRUE(info.has("\"depth\": " + std::to_string(c.bps))) << info.json;
        if (c.ctype >= 0) {
            EXPECT_TRUE(info.has("\"ctype\": " + std::to_string(c.ctype))) << info.json;
        }
        TKXBitmap back;
        ReadFile(dir.file("w.png"), &back);
        EXPECT_EQ(kximagetest::FirstDifference(OurRgbaBytes(&back, c.mask), c.want), -1);
        EXPECT_EQ(kximagetest::FirstDifference(info.rgba, c.want), -1);
    }
}

TEST(PngWriteInterop, FilterDpiTextAndInterlace)
{
    kxtest::TempDir dir;
    auto bmp = Colourful(20, 10);
    struct Case {
        int filter;
        const char* filters;
    };
    for (const Case& c : {Case{0, "\"filters\": [0]"}, Case{1, "\"filters\": [1]"}, Case{2, "\"filters\": [4]"}}) {
        Pngfilt::TPNGParams params;
        params.Filter = c.filter;
        EXPECT_TRUE(Pillow(dir, Write(bmp.get(), params)).has(c.filters)) << c.filter;
    }
    Pngfilt::TPNGParams params;
    params.DPIX = 96;
    params.DPIY = 300;
    params.TextKeys = {"One", "Two"};
    params.TextValues = {"a", "b", "c"};
    params.Interlaced = true;
    params.Compression = 9;
    const TPillowInfo info = Pillow(dir, Write(bmp.get(), params));
    EXPECT_TRUE(info.has("\"dpi\": [96, 300]")) << info.json;
    EXPECT_TRUE(info.has("\"text\": {\"One\": \"a\", \"Two\": \"b\"}")) << info.json;
    EXPECT_TRUE(info.has("\"interlace\": 1")) << info.json;
    ExpectPixels(bmp.get(), info.rgba, "interlaced");

    // Our reader agrees: 96 DPI from 3780 pixels per metre.
    TMemoryStream m;
    SetBytes(m, kxtest::ReadFileBytes(dir.file("w.png")));
    TKXBitmap back;
    Pngfilt::TPNGParams read;
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    Pngfilt::ReadPNGStream(&m, &back, read, progress, false);
    EXPECT_EQ(read.DPIX, 96);
    EXPECT_EQ(read.DPIY, 300);
    EXPECT_EQ(m.GetPosition(), m.GetSize());
}

TEST(PngWrite, ShortWriteSetsTheAbortFlag)
{
    auto bmp = Colourful(64, 64);
    TLimitedStream small(100);
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    Pngfilt::TPNGParams params;
    Pngfiltw::WritePNGStream(&small, bmp.get(), params, progress, nullptr);
    EXPECT_TRUE(aborting);
}

TEST(PngWrite, ImpossibleRequestsRaise)
{
    Pngfilt::TPNGParams params;
    TKXBitmap empty;
    for (TKXBitmap* b : {&empty}) {
        try {
            Write(b, params);
            ADD_FAILURE() << "nothing raised";
        } catch (const EInvalidGraphic& e) {
            EXPECT_STREQ(e.what(), "Error on creating PNG");
        }
    }
}

TEST(PngRead, ProgressAndAbortStopTheRows)
{
    auto src = Colourful(10, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 10; ++x)
            src->SetPixels_kx24RGB(x, y, TRGB{1, 2, 3});
    Pngfilt::TPNGParams params;
    TMemoryStream m;
    SetBytes(m, Write(src.get(), params));
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    int last = -1, calls = 0;
    progress.OnProgress = [&](TObject*, int per) {
        EXPECT_GE(per, last);
        last = per;
        ++calls;
        if (per >= 50)
            aborting = true;
    };
    TKXBitmap bmp;
    Pngfilt::ReadPNGStream(&m, &bmp, params, progress, false);
    EXPECT_EQ(calls, 20);
    EXPECT_EQ(bmp.GetPixels(0, 19), (TRGB{1, 2, 3}));
    EXPECT_EQ(bmp.GetPixels(0, 20), (TRGB{0, 0, 0}));
}

// A memory stream that counts the reads asked of it.
class TCountedReads : public TMemoryStream {
public:
    int Reads = 0;
    int64_t Read(void* Buffer, int64_t Count) override
    {
        ++Reads;
        return TMemoryStream::Read(Buffer, Count);
    }
};

TEST(PngRead, BytesAfterTheEndChunkCostNoReads)
{
    // A whole file with bytes after its end chunk is read as the file alone is: the same
    // pixels, in as many reads (its image data spans many of libpng's pieces).
    auto src = Colourful(640, 480);
    Pngfilt::TPNGParams params;
    const std::string png = Write(src.get(), params);
    ASSERT_GT(png.size(), size_t(100) << 10);
    auto read = [](const std::string& Bytes, TKXBitmap& Into) {
        TCountedReads m;
        SetBytes(m, Bytes);
        std::atomic<bool> aborting{false};
        TProgressRec progress;
        progress.Aborting = &aborting;
        Pngfilt::TPNGParams p;
        Pngfilt::ReadPNGStream(&m, &Into, p, progress, false);
        EXPECT_FALSE(aborting || p.Truncated);
        return m.Reads;
    };
    TKXBitmap alone;
    const int reads = read(png, alone);
    for (const std::string& after : {std::string(7, '\0'), std::string("trailing junk", 13), std::string(20000, 'x')}) {
        SCOPED_TRACE(after.size());
        TKXBitmap b;
        EXPECT_EQ(read(png + after, b), reads);
        ASSERT_EQ(b.GetHeight(), 480);
        for (int y = 0; y < 480; ++y)
            ASSERT_EQ(std::memcmp(b.GetScanLine(y), alone.GetScanLine(y), 640 * 3), 0) << y;
    }
}

TEST(PngReadInterop, FileKeptImages)
{
    // Images kept in temporary files map one row at a time: interlaced rows with alpha
    // go through both images' row maps.
    kxtest::TempDir dir;
    kxtest::ThresholdScope scope(1, dir.path());
    for (const char* name : {"rgba_interlaced.png", "rgb_interlaced.png", "pal1.png"}) {
        TKXBitmap bmp;
        const TReadResult r = ReadFile(Fixtures().file(name), &bmp);
        EXPECT_FALSE(r.aborted) << name;
        EXPECT_EQ(bmp.GetLocation(), kxFile) << name;
        if (std::string(name) != "pal1.png")
            ExpectPixels(&bmp, kxtest::ReadFileBytes(Fixtures().file(std::string(name) + ".rgba")), name);
        Pngfilt::TPNGParams params;
        params.SamplesPerPixel = bmp.GetPixelFormat() == kx1g ? 1 : 3;
        params.BitsPerSample = bmp.GetPixelFormat() == kx1g ? 1 : 8;
        const TPillowInfo info = Pillow(dir, Write(&bmp, params));
        TKXBitmap copy;
        copy.Assign(&bmp);
        copy.RemoveAlphaChannel();
        ExpectPixels(&copy, info.rgba, std::string(name) + " written");
    }
}
