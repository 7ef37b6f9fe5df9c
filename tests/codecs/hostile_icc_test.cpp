// Colour profiles from damaged and hostile bytes: they stay held but do not convert, or
// convert without reading or writing outside the rows; bad stream lengths are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "codecs/convertcolor.h"
#include "codecs/icc.h"
#include "codecs/ioparams.h"
#include "codecs/jpeg/jpeg.h"
#include "codecs/tiff/tiff.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "test_support.h"

namespace {

std::string Profile(const std::string& Name)
{
    return kxtest::ReadFileBytes("/usr/share/color/icc/ghostscript/" + Name);
}

// Opens Bytes and, when they open, converts a row of every layout through them.
void Exercise(const std::string& Bytes, TKXICC& SRGB)
{
    TKXICC p;
    p.LoadFromBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    EXPECT_EQ(p.GetRawLength(), static_cast<int32_t>(Bytes.size()));  // held as read
    if (!p.IsValid())
        return;
    std::vector<uint8_t> in(64 * 6, 0x5A), out(64 * 3 + 1, 0);
    for (int f = kxcmsRGB; f <= kxcmsYCBCR; ++f) {
        out.back() = 0xEE;
        p.Transform(&SRGB, f, kxcmsBGR, 0, 0, in.data(), out.data(), 64);
        ASSERT_EQ(out.back(), 0xEE) << f;  // nothing past the row
    }
}

// The rows of a JPEG or TIFF file (by its extension) read with colour management on or
// off; P gets the file's parameters.
std::vector<uint8_t> ReadRows(const std::string& File, bool Cms, TIOParamsVals& P)
{
    const bool old = Kestrixio::kxgEnableCMS;
    Kestrixio::kxgEnableCMS = Cms;
    const std::string bytes = kxtest::ReadFileBytes(File);
    TMemoryStream s;
    s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    s.SetPosition(0);
    TKXBitmap b;
    std::atomic<bool> abort{false};
    TProgressRec pr;
    pr.Aborting = &abort;
    if (File.ends_with(".tif")) {
        int pages = 0;
        std::unique_ptr<TKXMask> mask;
        Tiffilt::TIFFReadStream(&b, &s, pages, &P, pr, false, mask, false, false, false);
    } else {
        Jpegfilt::ReadJPegStream(&s, nullptr, &b, P, pr, false, false, true, false, true);
    }
    Kestrixio::kxgEnableCMS = old;
    EXPECT_FALSE(abort) << File;
    std::vector<uint8_t> px;
    for (int y = 0; y < b.GetHeight(); ++y)
        px.insert(px.end(), b.GetScanLine(y), b.GetScanLine(y) + b.GetWidth() * 3);
    return px;
}

}  // namespace

TEST(ICCHostile, PrefixesAndScrambledProfiles)
{
    TKXICC srgb;
    ASSERT_TRUE(srgb.Assign_sRGBProfile());
    const std::string a98 = Profile("a98.icc"), grey = Profile("default_gray.icc");
    for (size_t n = 0; n <= a98.size(); n += 3)
        Exercise(a98.substr(0, n), srgb);
    for (size_t n = 0; n <= grey.size(); n += 37)
        Exercise(grey.substr(0, n), srgb);
    uint32_t s = 17;
    for (const std::string* base : {&a98, &grey}) {
        for (int round = 0; round < 150; ++round) {
            std::string bad = *base;
            for (int k = 0; k < 4; ++k) {
                s = s * 1664525u + 1013904223u;
                bad[(s >> 8) % bad.size()] = static_cast<char>(s >> 24);
            }
            Exercise(bad, srgb);
        }
    }
    Exercise(std::string(128, '\0'), srgb);
    Exercise(std::string(4000, '\xFF'), srgb);
    // A destination that does not open is no destination.
    TKXICC junk, a;
    junk.LoadFromBuffer("junk", 4);
    EXPECT_FALSE(junk.IsValid());
    ASSERT_TRUE(a.LoadFromBuffer(a98.data(), static_cast<int64_t>(a98.size())));
    uint8_t px[3] = {1, 2, 3}, out[3] = {9, 9, 9};
    EXPECT_FALSE(a.Transform(&junk, kxcmsBGR, kxcmsBGR, 0, 0, px, out, 1));
    EXPECT_FALSE(a.Transform(nullptr, kxcmsBGR, kxcmsBGR, 0, 0, px, out, 1));
    EXPECT_FALSE(a.Transform(&srgb, kxcmsBGR, kxcmsBGR, 0, 0, px, out, -5));
    EXPECT_FALSE(a.Transform(&srgb, 42, kxcmsBGR, 0, 0, px, out, 1));
    EXPECT_EQ(out[0], 9);
}

TEST(ICCHostile, StreamLengthsAreCheckedAgainstTheBytesLeft)
{
    const std::string a98 = Profile("a98.icc");
    auto stream = [](const std::string& Bytes) {
        auto m = std::make_unique<TMemoryStream>();
        m->WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
        m->SetPosition(0);
        return m;
    };
    const struct {
        const char* Name;
        std::string Prefix;
    } bad[] = {
        {"longer than the stream", std::string("\x35\x02\x00\x00", 4)},  // 565 > 564 left
        {"negative", std::string("\xFF\xFF\xFF\xFF", 4)},
        {"huge", std::string("\xFF\xFF\xFF\x7F", 4)},
        {"cut length", std::string("\x10\x00", 2)},
    };
    for (const auto& k : bad) {
        auto m = stream(k.Prefix + (k.Prefix.size() == 4 ? a98 : ""));
        TKXICC p;
        p.LoadFromBuffer(a98.data(), static_cast<int64_t>(a98.size()));
        EXPECT_THROW(p.LoadFromStream(m.get(), false), EReadError) << k.Name;
        EXPECT_EQ(p.GetRawLength(), 0) << k.Name;
        EXPECT_FALSE(p.IsValid()) << k.Name;
    }
    // A raw profile is the rest of the stream from its position.
    auto m = stream("xyz" + a98);
    m->SetPosition(3);
    TKXICC p;
    EXPECT_TRUE(p.LoadFromStream(m.get(), true));
    EXPECT_EQ(p.GetRawLength(), static_cast<int32_t>(a98.size()));
}

TEST(ICCHostile, JpegWithAJunkProfileFallsBackToTheFixedConversion)
{
    // A JPEG whose ICC chunk holds junk: with colour management on it reads as without.
    kxtest::TempDir d;
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) +
                                 " -c 'from PIL import Image; Image.effect_mandelbrot((40, 30), (-2, -1.2, 1, 1.2), 20)"
                                 ".convert(\"RGB\").save(\"" + d.file("j.jpg") + "\", icc_profile=b\"x\" * 300)'"),
              0);
    const std::string jpg = d.file("j.jpg");
    auto read = [&](bool Cms) {
        TIOParamsVals p;
        const std::vector<uint8_t> px = ReadRows(jpg, Cms, p);
        EXPECT_EQ(p.GetInputICC()->GetRawLength(), 300);
        EXPECT_EQ(p.JPEG_MARKERLIST.IndexOf(226) >= 0, true);  // nothing was converted: kept
        return px;
    };
    EXPECT_EQ(read(true), read(false));
}

// Pillow's sRGB profile whose colour-space field (bytes 16-19) is FF FF FF FF, no space
// the engine knows: it opens, but nothing converts through it or towards it, and an 8 x 8
// JPEG or TIFF carrying it reads with colour management on as without.
TEST(ICCHostile, UnknownColourSpaceMakesNoTransform)
{
    kxtest::TempDir d;
    kxtest::WriteFileBytes(d.file("make.py"),
                           "from PIL import Image, ImageCms\n"
                           "icc = bytearray(ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB')).tobytes())\n"
                           "open('" + d.file("good.icc") + "', 'wb').write(icc)\n"
                           "icc[16:20] = b'\\xff\\xff\\xff\\xff'\n"
                           "open('" + d.file("bad.icc") + "', 'wb').write(icc)\n"
                           "im = Image.radial_gradient('L').resize((8, 8)).convert('RGB')\n"
                           "im.save('" + d.file("x.jpg") + "', 'JPEG', icc_profile=bytes(icc))\n"
                           "im.save('" + d.file("x.tif") + "', 'TIFF', icc_profile=bytes(icc))\n");
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " + d.file("make.py")), 0);
    const std::string good = kxtest::ReadFileBytes(d.file("good.icc")), bad = kxtest::ReadFileBytes(d.file("bad.icc"));

    TKXICC srgb, g, b;
    ASSERT_TRUE(srgb.Assign_sRGBProfile());
    ASSERT_TRUE(g.LoadFromBuffer(good.data(), static_cast<int64_t>(good.size())));
    ASSERT_TRUE(b.LoadFromBuffer(bad.data(), static_cast<int64_t>(bad.size())));
    std::vector<uint8_t> px(8 * 6, 0x5A), out(8 * 3, 9);
    EXPECT_TRUE(g.Transform(&srgb, kxcmsRGB, kxcmsBGR, 0, 0, px.data(), out.data(), 8)) << "the profile as made";
    std::fill(out.begin(), out.end(), 9);
    for (int f = kxcmsRGB; f <= kxcmsYCBCR; ++f) {
        EXPECT_FALSE(b.Transform(&srgb, f, kxcmsBGR, 0, 0, px.data(), out.data(), 8)) << f;
        EXPECT_FALSE(srgb.Transform(&b, f, kxcmsBGR, 0, 0, px.data(), out.data(), 8)) << f;
    }
    EXPECT_EQ(out, std::vector<uint8_t>(8 * 3, 9));
    EXPECT_EQ(b.GetTransformBuilds(), 0u);

    auto read = [&](const std::string& File, bool Cms) {
        TIOParamsVals p;
        const std::vector<uint8_t> rows = ReadRows(File, Cms, p);
        EXPECT_EQ(p.GetInputICC()->GetRawLength(), static_cast<int32_t>(bad.size())) << File;
        EXPECT_EQ(rows.size(), 8u * 8 * 3) << File;
        return rows;
    };
    for (const char* name : {"x.jpg", "x.tif"})
        EXPECT_EQ(read(d.file(name), true), read(d.file(name), false)) << name;
}
