// TGA, PBM/PGM/PPM, WBMP and raw pixels through the I/O component: loads and saves by
// name through a view with their file types and resolution rules, detection by content,
// parameter-only reads, stream saves by id, and the raw-pixel operations.
#include <gtest/gtest.h>

#include <string>

#include "codecs/formats.h"
#include "core/bitmap.h"
#include "core/kxview.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "platform/stream.h"
#include "test_support.h"
#include "view/kestrixmview.h"
#include "view/kestrixview.h"

using kxtest::TempDir;

namespace {

void Picture(TKXBitmap& B, int W, int H)
{
    B.Allocate(W, H, kx24RGB);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            B.SetPixels_kx24RGB(x, y, TRGB{uint8_t(x * 9), uint8_t(y * 21), uint8_t(x < W / 2 ? 255 : 0)});
}

std::string RGBOf(TKXBitmap& B)
{
    std::string s;
    for (int y = 0; y < B.GetHeight(); ++y)
        for (int x = 0; x < B.GetWidth(); ++x) {
            const TRGB c = B.GetPixels(x, y);
            s += {char(c.r), char(c.g), char(c.b)};
        }
    return s;
}

}  // namespace

TEST(KestrixIOTgaPxm, SaveAndLoadThroughAViewByName)
{
    TempDir d;
    struct Case {
        const char* Name;
        int Type;
        bool ViewDpi;  // the file load sets the view's resolution
        bool Exact;    // the pixels come back as they were
    };
    for (const Case c : {Case{"a.tga", ioTGA, true, true}, Case{"a.TARGA", ioTGA, true, true},
                         Case{"a.ppm", ioPXM, false, true}, Case{"a.pgm", ioPXM, false, false},
                         Case{"a.wbmp", ioWBMP, false, false}}) {
        SCOPED_TRACE(c.Name);
        TKestrixView view;
        Picture(*view.GetKXBitmap(), 12, 7);
        TKestrixIO* io = view.GetKestrixIO();
        if (std::string(c.Name) == "a.pgm") {
            io->GetParams()->BITSPERSAMPLE = 8;
            io->GetParams()->SAMPLESPERPIXEL = 1;
        }
        const std::string before = RGBOf(*view.GetKXBitmap());
        io->SaveToFile(d.file(c.Name));
        ASSERT_FALSE(io->Aborting);
        EXPECT_EQ(io->GetParams()->FILENAME, d.file(c.Name));

        TKestrixView other;
        other.GetKXBitmap()->Allocate(1, 1, kx24RGB);
        other.SetDPI(72, 72);
        TKestrixIO* in = other.GetKestrixIO();
        int finished = 0;
        in->OnFinishWork = [&](TObject*) { ++finished; };
        in->LoadFromFile(d.file(c.Name));
        EXPECT_FALSE(in->Aborting);
        EXPECT_EQ(finished, 1);
        EXPECT_EQ(in->GetParams()->FILETYPE, c.Type);
        EXPECT_EQ(in->GetParams()->DPIX, gDefaultDPIX);
        EXPECT_EQ(other.GetDPIX(), c.ViewDpi ? gDefaultDPIX : 72);
        EXPECT_EQ(other.GetKXBitmap()->GetWidth(), 12);
        if (c.Exact) {
            EXPECT_EQ(RGBOf(*other.GetKXBitmap()), before);
        }

        // Detected by content (WBMP has no signature), from a stream with the view's
        // resolution left alone.
        TFileStream f(d.file(c.Name), fmOpenRead);
        EXPECT_EQ(Kestrixio::FindStreamFormat(&f), c.Type == ioWBMP ? 0 : c.Type);
        EXPECT_EQ(Kestrixio::FindFileFormat(d.file(c.Name), true), c.Type == ioWBMP ? 0 : c.Type);
        TKestrixView third;
        third.GetKXBitmap()->Allocate(1, 1, kx24RGB);
        third.SetDPI(72, 72);
        third.GetKestrixIO()->LoadFromStreamFormat(&f, c.Type);
        EXPECT_FALSE(third.GetKestrixIO()->Aborting);
        EXPECT_EQ(third.GetKestrixIO()->GetParams()->FILETYPE, c.Type);
        EXPECT_EQ(third.GetDPIX(), 72);
        EXPECT_EQ(third.GetKXBitmap()->GetHeight(), 7);
    }
}

// A Targa of a kind the reader refuses says so, naming what it refuses, through the file loads
// of both components; a type no Targa has is taken for another kind of file.
TEST(KestrixIOTgaPxm, AKindNotReadIsNamedThroughBothComponents)
{
    TempDir d;
    auto header = [](int MapBits, int Type) {
        std::string h(18, '\0');
        h[1] = 1;
        h[2] = char(Type);
        h[5] = 2;  // two entries
        h[7] = char(MapBits);
        h[12] = h[14] = 4;
        h[16] = 8;
        return h + std::string(6, '\x40') + std::string(16, '\x01');
    };
    const struct {
        const char* Name;
        std::string Bytes;
        std::string Why;
    } cases[] = {
        {"type32.tga", header(24, 32), "its image type is 32, which is not read"},
        {"map8.tga", header(8, 1), "its colour-map entries are of 8 bits, which are not read"},
        {"type34.tga", header(24, 34), "it is not a TGA file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = d.file(c.Name);
        kxtest::WriteFileBytes(path, c.Bytes);
        TKXBitmap held(3, 2, kx24RGB);
        TKestrixIO io;
        io.SetAttachedKXBitmap(&held);
        io.LoadFromFile(path);
        EXPECT_TRUE(io.Aborting);
        EXPECT_EQ(io.GetLoadFailure(), "Cannot read \"" + path + "\": " + c.Why);
        EXPECT_EQ(held.GetWidth(), 3);
        TKestrixMView view;
        view.GetKestrixMIO()->LoadFromFile(path);
        EXPECT_TRUE(view.GetKestrixMIO()->Aborting);
        EXPECT_EQ(view.GetKestrixMIO()->GetLoadFailure(), "Cannot read \"" + path + "\": " + c.Why);
    }
}

// A Targa cut in its first row holds no row of its picture: the one-image component keeps
// the picture, flagged, and says it holds none; the many-image view shows the mark of a file
// that does not load in its place. Cut after two rows, it holds them, and the view keeps them.
TEST(KestrixIOTgaPxm, ACutInTheFirstRowLeavesNoRow)
{
    TempDir d;
    TKXBitmap image;
    Picture(image, 12, 7);
    TKestrixIO out;
    out.SetAttachedKXBitmap(&image);
    out.GetParams()->SAMPLESPERPIXEL = 1;
    out.GetParams()->BITSPERSAMPLE = 8;
    out.GetParams()->TGA_GRAYLEVEL = true;
    out.GetParams()->TGA_COMPRESSED = false;
    out.GetParams()->TGA_DESCRIPTOR.clear();
    out.SaveToFile(d.file("whole.tga"));
    ASSERT_FALSE(out.Aborting);
    const std::string whole = kxtest::ReadFileBytes(d.file("whole.tga"));
    ASSERT_EQ(whole[2], 3);  // raw grey, 12 bytes a row after the header and the ID's NUL
    for (const int rows : {0, 2}) {
        SCOPED_TRACE(rows);
        const std::string path = d.file("cut" + std::to_string(rows) + ".tga");
        kxtest::WriteFileBytes(path, whole.substr(0, 19 + size_t(rows) * 12 + 6));
        TKXBitmap held(3, 2, kx24RGB);
        TKestrixIO io;
        io.SetAttachedKXBitmap(&held);
        io.LoadFromFile(path);
        EXPECT_TRUE(io.Aborting);
        EXPECT_EQ(io.GetLoadFailure(), "Cannot read \"" + path + "\": it is cut short");
        EXPECT_EQ(held.GetWidth(), 12);
        EXPECT_EQ(io.HoldsRows(&held), rows > 0);
        TKestrixMView view;
        view.GetKestrixMIO()->LoadFromFile(path);
        EXPECT_TRUE(view.GetKestrixMIO()->Aborting);
        ASSERT_EQ(view.GetImageCount(), 1);
        TKXBitmap item;
        view.CopyToKXBitmap(0, &item);
        EXPECT_EQ(item.GetWidth() == 12 && item.GetHeight() == 7, rows > 0);
    }
}

TEST(KestrixIOTgaPxm, AlphaTravelsAsTheAlphaChannel)
{
    TempDir d;
    TKXBitmap image;
    Picture(image, 6, 4);
    image.GetAlphaChannel()->Fill(255);
    image.SetAlpha(2, 1, 30);
    image.GetAlphaChannel()->SyncFull();
    TKestrixIO io;
    io.SetAttachedKXBitmap(&image);
    io.SaveToFile(d.file("alpha.tga"));
    ASSERT_FALSE(io.Aborting);
    TKXBitmap back;
    TKestrixIO in;
    in.SetAttachedKXBitmap(&back);
    in.LoadFromFile(d.file("alpha.tga"));
    ASSERT_FALSE(in.Aborting);
    ASSERT_TRUE(back.GetHasAlphaChannel());
    EXPECT_EQ(back.GetAlpha(2, 1), 30);
    EXPECT_EQ(back.GetAlpha(3, 1), 255);
    EXPECT_EQ(in.GetParams()->SAMPLESPERPIXEL, 4);
}

TEST(KestrixIOTgaPxm, ParamsFromFileAndStreamSavesById)
{
    TempDir d;
    TKXBitmap image;
    Picture(image, 9, 5);
    TKestrixIO io;
    io.SetAttachedKXBitmap(&image);
    for (const int type : {ioTGA, ioPXM, ioWBMP}) {
        SCOPED_TRACE(type);
        TMemoryStream m;
        io.SaveToStream(&m, type);
        ASSERT_FALSE(io.Aborting);
        const std::string name = d.file(type == ioTGA ? "p.tga" : type == ioPXM ? "p.ppm" : "p.wbmp");
        kxtest::WriteFileBytes(name, std::string(static_cast<const char*>(m.Memory()), size_t(m.GetSize())));

        TKXBitmap untouched;
        untouched.Allocate(2, 2, kx8g);
        TKestrixIO params;
        params.SetAttachedKXBitmap(&untouched);
        if (type == ioWBMP)
            params.ParamsFromFileFormat(name, ioWBMP);  // no signature to find it by
        else
            params.ParamsFromFile(name);
        EXPECT_EQ(params.GetParams()->FILETYPE, type);
        EXPECT_EQ(params.GetParams()->WIDTH, 9);
        EXPECT_EQ(params.GetParams()->HEIGHT, 5);
        EXPECT_EQ(untouched.GetWidth(), 2);
        EXPECT_EQ(untouched.GetPixelFormat(), kx8g);
    }
    // ".win" is written as Targa; PXM keeps a 48-bit image in the file save.
    io.SaveToFile(d.file("x.win"));
    EXPECT_FALSE(io.Aborting);
    TFileStream w(d.file("x.win"), fmOpenRead);
    EXPECT_EQ(Kestrixio::FindStreamFormat(&w), ioTGA);
    image.ConvertToPixelFormat(kx48RGB);
    io.SaveToFile(d.file("deep.ppm"));
    EXPECT_EQ(image.GetPixelFormat(), kx48RGB);
    EXPECT_NE(kxtest::ReadFileBytes(d.file("deep.ppm")).find("65535"), std::string::npos);
}

TEST(KestrixIOTgaPxm, RawPixelOperations)
{
    TempDir d;
    TKXBitmap image;
    Picture(image, 5, 3);
    TKestrixIO io;
    io.SetAttachedKXBitmap(&image);
    io.GetParams()->BMPRAW_ROWALIGN = 32;
    int finished = 0;
    io.OnFinishWork = [&](TObject*) { ++finished; };
    io.SaveToFileBMPRAW("");
    io.LoadFromFileBMPRAW("");
    EXPECT_EQ(finished, 0);  // an empty name does nothing at all
    io.SaveToFileBMPRAW(d.file("p.raw"));
    EXPECT_FALSE(io.Aborting);
    EXPECT_EQ(kxtest::ReadFileBytes(d.file("p.raw")).size(), 16u * 3);

    TKXBitmap back;
    back.Allocate(5, 3, kx24RGB);
    TKestrixIO in;
    in.SetAttachedKXBitmap(&back);
    in.GetParams()->BMPRAW_ROWALIGN = 32;
    in.LoadFromFileFormat(d.file("p.raw"), ioRAWPIXELS);  // no registry row: refused
    EXPECT_EQ(back.GetPixels_kx24RGB(0, 0).r, 0);
    in.LoadFromFileBMPRAW(d.file("p.raw"));
    EXPECT_FALSE(in.Aborting);
    EXPECT_EQ(in.GetParams()->FILETYPE, ioRAWPIXELS);
    EXPECT_EQ(RGBOf(back), RGBOf(image));
    TMemoryStream m;
    in.SaveToStreamBMPRAW(&m);
    EXPECT_EQ(m.GetSize(), 48);
    m.SetPosition(0);
    TKXBitmap third;
    third.Allocate(5, 3, kx24RGB);
    in.SetAttachedKXBitmap(&third);
    in.LoadFromStreamBMPRAW(&m);
    EXPECT_EQ(RGBOf(third), RGBOf(image));
}
