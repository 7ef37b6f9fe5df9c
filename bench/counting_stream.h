// A memory stream that counts the bytes read through it, for the benchmarks and tests that
// measure how much of a file a reader reads.
#pragma once

#include <cstdint>

#include "core/streams.h"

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
