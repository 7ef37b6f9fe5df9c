#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "codecs/ioparams.h"
#include "codecs/pdf/pdf.h"
#include "codecs/pdf/pdfobjects.h"
#include "core/bitmap.h"
#include "platform/stream.h"
#include "tests/codecs/codec_support.h"
#include "tests/codecs/pages/page_support.h"

using namespace kxpagetest;
using namespace Kxcoreutils;
using namespace std::string_literals;

namespace {

std::string Written(TKXPDFObject& O)
{
    TMemoryStream m;
    const char lead[3] = {'a', 'b', 'c'};
    m.WriteBuffer(lead, 3);
    O.Write(&m);
    EXPECT_EQ(O.Position, 3);
    return kxcodectest::StreamBytes(m).substr(3);
}

// The dictionary text of the image stream of the document's first page.
std::string ImageDictionary(const std::string& Pdf)
{
    const size_t a = Pdf.find("3 0 obj\n");
    return Pdf.substr(a + 8, Pdf.find("\nstream\n", a) - a - 8);
}

std::string ImageData(const std::string& Pdf)
{
    const size_t a = Pdf.find("\nstream\n", Pdf.find("3 0 obj\n")) + 8;
    return Pdf.substr(a, Pdf.find("\nendstream", a) - a);
}

}  // namespace

TEST(PdfObjects, EachWritesItsSyntax)
{
    struct TCase {
        const char* name;
        std::unique_ptr<TKXPDFObject> obj;
        std::string text;
    };
    auto dict = std::make_unique<TKXPDFDictionaryObject>();
    dict->Add("B", std::make_unique<TKXPDFNumericObject>(2));
    dict->Insert(0, "A", std::make_unique<TKXPDFBooleanObject>(false));
    dict->Add("Key with blank", std::make_unique<TKXPDFRefObject>(7, 0));
    auto arr = std::make_unique<TKXPDFArrayObject>();
    arr->Add(std::make_unique<TKXPDFNumericObject>(0));
    arr->Add(std::make_unique<TKXPDFNameObject>("PDF"));
    auto stream = std::make_unique<TKXPDFStreamObject>("q\nQ", 3);
    std::vector<TCase> cases;
    cases.push_back({"reference", std::make_unique<TKXPDFRefObject>(5, 0), "5 0 R"});
    cases.push_back({"integral", std::make_unique<TKXPDFNumericObject>(595), "595"});
    cases.push_back({"negative", std::make_unique<TKXPDFNumericObject>(-1), "-1"});
    cases.push_back({"fraction", std::make_unique<TKXPDFNumericObject>(2.975), "2.975"});
    cases.push_back({"large, no exponent", std::make_unique<TKXPDFNumericObject>(1e20), "100000000000000000000"});
    cases.push_back({"small, no exponent", std::make_unique<TKXPDFNumericObject>(0.0001), "0.0001"});
    cases.push_back({"true", std::make_unique<TKXPDFBooleanObject>(true), "true"});
    cases.push_back({"string escapes", std::make_unique<TKXPDFStringObject>("a(b)c\\d\b\t\n\f\r\x7f"),
                     "(a\\(b\\)c\\\\d\\b\\t\\n\\f\\r\x7f)"});
    cases.push_back({"name escapes", std::make_unique<TKXPDFNameObject>("a b#(x)/%<>[]{}\x7f~!"),
                     "/a#20b#23#28x#29#2F#25#3C#3E#5B#5D#7B#7D#7F~!"});
    cases.push_back({"empty array", std::make_unique<TKXPDFArrayObject>(), "[]"});
    cases.push_back({"array", std::move(arr), "[0 /PDF ]"});
    cases.push_back({"dictionary", std::move(dict), "<< /A false\n/B 2\n/Key#20with#20blank 7 0 R\n>>"});
    cases.push_back({"stream", std::move(stream), "<< /Length 3\n>>\nstream\nq\nQ\nendstream"});
    for (TCase& c : cases)
        EXPECT_EQ(Written(*c.obj), c.text) << c.name;
}

// A page of 200 x 100 placed on A4; a document of three pages with its objects numbered
// in writing order; information only as given, with the date always.
TEST(PdfWriter, DocumentStructure)
{
    TKXBitmap b;
    FillPicture(b, 200, 100);
    TIOParamsVals p;
    SetPaper(p, 595, 842);
    p.PDF_COMPRESSION = ioPDF_UNCOMPRESSED;
    const TWritten one = WritePDF(b, p);
    ASSERT_FALSE(one.Aborted);
    EXPECT_EQ(one.Bytes.substr(0, 15), "%PDF-1.4\n%\xC8\xD2\xF0\xFE\n");
    EXPECT_NE(one.Bytes.find("4 0 obj\n<< /Length 32\n>>\nstream\nq\n595 0 0 297 0 545 cm\n/lm1 Do\nQ\nendstream\nendobj\n"),
              std::string::npos);
    EXPECT_NE(one.Bytes.find("1 0 obj\n<< /Type /Catalog\n/Pages 6 0 R\n>>\nendobj\n"), std::string::npos);
    EXPECT_NE(one.Bytes.find("2 0 obj\n<< /ProcSet [/PDF /ImageB ]\n/XObject << /lm1 3 0 R\n>>\n>>\nendobj\n"),
              std::string::npos);
    EXPECT_NE(one.Bytes.find("5 0 obj\n<< /Type /Page\n/Resources 2 0 R\n/MediaBox [0 0 595 842 ]\n/Contents 4 0 R\n"
                             "/Parent 6 0 R\n>>\nendobj\n"),
              std::string::npos);
    EXPECT_NE(one.Bytes.find("6 0 obj\n<< /Type /Pages\n/Kids [5 0 R ]\n/Count 1\n>>\nendobj\n"), std::string::npos);
    EXPECT_EQ(ImageDictionary(one.Bytes), "<< /Type /XObject\n/Subtype /Image\n/Length 60000\n/ColorSpace /DeviceRGB\n"
                                          "/BitsPerComponent 8\n/Width 200\n/Height 100\n>>");
    // Information: only the date.
    const size_t info = one.Bytes.find("7 0 obj\n<< /CreationDate (D:");
    ASSERT_NE(info, std::string::npos);
    EXPECT_EQ(one.Bytes.substr(info + 42, 8), ")\n>>\nend");
    EXPECT_NE(one.Bytes.find("trailer\n<< /Size 8\n/Root 1 0 R\n/Info 7 0 R\n>>\nstartxref\n"), std::string::npos);

    // Three pages: pages 5, 8, 11, the tree 12, the information 13.
    p.PDF_TITLE = "a(b)c\\d";
    p.PDF_PRODUCER = "Caf\xC3\xA9";
    const std::string three = WriteDoc(true, b, p, 3).Bytes;
    EXPECT_NE(three.find("12 0 obj\n<< /Type /Pages\n/Kids [5 0 R 8 0 R 11 0 R ]\n/Count 3\n>>"), std::string::npos);
    EXPECT_NE(three.find("13 0 obj\n<< /Title (a\\(b\\)c\\\\d)\n/Producer (\xFE\xFF\0C\0a\0f\0\xE9)\n/CreationDate (D:"s),
              std::string::npos);
    EXPECT_NE(three.find("/Size 14\n/Root 1 0 R\n/Info 13 0 R\n"), std::string::npos);
    EXPECT_NE(three.find("/XObject << /lm1 3 0 R\n/lm2 6 0 R\n/lm3 9 0 R\n>>"), std::string::npos);
}

// Bilevel pages by compression: filters, parameters, row bytes; a JPEG request becomes
// Group 3 2D in the record; values without a compression and LZW without the hook are
// uncompressed.
TEST(PdfWriter, BilevelPageKinds)
{
    TKXBitmap b;
    FillBilevel(b, 10, 3);
    const std::string parms = "/DecodeParms << /K %K\n/BlackIs1 true\n/Columns 10\n/Rows 3\n/EndOfLine false\n"
                              "/Uncompressed true\n/EncodedByteAlign false\n/EndOfBlock false\n>>\n";
    struct TCase {
        int mode;
        bool hook;
        std::string filter;  // what comes between Length and ColorSpace
        TIOPDFCompression after;
    } cases[] = {
        {ioPDF_UNCOMPRESSED, true, "", ioPDF_UNCOMPRESSED},
        {ioPDF_RLE, true, "/Filter [/RunLengthDecode ]\n", ioPDF_RLE},
        {ioPDF_G4FAX, true, "/Filter /CCITTFaxDecode\n" + parms, ioPDF_G4FAX},
        {ioPDF_G3FAX2D, true, "/Filter /CCITTFaxDecode\n" + parms, ioPDF_G3FAX2D},
        {ioPDF_JPEG, true, "/Filter /CCITTFaxDecode\n" + parms, ioPDF_G3FAX2D},
        {ioPDF_LZW, true, "/Filter /LZWDecode\n", ioPDF_LZW},
        {ioPDF_LZW, false, "", ioPDF_LZW},
        {9, true, "", TIOPDFCompression(9)},
    };
    for (TCase& c : cases) {
        SCOPED_TRACE(c.mode);
        TIOParamsVals p;
        SetPaper(p, 595, 842);
        p.PDF_COMPRESSION = TIOPDFCompression(c.mode);
        p.TIFF_LZWCOMPFUNC = c.hook ? Kestrixio::DefTIFF_LZWCOMPFUNC : nullptr;
        const TWritten w = WritePDF(b, p);
        ASSERT_FALSE(w.Aborted);
        EXPECT_EQ(p.PDF_COMPRESSION, c.after);
        EXPECT_EQ(p.BITSPERSAMPLE, 1);
        EXPECT_EQ(p.SAMPLESPERPIXEL, 1);
        std::string filter = c.filter;
        const size_t k = filter.find("%K");
        if (k != std::string::npos)
            filter.replace(k, 2, c.after == ioPDF_G4FAX ? "-1" : "1");
        const std::string dict = ImageDictionary(w.Bytes);
        const size_t lf = dict.find('\n', dict.find("/Length "));
        EXPECT_EQ(dict.substr(lf + 1), filter + "/ColorSpace /DeviceGray\n/BitsPerComponent 1\n/Width 10\n/Height 3\n>>");
        if (filter.empty()) {
            EXPECT_EQ(ImageData(w.Bytes).size(), 6u);  // two bytes a row
        }
        if (c.mode == ioPDF_RLE) {
            std::string rows;
            for (int y = 0; y < 3; ++y)
                rows.append(reinterpret_cast<const char*>(b.GetScanLine(y)), 2);
            std::vector<uint8_t> rle;
            Kxcoreutils::KXPSRunLengthEncode(reinterpret_cast<const uint8_t*>(rows.data()), 6, rle);
            EXPECT_EQ(ImageData(w.Bytes), std::string(rle.begin(), rle.end()));
        }
    }
}

// Colour pages: fax and run-length requests give plain data; JPEG pages show grey as
// grey and every other colour space as RGB (four components written as YCbCr).
TEST(PdfWriter, ColourPageKinds)
{
    TKXBitmap b;
    FillPicture(b, 5, 2);
    struct TCase {
        TIOPDFCompression mode;
        TIOJPEGColorspace cs;
        std::string filter, space;
    } cases[] = {
        {ioPDF_UNCOMPRESSED, ioJPEG_RGB, "", "DeviceRGB"},
        {ioPDF_RLE, ioJPEG_RGB, "", "DeviceRGB"},
        {ioPDF_G4FAX, ioJPEG_RGB, "", "DeviceRGB"},
        {ioPDF_G3FAX2D, ioJPEG_RGB, "", "DeviceRGB"},
        {ioPDF_LZW, ioJPEG_RGB, "/Filter /LZWDecode\n", "DeviceRGB"},
        {ioPDF_JPEG, ioJPEG_RGB, "/Filter /DCTDecode\n", "DeviceRGB"},
        {ioPDF_JPEG, ioJPEG_YCbCr, "/Filter /DCTDecode\n", "DeviceRGB"},
        {ioPDF_JPEG, ioJPEG_GRAYLEV, "/Filter /DCTDecode\n", "DeviceGray"},
        {ioPDF_JPEG, ioJPEG_CMYK, "/Filter /DCTDecode\n", "DeviceRGB"},
        {ioPDF_JPEG, ioJPEG_YCbCrK, "/Filter /DCTDecode\n", "DeviceRGB"},
    };
    for (TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + "/" + std::to_string(c.cs));
        TIOParamsVals p;
        SetPaper(p, 595, 842);
        p.PDF_COMPRESSION = c.mode;
        p.JPEG_COLORSPACE = c.cs;
        const TWritten w = WritePDF(b, p);
        ASSERT_FALSE(w.Aborted);
        EXPECT_EQ(p.PDF_COMPRESSION, c.mode);
        EXPECT_EQ(p.JPEG_COLORSPACE, c.cs);
        EXPECT_EQ(p.BITSPERSAMPLE, 8);
        const std::string dict = ImageDictionary(w.Bytes);
        const size_t lf = dict.find('\n', dict.find("/Length "));
        EXPECT_EQ(dict.substr(lf + 1),
                  c.filter + "/ColorSpace /" + c.space + "\n/BitsPerComponent 8\n/Width 5\n/Height 2\n>>");
        if (c.filter.empty()) {
            std::string rgb = RgbBytes(b);
            EXPECT_EQ(ImageData(w.Bytes), rgb);
        }
        if (c.cs == ioJPEG_CMYK || c.cs == ioJPEG_YCbCrK) {
            // The frame header holds three components.
            const std::string data = ImageData(w.Bytes);
            const size_t sof = data.find("\xFF\xC0");
            ASSERT_NE(sof, std::string::npos);
            EXPECT_EQ(int(data[sof + 9]), 3);
        }
    }
}

// A nil handle adds nothing; an empty image sets the abort flag and adds no page; a
// document without pages still closes into a valid file.
TEST(PdfWriter, RefusedPagesAndEmptyDocument)
{
    TIOParamsVals p;
    SetPaper(p, 595, 842);
    TProgress progress;
    std::atomic<bool>& aborting = progress.Aborting;
    TProgressRec& pr = progress.Rec;
    TKXBitmap b;
    FillPicture(b, 4, 4);
    Bmpfilt::KXPDFSave(nullptr, &b, p, pr);
    EXPECT_FALSE(aborting);
    TMemoryStream m;
    Bmpfilt::KXPDFClose(nullptr, &m, p);
    EXPECT_EQ(m.GetSize(), 0);

    Bmpfilt::TKXPDFHandle h = Bmpfilt::KXPDFCreate(p);
    TKXBitmap empty;
    Bmpfilt::KXPDFSave(h.get(), &empty, p, pr);
    EXPECT_TRUE(aborting);
    EXPECT_EQ(h->Indirect.size(), 2u);
    Bmpfilt::KXPDFClose(std::move(h), &m, p);
    const std::string s = kxcodectest::StreamBytes(m);
    EXPECT_NE(s.find("3 0 obj\n<< /Type /Pages\n/Kids []\n/Count 0\n>>"), std::string::npos);
    EXPECT_NE(s.find("/Size 5\n"), std::string::npos);
}

// Offsets count from the stream's start when the document follows other data.
TEST(PdfWriter, OffsetsAreTheStreamsOwn)
{
    TKXBitmap b;
    FillPicture(b, 3, 3);
    TIOParamsVals p;
    SetPaper(p, 595, 842);
    TMemoryStream m;
    m.WriteBuffer("0123456789", 10);
    TProgress progress;
    Bmpfilt::KXPDFSaveOneStep(&m, &b, p, progress.Rec);
    const std::string s = kxcodectest::StreamBytes(m);
    const size_t xref = s.rfind("\nxref\n") + 1;
    EXPECT_NE(s.find("startxref\n" + std::to_string(xref) + "\n%%EOF\n"), std::string::npos);
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", s.find("1 0 obj\n"));
    EXPECT_EQ(s.substr(xref + 29, 20), entry);
}
