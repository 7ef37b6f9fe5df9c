// EXIF orientations against Pillow's exif_transpose, for every pixel format kind and the
// alpha layer.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "core/bitmap.h"
#include "core/orientation.h"
#include "test_support.h"

namespace {

constexpr int W = 5, H = 3;

// For each orientation 1..8: the size and the source index of every pixel, row by row,
// as Pillow's exif_transpose turns an image whose pixel values are their indexes.
std::vector<std::vector<int>> PillowMaps()
{
    const std::string script =
        "from PIL import Image, ImageOps\n"
        "for o in range(1, 9):\n"
        "    im = Image.new('I', (5, 3)); im.putdata(list(range(15))); im.getexif()[274] = o\n"
        "    t = ImageOps.exif_transpose(im)\n"
        "    print(t.size[0], t.size[1], *t.getdata())\n";
    kxtest::TempDir d;
    kxtest::WriteFileBytes(d.file("maps.py"), script);
    std::string out;
    EXPECT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " + d.file("maps.py"), &out), 0);
    std::vector<std::vector<int>> maps;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::vector<int> m;
        int v = 0;
        while (l >> v)
            m.push_back(v);
        maps.push_back(m);
    }
    return maps;
}

// A value per pixel index that each format keeps exactly (kx1g: one bit).
TRGB Value(TKXPixelFormat Pf, int Index)
{
    if (Pf == kx1g)
        return (Index * 7) % 3 == 0 ? TRGB{255, 255, 255} : TRGB{0, 0, 0};
    const auto v = uint8_t(Index * 13 + 5);
    return Pf == kx8g ? TRGB{v, v, v} : TRGB{v, uint8_t(v + 1), uint8_t(v + 2)};
}

}  // namespace

TEST(OrientationInterop, EveryOrientationEqualsExifTranspose)
{
    const auto maps = PillowMaps();
    ASSERT_EQ(maps.size(), 8u);
    for (TKXPixelFormat pf : {kx1g, kx8g, kx24RGB, kx48RGB}) {
        for (int o = 1; o <= 8; ++o) {
            SCOPED_TRACE(std::to_string(pf) + " orientation " + std::to_string(o));
            TKXBitmap b(W, H, pf);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const int i = y * W + x;
                    const TRGB c = Value(pf, i);
                    switch (pf) {
                    case kx1g: b.SetPixels_kx1g(x, y, c.r != 0); break;
                    case kx8g: b.SetPixels_kx8(x, y, c.r); break;
                    case kx24RGB: b.SetPixels_kx24RGB(x, y, c); break;
                    default: b.SetPixels_kx48RGB(x, y, TRGB48{uint16_t(c.r * 257 + 1), uint16_t(c.g * 257), uint16_t(c.b * 3)});
                    }
                    b.SetAlpha(x, y, i * 11);
                }
            Kxcoreutils::KXAdjustEXIFOrientation(&b, o);
            const std::vector<int>& m = maps[size_t(o - 1)];
            ASSERT_EQ(b.GetWidth(), m[0]);
            ASSERT_EQ(b.GetHeight(), m[1]);
            ASSERT_EQ(b.GetPixelFormat(), pf);
            for (int y = 0; y < b.GetHeight(); ++y)
                for (int x = 0; x < b.GetWidth(); ++x) {
                    const int src = m[size_t(2 + y * b.GetWidth() + x)];
                    const TRGB want = Value(pf, src);
                    if (pf == kx48RGB) {
                        const TRGB48 p = b.GetPixels_kx48RGB(x, y);
                        EXPECT_EQ(p.r, want.r * 257 + 1);
                        EXPECT_EQ(p.b, want.b * 3);
                    } else {
                        EXPECT_EQ(b.GetPixels(x, y), want) << x << "," << y;
                    }
                    EXPECT_EQ(b.GetAlpha(x, y), (src * 11) & 255);
                }
        }
    }
}
