// Lossless transforms against jpegtran: every transform on a table of inputs gives the same
// sizes, sampling, tables and coefficients as `jpegtran -copy none -trim`, and djpeg decodes
// both alike; crops, grey output and marker copying likewise.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jpeg_support.h"
#include "jpegtransform_support.h"
#include "test_support.h"

using namespace Jpegfilt;
using jpegtest::CoefDiff;
using jpegtest::ReadCoefs;
using jpegtest::Xform;

namespace {

struct TransformCase {
    TKXJpegTransform T;
    const char* Jpegtran;
};

const TransformCase kTransforms[] = {
    {jtNone, ""},
    {jtHorizFlip, "-flip horizontal"},
    {jtVertFlip, "-flip vertical"},
    {jtTranspose, "-transpose"},
    {jtTransverse, "-transverse"},
    {jtRotate90, "-rotate 90"},
    {jtRotate180, "-rotate 180"},
    {jtRotate270, "-rotate 270"},
};

class JpegTransformInterop : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Dir = std::make_unique<kxtest::TempDir>(); }
    static void TearDownTestSuite()
    {
        Made.clear();
        Dir.reset();
    }

    // The inputs by name, each made once per run when first asked for.
    static const std::string& Input(const std::string& Name)
    {
        auto it = Made.find(Name);
        if (it != Made.end())
            return it->second;
        std::string& bytes = Made[Name];
        if (Name == "203x131_cmyk") {
            bytes = jpegtest::LibjpegFile(203, 131, 4, JCS_CMYK, JCS_CMYK);
            return bytes;
        }
        int w = 0, h = 0;
        char kind[32] = {};
        EXPECT_EQ(std::sscanf(Name.c_str(), "%dx%d_%31s", &w, &h, kind), 3) << Name;
        const std::map<std::string, std::string> options = {{"420", "-sample 2x2"},
                                                            {"422", "-sample 2x1"},
                                                            {"444", "-sample 1x1"},
                                                            {"grey", "-grayscale"},
                                                            {"progressive", "-sample 2x2 -progressive"}};
        const std::string ppm = Dir->file(Name + ".ppm"), jpg = Dir->file(Name + ".jpg");
        jpegtest::WritePnm(ppm, jpegtest::TestPicture(w, h, static_cast<uint32_t>(w * 31 + h)));
        EXPECT_EQ(jpegtest::Run("cjpeg -quality 85 " + options.at(kind) + " " + ppm + " > " + jpg), 0);
        bytes = kxtest::ReadFileBytes(jpg);
        return bytes;
    }

    static std::string Jpegtran(const std::string& In, const std::string& Options)
    {
        kxtest::WriteFileBytes(Dir->file("src.jpg"), In);
        EXPECT_EQ(jpegtest::Run("jpegtran " + Options + " " + Dir->file("src.jpg") + " > " + Dir->file("ref.jpg")), 0)
            << Options;
        return kxtest::ReadFileBytes(Dir->file("ref.jpg"));
    }

    // djpeg's decode of a file, or "" when djpeg cannot write it (CMYK).
    static std::string Djpeg(const std::string& In)
    {
        kxtest::WriteFileBytes(Dir->file("d.jpg"), In);
        if (jpegtest::Run("djpeg -dct int " + Dir->file("d.jpg") + " > " + Dir->file("d.pnm") + " 2>/dev/null") != 0)
            return "";
        return kxtest::ReadFileBytes(Dir->file("d.pnm"));
    }

    static void ExpectSameAsJpegtran(const std::string& In, TKXJpegTransform T, bool Grey, TRect R,
                                     const std::string& Options, const std::string& What)
    {
        const jpegtest::XformResult ours = Xform(In, T, Grey, jcCopyNone, R);
        ASSERT_FALSE(ours.Aborted) << What;
        const std::string ref = Jpegtran(In, "-copy none " + Options);
        EXPECT_EQ(CoefDiff(ReadCoefs(ours.Bytes), ReadCoefs(ref)), "") << What;
        EXPECT_TRUE(Djpeg(ours.Bytes) == Djpeg(ref)) << What;
    }

    struct TJob {
        std::string In;
        TKXJpegTransform T;
        bool Grey;
        TRect R;
        std::string Options, What;
    };

    // ExpectSameAsJpegtran for many transforms, with every jpegtran and djpeg run in one
    // shell: starting the tools through a shell of their own costs more than their work.
    static void ExpectAllSameAsJpegtran(const std::vector<TJob>& Jobs)
    {
        kxtest::TempDir d;
        std::vector<std::string> ours;
        std::string script;
        for (size_t i = 0; i < Jobs.size(); ++i) {
            const TJob& j = Jobs[i];
            const jpegtest::XformResult r = Xform(j.In, j.T, j.Grey, jcCopyNone, j.R);
            ASSERT_FALSE(r.Aborted) << j.What;
            ours.push_back(r.Bytes);
            const std::string n = d.path() + std::to_string(i);
            kxtest::WriteFileBytes(n + "src.jpg", j.In);
            kxtest::WriteFileBytes(n + "ours.jpg", r.Bytes);
            script += "jpegtran -copy none " + j.Options + " " + n + "src.jpg > " + n + "ref.jpg || echo '" + j.What +
                      ": jpegtran failed'\n";
            // djpeg's decode of each, none where djpeg cannot write it (CMYK).
            for (const char* which : {"ours", "ref"})
                script += "djpeg -dct int " + n + which + ".jpg > " + n + which + ".pnm 2>/dev/null || rm -f " + n +
                          which + ".pnm\n";
        }
        kxtest::WriteFileBytes(d.file("run.sh"), script);
        std::string said;
        EXPECT_EQ(jpegtest::Run("sh " + d.file("run.sh"), &said), 0);
        EXPECT_EQ(said, "");
        for (size_t i = 0; i < Jobs.size(); ++i) {
            const std::string n = d.path() + std::to_string(i);
            const std::string ref = kxtest::ReadFileBytes(n + "ref.jpg");
            EXPECT_EQ(CoefDiff(ReadCoefs(ours[i]), ReadCoefs(ref)), "") << Jobs[i].What;
            EXPECT_TRUE(kxtest::ReadFileBytes(n + "ours.pnm") == kxtest::ReadFileBytes(n + "ref.pnm")) << Jobs[i].What;
        }
    }

    static std::unique_ptr<kxtest::TempDir> Dir;
    static std::map<std::string, std::string> Made;
};

std::unique_ptr<kxtest::TempDir> JpegTransformInterop::Dir;
std::map<std::string, std::string> JpegTransformInterop::Made;

// The table's inputs: odd sizes leave partial iMCUs at the right and bottom.
const char* const kInputs[] = {"1023x767_420", "1024x768_422", "333x221_444",  "301x199_grey",
                               "317x211_progressive", "10x6_420", "640x480_420", "203x131_cmyk"};

}  // namespace

TEST_F(JpegTransformInterop, EveryTransformOnEveryInputEqualsJpegtranTrim)
{
    std::vector<TJob> jobs;
    for (const char* name : kInputs)
        for (const TransformCase& t : kTransforms)
            jobs.push_back({Input(name), t.T, false, {}, std::string("-trim ") + t.Jpegtran,
                            std::string(name) + " " + t.Jpegtran});
    ExpectAllSameAsJpegtran(jobs);
    // A progressive source is written baseline.
    EXPECT_FALSE(ReadCoefs(Xform(Input("317x211_progressive"), jtRotate90).Bytes).Progressive);
}

TEST_F(JpegTransformInterop, TurnsTrimToWholeIMcusAndFourTurnsRestoreTheCoefficients)
{
    const jpegtest::Coefs turned = ReadCoefs(Xform(Input("1023x767_420"), jtRotate90).Bytes);
    EXPECT_EQ(turned.W, 752);
    EXPECT_EQ(turned.H, 1023);
    // The same tables, transposed with the blocks.
    std::vector<std::vector<int>> q = ReadCoefs(Input("1023x767_420")).Q;
    for (auto& t : q)
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < i; ++j)
                std::swap(t[static_cast<size_t>(i * 8 + j)], t[static_cast<size_t>(j * 8 + i)]);
    EXPECT_EQ(turned.Q, q);

    std::string s = Input("1024x768_422");
    for (int i = 0; i < 4; ++i) {
        const jpegtest::XformResult r = Xform(s, jtRotate90);
        ASSERT_FALSE(r.Aborted);
        s = r.Bytes;
    }
    EXPECT_EQ(CoefDiff(ReadCoefs(s), ReadCoefs(Input("1024x768_422"))), "");
    const jpegtest::Coefs flipped = ReadCoefs(Xform(Input("1024x768_422"), jtHorizFlip).Bytes);
    EXPECT_EQ(flipped.W, 1024);
    EXPECT_EQ(flipped.H, 768);
}

TEST_F(JpegTransformInterop, CropsAndGreyEqualJpegtran)
{
    const std::string& vga = Input("640x480_420");
    ExpectSameAsJpegtran(vga, jtCut, false, {10, 10, 99, 99}, "-crop 112x112+0+0", "crop (10, 10, 99, 99)");
    ExpectSameAsJpegtran(vga, jtCut, false, {100, 50, 300, 200}, "-crop 208x160+96+48", "crop (100, 50, 300, 200)");
    // Clipped to the picture: the bottom-right corner.
    ExpectSameAsJpegtran(vga, jtCut, false, {600, 450, 5000, 5000}, "-crop 48x32+592+448", "clipped crop");
    for (const char* name : {"1023x767_420", "1024x768_422", "301x199_grey"})
        for (const TransformCase& t : {kTransforms[0], kTransforms[1], kTransforms[5], kTransforms[7]})
            ExpectSameAsJpegtran(Input(name), t.T, true, {}, std::string("-grayscale -trim ") + t.Jpegtran,
                                 std::string(name) + " grey " + t.Jpegtran);
    // Grey of a crop: the luminance's iMCU is one block, so (13, 13) widens to (8, 8).
    ExpectSameAsJpegtran(vga, jtCut, true, {13, 13, 40, 40}, "-grayscale -crop 40x40+8+8", "grey crop");
    const jpegtest::Coefs grey = ReadCoefs(Xform(vga, jtNone, true).Bytes);
    EXPECT_EQ(grey.N, 1);
    EXPECT_EQ(grey.Space, JCS_GRAYSCALE);
}

TEST_F(JpegTransformInterop, GreyOfCmykAbortsBeforeWritingAnything)
{
    const jpegtest::XformResult r = Xform(Input("203x131_cmyk"), jtRotate90, true);
    EXPECT_TRUE(r.Aborted);
    EXPECT_TRUE(r.Bytes.empty());
}

TEST_F(JpegTransformInterop, MarkerCopiesEqualJpegtran)
{
    // A file with JFIF, a comment, EXIF, an ICC chunk, IPTC and a second comment.
    const std::string exif = std::string("Exif\0\0II*\0\x08\0\0\0\0\0\0\0\0\0", 20);
    const std::string icc = std::string("ICC_PROFILE\0\x01\x01", 14) + "not a real profile";
    const std::string in = jpegtest::LibjpegFile(64, 48, 3, JCS_RGB, JCS_YCbCr, [&](j_compress_ptr c) {
        auto put = [c](int Marker, const std::string& Data) {
            jpeg_write_marker(c, Marker, reinterpret_cast<const JOCTET*>(Data.data()), static_cast<unsigned>(Data.size()));
        };
        put(JPEG_COM, "first");
        put(JPEG_APP0 + 1, exif);
        put(JPEG_APP0 + 2, icc);
        put(JPEG_APP0 + 13, std::string("Photoshop 3.0\0", 14));
        put(JPEG_COM, "second");
    });

    const struct {
        TKXJpegCopyMarkers Copy;
        const char* Option;
        size_t Count;
    } cases[] = {{jcCopyNone, "none", 1}, {jcCopyComments, "comments", 3}, {jcCopyAll, "all", 6}};
    for (const auto& k : cases) {
        const jpegtest::XformResult ours = Xform(in, jtHorizFlip, false, k.Copy);
        ASSERT_FALSE(ours.Aborted);
        const auto mine = jpegtest::Markers(ours.Bytes);
        EXPECT_EQ(mine, jpegtest::Markers(Jpegtran(in, std::string("-copy ") + k.Option + " -trim -flip horizontal")))
            << k.Option;
        EXPECT_EQ(mine.size(), k.Count) << k.Option;  // with the target's own JFIF
        if (k.Copy == jcCopyAll) {
            ASSERT_GE(mine.size(), 3u);
            EXPECT_EQ(mine[2], (std::pair<int, std::string>(JPEG_APP0 + 1, exif)));
        }
    }
}
