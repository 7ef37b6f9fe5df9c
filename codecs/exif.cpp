// The standard EXIF block over the TIFF reader and writer, and the search for a TIFF
// header inside other files.
#include "codecs/exif.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "codecs/ioparams.h"
#include "codecs/tiff/tiff.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "core/orientation.h"
#include "core/streams.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace Kxcoreutils {

namespace {

constexpr int64_t kMaxSegment = 65533;
constexpr int64_t kSearchWindow = 131072;

struct TPrivateProgress {
    std::atomic<bool> Aborting{false};
    TProgressRec Rec;
    TPrivateProgress() { Rec.Aborting = &Aborting; }
};

// Page Index of the TIFF at the stream's position (offsets from there) into Params, with
// the pixels into Bitmap unless it is nullptr; within the limits of a thumbnail. True
// when nothing was flagged.
bool ReadPage(TStream* Stream, int Index, TIOParamsVals& Params, TKXBitmap* Bitmap)
{
    TPrivateProgress p;
    const int64_t at = Stream->GetPosition();
    int pages = 0;
    std::unique_ptr<TKXMask> mask;
    Params.SetImageIndex(Index);
    try {
        Tiffilt::TIFFReadStream(Bitmap, Stream, pages, &Params, p.Rec, Bitmap == nullptr, mask, true, true, true);
    } catch (const Exception&) {
        p.Aborting = true;
    }
    Stream->SetPosition(at);
    return !p.Aborting && pages > Index;
}

TKXBitmap* Thumbnail(TIOParamsVals& Params)
{
    if (!Params.EXIF_THUMBNAIL)
        Params.EXIF_THUMBNAIL = std::make_unique<TKXBitmap>();
    Params.EXIF_THUMBNAIL->FreeImage(true);
    return Params.EXIF_THUMBNAIL.get();
}

}  // namespace

std::vector<uint8_t> SaveEXIFToStandardBuffer(TIOParamsVals& Params)
{
    TMemoryStream m;
    TPrivateProgress tags;
    Tiffilt::TIFFWriteStream(&m, false, nullptr, Params, tags.Rec);
    const auto* b = static_cast<const uint8_t*>(m.Memory());
    std::vector<uint8_t> tiff(b, b + m.GetSize());
    TKXBitmap* thumb = Params.EXIF_THUMBNAIL.get();
    if (!tags.Aborting && thumb && !thumb->IsEmpty()) {
        TIOParamsVals t;
        t.SetImageIndex(1);
        t.TIFF_COMPRESSION = ioTIFF_OLDJPEG;
        TPrivateProgress page;
        m.SetPosition(0);
        Tiffilt::TIFFWriteStream(&m, true, thumb, t, page.Rec);
        // The whole block must fit one APP1 segment; else the tags go alone.
        if (!page.Aborting && m.GetSize() + 6 <= kMaxSegment) {
            b = static_cast<const uint8_t*>(m.Memory());
            tiff.assign(b, b + m.GetSize());
        }
    }
    std::vector<uint8_t> out(6 + tiff.size());
    std::memcpy(out.data(), "Exif\0", 6);
    if (!tiff.empty())
        std::memcpy(out.data() + 6, tiff.data(), tiff.size());
    return out;
}

bool LoadEXIFFromStandardBuffer(const void* Buffer, int64_t Size, TIOParamsVals& Params)
{
    const auto* b = static_cast<const uint8_t*>(Buffer);
    if (!b || Size < 5 || std::memcmp(b, "Exif", 4) != 0 || b[4] != 0)
        return false;
    const int64_t tiffBytes = std::max<int64_t>(Size - 6, 0);
    std::string copy(reinterpret_cast<const char*>(b) + (Size >= 6 ? 6 : Size), static_cast<size_t>(tiffBytes));
    TKXMemStream s(copy.data(), tiffBytes);
    TIOParamsVals temp;
    TKXBitmap* thumb = Thumbnail(Params);
    if (tiffBytes > 0)
        ReadPage(&s, 0, temp, nullptr);
    CopyEXIFFields(temp, Params);
    Params.EXIF_HASEXIF = true;
    if (tiffBytes > 0 && !ReadPage(&s, 1, temp, thumb))
        thumb->FreeImage(true);
    if (!thumb->IsEmpty())
        KXAdjustEXIFOrientation(thumb, Params.TIFF_ORIENTATION);
    return true;
}

int64_t KXSearchEXIFInfo(TStream* Stream)
{
    if (!Stream)
        return -1;
    int64_t start = 0, size = 0;
    std::vector<uint8_t> buf;
    try {
        start = Stream->GetPosition();
        size = Stream->GetSize();
        // No more than the stream holds past the position: the search runs on every file
        // a reader is asked to sniff, most of them far smaller than the window.
        const int64_t window = size > start ? std::min(kSearchWindow, size - start) : kSearchWindow;
        buf.resize(static_cast<size_t>(window));
        int64_t n = 0;
        try {
            n = Stream->Read(buf.data(), window);
        } catch (...) {
            n = 0;
        }
        Stream->SetPosition(start);
        buf.resize(static_cast<size_t>(std::max<int64_t>(n, 0)));
    } catch (...) {
        return -1;
    }
    for (size_t i = 0; i + 8 <= buf.size(); ++i) {
        const uint8_t* p = buf.data() + i;
        const bool intel = p[0] == 'I' && p[1] == 'I';
        if (!intel && !(p[0] == 'M' && p[1] == 'M'))
            continue;
        const uint32_t magic = intel ? uint32_t(p[2] | p[3] << 8) : uint32_t(p[2] << 8 | p[3]);
        const uint32_t ifd = intel ? uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24
                                   : uint32_t(p[4]) << 24 | uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | uint32_t(p[7]);
        // The offset as the signed number it is compared as.
        const int64_t off = static_cast<int32_t>(ifd);
        if (off >= 0 && off < size && (magic == 42 || magic == 20306 || magic == 21330))
            return static_cast<int64_t>(i);
    }
    return -1;
}

bool KXLoadEXIFFromTIFF(TStream* Stream, TIOParamsVals& Params)
{
    if (!Stream)
        return true;
    const int64_t start = Stream->GetPosition();
    TIOParamsVals temp;
    TKXBitmap* thumb = Thumbnail(Params);
    ReadPage(Stream, 0, temp, nullptr);
    CopyEXIFFields(temp, Params);
    Params.EXIF_HASEXIF = true;
    TIOParamsVals pages;
    if (!ReadPage(Stream, 0, pages, thumb) || thumb->IsAllBlack())
        if (!ReadPage(Stream, 1, pages, thumb) || thumb->IsAllBlack())
            thumb->FreeImage(true);
    Stream->SetPosition(start);
    return true;
}

void CopyEXIFFields(TIOParamsVals& Source, TIOParamsVals& Target)
{
    if (&Source == &Target)
        return;
    static_cast<TIOParamsEXIFData&>(Target) = static_cast<const TIOParamsEXIFData&>(Source);
    // The TIFF reader files tag 270 as the TIFF description.
    Target.EXIF_IMAGEDESCRIPTION = Source.TIFF_IMAGEDESCRIPTION;
    Target.SetEXIF_Orientation(Source.EXIF_ORIENTATION);
    Target.SetEXIF_XResolution(Source.EXIF_XRESOLUTION);
    Target.SetEXIF_YResolution(Source.EXIF_YRESOLUTION);
    Target.EXIF_TAGS.Assign(&Source.EXIF_TAGS);
}

}  // namespace Kxcoreutils
