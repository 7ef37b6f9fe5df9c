// The format wrappers of the picture framework: round trips checked by independent
// decoders, the registry, form streaming, Assign and the clipboard form.
#include <gtest/gtest.h>

#include <QImage>

#include "../codecs/decode_support.h"
#include "core/bitmap.h"
#include "io/graphicwrappers.h"
#include "io/kestrixio.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/exceptions.h"
#include "platform/image.h"
#include "test_support.h"

namespace {

void FillPattern(TKXBitmap& B, int W, int H)
{
    B.Allocate(W, H, kx24RGB);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            B.SetPixels_kx24RGB(x, y, TRGB{uint8_t((x * 37 + y * 3) & 0xFF), uint8_t((y * 51 + x) & 0xFF),
                                   uint8_t((x * y * 13) & 0xFF)});
}

struct TWrapperCase {
    TGraphicClass Class;
    const char* Ext;
};

// Registers the wrappers for one test and takes them away again.
struct TRegistered {
    TRegistered() { Kxcoreutils::KXRegisterFormats(); }
    ~TRegistered() { Kxcoreutils::KXUnregisterFormats(); }
};

}  // namespace

// Every class saves a pattern in its format; our reload of the bytes equals an independent
// decoder's (Pillow, djpeg for JPEG, opj_decompress for the code stream).
TEST(GraphicWrappersInterop, RoundTripMatchesIndependentDecoders)
{
    const TWrapperCase cases[] = {
        {&TKXTIFFImage::ClassInfo, "tif"}, {&TKXGIFImage::ClassInfo, "gif"}, {&TKXJpegImage::ClassInfo, "jpg"},
        {&TKXPCXImage::ClassInfo, "pcx"},  {&TKXBMPImage::ClassInfo, "bmp"}, {&TKXICOImage::ClassInfo, "ico"},
        {&TKXPNGImage::ClassInfo, "png"},  {&TKXTGAImage::ClassInfo, "tga"}, {&TKXPXMImage::ClassInfo, "ppm"},
        {&TKXJP2Image::ClassInfo, "jp2"},  {&TKXJ2KImage::ClassInfo, "j2k"},
    };
    kxtest::TempDir dir;
    for (const TWrapperCase& c : cases) {
        SCOPED_TRACE(c.Ext);
        std::unique_ptr<TGraphic> g = c.Class->Create();
        auto* w = dynamic_cast<TKXGraphicBase*>(g.get());
        ASSERT_NE(w, nullptr);
        FillPattern(*w->GetKXBitmap(), 64, 48);
        TMemoryStream out;
        w->SaveToStream(&out);
        ASSERT_GT(out.GetSize(), 0);
        const std::string file = dir.file(std::string("p.") + c.Ext);
        out.SaveToFile(file);

        std::unique_ptr<TGraphic> back = c.Class->Create();
        out.SetPosition(0);
        back->LoadFromStream(&out);
        auto* b = static_cast<TKXGraphicBase*>(back.get());
        kxcodectest::TRgba ref;
        if (std::string(c.Ext) == "j2k") {
            const std::string png = dir.file("j2k.png");
            ASSERT_EQ(kxtest::RunCommand("opj_decompress -quiet -i " + file + " -o " + png + " >/dev/null 2>&1"), 0);
            ref = kxcodectest::ToolDecode("pillow", png, dir.file("ref.raw"));
        } else if (std::string(c.Ext) == "jpg") {
            const std::string ppm = dir.file("djpeg.ppm");
            ASSERT_EQ(kxtest::RunCommand("djpeg -outfile " + ppm + " " + file), 0);
            ref = kxcodectest::ToolDecode("pillow", ppm, dir.file("ref.raw"));
        } else {
            ref = kxcodectest::ToolDecode("pillow", file, dir.file("ref.raw"));
        }
        ASSERT_GT(ref.Width, 0);
        if (std::string(c.Ext) == "ico") {
            // The icon holds its fixed sizes; Pillow opens the largest, we read the first.
            EXPECT_GT(b->GetWidth(), 0);
            continue;
        }
        EXPECT_EQ(b->GetWidth(), 64);
        EXPECT_EQ(b->GetHeight(), 48);
        EXPECT_EQ(kxcodectest::CountDiffs(kxcodectest::OurRgba(*b->GetKXBitmap()), ref, false), 0);
    }
}

TEST(GraphicWrappers, RegistryOpensEveryExtension)
{
    kxtest::TempDir dir;
    TKXJpegImage jpg;
    FillPattern(*jpg.GetKXBitmap(), 16, 12);
    TMemoryStream s;
    jpg.SaveToStream(&s);

    TRegistered reg;
    const struct {
        const char* Exts;
        TGraphicClass Class;
        const char* Description;
    } rows[] = {
        {"TIF TIFF FAX G3N G3F", &TKXTIFFImage::ClassInfo, "TIFF Bitmap"},
        {"GIF", &TKXGIFImage::ClassInfo, "CompuServe Bitmap"},
        {"JPG JPEG JPE", &TKXJpegImage::ClassInfo, "JPEG Bitmap"},
        {"PCX", &TKXPCXImage::ClassInfo, "PaintBrush"},
        {"DIB RLE", &TKXBMPImage::ClassInfo, "Windows Bitmap"},
        {"PNG", &TKXPNGImage::ClassInfo, "Portable Network Graphics"},
        {"TGA TARGA VDA ICB VST PIX", &TKXTGAImage::ClassInfo, "Targa Bitmap"},
        {"PXM PPM PGM PBM", &TKXPXMImage::ClassInfo, "Portable Pixmap, GreyMap, BitMap"},
        {"JP2", &TKXJP2Image::ClassInfo, "JPEG2000"},
        {"J2K JPC J2C", &TKXJ2KImage::ClassInfo, "JPEG2000 Code Stream"},
    };
    int count = 0;
    for (const auto& r : rows) {
        std::string exts = r.Exts;
        size_t p = 0;
        while (p < exts.size()) {
            const size_t e = std::min(exts.find(' ', p), exts.size());
            const std::string ext = exts.substr(p, e - p);
            p = e + 1;
            ++count;
            std::string lower = ext;
            for (char& ch : lower)
                ch = char(std::tolower(static_cast<unsigned char>(ch)));
            for (const std::string& x : {ext, lower}) {
                std::string desc;
                EXPECT_EQ(TPicture::GraphicClassOfExt(x, &desc), r.Class) << x;
                EXPECT_EQ(desc, r.Description) << x;
            }
        }
    }
    EXPECT_EQ(count, 27);
    EXPECT_EQ(TPicture::GraphicClassOfExt("ico"), nullptr);

    // A JPEG under an upper-case name opens with the JPEG class; .bmp with the bitmap.
    TPicture pic;
    s.SaveToFile(dir.file("x.JPE"));
    pic.LoadFromFile(dir.file("x.JPE"));
    EXPECT_EQ(pic.GetGraphic()->GetGraphicClass(), &TKXJpegImage::ClassInfo);
    EXPECT_EQ(pic.GetGraphic()->GetWidth(), 16);

    TBitmap bmp;
    bmp.SetPixelFormat(pf24bit);
    bmp.SetSize(5, 3);
    TBitmapGraphic bg;
    bg.Assign(&bmp);
    bg.SaveToFile(dir.file("x.bmp"));
    pic.LoadFromFile(dir.file("x.bmp"));
    EXPECT_EQ(pic.GetGraphic()->GetGraphicClass(), &TBitmapGraphic::ClassInfo);
    EXPECT_EQ(pic.GetBitmap()->GetWidth(), 5);

    Kxcoreutils::KXUnregisterFormats();
    Kxcoreutils::KXUnregisterFormats();
    EXPECT_THROW(pic.LoadFromFile(dir.file("x.JPE")), EInvalidGraphic);
    EXPECT_EQ(TPicture::GraphicClassOfExt("bmp"), &TBitmapGraphic::ClassInfo);
}

// A PNG stream is no JPEG: the load raises, and a picture keeps the graphic it had.
TEST(GraphicWrappers, WrongFormatRaisesAndPictureKeepsItsGraphic)
{
    TKXPNGImage png;
    FillPattern(*png.GetKXBitmap(), 8, 6);
    TMemoryStream s;
    png.SaveToStream(&s);
    s.SetPosition(0);
    EXPECT_EQ(std::string(static_cast<const char*>(s.Memory()) + 1, 3), "PNG");
    TKXJpegImage jpg;
    EXPECT_THROW(jpg.LoadFromStream(&s), EReadError);

    kxtest::TempDir dir;
    s.SaveToFile(dir.file("fake.jpg"));
    TKXJpegImage good;
    FillPattern(*good.GetKXBitmap(), 9, 7);
    TMemoryStream gs;
    good.SaveToStream(&gs);
    gs.SaveToFile(dir.file("good.jpg"));

    TRegistered reg;
    TPicture pic;
    pic.LoadFromFile(dir.file("good.jpg"));
    TGraphic* before = pic.GetGraphic();
    EXPECT_THROW(pic.LoadFromFile(dir.file("fake.jpg")), EReadError);
    EXPECT_EQ(pic.GetGraphic(), before);
    EXPECT_EQ(pic.GetGraphic()->GetWidth(), 9);
    EXPECT_THROW(pic.LoadFromFile(dir.file("good.xyz")), EInvalidGraphic);
}

// Form streaming: the size, the bytes, and the stream left at the first byte after them.
TEST(GraphicWrappers, WriteDataReadDataStopAtTheBlock)
{
    TKXPNGImage png;
    FillPattern(*png.GetKXBitmap(), 20, 10);
    TMemoryStream s;
    png.WriteData(&s);
    const int64_t end = s.GetSize();
    const char trailing[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    s.WriteBuffer(trailing, 10);
    s.SetPosition(0);
    TKXPNGImage back;
    back.ReadData(&s);
    EXPECT_EQ(s.GetPosition(), end);
    EXPECT_EQ(kxcodectest::CountDiffs(kxcodectest::OurRgba(*back.GetKXBitmap()),
                                      kxcodectest::OurRgba(*png.GetKXBitmap()), false),
              0);

    // An empty image writes size 0 and reads back as nothing.
    TKXPNGImage empty;
    TMemoryStream e;
    empty.WriteData(&e);
    EXPECT_EQ(e.GetSize(), 4);
    e.SetPosition(0);
    back.ReadData(&e);
    EXPECT_EQ(e.GetPosition(), 4);
    EXPECT_EQ(back.GetWidth(), 20);
    EXPECT_FALSE(empty.GetEmpty());
}

// An 8-bit platform bitmap is turned into 24 bits in place before it is copied.
TEST(GraphicWrappers, AssignConvertsTheSourceBitmap)
{
    TBitmap b;
    b.SetPixelFormat(pf8bit);
    b.SetSize(4, 3);
    TKXTGAImage t;
    t.Assign(&b);
    EXPECT_EQ(b.GetPixelFormat(), pf24bit);
    EXPECT_EQ(t.GetWidth(), 4);

    TBitmap mono;
    mono.SetPixelFormat(pf1bit);
    mono.SetSize(4, 3);
    t.Assign(&mono);
    EXPECT_EQ(mono.GetPixelFormat(), pf1bit);

    TKXTGAImage copy;
    copy.Assign(&t);
    EXPECT_EQ(copy.GetWidth(), 4);
    EXPECT_THROW(copy.Assign(nullptr), EConvertError);
    TPicture other;
    EXPECT_THROW(copy.Assign(&other), EConvertError);
}

TEST(GraphicWrappers, ClipboardRoundTripAndDraw)
{
    TKXPNGImage a;
    FillPattern(*a.GetKXBitmap(), 13, 7);
    uint16_t format = 0;
    std::vector<uint8_t> dib;
    a.SaveToClipboardFormat(format, dib);
    EXPECT_EQ(format, CF_DIB);
    TKXPNGImage b;
    b.LoadFromClipboardFormat(2, dib.data(), int64_t(dib.size()));  // not a DIB: ignored
    EXPECT_EQ(b.GetWidth(), 0);
    b.LoadFromClipboardFormat(CF_DIB, dib.data(), int64_t(dib.size()));
    EXPECT_EQ(kxcodectest::CountDiffs(kxcodectest::OurRgba(*b.GetKXBitmap()),
                                      kxcodectest::OurRgba(*a.GetKXBitmap()), false),
              0);

    // Drawn at twice the size without a filter: every pixel becomes a 2 x 2 block.
    QImage target(26, 14, QImage::Format_RGB32);
    target.fill(0);
    TCanvas canvas(&target);
    a.Draw(&canvas, Rect(0, 0, 26, 14));
    int diffs = 0;
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 26; ++x) {
            const TRGB c = a.GetKXBitmap()->GetPixels(x / 2, y / 2);
            const QRgb q = target.pixel(x, y);
            diffs += qRed(q) != c.r || qGreen(q) != c.g || qBlue(q) != c.b;
        }
    EXPECT_EQ(diffs, 0);
}

// Draw at twice the size equals Pillow's NEAREST resize of the same picture.
TEST(GraphicWrappersInterop, DrawAtTwiceEqualsPillowNearest)
{
    kxtest::TempDir dir;
    TKXPNGImage a;
    FillPattern(*a.GetKXBitmap(), 13, 7);
    TMemoryStream out;
    a.SaveToStream(&out);
    out.SaveToFile(dir.file("a.png"));
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " -c \"from PIL import Image; Image.open('" +
                                 dir.file("a.png") + "').convert('RGB').resize((26, 14), Image.NEAREST).save('" +
                                 dir.file("b.png") + "')\""),
              0);
    const kxcodectest::TRgba ref = kxcodectest::ToolDecode("pillow", dir.file("b.png"), dir.file("b.raw"));
    ASSERT_EQ(ref.Width, 26);
    QImage target(26, 14, QImage::Format_RGB32);
    target.fill(0);
    TCanvas canvas(&target);
    a.Draw(&canvas, Rect(0, 0, 26, 14));
    TKXBitmap drawn(26, 14, kx24RGB);
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 26; ++x) {
            const QRgb q = target.pixel(x, y);
            drawn.SetPixels_kx24RGB(x, y, TRGB{uint8_t(qBlue(q)), uint8_t(qGreen(q)), uint8_t(qRed(q))});
        }
    EXPECT_EQ(kxcodectest::CountDiffs(kxcodectest::OurRgba(drawn), ref, false), 0);
}
