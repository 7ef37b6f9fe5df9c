// AVI files for the I/O components: the reader and writer over the AVI layer, the codec
// choice, and Motion JPEG through the library's JPEG codec.
#include "io/avi.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "codecs/ioparams.h"
#include "codecs/jpeg/jpeg.h"
#include "core/bitmap.h"
#include "core/streams.h"
#include "core/workbitmap.h"
#include "io/safefile.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "proc/dibimport.h"
#include "proc/resample.h"

namespace Kestrixio {

namespace {

std::mutex gAVIInitLock;

constexpr int kMJPGDefaultQuality = 75;

// A packed 24-bit bottom-up DIB of Image's rows (one block copy when the image keeps its
// rows as a DIB does).
void PackRows(TKXBitmap& Image, std::vector<uint8_t>& Out, size_t Offset)
{
    const int w = Image.GetWidth(), h = Image.GetHeight();
    const int64_t rowLen = KXDibRowLen(w, 24);
    Out.resize(Offset + static_cast<size_t>(rowLen * h));
    uint8_t* rows = Out.data() + Offset;
    if (Image.GetLocation() == kxMemory && Image.GetRowLen() == rowLen &&
        Image.GetScanLine(0) == Image.GetScanLine(h - 1) + (h - 1) * rowLen) {
        std::memcpy(rows, Image.GetScanLine(h - 1), static_cast<size_t>(rowLen * h));
        return;
    }
    const TKXAccessGuard g(&Image, kxdRead);
    for (int y = 0; y < h; ++y) {
        uint8_t* d = rows + rowLen * (h - 1 - y);
        std::memcpy(d, Image.GetScanLine(y), static_cast<size_t>(3 * w));
        std::memset(d + 3 * w, 0, static_cast<size_t>(rowLen - 3 * w));
    }
}

bool MJPGDecompress(const TKXDibInfoHeader& Format, const uint8_t* Data, int64_t Size, std::vector<uint8_t>& Dib)
{
    try {
        TKXMemStream m(const_cast<uint8_t*>(Data), Size);
        TIOParamsVals params;
        params.JPEG_SCALE = ioJPEG_FULLSIZE;
        params.JPEG_DCTMETHOD = ioJPEG_ISLOW;
        std::atomic<bool> aborting{false};
        TProgressRec progress;
        progress.Aborting = &aborting;
        TKXBitmap image;
        Jpegfilt::ReadJPegStream(&m, nullptr, &image, params, progress, false, false, false, false, false);
        const int64_t height = Format.biHeight < 0 ? -int64_t(Format.biHeight) : int64_t(Format.biHeight);
        // A frame is the stream's size or it is no frame.
        if (aborting || image.GetPixelFormat() != kx24RGB || image.GetWidth() != Format.biWidth ||
            image.GetHeight() != height)
            return false;
        TKXDibInfoHeader h;
        h.biWidth = image.GetWidth();
        h.biHeight = image.GetHeight();
        h.biBitCount = 24;
        h.biSizeImage = static_cast<uint32_t>(KXDibRowLen(h.biWidth, 24) * h.biHeight);
        PackRows(image, Dib, 40);
        std::memcpy(Dib.data(), &h, 40);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool MJPGCompress(const TKXDibInfoHeader& Format, const uint8_t* Colors, int ColorCount, const uint8_t* Bits,
                  int Quality, std::vector<uint8_t>& Chunk)
{
    try {
        const int w = Format.biWidth, h = Format.biHeight;
        const int bits = Format.biBitCount;
        if (w < 1 || h < 1 || (bits != 24 && (bits != 8 || !Colors || ColorCount < 256)))
            return false;
        TKXBitmap image(w, h, kx24RGB);
        const int64_t rowLen = KXDibRowLen(w, bits);
        {
            const TKXAccessGuard g(&image, kxdWrite);
            for (int y = 0; y < h; ++y) {
                const uint8_t* s = Bits + rowLen * (h - 1 - y);
                uint8_t* d = image.GetScanLine(y);
                if (bits == 24) {
                    std::memcpy(d, s, static_cast<size_t>(3 * w));
                } else {
                    // The frame's own colours: MJPG has no table.
                    for (int x = 0; x < w; ++x)
                        std::memcpy(d + 3 * x, Colors + 4 * s[x], 3);
                }
            }
        }
        TIOParamsVals params;
        params.JPEG_QUALITY = Quality < 0 ? kMJPGDefaultQuality : std::clamp(Quality / 100, 1, 100);
        params.JPEG_DCTMETHOD = ioJPEG_ISLOW;
        std::atomic<bool> aborting{false};
        TProgressRec progress;
        progress.Aborting = &aborting;
        TMemoryStream m;
        Jpegfilt::WriteJPegStream(&m, &image, params, progress);
        if (aborting || m.GetSize() < 4)
            return false;
        const auto* b = static_cast<const uint8_t*>(m.Memory());
        Chunk.assign(b, b + m.GetSize());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

void KXAVIInit()
{
    if (gAVIFILEinit)
        return;
    std::lock_guard<std::mutex> g(gAVIInitLock);
    if (!gAVIFILEinit) {
        Kxvfw::AVIFileInit();
        gAVIFILEinit = true;
    }
}

void KXAVIStart()
{
    Kxvfw::TAVICodec c;
    c.Handler = Kxvfw::KXFOURCC_MJPG;
    c.Description = "Motion JPEG";
    c.HasQuality = true;
    c.Decompress = MJPGDecompress;
    c.Compress = MJPGCompress;
    Kxvfw::AVIRegisterCodec(c);
}

void KXAVIStop()
{
    std::lock_guard<std::mutex> g(gAVIInitLock);
    if (gAVIFILEinit.exchange(false))
        Kxvfw::AVIFileExit();
}

std::string KXAVISelectCodec()
{
    KXAVIInit();
    Kxvfw::TAVICompressOptions options;
    Kxvfw::TAVICompressOptions* list[1] = {&options};
    if (!Kxvfw::AVISaveOptions(nullptr, 0, 1, nullptr, list))
        return "";
    return Kxvfw::FOURCCToString(options.fccHandler);
}

int32_t KXAVIFrameDelay(uint32_t Rate, uint32_t Scale)
{
    if (Rate == 0 || Scale == 0)
        return 100;
    const double t = 1.0 / (static_cast<double>(Rate) / static_cast<double>(Scale)) * 1000.0;
    if (!(t < 2147483647.0))
        return 2147483647;
    return static_cast<int32_t>(std::trunc(t));
}

void KXAVIFrameBits(int BitCount, TIOParamsVals& Params)
{
    switch (BitCount) {
    case 1:
    case 4:
    case 8:
        Params.BITSPERSAMPLE = BitCount;
        Params.SAMPLESPERPIXEL = 1;
        break;
    case 15:
        Params.BITSPERSAMPLE = 5;
        Params.SAMPLESPERPIXEL = 3;
        break;
    case 16:
    case 24:
    case 32:
        Params.BITSPERSAMPLE = 8;
        Params.SAMPLESPERPIXEL = 3;
        break;
    default: break;
    }
}

// ---------------------------------------------------------------------------
// Reader

TKXAVIReader::TOpenResult TKXAVIReader::Open(const std::string& FileName)
{
    Close();
    KXAVIInit();
    if (Kxvfw::AVIFileOpen(&FFile, FileName, Kxvfw::OF_READ) != Kxvfw::AVIERR_OK)
        return orNoFile;
    TKXDibInfoHeader h;
    int32_t size = 40;
    bool ok = Kxvfw::AVIFileGetStream(FFile, &FStream, Kxvfw::streamtypeVIDEO, 0) == Kxvfw::AVIERR_OK &&
              Kxvfw::AVIStreamInfo(FStream, &FInfo) == Kxvfw::AVIERR_OK &&
              Kxvfw::AVIStreamReadFormat(FStream, 0, &h, &size) == Kxvfw::AVIERR_OK && size >= 40;
    if (ok) {
        const int64_t height = h.biHeight < 0 ? -int64_t(h.biHeight) : int64_t(h.biHeight);
        ok = h.biWidth > 0 && height > 0 && int64_t(h.biWidth) * height <= kxgMaxImagePixels;
        FWidth = h.biWidth;
        FHeight = static_cast<int>(height);
    }
    if (ok)
        FGetFrame = Kxvfw::AVIStreamGetFrameOpen(FStream, nullptr);
    if (!FGetFrame) {
        Close();
        return orNoVideo;
    }
    return orOpened;
}

void TKXAVIReader::Close()
{
    if (FGetFrame)
        Kxvfw::AVIStreamGetFrameClose(FGetFrame);
    if (FStream)
        Kxvfw::AVIStreamRelease(FStream);
    if (FFile)
        Kxvfw::AVIFileRelease(FFile);
    FGetFrame = nullptr;
    FStream = nullptr;
    FFile = nullptr;
    FInfo = Kxvfw::TAVIStreamInfo();
    FWidth = FHeight = 0;
}

int TKXAVIReader::ReadFrame(int32_t Index, TKXDibbitmap* Dest)
{
    if (!Dest)
        return 0;
    Dest->FreeBits();
    if (!FGetFrame)
        return 0;
    int64_t size = 0;
    const void* dib = Kxvfw::AVIStreamGetFrame(FGetFrame, Index, &size);
    if (!dib)
        return 0;
    try {
        const int bits = Kestrixproc::_KXCopyDIB2Bitmap2Ex(dib, size, Dest);
        if (Dest->GetWidth() == FWidth && Dest->GetHeight() == FHeight)
            return bits;
    } catch (const std::exception&) {
    }
    Dest->FreeBits();
    return 0;
}

// ---------------------------------------------------------------------------
// Writer

TKXAVIWriter::TKXAVIWriter(const std::string& FileName, int Rate, Kxvfw::FOURCC Codec, int32_t Quality, int Width,
                           int Height, bool EightBit)
    : FWidth(Width), FHeight(Height), FEightBit(EightBit)
{
    KXAVIInit();
    try {
        FOut = std::make_unique<TKXSafeFileWriter>(FileName);
    } catch (const EStreamError&) {
        throw EInvalidGraphic("unable to create AVI file");
    }
    Kxvfw::TAVIStreamInfo info;
    info.fccType = Kxvfw::streamtypeVIDEO;
    info.dwScale = 1;
    info.dwRate = static_cast<uint32_t>(Rate);
    info.dwQuality = Kxvfw::ICQUALITY_DEFAULT;
    info.dwSuggestedBufferSize = static_cast<uint32_t>(KXDibRowLen(Width, EightBit ? 8 : 24) * Height);
    info.rcFrameRight = Width;
    info.rcFrameBottom = Height;
    Kxvfw::TAVICompressOptions options;
    options.fccType = Kxvfw::streamtypeVIDEO;
    options.fccHandler = Codec;
    options.dwQuality = Quality;
    FFailed = Kxvfw::AVIFileOpenStream(&FFile, FOut->Stream(), Kxvfw::OF_CREATE | Kxvfw::OF_WRITE) != Kxvfw::AVIERR_OK ||
              Kxvfw::AVIFileCreateStream(FFile, &FStream, &info) != Kxvfw::AVIERR_OK ||
              Kxvfw::AVIMakeCompressedStream(&FCompressed, FStream, &options, nullptr) != Kxvfw::AVIERR_OK;
}

TKXAVIWriter::~TKXAVIWriter()
{
    if (FOut)
        Close(false);
}

bool TKXAVIWriter::Write(TKXBitmap* Image)
{
    if (FFailed || !FCompressed || !Image || Image->GetWidth() < 1 || Image->GetHeight() < 1) {
        FFailed = true;
        return false;
    }
    try {
        TKXBitmap* frame = Image;
        TKXBitmap plain, fitted, work;
        if (frame->GetPixelFormat() != kx24RGB && frame->GetPixelFormat() != kx1g) {
            plain.Assign(frame);
            plain.RemoveAlphaChannel();
            plain.ConvertToPixelFormat(kx24RGB);
            frame = &plain;
        }
        if (frame->GetWidth() != FWidth || frame->GetHeight() != FHeight) {
            // Another size is fitted to the stream's, as the morph fits its frames.
            fitted.Allocate(FWidth, FHeight, frame->GetPixelFormat());
            Kestrixproc::_KXBmpStretchEx(frame, &fitted);
            frame = &fitted;
        }
        const TKXPixelFormat want = FEightBit ? kx8p : kx24RGB;
        if (frame->GetPixelFormat() != want) {
            work.Assign(frame);
            work.RemoveAlphaChannel();
            work.ConvertToPixelFormat(want);
            frame = &work;
        }
        if (frame->GetPixelFormat() != want || frame->GetWidth() != FWidth || frame->GetHeight() != FHeight) {
            FFailed = true;
            return false;
        }
        const int bits = FEightBit ? 8 : 24;
        const int64_t rowLen = KXDibRowLen(FWidth, bits);
        const int64_t image = rowLen * FHeight;
        TKXDibInfoHeader h;
        h.biWidth = FWidth;
        h.biHeight = FHeight;
        h.biBitCount = static_cast<uint16_t>(bits);
        h.biSizeImage = static_cast<uint32_t>(image);
        std::vector<uint8_t> format(40 + (FEightBit ? 1024 : 0), 0);
        if (FEightBit) {
            h.biClrUsed = 256;
            for (int i = 0; i < 256; ++i) {
                const TRGB c = frame->GetPalette(i);
                uint8_t* e = format.data() + 40 + 4 * i;
                e[0] = c.b;
                e[1] = c.g;
                e[2] = c.r;
            }
        }
        std::memcpy(format.data(), &h, 40);
        // 8-bit frames carry their table each; 24-bit frames set the format once.
        if ((FEightBit || FFrames == 0) &&
            Kxvfw::AVIStreamSetFormat(FCompressed, FFrames, format.data(), static_cast<int32_t>(format.size())) !=
                Kxvfw::AVIERR_OK) {
            FFailed = true;
            return false;
        }
        const uint8_t* rows = nullptr;
        std::vector<uint8_t> packed;
        if (frame->GetLocation() == kxMemory && frame->GetRowLen() == rowLen &&
            frame->GetScanLine(0) == frame->GetScanLine(FHeight - 1) + (FHeight - 1) * rowLen) {
            rows = frame->GetScanLine(FHeight - 1);  // already the DIB's rows
        } else {
            packed.resize(static_cast<size_t>(image));
            const TKXAccessGuard g(frame, kxdRead);
            const size_t used = static_cast<size_t>(FEightBit ? FWidth : 3 * FWidth);
            for (int y = 0; y < FHeight; ++y)
                std::memcpy(packed.data() + rowLen * (FHeight - 1 - y), frame->GetScanLine(y), used);
            rows = packed.data();
        }
        if (Kxvfw::AVIStreamWrite(FCompressed, FFrames, 1, rows, static_cast<int32_t>(image), Kxvfw::AVIIF_KEYFRAME,
                                  nullptr, nullptr) != Kxvfw::AVIERR_OK) {
            FFailed = true;
            return false;
        }
        ++FFrames;
        return true;
    } catch (const std::exception&) {
        FFailed = true;
        return false;
    }
}

bool TKXAVIWriter::Close(bool Keep)
{
    Kxvfw::HRESULT r = Kxvfw::AVIERR_OK;
    if (FFile) {
        Kxvfw::AVIStreamRelease(FCompressed);
        Kxvfw::AVIStreamRelease(FStream);
        r = Kxvfw::AVIFileRelease(FFile);
    }
    FFile = nullptr;
    FStream = FCompressed = nullptr;
    if (r != Kxvfw::AVIERR_OK)
        FFailed = true;
    bool kept = false;
    if (FOut) {
        if (Keep && !FFailed) {
            try {
                FOut->Commit();
                kept = true;
            } catch (const std::exception&) {
                FFailed = true;
            }
        }
        if (!kept)
            FOut->Discard();
        FOut.reset();
    }
    return kept;
}

}  // namespace Kestrixio
