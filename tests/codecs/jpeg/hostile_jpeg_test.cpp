// The JPEG codec on damaged and hostile input: it flags, never crashes or overreads.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "codecs/embeddedjpeg.h"
#include "codecs/jpeg/jpeg.h"
#include "core/bitmap.h"
#include "core/iptclist.h"
#include "codecs/ioparams.h"
#include "jpeg_support.h"
#include "platform/stream.h"
#include "test_support.h"

using namespace Jpegfilt;

namespace {

struct Outcome {
    bool Aborted;
    int W, H;
    int Warnings;
    int64_t Rows;  // the rows the reader said it wrote; -1: it said none
};

// What a read is given and leaves: the stream of its bytes, the picture, the parameters, and
// a progress record with its abort flag and the rows it tells.
struct TJpegTrial {
    TMemoryStream Stream;
    TKXBitmap Bitmap;
    TIOParamsVals Params;
    std::atomic<bool> Abort{false};
    std::atomic<int64_t> Rows{-1};
    TProgressRec Progress;

    explicit TJpegTrial(const std::string& Bytes)
    {
        if (!Bytes.empty())
            Stream.Write(Bytes.data(), static_cast<int64_t>(Bytes.size()));
        Stream.SetPosition(0);
        Progress.Aborting = &Abort;
        Progress.RowsWritten = &Rows;
    }
};

Outcome Read(const std::string& Bytes, bool Preview = false)
{
    TJpegTrial r(Bytes);
    ReadJPegStream(&r.Stream, nullptr, &r.Bitmap, r.Params, r.Progress, Preview, false, true, false, true);
    return {r.Abort.load(), r.Bitmap.GetWidth(), r.Bitmap.GetHeight(), r.Params.JPEG_WARNINGTOT, r.Rows.load()};
}

}  // namespace

TEST(JpegHostile, EveryPrefixOfABaselineAndAProgressiveFile)
{
    for (const char* options : {"-quality 80", "-progressive -sample 1x1"}) {
        const std::string jpg = jpegtest::CjpegFile(options);
        for (size_t n = 0; n <= jpg.size(); ++n) {
            const Outcome o = Read(jpg.substr(0, n));
            // An image is whole-sized or absent (the rows its reader tells are checked with
            // the other readers', in HostileRowsTold).
            if (o.W > 0) {
                ASSERT_EQ(o.W, 48) << n;
                EXPECT_EQ(o.H, 40) << n;
            }
        }
        EXPECT_FALSE(Read(jpg).Aborted);
    }
}

TEST(JpegHostile, TruncatedScanGivesAWholeImageWithAWarning)
{
    const std::string jpg = jpegtest::CjpegFile("-quality 90", 200, 160);
    const Outcome o = Read(jpg.substr(0, jpg.size() * 6 / 10));
    EXPECT_FALSE(o.Aborted);
    EXPECT_EQ(o.W, 200);
    EXPECT_EQ(o.H, 160);
    EXPECT_GE(o.Warnings, 1);
}

// A JPEG file cut in its headers is refused as cut short; the same data held inside another
// format's file (a TIFF strip) are flagged without a reason, which that file's reader gives.
// The rows a JPEG file's reader writes are told; those of JPEG data held inside another
// format's file are the holding reader's to tell (they may be a strip's).
TEST(JpegHostile, EmbeddedDataLeaveTheReasonAndTheRowsToTheHoldingReader)
{
    const std::string whole = jpegtest::CjpegFile("-quality 80");
    for (const bool embedded : {false, true}) {
        SCOPED_TRACE(embedded);
        TJpegTrial r(whole);
        if (embedded)
            Kestrixio::KXEmbeddedJpeg.Read(&r.Stream, nullptr, &r.Bitmap, r.Params, r.Progress, false, false, false);
        else
            ReadJPegStream(&r.Stream, nullptr, &r.Bitmap, r.Params, r.Progress, false, false, false, false, false);
        EXPECT_FALSE(r.Abort);
        EXPECT_EQ(r.Bitmap.GetHeight(), 40);
        EXPECT_EQ(r.Rows, embedded ? -1 : 40);
        EXPECT_EQ(r.Progress.RowsWritten, &r.Rows);  // the holder's own is put back
    }
    const std::string cut = jpegtest::CjpegFile("-quality 80").substr(0, 30);
    for (const bool embedded : {false, true}) {
        SCOPED_TRACE(embedded);
        TMemoryStream s;
        s.Write(cut.data(), static_cast<int64_t>(cut.size()));
        s.SetPosition(0);
        TKXBitmap b;
        TIOParamsVals p;
        std::atomic<bool> abort{false};
        std::vector<std::string> said;
        TProgressRec pr;
        pr.Aborting = &abort;
        pr.OnRefuse = [&](const std::string& Why) { said.push_back(Why); };
        if (embedded) {
            ASSERT_TRUE(Kestrixio::KXEmbeddedJpeg.Read);
            Kestrixio::KXEmbeddedJpeg.Read(&s, nullptr, &b, p, pr, false, false, false);
        } else {
            ReadJPegStream(&s, nullptr, &b, p, pr, false, false, false, false, false);
        }
        EXPECT_TRUE(abort);
        EXPECT_EQ(said, embedded ? std::vector<std::string>{} : std::vector<std::string>{"it is cut short"});
        EXPECT_TRUE(pr.OnRefuse);  // the holder's own is put back
    }
}

TEST(JpegHostile, EmptyHugeAndCorruptInputs)
{
    EXPECT_TRUE(Read("").Aborted);
    EXPECT_TRUE(Read(std::string(300, '\xFF')).Aborted);
    // A small file declaring 60000 x 60000: refused before anything that size is made.
    std::string jpg = jpegtest::CjpegFile("-quality 50", 16, 16);
    const size_t sof = jpg.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    jpg[sof + 5] = '\xEA', jpg[sof + 6] = '\x60', jpg[sof + 7] = '\xEA', jpg[sof + 8] = '\x60';
    const Outcome huge = Read(jpg);
    EXPECT_TRUE(huge.Aborted);
    EXPECT_EQ(huge.W, 0);
    // The preview still reports the declared size.
    EXPECT_FALSE(Read(jpg, true).Aborted);
    // Scrambled entropy data and markers: any outcome but a crash.
    const std::string good = jpegtest::CjpegFile("-quality 75", 64, 48);
    uint32_t s = 99;
    for (int round = 0; round < 200; ++round) {
        std::string bad = good;
        for (int k = 0; k < 4; ++k) {
            s = s * 1664525u + 1013904223u;
            bad[2 + (s >> 8) % (bad.size() - 2)] = static_cast<char>(s >> 24);
        }
        Read(bad);
    }
}

// A real 16 x 16 file whose frame says 16384 x 16384 (within the pixel limit): Huffman
// coding spends at least a bit on each 8 x 8 block, so its few hundred bytes could not
// code a 32nd of the frame, baseline or progressive, and nothing is allocated. Arithmetic
// coding spends far less on a flat block: a flat 2048 x 2048 picture takes about a hundred
// bytes and is read whole.
TEST(JpegHostile, FramesTheirDataCannotFill)
{
    for (const char* options : {"-quality 75", "-progressive", "-optimize -grayscale"}) {
        SCOPED_TRACE(options);
        std::string jpg = jpegtest::CjpegFile(options, 16, 16);
        const size_t sof = jpg.find(options[1] == 'p' ? "\xFF\xC2" : "\xFF\xC0");
        ASSERT_NE(sof, std::string::npos);
        jpg[sof + 5] = '\x40', jpg[sof + 6] = '\0', jpg[sof + 7] = '\x40', jpg[sof + 8] = '\0';
        const Outcome o = Read(jpg);
        EXPECT_TRUE(o.Aborted);
        EXPECT_EQ(o.W, 0);
        EXPECT_FALSE(Read(jpg, true).Aborted);  // a preview reads the header alone
    }
    kxtest::TempDir d;
    jpegtest::Pnm flat;
    flat.W = flat.H = 2048;
    flat.Channels = 1;
    flat.Data.assign(size_t(2048) * 2048, 90);
    jpegtest::WritePnm(d.file("flat.pgm"), flat);
    ASSERT_EQ(jpegtest::Run("cjpeg -arithmetic " + d.file("flat.pgm") + " > " + d.file("a.jpg")), 0);
    const std::string arithmetic = kxtest::ReadFileBytes(d.file("a.jpg"));
    ASSERT_LT(arithmetic.size(), size_t(2048) * 2048 / 64 / 8 / 32);  // under a bit for each 32 blocks
    const Outcome o = Read(arithmetic);
    EXPECT_FALSE(o.Aborted);
    EXPECT_EQ(o.W, 2048);
    EXPECT_EQ(o.H, 2048);
}

// Files whose rows the reader does not convert: component counts libjpeg cannot name
// (2 and 6, colour space "unknown"), and YCCK asked for as stored. Each is refused before
// the library writes a row: the abort flag is set and the image keeps its picture. A
// 6-component row is twice as wide as ours, so under a memory checker this also shows
// that no byte is written past the image.
TEST(JpegHostile, RowsWeDoNotConvertAreRefusedAndTheImageKept)
{
    const struct {
        const char* Name;
        int Components;
        J_COLOR_SPACE In, File;
        bool AsStored;  // NoColorConversion
    } cases[] = {
        {"jpeg_two_components", 2, JCS_UNKNOWN, JCS_UNKNOWN, false},
        {"jpeg_six_components", 6, JCS_UNKNOWN, JCS_UNKNOWN, false},
        {"jpeg_ycck_as_stored", 4, JCS_CMYK, JCS_YCCK, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string jpg = jpegtest::LibjpegFile(40, 9, c.Components, c.In, c.File);
        for (bool preview : {false, true}) {
            for (bool native : {false, true}) {
                TMemoryStream s;
                s.Write(jpg.data(), static_cast<int64_t>(jpg.size()));
                s.SetPosition(0);
                TKXBitmap b(5, 3, kx24RGB);
                for (int x = 0; x < 5; ++x)
                    b.SetPixels_kx24RGB(x, 1, TRGB{uint8_t(x), 7, 9});
                TIOParamsVals p;
                p.ISNATIVEPIXELFORMAT = native;
                std::atomic<bool> abort{false};
                TProgressRec pr;
                pr.Aborting = &abort;
                ReadJPegStream(&s, nullptr, &b, p, pr, preview, c.AsStored, true, false, true);
                if (preview && c.AsStored) {
                    EXPECT_FALSE(abort);  // a preview writes no rows
                } else {
                    EXPECT_TRUE(abort);
                }
                const bool kept = b.GetWidth() == 5 && b.GetHeight() == 3 && b.GetPixelFormat() == kx24RGB;
                EXPECT_TRUE(kept) << b.GetWidth() << " x " << b.GetHeight();
                for (int x = 0; kept && x < 5; ++x)
                    EXPECT_TRUE(b.GetPixels_kx24RGB(x, 1) == (TRGB{uint8_t(x), 7, 9}));
            }
        }
    }
    // The same YCCK file converted as usual reads whole.
    const Outcome ycck = Read(jpegtest::LibjpegFile(40, 9, 4, JCS_CMYK, JCS_YCCK));
    EXPECT_FALSE(ycck.Aborted);
    EXPECT_EQ(ycck.W, 40);
}

TEST(JpegHostile, BadIccChunksAreSkipped)
{
    auto app2 = [](int Seq, int Count, const std::string& Data, int LenAdjust = 0) {
        const std::string payload = std::string("ICC_PROFILE\0", 12) + char(Seq) + char(Count) + Data;
        const int len = static_cast<int>(payload.size()) + 2 + LenAdjust;
        return std::string("\xFF\xE2", 2) + char(len >> 8) + char(len & 255) + payload;
    };
    const std::string data = std::string("\xFF\xD8", 2) + app2(0, 1, "zero") + app2(3, 2, "over") +
                             app2(1, 0, "none") + app2(1, 1, "") + app2(1, 1, "cut", 40);
    TMemoryStream s;
    s.Write(data.data(), static_cast<int64_t>(data.size()));
    s.SetPosition(0);
    TIOParamsVals p;
    KXGetJpegICC(&s, p);
    EXPECT_FALSE(p.HasInputICC());
    EXPECT_EQ(s.GetPosition(), 0);
}

TEST(JpegHostile, WriterFlagsWhatCannotBeWritten)
{
    TIOParamsVals p;
    p.JPEG_QUALITY = 80;
    std::atomic<bool> abort{false};
    TProgressRec pr;
    pr.Aborting = &abort;
    TMemoryStream s;
    TKXBitmap empty;
    WriteJPegStream(&s, &empty, p, pr);
    EXPECT_TRUE(abort);
    EXPECT_EQ(s.GetSize(), 0);
    abort = false;
    TKXBitmap wide(70000, 1, kx24RGB);
    EXPECT_THROW(WriteJPegStream(&s, &wide, p, pr), EKXJpegException);
    EXPECT_TRUE(abort);
}

TEST(JpegHostile, MarkerToolsOnDamagedStreams)
{
    const std::string jpg = jpegtest::CjpegFile("-quality 60", 16, 16);
    for (size_t n = 0; n <= jpg.size(); n += 7) {
        TMemoryStream s;
        s.Write(jpg.data(), static_cast<int64_t>(n));
        s.SetPosition(0);
        EXPECT_LE(KXGetJpegLength(&s), static_cast<int64_t>(n));
        s.SetPosition(0);
        EXPECT_LE(KXGetJpegQuality(&s).size(), 15u);
        s.SetPosition(0);
        TMemoryStream out;
        std::atomic<bool> abort{false};
        TProgressRec pr;
        pr.Aborting = &abort;
        TKXIPTCInfoList none;
        KXJpegInjectIPTC(&s, &out, &none, pr);
    }
    // A segment length below 2 ends the scans.
    const std::string bad = std::string("\xFF\xD8\xFF\xE0\x00\x01", 6) + std::string(20, 'x');
    TMemoryStream s;
    s.Write(bad.data(), static_cast<int64_t>(bad.size()));
    s.SetPosition(0);
    TMemoryStream out;
    std::atomic<bool> abort{false};
    TProgressRec pr;
    pr.Aborting = &abort;
    TKXIPTCInfoList one;
    one.AddStringItem(2, 120, "x");
    EXPECT_FALSE(KXJpegInjectIPTC(&s, &out, &one, pr));
    // An IPTC block too big for one segment is refused before anything is written.
    TKXIPTCInfoList big;
    big.AddStringItem(2, 120, std::string(70000, 'a'));
    s.SetPosition(0);
    TMemoryStream out2;
    EXPECT_FALSE(KXJpegInjectIPTC(&s, &out2, &big, pr));
    EXPECT_EQ(out2.GetSize(), 0);
}
