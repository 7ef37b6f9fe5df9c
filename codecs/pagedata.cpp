// Page images and their coded rows for the PostScript and PDF writers.
#include "codecs/pagedata.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "codecs/ccitt/ccitt.h"
#include "codecs/codecimage.h"
#include "codecs/jpeg/jpeg.h"
#include "core/bitmap.h"
#include "platform/stream.h"

namespace Kestrixio {

TKXBitmap* KXPageImage(TKXBitmap* Bitmap, TIOParamsVals& Params, std::unique_ptr<TKXBitmap>& Copy,
                       TProgressRec& Progress)
{
    if (!Bitmap || Bitmap->GetWidth() <= 0 || Bitmap->GetHeight() <= 0) {
        Progress.Abort();
        return nullptr;
    }
    TKXBitmap* page = Bitmap;
    if (Bitmap->GetPixelFormat() != kx1g)
        page = KXCodecConvertedCopy(Bitmap, kx24RGB, Copy);
    const bool bilevel = page->GetPixelFormat() == kx1g;
    Params.BITSPERSAMPLE = bilevel ? 1 : 8;
    Params.SAMPLESPERPIXEL = bilevel ? 1 : 3;
    return page;
}

std::vector<uint8_t> KXPageBilevelRows(TKXBitmap* Bitmap)
{
    const int W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
    const size_t R = static_cast<size_t>(KXPageBilevelRowBytes(W));
    std::vector<uint8_t> rows(R * static_cast<size_t>(H));
    for (int y = 0; y < H; ++y)
        std::memcpy(rows.data() + R * static_cast<size_t>(y), Bitmap->GetScanLine(y), R);
    return rows;
}

std::vector<uint8_t> KXPageFaxData(TKXBitmap* Bitmap, bool Group4, TProgressRec& Progress)
{
    const int W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
    TMemoryStream out;
    std::atomic<bool> local{false};
    std::atomic<bool>& aborting = Progress.Aborting ? *Progress.Aborting : local;
    uint8_t partial = 0;
    int bits = 0;
    std::vector<uint8_t> reference;
    auto put = [&](const uint8_t* Row) {
        if (Group4)
            Tifccitt::CCITTHuffmanPutLineG4(Row, W, &out, partial, bits, reference, aborting, 1);
        else
            Tifccitt::CCITTHuffmanPutLineG32D(Row, W, &out, partial, bits, reference, aborting, 1);
    };
    for (int y = 0; y < H; ++y) {
        put(Bitmap->GetScanLine(y));
        Progress.Report(y);
    }
    put(nullptr);
    const auto* p = static_cast<const uint8_t*>(out.Memory());
    return std::vector<uint8_t>(p, p + out.GetSize());
}

std::vector<uint8_t> KXPageJpegData(TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                                    TIOJPEGColorspace Colorspace)
{
    // The record's own colour space comes back also when the JPEG library raises.
    struct TRestore {
        TIOParamsVals& P;
        TIOJPEGColorspace Old;
        ~TRestore() { P.JPEG_COLORSPACE = Old; }
    } restore{Params, Params.JPEG_COLORSPACE};
    Params.JPEG_COLORSPACE = Colorspace;
    TMemoryStream out;
    Jpegfilt::WriteJPegStream(&out, Bitmap, Params, Progress);
    const auto* p = static_cast<const uint8_t*>(out.Memory());
    return std::vector<uint8_t>(p, p + out.GetSize());
}

std::tm KXPageLocalTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm;
}

std::string KXPageCTime(const std::tm& Time)
{
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[64];
    std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %04d", kDays[(Time.tm_wday % 7 + 7) % 7],
                  kMonths[(Time.tm_mon % 12 + 12) % 12], Time.tm_mday, Time.tm_hour, Time.tm_min, Time.tm_sec,
                  Time.tm_year + 1900);
    return text;
}

}  // namespace Kestrixio
