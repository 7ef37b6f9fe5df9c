#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "codecs/ioparams.h"
#include "codecs/jpeg/jpeg.h"
#include "codecs/pdf/pdf.h"
#include "core/bitmap.h"
#include "platform/stream.h"
#include "tests/codecs/codec_support.h"
#include "tests/codecs/pages/page_support.h"

using namespace kxpagetest;

namespace {

constexpr int kW = 64, kH = 48, kPages = 17;

// Each pixel of Rgb (W x H) as a Factor x Factor block.
std::string Enlarged(const std::string& Rgb, int W, int H, int Factor)
{
    std::string out;
    for (int y = 0; y < H * Factor; ++y)
        for (int x = 0; x < W * Factor; ++x)
            out.append(Rgb, size_t((y / Factor) * W + x / Factor) * 3, 3);
    return out;
}

std::string JsonField(const std::string& Json, const std::string& Key)
{
    const size_t k = Json.find("\"" + Key + "\": ");
    if (k == std::string::npos)
        return "";
    size_t a = k + Key.size() + 4;
    if (Json[a] == '"') {
        const size_t b = Json.find('"', a + 1);
        return Json.substr(a + 1, b - a - 1);
    }
    const size_t b = Json.find_first_of(",}", a);
    return Json.substr(a, b - a);
}

}  // namespace

// 17 pages of 64 x 48 for each compression: qpdf finds nothing wrong, pdfinfo and
// pdfimages see the pages, sizes and encodings; lossless pages render exactly in
// Ghostscript at 72 pixels per inch and in poppler at 4 x as the nearest enlargement;
// pdfimages -j gives our JPEG data back.
TEST(PdfInterop, SeventeenPagesPerCompression)
{
    struct TCase {
        const char* name;
        bool bilevel;
        TIOPDFCompression mode;
        const char* enc;     // as pdfimages names it ("image": no filter it names)
        const char* filter;  // in each image dictionary ("": no filter)
        bool lossless;
    } cases[] = {
        {"colour none", false, ioPDF_UNCOMPRESSED, "image", "", true},
        {"colour lzw", false, ioPDF_LZW, "image", "/Filter /LZWDecode", true},
        {"colour dct", false, ioPDF_JPEG, "jpeg", "/Filter /DCTDecode", false},
        {"bilevel none", true, ioPDF_UNCOMPRESSED, "image", "", true},
        {"bilevel rle", true, ioPDF_RLE, "image", "/Filter [/RunLengthDecode ]", true},
        {"bilevel g4", true, ioPDF_G4FAX, "ccitt", "/DecodeParms << /K -1\n", true},
        {"bilevel g3 2d", true, ioPDF_G3FAX2D, "ccitt", "/DecodeParms << /K 1\n", true},
        {"bilevel lzw", true, ioPDF_LZW, "image", "/Filter /LZWDecode", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        kxtest::TempDir dir;
        TMemoryStream m;
        TProgress progress;
        std::atomic<bool>& aborting = progress.Aborting;
        TProgressRec& pr = progress.Rec;
        TIOParamsVals doc;
        Bmpfilt::TKXPDFHandle h = Bmpfilt::KXPDFCreate(doc);
        std::vector<std::string> expected, jpegs;
        for (int i = 0; i < kPages; ++i) {
            TKXBitmap b;
            if (c.bilevel)
                FillBilevel(b, kW, kH);
            else
                FillFrame(b, kW, kH, i);
            if (c.bilevel && i % 2)  // pages differ
                for (int x = 0; x < kW; ++x)
                    b.SetPixels_kx1g(x, i, false);
            TIOParamsVals p;
            SetPaper(p, kW, kH);
            p.PDF_COMPRESSION = c.mode;
            Bmpfilt::KXPDFSave(h.get(), &b, p, pr);
            expected.push_back(RgbBytes(b));
            if (c.mode == ioPDF_JPEG) {
                TMemoryStream j;
                Jpegfilt::WriteJPegStream(&j, &b, p, pr);
                jpegs.push_back(kxcodectest::StreamBytes(j));
            }
        }
        Bmpfilt::KXPDFClose(std::move(h), &m, doc);
        ASSERT_FALSE(aborting);
        const std::string file = dir.file("t.pdf");
        kxtest::WriteFileBytes(file, kxcodectest::StreamBytes(m));
        EXPECT_EQ(Count(kxcodectest::StreamBytes(m), *c.filter ? c.filter : "/Filter"), size_t(*c.filter ? kPages : 0));

        std::string json;
        ASSERT_EQ(kxtest::RunCommand(PageTool() + " pdfcheck " + file, &json), 0);
        EXPECT_EQ(JsonField(json, "qpdf"), "0") << json;
        EXPECT_EQ(JsonField(json, "Pages"), "17");
        EXPECT_EQ(JsonField(json, "Page size"), "64 x 48 pts");
        EXPECT_EQ(Count(json, "\"enc\": \"" + std::string(c.enc) + "\""), size_t(kPages)) << json;
        EXPECT_EQ(Count(json, "\"width\": 64, \"height\": 48"), size_t(kPages));

        if (c.mode == ioPDF_JPEG) {
            ASSERT_EQ(kxtest::RunCommand("pdfimages -j " + file + " " + dir.file("img")), 0);
            for (int i = 0; i < kPages; ++i) {
                char name[32];
                std::snprintf(name, sizeof name, "img-%03d.jpg", i);
                EXPECT_TRUE(kxtest::ReadFileBytes(dir.file(name)) == jpegs[size_t(i)]) << i;
            }
        }
        if (!c.lossless)
            continue;
        ASSERT_EQ(RenderGs(file, kW, kH, dir.path()), 0);
        std::vector<std::string> got = RenderedPages(dir.path(), kPages, kW, kH);
        for (int i = 0; i < kPages; ++i)
            EXPECT_TRUE(got[size_t(i)] == expected[size_t(i)]) << "gs page " << i + 1;
        ASSERT_EQ(kxtest::RunCommand("pdftoppm -r 288 " + file + " " + dir.file("pop")), 0);
        for (int i = 1; i <= kPages; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "pop-%02d.ppm", i);
            int w = 0, hh = 0;
            const std::string px = PpmPixels(kxtest::ReadFileBytes(dir.file(name)), w, hh);
            EXPECT_EQ(w, 4 * kW);
            EXPECT_TRUE(px == Enlarged(expected[size_t(i - 1)], kW, kH, 4)) << "poppler page " << i;
        }
    }
}

// Python reads the structure: 20-byte cross-reference entries at their "n 0 obj" lines,
// "startxref" at "xref", every stream's Length; poppler shows the escaped and the UTF-16
// titles as they were given.
TEST(PdfInterop, StructureAndInformation)
{
    kxtest::TempDir dir;
    TKXBitmap b;
    FillPicture(b, 20, 10);
    for (const char* title : {"a(b)c\\d", "Caf\xC3\xA9", ""}) {
        SCOPED_TRACE(title);
        TIOParamsVals p;
        SetPaper(p, 595, 842);
        p.PDF_COMPRESSION = ioPDF_LZW;
        p.PDF_TITLE = title;
        const TWritten w = WriteDoc(true, b, p, 3);
        ASSERT_FALSE(w.Aborted);
        const std::string file = dir.file("s.pdf");
        kxtest::WriteFileBytes(file, w.Bytes);
        std::string json;
        ASSERT_EQ(kxtest::RunCommand(PageTool() + " pdfstruct " + file, &json), 0);
        EXPECT_EQ(JsonField(json, "startxref_at_xref"), "true") << json;
        EXPECT_EQ(JsonField(json, "xref_ok"), "true") << json;
        EXPECT_EQ(JsonField(json, "lengths_ok"), "true") << json;
        EXPECT_EQ(JsonField(json, "objects"), "13");
        EXPECT_EQ(JsonField(json, "size"), "14");
        if (!*title) {
            EXPECT_NE(json.find("13 0 obj\\n<< /CreationDate (D:"), std::string::npos) << json;
        }
        ASSERT_EQ(kxtest::RunCommand(PageTool() + " pdfcheck " + file, &json), 0);
        EXPECT_EQ(JsonField(json, "qpdf"), "0");
        if (*title) {
            std::string shown;
            kxtest::RunCommand("pdfinfo " + file + " | sed -n 's/^Title: *//p'", &shown);
            EXPECT_EQ(shown, std::string(title) + "\n");
        }
    }
}
