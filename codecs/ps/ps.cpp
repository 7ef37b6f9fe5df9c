// The PostScript writer: header, pages (run-length, fax or JPEG image data as ASCII85
// text) and trailer.
#include "codecs/ps/ps.h"

#include <cstring>
#include <string>
#include <vector>

#include "codecs/encoders.h"
#include "codecs/ioparams.h"
#include "codecs/pagedata.h"
#include "core/bitmap.h"
#include "core/geomutils.h"
#include "platform/stream.h"

namespace Bmpfilt {

namespace {

using Kxcoreutils::KXASCII85EncodeBlock;
using Kxcoreutils::KXPSRunLengthEncode;
using Kxcoreutils::KXWriteStrLn;

// The widest colour page: each channel row is read into a PostScript string.
constexpr int kPSMaxStringWidth = 65535;
// "%%Pages: " and the count's field of six characters.
constexpr int kPSPagesPrefix = 9;
constexpr int kPSPagesField = 6;

std::string PSPagesLine(int64_t Count)
{
    std::string n = std::to_string(Count);
    if (n.size() < kPSPagesField)
        n.append(kPSPagesField - n.size(), ' ');
    return "%%Pages: " + n;
}

// A title that stays inside its comment line: control characters become blanks.
std::string PSTitle(const std::string& Title)
{
    std::string t = Title;
    for (char& c : t) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 32 || b == 127)
            c = ' ';
    }
    return t;
}

// The page count the "%%Pages: " line holds: the first five characters of its field,
// trimmed; 1 when they are not a number.
int64_t PSReadPageCount(TStream* Stream, int64_t Position)
{
    char line[kPSPagesPrefix + kPSPagesField] = {};
    Stream->SetPosition(Position);
    const int64_t got = Stream->Read(line, sizeof line);
    if (got < static_cast<int64_t>(sizeof line))
        return 1;
    std::string field(line + kPSPagesPrefix, 5);
    const size_t a = field.find_first_not_of(' ');
    const size_t b = field.find_last_not_of(' ');
    if (a == std::string::npos)
        return 1;
    field = field.substr(a, b - a + 1);
    size_t i = (field[0] == '-' || field[0] == '+') ? 1 : 0;
    if (i == field.size())
        return 1;
    for (size_t k = i; k < field.size(); ++k)
        if (field[k] < '0' || field[k] > '9')
            return 1;
    return std::stoll(field);
}

// The encoded data of a page and the count of its ASCII85 digits.
struct TPSPageData {
    std::string Text;
    int64_t Digits = 0;
};

void PSAppendBlock(TPSPageData& D, const std::vector<uint8_t>& Bytes)
{
    const uint8_t* p = Bytes.data();
    KXASCII85EncodeBlock(p, static_cast<int64_t>(Bytes.size()), D.Text, D.Digits);
}

// Colour run-length data: per row, a block for each of red, green and blue.
void PSColourRows(TKXBitmap* Page, TPSPageData& D, TProgressRec& Progress)
{
    const int W = Page->GetWidth(), H = Page->GetHeight();
    std::vector<uint8_t> channel(static_cast<size_t>(W));
    std::vector<uint8_t> rle;
    for (int y = 0; y < H; ++y) {
        const uint8_t* row = Page->GetScanLine(y);
        for (int c = 2; c >= 0; --c) {  // rows hold blue, green, red
            for (int x = 0; x < W; ++x)
                channel[static_cast<size_t>(x)] = row[3 * static_cast<size_t>(x) + static_cast<size_t>(c)];
            rle.clear();
            KXPSRunLengthEncode(channel.data(), W, rle);
            PSAppendBlock(D, rle);
        }
        Progress.Report(y);
    }
}

void PSBilevelRLE(TKXBitmap* Page, TPSPageData& D, TProgressRec& Progress)
{
    const std::vector<uint8_t> rows = Kestrixio::KXPageBilevelRows(Page);
    std::vector<uint8_t> rle;
    KXPSRunLengthEncode(rows.data(), static_cast<int64_t>(rows.size()), rle);
    for (int y = 0; y < Page->GetHeight(); ++y)
        Progress.Report(y);
    PSAppendBlock(D, rle);
}

std::string PSFaxFilter(const char* K, int W, int H)
{
    return std::string("currentfile /ASCII85Decode filter << /K ") + K + " /BlackIs1 true /Columns " +
           std::to_string(W) + " /Rows " + std::to_string(H) +
           " /EndOfLine false /Uncompressed true /EncodedByteAlign false /EndOfBlock false >> /CCITTFaxDecode filter";
}

}  // namespace

TKXPSHandle KXPostScriptCreate(TStream* Stream, TIOParamsVals& Params)
{
    auto doc = std::make_unique<TKXPSDocument>();
    KXWriteStrLn(Stream, "%!PS-Adobe-3.0");
    KXWriteStrLn(Stream, "%%Creator: Kestrix by Tarnwell");
    KXWriteStrLn(Stream, "%%Title: " + PSTitle(Params.PS_TITLE));
    KXWriteStrLn(Stream, "%%CreationDate: " + Kestrixio::KXPageCTime(Kestrixio::KXPageLocalTime()));
    KXWriteStrLn(Stream, "%%DocumentData: Clean7Bit");
    KXWriteStrLn(Stream, "%%LanguageLevel: 2");
    doc->PagesPosition = Stream->GetPosition();
    KXWriteStrLn(Stream, PSPagesLine(0));
    KXWriteStrLn(Stream, "%%BoundingBox: 0 0 " + std::to_string(int64_t(Params.PS_PAPERWIDTH) - 1) + " " +
                             std::to_string(int64_t(Params.PS_PAPERHEIGHT) - 1));
    for (const char* line : {"%%EndComments", "%%BeginProlog", "10 dict begin", "%%EndProlog"})
        KXWriteStrLn(Stream, line);
    doc->NextPosition = Stream->GetPosition();
    return doc;
}

void KXPostScriptSave(TKXPSDocument* Handle, TStream* Stream, TKXBitmap* Bitmap, TProgressRec& Progress,
                      TIOParamsVals& Params)
{
    if (!Handle)
        return;
    const TIOPSCompression mode = Params.PS_COMPRESSION;
    // A colour run-length page reads each channel row into a string: it must fit one.
    if (Bitmap && Bitmap->GetPixelFormat() != kx1g && mode != ioPS_JPEG && Bitmap->GetWidth() > kPSMaxStringWidth) {
        Progress.Abort();
        return;
    }
    std::unique_ptr<TKXBitmap> copy;
    TKXBitmap* page = Kestrixio::KXPageImage(Bitmap, Params, copy, Progress);
    if (!page)
        return;
    const int W = page->GetWidth(), H = page->GetHeight();
    const bool bilevel = page->GetPixelFormat() == kx1g;
    const bool jpeg = !bilevel && mode == ioPS_JPEG;

    // The data first: the BeginData line carries its digit count.
    TPSPageData data;
    Progress.Per = 100.0 / H;
    std::vector<std::string> ops;
    const std::string beginData = "%%BeginData:      ";
    if (bilevel && (mode == ioPS_G4FAX || mode == ioPS_G3FAX2D)) {
        const bool g4 = mode == ioPS_G4FAX;
        PSAppendBlock(data, Kestrixio::KXPageFaxData(page, g4, Progress));
        ops = {PSFaxFilter(g4 ? "-1" : "1", W, H)};
    } else if (bilevel) {
        // Run-length coding, also in place of JPEG, which has no bilevel form here.
        PSBilevelRLE(page, data, Progress);
        ops = {"currentfile /ASCII85Decode filter /RunLengthDecode filter"};
    } else if (jpeg) {
        // A three-component JPEG: "false 3 colorimage" takes neither grey nor CMYK data.
        const TIOJPEGColorspace cs = Params.JPEG_COLORSPACE == ioJPEG_RGB ? ioJPEG_RGB : ioJPEG_YCbCr;
        PSAppendBlock(data, Kestrixio::KXPageJpegData(page, Params, Progress, cs));
        ops = {"currentfile /ASCII85Decode filter << >> /DCTDecode filter", "false 3"};
    } else {
        PSColourRows(page, data, Progress);
        const std::string w = std::to_string(W);
        ops = {"/rstr " + w + " string def", "/gstr " + w + " string def", "/bstr " + w + " string def"};
        for (const char* s : {"rstr", "gstr", "bstr"})
            ops.push_back(std::string("{currentfile /ASCII85Decode filter /RunLengthDecode filter ") + s +
                          " readstring pop}");
        ops.push_back("true 3");
    }
    ops.push_back(beginData + std::to_string(data.Digits) + " ASCII Bytes");
    ops.push_back(bilevel ? "image" : "colorimage");

    const int64_t p = PSReadPageCount(Stream, Handle->PagesPosition) + 1;
    Stream->SetPosition(Handle->PagesPosition);
    KXWriteStrLn(Stream, PSPagesLine(p));

    Stream->SetPosition(Handle->NextPosition);
    const std::string n = std::to_string(p);
    KXWriteStrLn(Stream, "%%Page: " + n + " " + n);
    KXWriteStrLn(Stream, "0 " + std::to_string(Params.PS_PAPERHEIGHT) + " translate");
    int w = 1, h = 1;
    Kxcoreutils::KXFitResample(W, H, Params.PS_PAPERWIDTH, Params.PS_PAPERHEIGHT, w, h);
    KXWriteStrLn(Stream, std::to_string(w) + " -" + std::to_string(h) + " scale");
    KXWriteStrLn(Stream, std::to_string(W) + " " + std::to_string(H) + (bilevel ? " 1" : " 8"));
    KXWriteStrLn(Stream, "[ " + std::to_string(W) + " 0 0 " + std::to_string(H) + " 0 0 ]");
    for (const std::string& line : ops)
        KXWriteStrLn(Stream, line);
    Stream->WriteBuffer(data.Text.data(), static_cast<int64_t>(data.Text.size()));
    KXWriteStrLn(Stream, "%%EndData");
    KXWriteStrLn(Stream, "showpage");
    Handle->NextPosition = Stream->GetPosition();
}

void KXPostScriptClose(TKXPSHandle Handle, TStream* Stream)
{
    if (!Handle)
        return;
    Stream->SetPosition(Handle->NextPosition);
    for (const char* line : {"%%Trailer", "end", "%%EOF"})
        KXWriteStrLn(Stream, line);
}

void KXPostScriptSaveOneStep(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
    TKXPSHandle doc = KXPostScriptCreate(Stream, Params);
    KXPostScriptSave(doc.get(), Stream, Bitmap, Progress, Params);
    KXPostScriptClose(std::move(doc), Stream);
}

}  // namespace Bmpfilt
