// The format registry: lookups by id and extension, the GIF rows' hook status, and
// content detection reconciled with the file name.
#include <gtest/gtest.h>

#include <string>

#include "codecs/formats.h"
#include "codecs/lzw/giflzw.h"
#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "platform/stream.h"
#include "test_support.h"
#include "view/kestrixmview.h"

using kxtest::TempDir;

namespace {

// Saves a small picture under Name in the format its extension names.
std::string Save(const TempDir& D, const std::string& Name)
{
    TKestrixIO io;
    io.GetKXBitmap()->Allocate(16, 16, kx24RGB);
    io.SaveToFile(D.file(Name));
    EXPECT_FALSE(io.Aborting) << Name;
    return D.file(Name);
}

}  // namespace

TEST(FormatRegistry, LookupsByIdAndExtension)
{
    using namespace Kestrixio;
    for (const char* e : {".JPG", "jpg", "jPg", ".jif"}) {
        ASSERT_NE(KXFileFormatGetInfo2(e), nullptr) << e;
        EXPECT_EQ(KXFileFormatGetInfo2(e)->FormatId, ioJPEG) << e;
    }
    EXPECT_EQ(KXFileFormatGetInfo2(".zzz"), nullptr);
    EXPECT_EQ(KXFileFormatGetExt(ioJPEG, 3), "JIF");
    EXPECT_EQ(KXFileFormatGetExt(ioJPEG, 4), "");
    EXPECT_EQ(KXFileFormatGetExt(ioAVI, 0), "");
    EXPECT_EQ(KXFileFormatGetExtCount(ioRAW), 12);
    EXPECT_EQ(KXFileFormatGetExtCount(ioAVI), 0);
    EXPECT_EQ(KXExtToFileFormat("TARGA"), ioTGA);
    EXPECT_TRUE(KXIsInternalFormat("pbm"));
    EXPECT_FALSE(KXIsInternalFormat("avi"));

    // Which rows read and write: camera RAW files are read (never written), cursors too;
    // PostScript and PDF are written only.
    struct {
        const char* Name;
        bool Known;
    } const known[] = {
        {"a.nef", true}, {"b.CRW", true}, {"c.cur", true}, {"d.emf", true},
        {"e.ps", false}, {"f.pdf", false}, {"g.avi", false}, {"noext", false},
    };
    for (const auto& k : known)
        EXPECT_EQ(IsKnownFormat(k.Name), k.Known) << k.Name;
    const PKXFileFormatInfo raw = KXFileFormatGetInfo(ioRAW);
    ASSERT_NE(raw, nullptr);
    EXPECT_NE(raw->ReadProc, nullptr);
    EXPECT_EQ(raw->WriteProc, nullptr);
}

TEST(FormatRegistry, GifRowFollowsTheCoderHooks)
{
    using namespace Kestrixio;
    const auto comp = DefGIF_LZWCOMPFUNC;
    DefGIF_LZWCOMPFUNC = nullptr;
    KXUpdateGIFStatus();
    EXPECT_EQ(KXFileFormatGetInfo(ioGIF)->WriteProc, nullptr);
    EXPECT_NE(KXFileFormatGetInfo(ioGIF)->ReadProc, nullptr);
    DefGIF_LZWCOMPFUNC = comp;
    KXUpdateGIFStatus();
    EXPECT_NE(KXFileFormatGetInfo(ioGIF)->WriteProc, nullptr);
}

TEST(FormatRegistry, ContentReconciledWithTheName)
{
    using namespace Kestrixio;
    TempDir d;
    const std::string tif = Save(d, "p.tif");
    const std::string ico = Save(d, "p.ico");
    const std::string png = Save(d, "p.png");
    ASSERT_EQ(kxtest::RunCommand("cp " + tif + " " + d.file("p.nef") + " && cp " + ico + " " + d.file("q.cur") +
                                 " && cp " + png + " " + d.file("p.jpg") + " && cp " + tif + " " + d.file("p.zzz")),
              0);
    struct {
        const char* Name;
        bool Verify;
        int Id;
    } const cases[] = {
        {"p.tif", true, ioTIFF},  {"p.nef", false, ioRAW}, {"p.nef", true, ioRAW}, {"q.cur", true, ioCUR},
        {"q.cur", false, ioICO},  {"p.jpg", false, ioPNG}, {"p.jpg", true, 0},     {"p.zzz", false, ioTIFF},
        {"p.zzz", true, 0},       {"missing.tif", false, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindFileFormat(d.file(c.Name), c.Verify), c.Id) << c.Name << " " << c.Verify;
    EXPECT_EQ(FindFileFormat("", false), 0);
}

// A stream that starts as a file of one format is never taken for a JPEG found a few bytes
// further in (a TIFF of JPEG strips cut before its directory holds one at byte 8); it goes
// by its mark to its own reader; a movie that starts with a box of its own is no JPEG either
// (one of JPEG frames written with its media data first holds one at byte 36). A JPEG after
// junk that is no format's mark, nor a movie's box, is still one.
// A file goes by its mark whatever its name, save a name of a format whose files have no
// mark (a Targa file may start as a cursor does; camera raw files are of many kinds), which
// go by their name as before.
TEST(FormatRegistry, AMarkAtTheStartOutweighsAJpegFurtherIn)
{
    using namespace Kestrixio;
    TempDir d;
    const std::string jpeg = kxtest::ReadFileBytes(Save(d, "p.jpg"));
    const std::string noDir("II*\0\xA0\x86\x01\0", 8);  // its directory at 100000
    struct {
        const char* What;
        std::string Bytes;
        int Found, OrMark;
    } const streams[] = {
        {"a TIFF cut before its directory", noDir + jpeg, 0, ioTIFF},
        {"a big-endian one", std::string("MM\0*\0\1\x86\xA0", 8) + jpeg, 0, ioTIFF},
        {"a DCX whose page lies past the end", std::string("\xB1\x68\xDE\x3A\xA0\x86\x01\0\0\0\0\0", 12) + jpeg, 0,
         ioDCX},
        {"a JP2 signature box cut short", std::string("\0\0\0\x0CjP  ", 8) + jpeg, 0, ioJP2},
        {"a QuickTime movie with its media data first",
         std::string("\0\0\0\x14" "ftypqt  \0\0\2\0qt  \0\0\0\x08wide\0\1\x5e\x90mdat", 36) + jpeg, 0, 0},
        {"an MP4 one",
         std::string("\0\0\0\x1c" "ftypisom\0\0\2\0isomiso2mp41\0\0\0\x08" "free\0\1\x5e\x90mdat", 44) + jpeg, 0, 0},
        {"one of no file type box", std::string("\0\0\0\x08wide\0\0\0\0mdat", 16) + jpeg, 0, 0},
        {"media data of a 64-bit size", std::string("\0\0\0\1mdat\0\0\0\0\0\1\x5e\x90", 16) + jpeg, 0, 0},
        {"a movie's index first", std::string("\0\0\x03\x8amoov", 8) + jpeg, 0, 0},
        {"junk shaped as a box of no movie", std::string("\0\0\0\x10junk\0\0\0\0\0\0\0\0", 16) + jpeg, ioJPEG, ioJPEG},
        {"a file type box too short to be one", std::string("\0\0\0\x0c" "ftypqt  ", 12) + jpeg, ioJPEG, ioJPEG},
        {"a box shorter than its header", std::string("\0\0\0\x04mdat", 8) + jpeg, ioJPEG, ioJPEG},
        {"30 bytes of junk", std::string(30, 'x') + jpeg, ioJPEG, ioJPEG},
        {"99 bytes of junk", std::string(99, 'x') + jpeg, ioJPEG, ioJPEG},
        {"the JPEG alone", jpeg, ioJPEG, ioJPEG},
    };
    for (const auto& s : streams) {
        TMemoryStream m;
        m.Write("ab", 2);
        m.Write(s.Bytes.data(), int64_t(s.Bytes.size()));
        m.SetPosition(2);
        EXPECT_EQ(FindStreamFormat(&m), s.Found) << s.What;
        EXPECT_EQ(FindStreamFormatOrMark(&m), s.OrMark) << s.What;
        EXPECT_EQ(m.GetPosition(), 2) << s.What;
    }

    const std::string tga = std::string("\0\0\2\0\0\0\0\0", 8);  // a Targa cut after 8 bytes
    struct {
        const char* Name;
        std::string Bytes;
        int Id;
    } const files[] = {
        {"cut.jpg", noDir + jpeg, ioTIFF}, {"cut.tif", noDir + jpeg, ioTIFF}, {"cut.nef", noDir + jpeg, 0},
        {"cut.zzz", noDir + jpeg, ioTIFF}, {"cut.tga", tga, 0},                {"cut.zzz", tga, ioCUR},
        {"junk.png", "GIF8", ioGIF},
    };
    for (const auto& f : files) {
        kxtest::WriteFileBytes(d.file(f.Name), f.Bytes);
        EXPECT_EQ(FindFileFormatOrMark(d.file(f.Name)), f.Id) << f.Name;
        EXPECT_EQ(FindFileFormat(d.file(f.Name), false), 0) << f.Name;
    }
    EXPECT_EQ(FindFileFormatOrMark(d.file("missing.tif")), 0);

    // Loaded by content under a JPEG's name, the cut TIFF reaches the TIFF reader through
    // both components.
    const std::string cut = "Cannot read \"" + d.file("cut.jpg") + "\": it is cut short";
    TKXBitmap held(2, 3, kx24RGB);
    TKestrixIO io;
    io.SetKXBitmap(&held);
    io.LoadFromFileAuto(d.file("cut.jpg"));
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(io.GetLoadFailure(), cut);
    EXPECT_EQ(held.GetWidth(), 2);
    TKestrixMView view;
    view.GetKestrixMIO()->LoadFromFileAuto(d.file("cut.jpg"));
    EXPECT_TRUE(view.GetKestrixMIO()->Aborting);
    EXPECT_EQ(view.GetKestrixMIO()->GetLoadFailure(), cut);
    EXPECT_EQ(view.GetImageCount(), 0);
}
