// The Kodak DC120's JPEG layout against the libjpeg tools: cjpeg compresses a Pillow-made
// picture, its byte pairs are swapped as the camera stores them, and the mosaic must hold
// djpeg's pixels where the layout puts them.
#include <gtest/gtest.h>

#include <string>

#include "codecs/raw/raw_support.h"
#include "codecs/raw/rawdecode.h"
#include "platform/exceptions.h"
#include "test_support.h"

using namespace kxrawtest;
using namespace Kxraw;

namespace {

// A Pillow picture of W x H through cjpeg, pairs swapped; Pixels gets djpeg's PPM samples.
std::string MakeSwappedJpeg(const kxtest::TempDir& Dir, int W, int H, std::string* Pixels)
{
    const std::string script =
        "import sys\nfrom PIL import Image\nw,h=int(sys.argv[1]),int(sys.argv[2])\n"
        "im=Image.new('RGB',(w,h))\nim.putdata([((x*7+y)%256,(x+y*3)%256,(x*y)%256) for y in range(h) for x in range(w)])\n"
        "im.save(sys.argv[3])\n";
    kxtest::WriteFileBytes(Dir.file("make.py"), script);
    EXPECT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " + Dir.file("make.py") + " " + std::to_string(W) + " " +
                                 std::to_string(H) + " " + Dir.file("in.ppm")),
              0);
    EXPECT_EQ(kxtest::RunCommand("cjpeg -quality 90 " + Dir.file("in.ppm") + " > " + Dir.file("a.jpg")), 0);
    EXPECT_EQ(kxtest::RunCommand("djpeg -ppm " + Dir.file("a.jpg") + " > " + Dir.file("out.ppm")), 0);
    std::string ppm = kxtest::ReadFileBytes(Dir.file("out.ppm"));
    // "P6\n<w> <h>\n255\n"
    size_t p = 0;
    for (int fields = 0; fields < 4 && p < ppm.size(); ++fields) {
        while (p < ppm.size() && std::isspace(static_cast<unsigned char>(ppm[p])))
            ++p;
        while (p < ppm.size() && !std::isspace(static_cast<unsigned char>(ppm[p])))
            ++p;
    }
    *Pixels = ppm.substr(p + 1);
    std::string j = kxtest::ReadFileBytes(Dir.file("a.jpg"));
    for (size_t i = 0; i + 1 < j.size(); i += 2)
        std::swap(j[i], j[i + 1]);
    return j;
}

TPacked Dc120State(int W, int H)
{
    TPacked p;
    p.F = {{"HEIGHT", std::to_string(H)}, {"WIDTH", std::to_string(W)}, {"FILTERS", std::to_string(0x61616161u)},
           {"RAWWIDTH", std::to_string(W)}, {"RAWHEIGHT", std::to_string(H)}, {"MAKE", "Kodak"}, {"MODEL", "DC120"},
           {"COMP", "7"}};
    p.Ok = true;
    return p;
}

}  // namespace

TEST(RawKodakJpegInterop, MosaicHoldsDjpegPixels)
{
    kxtest::TempDir dir;
    std::string px;
    const std::string jpeg = MakeSwappedJpeg(dir, 848, 488, &px);
    ASSERT_EQ(px.size(), 848u * 488 * 3);
    const TPacked p = Dc120State(848, 976);
    kxtest::TBytesStream m(jpeg);
    auto s = StateFor(p, &m);
    kodak_jpeg_load_raw(*s);
    EXPECT_FALSE(s->ShortData);
    int bad = 0;
    const auto at = [&](int r, int c) -> uint32_t {
        return s->Image[static_cast<size_t>(r) * 848 + static_cast<size_t>(c)][static_cast<size_t>(FC(*s, r, c))];
    };
    const auto pix = [&](int r, int c, int k) -> uint32_t {
        return static_cast<uint8_t>(px[(static_cast<size_t>(r) * 848 + static_cast<size_t>(c)) * 3 + static_cast<size_t>(k)]);
    };
    for (int r = 0; r < 488; ++r)
        for (int c = 0; c < 848; c += 2) {
            bad += at(2 * r, c) != pix(r, c, 1) << 6;
            bad += at(2 * r + 1, c + 1) != pix(r, c + 1, 1) << 6;
            bad += at(2 * r, c + 1) != (pix(r, c, 0) + pix(r, c + 1, 0)) << 5;
            bad += at(2 * r + 1, c) != (pix(r, c, 2) + pix(r, c + 1, 2)) << 5;
        }
    EXPECT_EQ(bad, 0);
}

TEST(RawKodakJpegInterop, WrongSizeRaisesAndACutStreamEnds)
{
    kxtest::TempDir dir;
    std::string px;
    const std::string jpeg = MakeSwappedJpeg(dir, 848, 487, &px);
    {
        const TPacked p = Dc120State(848, 976);
        kxtest::TBytesStream m(jpeg);
        auto s = StateFor(p, &m);
        try {
            kodak_jpeg_load_raw(*s);
            FAIL() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), ": incorrect JPEG dimensions");
        }
    }
    {
        // Cut at half: the decoder meets a fake end, the rows it has stay, the data is short.
        std::string px2;
        const std::string good = MakeSwappedJpeg(dir, 848, 488, &px2);
        const TPacked p = Dc120State(848, 976);
        kxtest::TBytesStream m(good.substr(0, good.size() / 2));
        auto s = StateFor(p, &m);
        kodak_jpeg_load_raw(*s);
        EXPECT_TRUE(s->ShortData);
    }
}
