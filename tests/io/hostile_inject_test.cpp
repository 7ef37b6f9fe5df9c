// IPTC injection fed damaged JPEG data: cut at every length, lengths past the end, bad
// markers. The injector refuses such input; a file stays as it was, a stream output stays
// empty, and nothing reads or writes outside its buffers.
#include <gtest/gtest.h>

#include <string>

#include "codecs/ioparams.h"
#include "io/kestrixio.h"
#include "platform/stream.h"
#include "test_support.h"

using kxtest::TempDir;

namespace {

// A small complete JPEG written by libjpeg's cjpeg.
std::string SmallJpeg(const TempDir& D)
{
    std::string ppm = "P6\n8 8\n255\n";
    for (int i = 0; i < 64; ++i)
        ppm += std::string{static_cast<char>(i * 4), static_cast<char>(255 - i * 4), static_cast<char>(i)};
    kxtest::WriteFileBytes(D.file("in.ppm"), ppm);
    EXPECT_EQ(kxtest::RunCommand("cjpeg " + D.file("in.ppm") + " > " + D.file("in.jpg")), 0);
    return kxtest::ReadFileBytes(D.file("in.jpg"));
}

bool InjectStream(TKestrixIO& IO, const std::string& Data, std::string& Out)
{
    TMemoryStream in, out;
    in.Write(Data.data(), static_cast<int64_t>(Data.size()));
    in.SetPosition(0);
    const bool ok = IO.InjectJpegIPTCStream(&in, &out);
    Out.assign(static_cast<const char*>(out.Memory()), static_cast<size_t>(out.GetSize()));
    return ok;
}

}  // namespace

TEST(HostileInjectJpegIPTC, EveryCutOfAJpegIsRefused)
{
    TempDir d;
    const std::string jpg = SmallJpeg(d);
    ASSERT_GT(jpg.size(), 100u);
    TKestrixIO io;
    io.GetParams()->IPTC_INFO.AddStringItem(2, 120, "caption");
    std::string out;
    ASSERT_TRUE(InjectStream(io, jpg, out));
    // Every cut loses the end-of-image marker: nothing is written.
    for (size_t n = 0; n + 1 < jpg.size(); ++n) {
        EXPECT_FALSE(InjectStream(io, jpg.substr(0, n), out)) << n;
        EXPECT_TRUE(out.empty()) << n;
    }
    // By file name, a sample of cuts: the file keeps its bytes.
    const std::string f = d.file("cut.jpg");
    for (size_t n : {size_t(0), size_t(1), size_t(3), size_t(20), jpg.size() / 2, jpg.size() - 1}) {
        kxtest::WriteFileBytes(f, jpg.substr(0, n));
        EXPECT_FALSE(io.InjectJpegIPTC(f)) << n;
        EXPECT_EQ(kxtest::ReadFileBytes(f), jpg.substr(0, n)) << n;
    }
}

TEST(HostileInjectJpegIPTC, BadSegmentsAreRefused)
{
    TempDir d;
    const std::string jpg = SmallJpeg(d);
    const std::string soi = jpg.substr(0, 2), rest = jpg.substr(2), tail = "\xFF\xD9";
    TKestrixIO io;
    io.GetParams()->IPTC_INFO.AddStringItem(2, 120, "caption");
    const struct {
        const char* What;
        std::string Data;
    } cases[] = {
        {"no SOI", rest},
        {"SOI then garbage", soi + std::string(64, 'x') + tail},
        {"length 0", soi + std::string("\xFF\xE0\x00\x00", 4) + rest},
        {"length 1", soi + std::string("\xFF\xE0\x00\x01", 4) + rest},
        {"length past the end", soi + std::string("\xFF\xE1\xFF\xFF", 4) + "abc" + tail},
        {"EOI before any scan", soi + std::string("\xFF\xE0\x00\x04\x00\x00", 6) + tail + rest},
        {"second SOI", soi + soi + rest},
        {"only fill bytes", soi + std::string(40, '\xFF')},
        {"scan without end", jpg.substr(0, jpg.size() - 2) + std::string(10, '\x00')},
        {"marker byte 00 after FF", soi + std::string("\xFF\x00", 2) + rest},
    };
    const std::string f = d.file("bad.jpg");
    for (const auto& c : cases) {
        std::string out;
        EXPECT_FALSE(InjectStream(io, c.Data, out)) << c.What;
        EXPECT_TRUE(out.empty()) << c.What;
        kxtest::WriteFileBytes(f, c.Data);
        EXPECT_FALSE(io.InjectJpegIPTC(f)) << c.What;
        EXPECT_EQ(kxtest::ReadFileBytes(f), c.Data) << c.What;
    }
}
