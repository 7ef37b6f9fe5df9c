// AVI files for the I/O components: the reader and writer over the AVI layer, the codec
// choice, and Motion JPEG through the library's JPEG codec.
#include "io/avi.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "codecs/codecimage.h"
#include "codecs/lebytes.h"
#include "codecs/ioparams.h"
#include "codecs/jpeg/jpeg.h"
#include "core/bitmap.h"
#include "core/workbitmap.h"
#include "platform/safefile.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "proc/dibimport.h"
#include "proc/resample.h"

namespace Kestrixio {

namespace {

std::mutex gAVIInitLock;

constexpr int kMJPGDefaultQuality = 75;

// The decompressor of the JPEG codec for one frame, freed on every way out.
struct TJpegFrameDecoder {
    void* C = Jpegfilt::KXJPEG_CreateDecompStruct();
    void* E = Jpegfilt::KXJPEG_CreateErrMgr(C);
    bool Created = false;
    ~TJpegFrameDecoder()
    {
        if (Created)
            Jpegfilt::KXJPEG_DestroyDecompress(C);
        Jpegfilt::KXJPEG_FreeErrMgr(E);
        Jpegfilt::KXJPEG_FreeDecompStruct(C);
    }
};

// One Motion-JPEG frame decoded straight into the rows of a packed 24-bit DIB: colour
// frames come out of the library as blue, green, red; grey ones are spread row by row.
bool MJPGDecompress(const TKXDibInfoHeader& Format, const uint8_t* Data, int64_t Size, std::vector<uint8_t>& Dib)
{
    try {
        const int64_t w = Format.biWidth;
        const int64_t h = Format.biHeight < 0 ? -int64_t(Format.biHeight) : int64_t(Format.biHeight);
        if (w < 1 || h < 1 || w * h > kxgMaxImagePixels)
            return false;
        TJpegFrameDecoder d;
        Jpegfilt::KXJPEG_CreateDecompress(d.C);
        d.Created = true;
        Jpegfilt::KXJPEG_SetReadStream(d.C, nullptr);
        Jpegfilt::KXJPEG_SetNextInput(d.C, Data, Size);
        Jpegfilt::KXJPEG_ReadHeader(d.C, true);
        const bool bgr = Jpegfilt::KXJPEG_SetOutputBGR(d.C);
        if (!Jpegfilt::KXJPEG_StartDecompress(d.C))
            return false;
        // The library writes output width x components samples a row: only a frame of the
        // stream's size, in colour or grey, goes into our rows.
        const int components = Jpegfilt::KXJPEG_GetOutputComponents(d.C);
        if (Jpegfilt::KXJPEG_GetOutputWidth(d.C) != w || Jpegfilt::KXJPEG_GetOutputHeight(d.C) != h ||
            (components != (bgr ? 3 : 1)))
            return false;
        const int64_t rowLen = KXDibRowLen(w, 24);
        Dib.resize(static_cast<size_t>(40 + rowLen * h));
        TKXDibInfoHeader hdr;
        hdr.biWidth = static_cast<int32_t>(w);
        hdr.biHeight = static_cast<int32_t>(h);
        hdr.biBitCount = 24;
        hdr.biSizeImage = static_cast<uint32_t>(rowLen * h);
        std::memcpy(Dib.data(), &hdr, 40);
        std::vector<uint8_t> grey(components == 1 ? static_cast<size_t>(w) : 0);
        for (int64_t y = 0; y < h; ++y) {
            uint8_t* row = Dib.data() + 40 + rowLen * (h - 1 - y);
            uint8_t* into = components == 1 ? grey.data() : row;
            if (Jpegfilt::KXJPEG_ReadScanlines(d.C, &into, 1) != 1)
                return false;
            if (components == 1)
                for (int64_t x = 0; x < w; ++x)
                    row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = grey[static_cast<size_t>(x)];
            std::memset(row + 3 * w, 0, static_cast<size_t>(rowLen - 3 * w));
        }
        Jpegfilt::KXJPEG_FinishDecompress(d.C);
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

// What the start of an AVI file says of it: where its RIFF form ends (its size, past its
// header) and, where the main header is in its place, the frames it says it has.
struct TAVIFileHead {
    bool Read = false;  // the start could be read (a file too short to hold one included)
    bool Riff = false;  // it starts with an AVI RIFF form (or a RIFF header cut before its form type)
    int64_t RiffEnd = 0;
    int64_t Size = 0;   // the file's bytes
    uint32_t Frames = 0;
};

// The head of Stream's file, read from its start; the stream is left where it was.
TAVIFileHead ReadAVIHead(TStream& Stream)
{
    TAVIFileHead h;
    try {
        const int64_t at = Stream.GetPosition();
        h.Size = Stream.GetSize();
        // RIFF form, the hdrl list, and the main header up to its frame count.
        uint8_t b[52] = {};
        Stream.SetPosition(0);
        int64_t got = 0;
        while (got < int64_t(sizeof b)) {
            const int64_t n = Stream.Read(b + got, int64_t(sizeof b) - got);
            if (n <= 0)
                break;
            got += n;
        }
        Stream.SetPosition(at);
        h.Read = true;
        // A file that ends inside the RIFF header, before its form type, is taken for the
        // start of one: it ends before the form its header begins.
        const bool riff = got >= 4 && std::memcmp(b, "RIFF", 4) == 0;
        if (riff && got < 12) {
            h.Riff = true;
            h.RiffEnd = got >= 8 ? std::max<int64_t>(8 + int64_t(Kxle::U32(b + 4)), 12) : 12;
        } else if (riff && std::memcmp(b + 8, "AVI ", 4) == 0) {
            h.Riff = true;
            h.RiffEnd = 8 + int64_t(Kxle::U32(b + 4));
            if (got >= 52 && std::memcmp(b + 12, "LIST", 4) == 0 && std::memcmp(b + 20, "hdrlavih", 8) == 0)
                h.Frames = Kxle::U32(b + 48);
        }
    } catch (const std::exception&) {
        h = TAVIFileHead();
    }
    return h;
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
    FName = FileName;
    // The file is opened here, not by the layer, so that the system's reason is known and
    // what the file holds can be told when the layer refuses it.
    try {
        FSource = std::make_unique<TFileStream>(FileName, fmOpenRead);
    } catch (const EFOpenError& e) {
        FOpenError = e.reason;
        return orNoFile;
    }
    // A file that ends before its RIFF form does is cut short: said where the layer refuses
    // it (its headers cut), and where it holds fewer frames than its main header says.
    const TAVIFileHead head = ReadAVIHead(*FSource);
    const bool cut = head.Riff && head.RiffEnd > head.Size;
    FHeaderFrames = static_cast<int32_t>(std::min<uint32_t>(head.Frames, INT32_MAX));
    if (Kxvfw::AVIFileOpenStream(&FFile, FSource.get(), Kxvfw::OF_READ) != Kxvfw::AVIERR_OK) {
        if (cut)
            FOpenError = kxCutShort;
        return orNoFile;
    }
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
        Release();
        return orNoVideo;
    }
    if (cut && (FrameCount() < FHeaderFrames || FrameCount() < 1))
        FShortfall = kxCutShort;
    return orOpened;
}

void TKXAVIReader::Close()
{
    Release();
    FSource.reset();
    FName.clear();
    FOpenError.clear();
    FShortfall.clear();
    FHeaderFrames = 0;
}

void TKXAVIReader::Release()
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

std::string TKXAVIReader::FrameReason(int32_t Index) const
{
    const std::string known = FrameFailure();
    if (!known.empty())
        return known;
    return "its frame " + std::to_string(Index) + " is damaged or of a kind the AVI reader does not read";
}

std::string TKXAVIReader::FrameFailure() const
{
    const TAVIFileHead head = FSource ? ReadAVIHead(*FSource) : TAVIFileHead();
    if (!head.Read)
        return "";
    if (head.Size <= 0)
        return kxFileEmpty;
    if (!head.Riff)
        return "it is not an AVI file";  // written over with something else
    return head.RiffEnd > head.Size ? kxCutShort : "";
}

int TKXAVIReader::ReadFrame(int32_t Index, TKXBaseBitmap* Dest)
{
    if (!Dest || !FGetFrame)
        return 0;
    int64_t size = 0;
    const void* dib = Kxvfw::AVIStreamGetFrame(FGetFrame, Index, &size);
    if (!dib)
        return 0;
    // The frame came from the layer whole; what the copy refuses leaves Dest alone.
    try {
        const int bits = Kestrixproc::_CopyDIB2BitmapEx(dib, size, Dest);
        if (Dest->GetWidth() == FWidth && Dest->GetHeight() == FHeight)
            return bits;
    } catch (const std::exception&) {
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Writer

TKXAVIWriter::TKXAVIWriter(const std::string& FileName, int Rate, Kxvfw::FOURCC Codec, int32_t Quality, int Width,
                           int Height, bool EightBit, const TKXAVIAudio* Audio, bool Precompressed)
    : FName(FileName), FWidth(Width), FHeight(Height), FEightBit(EightBit)
{
    KXAVIInit();
    try {
        FOut = std::make_unique<TKXSafeFileWriter>(FileName);
    } catch (const EFCreateError& e) {
        throw EInvalidGraphic("unable to create AVI file \"" + FileName + "\": " + e.reason);
    } catch (const EStreamError& e) {
        throw EInvalidGraphic("unable to create AVI file \"" + FileName + "\": " + e.what());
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
              Kxvfw::AVIFileCreateStream(FFile, &FStream, &info) != Kxvfw::AVIERR_OK;
    if (!FFailed && Precompressed) {
        // The stream's format says which codec made the frames; they are written as they come.
        TKXDibInfoHeader h;
        h.biWidth = Width;
        h.biHeight = Height;
        h.biBitCount = 24;
        h.biCompression = Codec;
        h.biSizeImage = static_cast<uint32_t>(KXDibRowLen(Width, 24) * Height);
        FFailed = Kxvfw::AVIStreamSetFormat(FStream, 0, &h, 40) != Kxvfw::AVIERR_OK;
    } else if (!FFailed) {
        FFailed = Kxvfw::AVIMakeCompressedStream(&FCompressed, FStream, &options, nullptr) != Kxvfw::AVIERR_OK;
    }
    if (!FFailed && Audio) {
        FBlockAlign = uint32_t(Audio->Channels) * Audio->BitsPerSample / 8;
        Kxvfw::TAVIStreamInfo a;
        a.fccType = Kxvfw::streamtypeAUDIO;
        a.dwScale = FBlockAlign;
        a.dwRate = Audio->SamplesPerSec * FBlockAlign;
        a.dwSampleSize = FBlockAlign;
        // The PCM wave format, little-endian.
        uint8_t wave[16] = {};
        const auto put = [&wave](int At, uint32_t Value, int Bytes) {
            for (int k = 0; k < Bytes; ++k)
                wave[At + k] = static_cast<uint8_t>(Value >> (8 * k));
        };
        put(0, 1, 2);  // WAVE_FORMAT_PCM
        put(2, Audio->Channels, 2);
        put(4, Audio->SamplesPerSec, 4);
        put(8, a.dwRate, 4);
        put(12, FBlockAlign, 2);
        put(14, Audio->BitsPerSample, 2);
        FFailed = Kxvfw::AVIFileCreateStream(FFile, &FAudio, &a) != Kxvfw::AVIERR_OK ||
                  Kxvfw::AVIStreamSetFormat(FAudio, 0, wave, 16) != Kxvfw::AVIERR_OK;
    }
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
        // Made only when needed: each new image asks the system for its free memory.
        std::optional<TKXBitmap> plain, fitted, work;
        if (frame->GetPixelFormat() != kx24RGB && frame->GetPixelFormat() != kx1g) {
            plain.emplace();
            plain->Assign(frame);
            plain->RemoveAlphaChannel();
            plain->ConvertToPixelFormat(kx24RGB);
            frame = &*plain;
        }
        if (frame->GetWidth() != FWidth || frame->GetHeight() != FHeight) {
            // Another size is fitted to the stream's, as the morph fits its frames.
            fitted.emplace(FWidth, FHeight, frame->GetPixelFormat());
            Kestrixproc::_KXBmpStretchEx(frame, &*fitted);
            frame = &*fitted;
        }
        const TKXPixelFormat want = FEightBit ? kx8p : kx24RGB;
        if (frame->GetPixelFormat() != want) {
            work.emplace();
            work->Assign(frame);
            work->RemoveAlphaChannel();
            work->ConvertToPixelFormat(want);
            frame = &*work;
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
            NoteFailure();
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
            NoteFailure();
            return false;
        }
        ++FFrames;
        return true;
    } catch (const std::exception& e) {
        FFailed = true;
        NoteFailure();
        if (FFailure.empty())
            FFailure = "Cannot write \"" + FName + "\": " + e.what();
        return false;
    }
}

void TKXAVIWriter::NoteFailure()
{
    if (!FFailure.empty() || !FOut)
        return;
    FFailure = FOut->Stream() ? FOut->Stream()->WriteFailure() : std::string();
    if (FFailure.empty() && Kxvfw::AVIFilePastLimit(FFile))
        FFailure = "Cannot write \"" + FName + "\": it would pass the AVI limit of " +
                   Kxvfw::AVISizeText(Kxvfw::gAVIMaxRiffBytes.load());
}

bool TKXAVIWriter::WriteChunk(const uint8_t* Data, size_t Size, bool KeyFrame)
{
    if (FFailed || FCompressed || !FStream || Size > 0x7FFFFFF0u ||
        Kxvfw::AVIStreamWrite(FStream, FFrames, 1, Data, static_cast<int32_t>(Size),
                              KeyFrame ? Kxvfw::AVIIF_KEYFRAME : 0, nullptr, nullptr) != Kxvfw::AVIERR_OK) {
        FFailed = true;
        NoteFailure();
        return false;
    }
    ++FFrames;
    return true;
}

bool TKXAVIWriter::WriteAudio(const uint8_t* Data, size_t Size)
{
    if (FFailed || !FAudio || Size % FBlockAlign != 0 || Size > 0x7FFFFFF0u ||
        Kxvfw::AVIStreamWrite(FAudio, 0, static_cast<int32_t>(Size / FBlockAlign), Data, static_cast<int32_t>(Size),
                              0, nullptr, nullptr) != Kxvfw::AVIERR_OK) {
        FFailed = true;
        NoteFailure();
        return false;
    }
    return true;
}

bool TKXAVIWriter::Close(bool Keep)
{
    Kxvfw::HRESULT r = Kxvfw::AVIERR_OK;
    if (FFile) {
        Kxvfw::AVIStreamRelease(FCompressed);
        Kxvfw::AVIStreamRelease(FStream);
        Kxvfw::AVIStreamRelease(FAudio);
        r = Kxvfw::AVIFileRelease(FFile);
    }
    FFile = nullptr;
    FStream = FCompressed = FAudio = nullptr;
    if (r != Kxvfw::AVIERR_OK) {
        FFailed = true;
        NoteFailure();
    }
    bool kept = false;
    if (FOut) {
        if (Keep && !FFailed) {
            try {
                FOut->Commit();
                kept = true;
            } catch (const std::exception& e) {
                FFailed = true;
                FFailure = e.what();
            }
        }
        if (!kept)
            FOut->Discard();
        FOut.reset();
    }
    return kept;
}

}  // namespace Kestrixio
