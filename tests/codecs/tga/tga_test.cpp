// TGA reader and writer: crafted files for the orientations, packets, alpha and
// extension area; our files read back; the gdk-pixbuf reference images, Pillow's files,
// and our files in Pillow and ImageMagick (the Interop suites).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/codec_support.h"
#include "codecs/formats.h"
#include "codecs/image_support.h"
#include "codecs/ioparams.h"
#include "codecs/tga/tga.h"
#include "tga_support.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "platform/stream.h"
#include "test_support.h"

using namespace kxcodectest;
using namespace kximagetest;
using namespace kxtgatest;

namespace {

const std::string kRefDir = "/usr/libexec/installed-tests/gdk-pixbuf/test-images/reftests/";

std::string WriteTga(TKXBitmap& Image, TIOParamsVals& Params, TKXMask* Mask = nullptr, bool* Aborted = nullptr,
                     int64_t At = 0)
{
    TMemoryStream m;
    for (int64_t i = 0; i < At; ++i)
        m.WriteBuffer("x", 1);
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    Kxtgafil::WriteTGAStream(&m, &Image, Params, progress, Mask);
    if (Aborted)
        *Aborted = aborting;
    return StreamBytes(m);
}

std::string Bgr(int b, int g, int r) { return std::string{char(b), char(g), char(r)}; }

void Photo(TKXBitmap& B, int W, int H)
{
    B.Allocate(W, H, kx24RGB);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            B.SetPixels_kx24RGB(x, y, TRGB{uint8_t(x * 31 + y), uint8_t(y * 17), uint8_t((x + y) % 3 == 0 ? 200 : x * 5)});
}

}  // namespace

TEST(TgaRead, OrientationsGiveTheSameImage)
{
    // 2 x 2: file rows bottom-up (descriptor 0) or top-down (0x20), mirrored (0x10).
    const std::string top = Bgr(1, 2, 3) + Bgr(4, 5, 6), bottom = Bgr(7, 8, 9) + Bgr(10, 11, 12);
    auto mirror = [](const std::string& row) { return row.substr(3) + row.substr(0, 3); };
    const std::string files[] = {Header(0, 0, 2, 0, 0, 0, 2, 2, 24, 0) + bottom + top,
                                 Header(0, 0, 2, 0, 0, 0, 2, 2, 24, 0x20) + top + bottom,
                                 Header(0, 0, 2, 0, 0, 0, 2, 2, 24, 0x10) + mirror(bottom) + mirror(top),
                                 Header(0, 0, 2, 0, 0, 0, 2, 2, 24, 0x30) + mirror(top) + mirror(bottom)};
    for (const std::string& f : files) {
        TTgaRead r;
        ReadTga(f, r);
        ASSERT_FALSE(r.Aborted);
        EXPECT_EQ(r.Image.GetPixelFormat(), kx24RGB);
        EXPECT_EQ(r.Image.GetPixels_kx24RGB(0, 0).r, 3);
        EXPECT_EQ(r.Image.GetPixels_kx24RGB(1, 0).b, 4);
        EXPECT_EQ(r.Image.GetPixels_kx24RGB(0, 1).g, 8);
        EXPECT_EQ(r.Image.GetPixels_kx24RGB(1, 1).r, 12);
        EXPECT_EQ(r.Mask, nullptr);
    }
}

TEST(TgaRead, RunLengthPacketCarriesIntoTheNextRow)
{
    // 5 x 2 top-down RLE: 2 raw pixels, then 10 repeats starting 3 before the row's end
    // (the last 2 are surplus and ignored).
    const std::string f = Header(0, 0, 10, 0, 0, 0, 5, 2, 24, 0x20) + char(1) + Bgr(1, 1, 1) + Bgr(2, 2, 2) +
                          char(128 + 9) + Bgr(9, 8, 7);
    TTgaRead r;
    ReadTga(f, r);
    ASSERT_FALSE(r.Aborted);
    EXPECT_EQ(r.Image.GetPixels_kx24RGB(1, 0).b, 2);
    for (int x = 2; x < 5; ++x)
        EXPECT_EQ(r.Image.GetPixels_kx24RGB(x, 0).b, 9);
    for (int x = 0; x < 5; ++x)
        EXPECT_EQ(r.Image.GetPixels_kx24RGB(x, 1).r, 7);
    EXPECT_TRUE(r.Params.TGA_COMPRESSED);
}

TEST(TgaRead, AlphaMaskAndGreyAndColourMap)
{
    struct Case {
        std::string Name;
        std::string File;
        bool MaskExpected, Full;
    };
    const std::string px0 = Bgr(1, 2, 3) + char(0), px255 = Bgr(1, 2, 3) + char(255), pxMid = Bgr(1, 2, 3) + char(7);
    const Case cases[] = {
        {"all 0", Header(0, 0, 2, 0, 0, 0, 2, 1, 32, 8) + px0 + px0, false, false},
        {"all 255", Header(0, 0, 2, 0, 0, 0, 2, 1, 32, 8) + px255 + px255, true, true},
        {"partial", Header(0, 0, 2, 0, 0, 0, 2, 1, 32, 8) + px255 + pxMid, true, false},
        {"no alpha bits", Header(0, 0, 2, 0, 0, 0, 2, 1, 32, 0) + pxMid + pxMid, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TTgaRead r;
        ReadTga(c.File, r);
        ASSERT_FALSE(r.Aborted);
        ASSERT_EQ(r.Mask != nullptr, c.MaskExpected);
        if (r.Mask) {
            EXPECT_EQ(r.Mask->Full, c.Full);
            EXPECT_EQ(r.Mask->GetPixel(1, 0), c.Full ? 255 : 7);
        }
    }
    // The mask's rectangle bounds its non-zero values: here the middle pixel of the top row.
    TTgaRead rect;
    ReadTga(Header(0, 0, 2, 0, 0, 0, 3, 2, 32, 0x28) + px0 + pxMid + px0 + px0 + px0 + px0, rect);
    ASSERT_NE(rect.Mask, nullptr);
    EXPECT_EQ(rect.Mask->X1, 1);
    EXPECT_EQ(rect.Mask->X2, 1);
    EXPECT_EQ(rect.Mask->Y1, 0);
    EXPECT_EQ(rect.Mask->Y2, 0);
    // 8 bits without a colour map: grey.
    TTgaRead g;
    ReadTga(Header(0, 0, 3, 0, 0, 0, 2, 1, 8, 0x20) + char(0) + char(200), g);
    ASSERT_FALSE(g.Aborted);
    EXPECT_TRUE(g.Params.TGA_GRAYLEVEL);
    EXPECT_EQ(g.Image.GetPixels_kx24RGB(1, 0).g, 200);
    EXPECT_EQ(g.Params.BITSPERSAMPLE, 8);
    EXPECT_EQ(g.Params.SAMPLESPERPIXEL, 1);
    // 16-bit grey: grey and alpha bytes.
    TTgaRead ga;
    ReadTga(Header(0, 0, 3, 0, 0, 0, 2, 1, 16, 0x28) + char(90) + char(255) + char(30) + char(128), ga);
    ASSERT_FALSE(ga.Aborted);
    ASSERT_NE(ga.Mask, nullptr);
    EXPECT_EQ(ga.Image.GetPixels_kx24RGB(1, 0).r, 30);
    EXPECT_EQ(ga.Mask->GetPixel(1, 0), 128);
    // A colour map of 15-bit entries from index 2; index 0 keeps the 3-3-2 cube colour.
    std::string map = Header(0, 1, 1, 2, 2, 15, 3, 1, 8, 0x20);
    map += std::string{char(0x1F), char(0)} + std::string{char(0), char(0x7C)};  // blue, red
    map += std::string{char(2), char(3), char(0)};
    TTgaRead m;
    ReadTga(map, m);
    ASSERT_FALSE(m.Aborted);
    EXPECT_EQ(m.Image.GetPixels_kx24RGB(0, 0).b, 248);
    EXPECT_EQ(m.Image.GetPixels_kx24RGB(1, 0).r, 248);
    EXPECT_EQ(m.Image.GetPixels_kx24RGB(2, 0).r, 28);  // cube: red (0 div 32) x 32 + 28
    EXPECT_EQ(m.Image.GetPixels_kx24RGB(2, 0).b, 60);
    EXPECT_FALSE(m.Params.TGA_GRAYLEVEL);
    EXPECT_EQ(m.Params.COLORMAPCOUNT, 2);
}

TEST(TgaRead, HeaderChecksAndUndecodedLayouts)
{
    struct Case {
        const char* Name;
        std::string File;
        bool Try, ParamsRead;
    };
    const Case cases[] = {
        {"type 4", Header(0, 0, 4, 0, 0, 0, 2, 2, 24, 0) + std::string(12, 0), false, false},
        {"depth 12", Header(0, 0, 2, 0, 0, 0, 2, 2, 12, 0) + std::string(12, 0), false, false},
        {"map type 2", Header(0, 2, 2, 0, 0, 0, 2, 2, 24, 0) + std::string(12, 0), false, false},
        {"width 0", Header(0, 0, 2, 0, 0, 0, 0, 2, 24, 0) + std::string(12, 0), false, true},
        {"depth 4", Header(0, 0, 3, 0, 0, 0, 2, 2, 4, 0) + std::string(2, 0), true, true},
        {"RLE 1 bit", Header(0, 0, 11, 0, 0, 0, 8, 1, 1, 0) + std::string(2, 0), true, true},
        {"map entries of 8 bits", Header(0, 1, 1, 0, 2, 8, 2, 1, 8, 0) + std::string(4, 0), false, false},
        {"map past the end", Header(0, 1, 1, 0, 300, 24, 2, 1, 8, 0) + std::string(40, 0), true, false},
        {"ID past the end", Header(200, 0, 2, 0, 0, 0, 1, 1, 24, 0) + std::string(3, 0), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        kxtest::TBytesStream m(c.File);
        EXPECT_EQ(Kxtgafil::TryTGA(&m), c.Try);
        EXPECT_EQ(m.GetPosition(), 0);
        TTgaRead r;
        ReadTga(c.File, r);
        EXPECT_TRUE(r.Aborted);
        if (c.ParamsRead) {
            EXPECT_EQ(r.Params.HEIGHT, c.File[14]);
        }
    }
}

// Content detection takes a header for a Targa's only where its colour map, if it has one, is
// of entries of the sizes Targa writers write and the reader reads (15, 16, 24, 32 bits):
// 1 KB of the bytes 0, 1, 2, ... starts as a true-colour header with a map of 7-bit entries,
// and is no Targa. Without a map the entry size means nothing.
TEST(TgaRead, ContentDetectionTakesTheColourMapsWritersWrite)
{
    std::string ramp(1024, '\0');
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = char(i);
    const std::string px = std::string{0, 1, 1, 0, 0, 1, 1, 0};
    const struct {
        const char* Name;
        std::string File;
        bool Tga;
    } cases[] = {
        {"15-bit map", Header(0, 1, 1, 0, 2, 15, 4, 2, 8, 0) + std::string(4, '\x11') + px, true},
        {"16-bit map", Header(0, 1, 1, 0, 2, 16, 4, 2, 8, 0) + std::string(4, '\x11') + px, true},
        {"24-bit map", Header(0, 1, 1, 0, 2, 24, 4, 2, 8, 0) + std::string(6, '\x22') + px, true},
        {"32-bit map", Header(0, 1, 9, 0, 2, 32, 4, 2, 8, 0) + std::string(8, '\x33') + "\x87\x01",
         true},
        {"true colour, no map, entry size left 24", Header(0, 0, 2, 0, 0, 24, 4, 2, 24, 0) + std::string(24, '\x44'),
         true},
        {"7-bit map", Header(0, 1, 1, 0, 2, 7, 4, 2, 8, 0) + std::string(2, '\x11') + px, false},
        {"0-bit map", Header(0, 1, 1, 0, 0, 0, 4, 2, 8, 0) + px, false},
        {"the bytes 0 to 255 over and over", ramp, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        kxtest::TBytesStream m(c.File);
        EXPECT_EQ(Kxtgafil::TryTGA(&m), c.Tga);
        EXPECT_EQ(Kestrixio::FindStreamFormat(&m), c.Tga ? ioTGA : 0);
        TTgaRead r;
        ReadTga(c.File, r);
        EXPECT_EQ(r.Aborted, !c.Tga);
    }
}

// A seekable stream that is not a memory block and hands out at most 1000 bytes a read.
class TTrickleStream : public TStream {
public:
    explicit TTrickleStream(std::string Bytes) : FBytes(std::move(Bytes)) {}
    int64_t Read(void* Buffer, int64_t Count) override
    {
        const int64_t n = std::min<int64_t>({Count, 1000, static_cast<int64_t>(FBytes.size()) - FPos});
        if (n <= 0)
            return 0;
        std::memcpy(Buffer, FBytes.data() + FPos, static_cast<size_t>(n));
        FPos += n;
        return n;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override
    {
        const int64_t size = static_cast<int64_t>(FBytes.size());
        FPos = Origin == soBeginning ? Offset : Origin == soCurrent ? FPos + Offset : size + Offset;
        return FPos;
    }
    int64_t GetSize() override { return static_cast<int64_t>(FBytes.size()); }

private:
    std::string FBytes;
    int64_t FPos = 0;
};

TEST(TgaRead, OtherStreamsReadAsMemoryDoes)
{
    // Run-length and raw files larger than a read block, with and without alpha, read from
    // a stream in short pieces give what the memory stream gives; cut short, both keep the
    // same rows and abort.
    TKXBitmap photo;
    Photo(photo, 260, 190);
    TKXMask mask;
    mask.AllocateBits(260, 190, 8);
    mask.Fill(200);
    mask.SetPixel(7, 5, 3);
    mask.SyncFull();
    for (const bool rle : {true, false})
        for (TKXMask* m : {static_cast<TKXMask*>(nullptr), &mask}) {
            SCOPED_TRACE(std::string(rle ? "RLE" : "raw") + (m ? " with alpha" : ""));
            TIOParamsVals p;
            p.TGA_COMPRESSED = rle;
            const std::string f = WriteTga(photo, p, m);
            for (const size_t cut : {f.size(), f.size() / 2}) {
                TTgaRead mem;
                ReadTga(f.substr(0, cut), mem);
                TTgaRead other;
                TTrickleStream s(f.substr(0, cut));
                std::atomic<bool> aborting{false};
                TProgressRec progress;
                progress.Aborting = &aborting;
                Kxtgafil::ReadTGAStream(&s, &other.Image, other.Params, progress, false, other.Mask, false);
                EXPECT_EQ(bool(aborting), cut < f.size());
                EXPECT_EQ(mem.Aborted, cut < f.size());
                EXPECT_EQ(OurRGBA(other.Image), OurRGBA(mem.Image));
                ASSERT_EQ(other.Mask != nullptr, mem.Mask != nullptr);
                if (cut == f.size()) {
                    EXPECT_EQ(OurRGBA(other.Image), OurRGBA(photo));
                    if (m) {
                        EXPECT_EQ(other.Mask->GetPixel(7, 5), 3);
                        EXPECT_EQ(mem.Mask->GetPixel(7, 5), 3);
                    }
                }
            }
        }
}

TEST(TgaWrite, RunLengthPacketsOfARow)
{
    // Grey 8-bit row 5, 5, 5, 7, 8 (TGA_GRAYLEVEL, run-length): 130, 5 then 1, 7, 8.
    TKXBitmap b;
    b.Allocate(5, 1, kx24RGB);
    const int v[] = {5, 5, 5, 7, 8};
    for (int x = 0; x < 5; ++x)
        b.SetPixels_kx24RGB(x, 0, TRGB{uint8_t(v[x]), uint8_t(v[x]), uint8_t(v[x])});
    TIOParamsVals p;
    p.SAMPLESPERPIXEL = 1;
    p.BITSPERSAMPLE = 8;
    p.TGA_GRAYLEVEL = true;
    p.TGA_COMPRESSED = true;
    p.TGA_DESCRIPTOR.clear();
    const std::string f = WriteTga(b, p);
    EXPECT_EQ(uint8_t(f[2]), 11);
    EXPECT_EQ(f.substr(19, 5), (std::string{char(130), 5, 1, 7, 8}));
    TTgaRead r;
    ReadTga(f, r);
    ASSERT_FALSE(r.Aborted);
    for (int x = 0; x < 5; ++x)
        EXPECT_EQ(r.Image.GetPixels_kx24RGB(x, 0).g, v[x]);

    // A long row: repeats of at most 128, raw packets of at most 128.
    TKXBitmap wide;
    wide.Allocate(300, 2, kx24RGB);
    for (int x = 0; x < 300; ++x) {
        wide.SetPixels_kx24RGB(x, 0, TRGB{uint8_t(x), uint8_t(x / 7), 3});
        wide.SetPixels_kx24RGB(x, 1, TRGB{9, 9, 9});
    }
    TIOParamsVals q;
    q.TGA_COMPRESSED = true;
    TTgaRead back;
    ReadTga(WriteTga(wide, q), back);
    ASSERT_FALSE(back.Aborted);
    EXPECT_EQ(OurRGBA(back.Image), OurRGBA(wide));
}

TEST(TgaWrite, ExtensionAreaAndFooter)
{
    TKXBitmap b;
    Photo(b, 4, 3);
    TIOParamsVals p;
    p.TGA_GAMMA = 2.2;
    p.TGA_ASPECTRATIO = 1.0;
    p.TGA_AUTHOR = std::string(60, 'a');
    p.TGA_IMAGENAME = "job";
    p.TGA_DESCRIPTOR = "id text";
    p.TGA_BACKGROUND = TRGB{30, 20, 10};
    p.TGA_DATE = 45000.5;  // 15 March 2023, 12:00
    p.TGA_XPOS = 70000;    // clamped
    const std::string f = WriteTga(b, p, nullptr, nullptr, 100);
    const std::string footer = f.substr(f.size() - 26);
    EXPECT_EQ(footer.substr(8, 18), std::string("TRUEVISION-XFILE.") + '\0');
    const uint32_t ext = uint8_t(footer[0]) | uint8_t(footer[1]) << 8 | uint8_t(footer[2]) << 16;
    ASSERT_EQ(100 + ext + 495 + 26, f.size());
    const std::string e = f.substr(100 + ext, 495);
    auto u16 = [&](int at) { return uint8_t(e[at]) | uint8_t(e[at + 1]) << 8; };
    EXPECT_EQ(u16(0), 495);
    EXPECT_EQ(u16(478), 22000);
    EXPECT_EQ(u16(480), 10000);
    EXPECT_EQ(u16(474), 10000);
    EXPECT_EQ(u16(476), 10000);
    EXPECT_EQ(e.substr(2, 41), std::string(40, 'a') + '\0');
    EXPECT_EQ(u16(367), 3);
    EXPECT_EQ(u16(369), 15);
    EXPECT_EQ(u16(371), 2023);
    EXPECT_EQ(u16(373), 12);
    EXPECT_EQ(uint8_t(e[471]), 10);  // key colour red, green, blue
    EXPECT_EQ(uint8_t(e[473]), 30);

    TTgaRead r;
    ReadTga(f.substr(100), r);
    ASSERT_FALSE(r.Aborted);
    EXPECT_DOUBLE_EQ(r.Params.TGA_GAMMA, 2.2);
    EXPECT_DOUBLE_EQ(r.Params.TGA_ASPECTRATIO, 1.0);
    EXPECT_DOUBLE_EQ(r.Params.TGA_DATE, 45000.5);
    EXPECT_EQ(r.Params.TGA_AUTHOR, std::string(40, 'a'));
    EXPECT_EQ(r.Params.TGA_IMAGENAME, "job");
    EXPECT_EQ(r.Params.TGA_DESCRIPTOR, "id text");
    EXPECT_EQ(r.Params.TGA_XPOS, 65535);
    EXPECT_EQ(r.Params.TGA_BACKGROUND.r, 10);
    EXPECT_EQ(r.Params.TGA_BACKGROUND.b, 30);
    EXPECT_EQ(OurRGBA(r.Image), OurRGBA(b));

    // A date that does not exist (30 February) leaves today's date.
    std::string bad = f.substr(100);
    bad[ext + 367] = 2;
    bad[ext + 369] = 30;
    TTgaRead t;
    ReadTga(bad, t);
    EXPECT_GT(t.Params.TGA_DATE, 46000.0);
    EXPECT_EQ(t.Params.TGA_DATE, std::floor(t.Params.TGA_DATE));
}

TEST(TgaWrite, DepthsRoundTrip)
{
    TKXBitmap photo;
    Photo(photo, 13, 7);
    // A partial mask gives an uncompressed 32-bit file whatever TGA_COMPRESSED says.
    TKXMask mask;
    mask.AllocateBits(13, 7, 8);
    mask.Fill(255);
    mask.SetPixel(3, 2, 40);
    mask.SyncFull();
    TIOParamsVals p;
    p.TGA_COMPRESSED = true;
    const std::string f32 = WriteTga(photo, p, &mask);
    EXPECT_EQ(uint8_t(f32[16]), 32);
    EXPECT_EQ(uint8_t(f32[2]), 2);
    EXPECT_FALSE(p.TGA_COMPRESSED);
    TTgaRead r32;
    ReadTga(f32, r32);
    ASSERT_NE(r32.Mask, nullptr);
    EXPECT_EQ(r32.Mask->GetPixel(3, 2), 40);
    EXPECT_EQ(OurRGBA(r32.Image), OurRGBA(photo));

    // 1 bit: a two-colour image; 4 bits: 16 colours as 8-bit indexes; 8 bits mapped.
    TKXBitmap two;
    two.Allocate(10, 3, kx24RGB);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 10; ++x)
            two.SetPixels_kx24RGB(x, y, (x + y) % 3 ? TRGB{255, 255, 255} : TRGB{0, 0, 0});
    struct Case {
        int Spp, Bps;
        TKXBitmap* Image;
        int Depth, Type, MapLen;
    };
    TKXBitmap tri;
    tri.Allocate(7, 3, kx24RGB);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x)
            tri.SetPixels_kx24RGB(x, y, x % 3 == 0 ? TRGB{200, 10, 10} : x % 3 == 1 ? TRGB{10, 200, 10} : TRGB{5, 6, 250});
    for (const Case c : {Case{1, 1, &two, 1, 3, 0}, Case{1, 4, &tri, 8, 1, 16}, Case{1, 8, &two, 8, 1, 256},
                         Case{3, 8, &two, 24, 2, 0}}) {
        SCOPED_TRACE(c.Bps);
        TIOParamsVals q;
        q.SAMPLESPERPIXEL = c.Spp;
        q.BITSPERSAMPLE = c.Bps;
        q.TGA_COMPRESSED = false;
        const std::string f = WriteTga(*c.Image, q);
        EXPECT_EQ(uint8_t(f[16]), c.Depth);
        EXPECT_EQ(uint8_t(f[2]), c.Type);
        EXPECT_EQ(uint8_t(f[5]) | uint8_t(f[6]) << 8, c.MapLen);
        TTgaRead r;
        ReadTga(f, r);
        ASSERT_FALSE(r.Aborted);
        EXPECT_EQ(OurRGBA(r.Image), OurRGBA(*c.Image));
    }
    // Another pixel format is written from a kx24RGB copy; the caller's image stays.
    TKXBitmap grey;
    grey.Allocate(3, 2, kx8g);
    grey.Fill(77);
    TIOParamsVals g;
    TTgaRead rg;
    ReadTga(WriteTga(grey, g), rg);
    EXPECT_EQ(grey.GetPixelFormat(), kx8g);
    EXPECT_EQ(rg.Image.GetPixels_kx24RGB(2, 1).g, 77);
}

// ---------------------------------------------------------------------------
// Independent files and decoders

TEST(TgaInterop, GdkPixbufReferenceImages)
{
    kxtest::TempDir dir;
    std::vector<std::string> files;
    for (const std::string& n : kxtest::DirEntries(kRefDir + "tga"))
        if (n.size() > 4 && n.substr(n.size() - 4) == ".tga")
            files.push_back(kRefDir + "tga/" + n);
    ASSERT_EQ(files.size(), 44u) << "gdk-pixbuf-tests not installed (scripts/setup)";
    files.push_back(kRefDir + "rle-too-many-pixels.tga");
    files.push_back(kRefDir + "rle-too-many-pixels-2.tga");
    std::vector<std::string> refs;
    for (const std::string& f : files)
        refs.push_back(f + ".ref.png");
    const std::vector<TDecoded> decoded = PillowDecodeEach(refs, dir.path());
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& f = files[i];
        SCOPED_TRACE(f);
        const TDecoded& ref = decoded[i];
        ASSERT_TRUE(ref.Ok);
        EXPECT_EQ(Kestrixio::FindFileFormat(f, false), ioTGA);
        TTgaRead r;
        ReadTga(kxtest::ReadFileBytes(f), r);
        EXPECT_FALSE(r.Aborted);
        ASSERT_EQ(r.Image.GetWidth(), ref.Width);
        ASSERT_EQ(r.Image.GetHeight(), ref.Height);
        // 16-bit colour keeps 5 bits a channel (times 8).
        const bool five = f.find("-16bpp") != std::string::npos && f.find("gray") == std::string::npos;
        std::string want = ref.RGBA;
        if (five)
            for (size_t i = 0; i < want.size(); ++i)
                if (i % 4 != 3)
                    want[i] = char(uint8_t(want[i]) & 0xF8);
        EXPECT_EQ(FirstDifference(OurRGBA(r.Image, r.Mask.get()), want), -1);
    }
}

TEST(TgaInterop, PillowFilesReadEqual)
{
    kxtest::TempDir dir;
    ASSERT_EQ(RunImageTool("fixtures " + dir.path()), 0);
    const char* const kinds[] = {"rgb", "rgba", "l", "p"};
    std::vector<std::string> pngs;
    for (const char* kind : kinds)
        pngs.push_back(dir.file(std::string(kind) + ".png"));
    kxtest::TempDir decoded;
    const std::vector<TDecoded> refs = PillowDecodeEach(pngs, decoded.path());
    for (size_t k = 0; k < pngs.size(); ++k)
        for (const char* form : {"_raw", "_rle"}) {
            const std::string name = std::string(kinds[k]) + form + ".tga";
            SCOPED_TRACE(name);
            const TDecoded& ref = refs[k];
            ASSERT_TRUE(ref.Ok);
            EXPECT_EQ(Kestrixio::FindFileFormat(dir.file(name), false), ioTGA);
            TTgaRead r;
            ReadTga(kxtest::ReadFileBytes(dir.file(name)), r);
            EXPECT_FALSE(r.Aborted);
            EXPECT_EQ(r.Params.TGA_COMPRESSED, std::string(form) == "_rle");
            EXPECT_EQ(FirstDifference(OurRGBA(r.Image, r.Mask.get()), ref.RGBA), -1);
        }
}

// ImageMagick's Targas (true colour, colour-mapped and grey, raw and run-length) are found by
// their content, and read as Pillow (and FFmpeg) read them: ImageMagick 6 writes its top row
// first under a bottom-left origin, and reads its own files back that way.
TEST(TgaInterop, ImageMagickFilesAreFoundByContentAndReadEqual)
{
    kxtest::TempDir dir;
    ASSERT_EQ(RunImageTool("fixtures " + dir.path()), 0);
    for (const char* kind : {"TrueColor", "TrueColorAlpha", "Palette", "Grayscale"})
        for (const char* coding : {"None", "RLE"}) {
            const std::string name = std::string(kind) + coding;
            SCOPED_TRACE(name);
            const std::string path = dir.file(name + ".tga");
            ASSERT_EQ(kxtest::RunCommand("convert '" + dir.file("rgba.png") + "' -type " + kind + " -compress " +
                                         coding + " '" + path + "'"),
                      0);
            EXPECT_EQ(Kestrixio::FindFileFormat(path, false), ioTGA);
            TTgaRead r;
            ReadTga(kxtest::ReadFileBytes(path), r);
            ASSERT_FALSE(r.Aborted);
            const TDecoded pil = PillowDecode(path, dir.file("p.rgba"));
            ASSERT_TRUE(pil.Ok);
            EXPECT_EQ(FirstDifference(OurRGBA(r.Image, r.Mask.get()), pil.RGBA), -1);
        }
}

TEST(TgaInterop, OurFilesInPillowAndImageMagick)
{
    kxtest::TempDir dir;
    TKXBitmap photo;
    Photo(photo, 21, 9);
    for (int x = 0; x < 12; ++x)
        photo.SetPixels_kx24RGB(x, 4, TRGB{1, 2, 3});
    TKXBitmap two;
    two.Allocate(19, 5, kx24RGB);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 19; ++x)
            two.SetPixels_kx24RGB(x, y, (x * y) % 4 ? TRGB{255, 255, 255} : TRGB{0, 0, 0});
    TKXMask mask;
    mask.AllocateBits(21, 9, 8);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 21; ++x)
            mask.SetPixel(x, y, (x * 12 + y) % 256);
    mask.SyncFull();
    struct Case {
        const char* Name;
        TKXBitmap* Image;
        int Spp, Bps;
        bool Rle;
        TKXMask* Mask;
    };
    for (const Case c : {Case{"1bit", &two, 1, 1, false, nullptr}, Case{"4bit", &photo, 1, 4, false, nullptr},
                         Case{"8bit", &two, 1, 8, true, nullptr}, Case{"24rle", &photo, 3, 8, true, nullptr},
                         Case{"32", &photo, 3, 8, false, &mask}}) {
        SCOPED_TRACE(c.Name);
        TIOParamsVals p;
        p.SAMPLESPERPIXEL = c.Spp;
        p.BITSPERSAMPLE = c.Bps;
        p.TGA_COMPRESSED = c.Rle;
        const std::string path = dir.file(std::string(c.Name) + ".tga");
        const std::string bytes = WriteTga(*c.Image, p, c.Mask);
        kxtest::WriteFileBytes(path, bytes);
        TTgaRead r;
        ReadTga(bytes, r);
        ASSERT_FALSE(r.Aborted);
        const std::string ours = OurRGBA(r.Image, r.Mask.get());
        if (c.Bps != 4) {
            EXPECT_EQ(ours, OurRGBA(*c.Image, c.Mask));  // 16 colours are chosen by the quantizer
        }
        const TDecoded pil = PillowDecode(path, dir.file("p.rgba"));
        ASSERT_TRUE(pil.Ok);
        EXPECT_EQ(FirstDifference(pil.RGBA, ours), -1);
        // ImageMagick refuses TGA depths below 8.
        if (c.Bps == 1)
            continue;
        const TDecoded im = MagickDecode(path, dir.file("m.rgba"), "tga:");
        ASSERT_TRUE(im.Ok);
        EXPECT_EQ(FirstDifference(im.RGBA, ours), -1);
    }
}

// Pictures the table holds whole (greys of the 4-bit ramp, one colour at 1 bit) come back
// as they were, to us, Pillow and ImageMagick.
TEST(TgaInterop, HeldPicturesComeBackExact)
{
    kxtest::TempDir dir;
    for (THeldPicture& h : HeldPictures(19, 17)) {
        SCOPED_TRACE(h.Name);
        TIOParamsVals p;
        p.SAMPLESPERPIXEL = 1;
        p.BITSPERSAMPLE = h.Bits;
        const std::string path = dir.file("held.tga");
        const std::string bytes = WriteTga(*h.Image, p);
        kxtest::WriteFileBytes(path, bytes);
        TTgaRead r;
        ReadTga(bytes, r);
        ASSERT_FALSE(r.Aborted);
        EXPECT_EQ(FirstDifference(OurRGBA(r.Image, r.Mask.get()), h.Want), -1);
        const TDecoded pil = PillowDecode(path, dir.file("p.rgba"));
        ASSERT_TRUE(pil.Ok);
        EXPECT_EQ(FirstDifference(pil.RGBA, h.Want), -1);
        if (h.Bits == 1)
            continue;  // ImageMagick refuses TGA depths below 8
        const TDecoded im = MagickDecode(path, dir.file("m.rgba"), "tga:");
        ASSERT_TRUE(im.Ok);
        EXPECT_EQ(FirstDifference(im.RGBA, h.Want), -1);
    }
}
