// zlib in stream form: a compressing stream that writes deflate data into another
// stream, a decompressing stream that reads them back, and buffer, string and
// stream-to-stream helpers.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "platform/stream.h"

enum TZCompressionLevel : int { zcNone, zcFastest, zcDefault, zcMax };

// zlib failures carry zlib's own text ("data error", ...); operations a stream does not
// support carry "Invalid ZStream operation!".
class EZLibError : public Exception { using Exception::Exception; };
class EZCompressionError : public EZLibError { using EZLibError::EZLibError; };
class EZDecompressionError : public EZLibError { using EZLibError::EZLibError; };

// Shared part of the two streams: the underlying stream (borrowed), the position in it
// where the next transfer happens, the zlib record and one 64 KiB buffer.
class TCustomZStream : public TStream {
public:
    static constexpr int kBufferSize = 65536;

    // Called after each 64 KiB block moved to or from the underlying stream.
    std::function<void(TObject* Sender)> OnProgress;

    ~TCustomZStream() override = default;

protected:
    explicit TCustomZStream(TStream* Strm);
    void DoProgress();

    TStream* FStrm;
    int64_t FStrmPos;
    z_stream FZRec{};
    uint8_t FBuffer[kBufferSize];
};

// Deflates everything written to it into Dest, starting at Dest's position at creation.
// The data are complete only once Finish has run; the destructor runs it when the owner
// did not, but must swallow its errors, so an owner that needs to know whether the last
// block reached Dest calls Finish itself.
class TZCompressionStream : public TCustomZStream {
public:
    TZCompressionStream(TStream* Dest, TZCompressionLevel CompressionLevel = zcDefault);
    ~TZCompressionStream() override;

    // Takes all Count bytes; full blocks go to Dest (EWriteError on a short write).
    int64_t Write(const void* Buffer, int64_t Count) override;
    // Raises EZCompressionError "Invalid ZStream operation!".
    int64_t Read(void* Buffer, int64_t Count) override;
    // Only Seek(0, soCurrent): answers the bytes taken in so far.
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    int64_t GetSize() override { return static_cast<int64_t>(FZRec.total_in); }

    // Writes the final block and ends deflate; later writes raise. Runs once.
    void Finish();
    // Percent saved so far: 0 before any input, else (1 - out / in) x 100.
    float GetCompressionRate() const;

private:
    bool FFinished = false;
};

// Inflates the zlib data found in Source from its position at creation. After the end
// of the data is read, Source stands right after the compressed bytes.
class TZDecompressionStream : public TCustomZStream {
public:
    explicit TZDecompressionStream(TStream* Source);
    ~TZDecompressionStream() override;

    // Answers the bytes produced: fewer than Count at the end of the data or when Source
    // ends early. Corrupt data raise EZDecompressionError "data error".
    int64_t Read(void* Buffer, int64_t Count) override;
    // Raises EZDecompressionError "Invalid ZStream operation!".
    int64_t Write(const void* Buffer, int64_t Count) override;
    // Forward only (by decompressing and discarding; EReadError when the data end
    // first), back to the start of the compressed data (Seek(0, soBeginning)), or to the
    // end (Seek(0, soEnd)). Anything else raises "Invalid ZStream operation!", also a seek
    // from the beginning to the current position other than 0. Answers the bytes produced.
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    // Unknown without inflating everything, and the stream cannot go back: raises
    // "Invalid ZStream operation!".
    int64_t GetSize() override;

private:
    void SkipForward(int64_t Count);
    int64_t FStartPos;     // where the compressed data begin in Source
    bool FEnded = false;   // inflate reported the end of the data
};

namespace Kxzlib {

// zlib's level for each of ours: 0, 1, -1 (zlib's default), 9.
int ZLevel(TZCompressionLevel Level);

// Compresses InBytes bytes into OutBuf (replaced); OutBytes = OutBuf.size().
void ZCompress(const void* InBuf, int64_t InBytes, std::vector<uint8_t>& OutBuf, int64_t& OutBytes,
               TZCompressionLevel Level = zcDefault);
// Inflates one zlib stream of InBytes bytes into OutBuf (replaced). OutEstimate is the
// starting size (0: the input size). MaxOutBytes > 0 bounds the result: more output
// raises EZDecompressionError "buffer error" before it is held in memory.
void ZDecompress(const void* InBuf, int64_t InBytes, std::vector<uint8_t>& OutBuf, int64_t& OutBytes,
                 int64_t OutEstimate = 0, int64_t MaxOutBytes = 0);

std::string ZCompressStr(const std::string& Text, TZCompressionLevel Level = zcDefault);
std::string ZDecompressStr(const std::string& Text);

// Whole-stream conversions from InStream's position to its end; answer zlib's end code
// (Z_STREAM_END). ZDecompressStream stops at the end of the zlib data.
int ZCompressStream(TStream* InStream, TStream* OutStream, TZCompressionLevel Level = zcDefault);
int ZDecompressStream(TStream* InStream, TStream* OutStream);

}  // namespace Kxzlib
