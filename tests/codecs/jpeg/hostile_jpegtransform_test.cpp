// Lossless transforms on damaged and hostile input: they flag, never crash, overread or
// allocate what a header merely claims, and write nothing when the failure comes first.
#include <gtest/gtest.h>

#include <chrono>

#include "codecs/codec_support.h"
#include "jpeg_support.h"
#include "jpegtransform_support.h"
#include "test_support.h"

using namespace Jpegfilt;
using jpegtest::Xform;

namespace {

std::string MakeJpeg(const std::string& Options, int W, int H)
{
    kxtest::TempDir d;
    jpegtest::WritePnm(d.file("in.ppm"), jpegtest::TestPicture(W, H));
    EXPECT_EQ(jpegtest::Run("cjpeg " + Options + " " + d.file("in.ppm") + " > " + d.file("a.jpg")), 0);
    return kxtest::ReadFileBytes(d.file("a.jpg"));
}

// The bytes of the first scan: its SOS segment and entropy data up to the next marker.
std::string FirstScan(const std::string& Jpg)
{
    const size_t sos = Jpg.find("\xFF\xDA");
    if (sos == std::string::npos)
        return "";
    const size_t len = static_cast<uint8_t>(Jpg[sos + 2]) << 8 | static_cast<uint8_t>(Jpg[sos + 3]);
    size_t i = sos + 2 + len;
    while (i + 1 < Jpg.size()) {
        const auto next = static_cast<uint8_t>(Jpg[i + 1]);
        if (static_cast<uint8_t>(Jpg[i]) == 0xFF && next != 0 && !(next >= 0xD0 && next <= 0xD7))
            break;
        ++i;
    }
    return Jpg.substr(sos, i - sos);
}

}  // namespace

TEST(JpegTransformHostile, EveryPrefixAbortsWithoutCrashing)
{
    for (const char* options : {"-quality 80", "-progressive -sample 2x2"}) {
        const std::string jpg = MakeJpeg(options, 40, 24);
        for (TKXJpegTransform t : {jtRotate90, jtCut}) {
            for (size_t n = 0; n < jpg.size(); ++n) {
                // A source cut before its end of image is not transformed.
                ASSERT_TRUE(Xform(jpg.substr(0, n), t, false, jcCopyAll, {3, 3, 30, 20}).Aborted) << n;
            }
            EXPECT_FALSE(Xform(jpg, t, false, jcCopyAll, {3, 3, 30, 20}).Aborted);
        }
    }
}

TEST(JpegTransformHostile, RequestsThatCannotBeMetWriteNothing)
{
    const std::string jpg = MakeJpeg("-quality 60", 64, 48);
    const struct {
        const char* Name;
        std::string In;
        TKXJpegTransform T;
        TRect R;
    } cases[] = {
        {"no start of image", std::string(200, 'x') + jpg, jtRotate90, {}},
        {"empty", "", jtRotate90, {}},
        {"crop right of the picture", jpg, jtCut, {64, 0, 100, 10}},
        {"crop above the picture", jpg, jtCut, {0, -50, 10, -1}},
        {"crop upside down", jpg, jtCut, {30, 30, 10, 10}},
        {"transform code 9", jpg, static_cast<TKXJpegTransform>(9), {}},
    };
    for (const auto& k : cases) {
        const jpegtest::XformResult r = Xform(k.In, k.T, false, jcCopyAll, k.R);
        EXPECT_TRUE(r.Aborted) << k.Name;
        EXPECT_TRUE(r.Bytes.empty()) << k.Name;
    }
    // A rectangle reaching outside on the left and top is clipped to the picture.
    const jpegtest::XformResult clipped = Xform(jpg, jtCut, false, jcCopyNone, {-20, -20, 20, 20});
    ASSERT_FALSE(clipped.Aborted);
    const jpegtest::Coefs c = jpegtest::ReadCoefs(clipped.Bytes);
    EXPECT_EQ(c.W, 32);
    EXPECT_EQ(c.H, 32);
}

TEST(JpegTransformHostile, HugeHeaderAndEndlessScansAreRefusedUpFront)
{
    // 60000 x 60000 declared by a 16 x 16 file: refused before its coefficients are read.
    std::string huge = MakeJpeg("-quality 50", 16, 16);
    const size_t sof = huge.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    huge[sof + 5] = '\xEA', huge[sof + 6] = '\x60', huge[sof + 7] = '\xEA', huge[sof + 8] = '\x60';
    for (TKXJpegTransform t : {jtNone, jtRotate90, jtCut}) {
        const jpegtest::XformResult r = Xform(huge, t, false, jcCopyNone, {0, 0, 10, 10});
        EXPECT_TRUE(r.Aborted);
        EXPECT_TRUE(r.Bytes.empty());
    }

    // A progressive file whose first scan comes 2,000 times.
    const std::string prog = MakeJpeg("-progressive -grayscale", 16, 16);
    const std::string scan = FirstScan(prog);
    ASSERT_FALSE(scan.empty());
    const size_t at = prog.find(scan);
    std::string endless = prog.substr(0, at);
    for (int i = 0; i < 2000; ++i)
        endless += scan;
    endless += prog.substr(at + scan.size());
    const auto start = std::chrono::steady_clock::now();
    const jpegtest::XformResult r = Xform(endless, jtRotate180);
    EXPECT_TRUE(r.Aborted);
    EXPECT_TRUE(r.Bytes.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // A thousand scans are still taken.
    std::string many = prog.substr(0, at);
    for (int i = 0; i < 900; ++i)
        many += scan;
    many += prog.substr(at + scan.size());
    EXPECT_FALSE(Xform(many, jtRotate180).Aborted);
}

TEST(JpegTransformHostile, ShortWritesScrambledDataAndAnEarlierAbort)
{
    const std::string jpg = MakeJpeg("-quality 90", 200, 160);
    {
        TMemoryStream src;
        kxcodectest::SetBytes(src, jpg);
        kxcodectest::TLimitedStream dst(100);
        std::atomic<bool> abort{false};
        TProgressRec pr;
        pr.Aborting = &abort;
        KXJpegLosslessTransform(&src, &dst, pr, jtRotate90, false, jcCopyNone, {});
        EXPECT_TRUE(abort);
    }
    {
        // Already aborted: nothing happens.
        TMemoryStream src, dst;
        kxcodectest::SetBytes(src, jpg);
        std::atomic<bool> abort{true};
        TProgressRec pr;
        pr.Aborting = &abort;
        KXJpegLosslessTransform(&src, &dst, pr, jtRotate90, false, jcCopyNone, {});
        EXPECT_EQ(dst.GetSize(), 0);
    }
    {
        std::atomic<bool> abort{false};
        TProgressRec pr;
        pr.Aborting = &abort;
        TMemoryStream s;
        KXJpegLosslessTransform(nullptr, &s, pr, jtNone, false, jcCopyNone, {});
        KXJpegLosslessTransform(&s, nullptr, pr, jtNone, false, jcCopyNone, {});
        EXPECT_TRUE(abort);
    }
    // Scrambled entropy data, markers and sampling factors: any outcome but a crash.
    const std::string good = MakeJpeg("-quality 75 -sample 2x1", 64, 48);
    uint32_t s = 7;
    for (int round = 0; round < 300; ++round) {
        std::string bad = good;
        for (int k = 0; k < 3; ++k) {
            s = s * 1664525u + 1013904223u;
            bad[2 + (s >> 8) % (bad.size() - 2)] = static_cast<char>(s >> 24);
        }
        Xform(bad, static_cast<TKXJpegTransform>(round % 9), round % 5 == 0, jcCopyAll, {5, 5, 50, 40});
    }
}
