// The image hook over the I/O component: PNG and BMP through the image model's load and
// save calls, files of any format by content.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/bitmap.h"
#include "core/fileformats.h"
#include "core/iohook.h"
#include "io/poolio.h"
#include "platform/stream.h"
#include "test_support.h"

namespace {

class PoolIO : public ::testing::Test {
protected:
    void SetUp() override
    {
        FOld = Kxcoreutils::KXGetImageIO();
        Kestrixio::KXInstallPoolImageIO();
    }
    void TearDown() override { Kxcoreutils::KXSetImageIO(FOld); }

private:
    IKXImageIO* FOld = nullptr;
};

std::unique_ptr<TKXBitmap> Sample(TKXPixelFormat pf, bool alpha)
{
    auto b = std::make_unique<TKXBitmap>(11, 7, kx24RGB);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 11; ++x)
            b->SetPixels_kx24RGB(x, y, TRGB{uint8_t(x * 23), uint8_t(y * 37), uint8_t(x ^ y)});
    if (pf != kx24RGB)
        b->ConvertToPixelFormat(pf);
    if (alpha)
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 11; ++x)
                b->SetAlpha(x, y, (x * 20 + y) & 0xFF);
    return b;
}

void ExpectSame(TKXBitmap* a, TKXBitmap* b, const std::string& what)
{
    ASSERT_EQ(a->GetWidth(), b->GetWidth()) << what;
    ASSERT_EQ(a->GetHeight(), b->GetHeight()) << what;
    EXPECT_EQ(a->GetHasAlphaChannel(), b->GetHasAlphaChannel()) << what;
    int bad = 0;
    for (int y = 0; y < a->GetHeight(); ++y)
        for (int x = 0; x < a->GetWidth(); ++x) {
            if (!(a->GetPixels(x, y) == b->GetPixels(x, y)))
                ++bad;
            if (a->GetHasAlphaChannel() && b->GetHasAlphaChannel() && a->GetAlpha(x, y) != b->GetAlpha(x, y))
                ++bad;
        }
    EXPECT_EQ(bad, 0) << what;
}

}  // namespace

TEST_F(PoolIO, PngRoundTripsThroughTheHook)
{
    struct Case {
        TKXPixelFormat format;
        bool alpha;
    };
    for (const Case& c : {Case{kx24RGB, false}, Case{kx24RGB, true}, Case{kx1g, false}, Case{kx8g, false}, Case{kx16g, false},
                          Case{kx8g, true}}) {
        auto src = Sample(c.format, c.alpha);
        TMemoryStream m;
        m.WriteBuffer("pre", 3);
        ASSERT_TRUE(Kxcoreutils::KXSaveImageToStream(&m, ioPNG, src.get())) << c.format;
        const int64_t end = m.GetPosition();
        m.WriteBuffer("post", 4);
        m.SetPosition(3);
        TKXBitmap back;
        ASSERT_TRUE(Kxcoreutils::KXLoadImageFromStream(&m, ioPNG, &back)) << c.format;
        // The stream stops right after the image.
        EXPECT_EQ(m.GetPosition(), end);
        ExpectSame(src.get(), &back, "format " + std::to_string(c.format));
        EXPECT_EQ(back.GetPixelFormat(), c.format == kx1g ? kx1g : kx24RGB);
    }
}

TEST_F(PoolIO, BmpLoadsAndFilesAreKnownByContent)
{
    kxtest::TempDir dir;
    // A 2 x 1 24-bit BMP.
    std::string bmp = std::string("BM\x3E\0\0\0\0\0\0\0\x36\0\0\0", 14);
    std::string info(40, '\0');
    info[0] = 40;
    info[4] = 2;
    info[8] = 1;
    info[12] = 1;
    info[14] = 24;
    bmp += info + std::string("\x01\x02\x03\x04\x05\x06\0\0", 8);
    TMemoryStream m;
    m.WriteBuffer(bmp.data(), static_cast<int64_t>(bmp.size()));
    m.SetPosition(0);
    TKXBitmap a;
    ASSERT_TRUE(Kxcoreutils::KXLoadImageFromStream(&m, ioBMP, &a));
    EXPECT_EQ(a.GetPixels(1, 0), (TRGB{4, 5, 6}));
    // 32 bits: the fourth bytes become the alpha channel.
    std::string bmp32 = bmp;
    bmp32[28] = 32;
    bmp32.replace(54, 8, std::string("\x01\x02\x03\x0A\x04\x05\x06\xC8", 8));
    TMemoryStream m32;
    m32.WriteBuffer(bmp32.data(), static_cast<int64_t>(bmp32.size()));
    m32.SetPosition(0);
    TKXBitmap withAlpha;
    ASSERT_TRUE(Kxcoreutils::KXLoadImageFromStream(&m32, ioBMP, &withAlpha));
    ASSERT_TRUE(withAlpha.GetHasAlphaChannel());
    EXPECT_EQ(withAlpha.GetAlpha(0, 0), 10);
    EXPECT_EQ(withAlpha.GetAlpha(1, 0), 200);
    EXPECT_EQ(withAlpha.GetPixels(1, 0), (TRGB{4, 5, 6}));
    // Other formats at the position are not taken for the one asked.
    m.SetPosition(0);
    EXPECT_FALSE(Kxcoreutils::KXLoadImageFromStream(&m, ioJPEG, &a));

    // Names do not matter: content does.
    kxtest::WriteFileBytes(dir.file("picture.png"), bmp);
    TKXBitmap b;
    ASSERT_TRUE(Kxcoreutils::KXLoadImageFromFile(dir.file("picture.png"), &b));
    EXPECT_EQ(b.GetPixels(0, 0), (TRGB{1, 2, 3}));
    auto src = Sample(kx24RGB, true);
    TFileStream f(dir.file("picture.bmp"), fmCreate);
    ASSERT_TRUE(Kxcoreutils::KXSaveImageToStream(&f, ioPNG, src.get()));
    TKXBitmap c;
    ASSERT_TRUE(Kxcoreutils::KXLoadImageFromFile(dir.file("picture.bmp"), &c));
    ExpectSame(src.get(), &c, "file");

    kxtest::WriteFileBytes(dir.file("text.png"), "hello");
    EXPECT_FALSE(Kxcoreutils::KXLoadImageFromFile(dir.file("text.png"), &c));
    EXPECT_FALSE(Kxcoreutils::KXLoadImageFromFile(dir.file("missing.png"), &c));
    ExpectSame(src.get(), &c, "unchanged after failures");
}

TEST_F(PoolIO, FailedLoadsLeaveTheImageUnchanged)
{
    auto src = Sample(kx24RGB, false);
    TMemoryStream m;
    ASSERT_TRUE(Kxcoreutils::KXSaveImageToStream(&m, ioPNG, src.get()));
    const std::string whole(static_cast<const char*>(m.Memory()), static_cast<size_t>(m.GetSize()));
    auto keep = Sample(kx8g, false);
    for (size_t cut : {size_t(0), size_t(8), size_t(40), whole.size() / 2, whole.size() - 12}) {
        TMemoryStream part;
        part.WriteBuffer(whole.data(), static_cast<int64_t>(cut));
        part.SetPosition(0);
        auto dest = Sample(kx8g, false);
        EXPECT_FALSE(Kxcoreutils::KXLoadImageFromStream(&part, ioPNG, dest.get())) << cut;
        ExpectSame(keep.get(), dest.get(), "cut " + std::to_string(cut));
        EXPECT_EQ(dest->GetPixelFormat(), kx8g);
    }
}
