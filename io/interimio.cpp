// The interim image I/O hook over the PNG and BMP codecs.
#include "io/interimio.h"

#include <atomic>
#include <cstring>
#include <memory>

#include "codecs/bmp/bmp.h"
#include "codecs/png/png.h"
#include "core/bitmap.h"
#include "core/fileformats.h"
#include "core/mask.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace Kestrixio {

namespace {

bool LoadPNG(TStream* Stream, TKXBitmap* Dest)
{
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    Pngfilt::TPNGParams params;
    TKXBitmap image;
    Pngfilt::ReadPNGStream(Stream, &image, params, progress, false);
    if (aborting || params.Truncated || image.IsEmpty())
        return false;
    image.SwitchTo(Dest);
    return true;
}

bool LoadBMP(TStream* Stream, TKXBitmap* Dest)
{
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    Bmpfilt::TBMPParams params;
    TKXBitmap image;
    std::unique_ptr<TKXMask> alpha;
    Bmpfilt::BMPReadStream(Stream, &image, 0, params, progress, false, false, alpha, false);
    if (aborting || params.Truncated || image.IsEmpty())
        return false;
    if (alpha) {
        TKXBitmap* a = image.GetAlphaChannel();
        a->CopyFromTKXMask(alpha.get());
        a->Full = false;
        image.Full = false;
    }
    image.SwitchTo(Dest);
    return true;
}

}  // namespace

bool TKXInterimImageIO::LoadFromStreamFormat(TStream* Stream, int FileFormat, TKXBitmap* Dest)
{
    if (!Stream || !Dest)
        return false;
    try {
        switch (FileFormat) {
        case ioPNG: return LoadPNG(Stream, Dest);
        case ioBMP: return LoadBMP(Stream, Dest);
        default: return false;
        }
    } catch (const Exception&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool TKXInterimImageIO::SaveToStream(TStream* Stream, int FileFormat, TKXBitmap* Source)
{
    if (!Stream || !Source || FileFormat != ioPNG || Source->IsEmpty())
        return false;
    try {
        Pngfilt::TPNGParams params;
        switch (Source->GetPixelFormat()) {
        case kx1g: params.BitsPerSample = 1; params.SamplesPerPixel = 1; break;
        case kx8p:
        case kx8g: params.BitsPerSample = 8; params.SamplesPerPixel = 1; break;
        case kx16g: params.BitsPerSample = 16; params.SamplesPerPixel = 1; break;
        default: params.BitsPerSample = 8; params.SamplesPerPixel = 3; break;
        }
        const int w = Source->GetWidth();
        const int h = Source->GetHeight();
        std::unique_ptr<TKXMask> mask;
        if (Source->GetHasAlphaChannel()) {
            TKXBitmap* alpha = Source->GetAlphaChannel();
            mask = std::make_unique<TKXMask>();
            mask->AllocateBits(w, h, 8);
            for (int y = 0; y < h && mask->GetBits(); ++y)
                std::memcpy(mask->GetScanLine(y), alpha->GetScanLine(y), static_cast<size_t>(w));
            mask->SyncFull();
            if (mask->Full) {
                mask.reset();
            } else {
                // Keep every colour exact: transparency goes with 24-bit colour and alpha.
                params.BitsPerSample = 8;
                params.SamplesPerPixel = 4;
            }
        }
        std::atomic<bool> aborting{false};
        TProgressRec progress;
        progress.Aborting = &aborting;
        Pngfiltw::WritePNGStream(Stream, Source, params, progress, mask.get());
        return !aborting;
    } catch (const Exception&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool TKXInterimImageIO::LoadFromFile(const std::string& FileName, TKXBitmap* Dest)
{
    if (!Dest)
        return false;
    try {
        TFileStream file(FileName, fmOpenRead);
        uint8_t head[2] = {};
        const int64_t n = file.Read(head, 2);
        file.SetPosition(0);
        if (Pngfilt::IsPNGStream(&file))
            return LoadPNG(&file, Dest);
        if (n == 2 && head[0] == 'B' && head[1] == 'M')
            return LoadBMP(&file, Dest);
        return false;
    } catch (const Exception&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void KXInstallInterimImageIO()
{
    static TKXInterimImageIO io;
    Kxcoreutils::KXSetImageIO(&io);
}

}  // namespace Kestrixio
