// Colour profiles: conversions against Pillow's (Little CMS through ImageCms), the pixel
// layouts, the cached transform, the stream forms, and JPEG and TIFF files that carry a
// profile read with colour management on and off.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>

#include "codecs/convertcolor.h"
#include "codecs/icc.h"
#include "codecs/ioparams.h"
#include "codecs/jpeg/jpeg.h"
#include "codecs/tiff/tiff.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "platform/stream.h"
#include "test_support.h"

using kxtest::TempDir;

namespace {

std::string ProfilePath(const std::string& Name) { return "/usr/share/color/icc/ghostscript/" + Name; }

std::string ProfileBytes(const std::string& Name) { return kxtest::ReadFileBytes(ProfilePath(Name)); }

std::unique_ptr<TKXICC> Open(const std::string& Name)
{
    auto p = std::make_unique<TKXICC>();
    const std::string b = ProfileBytes(Name);
    EXPECT_TRUE(p->LoadFromBuffer(b.data(), static_cast<int64_t>(b.size()))) << Name;
    return p;
}

std::unique_ptr<TKXICC> SRGB()
{
    auto p = std::make_unique<TKXICC>();
    EXPECT_TRUE(p->Assign_sRGBProfile());
    return p;
}

int RunTool(const std::string& Args)
{
    return kxtest::RunCommand(std::string(kxtest::kPython) + " " + kxtest::BesideSource(__FILE__, "icc_tool.py") + " " +
                              Args);
}

std::vector<uint8_t> Noise(size_t N, uint32_t Seed)
{
    std::vector<uint8_t> v(N);
    for (auto& b : v) {
        Seed = Seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(Seed >> 24);
    }
    return v;
}

// The largest difference between our B, G, R pixels and R, G, B ones.
int MaxDiffBGR(const uint8_t* BGR, const std::string& RGB, size_t Pixels)
{
    int worst = RGB.size() == Pixels * 3 ? 0 : 256;
    for (size_t i = 0; i < Pixels && worst < 256; ++i)
        for (int c = 0; c < 3; ++c)
            worst = std::max(worst, std::abs(BGR[i * 3 + c] - static_cast<uint8_t>(RGB[i * 3 + 2 - c])));
    return worst;
}

std::vector<uint8_t> ImageBytes(TKXBitmap& B)
{
    std::vector<uint8_t> out;
    for (int y = 0; y < B.GetHeight(); ++y) {
        const uint8_t* r = B.GetScanLine(y);
        out.insert(out.end(), r, r + B.GetWidth() * 3);
    }
    return out;
}

class CmsScope {
public:
    explicit CmsScope(bool On) : FOld(Kestrixio::kxgEnableCMS) { Kestrixio::kxgEnableCMS = On; }
    ~CmsScope() { Kestrixio::kxgEnableCMS = FOld; }

private:
    bool FOld;
};

}  // namespace

TEST(ICCProfileInterop, StripsFromBgrInvertedCmykAndGreyMatchPillow)
{
    TempDir d;
    constexpr size_t n = 4096;
    const struct {
        const char* Profile;
        TKXColorSpace Format;
        const char* Mode;
        int Bytes;
    } cases[] = {
        {"a98.icc", kxcmsBGR, "RGB", 3},
        {"default_cmyk.icc", kxcmsCMYK, "CMYK", 4},
        {"default_gray.icc", kxcmsGray8, "L", 1},
    };
    std::unique_ptr<TKXICC> srgb = SRGB();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.Profile);
        const std::vector<uint8_t> strip = Noise(n * k.Bytes, 11);
        // Pillow's forms: R, G, B order; CMYK with 0 for no ink.
        std::string theirs(strip.begin(), strip.end());
        for (size_t i = 0; i < n; ++i) {
            if (k.Format == kxcmsBGR)
                std::swap(theirs[i * 3], theirs[i * 3 + 2]);
            if (k.Format == kxcmsCMYK)
                for (int c = 0; c < 4; ++c)
                    theirs[i * 4 + c] = static_cast<char>(255 - strip[i * 4 + c]);
        }
        kxtest::WriteFileBytes(d.file("in.raw"), theirs);
        ASSERT_EQ(RunTool(std::string("strip ") + k.Mode + " " + ProfilePath(k.Profile) + " " + d.file("in.raw") + " " +
                          d.file("out.raw")),
                  0);
        std::unique_ptr<TKXICC> in = Open(k.Profile);
        std::vector<uint8_t> src = strip, out(n * 3);
        ASSERT_TRUE(in->Transform(srgb.get(), k.Format, kxcmsBGR, 0, 0, src.data(), out.data(), n));
        EXPECT_EQ(src, strip);  // the source is only read
        EXPECT_LE(MaxDiffBGR(out.data(), kxtest::ReadFileBytes(d.file("out.raw")), n), 1);
        EXPECT_TRUE(in->GetHasConverted());
    }
}

TEST(ICCProfile, WordLayoutsCachedTransformAndRefusals)
{
    std::unique_ptr<TKXICC> a98 = Open("a98.icc"), srgb = SRGB();
    constexpr int n = 1000;
    const std::vector<uint8_t> rgb = Noise(n * 3, 5);
    std::vector<uint8_t> want(n * 3);
    ASSERT_TRUE(a98->Transform(srgb.get(), kxcmsRGB, kxcmsBGR, 0, 0, const_cast<uint8_t*>(rgb.data()), want.data(), n));
    // 48-bit words in either byte order whose high bytes are the 8-bit samples (and whose
    // low bytes repeat them, as 8-bit samples are widened): the same result.
    for (TKXColorSpace f : {kxcmsRGB48, kxcmsRGB48_SE}) {
        std::vector<uint8_t> words(n * 6), out(n * 3);
        for (int i = 0; i < n * 3; ++i)
            words[static_cast<size_t>(i * 2)] = words[static_cast<size_t>(i * 2 + 1)] = rgb[static_cast<size_t>(i)];
        ASSERT_TRUE(a98->Transform(srgb.get(), f, kxcmsBGR, 0, 0, words.data(), out.data(), n));
        EXPECT_EQ(out, want) << f;
    }
    // Byte order counts: big-endian words read as little-endian ones give other colours.
    {
        std::vector<uint8_t> words(n * 6), le(n * 3), be(n * 3);
        for (int i = 0; i < n * 3; ++i) {
            words[static_cast<size_t>(i * 2)] = rgb[static_cast<size_t>(i)];
            words[static_cast<size_t>(i * 2 + 1)] = 0;
        }
        ASSERT_TRUE(a98->Transform(srgb.get(), kxcmsRGB48_SE, kxcmsBGR, 0, 0, words.data(), be.data(), n));
        ASSERT_TRUE(a98->Transform(srgb.get(), kxcmsRGB48, kxcmsBGR, 0, 0, words.data(), le.data(), n));
        int worst = 0;
        for (int i = 0; i < n * 3; ++i)
            worst = std::max(worst, std::abs(be[static_cast<size_t>(i)] - want[static_cast<size_t>(i)]));
        EXPECT_LE(worst, 25);  // high byte right, low byte 0: close to the 8-bit result
        EXPECT_NE(le, be);
    }

    // One transform while the formats stay; another DstFormat frees it, and it is made
    // again for blue-green-red.
    std::unique_ptr<TKXICC> p = Open("a98.icc");
    std::vector<uint8_t> src = Noise(n * 3, 8), out(n * 3), again(n * 3);
    ASSERT_TRUE(p->Transform(srgb.get(), kxcmsBGR, kxcmsBGR, 0, 0, src.data(), out.data(), n));
    ASSERT_TRUE(p->Transform(srgb.get(), kxcmsBGR, kxcmsBGR, 0, 0, src.data(), again.data(), n));
    EXPECT_EQ(p->GetTransformBuilds(), 1u);
    EXPECT_EQ(out, again);
    std::vector<uint8_t> untouched(n * 4, 0xA5);
    EXPECT_FALSE(p->Transform(srgb.get(), kxcmsBGR, kxcmsCMYK, 0, 0, src.data(), untouched.data(), n));
    EXPECT_EQ(untouched, std::vector<uint8_t>(n * 4, 0xA5));
    ASSERT_TRUE(p->Transform(srgb.get(), kxcmsBGR, kxcmsBGR, 0, 0, src.data(), again.data(), n));
    EXPECT_EQ(p->GetTransformBuilds(), 2u);
    EXPECT_EQ(out, again);
    // A destination profile loaded anew is not served by the old transform.
    std::unique_ptr<TKXICC> other = SRGB();
    const std::string romm = ProfileBytes("rommrgb.icc");
    ASSERT_TRUE(other->LoadFromBuffer(romm.data(), static_cast<int64_t>(romm.size())));
    ASSERT_TRUE(p->Transform(other.get(), kxcmsBGR, kxcmsBGR, 0, 0, src.data(), again.data(), n));
    EXPECT_EQ(p->GetTransformBuilds(), 3u);
    EXPECT_NE(out, again);
    // In place gives what a separate buffer gets.
    std::vector<uint8_t> inPlace = src;
    ASSERT_TRUE(p->Transform(srgb.get(), kxcmsBGR, kxcmsBGR, 0, 0, inPlace.data(), inPlace.data(), n));
    EXPECT_EQ(inPlace, out);

    // Layouts the profile does not describe, and counts below one.
    std::unique_ptr<TKXICC> grey = Open("default_gray.icc");
    EXPECT_FALSE(a98->Transform(srgb.get(), kxcmsYCBCR, kxcmsBGR, 0, 0, src.data(), out.data(), n));
    EXPECT_FALSE(a98->Transform(srgb.get(), kxcmsGray8, kxcmsBGR, 0, 0, src.data(), out.data(), n));
    EXPECT_FALSE(grey->Transform(srgb.get(), kxcmsBGR, kxcmsBGR, 0, 0, src.data(), out.data(), n));
    EXPECT_FALSE(a98->Transform(srgb.get(), kxcmsBGR, kxcmsBGR, 0, 0, src.data(), out.data(), 0));
    EXPECT_FALSE(a98->Transform(grey.get(), kxcmsBGR, kxcmsBGR, 0, 0, src.data(), out.data(), n));
}

TEST(ICCProfile, LabBytesAsTheFixedConversionReadsThem)
{
    // L 0..255 for 0..100, a and b signed: white, black and a neutral grey.
    std::unique_ptr<TKXICC> lab = Open("lab.icc"), srgb = SRGB();
    uint8_t in[9] = {255, 0, 0, 0, 0, 0, 128, 0, 0}, out[9] = {};
    ASSERT_TRUE(lab->Transform(srgb.get(), kxcmsCIELab, kxcmsBGR, 0, 0, in, out, 3));
    for (int c = 0; c < 3; ++c) {
        EXPECT_GE(out[c], 254);
        EXPECT_LE(out[3 + c], 1);
        EXPECT_NEAR(out[6 + c], out[6], 1);
    }
    EXPECT_NEAR(out[6], 119, 3);  // L* 50 is sRGB 119
    // a* +60 is reddish: red above blue.
    uint8_t red[3] = {128, 60, 0};
    ASSERT_TRUE(lab->Transform(srgb.get(), kxcmsCIELab, kxcmsBGR, 0, 0, red, out, 1));
    EXPECT_GT(out[2], out[0] + 60);
}

TEST(ICCProfile, ApplyAndApply2ConvertWholeImages)
{
    std::unique_ptr<TKXICC> a98 = Open("a98.icc"), srgb = SRGB();
    TKXBitmap b;
    b.Allocate(37, 23, kx24RGB);
    for (int y = 0; y < 23; ++y) {
        const std::vector<uint8_t> row = Noise(37 * 3, static_cast<uint32_t>(y + 1));
        std::copy(row.begin(), row.end(), b.GetScanLine(y));
    }
    const std::vector<uint8_t> before = ImageBytes(b);
    TKXBitmap out;
    ASSERT_TRUE(a98->Apply(&b, kxcmsBGR, &out, kxcmsBGR, srgb.get(), 0, 0));
    EXPECT_EQ(ImageBytes(b), before);
    ASSERT_EQ(out.GetWidth(), 37);
    ASSERT_EQ(out.GetPixelFormat(), kx24RGB);
    std::vector<uint8_t> row(37 * 3);
    ASSERT_TRUE(a98->Transform(srgb.get(), kxcmsBGR, kxcmsBGR, 0, 0, b.GetScanLine(22), row.data(), 37));
    EXPECT_TRUE(std::equal(row.begin(), row.end(), out.GetScanLine(22)));
    ASSERT_TRUE(a98->Apply2(&b, kxcmsBGR, kxcmsBGR, srgb.get(), 0, 0));
    EXPECT_EQ(ImageBytes(b), ImageBytes(out));
    // A grey image has no room for the converted pixels in place.
    std::unique_ptr<TKXICC> grey = Open("default_gray.icc");
    TKXBitmap g;
    g.Allocate(40, 4, kx8g);
    EXPECT_FALSE(grey->Apply2(&g, kxcmsGray8, kxcmsBGR, srgb.get(), 0, 0));
    EXPECT_TRUE(grey->Apply(&g, kxcmsGray8, &out, kxcmsBGR, srgb.get(), 0, 0));
    EXPECT_FALSE(a98->Apply(&b, kxcmsBGR, &out, kxcmsCMYK, srgb.get(), 0, 0));
}

TEST(ICCProfile, StreamFormsRoundTripAndReloadedRecordsStillConvert)
{
    const std::string bytes = ProfileBytes("a98.icc");
    std::unique_ptr<TKXICC> a98 = Open("a98.icc");
    for (bool raw : {true, false}) {
        TMemoryStream s;
        a98->SaveToStream(&s, raw);
        EXPECT_EQ(s.GetSize(), static_cast<int64_t>(bytes.size()) + (raw ? 0 : 4));
        s.SetPosition(0);
        TKXICC back;
        EXPECT_TRUE(back.LoadFromStream(&s, raw));
        ASSERT_EQ(back.GetRawLength(), static_cast<int32_t>(bytes.size()));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.GetRaw()), bytes.size()), bytes);
        EXPECT_TRUE(back.IsValid());
    }

    CmsScope cms(true);
    TIOParamsVals p;
    ASSERT_TRUE(p.GetInputICC()->LoadFromBuffer(bytes.data(), static_cast<int64_t>(bytes.size())));
    TMemoryStream rec;
    p.SaveToStream(&rec);
    EXPECT_EQ(p.GetOutputICC()->GetRawLength(), 0);  // the built-in sRGB is stored empty
    rec.SetPosition(0);
    TIOParamsVals q;
    q.LoadFromStream(&rec);
    TIOParamsVals r;
    r.Assign(&q);
    constexpr int n = 500;
    const std::vector<uint8_t> src = Noise(n * 3, 3);
    std::vector<uint8_t> want(n * 3), got(n * 3);
    Kestrixio::KXDefaultConvertColorFunction(const_cast<uint8_t*>(src.data()), kxcmsBGR, want.data(), kxcmsBGR, n, &p);
    EXPECT_NE(want, src);  // converted, not copied
    for (TIOParamsVals* rp : {&q, &r}) {
        EXPECT_EQ(rp->GetOutputICC()->GetRawLength(), 0);
        EXPECT_TRUE(rp->GetOutputICC()->IsValid());
        std::fill(got.begin(), got.end(), 0);
        Kestrixio::KXDefaultConvertColorFunction(const_cast<uint8_t*>(src.data()), kxcmsBGR, got.data(), kxcmsBGR, n, rp);
        EXPECT_EQ(got, want);
    }
    // Off, or without an input profile, the fixed conversion runs.
    TIOParamsVals none;
    Kestrixio::KXDefaultConvertColorFunction(const_cast<uint8_t*>(src.data()), kxcmsBGR, got.data(), kxcmsBGR, n, &none);
    EXPECT_EQ(got, src);
    Kestrixio::kxgEnableCMS = false;
    Kestrixio::KXDefaultConvertColorFunction(const_cast<uint8_t*>(src.data()), kxcmsBGR, got.data(), kxcmsBGR, n, &p);
    EXPECT_EQ(got, src);
}

namespace {

struct FileCase {
    const char* Kind;
    const char* Mode;
    const char* Profile;
    int App2;  // profile chunks in the file
};

struct Loaded {
    bool Aborted = false;
    TKXBitmap Bitmap;
    TIOParamsVals Params;
};

void Load(const std::string& Path, const std::string& Kind, Loaded& L)
{
    TFileStream f(Path, fmOpenRead);
    std::atomic<bool> abort{false};
    TProgressRec pr;
    pr.Aborting = &abort;
    if (Kind == "jpeg") {
        Jpegfilt::ReadJPegStream(&f, nullptr, &L.Bitmap, L.Params, pr, false, false, true, false, true);
    } else {
        int pages = 0;
        std::unique_ptr<TKXMask> mask;
        Tiffilt::TIFFReadStream(&L.Bitmap, &f, pages, &L.Params, pr, false, mask, false, false, false);
    }
    L.Aborted = abort;
}

int App2Count(TIOParamsVals& P)
{
    int n = 0;
    for (int i = 0; i < P.JPEG_MARKERLIST.GetCount(); ++i)
        n += P.JPEG_MARKERLIST.GetMarkerType(i) == 226;
    return n;
}

}  // namespace

TEST(ICCFilesInterop, JpegAndTiffWithProfilesConvertAsPillowWhenOn)
{
    TempDir d;
    const FileCase cases[] = {
        {"jpeg", "RGB", "a98.icc", 1},
        {"jpeg", "CMYK", "default_cmyk.icc", 3},
        {"tiff", "RGB", "a98.icc", 0},
    };
    for (const FileCase& k : cases) {
        SCOPED_TRACE(std::string(k.Kind) + " " + k.Profile);
        const std::string file = d.file(std::string("f.") + k.Kind), ref = d.file("ref.raw");
        ASSERT_EQ(RunTool(std::string("file ") + k.Kind + " " + k.Mode + " " + ProfilePath(k.Profile) + " 120 90 " +
                          file + " " + ref),
                  0);
        const std::string want = kxtest::ReadFileBytes(ref);
        {
            CmsScope cms(true);
            Loaded on;
            Load(file, k.Kind, on);
            ASSERT_FALSE(on.Aborted);
            ASSERT_EQ(on.Bitmap.GetWidth(), 120);
            const std::vector<uint8_t> px = ImageBytes(on.Bitmap);
            EXPECT_LE(MaxDiffBGR(px.data(), want, 120 * 90), 1);
            EXPECT_EQ(App2Count(on.Params), 0);
        }
        if (std::string(k.Kind) != "jpeg")
            continue;
        // Off: libjpeg's own decode, and the profile's segments stay for a later save.
        CmsScope cms(false);
        Loaded off;
        Load(file, k.Kind, off);
        ASSERT_FALSE(off.Aborted);
        EXPECT_EQ(App2Count(off.Params), k.App2);
        ASSERT_EQ(kxtest::RunCommand("djpeg -dct int " + file + " > " + d.file("d.ppm")), 0);
        const std::string ppm = kxtest::ReadFileBytes(d.file("d.ppm"));
        const std::string djpeg = ppm.substr(ppm.size() - 120 * 90 * 3);
        const std::vector<uint8_t> px = ImageBytes(off.Bitmap);
        // djpeg rounds its CMYK to RGB step, the fixed conversion truncates.
        EXPECT_LE(MaxDiffBGR(px.data(), djpeg, 120 * 90), std::string(k.Mode) == "CMYK" ? 1 : 0);
    }
}
