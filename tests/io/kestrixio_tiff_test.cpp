// TIFF through the I/O frame: a page of a multipage file, the parameter read, the frame
// count, the stream header, content detection, and every page into a thumbnail view,
// checked against Pillow's reading.
#include <gtest/gtest.h>

#include <string>

#include "codecs/formats.h"
#include "codecs/tiff/tiff_support.h"
#include "codecs/tiff/tiffhandler.h"
#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "test_support.h"
#include "view/kestrixmview.h"
#include "view/kestrixview.h"

using kxtest::TempDir;

namespace {

// A 3-page 64 x 48 LZW TIFF by Pillow, and each page's RGB bytes as Pillow reads them.
std::string MakePages(const TempDir& D, std::string Pages[3], const std::string& Name = "m.TIF")
{
    const std::string f = D.file(Name);
    const std::string script =
        "import sys\n"
        "from PIL import Image\n"
        "pages = [Image.effect_mandelbrot((64, 48), (-2 + i * 0.3, -1, 1, 1), 40 + i).convert('RGB') for i in range(3)]\n"
        "pages[0].save(sys.argv[1], save_all=True, append_images=pages[1:], compression='tiff_lzw')\n"
        "im = Image.open(sys.argv[1])\n"
        "for i in range(3):\n"
        "    im.seek(i)\n"
        "    open(sys.argv[2] + str(i), 'wb').write(im.convert('RGB').tobytes())\n";
    kxtest::WriteFileBytes(D.file("pages.py"), script);
    EXPECT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " + D.file("pages.py") + " " + f + " " +
                                 D.file("page")),
              0);
    for (int i = 0; i < 3; ++i)
        Pages[i] = kxtest::ReadFileBytes(D.file("page" + std::to_string(i)));
    return f;
}

bool EqualsRGB(TKXBitmap* B, const std::string& RGB)
{
    if (!B || int64_t(RGB.size()) != int64_t(B->GetWidth()) * B->GetHeight() * 3)
        return false;
    for (int y = 0; y < B->GetHeight(); ++y)
        for (int x = 0; x < B->GetWidth(); ++x) {
            const TRGB p = B->GetPixels(x, y);
            const auto* e = reinterpret_cast<const uint8_t*>(RGB.data()) + (int64_t(y) * B->GetWidth() + x) * 3;
            if (p.r != e[0] || p.g != e[1] || p.b != e[2])
                return false;
        }
    return true;
}

}  // namespace

TEST(KestrixIOTIFF, PageOfAMultipageFileAndItsParameters)
{
    TempDir d;
    std::string pages[3];
    const std::string f = MakePages(d, pages);
    TKXBitmap image;
    TKestrixIO io;
    io.SetAttachedKXBitmap(&image);
    int finished = 0;
    io.OnFinishWork = [&](TObject*) { ++finished; };
    io.GetParams()->TIFF_IMAGEINDEX = 1;
    EXPECT_EQ(io.LoadFromFileTIFF(f), 3);
    EXPECT_FALSE(io.Aborting);
    EXPECT_EQ(finished, 1);
    const TIOParamsVals* p = io.GetParams();
    EXPECT_EQ(p->FILETYPE, ioTIFF);
    EXPECT_EQ(p->FILENAME, f);
    EXPECT_EQ(p->TIFF_IMAGECOUNT, 3);
    EXPECT_EQ(p->GetFileTypeStr(), "TIFF Bitmap (TIF) LZW");
    EXPECT_TRUE(EqualsRGB(&image, pages[1]));

    // The parameters alone: the same record, the pixels untouched.
    TKXBitmap other(5, 5, kx24RGB);
    other.Fill(0x123456);
    TKestrixIO params;
    params.SetAttachedKXBitmap(&other);
    params.GetParams()->TIFF_IMAGEINDEX = 1;
    params.ParamsFromFile(f);
    EXPECT_EQ(params.GetParams()->FILETYPE, ioTIFF);
    EXPECT_EQ(params.GetParams()->TIFF_IMAGECOUNT, 3);
    EXPECT_EQ(params.GetParams()->WIDTH, 64);
    EXPECT_EQ(params.GetParams()->GetFileTypeStr(), "TIFF Bitmap (TIF) LZW");
    EXPECT_EQ(other.GetWidth(), 5);
    EXPECT_EQ(other.GetPixels(2, 2).r, 0x56);

    EXPECT_EQ(Kestrixio::KXGetFileFramesCount(f), 3);
    EXPECT_EQ(Kestrixio::EnumTIFFIm(f), 3);

    // Through the by-name dispatch: page TIFF_IMAGEINDEX.
    io.GetParams()->TIFF_IMAGEINDEX = 2;
    io.LoadFromFile(f);
    EXPECT_TRUE(EqualsRGB(&image, pages[2]));
}

TEST(KestrixIOTIFF, StreamHeaderAndDetection)
{
    // A TIFF behind a "TIFF" stream header, its offsets from the stream's start, with
    // another image's bytes after it.
    const std::string tiff =
        kxtifftest::BuildTIFF({kxtifftest::GreyPage(2, 2, 8, 1, "\x10\x20\x30\x40")}, true, 12);
    std::string bytes = "TIFF" + std::string(4, '\0');
    const uint32_t len = uint32_t(tiff.size());
    for (int k = 0; k < 4; ++k)
        bytes += char((len >> (8 * k)) & 255);
    bytes += tiff + "next image";
    TMemoryStream s;
    s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    s.SetPosition(0);
    EXPECT_EQ(Kestrixio::FindStreamFormat(&s), ioTIFF);
    TKXBitmap image;
    TKestrixIO io;
    io.SetAttachedKXBitmap(&image);
    io.SetStreamHeaders(true);
    EXPECT_EQ(io.LoadFromStreamTIFF(&s), 1);
    EXPECT_FALSE(io.Aborting);
    EXPECT_EQ(s.GetPosition(), int64_t(12 + tiff.size()));
    EXPECT_EQ(image.GetPixels(1, 1).r, 0x40);
    // Without the header tag the load is refused.
    s.SetPosition(12);
    io.LoadFromStreamTIFF(&s);
    EXPECT_TRUE(io.Aborting);

    // The same bytes as an RVS file: read on the calling thread, headers on afterwards.
    TempDir d;
    kxtest::WriteFileBytes(d.file("x.rvs"), bytes);
    TKXBitmap rvs;
    TKestrixIO rio;
    rio.SetAttachedKXBitmap(&rvs);
    rio.SetAsyncMode(true);
    rio.LoadFromFileRVS(d.file("x.rvs"));
    EXPECT_EQ(rio.GetAsyncRunning(), 0);
    EXPECT_FALSE(rio.Aborting);
    EXPECT_TRUE(rio.GetStreamHeaders());
    EXPECT_EQ(rvs.GetPixels(0, 1).r, 0x30);

    // A TIFF named .jpg: found by content, refused when the name must agree.
    const std::string plain = kxtifftest::BuildTIFF({kxtifftest::GreyPage(2, 2, 8, 1, "abcd")});
    kxtest::WriteFileBytes(d.file("x.jpg"), plain);
    EXPECT_EQ(Kestrixio::FindFileFormat(d.file("x.jpg"), false), ioTIFF);
    EXPECT_EQ(Kestrixio::FindFileFormat(d.file("x.jpg"), true), 0);
    std::string mm = kxtifftest::BuildTIFF({kxtifftest::GreyPage(2, 2, 8, 1, "abcd")}, false);
    mm[8] = char(0xBA);
    TMemoryStream m;
    m.WriteBuffer(mm.data(), int64_t(mm.size()));
    m.SetPosition(0);
    EXPECT_NE(Kestrixio::FindStreamFormat(&m), ioTIFF);
    kxtifftest::TPage dng = kxtifftest::GreyPage(2, 2, 8, 1, "abcd");
    dng.Raw(50706, 1, std::string("\x01\x04\x00\x00", 4));
    const std::string dngBytes = kxtifftest::BuildTIFF({dng});
    TMemoryStream g;
    g.WriteBuffer(dngBytes.data(), int64_t(dngBytes.size()));
    g.SetPosition(0);
    EXPECT_NE(Kestrixio::FindStreamFormat(&g), ioTIFF);
}

TEST(KestrixMIOTIFF, EveryPageGoesInAtTheSelectedItem)
{
    TempDir d;
    std::string pages[3];
    const std::string f = MakePages(d, pages);
    TKestrixMView view;
    for (int i = 0; i < 2; ++i) {
        const int k = view.AppendImage();
        TKXBitmap b(4, 4, kx24RGB);
        view.SetKXBitmapEx(k, &b);
    }
    view.SetSelectedItem(1);
    TKestrixMIO* mio = view.GetKestrixMIO();
    mio->LoadFromFile(f);
    EXPECT_FALSE(mio->Aborting);
    ASSERT_EQ(view.GetImageCount(), 5);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        TKXBitmap b;
        view.CopyToKXBitmap(1 + i, &b);
        EXPECT_TRUE(EqualsRGB(&b, pages[i]));
        EXPECT_EQ(view.GetImageDelayTime(1 + i), 100);
        EXPECT_EQ(mio->GetParams(1 + i)->FILETYPE, ioTIFF);
        EXPECT_EQ(mio->GetParams(1 + i)->TIFF_IMAGEINDEX, 1 + i);
    }
}

TEST(KestrixIOTIFF, SavesByFileAndStreamWithHeaders)
{
    TempDir d;
    TKXBitmap image(30, 20, kx24RGB);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            image.SetPixels_kx24RGB(x, y, TRGB{uint8_t(x * 8), uint8_t(y * 12), uint8_t(x + y)});
    image.GetAlphaChannel()->Fill(255);
    image.SetAlpha(3, 4, 17);
    TKestrixIO io;
    io.SetAttachedKXBitmap(&image);
    io.GetParams()->TIFF_COMPRESSION = ioTIFF_LZW;
    io.SaveToFile(d.file("a.tif"));
    ASSERT_FALSE(io.Aborting);
    EXPECT_EQ(io.GetParams()->FILENAME, d.file("a.tif"));
    TKXBitmap back;
    TKestrixIO rio;
    rio.SetAttachedKXBitmap(&back);
    EXPECT_EQ(rio.LoadFromFileTIFF(d.file("a.tif")), 1);
    EXPECT_EQ(rio.GetParams()->TIFF_COMPRESSION, ioTIFF_LZW);
    EXPECT_EQ(back.GetPixels(29, 19).r, image.GetPixels(29, 19).r);
    EXPECT_EQ(back.GetAlpha(3, 4), 17);  // the alpha sample comes back as the alpha channel

    // A save that fails (an empty image) leaves the file there as it was.
    const std::string before = kxtest::ReadFileBytes(d.file("a.tif"));
    TKXBitmap empty;
    TKestrixIO eio;
    eio.SetAttachedKXBitmap(&empty);
    eio.SaveToFileTIFF(d.file("a.tif"));
    EXPECT_TRUE(eio.Aborting);
    EXPECT_TRUE(kxtest::ReadFileBytes(d.file("a.tif")) == before);
    std::string listing;
    kxtest::RunCommand("ls -A " + d.path(), &listing);
    EXPECT_EQ(listing, "a.tif\n");

    // A JPEG, a TIFF and a JPEG in one stream with headers load back in order.
    image.RemoveAlphaChannel();
    TMemoryStream s;
    io.SetStreamHeaders(true);
    io.GetParams()->JPEG_QUALITY = 95;
    io.SaveToStreamJpeg(&s);
    io.SaveToStreamTIFF(&s);
    image.SetPixels_kx24RGB(0, 0, TRGB{1, 2, 3});
    io.SaveToStreamJpeg(&s);
    ASSERT_FALSE(io.Aborting);
    EXPECT_EQ(std::string(static_cast<const char*>(s.Memory()), 4), "JFIF");
    s.SetPosition(0);
    EXPECT_EQ(Kestrixio::FindStreamFormat(&s), ioJPEG);
    rio.SetStreamHeaders(true);
    rio.LoadFromStreamJpeg(&s);
    EXPECT_EQ(Kestrixio::FindStreamFormat(&s), ioTIFF);
    EXPECT_EQ(rio.LoadFromStreamTIFF(&s), 1);
    ASSERT_FALSE(rio.Aborting);
    EXPECT_EQ(back.GetPixels(5, 5).r, image.GetPixels(5, 5).r);  // exact: not a JPEG
    rio.LoadFromStreamJpeg(&s);
    ASSERT_FALSE(rio.Aborting);
    EXPECT_EQ(back.GetWidth(), 30);
    EXPECT_EQ(s.GetPosition(), s.GetSize());
}

// The TIFF editor takes an image view's picture as a page, through the view's own I/O
// component; another kind of object gives none.
TEST(KestrixIOTIFF, AnImageViewGivesItsPictureAsAPage)
{
    TKestrixView view;
    view.GetKXBitmap()->Allocate(21, 13, kx24RGB);
    view.GetKXBitmap()->SetPixels_kx24RGB(20, 12, TRGB{0x10, 0x20, 0x30});  // b, g, r
    TKXTIFFHandler h;
    ASSERT_TRUE(h.InsertPageAsImage(&view, 0));
    EXPECT_FALSE(h.InsertPageAsImage(view.GetKestrixProc(), 0));
    ASSERT_EQ(h.GetPagesCount(), 1);
    TempDir d;
    ASSERT_TRUE(h.WriteFile(d.file("p.tif")));
    TKXBitmap back;
    TKestrixIO io;
    io.SetAttachedKXBitmap(&back);
    io.LoadFromFile(d.file("p.tif"));
    EXPECT_FALSE(io.Aborting);
    EXPECT_EQ(back.GetWidth(), 21);
    EXPECT_EQ(back.GetHeight(), 13);
    const TRGB c = back.GetPixels_kx24RGB(20, 12);
    EXPECT_TRUE(c.b == 0x10 && c.g == 0x20 && c.r == 0x30);
}

