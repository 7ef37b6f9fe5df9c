// JPEG 2000 through the I/O component: loads through a view by name in any case, by
// content under another name, by stream content and buffer; saves by name and id read
// back; the parameter read; files whole to their data without their end marker or with
// their box past the end, cuts of a tile-part of no length, and a file of opj_compress that
// ends inside a tile-part's header, through every entry point of both components.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/formats.h"
#include "codecs/jpeg2000/j2k_support.h"
#include "core/bitmap.h"
#include "core/kxview.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "platform/stream.h"
#include "test_support.h"
#include "entry_loads_support.h"
#include "view/kestrixmview.h"
#include "view/kestrixview.h"

using kxtest::TempDir;

TEST(KestrixIOJ2K, LoadsByNameContentStreamAndBuffer)
{
    TempDir d;
    TKXBitmap src;
    j2ktest::Photo(src, 33, 21);
    const std::string rgb = j2ktest::RGBBytes(src);
    const std::string jp2 = j2ktest::Write(src, Kxj2000::kJ2KWriteJP2);
    const std::string j2k = j2ktest::Write(src, Kxj2000::kJ2KWriteJ2K);
    kxtest::WriteFileBytes(d.file("x.JP2"), jp2);
    kxtest::WriteFileBytes(d.file("x.j2c"), j2k);
    kxtest::WriteFileBytes(d.file("x.png"), jp2);

    struct TCase {
        const char* Name;
        int Type;
        bool Auto;
    };
    for (const TCase c : {TCase{"x.JP2", ioJP2, false}, TCase{"x.j2c", ioJ2K, false}, TCase{"x.png", ioJP2, true}}) {
        SCOPED_TRACE(c.Name);
        TKestrixView view;
        TKestrixIO* io = view.GetKestrixIO();
        int finished = 0;
        io->OnFinishWork = [&](TObject*) { ++finished; };
        if (c.Auto)
            io->LoadFromFileAuto(d.file(c.Name));
        else
            io->LoadFromFile(d.file(c.Name));
        EXPECT_FALSE(io->Aborting);
        EXPECT_EQ(finished, 1);
        EXPECT_EQ(io->GetParams()->FILETYPE, c.Type);
        EXPECT_EQ(io->GetParams()->FILENAME, d.file(c.Name));
        EXPECT_EQ(io->GetParams()->DPIX, gDefaultDPIX);
        EXPECT_EQ(j2ktest::RGBBytes(*view.GetKXBitmap()), rgb);
    }
    // By name the PNG reader gets it (none here: the abort flag).
    {
        TKXBitmap image;
        TKestrixIO io;
        io.SetAttachedKXBitmap(&image);
        io.LoadFromFile(d.file("x.png"));
        EXPECT_TRUE(io.Aborting);
    }

    // By stream content, behind other data, and from a buffer.
    for (const std::string* bytes : {&jp2, &j2k}) {
        TKXBitmap image;
        TKestrixIO io;
        io.SetAttachedKXBitmap(&image);
        TMemoryStream m;
        m.WriteBuffer("ab", 2);
        m.WriteBuffer(bytes->data(), int64_t(bytes->size()));
        m.SetPosition(2);
        EXPECT_EQ(Kestrixio::FindStreamFormat(&m), bytes == &jp2 ? ioJP2 : ioJ2K);
        EXPECT_EQ(m.GetPosition(), 2);
        io.LoadFromStream(&m);
        EXPECT_FALSE(io.Aborting);
        EXPECT_EQ(io.GetParams()->FILETYPE, bytes == &jp2 ? ioJP2 : ioJ2K);
        EXPECT_EQ(j2ktest::RGBBytes(image), rgb);

        TKXBitmap other;
        io.SetAttachedKXBitmap(&other);
        io.LoadFromBuffer(bytes->data(), int64_t(bytes->size()), 0);
        EXPECT_EQ(j2ktest::RGBBytes(other), rgb);
    }
}

TEST(KestrixIOJ2K, SavesByNameAndIdReadBackAndTheParameterRead)
{
    TempDir d;
    TKXBitmap src;
    j2ktest::Photo(src, 19, 17);
    const std::string rgb = j2ktest::RGBBytes(src);

    // A kx48RGB image is saved as 24 bits (the working image converted).
    TKXBitmap image;
    image.Assign(&src);
    image.ConvertToPixelFormat(kx48RGB);
    TKestrixIO io;
    io.SetAttachedKXBitmap(&image);
    io.GetParams()->BITSPERSAMPLE = 8;
    io.GetParams()->J2000_COLORSPACE = ioJ2000_RGB;
    io.SaveToFile(d.file("s.jp2"));
    EXPECT_FALSE(io.Aborting);
    EXPECT_EQ(image.GetPixelFormat(), kx24RGB);
    io.SaveToFile(d.file("s.jpc"));
    EXPECT_FALSE(io.Aborting);
    TMemoryStream m;
    io.SaveToStream(&m, ioJ2K);
    EXPECT_FALSE(io.Aborting);
    m.SetPosition(0);
    EXPECT_TRUE(Kxj2000::J2KTryStreamJ2K(&m));

    struct TCase {
        const char* Name;
        int Type;
    };
    for (const TCase c : {TCase{"s.jp2", ioJP2}, TCase{"s.jpc", ioJ2K}}) {
        TKXBitmap back;
        TKestrixIO r;
        r.SetAttachedKXBitmap(&back);
        r.LoadFromFile(d.file(c.Name));
        EXPECT_EQ(r.GetParams()->FILETYPE, c.Type) << c.Name;
        EXPECT_EQ(j2ktest::RGBBytes(back), rgb) << c.Name;
    }

    // Parameters only: the image keeps its pixels.
    TKXBitmap keep(4, 3, kx24RGB);
    keep.Fill(0x123456);
    const std::string before = j2ktest::RGBBytes(keep);
    TKestrixIO p;
    p.SetAttachedKXBitmap(&keep);
    p.ParamsFromFile(d.file("s.jp2"));
    EXPECT_EQ(p.GetParams()->FILETYPE, ioJP2);
    EXPECT_EQ(p.GetParams()->WIDTH, 19);
    EXPECT_EQ(p.GetParams()->HEIGHT, 17);
    EXPECT_EQ(p.GetParams()->BITSPERSAMPLE, 8);
    EXPECT_EQ(p.GetParams()->SAMPLESPERPIXEL, 3);
    EXPECT_EQ(j2ktest::RGBBytes(keep), before);
    // The same file under a J2K name: the extension disagrees.
    kxtest::WriteFileBytes(d.file("t.j2k"), kxtest::ReadFileBytes(d.file("s.jp2")));
    p.ParamsFromFile(d.file("t.j2k"));
    EXPECT_EQ(p.GetParams()->FILETYPE, 0);
}

namespace {

// The RGB bytes of a load's first picture ("" for none).
std::string FirstRgb(const kxiotest::TEntryLoad& L)
{
    return L.Pictures.empty() ? "" : j2ktest::RGBBytes(*L.Pictures[0]);
}

}  // namespace

// Files whose data are whole load clear, with the picture of the file they came from,
// through every entry point of both components: a JP2 file whose code stream box says 1 or
// 100 bytes more than the file holds (every tile-part and the end marker there), a code
// stream without its end marker (EOC), its one tile-part whole by its length, and one whose
// only tile-part says no length (Psot 0, "to the end") without its end marker. Cut at 90 %,
// the file whose tile-part says no length keeps the picture its data give, flagged cut short,
// as the same cut of the file with its length kept does.
TEST(KestrixIOJ2K, WholeDataLoadClearAndACutTilePartOfNoLengthAsOneWithItsLength)
{
    TempDir d;
    TKXBitmap src;
    j2ktest::Photo(src, 64, 48);
    const std::string rgb = j2ktest::RGBBytes(src);
    const std::string jp2 = j2ktest::Write(src, Kxj2000::kJ2KWriteJP2);
    const std::string j2k = j2ktest::Write(src, Kxj2000::kJ2KWriteJ2K);
    ASSERT_EQ(j2k.substr(j2k.size() - 2), "\xFF\xD9");
    const size_t box = jp2.find("jp2c"), sot = j2ktest::FirstTilePart(j2k);
    ASSERT_NE(box, std::string::npos);
    ASSERT_NE(sot, std::string::npos);
    auto boxRaised = [&](uint32_t By) {
        std::string f = jp2;
        j2ktest::PutBE32(f, box - 4, uint32_t(jp2.size() - (box - 4)) + By);
        return f;
    };
    const std::string open = j2ktest::LastTilePartOpen(j2k);
    const std::string unended = j2k.substr(0, j2k.size() - 2);

    struct TCase {
        const char* Name;
        std::string Bytes;
    };
    const TCase whole[] = {
        {"box1.jp2", boxRaised(1)},
        {"box100.jp2", boxRaised(100)},
        {"unended.j2k", unended},
        {"open.j2k", open.substr(0, open.size() - 2)},
    };
    for (const TCase& c : whole) {
        kxtest::WriteFileBytes(d.file(c.Name), c.Bytes);
        for (const kxiotest::TLoadEntryInfo& e : kxiotest::kLoadEntries) {
            SCOPED_TRACE(std::string(c.Name) + ", " + e.Name);
            const kxiotest::TEntryLoad r = kxiotest::LoadThrough(e.Entry, d.file(c.Name));
            EXPECT_FALSE(r.Aborting);
            EXPECT_EQ(r.Why, "");
            EXPECT_EQ(r.Pictures.size(), 1u);
            EXPECT_TRUE(FirstRgb(r) == rgb);
        }
    }

    const size_t at = j2k.size() * 9 / 10;
    kxtest::WriteFileBytes(d.file("cut.j2k"), j2k.substr(0, at));
    kxtest::WriteFileBytes(d.file("cut-open.j2k"), open.substr(0, at));
    for (const kxiotest::TLoadEntryInfo& e : kxiotest::kLoadEntries) {
        SCOPED_TRACE(e.Name);
        const kxiotest::TEntryLoad kept = kxiotest::LoadThrough(e.Entry, d.file("cut.j2k")),
                                   open = kxiotest::LoadThrough(e.Entry, d.file("cut-open.j2k"));
        for (const kxiotest::TEntryLoad* r : {&kept, &open}) {
            EXPECT_TRUE(r->Aborting);
            EXPECT_NE(r->Why.find("it is cut short"), std::string::npos) << r->Why;
            EXPECT_EQ(r->Pictures.size(), 1u);
            EXPECT_EQ(FirstRgb(*r).size(), rgb.size());
        }
        EXPECT_TRUE(FirstRgb(kept) != rgb);
        EXPECT_TRUE(FirstRgb(open) == FirstRgb(kept));
    }
}

// A file that ends inside a tile-part's header is cut short, though no tile says how many
// tile-parts it has (TNsot 0 in each, which writers may leave so): a tiled file of
// opj_compress in tile-parts by resolution (four tiles of three), as code stream and JP2,
// cut 6 bytes into the header of its last tile-part, loads flagged through every entry point
// of both components, with what OpenJPEG decodes of its whole tile-parts (Pillow's read of
// them with the end marker), which is not the whole picture.
TEST(KestrixIOJ2KInterop, AFileEndingInsideATilePartsHeaderIsCutShort)
{
    TempDir d;
    TKXBitmap src;
    j2ktest::Photo(src, 64, 48);
    const std::string rgb = j2ktest::RGBBytes(src);
    kxtest::WriteFileBytes(d.file("c.ppm"), j2ktest::PPM(64, 48, rgb));
    for (const std::string ext : {"j2k", "jp2"}) {
        SCOPED_TRACE(ext);
        const std::string made = d.file("t." + ext), cut = d.file("cut." + ext), kept = d.file("kept." + ext);
        ASSERT_EQ(kxtest::RunCommand("opj_compress -t 32,24 -n 3 -TP R -i " + d.file("c.ppm") + " -o " + made +
                                     " >/dev/null 2>&1"),
                  0);
        std::string bytes = kxtest::ReadFileBytes(made);
        const std::vector<size_t> parts = j2ktest::TileParts(bytes);
        ASSERT_EQ(parts.size(), 12u);
        for (const size_t at : parts)
            bytes[at + 11] = '\0';
        kxtest::WriteFileBytes(cut, bytes.substr(0, parts[11] + 6));
        // The whole tile-parts and the end marker; a JP2 file's code stream box ends with them.
        std::string whole = bytes.substr(0, parts[11]) + std::string("\xFF\xD9", 2);
        if (const size_t box = whole.find("jp2c"); box != std::string::npos)
            j2ktest::PutBE32(whole, box - 4, uint32_t(whole.size() - (box - 4)));
        kxtest::WriteFileBytes(kept, whole);
        const std::vector<j2ktest::TPillowRead> pil = j2ktest::PillowRead({kept});
        ASSERT_EQ(pil[0].Mode, "RGB");
        ASSERT_EQ(pil[0].Bytes.size(), rgb.size());
        EXPECT_TRUE(pil[0].Bytes != rgb);
        for (const kxiotest::TLoadEntryInfo& e : kxiotest::kLoadEntries) {
            SCOPED_TRACE(e.Name);
            const kxiotest::TEntryLoad r = kxiotest::LoadThrough(e.Entry, cut);
            EXPECT_TRUE(r.Aborting);
            EXPECT_NE(r.Why.find("it is cut short"), std::string::npos) << r.Why;
            EXPECT_EQ(r.Pictures.size(), 1u);
            EXPECT_TRUE(FirstRgb(r) == pil[0].Bytes);
        }
    }
}
