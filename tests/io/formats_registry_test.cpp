// The format registry: lookups by id and extension, the GIF rows' hook status, and
// content detection reconciled with the file name.
#include <gtest/gtest.h>

#include <string>

#include "codecs/formats.h"
#include "codecs/lzw/giflzw.h"
#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "test_support.h"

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
