// The JPEG codec against libjpeg's own tools and Pillow: decoded pixels, densities,
// scaling, written quality and markers, IPTC injection, quality estimate, data length.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <jerror.h>

#include "codecs/jpeg/jpeg.h"
#include "core/bitmap.h"
#include "core/colorconv.h"
#include "core/iptclist.h"
#include "codecs/ioparams.h"
#include "jpeg_support.h"
#include "platform/stream.h"
#include "test_support.h"

using namespace Jpegfilt;
using jpegtest::Pnm;
using kxtest::TempDir;

namespace {

struct ReadResult {
    bool Aborted = false;
    TKXBitmap Bitmap;
};

void ReadFile(const std::string& Path, TKXBitmap& B, TIOParamsVals& P, bool& Aborted, bool Preview = false,
              bool InvertCMYK = false)
{
    std::atomic<bool> abort{false};
    TProgressRec pr;
    pr.Aborting = &abort;
    TFileStream f(Path, fmOpenRead);
    ReadJPegStream(&f, nullptr, &B, P, pr, Preview, false, true, InvertCMYK, true);
    Aborted = abort;
}

void WriteFile(const std::string& Path, TKXBitmap& B, TIOParamsVals& P)
{
    std::atomic<bool> abort{false};
    TProgressRec pr;
    pr.Aborting = &abort;
    {
        TFileStream f(Path, fmCreate);
        WriteJPegStream(&f, &B, P, pr);
    }
    ASSERT_FALSE(abort);
}

std::string Py(const std::string& Script)
{
    std::string out;
    const int rc = kxtest::RunCommand(std::string(kxtest::kPython) + " -c '" + Script + "'", &out);
    EXPECT_EQ(rc, 0) << Script;
    return out;
}

}  // namespace

TEST(JpegReadInterop, PixelsEqualLibjpegsOwnDecoder)
{
    TempDir d;
    const Pnm pic = jpegtest::TestPicture(97, 61);
    jpegtest::WritePnm(d.file("in.ppm"), pic);
    const struct {
        const char* Name;
        const char* Options;
        int Channels;
    } cases[] = {
        {"420", "-sample 2x2", 3},
        {"444", "-sample 1x1", 3},
        {"grey", "-grayscale", 1},
        {"progressive", "-progressive", 3},
    };
    for (const auto& c : cases) {
        const std::string jpg = d.file(std::string(c.Name) + ".jpg"), ref = d.file(std::string(c.Name) + ".pnm");
        ASSERT_EQ(jpegtest::Run(std::string("cjpeg ") + c.Options + " -quality 85 " + d.file("in.ppm") + " > " + jpg), 0);
        ASSERT_EQ(jpegtest::Run("djpeg -dct int -pnm " + jpg + " > " + ref), 0);
        TKXBitmap b;
        TIOParamsVals p;
        p.JPEG_SCALE = ioJPEG_FULLSIZE;
        bool aborted = true;
        ReadFile(jpg, b, p, aborted);
        EXPECT_FALSE(aborted) << c.Name;
        const Pnm r = jpegtest::ReadPnm(ref);
        ASSERT_EQ(b.GetWidth(), 97);
        ASSERT_EQ(b.GetHeight(), 61);
        std::vector<uint8_t> got = jpegtest::PixelsOf(b);
        if (c.Channels == 1) {
            EXPECT_EQ(p.JPEG_COLORSPACE, ioJPEG_GRAYLEV);
            EXPECT_EQ(p.SAMPLESPERPIXEL, 1);
            std::vector<uint8_t> grey;
            for (size_t i = 0; i < got.size(); i += 3)
                grey.push_back(got[i]);
            got = grey;
        } else {
            EXPECT_EQ(p.JPEG_COLORSPACE, ioJPEG_YCbCr);
        }
        EXPECT_EQ(got, r.Data) << c.Name;
        EXPECT_EQ(p.JPEG_PROGRESSIVE, std::string(c.Name) == "progressive");
    }
    // Pillow decodes the same pixels.
    TKXBitmap b;
    TIOParamsVals p;
    bool aborted = true;
    ReadFile(d.file("420.jpg"), b, p, aborted);
    Py("from PIL import Image; Image.open(\"" + d.file("420.jpg") + "\").convert(\"RGB\").save(\"" +
       d.file("pil.ppm") + "\")");
    EXPECT_EQ(jpegtest::PixelsOf(b), jpegtest::ReadPnm(d.file("pil.ppm")).Data);
    // The grey file read natively stays grey.
    TKXBitmap g;
    TIOParamsVals pg;
    pg.ISNATIVEPIXELFORMAT = true;
    ReadFile(d.file("grey.jpg"), g, pg, aborted);
    EXPECT_EQ(g.GetPixelFormat(), kx8g);
}

// Every place an image can keep its rows, and a bitmap that held a larger picture before:
// each row of the decode arrives whole and the bytes beyond the pixels stay zero.
TEST(JpegReadInterop, RowsArriveWholeWhereverTheImageKeepsThem)
{
    TempDir d;
    jpegtest::WritePnm(d.file("in.ppm"), jpegtest::TestPicture(301, 187, 11));
    const std::string jpg = d.file("in.jpg"), grey = d.file("grey.jpg");
    ASSERT_EQ(jpegtest::Run("cjpeg -sample 2x2 -quality 85 " + d.file("in.ppm") + " > " + jpg), 0);
    ASSERT_EQ(jpegtest::Run("cjpeg -grayscale -quality 85 " + d.file("in.ppm") + " > " + grey), 0);
    ASSERT_EQ(jpegtest::Run("djpeg -dct int -pnm " + jpg + " > " + d.file("ref.ppm")), 0);
    ASSERT_EQ(jpegtest::Run("djpeg -dct int -pnm " + grey + " > " + d.file("ref.pgm")), 0);
    const struct {
        const char* Name;
        TKXLocation Location;
        TKXMemoryAllocator Allocator;
        bool Grey;            // read natively as kx8g
        bool HeldLarger;      // the bitmap held a larger picture, every byte set, before
        bool PaddingPromised; // the image itself zero-fills its rows (the platform bitmap does not)
    } cases[] = {
        {"heap", kxMemory, kxmaVCL, false, false, true},
        {"heap, held larger", kxMemory, kxmaVCL, false, true, true},
        {"system", kxMemory, kxmaSystem, false, false, true},
        {"system grey", kxMemory, kxmaSystem, true, false, true},
        {"file", kxFile, kxmaVCL, false, false, true},
        {"platform bitmap", kxTBitmap, kxmaVCL, false, false, false},
        {"platform bitmap grey", kxTBitmap, kxmaVCL, true, false, false},
    };
    const Pnm colourRef = jpegtest::ReadPnm(d.file("ref.ppm")), greyRef = jpegtest::ReadPnm(d.file("ref.pgm"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TKXBitmap b;
        b.MemoryAllocator = c.Allocator;
        if (c.Location == kxFile)
            b.SetMinFileSize(1);
        b.SetLocation(c.Location);
        if (c.HeldLarger) {
            b.Allocate(700, 400, kx24RGB);
            for (int y = 0; y < b.GetHeight(); ++y)
                std::memset(b.GetScanLine(y), 0xA5, static_cast<size_t>(b.GetRowLen()));
        }
        TIOParamsVals p;
        p.JPEG_SCALE = ioJPEG_FULLSIZE;
        p.ISNATIVEPIXELFORMAT = c.Grey;
        bool aborted = true;
        ReadFile(c.Grey ? grey : jpg, b, p, aborted);
        EXPECT_FALSE(aborted);
        EXPECT_EQ(b.GetLocation(), c.Location);
        ASSERT_EQ(b.GetWidth(), 301);
        ASSERT_EQ(b.GetHeight(), 187);
        ASSERT_EQ(b.GetPixelFormat(), c.Grey ? kx8g : kx24RGB);
        EXPECT_EQ(jpegtest::PixelsOf(b), (c.Grey ? greyRef : colourRef).Data);
        if (!c.PaddingPromised)
            continue;
        const int used = c.Grey ? 301 : 903;
        ASSERT_GT(b.GetRowLen(), used);
        int dirty = 0;
        for (int y = 0; y < b.GetHeight(); ++y) {
            const uint8_t* r = b.GetScanLine(y);
            for (int i = used; i < b.GetRowLen(); ++i)
                dirty += r[i] != 0;
        }
        EXPECT_EQ(dirty, 0);
    }
}

TEST(JpegReadInterop, DensityScaleAndPreview)
{
    TempDir d;
    jpegtest::WritePnm(d.file("big.ppm"), jpegtest::TestPicture(1600, 1200));
    ASSERT_EQ(jpegtest::Run("cjpeg -quality 80 " + d.file("big.ppm") + " > " + d.file("big.jpg")), 0);
    // Dots per centimetre: JFIF units byte at 13, densities at 14 and 16.
    std::string bytes = kxtest::ReadFileBytes(d.file("big.jpg"));
    ASSERT_EQ(bytes.substr(6, 4), "JFIF");
    bytes[13] = 2;
    bytes[14] = 0, bytes[15] = 118, bytes[16] = 0, bytes[17] = 118;
    kxtest::WriteFileBytes(d.file("cm.jpg"), bytes);
    bool aborted = true;
    {
        TKXBitmap b;
        TIOParamsVals p;
        p.JPEG_SCALE = ioJPEG_AUTOCALC;
        p.WIDTH = 200;
        p.HEIGHT = 150;
        ReadFile(d.file("cm.jpg"), b, p, aborted);
        EXPECT_FALSE(aborted);
        EXPECT_EQ(p.DPIX, 299);
        EXPECT_EQ(p.DPIY, 299);
        EXPECT_EQ(p.JPEG_SCALE_USED, 8);
        EXPECT_EQ(p.JPEG_ORIGINALWIDTH, 1600);
        ASSERT_EQ(b.GetWidth(), 200);
        ASSERT_EQ(jpegtest::Run("djpeg -dct int -scale 1/8 -ppm " + d.file("big.jpg") + " > " + d.file("s8.ppm")), 0);
        EXPECT_EQ(jpegtest::PixelsOf(b), jpegtest::ReadPnm(d.file("s8.ppm")).Data);
    }
    {
        TKXBitmap b;
        TIOParamsVals p;
        p.JPEG_SCALE = ioJPEG_AUTOCALC;
        p.WIDTH = 300;
        p.HEIGHT = 150;
        ReadFile(d.file("big.jpg"), b, p, aborted);
        EXPECT_EQ(p.JPEG_SCALE_USED, 4);
        EXPECT_EQ(b.GetWidth(), 400);
    }
    {
        // A preview fills the parameters and leaves the image alone.
        TKXBitmap b(3, 3, kx24RGB);
        TIOParamsVals p;
        p.JPEG_SCALE = ioJPEG_HALF;
        ReadFile(d.file("big.jpg"), b, p, aborted, true);
        EXPECT_FALSE(aborted);
        EXPECT_EQ(p.WIDTH, 800);
        EXPECT_EQ(p.HEIGHT, 600);
        EXPECT_EQ(b.GetWidth(), 3);
    }
}

TEST(JpegRead, JunkBeforeTheStartAndCmykInversion)
{
    TempDir d;
    jpegtest::WritePnm(d.file("in.ppm"), jpegtest::TestPicture(40, 30));
    ASSERT_EQ(jpegtest::Run("cjpeg " + d.file("in.ppm") + " > " + d.file("a.jpg")), 0);
    const std::string jpg = kxtest::ReadFileBytes(d.file("a.jpg"));
    for (int junk : {30, 99, 100}) {
        kxtest::WriteFileBytes(d.file("j.jpg"), std::string(static_cast<size_t>(junk), 'x') + jpg);
        TKXBitmap b;
        TIOParamsVals p;
        bool aborted = false;
        ReadFile(d.file("j.jpg"), b, p, aborted);
        EXPECT_EQ(aborted, junk >= 100) << junk;
    }
    // An Adobe CMYK file: with InvertCMYK every sample of every pixel (the last of each row
    // too) is inverted before the conversion.
    Py("from PIL import Image; Image.open(\"" + d.file("in.ppm") + "\").convert(\"CMYK\").save(\"" +
       d.file("cmyk.jpg") + "\", quality=95)");
    TKXBitmap native, inverted;
    TIOParamsVals pn, pi;
    pn.ISNATIVEPIXELFORMAT = true;
    bool aborted = true;
    ReadFile(d.file("cmyk.jpg"), native, pn, aborted);
    ASSERT_FALSE(aborted);
    ASSERT_EQ(native.GetPixelFormat(), kxCMYK);
    EXPECT_EQ(pn.JPEG_COLORSPACE, ioJPEG_CMYK);
    ReadFile(d.file("cmyk.jpg"), inverted, pi, aborted, false, true);
    ASSERT_EQ(inverted.GetPixelFormat(), kx24RGB);
    for (int y = 0; y < 30; ++y)
        for (int x : {0, 17, 39}) {
            const uint8_t* c = native.GetScanLine(y) + x * 4;
            const TRGB want = Kestrixio::KXCMYK2RGB(TCMYK{static_cast<uint8_t>(255 - c[0]), static_cast<uint8_t>(255 - c[1]),
                                                          static_cast<uint8_t>(255 - c[2]), static_cast<uint8_t>(255 - c[3])});
            const uint8_t* g = inverted.GetScanLine(y) + x * 3;
            ASSERT_EQ(g[0], want.b) << x << "," << y;
            ASSERT_EQ(g[1], want.g);
            ASSERT_EQ(g[2], want.r);
        }
}

TEST(JpegWriteInterop, QualityDensityAndProgressionMatchLibjpeg)
{
    TempDir d;
    const Pnm pic = jpegtest::TestPicture(64, 48);
    jpegtest::WritePnm(d.file("in.ppm"), pic);
    TKXBitmap b;
    jpegtest::FillFrom(b, pic);
    for (int q : {25, 50, 75, 90, 100}) {
        TIOParamsVals p;
        p.JPEG_QUALITY = q;
        p.SetDpiX(300);
        p.SetDpiY(300);
        p.JPEG_COLORSPACE = ioJPEG_YCbCr;
        p.JPEG_PROGRESSIVE = q == 90;
        const std::string ours = d.file("q" + std::to_string(q) + ".jpg"), ref = d.file("r.jpg");
        WriteFile(ours, b, p);
        ASSERT_EQ(jpegtest::Run("cjpeg -quality " + std::to_string(q) + " " + d.file("in.ppm") + " > " + ref), 0);
        const std::string script = "from PIL import Image; a = Image.open(\"" + ours + "\"); b = Image.open(\"" + ref +
                                   "\"); print(a.quantization == b.quantization, a.info.get(\"dpi\"), "
                                   "bool(a.info.get(\"progressive\")))";
        const std::string out = Py(script);
        EXPECT_EQ(out, std::string("True (300, 300) ") + (q == 90 ? "True" : "False") + "\n") << q;
        TFileStream f(ours, fmOpenRead);
        EXPECT_EQ(KXGetJpegQuality(&f), (std::vector<int>{q, q})) << q;
        std::string err;
        EXPECT_EQ(jpegtest::Run("djpeg " + ours + " 2>&1 >/dev/null", &err), 0);
        EXPECT_EQ(err, "") << q;
        EXPECT_EQ(jpegtest::Run("jpegtran -copy all " + ours + " 2>&1 >/dev/null", &err), 0);
        EXPECT_EQ(err, "") << q;
    }
    // A 1-bit image is written from a 24-bit copy; the caller's image keeps its format.
    TKXBitmap mono(16, 8, kx1g);
    TIOParamsVals p;
    p.JPEG_QUALITY = 80;
    p.JPEG_COLORSPACE = ioJPEG_GRAYLEV;
    WriteFile(d.file("mono.jpg"), mono, p);
    EXPECT_EQ(mono.GetPixelFormat(), kx1g);
    EXPECT_EQ(Py("from PIL import Image; print(Image.open(\"" + d.file("mono.jpg") + "\").mode)"), "L\n");
}

// A memory stream is written in its own block, in chunks: the bytes are those a file gets,
// after what the stream held before the position, and the position ends after them.
TEST(JpegWrite, MemoryStreamsGetTheBytesAFileGets)
{
    TempDir d;
    auto noise = jpegtest::TestPicture(400, 300);
    for (size_t i = 0; i < noise.Data.size(); ++i)
        noise.Data[i] = static_cast<uint8_t>(noise.Data[i] ^ (i * 2654435761u >> 13));
    TKXBitmap b;
    jpegtest::FillFrom(b, noise);
    TIOParamsVals p;
    p.JPEG_QUALITY = 100;
    WriteFile(d.file("f.jpg"), b, p);
    const std::string file = kxtest::ReadFileBytes(d.file("f.jpg"));
    ASSERT_GT(file.size(), 200000u);  // several chunks
    for (int64_t at : {0, 3, 7}) {
        TMemoryStream m;
        m.WriteBuffer("abcde", 5);
        m.SetPosition(at);
        std::atomic<bool> abort{false};
        TProgressRec pr;
        pr.Aborting = &abort;
        WriteJPegStream(&m, &b, p, pr);
        EXPECT_FALSE(abort);
        EXPECT_EQ(m.GetPosition(), at + static_cast<int64_t>(file.size()));
        const std::string head = at <= 5 ? std::string("abcde", static_cast<size_t>(at)) : std::string("abcde\0\0", 7);
        EXPECT_EQ(std::string(static_cast<const char*>(m.Memory()), static_cast<size_t>(m.GetSize())), head + file) << at;
    }
}

TEST(JpegMarkersInterop, ReadKeepsTheFilesMarkersAndWritingPutsThemBackAfterJfif)
{
    TempDir d;
    jpegtest::WritePnm(d.file("in.ppm"), jpegtest::TestPicture(32, 32));
    ASSERT_EQ(jpegtest::Run("cjpeg " + d.file("in.ppm") + " > " + d.file("a.jpg")), 0);
    ASSERT_EQ(jpegtest::Run("wrjpgcom -comment hello " + d.file("a.jpg") + " > " + d.file("b.jpg")), 0);
    // An IPTC segment, injected by our own routine.
    TKXIPTCInfoList iptc;
    iptc.AddStringItem(2, 120, "abc");
    {
        TFileStream src(d.file("b.jpg"), fmOpenRead);
        TFileStream dst(d.file("c.jpg"), fmCreate);
        std::atomic<bool> abort{false};
        TProgressRec pr;
        pr.Aborting = &abort;
        EXPECT_TRUE(KXJpegInjectIPTC(&src, &dst, &iptc, pr));
    }
    // Injection changes no pixel.
    std::string a, c;
    jpegtest::Run("djpeg " + d.file("b.jpg") + " | md5sum", &a);
    jpegtest::Run("djpeg " + d.file("c.jpg") + " | md5sum", &c);
    EXPECT_EQ(a, c);
    EXPECT_EQ(Py("from PIL import Image, IptcImagePlugin; print(IptcImagePlugin.getiptcinfo(Image.open(\"" +
                 d.file("c.jpg") + "\")))"),
              "{(2, 120): b'abc'}\n");

    TKXBitmap b;
    TIOParamsVals p;
    bool aborted = true;
    ReadFile(d.file("c.jpg"), b, p, aborted);
    ASSERT_FALSE(aborted);
    ASSERT_EQ(p.JPEG_MARKERLIST.GetCount(), 2);  // APP13 after APP0, then COM; the JFIF APP0 is not kept
    EXPECT_EQ(p.JPEG_MARKERLIST.GetMarkerType(0), 0xED);
    EXPECT_EQ(p.JPEG_MARKERLIST.GetMarkerType(1), 0xFE);
    EXPECT_EQ(p.IPTC_INFO.GetCount(), 1);
    EXPECT_EQ(p.IPTC_INFO.GetStrings(0), "abc");
    // An APP14 in the list is never written: the library writes its own markers.
    const uint8_t adobe[12] = {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 1};
    p.JPEG_MARKERLIST.AddMarker(0xEE, adobe, sizeof adobe);
    p.JPEG_QUALITY = 80;
    p.JPEG_COLORSPACE = ioJPEG_YCbCr;
    WriteFile(d.file("out.jpg"), b, p);
    EXPECT_EQ(Py("from PIL import Image; print([m for m, _ in Image.open(\"" + d.file("out.jpg") + "\").applist])"),
              "['APP0', 'APP13', 'COM']\n");
}

TEST(JpegMarkers, IptcPlacementAndLength)
{
    TempDir d;
    jpegtest::WritePnm(d.file("in.ppm"), jpegtest::TestPicture(16, 16));
    ASSERT_EQ(jpegtest::Run("cjpeg " + d.file("in.ppm") + " > " + d.file("a.jpg")), 0);
    std::string jpg = kxtest::ReadFileBytes(d.file("a.jpg"));
    // Without APP0: put an APP1 and two more in place of the JFIF segment.
    const int app0Len = (static_cast<uint8_t>(jpg[4]) << 8) | static_cast<uint8_t>(jpg[5]);
    const std::string app1a = std::string("\xFF\xE1\x00\x06", 4) + "Exif", app1b = std::string("\xFF\xE1\x00\x04", 4) + "xm";
    const std::string oldIptc = std::string("\xFF\xED\x00\x05", 4) + "old";
    const std::string noApp0 = jpg.substr(0, 2) + app1a + oldIptc + app1b + jpg.substr(static_cast<size_t>(4 + app0Len));
    TKXIPTCInfoList iptc;
    iptc.AddStringItem(2, 120, "abc");
    std::atomic<bool> abort{false};
    TProgressRec pr;
    pr.Aborting = &abort;
    TMemoryStream src, dst;
    src.Write(noApp0.data(), static_cast<int64_t>(noApp0.size()));
    src.SetPosition(0);
    ASSERT_TRUE(KXJpegInjectIPTC(&src, &dst, &iptc, pr));
    const std::string out(static_cast<const char*>(dst.Memory()), static_cast<size_t>(dst.GetSize()));
    // SOI, the first APP1, the new APP13 at once; the old APP13 and the second APP1 gone.
    EXPECT_EQ(out.substr(0, 2 + app1a.size()), noApp0.substr(0, 2 + app1a.size()));
    EXPECT_EQ(out.substr(2 + app1a.size(), 2), "\xFF\xED");
    EXPECT_EQ(out.find("old"), std::string::npos);
    EXPECT_EQ(out.find("xm"), std::string::npos);
    // Without APP0 or APP1 nothing triggers the segment: copied unchanged, false.
    const std::string bare = jpg.substr(0, 2) + jpg.substr(static_cast<size_t>(4 + app0Len));
    TMemoryStream s2, d2;
    s2.Write(bare.data(), static_cast<int64_t>(bare.size()));
    s2.SetPosition(0);
    EXPECT_FALSE(KXJpegInjectIPTC(&s2, &d2, &iptc, pr));
    EXPECT_EQ(std::string(static_cast<const char*>(d2.Memory()), static_cast<size_t>(d2.GetSize())), bare);
    // The length ends with FF D9, whatever follows; the position is kept.
    const std::string trailing = jpg + "trailing bytes";
    TMemoryStream s3;
    s3.Write(trailing.data(), static_cast<int64_t>(trailing.size()));
    s3.SetPosition(0);
    EXPECT_EQ(KXGetJpegLength(&s3), static_cast<int64_t>(jpg.size()));
    EXPECT_EQ(s3.GetPosition(), 0);
    // All-ones tables read as quality 100; no DQT gives nothing.
    TMemoryStream none;
    none.Write("\xFF\xD8\xFF\xD9", 4);
    none.SetPosition(0);
    EXPECT_TRUE(KXGetJpegQuality(&none).empty());
}

TEST(JpegIcc, ChunksJoinInSequenceOrder)
{
    // Two chunks stored out of order and a broken one between them.
    auto app2 = [](int Seq, int Count, const std::string& Data) {
        const std::string payload = std::string("ICC_PROFILE\0", 12) + char(Seq) + char(Count) + Data;
        const int len = static_cast<int>(payload.size()) + 2;
        return std::string("\xFF\xE2", 2) + char(len >> 8) + char(len & 255) + payload;
    };
    const std::string data = std::string("\xFF\xD8", 2) + app2(2, 2, "WORLD") + app2(7, 2, "BAD!!") +
                             app2(1, 2, "HELLO") + std::string("\xFF\xD9", 2);
    TMemoryStream s;
    s.Write(data.data(), static_cast<int64_t>(data.size()));
    s.SetPosition(0);
    TIOParamsVals p;
    KXGetJpegICC(&s, p);
    EXPECT_EQ(s.GetPosition(), 0);
    ASSERT_TRUE(p.HasInputICC());
    TMemoryStream raw;
    p.GetInputICC()->SaveToStream(&raw, true);
    EXPECT_EQ(std::string(static_cast<const char*>(raw.Memory()), static_cast<size_t>(raw.GetSize())),
              "HELLOWORLD");
}

TEST(JpegMessages, TextsByLibraryCode)
{
    EXPECT_EQ(KXJpegMessageText(-1), "Corrupted");
    EXPECT_EQ(KXJpegMessageText(100000), "Corrupted");
    EXPECT_EQ(KXJpegMessageText(0), "Bogus message code ?");
    EXPECT_EQ(KXJpegMessageText(JERR_NO_SOI), "Not a JPEG file: starts with ?");
}
