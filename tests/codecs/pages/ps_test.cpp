#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <vector>

#include "codecs/encoders.h"
#include "codecs/ioparams.h"
#include "codecs/jpeg/jpeg.h"
#include "codecs/ps/ps.h"
#include "core/bitmap.h"
#include "platform/stream.h"
#include "tests/codecs/codec_support.h"
#include "tests/codecs/pages/page_support.h"

using namespace kxpagetest;

namespace {

// The ASCII85 data of the first page, decoded.
std::vector<uint8_t> FirstPageData(const std::string& Ps)
{
    const size_t a = Ps.find(" ASCII Bytes\r\n");
    const size_t start = Ps.find("\r\n", a + 14) + 2;
    const size_t end = Ps.find("%%EndData", start);
    std::vector<uint8_t> out;
    Kxcoreutils::KXASCII85DecodeBlock(Ps.data() + start, int64_t(end - start), out);
    return out;
}

}  // namespace

// A colour page of 200 x 100 on A4: its lines in order, 300 blocks, and the record afterwards.
TEST(PostScriptWriter, ColourPageLinesOnA4)
{
    TKXBitmap b;
    FillPicture(b, 200, 100);
    TIOParamsVals p;
    SetPaper(p, 595, 842);
    p.BITSPERSAMPLE = 4;  // left from an earlier read
    p.SAMPLESPERPIXEL = 1;
    p.PS_TITLE = "Sequence";
    const TWritten w = WritePS(b, p);
    ASSERT_FALSE(w.Aborted);
    EXPECT_EQ(p.BITSPERSAMPLE, 8);
    EXPECT_EQ(p.SAMPLESPERPIXEL, 3);
    const std::vector<std::string> l = Lines(w.Bytes, "\r\n");
    ASSERT_GT(l.size(), 30u);
    const std::vector<std::string> head = {"%!PS-Adobe-3.0", "%%Creator: Kestrix by Tarnwell", "%%Title: Sequence"};
    EXPECT_EQ(std::vector<std::string>(l.begin(), l.begin() + 3), head);
    // English names whatever the locale.
    EXPECT_TRUE(std::regex_match(l[3], std::regex("%%CreationDate: (Sun|Mon|Tue|Wed|Thu|Fri|Sat) "
                                                  "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                                  "\\d\\d \\d\\d:\\d\\d:\\d\\d \\d{4}")))
        << l[3];
    const std::vector<std::string> rest = {
        "%%DocumentData: Clean7Bit", "%%LanguageLevel: 2", "%%Pages: 1     ", "%%BoundingBox: 0 0 594 841",
        "%%EndComments", "%%BeginProlog", "10 dict begin", "%%EndProlog", "%%Page: 1 1", "0 842 translate",
        "595 -297 scale", "200 100 8", "[ 200 0 0 100 0 0 ]", "/rstr 200 string def", "/gstr 200 string def",
        "/bstr 200 string def", "{currentfile /ASCII85Decode filter /RunLengthDecode filter rstr readstring pop}",
        "{currentfile /ASCII85Decode filter /RunLengthDecode filter gstr readstring pop}",
        "{currentfile /ASCII85Decode filter /RunLengthDecode filter bstr readstring pop}", "true 3"};
    EXPECT_EQ(std::vector<std::string>(l.begin() + 4, l.begin() + 24), rest);
    EXPECT_TRUE(std::regex_match(l[24], std::regex("%%BeginData:      \\d+ ASCII Bytes"))) << l[24];
    EXPECT_EQ(l[25], "colorimage");
    EXPECT_EQ(Count(w.Bytes, "~>"), 300u);
    const std::vector<std::string> tail = {"%%EndData", "showpage", "%%Trailer", "end", "%%EOF", ""};
    EXPECT_EQ(std::vector<std::string>(l.end() - 6, l.end()), tail);
}

// Bilevel pages: one block for run-length data (also in place of JPEG), fax filters with
// the image's size; the record says 1 bit, 1 sample.
TEST(PostScriptWriter, BilevelPageKinds)
{
    TKXBitmap b;
    FillBilevel(b, 37, 11);
    struct TCase {
        TIOPSCompression mode;
        const char* filter;
    } cases[] = {
        {ioPS_RLE, "currentfile /ASCII85Decode filter /RunLengthDecode filter\r\n"},
        {ioPS_JPEG, "currentfile /ASCII85Decode filter /RunLengthDecode filter\r\n"},
        {ioPS_G4FAX, "currentfile /ASCII85Decode filter << /K -1 /BlackIs1 true /Columns 37 /Rows 11 /EndOfLine false "
                     "/Uncompressed true /EncodedByteAlign false /EndOfBlock false >> /CCITTFaxDecode filter\r\n"},
        {ioPS_G3FAX2D, "currentfile /ASCII85Decode filter << /K 1 /BlackIs1 true /Columns 37 /Rows 11 /EndOfLine "
                       "false /Uncompressed true /EncodedByteAlign false /EndOfBlock false >> /CCITTFaxDecode "
                       "filter\r\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(int(c.mode));
        TIOParamsVals p;
        SetPaper(p, 595, 842);
        p.PS_COMPRESSION = c.mode;
        const TWritten w = WritePS(b, p);
        ASSERT_FALSE(w.Aborted);
        EXPECT_EQ(p.BITSPERSAMPLE, 1);
        EXPECT_EQ(p.SAMPLESPERPIXEL, 1);
        EXPECT_NE(w.Bytes.find("\r\n37 11 1\r\n[ 37 0 0 11 0 0 ]\r\n" + std::string(c.filter) + "%%BeginData:"),
                  std::string::npos);
        EXPECT_NE(w.Bytes.find(" ASCII Bytes\r\nimage\r\n"), std::string::npos);
        EXPECT_EQ(Count(w.Bytes, "~>"), 1u);
    }
    // The run-length data are the rows' bytes, two a row for 37 pixels.
    TIOParamsVals p;
    SetPaper(p, 595, 842);
    p.PS_COMPRESSION = ioPS_RLE;
    const std::vector<uint8_t> rle = FirstPageData(WritePS(b, p).Bytes);
    std::vector<uint8_t> rows;
    for (int y = 0; y < 11; ++y)
        rows.insert(rows.end(), b.GetScanLine(y), b.GetScanLine(y) + 5);
    std::vector<uint8_t> expected;
    Kxcoreutils::KXPSRunLengthEncode(rows.data(), int64_t(rows.size()), expected);
    EXPECT_EQ(rle, expected);
}

// A colour JPEG page always carries three components, whatever the record's colour space,
// and the record keeps its own.
TEST(PostScriptWriter, ColourJpegPageIsThreeComponent)
{
    TKXBitmap b;
    FillPicture(b, 24, 16);
    for (TIOJPEGColorspace cs : {ioJPEG_RGB, ioJPEG_GRAYLEV, ioJPEG_YCbCr, ioJPEG_CMYK, ioJPEG_YCbCrK}) {
        SCOPED_TRACE(int(cs));
        TIOParamsVals p;
        SetPaper(p, 595, 842);
        p.PS_COMPRESSION = ioPS_JPEG;
        p.JPEG_COLORSPACE = cs;
        const TWritten w = WritePS(b, p);
        ASSERT_FALSE(w.Aborted);
        EXPECT_EQ(p.JPEG_COLORSPACE, cs);
        EXPECT_NE(w.Bytes.find("currentfile /ASCII85Decode filter << >> /DCTDecode filter\r\nfalse 3\r\n%%BeginData:"),
                  std::string::npos);
        const std::vector<uint8_t> jpeg = FirstPageData(w.Bytes);
        ASSERT_GT(jpeg.size(), 4u);
        EXPECT_EQ(jpeg[0], 0xFF);
        EXPECT_EQ(jpeg[1], 0xD8);
        // The frame header's component count.
        size_t i = 2;
        int components = 0;
        while (i + 9 < jpeg.size()) {
            if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC1 || jpeg[i + 1] == 0xC2)) {
                components = jpeg[i + 9];
                break;
            }
            i += 2 + size_t(jpeg[i + 2] << 8 | jpeg[i + 3]);
        }
        EXPECT_EQ(components, 3);
    }
}

// The page count line keeps its length; pages take their own record's paper; the title
// and bounding box come from the record given to Create.
TEST(PostScriptWriter, ThreeStepDocument)
{
    TMemoryStream m;
    TIOParamsVals doc;
    SetPaper(doc, 100, 50);
    TProgress progress;
    std::atomic<bool>& aborting = progress.Aborting;
    TProgressRec& pr = progress.Rec;
    Bmpfilt::TKXPSHandle h = Bmpfilt::KXPostScriptCreate(&m, doc);
    const std::string start = kxcodectest::StreamBytes(m);
    EXPECT_NE(start.find("%%Pages: 0     \r\n%%BoundingBox: 0 0 99 49\r\n"), std::string::npos);
    TKXBitmap b;
    FillPicture(b, 8, 4);
    for (int i = 1; i <= 10; ++i) {
        TIOParamsVals page;
        SetPaper(page, 20 * i, 40);
        Bmpfilt::KXPostScriptSave(h.get(), &m, &b, pr, page);
        const std::string s = kxcodectest::StreamBytes(m);
        char line[32];
        std::snprintf(line, sizeof line, "%%%%Pages: %-6d\r\n", i);
        EXPECT_NE(s.find(line), std::string::npos) << i;
        EXPECT_EQ(s.find(std::string(line)), start.find("%%Pages: 0"));
        EXPECT_NE(s.find("%%Page: " + std::to_string(i) + " " + std::to_string(i) + "\r\n0 40 translate\r\n"),
                  std::string::npos);
    }
    Bmpfilt::KXPostScriptClose(std::move(h), &m);
    EXPECT_FALSE(aborting);
    const std::string s = kxcodectest::StreamBytes(m);
    EXPECT_EQ(s.substr(s.size() - 23), "%%Trailer\r\nend\r\n%%EOF\r\n");
    EXPECT_EQ(Count(s, "showpage"), 10u);
    // Page 1 is 20 points wide: 8 x 4 fits as 20 x 10; page 10, 200 x 40, as 80 x 40.
    EXPECT_NE(s.find("20 -10 scale"), std::string::npos);
    EXPECT_NE(s.find("80 -40 scale"), std::string::npos);

    // A count field that holds no number starts again at 2.
    std::string t = s;
    const size_t at = t.find("%%Pages: 10    ");
    t.replace(at + 9, 6, "x     ");
    kxcodectest::SetBytes(m, t);
    Bmpfilt::TKXPSDocument again{int64_t(at), int64_t(t.size())};
    TIOParamsVals page;
    SetPaper(page, 8, 4);
    Bmpfilt::KXPostScriptSave(&again, &m, &b, pr, page);
    EXPECT_NE(kxcodectest::StreamBytes(m).find("%%Pages: 2     \r\n"), std::string::npos);
    EXPECT_NE(kxcodectest::StreamBytes(m).find("%%Page: 2 2\r\n", t.size()), std::string::npos);
}

// What adds no page: a nil handle, an empty image, a colour run-length page wider than a
// PostScript string. The last two set the abort flag; nothing is written for any.
TEST(PostScriptWriter, RefusedPagesWriteNothing)
{
    TMemoryStream m;
    TIOParamsVals p;
    SetPaper(p, 595, 842);
    TProgress progress;
    std::atomic<bool>& aborting = progress.Aborting;
    TProgressRec& pr = progress.Rec;
    TKXBitmap b;
    FillPicture(b, 4, 4);
    Bmpfilt::KXPostScriptSave(nullptr, &m, &b, pr, p);
    EXPECT_EQ(m.GetSize(), 0);
    EXPECT_FALSE(aborting);
    Bmpfilt::KXPostScriptClose(nullptr, &m);
    EXPECT_EQ(m.GetSize(), 0);

    Bmpfilt::TKXPSHandle h = Bmpfilt::KXPostScriptCreate(&m, p);
    const std::string start = kxcodectest::StreamBytes(m);
    TKXBitmap empty;
    Bmpfilt::KXPostScriptSave(h.get(), &m, &empty, pr, p);
    EXPECT_TRUE(aborting);
    EXPECT_EQ(kxcodectest::StreamBytes(m), start);

    aborting = false;
    TKXBitmap wide(65536, 1, kx24RGB);
    Bmpfilt::KXPostScriptSave(h.get(), &m, &wide, pr, p);
    EXPECT_TRUE(aborting);
    EXPECT_EQ(kxcodectest::StreamBytes(m), start);
    // The widest string fits; a JPEG page the JPEG library refuses raises before anything
    // is written.
    TKXBitmap widest(65535, 1, kx24RGB);
    aborting = false;
    Bmpfilt::KXPostScriptSave(h.get(), &m, &widest, pr, p);
    EXPECT_FALSE(aborting);
    const std::string one = kxcodectest::StreamBytes(m);
    EXPECT_NE(one.find("%%Pages: 1     "), std::string::npos);
    p.PS_COMPRESSION = ioPS_JPEG;
    EXPECT_THROW(Bmpfilt::KXPostScriptSave(h.get(), &m, &wide, pr, p), EKXJpegException);
    EXPECT_EQ(kxcodectest::StreamBytes(m), one);
}

// Control characters of the title become blanks: nothing ends the comment line early.
TEST(PostScriptWriter, TitleStaysInItsLine)
{
    TKXBitmap b;
    FillPicture(b, 4, 4);
    TIOParamsVals p;
    SetPaper(p, 595, 842);
    p.PS_TITLE = std::string("a\r\nshowpage\x1b\x7f\tb\0c", 17);
    const TWritten w = WritePS(b, p);
    EXPECT_NE(w.Bytes.find("\r\n%%Title: a  showpage   b c\r\n%%CreationDate: "), std::string::npos);
    EXPECT_EQ(Count(w.Bytes, "showpage"), 2u);
}
