// Hidden data: writing and reading the bit stream in the channel bytes of a kx24RGB image.
#include "proc/hiddendata.h"

#include <algorithm>
#include <cstring>

#include "core/bitmap.h"

namespace Kestrixproc {

namespace hidden_detail {

constexpr int kHeaderBytes = 8;

// Walks the channel bytes of every row in order, without gaps between rows.
class TCarrier {
public:
    explicit TCarrier(TKXBitmap* Bitmap)
        : FBitmap(Bitmap), FRows(Bitmap->GetHeight()), FRowBytes(int64_t(Bitmap->GetWidth()) * 3)
    {
    }
    // The next carrier byte, nullptr at the end of the image.
    uint8_t* Next()
    {
        while (!FRow || FCol >= FRowBytes) {
            if (FY >= FRows || FRowBytes <= 0)
                return nullptr;
            FRow = FBitmap->GetScanLine(FY++);
            FCol = 0;
            if (!FRow)
                return nullptr;
        }
        return FRow + FCol++;
    }

private:
    TKXBitmap* FBitmap;
    int FRows;
    int64_t FRowBytes;
    int FY = 0;
    uint8_t* FRow = nullptr;
    int64_t FCol = 0;
};

inline void PutBit(uint8_t& v, bool Bit)
{
    if (Bit) {
        if ((v & 1) == 0)
            ++v;
    } else if (v & 1) {
        v = v == 255 ? 254 : static_cast<uint8_t>(v + 1);
    }
}

bool IsCarrier(TKXBitmap* Bitmap)
{
    return Bitmap && Bitmap->GetPixelFormat() == kx24RGB && Bitmap->GetWidth() > 0 && Bitmap->GetHeight() > 0;
}

int64_t CarrierBytes(TKXBitmap* Bitmap)
{
    return int64_t(Bitmap->GetWidth()) * Bitmap->GetHeight() * 3;
}

}  // namespace hidden_detail
using namespace hidden_detail;

int64_t _KXHiddenCapacity(TKXBitmap* Bitmap)
{
    if (!IsCarrier(Bitmap))
        return -kHeaderBytes;
    return CarrierBytes(Bitmap) / 8 - kHeaderBytes;
}

int _KXWriteHidden(TKXBitmap* Bitmap, const uint8_t* Data, int Size)
{
    if (!IsCarrier(Bitmap) || Size < -1 || (Size > 0 && !Data))
        return 0;
    uint8_t header[kHeaderBytes];
    int64_t streamLen;
    if (Size == -1) {
        // The marker and three bytes of the size: every reader finds the header invalid.
        std::memset(header, 255, sizeof header);
        streamLen = 7;
    } else {
        std::memset(header, 0, 4);
        const uint32_t s = static_cast<uint32_t>(Size);
        for (int i = 0; i < 4; ++i)
            header[4 + i] = static_cast<uint8_t>(s >> (8 * i));
        streamLen = kHeaderBytes + int64_t(Size);
    }
    TCarrier carrier(Bitmap);
    for (int64_t k = 0; k < streamLen; ++k) {
        const uint8_t byte = k < kHeaderBytes ? header[k] : Data[k - kHeaderBytes];
        for (int bit = 0; bit < 8; ++bit) {
            uint8_t* v = carrier.Next();
            if (!v)
                return static_cast<int>(std::clamp<int64_t>(k - kHeaderBytes, 0, std::max(Size, 0)));
            PutBit(*v, (byte >> bit) & 1);
        }
    }
    return std::max(Size, 0);
}

int _KXReadHidden(TKXBitmap* Bitmap, uint8_t* Data, int Len, int* Copied)
{
    if (Copied)
        *Copied = 0;
    if (!IsCarrier(Bitmap))
        return 0;
    if (!Data || Len < 0)
        Len = 0;
    TCarrier carrier(Bitmap);
    // Assembles the next stream byte; false at the end of the carrier.
    auto nextByte = [&](uint8_t& Out) {
        Out = 0;
        for (int bit = 0; bit < 8; ++bit) {
            const uint8_t* v = carrier.Next();
            if (!v)
                return false;
            Out = static_cast<uint8_t>(Out | ((*v & 1) << bit));
        }
        return true;
    };
    uint8_t header[kHeaderBytes];
    for (uint8_t& b : header)
        if (!nextByte(b))
            return 0;
    int32_t stored = 0;
    for (int i = 0; i < 4; ++i)
        stored = static_cast<int32_t>(static_cast<uint32_t>(stored) | (uint32_t(header[4 + i]) << (8 * i)));
    if (header[0] || header[1] || header[2] || header[3] || stored >= CarrierBytes(Bitmap))
        return 0;
    int copied = 0;
    // Stops before a byte is stored once the buffer is full or the stored size is reached;
    // the end of the carrier ends it too.
    while (copied < Len && copied < stored) {
        uint8_t b;
        if (!nextByte(b))
            break;
        Data[copied++] = b;
    }
    if (Copied)
        *Copied = copied;
    return stored;
}

}  // namespace Kestrixproc
