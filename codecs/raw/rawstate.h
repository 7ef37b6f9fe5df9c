// The camera RAW decoder's per-call state record, shared by identification, the unpacking
// routines, the colour stages and the output stage, and the byte-order readers over it.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/coredefs.h"
#include "platform/stream.h"

namespace Kxraw {

// The unpacking routines identification can choose. The dispatch table that maps them to
// code lives in rawloaders.cpp; a routine without code there counts as "a camera without
// an unpacking routine".
enum TLoadRaw : int32_t {
    lrNone = 0,
    lrCanon600,
    lrCanonA5,
    lrCanonCompressed,
    lrLosslessJpeg,
    lrNikonCompressed,
    lrNikon,
    lrNikonE950,
    lrNikonE2100,
    lrFujiS2,
    lrFujiS5000,
    lrFujiS7000,
    lrFujiF700,
    lrRollei,
    lrPhaseOne,
    lrIxpress,
    lrPacked12,
    lrBe16,
    lrBeHigh12,
    lrBeLow12,
    lrBeLow10,
    lrLeHigh12,
    lrOlympusCSeries,
    lrEightBit,
    lrCasioQV5700,
    lrNucore,
    lrKodakEasy,
    lrKodakCompressed,
    lrKodakYuv,
    lrKodakRadc,
    lrKodakJpeg,
    lrKodakDC120,
    lrSony,
    lrFoveon,
    lrCount
};

// One pixel of the image array: four 16-bit channels.
using TRawPixel = std::array<uint16_t, 4>;

// A node of the Huffman tree store: two child links (indexes into the store, -1 for none)
// and a leaf value; 12 bytes.
struct THuffNode {
    int32_t Branch[2] = {-1, -1};
    int32_t Leaf = 0;
};
static_assert(sizeof(THuffNode) == 12);

constexpr int kRawHuffNodes = 2048;
constexpr int kRawNameLen = 64;
constexpr int kRawJpegBufSize = 4096;

struct TCameraRAWState {
    // IHeight x IWidth pixels, zero-filled at allocation.
    std::vector<TRawPixel> Image;
    TStream* Stream = nullptr;
    uint16_t Order = 0;
    char Make[kRawNameLen] = {};
    char Model[kRawNameLen] = {};
    char Model2[kRawNameLen] = {};
    int32_t DataOffset = 0, CurveOffset = 0, CurveLength = 0;
    int32_t TIFFCompression = 0, PhotometricKind = 0;
    int32_t RawHeight = 0, RawWidth = 0;
    int32_t TopMargin = 0, LeftMargin = 0;
    int32_t Height = 0, Width = 0;
    int32_t Colors = 0;
    int32_t Black = 0;
    int32_t RGBMax = 0x4000;
    int32_t IHeight = 0, IWidth = 0, Shrink = 0;
    int32_t IsCanon = 0, IsCMY = 0, IsFoveon = 0, UseCoeff = 0, Trim = 0;
    int32_t YMag = 1;
    int32_t ZeroAfterFF = 0;
    uint32_t Filters = 0;
    int16_t White[8][8] = {};
    TLoadRaw LoadRaw = lrNone;
    float Gamma = 0.6f, Bright = 1.0f, RedScale = 1.0f, BlueScale = 1.0f;
    int32_t FourColorRGB = 0, QuickInterpolate = 0, UseAutoWB = 0, UseCameraWB = 0;
    float CameraRed = 0, CameraBlue = 0;
    float PreMul[4] = {1, 1, 1, 1};
    float Coeff[3][4] = {};
    uint32_t Histogram[0x2000] = {};
    // Kodak DC120 JPEG input buffer.
    uint8_t JpegBuffer[kRawJpegBufSize] = {};
    // Sony scrambling pad and its index.
    uint32_t SonyPad[128] = {};
    uint32_t SonyPadIndex = 0;
    // Bit reader.
    uint32_t BitBuf = 0;
    int32_t VBits = 0;
    // Huffman tree store: nodes, the second tree's root, the next free node, the
    // builder's leaf counter and the token decoder's roots (-1: none).
    THuffNode Nodes[kRawHuffNodes];
    int32_t SecondTree = -1;
    int32_t FreeNode = 0;
    int32_t Leaves = 0;
    int32_t TokenRoots[18] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    // The Canon compressed decoder's table set (CIFF record 0x1835).
    int32_t CanonTableSet = 0;
    bool FujiRotate = false;
    // Set by an unpacking routine: its data ended more than a few bytes early (the missing
    // samples stay black), or it refused the data before decoding. The pipeline completes
    // and then raises the abort flag.
    bool ShortData = false;
    bool LoadFailed = false;
    // Set by identify where it refuses a kind of file it does not read: why, in the words
    // every reader shares ("its camera model is ..., which is not read").
    std::string Unsupported;
    // Set by identify where the file ends before what its header says comes next (a CIFF
    // file's heap).
    bool HeaderCut = false;
    TProgressRec Progress;

    // Empties the bit reader and the token decoder.
    void ClearDecoders()
    {
        BitBuf = 0;
        VBits = 0;
        FreeNode = 0;
        Leaves = 0;
        SecondTree = -1;
        for (auto& r : TokenRoots)
            r = -1;
    }
};

// Byte-order readers. Bytes past the end of the stream read as zero: a short read never
// leaves stale buffer content.
inline int64_t RawRead(TCameraRAWState& S, void* Buffer, int64_t Count)
{
    int64_t n = Count > 0 ? S.Stream->Read(Buffer, Count) : 0;
    if (n < 0)
        n = 0;
    if (n < Count)
        std::memset(static_cast<uint8_t*>(Buffer) + n, 0, static_cast<size_t>(Count - n));
    return n;
}

// A byte, or 0 past the end.
inline uint8_t RawGetc(TCameraRAWState& S)
{
    uint8_t b = 0;
    RawRead(S, &b, 1);
    return b;
}

inline uint16_t sget2(const TCameraRAWState& S, const uint8_t* s)
{
    if (S.Order == 0x4949)
        return static_cast<uint16_t>(s[0] | s[1] << 8);
    return static_cast<uint16_t>(s[0] << 8 | s[1]);
}

inline uint32_t sget4(const TCameraRAWState& S, const uint8_t* s)
{
    if (S.Order == 0x4949)
        return uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24;
    return uint32_t(s[0]) << 24 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 8 | uint32_t(s[3]);
}

// A 16-bit value in the state's byte order.
inline uint16_t get2(TCameraRAWState& S)
{
    uint8_t b[2];
    RawRead(S, b, 2);
    return sget2(S, b);
}

// A 32-bit value in the state's byte order.
inline uint32_t get4(TCameraRAWState& S)
{
    uint8_t b[4];
    RawRead(S, b, 4);
    return sget4(S, b);
}

inline int64_t RawTell(TCameraRAWState& S) { return S.Stream->GetPosition(); }
inline void RawSeek(TCameraRAWState& S, int64_t Pos) { S.Stream->Seek(Pos < 0 ? 0 : Pos, soBeginning); }
inline void RawSkip(TCameraRAWState& S, int64_t Count) { S.Stream->Seek(Count, soCurrent); }

// The colour code of stored position (Row, Col) from the filter pattern.
inline int FC(const TCameraRAWState& S, int Row, int Col)
{
    return static_cast<int>(S.Filters >> ((((Row << 1) & 14) + (Col & 1)) << 1) & 3);
}

}  // namespace Kxraw
