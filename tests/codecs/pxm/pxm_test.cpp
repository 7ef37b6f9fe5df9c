// PBM/PGM/PPM and WBMP: sample scaling at every maximum, the text forms, comments,
// detection, the writer's choices; Pillow's files read, ours read by Pillow and
// ImageMagick (the Interop suites).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "codecs/codec_support.h"
#include "codecs/image_support.h"
#include "codecs/ioparams.h"
#include "codecs/pxm/pxm.h"
#include "codecs/pxm/pxm_support.h"
#include "codecs/wbmp/wbmp.h"
#include "core/bitmap.h"
#include "platform/stream.h"
#include "test_support.h"

using namespace kxcodectest;
using namespace kximagetest;

namespace {

struct TPxmRead {
    bool Aborted = false;
    TIOParamsVals Params;
    TKXBitmap Image;
};

void ReadPxm(const std::string& Bytes, TPxmRead& R, bool Native = false, bool Wbmp = false)
{
    TMemoryStream m;
    SetBytes(m, Bytes);
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    R.Params.ISNATIVEPIXELFORMAT = Native;
    if (Wbmp)
        Bmpfilt::WBMPReadStream(&m, &R.Image, R.Params, progress, false);
    else
        Bmpfilt::PXMReadStream(&m, &R.Image, R.Params, progress, false);
    R.Aborted = aborting;
}

std::string Be16(int v) { return std::string{char(v >> 8), char(v & 255)}; }

void Photo(TKXBitmap& B, int W, int H)
{
    B.Allocate(W, H, kx24RGB);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            B.SetPixels_kx24RGB(x, y, TRGB{uint8_t(x * 23 + y), uint8_t(y * 41), uint8_t(x * 7 + 100)});
}

// The image as PBM text digits, 1 black, row after row.
std::string PbmText(TKXBitmap& B)
{
    std::string t;
    for (int y = 0; y < B.GetHeight(); ++y)
        for (int x = 0; x < B.GetWidth(); ++x)
            t += B.GetPixels(x, y).g < 128 ? '1' : '0';
    return t;
}

}  // namespace

TEST(PxmRead, SamplesScaledAtEveryMaximum)
{
    for (const int max : {1, 15, 255, 1000, 4095, 65535}) {
        const std::vector<int> v = {0, max / 2, max, max == 1000 ? 500 : max / 3};
        auto grey = [&](int s) { return int(int64_t(s) * 255 / max); };
        const std::string head = " 4 1 " + std::to_string(max) + "\n";
        std::string p2 = "P2" + head, p3 = "P3" + head, p5 = "P5" + head, p6 = "P6" + head;
        for (int s : v) {
            p2 += std::to_string(s) + " ";
            p3 += std::to_string(s) + " 0 " + std::to_string(max - s) + "\n";
            p5 += max > 255 ? Be16(s) : std::string(1, char(s));
            p6 += max > 255 ? Be16(s) + Be16(0) + Be16(max - s) : std::string{char(s), 0, char(max - s)};
        }
        for (const std::string* f : {&p2, &p3, &p5, &p6}) {
            SCOPED_TRACE(std::to_string(max) + " " + f->substr(0, 2));
            TPxmRead r;
            ReadPxm(*f, r);
            ASSERT_FALSE(r.Aborted);
            ASSERT_EQ(r.Image.GetPixelFormat(), kx24RGB);
            const bool colour = (*f)[1] == '3' || (*f)[1] == '6';
            for (int x = 0; x < 4; ++x) {
                const TRGB c = r.Image.GetPixels_kx24RGB(x, 0);
                EXPECT_EQ(c.r, grey(v[x]));
                EXPECT_EQ(c.b, colour ? grey(max - v[x]) : grey(v[x]));
                EXPECT_EQ(c.g, colour ? 0 : grey(v[x]));
            }
            EXPECT_EQ(r.Params.SAMPLESPERPIXEL, colour ? 3 : 1);
        }
    }
    // Samples scale as Trunc(v x 255 / max): P5 15 -> 255, 0, 255; P2 500 of 1000 -> 127.
    TPxmRead a;
    ReadPxm(std::string("P5 3 1 15\n") + char(15) + char(0) + char(15), a);
    EXPECT_EQ(a.Image.GetPixels_kx24RGB(0, 0).r, 255);
    EXPECT_EQ(a.Image.GetPixels_kx24RGB(1, 0).r, 0);
    EXPECT_EQ(a.Image.GetPixels_kx24RGB(2, 0).r, 255);
    TPxmRead b;
    ReadPxm("P2 1 1 1000 500", b);
    EXPECT_EQ(b.Image.GetPixels_kx24RGB(0, 0).g, 127);
    // Samples above the maximum are clamped.
    TPxmRead c;
    ReadPxm("P2 1 1 100 300", c);
    EXPECT_EQ(c.Image.GetPixels_kx24RGB(0, 0).g, 255);
    // Native 16-bit P6: kx48RGB scaled to 0..65535.
    TPxmRead n;
    ReadPxm("P6 1 1 4095\n" + Be16(4095) + Be16(0) + Be16(2047), n, true);
    ASSERT_EQ(n.Image.GetPixelFormat(), kx48RGB);
    const TRGB48 p = n.Image.GetPixels_kx48RGB(0, 0);
    EXPECT_EQ(p.r, 65535);
    EXPECT_EQ(p.g, 0);
    EXPECT_EQ(p.b, 2047 * 65535 / 4095);
    EXPECT_EQ(n.Params.BITSPERSAMPLE, 16);
}

TEST(PxmRead, BitmapsCommentsAndHeaders)
{
    TPxmRead p1;
    ReadPxm("P1\n2 2\n0 1\n1 0\n", p1);
    ASSERT_FALSE(p1.Aborted);
    ASSERT_EQ(p1.Image.GetPixelFormat(), kx1g);
    EXPECT_EQ(p1.Image.GetPixels(0, 0).r, 255);
    EXPECT_EQ(p1.Image.GetPixels(1, 0).r, 0);
    EXPECT_EQ(p1.Image.GetPixels(0, 1).r, 0);
    EXPECT_EQ(p1.Image.GetPixels(1, 1).r, 255);
    TPxmRead p4;
    ReadPxm(std::string("P4 10 1\n") + char(0x80) + char(0x40), p4);
    ASSERT_FALSE(p4.Aborted);
    EXPECT_EQ(p4.Image.GetPixels(0, 0).r, 0);
    EXPECT_EQ(p4.Image.GetPixels(1, 0).r, 255);
    EXPECT_EQ(p4.Image.GetPixels(9, 0).r, 0);

    // A comment between width and height is read, kept and written back after "P6 ".
    TPxmRead c;
    ReadPxm(std::string("P6 2\n#  made by hand \n1 255\n") + "\x01\x02\x03\x04\x05\x06", c);
    ASSERT_FALSE(c.Aborted);
    ASSERT_EQ(c.Params.PXM_COMMENTS, std::vector<std::string>{"made by hand"});
    EXPECT_EQ(c.Image.GetPixels_kx24RGB(1, 0).r, 4);
    c.Params.PXM_COMMENTS.push_back(std::string("line\nbreak"));
    const std::string out = WritePxm(c.Image, c.Params);
    EXPECT_EQ(out.substr(0, 46), "P6 \n# made by hand\n\n# line break\n2 1 255\n\x01\x02\x03\x04\x05");

    struct Case {
        const char* Name;
        std::string File;
        bool Try;
    };
    const Case cases[] = {
        {"P7", "P7 10 10 255\n", false},
        {"width 0", "P4 0 10\n", false},
        {"P4 fine", "P4 8 1\n\xff", true},
        {"maximum 0", "P5 1 1 0\n\x01", true},
        {"maximum 65536", "P5 1 1 65536\n\x01\x01", true},
        {"11 digits", "P5 12345678901 1 255\n", false},
        {"header over 64 KiB", "P5 1 1 #" + std::string(70000, 'c') + "\n255\n\x01", false},
        {"no maximum", "P6 1 1", false},
        {"short data", "P6 2 2 255\n\x01\x02\x03", true},
        {"short text", "P3 2 1 255 1 2 3 4", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.Name);
        kxtest::TBytesStream m(k.File);
        EXPECT_EQ(Bmpfilt::TryPXM(&m), k.Try);
        EXPECT_EQ(m.GetPosition(), 0);
        TPxmRead r;
        ReadPxm(k.File, r);
        EXPECT_EQ(r.Aborted, std::string(k.Name) != "P4 fine");
    }
}

TEST(PxmRead, CutBinaryBitmapInvertsItsPartialRowAndLeavesTheRestWhite)
{
    // 16 x 3 with the data F0 0F AA: the second row is cut after its first byte. Its byte
    // is inverted as the first row's are; the byte and the row never read are white.
    TPxmRead r;
    ReadPxm(std::string("P4 16 3\n\xF0\x0F\xAA", 11), r);
    EXPECT_TRUE(r.Aborted);
    ASSERT_EQ(r.Image.GetWidth(), 16);
    ASSERT_EQ(r.Image.GetHeight(), 3);
    EXPECT_EQ(PbmText(r.Image), "1111000000001111"
                                "1010101000000000"
                                "0000000000000000");
}

TEST(PxmWrite, FormsByParametersAndPixelFormat)
{
    TKXBitmap photo;
    Photo(photo, 5, 3);
    struct Case {
        int Bps, Spp;
        TKXPixelFormat Format;
        const char* Head;
    };
    for (const Case c : {Case{1, 1, kx24RGB, "P4 5 3\n"}, Case{8, 1, kx24RGB, "P5 5 3 255\n"},
                         Case{16, 3, kx24RGB, "P6 5 3 65535\n"}, Case{8, 3, kx48RGB, "P6 5 3 65535\n"},
                         Case{8, 3, kx24RGB, "P6 5 3 255\n"}, Case{4, 1, kx8g, "P6 5 3 255\n"}}) {
        SCOPED_TRACE(c.Head);
        TKXBitmap img;
        img.Assign(&photo);
        img.ConvertToPixelFormat(c.Format);
        TIOParamsVals p;
        p.BITSPERSAMPLE = c.Bps;
        p.SAMPLESPERPIXEL = c.Spp;
        const std::string f = WritePxm(img, p);
        EXPECT_EQ(f.substr(0, std::string(c.Head).size()), c.Head);
        EXPECT_EQ(img.GetPixelFormat(), c.Format);  // the caller's image stays
        TPxmRead r;
        ReadPxm(f, r);
        ASSERT_FALSE(r.Aborted);
        EXPECT_EQ(r.Image.GetWidth(), 5);
    }
    // 16-bit from kx24RGB: each channel x 257, red first.
    TIOParamsVals p;
    p.BITSPERSAMPLE = 16;
    p.SAMPLESPERPIXEL = 3;
    const std::string f = WritePxm(photo, p);
    const TRGB c0 = photo.GetPixels_kx24RGB(0, 0);
    EXPECT_EQ(f.substr(13, 6), Be16(c0.r * 257) + Be16(c0.g * 257) + Be16(c0.b * 257));
    TPxmRead r;
    ReadPxm(f, r);
    EXPECT_EQ(OurRGBA(r.Image), OurRGBA(photo));
}

TEST(WbmpReadWrite, HeaderCutAndRoundTrip)
{
    TKXBitmap b;
    b.Allocate(200, 3, kx1g);
    b.SetPalette(0, TRGB{0, 0, 0});
    b.SetPalette(1, TRGB{255, 255, 255});
    for (int x = 0; x < 200; ++x)
        b.SetPixels_kx1g(x, 1, x % 3 == 0);
    TIOParamsVals p;
    const std::string f = WritePxm(b, p, true);
    EXPECT_EQ(f.substr(0, 5), (std::string{0, 0, char(0x81), 0x48, 3}));
    EXPECT_EQ(f.size(), 5u + 25 * 3);
    TPxmRead r;
    ReadPxm(f, r, false, true);
    ASSERT_FALSE(r.Aborted);
    EXPECT_EQ(r.Params.WIDTH, 200);
    EXPECT_EQ(OurRGBA(r.Image), OurRGBA(b));

    // 300 x 100 gives the top-left 255 x 85 part; the caller's image keeps its size.
    TKXBitmap big;
    Photo(big, 300, 100);
    const std::string g = WritePxm(big, p, true);
    TPxmRead cut;
    ReadPxm(g, cut, false, true);
    ASSERT_FALSE(cut.Aborted);
    EXPECT_EQ(cut.Image.GetWidth(), 255);
    EXPECT_EQ(cut.Image.GetHeight(), 85);
    EXPECT_EQ(big.GetWidth(), 300);
    EXPECT_EQ(big.GetPixelFormat(), kx24RGB);

    struct Case {
        const char* Name;
        std::string File;
    };
    for (const Case& c : {Case{"type 1", std::string{1, 0, 1, 1, 0}}, Case{"width 0", std::string{0, 0, 0, 1, 0}},
                          Case{"5-byte integer", std::string{0, 0, char(0x81), char(0x81), char(0x81), char(0x81), 1, 1}},
                          Case{"short rows", std::string{0, 0, 9, 2, 0, 0, 0}}, Case{"empty", std::string()}}) {
        SCOPED_TRACE(c.Name);
        TPxmRead k;
        ReadPxm(c.File, k, false, true);
        EXPECT_TRUE(k.Aborted);
    }
}

// ---------------------------------------------------------------------------

TEST(PxmInterop, PillowFilesAndOursInPillowAndImageMagick)
{
    kxtest::TempDir dir;
    ASSERT_EQ(RunImageTool("fixtures " + dir.path()), 0);
    for (const auto& [file, ref] : {std::pair<const char*, const char*>{"pillow.ppm", "rgb.png"},
                                    {"pillow.pgm", "l.png"}, {"pillow.pbm", "pillow_pbm.png"}}) {
        SCOPED_TRACE(file);
        TPxmRead r;
        ReadPxm(kxtest::ReadFileBytes(dir.file(file)), r);
        ASSERT_FALSE(r.Aborted);
        const TDecoded want = PillowDecode(dir.file(ref), dir.file("x.rgba"));
        EXPECT_EQ(FirstDifference(OurRGBA(r.Image), want.RGBA), -1);
    }

    TKXBitmap photo;
    Photo(photo, 17, 6);
    struct Case {
        const char* Name;
        int Bps, Spp;
        int Tolerance;
    };
    for (const Case c : {Case{"p4.pbm", 1, 1, 0}, Case{"p5.pgm", 8, 1, 0}, Case{"p6.ppm", 8, 3, 0},
                         Case{"p6_16.ppm", 16, 3, 1}}) {
        SCOPED_TRACE(c.Name);
        TIOParamsVals p;
        p.BITSPERSAMPLE = c.Bps;
        p.SAMPLESPERPIXEL = c.Spp;
        const std::string path = dir.file(c.Name);
        kxtest::WriteFileBytes(path, WritePxm(photo, p));
        TPxmRead ours;
        ReadPxm(kxtest::ReadFileBytes(path), ours);
        const TDecoded pil = PillowDecode(path, dir.file("p.rgba"));
        ASSERT_TRUE(pil.Ok);
        EXPECT_EQ(FirstDifference(pil.RGBA, OurRGBA(ours.Image), c.Tolerance), -1);
        const TDecoded im = MagickDecode(path, dir.file("m.rgba"));
        ASSERT_TRUE(im.Ok);
        EXPECT_EQ(FirstDifference(im.RGBA, OurRGBA(ours.Image), c.Tolerance), -1);
    }
    // WBMP in ImageMagick.
    TIOParamsVals none;
    const std::string wpath = dir.file("ours.wbmp");
    kxtest::WriteFileBytes(wpath, WritePxm(photo, none, true));
    TPxmRead w;
    ReadPxm(kxtest::ReadFileBytes(wpath), w, false, true);
    const TDecoded im = MagickDecode(wpath, dir.file("w.rgba"), "wbmp:");
    ASSERT_TRUE(im.Ok);
    EXPECT_EQ(FirstDifference(im.RGBA, OurRGBA(w.Image)), -1);
}

TEST(PxmInterop, CutBinaryBitmapAsNetpbmReadsIt)
{
    // netpbm reads a cut P4's whole rows and stops at the cut; the same file completed with
    // 0 (white) bytes it reads whole. Ours of the cut file matches both.
    kxtest::TempDir dir;
    const std::string cut("P4 16 3\n\xF0\x0F\xAA", 11), done = cut + std::string(3, '\0');
    kxtest::WriteFileBytes(dir.file("cut.pbm"), cut);
    kxtest::WriteFileBytes(dir.file("done.pbm"), done);
    auto netpbm = [&](const char* Name, int* Status) {
        std::string out;
        *Status = kxtest::RunCommand("pnmtoplainpnm '" + dir.file(Name) + "' 2>/dev/null", &out);
        const size_t body = out.find('\n', out.find('\n') + 1);  // after "P1" and the size
        std::string digits;
        for (size_t i = body == std::string::npos ? out.size() : body; i < out.size(); ++i)
            if (out[i] == '0' || out[i] == '1')
                digits += out[i];
        return digits;
    };
    int cutStatus = 0, doneStatus = 0;
    const std::string cutRows = netpbm("cut.pbm", &cutStatus), doneRows = netpbm("done.pbm", &doneStatus);
    EXPECT_NE(cutStatus, 0);
    ASSERT_EQ(doneStatus, 0);
    ASSERT_EQ(cutRows.size(), 16u);
    TPxmRead r;
    ReadPxm(cut, r);
    EXPECT_TRUE(r.Aborted);
    const std::string ours = PbmText(r.Image);
    EXPECT_EQ(ours.substr(0, 16), cutRows);
    EXPECT_EQ(ours, doneRows);
}
