// Streams that count the bytes read through them, for the benchmarks and tests that measure
// how much of a file a reader reads: a memory stream (what the reader asks for), and a file
// opened for reading (what it takes from the file, its blocks read ahead included).
#pragma once

#include <cstdint>
#include <string>

#include "core/streams.h"
#include "platform/stream.h"

class TKXCountingStream : public TKXMemStream {
public:
    using TKXMemStream::TKXMemStream;
    int64_t Read(void* Buffer, int64_t Count) override
    {
        const int64_t n = TKXMemStream::Read(Buffer, Count);
        Total += n;
        return n;
    }
    int64_t Total = 0;  // bytes read so far
};

class TKXCountingFileStream : public TFileStream {
public:
    explicit TKXCountingFileStream(const std::string& FileName) : TFileStream(FileName, fmOpenRead) {}
    int64_t Total = 0;  // bytes taken from the file so far
    int64_t Reads = 0;  // reads of the file

protected:
    int64_t ReadAt(void* Buffer, int64_t Count, int64_t Offset) override
    {
        const int64_t n = TFileStream::ReadAt(Buffer, Count, Offset);
        Total += n > 0 ? n : 0;
        ++Reads;
        return n;
    }
};
