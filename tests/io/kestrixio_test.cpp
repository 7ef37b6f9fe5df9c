// TKestrixIO: loads through a view, the load/save frame, resolution rules, dispatch by
// name, id, content and buffer, safe file saves, and the view companions.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "codecs/jpeg/jpeg.h"
#include "codecs/jpeg/jpeg_support.h"
#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/image.h"
#include "platform/stream.h"
#include "test_support.h"
#include "view/kestrix.h"
#include "view/kestrixview.h"

using jpegtest::Pnm;
using kxtest::TempDir;

namespace {

std::string Py(const std::string& Script)
{
    std::string out;
    EXPECT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " -c '" + Script + "'", &out), 0) << Script;
    return out;
}

// Counts the end-of-work reports and keeps the progress values of a component.
struct TEvents {
    int Finished = 0;
    std::vector<int> Progress;
    void Hook(TKestrixIO& IO)
    {
        IO.OnFinishWork = [this](TObject*) { ++Finished; };
        IO.OnProgress = [this](TObject*, int p) { Progress.push_back(p); };
    }
};

// A JPEG of the test picture made by cjpeg.
std::string MakeJpeg(const TempDir& D, const std::string& Name, int W, int H, const std::string& Options = "")
{
    jpegtest::WritePnm(D.file(Name + ".ppm"), jpegtest::TestPicture(W, H));
    const std::string jpg = D.file(Name + ".jpg");
    EXPECT_EQ(jpegtest::Run("cjpeg " + Options + " " + D.file(Name + ".ppm") + " > " + jpg), 0);
    return jpg;
}

}  // namespace

TEST(KestrixIOLoadInterop, ViewLoadsFixturesLikeLibjpegAndPillow)
{
    TempDir d;
    jpegtest::WritePnm(d.file("in.ppm"), jpegtest::TestPicture(97, 61));
    Py("from PIL import Image; Image.open(\"" + d.file("in.ppm") + "\").save(\"" + d.file("pil.jpg") +
       "\", quality=80)");
    const struct {
        const char* Name;
        const char* Options;  // nullptr: the Pillow file
    } cases[] = {
        {"420", "-sample 2x2"}, {"444", "-sample 1x1"}, {"grey", "-grayscale"}, {"prog", "-progressive"}, {"pil", nullptr},
    };
    for (const auto& c : cases) {
        const std::string name = c.Name;
        const std::string jpg = d.file(name + ".jpg");
        if (c.Options) {
            ASSERT_EQ(jpegtest::Run(std::string("cjpeg ") + c.Options + " " + d.file("in.ppm") + " > " + jpg), 0);
        }
        ASSERT_EQ(jpegtest::Run("djpeg -dct int -ppm " + jpg + " > " + d.file(name + ".ref.ppm")), 0);
        Py("from PIL import Image; Image.open(\"" + jpg + "\").convert(\"RGB\").save(\"" + d.file(name + ".pil.ppm") +
           "\")");
        // Upper-case extension: the row is found whatever the case.
        ASSERT_EQ(jpegtest::Run("cp " + jpg + " " + d.file(name + "A.JPG")), 0);
        for (const std::string& file : {jpg, d.file(name + "A.JPG")}) {
            TKestrixView view;
            TKestrixIO* io = view.GetKestrixIO();
            TEvents ev;
            ev.Hook(*io);
            io->LoadFromFile(file);
            EXPECT_FALSE(io->Aborting) << file;
            EXPECT_EQ(ev.Finished, 1) << file;
            ASSERT_FALSE(ev.Progress.empty());
            EXPECT_EQ(ev.Progress.back(), 100);
            EXPECT_EQ(io->GetParams()->FILETYPE, ioJPEG);
            EXPECT_EQ(io->GetParams()->FILENAME, file);
            TKXBitmap* b = view.GetKXBitmap();
            ASSERT_EQ(b->GetWidth(), 97);
            ASSERT_EQ(b->GetHeight(), 61);
            std::vector<uint8_t> got = jpegtest::PixelsOf(*b);
            const Pnm ref = jpegtest::ReadPnm(d.file(name + ".ref.ppm"));
            if (ref.Channels == 1) {
                std::vector<uint8_t> grey;
                for (size_t i = 0; i < got.size(); i += 3)
                    grey.push_back(got[i]);
                EXPECT_EQ(grey, ref.Data) << file;
            } else {
                EXPECT_EQ(got, ref.Data) << file;
            }
            EXPECT_EQ(got, jpegtest::ReadPnm(d.file(name + ".pil.ppm")).Data) << file;
        }
    }
}

TEST(KestrixIOLoad, ResolutionReachesParamsAndView)
{
    TempDir d;
    const std::string jpg = MakeJpeg(d, "a", 40, 30);
    std::string bytes = kxtest::ReadFileBytes(jpg);
    ASSERT_EQ(bytes.substr(6, 4), "JFIF");
    // JFIF APP0: units at 13, X and Y density at 14 and 16 (big-endian).
    const struct {
        uint8_t Units;
        uint16_t Density;
        int Dpi;
    } cases[] = {{2, 118, 299}, {1, 0, 300}, {0, 0, 300}, {1, 1, 300}, {1, 72, 72}};
    for (const auto& c : cases) {
        bytes[13] = static_cast<char>(c.Units);
        bytes[14] = bytes[16] = static_cast<char>(c.Density >> 8);
        bytes[15] = bytes[17] = static_cast<char>(c.Density & 255);
        kxtest::WriteFileBytes(d.file("d.jpg"), bytes);
        TKestrixView view;
        view.GetKestrixIO()->LoadFromFile(d.file("d.jpg"));
        EXPECT_EQ(view.GetKestrixIO()->GetParams()->DPIX, c.Dpi) << int(c.Units) << " " << c.Density;
        EXPECT_EQ(view.GetKestrixIO()->GetParams()->DPIY, c.Dpi);
        EXPECT_EQ(view.GetDPIX(), c.Dpi);
        EXPECT_EQ(view.GetDPIY(), c.Dpi);
    }
}

TEST(KestrixIOLoad, AutoAdjustDPIMakesSquarePixels)
{
    TempDir d;
    // Width, height and resolution of the file, and the size and DPI wanted afterwards.
    const struct {
        int W, H, DX, DY;
        int EW, EH, EDpi;
        bool Filtered;
    } cases[] = {
        {200, 100, 100, 200, 200, 50, 100, false},
        {100, 100, 200, 100, 50, 100, 100, false},
        {200, 100, 100, 200, 200, 50, 100, true},
        {64, 48, 150, 150, 64, 48, 150, false},
    };
    for (const auto& c : cases) {
        const std::string f = d.file("r.jpg");
        Py("from PIL import Image; Image.new(\"RGB\", (" + std::to_string(c.W) + "," + std::to_string(c.H) +
           "), (200, 30, 90)).save(\"" + f + "\", dpi=(" + std::to_string(c.DX) + "," + std::to_string(c.DY) + "))");
        TKestrixIO io;
        io.SetAutoAdjustDPI(true);
        io.SetFilteredAdjustDPI(c.Filtered);
        io.LoadFromFile(f);
        ASSERT_FALSE(io.Aborting);
        EXPECT_EQ(io.GetKXBitmap()->GetWidth(), c.EW);
        EXPECT_EQ(io.GetKXBitmap()->GetHeight(), c.EH);
        EXPECT_EQ(io.GetParams()->DPIX, c.EDpi);
        EXPECT_EQ(io.GetParams()->DPIY, c.EDpi);
        EXPECT_EQ(io.GetParams()->WIDTH, c.EW);
        EXPECT_EQ(io.GetParams()->HEIGHT, c.EH);
        EXPECT_EQ(io.GetKXBitmap()->GetPixelFormat(), kx24RGB);
    }
    // The free function hands back a new image, or the same one when nothing is to do.
    TKXBitmap b(200, 100, kx24RGB);
    TIOParamsVals p;
    p.WIDTH = 200;
    p.HEIGHT = 100;
    p.SetDpiX(100);
    p.SetDpiY(200);
    std::unique_ptr<TKXBitmap> r(Kestrixio::KXAdjustDPI(&b, &p, false));
    ASSERT_NE(r.get(), &b);
    EXPECT_EQ(r->GetWidth(), 200);
    EXPECT_EQ(r->GetHeight(), 50);
    EXPECT_EQ(p.DPIY, 100);
    EXPECT_EQ(Kestrixio::KXAdjustDPI(&b, &p, false), &b);
    EXPECT_EQ(Kestrixio::KXAdjustDPI(&b, nullptr, false), &b);
}

TEST(KestrixIOAttach, OwnImageThenViewThenReplacedViewImage)
{
    TempDir d;
    const std::string a = MakeJpeg(d, "a", 33, 21), b = MakeJpeg(d, "b", 17, 9);
    TKestrixIO io;
    EXPECT_TRUE(io.GetOwnsImage());
    io.LoadFromFile(a);
    EXPECT_EQ(io.GetKXBitmap()->GetWidth(), 33);

    TKestrixView view;
    io.SetAttachedKestrix(&view);
    EXPECT_FALSE(io.GetOwnsImage());
    EXPECT_EQ(io.GetKXBitmap(), view.GetKXBitmap());
    io.LoadFromFile(b);
    EXPECT_EQ(view.GetKXBitmap()->GetWidth(), 17);

    // The view shows another image: the next load goes there, and the DPI follows.
    TKXBitmap outside(5, 5, kx24RGB);
    view.SetDPI(123, 77);
    view.SetKXBitmap(&outside);
    EXPECT_EQ(io.GetKXBitmap(), &outside);
    EXPECT_EQ(io.GetParams()->DPIX, 123);
    EXPECT_EQ(io.GetParams()->DPIY, 77);
    io.LoadFromFile(a);
    EXPECT_EQ(outside.GetWidth(), 33);
    view.SetKXBitmap(nullptr);
    EXPECT_EQ(io.GetKXBitmap(), view.GetKXBitmap());

    // A caller's image detaches the view; nullptr then leaves no image: only the end.
    TKXBitmap mine;
    io.SetAttachedKXBitmap(&mine);
    EXPECT_EQ(io.GetAttachedKestrix(), nullptr);
    io.SetAttachedKXBitmap(nullptr);
    EXPECT_EQ(io.GetKXBitmap(), nullptr);
    TEvents ev;
    ev.Hook(io);
    io.LoadFromFileJpeg(a);
    EXPECT_EQ(ev.Finished, 1);
    EXPECT_TRUE(io.Aborting);  // file loads keep the flag set when there is no image
    io.Aborting = false;
    io.LoadFromFile(a);  // and so does the dispatcher, with the reason
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(ev.Finished, 2);
    EXPECT_EQ(io.GetLoadFailure(), "Cannot read \"" + a + "\": there is no image to read it into");
}

TEST(KestrixIOAttach, ViewGoingAwayLeavesAnImageOfOurOwn)
{
    TempDir d;
    const std::string a = MakeJpeg(d, "a", 12, 8);
    TKestrixIO io;
    {
        TKestrixView view;
        io.SetAttachedKestrix(&view);
    }
    EXPECT_EQ(io.GetAttachedKestrix(), nullptr);
    EXPECT_TRUE(io.GetOwnsImage());
    io.LoadFromFile(a);
    EXPECT_EQ(io.GetKXBitmap()->GetWidth(), 12);
}

TEST(KestrixIOAttach, PictureControlGetsThePixelsAndRepaints)
{
    TempDir d;
    const std::string a = MakeJpeg(d, "a", 26, 14);
    TImage image;
    int changes = 0;
    image.GetPicture()->OnChange = [&](TObject*) { ++changes; };
    TKestrixIO io;
    io.SetTImage(&image);
    EXPECT_EQ(io.GetAttachedTImage(), &image);
    io.LoadFromFile(a);
    ASSERT_FALSE(io.Aborting);
    EXPECT_EQ(changes, 1);
    TBitmap* shown = image.GetPicture()->GetBitmap();
    EXPECT_EQ(shown->GetWidth(), 26);
    EXPECT_EQ(shown->GetHeight(), 14);
    // The control's bitmap holds what a plain load into an image gives.
    TKestrixIO plain;
    plain.LoadFromFile(a);
    TKXBitmap check;
    check.CopyFromTBitmap(shown);
    EXPECT_EQ(jpegtest::PixelsOf(check), jpegtest::PixelsOf(*plain.GetKXBitmap()));
    io.SetTImage(nullptr);
    EXPECT_EQ(io.GetAttachedTImage(), nullptr);
}

TEST(KestrixIOCompanion, ViewMakesOneAttachedCompanionThatReportsThroughIt)
{
    TKestrixView view;
    TKestrixIO* io = view.GetKestrixIO();
    EXPECT_EQ(view.GetKestrixIO(), io);
    EXPECT_EQ(io->GetAttachedKestrix(), &view);
    EXPECT_EQ(io->GetKXBitmap(), view.GetKXBitmap());
    std::vector<int> seen;
    int finished = 0;
    view.SetOnProgress([&](TObject*, int p) { seen.push_back(p); });
    view.SetOnFinishWork([&](TObject*) { ++finished; });
    io->DoFinishWork();
    EXPECT_EQ(seen, std::vector<int>{100});
    EXPECT_EQ(finished, 1);

    TKestrix k;
    TKestrixIO* kio = k.GetKestrixIO();
    EXPECT_EQ(kio->GetAttachedKestrix(), &k);
    EXPECT_EQ(k.GetKestrixIO(), kio);
    EXPECT_NE(k.GetKestrixProc(), nullptr);
    int got = -1;
    k.SetOnProgress([&](TObject*, int p) { got = p; });
    kio->DoIntProgress(kio, 42);
    EXPECT_EQ(got, 42);
}

TEST(KestrixIOSaveInterop, JpegSaveReadsBackEverywhere)
{
    TempDir d;
    TKestrixIO io;
    jpegtest::FillFrom(*io.GetKXBitmap(), jpegtest::TestPicture(64, 40));
    io.GetParams()->JPEG_QUALITY = 90;
    io.GetParams()->SetDpi(300);
    io.GetParams()->IPTC_INFO.AddStringItem(2, 120, "abc");
    TEvents ev;
    ev.Hook(io);
    const std::string out = d.file("out.jpg");
    io.SaveToFile(out);
    EXPECT_FALSE(io.Aborting);
    EXPECT_EQ(ev.Finished, 1);
    EXPECT_EQ(io.GetParams()->FILENAME, out);
    EXPECT_EQ(kxtest::DirEntries(d.path()), std::vector<std::string>{"out.jpg"});
    std::string err;
    EXPECT_EQ(jpegtest::Run("djpeg " + out + " 2>&1 >/dev/null", &err), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(Py("from PIL import Image, IptcImagePlugin; im = Image.open(\"" + out +
                 "\"); print(im.size, im.info[\"dpi\"], IptcImagePlugin.getiptcinfo(im)[(2, 120)])"),
              "(64, 40) (300, 300) b'abc'\n");
    TMemoryStream ms;
    ms.LoadFromFile(out);
    EXPECT_EQ(Jpegfilt::KXGetJpegQuality(&ms).at(0), 90);

    // A palette image is converted in place; a bilevel one stays.
    TKXBitmap* b = io.GetKXBitmap();
    b->Allocate(16, 16, kx8p);
    io.SaveToFile(d.file("p.jpg"));
    EXPECT_EQ(b->GetPixelFormat(), kx24RGB);
    b->Allocate(16, 16, kx1g);
    io.SaveToFile(d.file("g.jpeg"));
    EXPECT_FALSE(io.Aborting);
    EXPECT_EQ(b->GetPixelFormat(), kx1g);
}

TEST(KestrixIOSave, FailedSaveKeepsTheExistingFile)
{
    TempDir d;
    const std::string target = d.file("keep.jpg");
    kxtest::WriteFileBytes(target, "precious bytes");
    TKestrixIO io;
    io.GetKXBitmap()->Allocate(0, 0, kx24RGB);
    TEvents ev;
    ev.Hook(io);
    io.SaveToFile(target);
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(ev.Finished, 1);
    EXPECT_EQ(kxtest::ReadFileBytes(target), "precious bytes");
    EXPECT_EQ(kxtest::DirEntries(d.path()), std::vector<std::string>{"keep.jpg"});

    // A folder that does not exist: the stream error reaches the caller after the end.
    io.GetKXBitmap()->Allocate(4, 4, kx24RGB);
    EXPECT_THROW(io.SaveToFile(d.file("no/such/x.jpg")), EFCreateError);
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(ev.Finished, 2);

    // A good save replaces the file, keeping its permissions.
    ASSERT_EQ(jpegtest::Run("chmod 640 " + target), 0);
    io.SaveToFile(target);
    EXPECT_FALSE(io.Aborting);
    std::string mode;
    jpegtest::Run("stat -c %a " + target, &mode);
    EXPECT_EQ(mode, "640\n");
    EXPECT_EQ(kxtest::ReadFileBytes(target).substr(0, 3), "\xFF\xD8\xFF");
}

// A save the disk stops, in every format with a writer of its own, says why: the file (or
// the stream's file) and the system's reason, and the old file stays. A full disk where one
// can be mounted, and always a file-size limit, whose writes fail the same way.
TEST(KestrixIOSave, AStoppedWriteSaysWhyInEveryFormat)
{
    const char* const names[] = {"a.png", "a.jpg", "a.bmp", "a.tga", "a.ppm", "a.pcx", "a.jp2", "a.j2k",
                                 "a.tif", "a.gif", "a.dcx", "a.ico", "a.wbmp", "a.ps",  "a.pdf"};
    TKestrixIO io;
    TKXBitmap* b = io.GetKXBitmap();
    b->Allocate(256, 256, kx24RGB);
    uint32_t noise = 12345;  // no coder makes it small
    for (int y = 0; y < 256; ++y)
        for (uint8_t *p = b->GetScanLine(y), *end = p + 3 * 256; p < end; ++p)
            *p = uint8_t((noise = noise * 1103515245u + 12345u) >> 24);
    io.GetParams()->ICO_SIZES[0] = TIOICOSize{256, 256};
    kxtest::SmallDisk disk(1 << 20);
    TempDir d;
    struct TResult {
        std::string Name, FileFailure, Raised, StreamFailure, StreamRaised;
        bool FileAborted, StreamAborted;
    };
    std::vector<TResult> results;
    kxtest::WithStoppedWrites(
        disk, d.path(), 4 << 10,  // room for a little of each file
        [&](const std::string& Dir) {
            for (const char* name : names)
                kxtest::WriteFileBytes(Dir + name, "precious");
            kxtest::WriteFileBytes(Dir + "stream", "");
        },
        [&](const std::string& Dir) {
            results.clear();
            for (const char* name : names) {
                // Some writers raise the stream's error: a save still notes it.
                TResult r{name, "", "", "", "", false, false};
                try {
                    io.SaveToFile(Dir + name);
                } catch (const std::exception& e) {
                    r.Raised = e.what();
                }
                r.FileFailure = io.GetSaveFailure();
                r.FileAborted = io.Aborting;
                try {
                    TFileStream stream(Dir + "stream", fmOpenWrite);
                    io.SaveToStream(&stream, Kestrixio::KXBuiltInFormatOfExt(Kestrixio::KXExtractFileExt(name), true));
                } catch (const std::exception& e) {
                    r.StreamRaised = e.what();
                }
                r.StreamFailure = io.GetSaveFailure();
                r.StreamAborted = io.Aborting;
                results.push_back(r);
            }
        },
        [&](const std::string& Dir, const std::string& Reason) {
            SCOPED_TRACE(Reason);
            for (const TResult& r : results) {
                SCOPED_TRACE(r.Name);
                EXPECT_TRUE(r.FileAborted);
                EXPECT_EQ(r.FileFailure, "Cannot write \"" + Dir + r.Name + "\": " + Reason);
                if (!r.Raised.empty())
                    EXPECT_EQ(r.Raised, r.FileFailure);
                EXPECT_EQ(kxtest::ReadFileBytes(Dir + r.Name), "precious");
                EXPECT_TRUE(r.StreamAborted);
                EXPECT_EQ(r.StreamFailure, "Cannot write \"" + Dir + "stream\": " + Reason);
                if (!r.StreamRaised.empty())
                    EXPECT_EQ(r.StreamRaised, r.StreamFailure);
            }
            std::vector<std::string> left(std::begin(names), std::end(names));
            left.push_back("stream");
            std::sort(left.begin(), left.end());
            EXPECT_EQ(kxtest::DirEntries(Dir), left);
        });
    // With room again the save succeeds and has nothing to say.
    io.SaveToFile(d.file("a.png"));
    EXPECT_FALSE(io.Aborting);
    EXPECT_EQ(io.GetSaveFailure(), "");
}

TEST(KestrixIOSave, LoadOfMissingFileRaisesAfterTheEnd)
{
    TKestrixIO io;
    TEvents ev;
    ev.Hook(io);
    EXPECT_THROW(io.LoadFromFile("/nonexistent/x.jpg"), EFOpenError);
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(ev.Finished, 1);
}

TEST(KestrixIODispatch, ByNameContentAndBuffer)
{
    TempDir d;
    const std::string jpg = MakeJpeg(d, "a", 30, 20);
    ASSERT_EQ(jpegtest::Run("cp " + jpg + " " + d.file("x.png")), 0);
    const std::string png = d.file("x.png");
    EXPECT_EQ(Kestrixio::FindFileFormat(png, false), ioJPEG);
    EXPECT_EQ(Kestrixio::FindFileFormat(png, true), 0);

    TKestrixIO io;
    TEvents ev;
    ev.Hook(io);
    io.LoadFromFileAuto(png);
    EXPECT_FALSE(io.Aborting);
    EXPECT_EQ(io.GetKXBitmap()->GetWidth(), 30);
    EXPECT_EQ(io.GetParams()->FILETYPE, ioJPEG);
    EXPECT_EQ(ev.Finished, 1);

    // By name it goes to the PNG member, which has no codec yet.
    io.LoadFromFile(png);
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(ev.Finished, 2);

    // "http://" in any case goes to the URL loader.
    io.LoadFromFile("HtTp://example.invalid/a.jpg");
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(ev.Finished, 3);
    io.LoadFromFile("");
    EXPECT_EQ(ev.Finished, 4);

    // Saving under a name with no writer: Aborting, no file, no report.
    io.Aborting = false;
    io.SaveToFile(d.file("x.cur"));
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(ev.Finished, 4);
    EXPECT_FALSE(kxtest::RunCommand("test -e " + d.file("x.cur")) == 0);
    io.Aborting = false;
    io.SaveToStream(nullptr, 4242);
    EXPECT_TRUE(io.Aborting);

    // Content detection keeps the position when nothing is found.
    TMemoryStream tiny;
    tiny.Write("\xFF\xD8\x00\x01\x02", 5);
    tiny.SetPosition(2);
    io.LoadFromStream(&tiny);
    EXPECT_EQ(tiny.GetPosition(), 2);
    TMemoryStream header;
    header.Write("JFIF\0\0\0\0\0\0\0\0", 12);
    header.SetPosition(0);
    EXPECT_NE(Kestrixio::FindStreamFormat(&header), ioJPEG);
    io.LoadFromStream(&header);
    EXPECT_EQ(header.GetPosition(), 0);

    // A memory buffer, detected or named.
    const std::string bytes = kxtest::ReadFileBytes(jpg);
    for (int type : {0, int(ioJPEG)}) {
        io.GetKXBitmap()->Allocate(1, 1, kx24RGB);
        io.LoadFromBuffer(bytes.data(), static_cast<int64_t>(bytes.size()), type);
        EXPECT_FALSE(io.Aborting);
        EXPECT_EQ(io.GetKXBitmap()->GetWidth(), 30) << type;
        EXPECT_EQ(io.GetParams()->FILENAME, "");
    }
}

// A load that reads nothing says so: the abort flag, the reason (the file and what stopped
// it) and the end of work, the image left as it was; the next load that reads clears the
// reason. A PGM named ".pnm" is one: the load goes by the name's ending.
TEST(KestrixIODispatch, ALoadThatReadsNothingSaysWhy)
{
    TempDir d;
    const std::string pgm = "P5\n2 1\n255\n\x10\x20";
    for (const char* name : {"grey.pnm", "grey", "grey.pgm"})
        kxtest::WriteFileBytes(d.file(name), pgm);
    kxtest::WriteFileBytes(d.file("noise.zzz"), std::string(300, '\x5A'));
    struct TCase {
        const char* What;
        std::function<void(TKestrixIO&, TMemoryStream&)> Load;
        std::string Why;  // a part of the reason
        bool Image = true;
    };
    const TCase cases[] = {
        {"an ending no reader takes", [&](TKestrixIO& IO, TMemoryStream&) { IO.LoadFromFile(d.file("grey.pnm")); },
         "\"" + d.file("grey.pnm") + "\": no reader takes the ending \".pnm\""},
        {"no ending", [&](TKestrixIO& IO, TMemoryStream&) { IO.LoadFromFile(d.file("grey")); },
         "\"" + d.file("grey") + "\": its name has no ending"},
        {"neither content nor ending known",
         [&](TKestrixIO& IO, TMemoryStream&) { IO.LoadFromFileAuto(d.file("noise.zzz")); }, "the ending \".zzz\""},
        {"an id without a reader (AVI)",
         [&](TKestrixIO& IO, TMemoryStream&) { IO.LoadFromFileFormat(d.file("grey.pgm"), ioAVI); },
         "\"" + d.file("grey.pgm") + "\": no reader for format 15"},
        {"an unknown id", [&](TKestrixIO& IO, TMemoryStream&) { IO.LoadFromFileFormat(d.file("grey.pgm"), 4242); },
         "no reader for format 4242"},
        {"no image to read into",
         [&](TKestrixIO& IO, TMemoryStream&) {
             IO.SetAttachedKXBitmap(nullptr);
             IO.LoadFromFile(d.file("grey.pgm"));
         },
         "\"" + d.file("grey.pgm") + "\": there is no image to read it into", false},
        {"a stream of no format known",
         [&](TKestrixIO& IO, TMemoryStream& M) {
             M.Write("noise", 5);
             M.SetPosition(0);
             IO.LoadFromStream(&M);
         },
         "its format cannot be told from its content"},
        {"a stream format without a reader",
         [&](TKestrixIO& IO, TMemoryStream& M) { IO.LoadFromStreamFormat(&M, 4242); }, "no reader for format 4242"},
        {"a buffer of no format known",
         [&](TKestrixIO& IO, TMemoryStream&) { IO.LoadFromBuffer("noise", 5, 0); },
         "its format cannot be told from its content"},
        {"no stream", [&](TKestrixIO& IO, TMemoryStream&) { IO.LoadFromStream(nullptr); }, "no stream"},
        {"no name", [&](TKestrixIO& IO, TMemoryStream&) { IO.LoadFromFile(""); }, "the file name is empty"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TKXBitmap image(3, 2, kx24RGB);
        image.SetPixels_kx24RGB(1, 1, TRGB{1, 2, 3});
        TKestrixIO io;
        io.SetAttachedKXBitmap(&image);
        TEvents ev;
        ev.Hook(io);
        io.Aborting = false;
        TMemoryStream m;
        c.Load(io, m);
        EXPECT_TRUE(io.Aborting);
        EXPECT_NE(io.GetLoadFailure().find(c.Why), std::string::npos) << io.GetLoadFailure();
        EXPECT_EQ(ev.Finished, 1);
        EXPECT_EQ(image.GetWidth(), 3);
        EXPECT_EQ(image.GetPixels_kx24RGB(1, 1), (TRGB{1, 2, 3}));
        // A load that reads clears the reason.
        io.SetAttachedKXBitmap(&image);
        io.LoadFromFile(d.file("grey.pgm"));
        EXPECT_FALSE(io.Aborting);
        EXPECT_EQ(io.GetLoadFailure(), "");
        EXPECT_EQ(image.GetWidth(), 2);
    }
}

TEST(KestrixIODispatch, StreamHeadersKeepImagesApart)
{
    TKestrixIO io;
    io.SetStreamHeaders(true);
    TMemoryStream ms;
    const int sizes[][2] = {{20, 10}, {7, 33}, {64, 3}};
    std::vector<int64_t> starts;
    for (const auto& s : sizes) {
        jpegtest::FillFrom(*io.GetKXBitmap(), jpegtest::TestPicture(s[0], s[1]));
        starts.push_back(ms.GetPosition());
        io.SaveToStream(&ms, ioJPEG);
        ASSERT_FALSE(io.Aborting);
    }
    const int64_t end = ms.GetPosition();
    const uint8_t* mem = static_cast<const uint8_t*>(ms.Memory());
    for (size_t i = 0; i < starts.size(); ++i) {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(mem + starts[i]), 5), std::string("JFIF\0", 5));
        const int64_t next = i + 1 < starts.size() ? starts[i + 1] : end;
        const uint8_t* l = mem + starts[i] + 8;
        EXPECT_EQ(int64_t(l[0] | l[1] << 8 | l[2] << 16 | l[3] << 24), next - starts[i] - 12);
    }
    // Read back in order, by content and by id, with or without the flag.
    for (bool byId : {false, true}) {
        TKestrixIO reader;
        ms.SetPosition(0);
        for (size_t i = 0; i < starts.size(); ++i) {
            if (byId)
                reader.LoadFromStreamFormat(&ms, ioJPEG);
            else
                reader.LoadFromStream(&ms);
            EXPECT_FALSE(reader.Aborting);
            EXPECT_EQ(reader.GetKXBitmap()->GetWidth(), sizes[i][0]);
            EXPECT_EQ(reader.GetKXBitmap()->GetHeight(), sizes[i][1]);
            EXPECT_EQ(ms.GetPosition(), i + 1 < starts.size() ? starts[i + 1] : end);
        }
    }
}

TEST(KestrixIODispatch, ParamsReadsLeaveTheImageAlone)
{
    TempDir d;
    const std::string jpg = MakeJpeg(d, "a", 45, 23);
    ASSERT_EQ(jpegtest::Run("cp " + jpg + " " + d.file("a.png")), 0);
    TKestrixIO io;
    io.GetKXBitmap()->Allocate(3, 3, kx24RGB);
    TEvents ev;
    ev.Hook(io);
    io.ParamsFromFile(jpg);
    EXPECT_EQ(io.GetParams()->FILETYPE, ioJPEG);
    EXPECT_EQ(io.GetParams()->WIDTH, 45);
    EXPECT_EQ(io.GetParams()->HEIGHT, 23);
    EXPECT_EQ(io.GetParams()->FILENAME, jpg);
    EXPECT_EQ(io.GetKXBitmap()->GetWidth(), 3);
    EXPECT_EQ(ev.Finished, 1);
    io.ParamsFromFile(d.file("a.png"));  // content and name disagree
    EXPECT_EQ(io.GetParams()->FILETYPE, 0);
    io.ParamsFromFile(d.file("missing.jpg"));
    EXPECT_EQ(io.GetParams()->FILETYPE, 0);

    TMemoryStream ms;
    ms.LoadFromFile(jpg);
    ms.SetPosition(0);
    io.ParamsFromStream(&ms);
    EXPECT_EQ(io.GetParams()->FILETYPE, ioJPEG);
    EXPECT_EQ(io.GetParams()->WIDTH, 45);
    EXPECT_EQ(io.GetKXBitmap()->GetWidth(), 3);
}
