// The PDF document writer: pages of image data with their content streams, and the
// document written out at close.
#include "codecs/pdf/pdf.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "codecs/encoders.h"
#include "codecs/ioparams.h"
#include "codecs/pagedata.h"
#include "core/bitmap.h"
#include "core/geomutils.h"
#include "proc/channels.h"
#include "platform/stream.h"

namespace Bmpfilt {

namespace {

Kxcoreutils::TKXPDFObjectPtr PDFName(const char* Name) { return std::make_unique<Kxcoreutils::TKXPDFNameObject>(Name); }
Kxcoreutils::TKXPDFObjectPtr PDFNumber(double Value) { return std::make_unique<Kxcoreutils::TKXPDFNumericObject>(Value); }
Kxcoreutils::TKXPDFObjectPtr PDFBool(bool Value) { return std::make_unique<Kxcoreutils::TKXPDFBooleanObject>(Value); }

// Rows through the record's TIFF LZW hook into one code stream.
class TPDFLzwData {
public:
    explicit TPDFLzwData(Kestrixio::TTIFFLZWCompFunc Hook) : FHook(Hook) {}
    ~TPDFLzwData()
    {
        if (FState)
            FHook(nullptr, 0, &FOut, FState);  // frees the coder's state after a failure
    }
    void Row(const uint8_t* Data, int64_t Length) { FHook(Data, static_cast<int>(Length), &FOut, FState); }
    std::vector<uint8_t> Finish()
    {
        FHook(nullptr, 0, &FOut, FState);
        FState = 0;
        const auto* p = static_cast<const uint8_t*>(FOut.Memory());
        return std::vector<uint8_t>(p, p + FOut.GetSize());
    }

private:
    Kestrixio::TTIFFLZWCompFunc FHook;
    TMemoryStream FOut;
    intptr_t FState = 0;
};

void PDFBilevelData(TKXBitmap* Page, Kxcoreutils::TKXPDFStreamObject& Image, TIOParamsVals& Params, TProgressRec& Progress)
{
    const int W = Page->GetWidth(), H = Page->GetHeight();
    Kxcoreutils::TKXPDFDictionaryObject& dict = Image.Dictionary();
    if (Params.PDF_COMPRESSION == ioPDF_JPEG)
        Params.PDF_COMPRESSION = ioPDF_G3FAX2D;
    TIOPDFCompression mode = Params.PDF_COMPRESSION;
    if (mode == ioPDF_LZW && !Params.TIFF_LZWCOMPFUNC)
        mode = ioPDF_UNCOMPRESSED;
    switch (mode) {
    case ioPDF_RLE: {
        const std::vector<uint8_t> rows = Kestrixio::KXPageBilevelRows(Page);
        Kxcoreutils::KXPSRunLengthEncode(rows.data(), static_cast<int64_t>(rows.size()), Image.Data);
        auto filter = std::make_unique<Kxcoreutils::TKXPDFArrayObject>();
        filter->Add(PDFName("RunLengthDecode"));
        dict.Add("Filter", std::move(filter));
        break;
    }
    case ioPDF_G4FAX:
    case ioPDF_G3FAX2D: {
        const bool g4 = mode == ioPDF_G4FAX;
        Image.Data = Kestrixio::KXPageFaxData(Page, g4, Progress);
        dict.Add("Filter", PDFName("CCITTFaxDecode"));
        auto parms = std::make_unique<Kxcoreutils::TKXPDFDictionaryObject>();
        parms->Add("K", PDFNumber(g4 ? -1 : 1));
        parms->Add("BlackIs1", PDFBool(true));
        parms->Add("Columns", PDFNumber(W));
        parms->Add("Rows", PDFNumber(H));
        parms->Add("EndOfLine", PDFBool(false));
        parms->Add("Uncompressed", PDFBool(true));
        parms->Add("EncodedByteAlign", PDFBool(false));
        parms->Add("EndOfBlock", PDFBool(false));
        dict.Add("DecodeParms", std::move(parms));
        break;
    }
    case ioPDF_LZW: {
        TPDFLzwData lzw(Params.TIFF_LZWCOMPFUNC);
        const int64_t R = Kestrixio::KXPageBilevelRowBytes(W);
        for (int y = 0; y < H; ++y) {
            lzw.Row(Page->GetScanLine(y), R);
            Progress.Report(y);
        }
        Image.Data = lzw.Finish();
        dict.Add("Filter", PDFName("LZWDecode"));
        break;
    }
    default:  // uncompressed, also for values no compression has
        Image.Data = Kestrixio::KXPageBilevelRows(Page);
        break;
    }
    dict.Add("ColorSpace", PDFName("DeviceGray"));
    dict.Add("BitsPerComponent", PDFNumber(1));
}

void PDFColourData(TKXBitmap* Page, Kxcoreutils::TKXPDFStreamObject& Image, TIOParamsVals& Params, TProgressRec& Progress)
{
    const int W = Page->GetWidth(), H = Page->GetHeight();
    Kxcoreutils::TKXPDFDictionaryObject& dict = Image.Dictionary();
    const size_t rowBytes = size_t(W) * 3;
    TIOPDFCompression mode = Params.PDF_COMPRESSION;
    if (mode == ioPDF_LZW && !Params.TIFF_LZWCOMPFUNC)
        mode = ioPDF_UNCOMPRESSED;
    if (mode == ioPDF_LZW) {
        TPDFLzwData lzw(Params.TIFF_LZWCOMPFUNC);
        std::vector<TRGB> work(static_cast<size_t>(W));
        for (int y = 0; y < H; ++y) {
            Kestrixproc::_CopyBGR_RGB(work.data(), reinterpret_cast<const TRGB*>(Page->GetScanLine(y)), W);
            lzw.Row(reinterpret_cast<const uint8_t*>(work.data()), static_cast<int64_t>(rowBytes));
            Progress.Report(y);
        }
        Image.Data = lzw.Finish();
        dict.Add("Filter", PDFName("LZWDecode"));
        dict.Add("ColorSpace", PDFName("DeviceRGB"));
    } else if (mode == ioPDF_JPEG) {
        // Grey stays grey; four-component JPEG is written as YCbCr, which DeviceRGB shows.
        TIOJPEGColorspace cs = Params.JPEG_COLORSPACE;
        if (cs == ioJPEG_CMYK || cs == ioJPEG_YCbCrK)
            cs = ioJPEG_YCbCr;
        Image.Data = Kestrixio::KXPageJpegData(Page, Params, Progress, cs);
        dict.Add("Filter", PDFName("DCTDecode"));
        dict.Add("ColorSpace", PDFName(cs == ioJPEG_GRAYLEV ? "DeviceGray" : "DeviceRGB"));
    } else {
        Image.Data.resize(rowBytes * static_cast<size_t>(H));
        for (int y = 0; y < H; ++y) {
            auto* dst = reinterpret_cast<TRGB*>(Image.Data.data() + rowBytes * static_cast<size_t>(y));
            Kestrixproc::_CopyBGR_RGB(dst, reinterpret_cast<const TRGB*>(Page->GetScanLine(y)), W);
            Progress.Report(y);
        }
        dict.Add("ColorSpace", PDFName("DeviceRGB"));
    }
    dict.Add("BitsPerComponent", PDFNumber(8));
}

// "D:" and the local time as 14 digits.
std::string PDFDate()
{
    const std::tm t = Kestrixio::KXPageLocalTime();
    char text[40];
    std::snprintf(text, sizeof text, "D:%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

}  // namespace

TKXPDFHandle KXPDFCreate(TIOParamsVals&)
{
    auto doc = std::make_unique<TKXPDFDocument>();
    doc->Catalog = Kxcoreutils::kxpdf_AddCatalog(doc->Indirect);
    doc->Resources = std::make_unique<Kxcoreutils::TKXPDFDictionaryObject>();
    auto procSet = std::make_unique<Kxcoreutils::TKXPDFArrayObject>();
    procSet->Add(PDFName("PDF"));
    procSet->Add(PDFName("ImageB"));
    doc->Resources->Add("ProcSet", std::move(procSet));
    doc->Resources->Add("XObject", std::make_unique<Kxcoreutils::TKXPDFDictionaryObject>());
    Kxcoreutils::kxpdf_AddIndirectObject(doc->Indirect, doc->Resources.get());
    return doc;
}

void KXPDFSave(TKXPDFDocument* Handle, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
    if (!Handle)
        return;
    std::unique_ptr<TKXBitmap> copy;
    TKXBitmap* page = Kestrixio::KXPageImage(Bitmap, Params, copy, Progress);
    if (!page)
        return;
    const int W = page->GetWidth(), H = page->GetHeight();
    Progress.Per = 100.0 / H;
    auto image = std::make_unique<Kxcoreutils::TKXPDFStreamObject>();
    if (page->GetPixelFormat() == kx1g)
        PDFBilevelData(page, *image, Params, Progress);
    else
        PDFColourData(page, *image, Params, Progress);
    Kxcoreutils::TKXPDFDictionaryObject& dict = image->Dictionary();
    dict.Insert(0, "Type", PDFName("XObject"));
    dict.Insert(1, "Subtype", PDFName("Image"));
    dict.Add("Width", PDFNumber(W));
    dict.Add("Height", PDFNumber(H));

    const int n = Kxcoreutils::kxpdf_AddIndirectObject(Handle->Indirect, image.get());
    Handle->Images.push_back(std::move(image));
    const int k = static_cast<int>(Handle->Images.size());

    int w = 1, h = 1;
    Kxcoreutils::KXFitResample(W, H, Params.PDF_PAPERWIDTH, Params.PDF_PAPERHEIGHT, w, h);
    const std::string text = "q\n" + std::to_string(w) + " 0 0 " + std::to_string(h) + " 0 " +
                             std::to_string(int64_t(Params.PDF_PAPERHEIGHT) - h) + " cm\n/lm" + std::to_string(k) +
                             " Do\nQ";
    auto content = std::make_unique<Kxcoreutils::TKXPDFStreamObject>(text.data(), static_cast<int64_t>(text.size()));
    Kxcoreutils::kxpdf_AddIndirectObject(Handle->Indirect, content.get());
    Handle->Contents.push_back(std::move(content));

    if (auto* xobjects = dynamic_cast<Kxcoreutils::TKXPDFDictionaryObject*>(Handle->Resources->Get("XObject")))
        xobjects->Add("lm" + std::to_string(k), std::make_unique<Kxcoreutils::TKXPDFRefObject>(n, 0));

    auto box = std::make_unique<Kxcoreutils::TKXPDFArrayObject>();
    box->Add(PDFNumber(0));
    box->Add(PDFNumber(0));
    box->Add(PDFNumber(Params.PDF_PAPERWIDTH));
    box->Add(PDFNumber(Params.PDF_PAPERHEIGHT));
    Kxcoreutils::kxpdf_AddPage(Handle->Indirect, Handle->Pages, Handle->Resources.get(), n + 1, std::move(box));
}

void KXPDFClose(TKXPDFHandle Handle, TStream* Stream, TIOParamsVals& Params)
{
    if (!Handle)
        return;
    const std::unique_ptr<Kxcoreutils::TKXPDFDictionaryObject> tree = Kxcoreutils::kxpdf_AddPageTree(Handle->Indirect, Handle->Pages);
    auto info = std::make_unique<Kxcoreutils::TKXPDFDictionaryObject>();
    const std::pair<const char*, const std::string*> entries[] = {
        {"Title", &Params.PDF_TITLE},     {"Author", &Params.PDF_AUTHOR},   {"Subject", &Params.PDF_SUBJECT},
        {"Keywords", &Params.PDF_KEYWORDS}, {"Creator", &Params.PDF_CREATOR}, {"Producer", &Params.PDF_PRODUCER},
    };
    for (const auto& [key, value] : entries)
        if (!value->empty())
            info->Add(key, std::make_unique<Kxcoreutils::TKXPDFStringObject>(Kxcoreutils::kxpdf_TextString(*value)));
    info->Add("CreationDate", std::make_unique<Kxcoreutils::TKXPDFStringObject>(PDFDate()));
    Kxcoreutils::kxpdf_AddIndirectObject(Handle->Indirect, info.get());

    Kxcoreutils::kxpdf_WriteHeader(Stream);
    Kxcoreutils::kxpdf_WriteIndirectObjects(Stream, Handle->Indirect);
    Kxcoreutils::kxpdf_WriteFooter(Stream, Handle->Indirect, info.get());
}

void KXPDFSaveOneStep(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
    TKXPDFHandle doc = KXPDFCreate(Params);
    KXPDFSave(doc.get(), Bitmap, Params, Progress);
    KXPDFClose(std::move(doc), Stream, Params);
}

}  // namespace Bmpfilt
