#include "codecs/wmf/wmf.h"

#include <cstdint>

#include "codecs/lebytes.h"
#include "platform/stream.h"

namespace {

using Kxle::U16;
using Kxle::U32;

// Reads Count bytes at the position and moves back; false when fewer are there.
bool Peek(TStream* Stream, uint8_t* Buffer, int64_t Count)
{
    if (!Stream)
        return false;
    const int64_t p = Stream->GetPosition();
    int64_t n = 0;
    try {
        n = Stream->Read(Buffer, Count);
    } catch (...) {
        n = -1;
    }
    Stream->SetPosition(p);
    return n == Count;
}

}  // namespace

namespace Bmpfilt {

bool KXEMFTryStream(TStream* Stream)
{
    uint8_t h[100];
    return Peek(Stream, h, 100) && U32(h) == 1 && U32(h + 40) == 0x464D4520;
}

bool KXWMFTryStream(TStream* Stream)
{
    uint8_t h[40];
    if (!Peek(Stream, h, 18))
        return false;
    const uint8_t* m = h;
    if (U32(h) == 0x9AC6CDD7) {
        if (!Peek(Stream, h, 40))
            return false;
        m = h + 22;
    }
    return U16(m) == 1 && U16(m + 2) == 9 && U16(m + 16) == 0;
}

}  // namespace Bmpfilt
