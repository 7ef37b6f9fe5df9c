// JPEG 2000 through the I/O component: loads through a view by name in any case, by
// content under another name, by stream content and buffer; saves by name and id read
// back; the parameter read.
#include <gtest/gtest.h>

#include <string>

#include "codecs/formats.h"
#include "codecs/jpeg2000/j2k_support.h"
#include "core/bitmap.h"
#include "core/kxview.h"
#include "io/kestrixio.h"
#include "platform/stream.h"
#include "test_support.h"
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
