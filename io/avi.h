// AVI files for the I/O components, over the AVI layer of platform/: the reader of a file's
// first video stream (frame count, rate, size, frame n), the writer of a new file through
// a file beside the target, the codec choice, and the Motion-JPEG codec the layer gets at
// library start.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/avifile.h"

class TIOParamsVals;
class TKXBaseBitmap;
class TKXBitmap;
class TKXSafeFileWriter;
class TStream;

namespace Kestrixio {

// Initialises the AVI layer once per process (gAVIFILEinit).
void KXAVIInit();
// Registers the Motion-JPEG codec with the layer; KXStartLibrary calls it.
void KXAVIStart();
// Shuts the layer down when it was initialised; KXStopLibrary calls it.
void KXAVIStop();

// The codec the user chose ("DIB ", "MJPG"), or "" when cancelled. Makes no file.
std::string KXAVISelectCodec();

// Milliseconds per frame: 100 when rate or scale is 0, else Trunc(1 / (rate / scale) x
// 1000), at most 2^31 - 1.
int32_t KXAVIFrameDelay(uint32_t Rate, uint32_t Scale);

// BITSPERSAMPLE and SAMPLESPERPIXEL of a frame of BitCount bits: 1, 4 and 8 bits one
// sample of that many bits, 15 bits three of 5, 16, 24 and 32 bits three of 8; other
// counts leave them.
void KXAVIFrameBits(int BitCount, TIOParamsVals& Params);

// The first video stream of an AVI file, frame by frame.
class TKXAVIReader {
public:
    enum TOpenResult { orOpened, orNoFile, orNoVideo };

    TKXAVIReader() = default;
    ~TKXAVIReader() { Close(); }
    TKXAVIReader(const TKXAVIReader&) = delete;
    TKXAVIReader& operator=(const TKXAVIReader&) = delete;

    // orNoFile when the file cannot be opened or is no readable AVI file; orNoVideo when
    // it has no video stream the layer can decode (or one past kxgMaxImagePixels).
    TOpenResult Open(const std::string& FileName);
    void Close();
    bool IsOpen() const { return FGetFrame != nullptr; }
    // The file the last Open read, and its stream while it is open (kept after a failed
    // Open until Close, so that what it holds can be told); why the last Open failed where
    // the reader knows it: the system's reason when it could not open the file at all, or
    // that the file is cut short (it ends before its RIFF form does).
    const std::string& FileName() const { return FName; }
    TStream* Source() const { return FSource.get(); }
    const std::string& OpenError() const { return FOpenError; }
    // Why the open file holds fewer frames than its main header says, or none: it is cut
    // short (it ends before its RIFF form does). Empty when it holds them all (or as many as
    // it says, where its header does not say how many) or nothing more is known.
    const std::string& Shortfall() const { return FShortfall; }
    // The frames the file's main header says it has; 0 when it does not say.
    int32_t HeaderFrames() const { return FHeaderFrames; }
    // What the file holds now, when a frame could not be read: nothing ("the file is
    // empty"), another format's file, or less than its RIFF form says (it is cut short).
    // Empty when none of these is so.
    std::string FrameFailure() const;
    // Why frame Index could not be read: FrameFailure where it knows, else that the frame
    // is damaged or of a kind the reader does not read.
    std::string FrameReason(int32_t Index) const;

    int32_t FrameCount() const { return static_cast<int32_t>(FInfo.dwLength); }
    int32_t DelayTime() const { return KXAVIFrameDelay(FInfo.dwRate, FInfo.dwScale); }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    const Kxvfw::TAVIStreamInfo& Info() const { return FInfo; }

    // Frame Index into Dest (kx1g for 1-bit frames, else kx24RGB; an image of that size
    // and format is written in place); the frame's bit count, or 0 when it is missing or
    // bad (Dest is then left as it was).
    int ReadFrame(int32_t Index, TKXBaseBitmap* Dest);

private:
    void Release();

    std::string FName, FOpenError, FShortfall;
    std::unique_ptr<TStream> FSource;
    Kxvfw::PAVIFILE FFile = nullptr;
    Kxvfw::PAVISTREAM FStream = nullptr;
    Kxvfw::PGETFRAME FGetFrame = nullptr;
    Kxvfw::TAVIStreamInfo FInfo;
    int FWidth = 0, FHeight = 0;
    int32_t FHeaderFrames = 0;
};

// The sound of a new AVI file: PCM samples of 8 or 16 bits, the channels interleaved.
struct TKXAVIAudio {
    uint32_t SamplesPerSec = 0;
    uint16_t Channels = 0, BitsPerSample = 0;
};

// A new AVI file written frame by frame into a file beside the target, which takes the
// target's place only when every frame, the index and the headers were written.
class TKXAVIWriter {
public:
    // Raises EInvalidGraphic "unable to create AVI file", with the file's name and the
    // reason, when the new file cannot be made.
    // Codec is "DIB " or a registered codec; EightBit writes 8-bit frames with their
    // colour tables. With Audio the file has a sound stream too. Precompressed: the
    // frames come compressed by Codec, whatever it is (WriteChunk).
    TKXAVIWriter(const std::string& FileName, int Rate, Kxvfw::FOURCC Codec, int32_t Quality, int Width, int Height,
                 bool EightBit, const TKXAVIAudio* Audio = nullptr, bool Precompressed = false);
    // Removes the new file unless Close committed it.
    ~TKXAVIWriter();
    TKXAVIWriter(const TKXAVIWriter&) = delete;
    TKXAVIWriter& operator=(const TKXAVIWriter&) = delete;

    // Appends Image (kx1g or kx24RGB, of any size: another size is stretched to the
    // stream's); false, and nothing more is written, once any step failed.
    bool Write(TKXBitmap* Image);
    // Appends a frame its codec compressed (a Precompressed writer's); KeyFrame: it
    // decodes alone.
    bool WriteChunk(const uint8_t* Data, size_t Size, bool KeyFrame);
    // Appends whole sample frames to the sound stream.
    bool WriteAudio(const uint8_t* Data, size_t Size);
    // Finishes the file; with Keep and no failure the target is replaced, else the new
    // file is removed. True when the target was replaced.
    bool Close(bool Keep);
    bool Failed() const { return FFailed; }
    // Why the file failed: its name and the reason; empty when it did not or the reason is
    // not known.
    const std::string& Failure() const { return FFailure; }

private:
    void NoteFailure();

    std::string FName;
    std::string FFailure;
    std::unique_ptr<TKXSafeFileWriter> FOut;
    Kxvfw::PAVIFILE FFile = nullptr;
    Kxvfw::PAVISTREAM FStream = nullptr;
    Kxvfw::PAVISTREAM FCompressed = nullptr;
    Kxvfw::PAVISTREAM FAudio = nullptr;
    uint32_t FBlockAlign = 0;  // bytes of one sample frame
    int FWidth, FHeight;
    bool FEightBit;
    bool FFailed = false;
    int32_t FFrames = 0;
};

}  // namespace Kestrixio
