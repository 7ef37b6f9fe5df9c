// The image model's I/O hook over the I/O component: vector-object pool images, and
// files of any readable format for bitmap objects.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/bitmap.h"
#include "core/fileformats.h"
#include "core/iohook.h"
#include "platform/stream.h"
#include "test_support.h"
#include "view/kestrixvect.h"

namespace {

// Six pool images, one per form the pool keeps: 1-bit, palette, grey, 16-bit grey, RGB
// and RGB with a partial alpha.
std::unique_ptr<TKXBitmap> PoolSample(int Which)
{
    const int w = 13, h = 6;
    auto b = std::make_unique<TKXBitmap>(w, h, kx24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b->SetPixels_kx24RGB(x, y, TRGB{uint8_t(x * 19 + Which), uint8_t(y * 41), uint8_t((x ^ y) * 9)});
    static const TKXPixelFormat forms[] = {kx1g, kx8p, kx8g, kx16g, kx24RGB, kx24RGB};
    if (forms[Which] != kx24RGB)
        b->ConvertToPixelFormat(forms[Which]);
    if (Which == 5)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                b->SetAlpha(x, y, (x * 20 + y * 3) & 0xFF);
    return b;
}

// Image, format, size, pixels and alpha as bytes.
std::string Dump(TKXBitmap* b, TKXBitmap* Alpha)
{
    std::string s = std::to_string(int(b->GetPixelFormat())) + " " + std::to_string(b->GetWidth()) + "x" +
                    std::to_string(b->GetHeight()) + ":";
    for (int y = 0; y < b->GetHeight(); ++y)
        for (int x = 0; x < b->GetWidth(); ++x) {
            const TRGB c = b->GetPixels(x, y);
            s += char(c.r);
            s += char(c.g);
            s += char(c.b);
            s += char(Alpha ? Alpha->GetPixels_kx8(x, y) : b->GetHasAlphaChannel() ? b->GetAlpha(x, y) : 255);
        }
    return s;
}

// fixtures/pool_interim.kxv was written, and pool_interim.dump decoded from it, through
// the hook that served pool images before the I/O component did (PNG pool images of the
// six forms). The component's hook reads them the same: formats, pixels and alpha.
TEST(PoolImageHook, LoadsWhatTheEarlierHookWrote)
{
    const std::string kxv = kxtest::BesideSource(__FILE__, "fixtures/pool_interim.kxv");
    const std::string dump = kxtest::ReadFileBytes(kxtest::BesideSource(__FILE__, "fixtures/pool_interim.dump"));
    TKestrixVect r;
    ASSERT_TRUE(r.LoadFromFileKXV(kxv));
    std::string dumps;
    for (int i = 0; i < 6; ++i)
        dumps += Dump(r.GetObjBitmap(r.GetObjFromIndex(i)), r.GetObjBitmapAlpha(r.GetObjFromIndex(i))) + "\n";
    EXPECT_TRUE(dumps == dump);
}

// The PNG colour type and depth of a pool image written through the hook.
std::pair<int, int> PngForm(TKXBitmap* B)
{
    TMemoryStream m;
    EXPECT_TRUE(Kxcoreutils::KXSaveImageToStream(&m, ioPNG, B));
    const uint8_t* d = static_cast<const uint8_t*>(m.Memory());
    return {d[25], d[24]};
}

TEST(PoolImageHook, EachFormIsWrittenInItsOwnForm)
{
    // 1-bit grey, palette (or grey when the palette is all grey), grey, 16-bit grey, RGB,
    // RGB with alpha.
    const std::pair<int, int> want[] = {{0, 1}, {3, 8}, {0, 8}, {0, 16}, {2, 8}, {6, 8}};
    for (int i = 0; i < 6; ++i) {
        auto img = PoolSample(i);
        EXPECT_EQ(PngForm(img.get()), want[i]) << i;
        // And reads back as the earlier hook read it.
        TMemoryStream m;
        ASSERT_TRUE(Kxcoreutils::KXSaveImageToStream(&m, ioPNG, img.get()));
        m.SetPosition(0);
        TKXBitmap back;
        ASSERT_TRUE(Kxcoreutils::KXLoadImageFromStream(&m, ioPNG, &back));
        EXPECT_EQ(back.GetPixelFormat(), i == 0 ? kx1g : kx24RGB) << i;
        EXPECT_EQ(back.GetHasAlphaChannel(), i == 5) << i;
    }
    // An older file's BMP pool image: the two-colour palette other than black and white
    // now shows its colours.
    std::string bmp = std::string("BM\x42\0\0\0\0\0\0\0\x3E\0\0\0", 14);
    std::string info(40, '\0');
    info[0] = 40;
    info[4] = 2;
    info[8] = 1;
    info[12] = 1;
    info[14] = 1;
    bmp += info + std::string("\x00\x00\xFF\x00\x00\xFF\x00\x00", 8) + std::string("\x40\0\0\0", 4);
    TMemoryStream m;
    m.WriteBuffer(bmp.data(), int64_t(bmp.size()));
    m.SetPosition(0);
    TKXBitmap two;
    ASSERT_TRUE(Kxcoreutils::KXLoadImageFromStream(&m, ioBMP, &two));
    EXPECT_EQ(two.GetPixelFormat(), kx24RGB);
    EXPECT_EQ(two.GetPixels(0, 0), (TRGB{0, 0, 255}));
    EXPECT_EQ(two.GetPixels(1, 0), (TRGB{0, 255, 0}));
}

}  // namespace
