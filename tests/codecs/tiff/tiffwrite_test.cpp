// The TIFF writer: what each choice of samples and compression writes, the tag forms,
// strips, rationals, appends into a page chain and failures that leave a stream as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "codecs/codec_support.h"
#include "codecs/tiff/tiff_support.h"
#include "codecs/tiff/tiff_write_support.h"
#include "core/kxview.h"
#include "core/mask.h"

using kxtiffwrite::MakeImage;
using kxtiffwrite::TPageTags;
using kxtiffwrite::WritePage;

TEST(TIFFWrite, FloatToRational)
{
    struct TCase {
        double Value;
        int32_t Num, Den;
    } cases[] = {
        {72, 72000000, 1000000}, {3000, 300000000, 100000}, {0.008, 8000, 1000000}, {-1, -1000000, 1000000},
        {1e12, 2147483647, 1},   {-1e12, -2147483647, 1},   {NAN, 0, 1},          {INFINITY, 2147483647, 1},
        {1e-9, 0, 1000000},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Value);
        int32_t n = 0, d = 0;
        Tiffilt::TIFFFloatToRational(c.Value, n, d);
        EXPECT_EQ(n, c.Num);
        EXPECT_EQ(d, c.Den);
    }
}

// What a choice of samples, interpretation and compression writes: the tags describe the
// samples, and the page reads back as the source (or its 24-bit form).
TEST(TIFFWrite, ChoicesAndTheTagsTheyWrite)
{
    struct TCase {
        const char* Name;
        TKXPixelFormat Format;
        int Bps, Spp;
        TIOTIFFPhotometInterpret Pi;
        TIOTIFFCompression Comp;
        int WantCode, WantPi, WantSpp, WantBps;
        bool FillOrder;  // fax tags expected
        std::vector<TRGB> Colours = {};  // the picture's only colours (B, G, R), the darker first
        bool Exact = false;              // read back as the picture
    } cases[] = {
        {"1-bit G4", kx1g, 1, 1, ioTIFF_BLACKISZERO, ioTIFF_G4FAX, 4, 0, 1, 1, true},
        {"1-bit asked as palette", kx1g, 1, 1, ioTIFF_RGBPALETTE, ioTIFF_UNCOMPRESSED, 1, 1, 1, 1, false},
        {"24-bit G3 1D is plain RGB", kx24RGB, 8, 3, ioTIFF_RGB, ioTIFF_G3FAX1D, 1, 2, 3, 8, false},
        // The fax codes hold black and white only.
        {"24-bit to one bit, two colours, fax", kx24RGB, 1, 1, ioTIFF_RGB, ioTIFF_G3FAX2D, 3, 0, 1, 1, true,
         {{10, 20, 30}, {200, 210, 220}}},
        // Two colours other than black and white: a palette of two entries, bit 0 the darker.
        {"two colours to one bit", kx24RGB, 1, 1, ioTIFF_RGB, ioTIFF_UNCOMPRESSED, 1, 3, 1, 1, false,
         {{190, 60, 30}, {30, 40, 200}}, true},
        {"two colours to one bit, LZW", kx24RGB, 1, 1, ioTIFF_BLACKISZERO, ioTIFF_LZW, 5, 3, 1, 1, false,
         {{190, 60, 30}, {30, 40, 200}}, true},
        {"two colours to one bit, PackBits", kx24RGB, 1, 1, ioTIFF_RGB, ioTIFF_PACKBITS, 32773, 3, 1, 1, false,
         {{190, 60, 30}, {30, 40, 200}}, true},
        {"black and grey to one bit", kx24RGB, 1, 1, ioTIFF_RGB, ioTIFF_UNCOMPRESSED, 1, 3, 1, 1, false,
         {{0, 0, 0}, {128, 128, 128}}, true},
        {"black and white to one bit", kx24RGB, 1, 1, ioTIFF_RGB, ioTIFF_LZW, 5, 1, 1, 1, false,
         {{0, 0, 0}, {255, 255, 255}}, true},
        {"three colours to one bit, thresholded", kx24RGB, 1, 1, ioTIFF_RGB, ioTIFF_UNCOMPRESSED, 1, 1, 1, 1, false,
         {{190, 60, 30}, {30, 40, 200}, {250, 250, 250}}},
        // One colour other than black and white: both entries of a palette of two; alone, black
        // and white stay grey, and the fax codes write it black or white.
        {"red to one bit", kx24RGB, 1, 1, ioTIFF_RGB, ioTIFF_UNCOMPRESSED, 1, 3, 1, 1, false, {{0, 0, 255}}, true},
        {"grey of 90 to one bit, PackBits", kx24RGB, 1, 1, ioTIFF_BLACKISZERO, ioTIFF_PACKBITS, 32773, 3, 1, 1, false,
         {{90, 90, 90}}, true},
        {"green to one bit, LZW", kx24RGB, 1, 1, ioTIFF_RGB, ioTIFF_LZW, 5, 3, 1, 1, false, {{0, 255, 0}}, true},
        {"green to one bit, G4", kx24RGB, 1, 1, ioTIFF_RGB, ioTIFF_G4FAX, 4, 0, 1, 1, true, {{0, 255, 0}}},
        {"black alone to one bit", kx24RGB, 1, 1, ioTIFF_RGB, ioTIFF_UNCOMPRESSED, 1, 1, 1, 1, false, {{0, 0, 0}}, true},
        {"white alone to one bit", kx24RGB, 1, 1, ioTIFF_RGB, ioTIFF_LZW, 5, 1, 1, 1, false, {{255, 255, 255}}, true},
        {"grey from 8 bits", kx8g, 8, 1, ioTIFF_BLACKISZERO, ioTIFF_JPEG, 1, 1, 1, 8, false},
        {"grey 16", kx16g, 16, 1, ioTIFF_BLACKISZERO, ioTIFF_LZW, 5, 1, 1, 16, false},
        {"grey 16 asked as RGB", kx16g, 8, 3, ioTIFF_RGB, ioTIFF_UNCOMPRESSED, 1, 2, 3, 8, false},
        {"palette of 4 bits", kx24RGB, 4, 1, ioTIFF_RGB, ioTIFF_PACKBITS, 32773, 3, 1, 4, false},
        {"palette of 16 bits is 8", kx8p, 16, 1, ioTIFF_RGBPALETTE, ioTIFF_UNCOMPRESSED, 1, 3, 1, 8, false},
        {"CMYK from 24 bits", kx24RGB, 8, 4, ioTIFF_CMYK, ioTIFF_LZW, 5, 5, 4, 8, false},
        {"CMYK image", kxCMYK, 8, 3, ioTIFF_RGB, ioTIFF_UNCOMPRESSED, 1, 5, 4, 8, false},
        {"48 bits", kx48RGB, 8, 3, ioTIFF_RGB, ioTIFF_PACKBITS, 32773, 2, 3, 16, false},
        {"48 bits in JPEG are 24", kx48RGB, 8, 3, ioTIFF_RGB, ioTIFF_JPEG, 7, 6, 3, 8, false},
        {"floats as RGB", kx32f, 8, 3, ioTIFF_RGB, ioTIFF_UNCOMPRESSED, 1, 2, 3, 8, false},
        {"Lab image as RGB", kxCIELab, 8, 3, ioTIFF_RGB, ioTIFF_UNCOMPRESSED, 1, 2, 3, 8, false},
        {"YCbCr without JPEG is RGB", kx24RGB, 8, 3, ioTIFF_YCBCR, ioTIFF_UNCOMPRESSED, 1, 2, 3, 8, false},
        {"grey asked with 3 samples of 4 bits", kx24RGB, 4, 3, ioTIFF_BLACKISZERO, ioTIFF_UNCOMPRESSED, 1, 2, 3, 8,
         false},
        {"odd bits with one sample", kx24RGB, 12, 1, ioTIFF_RGB, ioTIFF_UNCOMPRESSED, 1, 2, 3, 8, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto image = MakeImage(c.Format, 19, 7);
        const size_t n = c.Colours.size();
        for (int y = 0; y < 7 && n; ++y)
            for (int x = 0; x < 19; ++x)
                image->SetPixels_kx24RGB(x, y, c.Colours[size_t(x + y) % n]);
        TIOParamsVals p;
        p.BITSPERSAMPLE = c.Bps;
        p.SAMPLESPERPIXEL = c.Spp;
        p.TIFF_PHOTOMETINTEPRET = c.Pi;
        p.TIFF_COMPRESSION = c.Comp;
        p.TIFF_FILLORDER = 2;
        const auto w = WritePage(image.get(), p);
        ASSERT_FALSE(w.Aborted);
        EXPECT_EQ(w.Result, 1);
        TPageTags t(w.Bytes);
        ASSERT_TRUE(t.Loaded);
        EXPECT_EQ(t.Value(259), c.WantCode);
        EXPECT_EQ(t.Value(262), c.WantPi);
        EXPECT_EQ(t.Value(277), c.WantSpp);
        EXPECT_EQ(t.Entry(258).Count, uint32_t(c.WantSpp));
        for (int i = 0; i < c.WantSpp; ++i)
            EXPECT_EQ(t.At(258, i), c.WantBps);
        EXPECT_EQ(t.Value(266), c.FillOrder ? 2 : -1);
        EXPECT_EQ(t.Value(327), c.FillOrder ? 0 : -1);
        EXPECT_EQ(t.Value(292), c.WantCode == 3 ? 1 : -1);  // 2D
        EXPECT_EQ(t.Value(293), c.WantCode == 4 ? 0 : -1);
        EXPECT_EQ(t.Value(320) >= 0, c.WantPi == 3);
        if (c.WantPi == 3 && (n == 1 || n == 2)) {
            // One colour fills both entries.
            ASSERT_EQ(t.Entry(320).Count, 6u);
            for (int i = 0; i < 2; ++i) {
                const TRGB& e = c.Colours[size_t(i) % n];
                EXPECT_EQ(t.At(320, i), e.r * 257) << i;
                EXPECT_EQ(t.At(320, 2 + i), e.g * 257) << i;
                EXPECT_EQ(t.At(320, 4 + i), e.b * 257) << i;
            }
        }
        EXPECT_EQ(t.Value(254), 0);
        EXPECT_EQ(p.SAMPLESPERPIXEL, c.WantSpp);
        EXPECT_EQ(p.BITSPERSAMPLE, c.WantBps);

        auto r = kxtifftest::ReadTIFF(w.Bytes, 0, true);
        if (c.WantBps == 4)
            continue;  // our reader takes 4-bit palettes as 24 bits; libtiff checks it
        ASSERT_FALSE(r->Aborted);
        EXPECT_EQ(r->Bitmap.GetWidth(), 19);
        if (c.Exact)
            for (int y = 0; y < 7; ++y)
                for (int x = 0; x < 19; ++x)
                    ASSERT_EQ(r->Bitmap.GetPixels(x, y), image->GetPixels(x, y)) << x << "," << y;
        // Samples written in the image's own form come back as they were.
        const bool own = c.Format == kx1g || c.Format == kx8g || c.Format == kx16g || c.Format == kxCMYK ||
                         c.Format == kx48RGB;
        if (own && KXPixelFormatBitCount[c.Format] == c.WantBps * c.WantSpp) {
            EXPECT_EQ(r->Bitmap.GetPixelFormat(), c.Format);
            for (int y = 0; y < 7; ++y)
                EXPECT_EQ(std::memcmp(r->Bitmap.GetScanLine(y), image->GetScanLine(y),
                                      size_t(19) * KXPixelFormatBitCount[c.Format] / 8),
                          0)
                    << y;
        }
    }
}

// Grey written below 8 bits: each grey becomes the sample whose level, as the reader spreads
// it (Trunc(s x 255 / (2^bits - 1))), lies nearest; a grey that is a level comes back exact.
TEST(TIFFWrite, GreyBelowEightBitsTakesTheNearestLevel)
{
    TKXBitmap grey(256, 1, kx24RGB);
    for (int g = 0; g < 256; ++g)
        grey.SetPixels_kx24RGB(g, 0, TRGB{uint8_t(g), uint8_t(g), uint8_t(g)});
    for (int bits = 2; bits <= 8; ++bits)
        for (const TIOTIFFCompression comp : {ioTIFF_UNCOMPRESSED, ioTIFF_LZW}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, compression " + std::to_string(int(comp)));
            TIOParamsVals p;
            p.BITSPERSAMPLE = bits;
            p.SAMPLESPERPIXEL = 1;
            p.TIFF_COMPRESSION = comp;
            const auto w = WritePage(&grey, p);
            ASSERT_FALSE(w.Aborted);
            EXPECT_EQ(TPageTags(w.Bytes).Value(258), bits);
            auto r = kxtifftest::ReadTIFF(w.Bytes);
            ASSERT_FALSE(r->Aborted);
            const int m = (1 << bits) - 1;
            for (int g = 0; g < 256; ++g) {
                int nearest = 255;
                for (int s = 0; s <= m; ++s)
                    nearest = std::min(nearest, std::abs(s * 255 / m - g));
                const int got = r->Bitmap.GetPixels(g, 0).r;
                ASSERT_EQ(std::abs(got - g), nearest) << "grey " << g << " read back " << got;
            }
        }
}

TEST(TIFFWrite, TextsStripsIptcAndAlpha)
{
    auto image = MakeImage(kx24RGB, 8, 4, true);
    TIOParamsVals p;
    p.TIFF_DOCUMENTNAME = "abcd";
    p.TIFF_PAGENAME = "abcde";
    // The plain IPTC block here is 14 bytes: 4 LONGs, the last half padding.
    p.IPTC_INFO.AddStringItem(2, 5, "x");
    p.TIFF_XPOS = 3;
    p.TIFF_PAGENUMBER = 2;
    const auto w = WritePage(image.get(), p);
    ASSERT_FALSE(w.Aborted);
    TPageTags t(w.Bytes);
    // 4 characters in the entry without a NUL; 5 written out with it, at an even offset.
    EXPECT_EQ(t.Entry(269).FieldType, 2);
    EXPECT_EQ(t.Entry(269).Count, 4u);
    EXPECT_EQ(t.Entry(269).Value, 0x64636261u);
    EXPECT_EQ(t.Entry(285).Count, 6u);
    EXPECT_EQ(t.Entry(285).Value % 2, 0u);
    EXPECT_EQ(w.Bytes.substr(t.Entry(285).Value, 6), std::string("abcde\0", 6));
    const std::vector<uint8_t> iptc = p.IPTC_INFO.SaveToStandardBuffer(false);
    ASSERT_EQ(iptc.size(), 14u);
    EXPECT_EQ(t.Entry(33723).FieldType, 4);
    EXPECT_EQ(t.Entry(33723).Count, 4u);
    EXPECT_EQ(t.Raw(33723), std::string(iptc.begin(), iptc.end()) + std::string(2, '\0'));
    EXPECT_EQ(t.Rational(286), 3.0);
    EXPECT_EQ(t.At(297, 0), 2);
    EXPECT_EQ(t.At(297, 1), 0);  // no page count: 0
    // The alpha sample is named as such.
    EXPECT_EQ(t.Value(338), 2);
    EXPECT_EQ(t.Value(277), 4);
    EXPECT_EQ(t.Entry(258).Count, 4u);
    // A record without owner carries no resolution: the one readers give such images, as
    // 0 is no valid rational.
    EXPECT_EQ(t.Rational(282), double(gDefaultDPIX));
    EXPECT_EQ(t.Rational(283), double(gDefaultDPIY));
    TIOParamsVals dpi;
    dpi.DPIX = 72;
    dpi.DPIY = 96;
    TPageTags td(WritePage(image.get(), dpi).Bytes);
    EXPECT_EQ(td.Rational(282), 72.0);
    EXPECT_EQ(td.Rational(283), 96.0);
    auto r = kxtifftest::ReadTIFF(w.Bytes);
    ASSERT_TRUE(r->Mask);
    EXPECT_EQ(r->Mask->GetPixel(7, 3), image->GetAlpha(7, 3));

    // Rows per strip: about 512 KiB of rows, at least one.
    struct TStripCase {
        int W, H;
        int64_t Rows;
    } strips[] = {{10000, 100, 100}, {10000, 2000, 52}, {1100000, 1, 1}};
    for (const TStripCase& s : strips) {
        TKXBitmap grey(s.W, s.H, kx8g);
        TIOParamsVals g;
        g.BITSPERSAMPLE = 8;
        g.SAMPLESPERPIXEL = 1;
        const auto gw = WritePage(&grey, g);
        TPageTags gt(gw.Bytes);
        EXPECT_EQ(gt.Value(278), s.Rows) << s.H;
        EXPECT_EQ(gt.Entry(273).Count, uint32_t((s.H + s.Rows - 1) / s.Rows));
        EXPECT_EQ(gt.At(279, 0), s.Rows * s.W);
    }
}

TEST(TIFFWrite, ExifTagsAndTheirForms)
{
    TIOParamsVals p;
    p.EXIF_HASEXIF = true;
    p.EXIF_MAKE = "Maker";
    p.EXIF_EXPOSURETIME = 1.0 / 125;
    p.EXIF_EXPOSUREBIASVALUE = -1;
    p.EXIF_XPTITLE = u"Titel";
    p.EXIF_EXIFVERSION = "0220";
    p.EXIF_USERCOMMENTCODE = std::string("ASCII\0\0\0", 8);
    p.EXIF_USERCOMMENT = "said";
    p.SetEXIF_XResolution(300.7);
    // A maker note of one entry with 6 value bytes at offset 14 of the note.
    std::string note("\x01\x00", 2);
    note += std::string("\x01\x00\x02\x00\x06\x00\x00\x00\x0e\x00\x00\x00", 12);
    note += "hello";
    note += '\0';
    p.EXIF_TAGS.GetStream()->WriteBuffer(note.data(), int64_t(note.size()));
    p.EXIF_TAGS.Update();
    auto image = MakeImage(kx24RGB, 4, 4);
    const auto w = WritePage(image.get(), p);
    ASSERT_FALSE(w.Aborted);
    TPageTags t(w.Bytes);
    EXPECT_EQ(t.Text(271), "Maker");
    EXPECT_EQ(t.Rational(282), 300.0);
    EXPECT_EQ(t.Value(274), 1);
    EXPECT_EQ(t.Entry(40091).FieldType, 1);
    EXPECT_EQ(t.Entry(40091).Count, 12u);
    const uint32_t exif = uint32_t(t.Value(34665));
    ASSERT_GT(exif, 0u);
    EXPECT_EQ(exif % 2, 0u);

    auto r = kxtifftest::ReadTIFF(w.Bytes);
    ASSERT_FALSE(r->Aborted);
    EXPECT_TRUE(r->Params.EXIF_HASEXIF);
    EXPECT_NEAR(r->Params.EXIF_EXPOSURETIME, 0.008, 1e-9);
    EXPECT_EQ(r->Params.EXIF_EXPOSUREBIASVALUE, -1);
    EXPECT_EQ(r->Params.EXIF_XPTITLE, u"Titel");
    EXPECT_EQ(r->Params.EXIF_EXIFVERSION, "0220");
    EXPECT_EQ(r->Params.EXIF_USERCOMMENT, "said");
    // The maker note comes back with its value where its offset says.
    TMemoryStream* back = r->Params.EXIF_TAGS.GetStream();
    ASSERT_GE(back->GetSize(), 20);
    const auto* b = static_cast<const uint8_t*>(back->Memory());
    const uint32_t off = b[10] | b[11] << 8;
    ASSERT_LE(off + 6, uint64_t(back->GetSize()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b) + off, 5), "hello");

    // The EXIF IFD: signed rationals where values are signed.
    Tiffilt::TTIFFEnv env;
    std::string bytes = w.Bytes;
    TKXMemStream s(bytes.data(), int64_t(bytes.size()));
    Tiffilt::TIFFBindStream(env, &s, 0);
    int pages = 0;
    ASSERT_TRUE(Tiffilt::TIFFReadIFD(0, exif, env, pages));
    const int bias = Tiffilt::TIFFFindTAG(37380, env);
    ASSERT_GE(bias, 0);
    EXPECT_EQ(env.Tags[size_t(bias)].FieldType, 10);
    EXPECT_EQ(Tiffilt::TIFFFindTAG(33434, env) >= 0, true);
}

TEST(TIFFWrite, EmptyAndNilImages)
{
    TIOParamsVals p;
    TKXBitmap empty;
    const auto e = WritePage(&empty, p);
    EXPECT_TRUE(e.Aborted);
    EXPECT_EQ(e.Result, 0);
    EXPECT_TRUE(e.Bytes.empty());

    p.TIFF_IMAGEDESCRIPTION = "tags only";
    const auto n = WritePage(nullptr, p);
    ASSERT_FALSE(n.Aborted);
    EXPECT_EQ(n.Result, 1);
    TPageTags t(n.Bytes);
    ASSERT_TRUE(t.Loaded);
    EXPECT_EQ(t.Text(270), "tags only");
    for (uint16_t tag : {256, 257, 258, 259, 262, 273, 277, 279})
        EXPECT_FALSE(t.Has(tag)) << tag;
}

TEST(TIFFWrite, AppendsLinkPagesIntoTheChain)
{
    TIOParamsVals p;
    auto a = MakeImage(kx24RGB, 5, 3, false, 1);
    auto b = MakeImage(kx24RGB, 6, 3, false, 2);
    auto c = MakeImage(kx8g, 7, 3, false, 3);
    auto first = WritePage(a.get(), p);
    TIOParamsVals p2;
    p2.SetImageIndex(5);  // past the end: appended
    auto two = WritePage(b.get(), p2, true, first.Bytes, 0);
    ASSERT_FALSE(two.Aborted);
    EXPECT_EQ(two.Result, 2);
    EXPECT_EQ(two.Bytes.substr(0, first.Bytes.size() - 4), first.Bytes.substr(0, first.Bytes.size() - 4));

    // Index 0 puts the new page first.
    TIOParamsVals p3;
    p3.SetImageIndex(0);
    auto three = WritePage(c.get(), p3, true, two.Bytes, 0);
    ASSERT_FALSE(three.Aborted);
    EXPECT_EQ(three.Result, 3);
    const int widths[] = {7, 5, 6};
    for (int i = 0; i < 3; ++i) {
        auto r = kxtifftest::ReadTIFF(three.Bytes, i);
        ASSERT_FALSE(r->Aborted) << i;
        EXPECT_EQ(r->Pages, 3);
        EXPECT_EQ(r->Bitmap.GetWidth(), widths[i]);
    }

    // A file after other data: offsets from the stream's start, the header where it stands.
    TIOParamsVals p4;
    const std::string junk(13, 'j');
    auto inside = WritePage(a.get(), p4, false, junk);
    ASSERT_FALSE(inside.Aborted);
    auto more = WritePage(b.get(), p4, true, inside.Bytes, 13);
    EXPECT_EQ(more.Result, 2);
    TKXMemStream s(more.Bytes.data(), int64_t(more.Bytes.size()));
    s.SetPosition(13);
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    int pages = 0;
    std::unique_ptr<TKXMask> mask;
    TIOParamsVals rp;  // index 0: the page appended with index 0 went first
    TKXBitmap page;
    Tiffilt::TIFFReadStream(&page, &s, pages, &rp, progress, false, mask, false, false, false);
    EXPECT_FALSE(aborting);
    EXPECT_EQ(pages, 2);
    EXPECT_EQ(page.GetWidth(), 6);
}

TEST(TIFFWrite, AKeptChainEndAppendsAsTheWalkDoes)
{
    std::vector<std::unique_ptr<TKXBitmap>> images;
    for (int i = 0; i < 4; ++i)
        images.push_back(MakeImage(kx24RGB, 5 + i, 3, false, uint32_t(i + 1)));
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    // Walked: pages appended at their index; kept: the same with the chain's end kept,
    // once wrongly (pointing at a link that is not the last).
    TMemoryStream walked, kept, stale;
    Tiffilt::TTIFFChainEnd end, wrong;
    for (int i = 0; i < 4; ++i) {
        TIOParamsVals p;
        p.SetImageIndex(i);
        for (TMemoryStream* m : {&walked, &kept, &stale})
            m->SetPosition(0);
        EXPECT_EQ(Tiffilt::TIFFWriteStream(&walked, i > 0, images[size_t(i)].get(), p, progress), i + 1);
        EXPECT_EQ(Tiffilt::TIFFWriteStream(&kept, i > 0, images[size_t(i)].get(), p, progress, &end), i + 1);
        EXPECT_EQ(end.Pages, i + 1);
        if (i == 2)
            wrong = Tiffilt::TTIFFChainEnd{4, 1};  // the header's link: not zero
        EXPECT_EQ(Tiffilt::TIFFWriteStream(&stale, i > 0, images[size_t(i)].get(), p, progress, &wrong), i + 1);
    }
    EXPECT_FALSE(aborting);
    EXPECT_EQ(kxcodectest::StreamBytes(kept), kxcodectest::StreamBytes(walked));
    EXPECT_EQ(kxcodectest::StreamBytes(stale), kxcodectest::StreamBytes(walked));
}

TEST(TIFFWrite, RefusedAndFailedAppendsLeaveTheStream)
{
    auto image = MakeImage(kx24RGB, 40, 30);
    TIOParamsVals p;
    const auto base = WritePage(image.get(), p);
    std::string motorola = base.Bytes;
    motorola[0] = motorola[1] = 'M';
    // A Motorola file, no TIFF at all, and a chain that loops back to its first page.
    std::string looping = base.Bytes;
    {
        TPageTags t(base.Bytes);
        const uint32_t ifd = uint32_t(uint8_t(base.Bytes[4]) | uint8_t(base.Bytes[5]) << 8);
        const size_t link = ifd + 2 + 12 * t.Env.Tags.size();
        looping.replace(link, 4, base.Bytes.substr(4, 4));
    }
    std::string pastEnd = base.Bytes;
    pastEnd.replace(4, 4, std::string("\xF0\xFF\xFF\x00", 4));
    for (const std::string& s : {motorola, std::string("GIF89a and more"), looping, pastEnd}) {
        const auto w = WritePage(image.get(), p, true, s, 0);
        EXPECT_TRUE(w.Aborted);
        EXPECT_EQ(w.Result, 0);
        EXPECT_EQ(w.Bytes, s);
    }

    // A short write mid-page cuts the stream back.
    kxcodectest::TLimitedStream limited(int64_t(base.Bytes.size()) + 500);
    limited.WriteBuffer(base.Bytes.data(), int64_t(base.Bytes.size()));
    limited.SetPosition(0);
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    EXPECT_EQ(Tiffilt::TIFFWriteStream(&limited, true, image.get(), p, progress), 0);
    EXPECT_TRUE(aborting);
    EXPECT_EQ(kxcodectest::StreamBytes(limited), base.Bytes);

    // So does an abort from the caller between rows.
    TMemoryStream m;
    m.WriteBuffer(base.Bytes.data(), int64_t(base.Bytes.size()));
    m.SetPosition(0);
    aborting = false;
    int rows = 0;
    progress.OnProgress = [&](TObject*, int) {
        if (++rows == 10)
            aborting = true;
    };
    EXPECT_EQ(Tiffilt::TIFFWriteStream(&m, true, image.get(), p, progress), 0);
    EXPECT_EQ(kxcodectest::StreamBytes(m), base.Bytes);
}
