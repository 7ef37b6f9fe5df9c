// PNG, BMP, icons and cursors through the I/O component: loads and saves through a view
// with their file types and resolution rules, content detection, parameter reads, icon
// files into a thumbnail view, and the image model's hook over the component.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "codecs/formats.h"
#include "codecs/ico/ico.h"
#include "core/bitmap.h"
#include "core/iohook.h"
#include "core/kxview.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "platform/stream.h"
#include "test_support.h"
#include "view/kestrixmview.h"
#include "view/kestrixview.h"

using kxtest::TempDir;

namespace {

std::unique_ptr<TKXBitmap> Picture(int W, int H, int Seed = 0)
{
    auto b = std::make_unique<TKXBitmap>(W, H, kx24RGB);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            b->SetPixels_kx24RGB(x, y, TRGB{uint8_t((x * 16 + Seed) & 0xF0), uint8_t(y * 16), uint8_t(Seed * 40)});
    return b;
}

int Diffs(TKXBitmap& A, TKXBitmap& B)
{
    if (A.GetWidth() != B.GetWidth() || A.GetHeight() != B.GetHeight())
        return -1;
    int n = 0;
    for (int y = 0; y < A.GetHeight(); ++y)
        for (int x = 0; x < A.GetWidth(); ++x)
            n += !(A.GetPixels(x, y) == B.GetPixels(x, y));
    return n;
}

TEST(KestrixIOPngBmpIco, SaveAndLoadThroughAView)
{
    struct Case {
        const char* name;
        int type;
        bool viewDpiOnStream;
    };
    const Case cases[] = {
        {"x.png", ioPNG, true},
        {"x.bmp", ioBMP, true},
        {"x.ico", ioICO, false},
    };
    TempDir d;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TKestrixView src;
        auto pic = Picture(16, 16);
        src.GetKXBitmap()->Assign(pic.get());
        TKestrixIO* out = src.GetKestrixIO();
        out->GetParams()->SetDpiX(150);
        out->GetParams()->SetDpiY(150);
        out->GetParams()->ICO_SIZES[0] = TIOICOSize{16, 16};
        out->GetParams()->ICO_BITCOUNT[0] = 32;
        out->SaveToFile(d.file(c.name));
        ASSERT_FALSE(out->Aborting);

        TKestrixView view;
        TKestrixIO* io = view.GetKestrixIO();
        int finished = 0;
        io->OnFinishWork = [&](TObject*) { ++finished; };
        io->LoadFromFile(d.file(c.name));
        EXPECT_FALSE(io->Aborting);
        EXPECT_EQ(finished, 1);
        EXPECT_EQ(io->GetParams()->FILETYPE, c.type);
        EXPECT_EQ(io->GetParams()->DPIX, 150);
        EXPECT_EQ(view.GetDPIX(), 150);
        EXPECT_EQ(Diffs(*view.GetKXBitmap(), *pic), 0);

        // Stream loads of icons leave the view's resolution alone.
        TKestrixView sv;
        sv.SetDPI(72, 72);
        TFileStream f(d.file(c.name), fmOpenRead);
        EXPECT_EQ(Kestrixio::FindStreamFormat(&f), c.type);
        sv.GetKestrixIO()->LoadFromStream(&f);
        EXPECT_FALSE(sv.GetKestrixIO()->Aborting);
        EXPECT_EQ(sv.GetDPIX(), c.viewDpiOnStream ? 150 : 72);

        // The parameters alone: the image is untouched.
        TKXBitmap untouched(3, 3, kx24RGB);
        TKestrixIO pio;
        pio.SetAttachedKXBitmap(&untouched);
        pio.ParamsFromFile(d.file(c.name));
        EXPECT_EQ(pio.GetParams()->WIDTH, 16);
        EXPECT_EQ(pio.GetParams()->HEIGHT, 16);
        EXPECT_EQ(untouched.GetWidth(), 3);
    }
    // An icon named .cur loads as a cursor.
    kxtest::WriteFileBytes(d.file("y.cur"), kxtest::ReadFileBytes(d.file("x.ico")));
    EXPECT_EQ(Kestrixio::FindFileFormat(d.file("y.cur"), true), ioCUR);
    TKestrixView cv;
    cv.GetKestrixIO()->LoadFromFile(d.file("y.cur"));
    EXPECT_EQ(cv.GetKestrixIO()->GetParams()->FILETYPE, ioCUR);
}

TEST(KestrixIOPngBmpIco, ShortFilesAbortKeepingRows)
{
    TempDir d;
    TKestrixView src;
    auto pic = Picture(40, 30);
    src.GetKXBitmap()->Assign(pic.get());
    for (const char* name : {"t.png", "t.bmp"}) {
        src.GetKestrixIO()->SaveToFile(d.file(name));
        const std::string bytes = kxtest::ReadFileBytes(d.file(name));
        kxtest::WriteFileBytes(d.file(name), bytes.substr(0, bytes.size() * 2 / 3));
        TKestrixView v;
        v.GetKestrixIO()->LoadFromFile(d.file(name));
        EXPECT_TRUE(v.GetKestrixIO()->Aborting) << name;
        EXPECT_EQ(v.GetKXBitmap()->GetWidth(), 40) << name;
    }
}

TEST(KestrixIOPngBmpIco, IconFilesFillAThumbnailView)
{
    TempDir d;
    std::vector<std::unique_ptr<TKestrixView>> views;
    std::vector<TKXView*> list;
    for (int i = 0; i < 3; ++i) {
        views.push_back(std::make_unique<TKestrixView>());
        auto pic = Picture(8 + 8 * i, 8 + 8 * i, i);
        views.back()->GetKXBitmap()->Assign(pic.get());
        list.push_back(views.back().get());
    }
    ASSERT_TRUE(Kestrixio::KXWriteICOImages(d.file("three.ico"), list));
    EXPECT_EQ(Kestrixio::KXGetFileFramesCount(d.file("three.ico")), 3);
    EXPECT_EQ(Bmpfilt::EnumICOIm(d.file("three.ico")), 3);

    TKestrixMView mv;
    TKestrixMIO* mio = mv.GetKestrixMIO();
    mio->LoadFromFile(d.file("three.ico"));
    EXPECT_FALSE(mio->Aborting);
    ASSERT_EQ(mv.GetImageCount(), 3);
    EXPECT_EQ(mio->GetParams(2)->FILETYPE, ioICO);
}

TEST(KestrixIOPngBmpIco, MetafilesAreRecognised)
{
    std::string wmf(40, '\0');
    wmf[0] = 1;
    wmf[2] = 9;
    std::string placeable = std::string("\xD7\xCD\xC6\x9A", 4) + std::string(18, '\0') + wmf;
    std::string emf(120, '\0');
    emf[0] = 1;
    emf[40] = ' ';
    emf[41] = 'E';
    emf[42] = 'M';
    emf[43] = 'F';
    std::string notWmf = wmf;
    notWmf[2] = 10;
    struct Case {
        std::string bytes;
        int type;
    };
    for (const Case& c : {Case{wmf, ioWMF}, Case{placeable, ioWMF}, Case{emf, ioEMF}, Case{notWmf, 0},
                          Case{emf.substr(0, 60), 0}}) {
        TMemoryStream m;
        m.WriteBuffer(c.bytes.data(), int64_t(c.bytes.size()));
        m.SetPosition(0);
        EXPECT_EQ(Kestrixio::FindStreamFormat(&m), c.type);
        EXPECT_EQ(m.GetPosition(), 0);
    }
}

TEST(KestrixIOPngBmpIco, BitmapObjectsTakeAnyReadableFile)
{
    TempDir d;
    TKestrixView src;
    auto pic = Picture(12, 10);
    src.GetKXBitmap()->Assign(pic.get());
    src.GetKestrixIO()->SaveToFile(d.file("a.jpg"));
    src.GetKestrixIO()->SaveToFile(d.file("b.gif"));
    for (const char* name : {"a.jpg", "b.gif"}) {
        TKXBitmap b;
        EXPECT_TRUE(Kxcoreutils::KXLoadImageFromFile(d.file(name), &b)) << name;
        EXPECT_EQ(b.GetWidth(), 12) << name;
        EXPECT_EQ(b.GetPixelFormat(), kx24RGB) << name;
    }
    TKXBitmap keep(2, 2, kx24RGB);
    kxtest::WriteFileBytes(d.file("junk.png"), "not an image at all");
    EXPECT_FALSE(Kxcoreutils::KXLoadImageFromFile(d.file("junk.png"), &keep));
    EXPECT_EQ(keep.GetWidth(), 2);
}

}  // namespace

// An icon save refused for its sizes says why, naming the file (a stream without a name:
// the icon), and leaves the file as it was; sizes the writer takes have nothing to say.
TEST(KestrixIOPngBmpIco, RefusedIconSizesSayWhy)
{
    TempDir d;
    auto picture = Picture(300, 16);
    TKestrixIO io;
    io.SetAttachedKXBitmap(picture.get());
    struct TCase {
        TIOICOSize First, Second;
        const char* Why;  // empty: saved
    } cases[] = {
        {{300, 16}, {}, "an icon is 1 to 256 pixels a side: 300 x 16 was asked"},
        {{16, 16}, {48, 257}, "an icon is 1 to 256 pixels a side: 48 x 257 was asked"},
        {{16, 0}, {}, "an icon is 1 to 256 pixels a side: 16 x 0 was asked"},
        {{}, {}, "no icon size is asked"},
        {{256, 256}, {1, 1}, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Why);
        io.GetParams()->ICO_SIZES = {};
        io.GetParams()->ICO_SIZES[0] = c.First;
        io.GetParams()->ICO_SIZES[1] = c.Second;
        const std::string file = d.file("a.ico");
        kxtest::WriteFileBytes(file, "precious");
        io.SaveToFile(file);
        EXPECT_EQ(bool(io.Aborting), *c.Why != 0);
        if (*c.Why) {
            EXPECT_EQ(io.GetSaveFailure(), "Cannot write \"" + file + "\": " + c.Why);
            EXPECT_EQ(kxtest::ReadFileBytes(file), "precious");
        } else {
            EXPECT_EQ(io.GetSaveFailure(), "");
            EXPECT_EQ(Bmpfilt::EnumICOIm(file), 2);
        }
        TMemoryStream m;
        io.SaveToStream(&m, ioICO);
        EXPECT_EQ(bool(io.Aborting), *c.Why != 0);
        EXPECT_EQ(io.GetSaveFailure(), *c.Why ? std::string("Cannot write the icon: ") + c.Why : "");
    }
}
