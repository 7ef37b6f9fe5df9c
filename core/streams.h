// Small streams for codecs and encoders (read-ahead, write-behind, a caller's memory
// block, a counting sink) and the length-prefixed string and string-list form.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/stream.h"

// A read-ahead buffer in front of any stream, so codecs can read one byte at a time
// cheaply. The wrapped stream is borrowed and its size is taken once, at creation;
// after a refill its own position lies past the bytes read ahead, not at Position.
class TKXBufferedReadStream : public TStream {
public:
    // Starts at Stream's current position. BufSize <= 0 picks a small default.
    TKXBufferedReadStream(TStream* Stream, int32_t BufSize);
    ~TKXBufferedReadStream() override;

    // Replaces the buffer by one of n bytes and refills it from Position.
    void AllocBufferSize(int32_t n);
    // Refills the buffer from Position.
    void LoadData();

    // Returns fewer than Count bytes at the end of the wrapped stream, never an error.
    int64_t Read(void* Buffer, int64_t Count) override;
    // Always raises Exception("TKXBufferedReadStream cannot write!").
    int64_t Write(const void* Buffer, int64_t Count) override;
    // From the end the target is StreamSize - Offset. Moving refills the buffer.
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    // The size taken at creation; no seeks, so no refills.
    int64_t GetSize() override { return FStreamSize; }

    int32_t GetBufSize() const { return FBufSize; }

private:
    TStream* FStream;
    int32_t FBufSize = 0;
    std::unique_ptr<uint8_t[]> FBuffer;
    int64_t FPosition = 0;
    int32_t FBufPos = 0;
    // Bytes the last refill really delivered; BufPos never passes it.
    int32_t FBufLen = 0;
    int64_t FStreamSize = 0;
};

// A write-behind buffer in front of any stream (borrowed). Data reaches the wrapped
// stream when the buffer fills, at FlushData, at any Seek, and on destruction.
class TKXBufferedWriteStream : public TStream {
public:
    // BufSize <= 0 picks a small default.
    TKXBufferedWriteStream(TStream* Stream, int32_t BufSize);
    // Flushes; an error in that last flush is swallowed.
    ~TKXBufferedWriteStream() override;

    // Returns Count, or fewer when the wrapped stream refused bytes of this call. After
    // any refused flush the stream is failed and accepts nothing more.
    int64_t Write(const void* Buffer, int64_t Count) override;
    void FlushData();
    // Flushes, then seeks the wrapped stream; returns its result.
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    // Always raises Exception("TKXBufferedWriteStream cannot read!").
    int64_t Read(void* Buffer, int64_t Count) override;

    int32_t GetBufSize() const { return FBufSize; }
    int32_t GetUsed() const { return FUsed; }

private:
    // Writes the waiting bytes; returns how many the wrapped stream took.
    int64_t Flush();

    TStream* FStream;
    std::unique_ptr<uint8_t[]> FBuffer;
    int32_t FBufSize = 0;
    int32_t FUsed = 0;
    bool FFailed = false;
};

// A caller's memory block as a read-only stream; the block stays the caller's.
class TKXMemStream : public TCustomMemoryStream {
public:
    TKXMemStream(void* Buffer, int64_t Size);

    void SetSize(int64_t NewSize) override;
    // Writes nothing and returns 0, so writers that check the count stop.
    int64_t Write(const void* Buffer, int64_t Count) override;
};

// Swallows everything and only counts, so an encoder can be run to measure its output.
class TNulStream : public TStream {
public:
    TNulStream() = default;

    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void* Buffer, int64_t Count) override;
    // From the end the position becomes Size - Offset and Size stays.
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    int64_t GetSize() override { return FSize; }

private:
    // Moves and raises Size when the new position passes it.
    void MoveTo(int64_t Pos);

    int64_t FPosition = 0;
    // The highest position reached.
    int64_t FSize = 0;
};

// Length-prefixed strings: little-endian int32 byte count, then the bytes (UTF-8), no
// terminator. A list is an int32 count followed by its strings in order.
namespace Kxcoreutils {

// Little-endian 32-bit integers; the read raises EReadError on a short stream.
void KXWriteInt32LE(TStream* Stream, int32_t Value);
int32_t KXReadInt32LE(TStream* Stream);
// Bytes between the position and the end, or -1 when the stream cannot tell (a pipe).
int64_t KXStreamBytesLeft(TStream* Stream);

// Raises EWriteError when the string or the list is longer than an int32 can say.
void SaveStringToStream(TStream* Stream, const std::string& S);
// Raises EReadError on a negative length, a length beyond the bytes left, or a short
// read; S is changed only on success.
void LoadStringFromStream(TStream* Stream, std::string& S);
void SaveStringListToStream(TStream* Stream, const std::vector<std::string>& List);
// Raises EReadError on a negative count, a count that cannot fit in the bytes left, or
// any bad string; List is replaced only on success.
void LoadStringListFromStream(TStream* Stream, std::vector<std::string>& List);

}  // namespace Kxcoreutils
