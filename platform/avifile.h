// AVI files through a small RIFF layer of our own, with the calls of the Video for Windows
// file interface the library makes: a file's video streams read frame by frame as packed
// DIBs, and AVI 1.0 files written frame by frame through a codec. Uncompressed frames
// ("DIB ") are handled here; other codecs are registered at library start; the codec
// choice is a small dialog (or a hook answering in its place).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/dib.h"

class QWidget;
class TStream;

namespace Kxvfw {

using FOURCC = uint32_t;
using HRESULT = int32_t;

constexpr HRESULT MakeAVIErr(int Code) { return static_cast<HRESULT>(0x80044000u + static_cast<uint32_t>(Code)); }
constexpr HRESULT AVIERR_OK = 0;
constexpr HRESULT AVIERR_UNSUPPORTED = MakeAVIErr(101);
constexpr HRESULT AVIERR_BADFORMAT = MakeAVIErr(102);
constexpr HRESULT AVIERR_MEMORY = MakeAVIErr(103);
constexpr HRESULT AVIERR_BADPARAM = MakeAVIErr(106);
constexpr HRESULT AVIERR_BADSIZE = MakeAVIErr(107);
constexpr HRESULT AVIERR_BADHANDLE = MakeAVIErr(108);
constexpr HRESULT AVIERR_FILEREAD = MakeAVIErr(109);
constexpr HRESULT AVIERR_FILEWRITE = MakeAVIErr(110);
constexpr HRESULT AVIERR_FILEOPEN = MakeAVIErr(111);
constexpr HRESULT AVIERR_NOCOMPRESSOR = MakeAVIErr(113);
constexpr HRESULT AVIERR_READONLY = MakeAVIErr(114);
constexpr HRESULT AVIERR_NODATA = MakeAVIErr(115);
constexpr HRESULT AVIERR_CANTCOMPRESS = MakeAVIErr(117);

// AVIFileOpen modes.
constexpr uint32_t OF_READ = 0x0000, OF_WRITE = 0x0001, OF_CREATE = 0x1000;
// AVIStreamWrite flags.
constexpr uint32_t AVIIF_KEYFRAME = 0x10;
// Quality: the codec's default.
constexpr int32_t ICQUALITY_DEFAULT = -1;

constexpr FOURCC KXMakeFOURCC(char A, char B, char C, char D)
{
    return uint32_t(uint8_t(A)) | uint32_t(uint8_t(B)) << 8 | uint32_t(uint8_t(C)) << 16 | uint32_t(uint8_t(D)) << 24;
}
// The first four characters of Text as a little-endian code (the first in the low byte);
// a shorter text is padded with spaces ("DIB" is "DIB ").
FOURCC mmioFOURCC(const std::string& Text);
// The code's four characters, up to the first 0 byte.
std::string FOURCCToString(FOURCC Code);

constexpr FOURCC streamtypeVIDEO = KXMakeFOURCC('v', 'i', 'd', 's');
constexpr FOURCC streamtypeAUDIO = KXMakeFOURCC('a', 'u', 'd', 's');
constexpr FOURCC KXFOURCC_DIB = KXMakeFOURCC('D', 'I', 'B', ' ');
constexpr FOURCC KXFOURCC_MJPG = KXMakeFOURCC('M', 'J', 'P', 'G');

// A stream's information (the stream header of the file).
struct TAVIStreamInfo {
    FOURCC fccType = 0;
    FOURCC fccHandler = 0;
    uint32_t dwFlags = 0;
    uint32_t dwCaps = 0;
    uint16_t wPriority = 0;
    uint16_t wLanguage = 0;
    uint32_t dwScale = 0;
    uint32_t dwRate = 0;  // dwRate / dwScale samples per second
    uint32_t dwStart = 0;
    uint32_t dwLength = 0;  // frames
    uint32_t dwInitialFrames = 0;
    uint32_t dwSuggestedBufferSize = 0;
    int32_t dwQuality = 0;
    uint32_t dwSampleSize = 0;
    int32_t rcFrameLeft = 0, rcFrameTop = 0, rcFrameRight = 0, rcFrameBottom = 0;
    uint32_t dwEditCount = 0;
    uint32_t dwFormatChangeCount = 0;
    char szName[64] = {};
};

// What the codec choice gives for one stream.
struct TAVICompressOptions {
    FOURCC fccType = 0;
    FOURCC fccHandler = 0;
    uint32_t dwKeyFrameEvery = 0;
    int32_t dwQuality = ICQUALITY_DEFAULT;  // 0..10000
    uint32_t dwBytesPerSecond = 0;
    uint32_t dwFlags = 0;
    void* lpFormat = nullptr;
    uint32_t cbFormat = 0;
    void* lpParms = nullptr;
    uint32_t cbParms = 0;
    uint32_t dwInterleaveEvery = 0;
};

struct TAVIFile;
struct TAVIStream;
struct TAVIGetFrame;
using PAVIFILE = TAVIFile*;
using PAVISTREAM = TAVIStream*;
using PGETFRAME = TAVIGetFrame*;

void AVIFileInit();
void AVIFileExit();

// OF_READ opens a file for reading; OF_CREATE | OF_WRITE creates a new file, never
// replacing one that exists. *File is nullptr on failure.
HRESULT AVIFileOpen(PAVIFILE* File, const std::string& FileName, uint32_t Mode);
// The same on a caller's stream from its position; the stream must outlive the file.
HRESULT AVIFileOpenStream(PAVIFILE* File, TStream* Stream, uint32_t Mode);
// Frees the file and its streams. A file being written is finished first (index and
// headers); AVIERR_FILEWRITE when any write, format or the finishing failed.
HRESULT AVIFileRelease(PAVIFILE File);
// Stream Index of those of Type (0: any type); the stream belongs to the file.
HRESULT AVIFileGetStream(PAVIFILE File, PAVISTREAM* Stream, FOURCC Type, int32_t Index);
// The video stream of a file being written, and after it, before the first frame, at
// most one audio stream.
HRESULT AVIFileCreateStream(PAVIFILE File, PAVISTREAM* Stream, const TAVIStreamInfo* Info);
// Nothing to free: a stream lives as long as its file.
uint32_t AVIStreamRelease(PAVISTREAM Stream);

// The stream header; dwLength is the number of frames found in the file.
HRESULT AVIStreamInfo(PAVISTREAM Stream, TAVIStreamInfo* Info);
int32_t AVIStreamLength(PAVISTREAM Stream);
// The stream's format: *FormatSize in, the bytes written out; with Format nullptr only
// the size.
HRESULT AVIStreamReadFormat(PAVISTREAM Stream, int32_t Pos, void* Format, int32_t* FormatSize);

// A frame decoder for the stream (Wanted must be nullptr: the default decoding); nullptr
// when the stream is no video stream the layer can read or no codec decodes it.
PGETFRAME AVIStreamGetFrameOpen(PAVISTREAM Stream, const TKXDibInfoHeader* Wanted);
// Frame Pos as a packed DIB (header, colour table or masks, rows), valid until the next
// call or the close; Size receives its byte count. nullptr for a frame that is missing
// or bad. An empty frame chunk repeats the frame before it.
const void* AVIStreamGetFrame(PGETFRAME GetFrame, int32_t Pos, int64_t* Size = nullptr);
HRESULT AVIStreamGetFrameClose(PGETFRAME GetFrame);

// Asks for the codec of each stream (the dialog, or the hook in its place). True for OK;
// Options[i] must point to a record the caller owns.
bool AVISaveOptions(QWidget* Owner, uint32_t Flags, int Streams, PAVISTREAM* StreamList,
                    TAVICompressOptions** Options);
HRESULT AVISaveOptionsFree(int Streams, TAVICompressOptions** Options);
// A stream that compresses what is written to it with the options' codec into Source.
HRESULT AVIMakeCompressedStream(PAVISTREAM* Compressed, PAVISTREAM Source, const TAVICompressOptions* Options,
                                void* Handler);
// The format of the frames written from Pos on: a 40-byte header, followed for 8 bits by
// its colour table. 8 and 24 bits, uncompressed, bottom-up. A later table that differs
// goes to the file before the next frame as a palette change. On a stream made by
// AVIFileCreateStream, a header whose compression is a codec's code says the frames come
// compressed by it: they are written as they are, once this format is set before the
// first. On an audio stream, the 16 bytes of a PCM format, before the first chunk.
HRESULT AVIStreamSetFormat(PAVISTREAM Stream, int32_t Pos, const void* Format, int32_t FormatSize);
// Writes one frame (the rows of the last format set, or a compressed frame, AVIIF_KEYFRAME
// in Flags for one that decodes alone) at the end of the stream; on an audio stream,
// Samples blocks of samples.
HRESULT AVIStreamWrite(PAVISTREAM Stream, int32_t Start, int32_t Samples, const void* Buffer, int32_t BufferSize,
                       uint32_t Flags, int32_t* SamplesWritten, int32_t* BytesWritten);

// ---- codecs ----

// A video codec of the layer. Decompress turns one frame chunk of a stream of Format into
// a packed 24-bit bottom-up DIB of the same size; Compress turns one frame (Format and its
// colour table, Colors entries of blue, green, red, 0) into a chunk. Quality is 0..10000,
// or ICQUALITY_DEFAULT. Both return false on failure.
struct TAVICodec {
    FOURCC Handler = 0;
    std::string Description;
    bool HasQuality = false;
    std::function<bool(const TKXDibInfoHeader& Format, const uint8_t* Data, int64_t Size, std::vector<uint8_t>& Dib)>
        Decompress;
    std::function<bool(const TKXDibInfoHeader& Format, const uint8_t* Colors, int ColorCount, const uint8_t* Bits,
                       int Quality, std::vector<uint8_t>& Chunk)>
        Compress;
};

// "DIB " (uncompressed) is always there; a codec of the same handler is replaced.
void AVIRegisterCodec(const TAVICodec& Codec);
// The codecs that can write, "DIB " first, in registration order.
std::vector<TAVICodec> AVICodecList();
bool AVICanCompress(FOURCC Handler);

// Answers AVISaveOptions in place of the dialog (tests); an empty function brings the
// dialog back. The hook fills Options for OK and returns false for a cancel.
using TAVISaveOptionsHook = std::function<bool(TAVICompressOptions& Options)>;
void AVISetSaveOptionsHook(TAVISaveOptionsHook Hook);

// The largest RIFF form written, in bytes (readers expect AVI 1.0 files below 1 GiB);
// a frame that would pass it fails.
extern std::atomic<int64_t> gAVIMaxRiffBytes;
// True once a write failed because it would have taken the file past gAVIMaxRiffBytes.
bool AVIFilePastLimit(PAVIFILE File);
// The least a file of Frames uncompressed frames of Width x Height at BitCount bits per
// pixel takes: its headers, and each frame's chunk and index entry.
int64_t AVIUncompressedBytes(int Width, int Height, int BitCount, int64_t Frames);
// A size in words: "1 GiB", "1.12 GiB", "39.06 KiB", "512 bytes".
std::string AVISizeText(int64_t Bytes);

}  // namespace Kxvfw
