// The EXIF block: built from the record and read back, with and without its thumbnail;
// the search for a TIFF header; EXIF read from a TIFF inside another file; the JPEG
// reader's EXIF steps.
#include <gtest/gtest.h>

#include <atomic>

#include "codecs/codec_support.h"
#include "codecs/exif.h"
#include "codecs/ioparams.h"
#include "codecs/jpeg/jpeg.h"
#include "codecs/tiff/tiff.h"
#include "codecs/tiff/tiff_write_support.h"
#include "core/bitmap.h"
#include "core/streams.h"

namespace {

void FillExif(TIOParamsVals& P)
{
    kxtiffwrite::FillExif(P);
    P.TIFF_IMAGEDESCRIPTION = "ignored: EXIF has its own";
    P.EXIF_IMAGEDESCRIPTION = "described";
}

// A thumbnail whose left half is dark and right half light, so a turn shows.
std::unique_ptr<TKXBitmap> Thumb(int W, int H, bool Noise = false)
{
    auto b = kxtiffwrite::MakeImage(kx24RGB, W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const uint8_t v = x < W / 2 ? 20 : 230;
            b->SetPixels_kx24RGB(x, y, Noise ? b->GetPixels_kx24RGB(x, y) : TRGB{v, v, v});
        }
    return b;
}

std::string Bytes(const std::vector<uint8_t>& V) { return std::string(V.begin(), V.end()); }

}  // namespace

TEST(EXIFBlock, TagsAloneAndWithAThumbnail)
{
    TIOParamsVals p;
    FillExif(p);
    const std::string tags = Bytes(Kxcoreutils::SaveEXIFToStandardBuffer(p));
    ASSERT_GT(tags.size(), 6u);
    EXPECT_EQ(tags.substr(0, 6), std::string("Exif\0\0", 6));
    kxtiffwrite::TPageTags ifd0(tags.substr(6));
    ASSERT_TRUE(ifd0.Loaded);
    EXPECT_EQ(ifd0.Pages, 1);
    EXPECT_FALSE(ifd0.Has(256));
    EXPECT_EQ(ifd0.Text(270), "described");

    p.EXIF_THUMBNAIL = Thumb(160, 120);
    const std::string both = Bytes(Kxcoreutils::SaveEXIFToStandardBuffer(p));
    kxtiffwrite::TPageTags ifd1(both.substr(6), 1);
    ASSERT_TRUE(ifd1.Loaded);
    EXPECT_EQ(ifd1.Pages, 2);
    EXPECT_EQ(ifd1.Value(259), 6);
    EXPECT_GT(ifd1.Value(513), 0);

    TIOParamsVals back;
    ASSERT_TRUE(Kxcoreutils::LoadEXIFFromStandardBuffer(both.data(), int64_t(both.size()), back));
    EXPECT_TRUE(back.EXIF_HASEXIF);
    EXPECT_EQ(back.EXIF_MAKE, "Quillmark");
    EXPECT_EQ(back.EXIF_IMAGEDESCRIPTION, "described");
    EXPECT_EQ(back.EXIF_DATETIMEORIGINAL, "2024:05:06 07:08:09");
    EXPECT_NEAR(back.EXIF_EXPOSURETIME, 0.008, 1e-9);
    EXPECT_EQ(back.EXIF_XPTITLE, u"Morph title");
    EXPECT_EQ(back.EXIF_USERCOMMENT, "made by the tests");
    ASSERT_TRUE(back.EXIF_THUMBNAIL);
    EXPECT_EQ(back.EXIF_THUMBNAIL->GetWidth(), 160);
    EXPECT_EQ(back.EXIF_THUMBNAIL->GetHeight(), 120);
    EXPECT_NEAR(back.EXIF_THUMBNAIL->GetPixels(150, 60).r, 230, 6);

    // Orientation 6: the thumbnail comes back upright, turned a quarter.
    p.SetTIFF_Orientation(6);
    const std::string turned = Bytes(Kxcoreutils::SaveEXIFToStandardBuffer(p));
    TIOParamsVals t;
    ASSERT_TRUE(Kxcoreutils::LoadEXIFFromStandardBuffer(turned.data(), int64_t(turned.size()), t));
    EXPECT_EQ(t.TIFF_ORIENTATION, 6);
    ASSERT_TRUE(t.EXIF_THUMBNAIL);
    EXPECT_EQ(t.EXIF_THUMBNAIL->GetWidth(), 120);
    EXPECT_EQ(t.EXIF_THUMBNAIL->GetHeight(), 160);
    EXPECT_NEAR(t.EXIF_THUMBNAIL->GetPixels(60, 150).r, 230, 6);  // the right half went down

    // A thumbnail that cannot fit one segment is left out; the tags stay.
    p.SetTIFF_Orientation(1);
    p.EXIF_THUMBNAIL = Thumb(400, 400, true);
    const std::string big = Bytes(Kxcoreutils::SaveEXIFToStandardBuffer(p));
    EXPECT_LE(big.size(), 65533u);
    EXPECT_EQ(big, tags);
}

TEST(EXIFBlock, RefusedAndDamagedBlocks)
{
    TIOParamsVals p;
    p.EXIF_MAKE = "kept";
    for (const std::string& s : {std::string("Exi"), std::string("EXIF\0\0II", 8), std::string("Exifx\0II", 8),
                                 std::string()}) {
        EXPECT_FALSE(Kxcoreutils::LoadEXIFFromStandardBuffer(s.data(), int64_t(s.size()), p));
        EXPECT_EQ(p.EXIF_MAKE, "kept");
        EXPECT_FALSE(p.EXIF_HASEXIF);
    }
    // "Exif" and garbage: true, marked as EXIF, whatever could be read.
    for (const std::string& s :
         {std::string("Exif\0", 5), std::string("Exif\0\0garbage that is no TIFF", 30),
          std::string("Exif\0\0II*\0\x08\0\0\0\xff\xff", 16)}) {
        TIOParamsVals q;
        EXPECT_TRUE(Kxcoreutils::LoadEXIFFromStandardBuffer(s.data(), int64_t(s.size()), q));
        EXPECT_TRUE(q.EXIF_HASEXIF);
        ASSERT_TRUE(q.EXIF_THUMBNAIL);
        EXPECT_TRUE(q.EXIF_THUMBNAIL->IsEmpty());
    }
}

TEST(EXIFBlock, SearchForATIFFHeader)
{
    // "MM" 00 2A pointing past the end is passed over; the next header is found.
    std::string s = "junk";
    s += std::string("MM\0\x2A\x7F\0\0\0", 8);
    s += "xx";
    const size_t good = s.size();
    s += std::string("II\x2A\0\x08\0\0\0", 8);
    s += std::string(40, 'z');
    TMemoryStream m;
    kxcodectest::SetBytes(m, s);
    m.SetPosition(3);
    EXPECT_EQ(Kxcoreutils::KXSearchEXIFInfo(&m), int64_t(good - 3));
    EXPECT_EQ(m.GetPosition(), 3);
    // Raw-file magics count too; other magics do not.
    for (const auto& [magic, found] : {std::pair<const char*, bool>{"RO", true}, {"RS", true}, {"\x2B\0", false}}) {
        std::string r = std::string("II") + std::string(magic, 2) + std::string("\x08\0\0\0", 4) + "pad";
        kxcodectest::SetBytes(m, r);
        EXPECT_EQ(Kxcoreutils::KXSearchEXIFInfo(&m), found ? 0 : -1) << magic;
    }
    // Only in the last 7 bytes of the 128 KiB window: not found.
    std::string late(131072 - 7, 'a');
    late += std::string("II\x2A\0\x08\0\0\0", 8);
    kxcodectest::SetBytes(m, late);
    EXPECT_EQ(Kxcoreutils::KXSearchEXIFInfo(&m), -1);
    late.erase(0, 1);
    kxcodectest::SetBytes(m, late);
    EXPECT_EQ(Kxcoreutils::KXSearchEXIFInfo(&m), int64_t(131072 - 8));
}

TEST(EXIFBlock, FromATIFFInsideAnotherFileAndCopies)
{
    TIOParamsVals w;
    FillExif(w);
    w.EXIF_HASEXIF = true;
    w.SetDpiX(300);
    auto page = Thumb(40, 30);
    TMemoryStream m;
    const std::string lead = "camera header ";
    m.WriteBuffer(lead.data(), int64_t(lead.size()));
    // A TIFF whose offsets count from its own header: written alone, then put in place.
    TMemoryStream t;
    std::atomic<bool> ab{false};
    TProgressRec pr;
    pr.Aborting = &ab;
    Tiffilt::TIFFWriteStream(&t, false, page.get(), w, pr);
    ASSERT_FALSE(ab);
    m.WriteBuffer(t.Memory(), t.GetSize());
    m.SetPosition(0);
    const int64_t at = Kxcoreutils::KXSearchEXIFInfo(&m);
    ASSERT_EQ(at, int64_t(lead.size()));
    m.SetPosition(at);
    TIOParamsVals r;
    EXPECT_TRUE(Kxcoreutils::KXLoadEXIFFromTIFF(&m, r));
    EXPECT_EQ(m.GetPosition(), at);
    EXPECT_TRUE(r.EXIF_HASEXIF);
    EXPECT_EQ(r.EXIF_MODEL, "Q-1 Mark II");
    EXPECT_EQ(r.DPIX, 300);
    ASSERT_TRUE(r.EXIF_THUMBNAIL);
    EXPECT_EQ(r.EXIF_THUMBNAIL->GetWidth(), 40);

    // The copy: the description from the TIFF field, the resolution through the setters.
    TIOParamsVals src, dst;
    src.TIFF_IMAGEDESCRIPTION = "from 270";
    src.EXIF_IMAGEDESCRIPTION = "not this";
    src.EXIF_FNUMBER = 2.8;
    src.EXIF_XRESOLUTION = 240.9;
    src.EXIF_ORIENTATION = 8;
    src.EXIF_TAGS.GetStream()->WriteBuffer("\x00\x00", 2);
    src.EXIF_TAGS.Update();
    Kxcoreutils::CopyEXIFFields(src, dst);
    EXPECT_EQ(dst.EXIF_IMAGEDESCRIPTION, "from 270");
    EXPECT_EQ(dst.EXIF_FNUMBER, 2.8);
    EXPECT_EQ(dst.DPIX, 240);
    EXPECT_EQ(dst.TIFF_ORIENTATION, 8);
    EXPECT_EQ(dst.EXIF_TAGS.GetStream()->GetSize(), 2);
}

TEST(EXIFJpeg, ReaderTakesResolutionOrientationAndThumbnail)
{
    // A 64 x 32 JPEG, left half dark, with a 1:1 JFIF density and EXIF at 72 dpi,
    // orientation 6 and a 16 x 8 thumbnail.
    TIOParamsVals w;
    FillExif(w);
    w.SetDpiX(1);
    w.SetDpiY(1);
    w.SetTIFF_Orientation(6);
    w.EXIF_XRESOLUTION = 72;
    w.EXIF_YRESOLUTION = 72;
    w.EXIF_THUMBNAIL = Thumb(16, 8);
    const std::vector<uint8_t> exif = Kxcoreutils::SaveEXIFToStandardBuffer(w);
    w.JPEG_MARKERLIST.AddMarker(225, exif.data(), int64_t(exif.size()));
    auto image = Thumb(64, 32);
    TMemoryStream jpeg;
    std::atomic<bool> ab{false};
    TProgressRec pr;
    pr.Aborting = &ab;
    Jpegfilt::WriteJPegStream(&jpeg, image.get(), w, pr);
    ASSERT_FALSE(ab);

    auto read = [&](bool Adjust, bool Thumbnail, TIOParamsVals& P, TKXBitmap& B) {
        P.JPEG_ENABLEADJUSTORIENTATION = Adjust;
        P.SetJPEG_GetExifThumbnail(Thumbnail);
        jpeg.SetPosition(0);
        std::atomic<bool> a{false};
        TProgressRec r;
        r.Aborting = &a;
        Jpegfilt::ReadJPegStream(&jpeg, nullptr, &B, P, r, false, false, true, false, true);
        EXPECT_FALSE(a);
    };
    TIOParamsVals p;
    TKXBitmap b;
    read(false, false, p, b);
    EXPECT_TRUE(p.EXIF_HASEXIF);
    EXPECT_EQ(p.DPIX, 72);
    EXPECT_EQ(p.EXIF_ORIENTATION, 6);
    EXPECT_EQ(b.GetWidth(), 64);
    ASSERT_TRUE(p.EXIF_THUMBNAIL);
    EXPECT_EQ(p.EXIF_THUMBNAIL->GetWidth(), 8);  // upright

    TIOParamsVals q;
    TKXBitmap c;
    read(true, false, q, c);
    EXPECT_EQ(c.GetWidth(), 32);
    EXPECT_EQ(c.GetHeight(), 64);
    EXPECT_NEAR(c.GetPixels(16, 60).r, 230, 8);  // the light right half went to the bottom

    // The preview's path: the thumbnail, not the picture; the flag stays set.
    TIOParamsVals t;
    TKXBitmap d;
    read(false, true, t, d);
    EXPECT_EQ(d.GetWidth(), 8);
    EXPECT_EQ(d.GetHeight(), 16);
    EXPECT_TRUE(t.JPEG_GETEXIFTHUMBNAIL);
}
