// The camera RAW decoders' shared readers: read-ahead input, Huffman trees, tone curve.
#include "codecs/raw/rawbits.h"

#include <algorithm>
#include <cctype>

#include "platform/exceptions.h"

namespace Kxraw {

namespace {
constexpr int64_t kRawInputBlock = 65536;
}

TRawInput::TRawInput(TCameraRAWState& S) : S(S), FBuf(new uint8_t[kRawInputBlock])
{
    FNext = FEnd = FBuf.get();
    FBase = S.Stream ? S.Stream->GetPosition() : 0;
    FSize = S.Stream ? S.Stream->GetSize() : 0;
    if (FBase < 0)
        FBase = 0;
    if (FSize < 0)
        FSize = 0;
}

uint8_t TRawInput::Refill()
{
    const int64_t pos = Tell();
    FBase = pos;
    FNext = FEnd = FBuf.get();
    int64_t n = 0;
    if (S.Stream && pos < FSize) {
        S.Stream->Seek(pos, soBeginning);
        n = S.Stream->Read(FBuf.get(), std::min<int64_t>(kRawInputBlock, FSize - pos));
        if (n < 0)
            n = 0;
    }
    if (n == 0) {
        // Past the end: one zero byte at a time, counted.
        ++FPastEnd;
        ++FBase;
        return 0;
    }
    FEnd = FBuf.get() + n;
    return *FNext++;
}

void TRawInput::Read(void* Buffer, int64_t Count)
{
    auto* out = static_cast<uint8_t*>(Buffer);
    while (Count > 0) {
        if (FNext < FEnd) {
            const int64_t n = std::min<int64_t>(Count, FEnd - FNext);
            std::memcpy(out, FNext, static_cast<size_t>(n));
            FNext += n;
            out += n;
            Count -= n;
            continue;
        }
        const int64_t pos = Tell();
        if (pos >= FSize) {
            std::memset(out, 0, static_cast<size_t>(Count));
            FPastEnd += Count;
            FBase = pos + Count;
            FNext = FEnd = FBuf.get();
            return;
        }
        *out++ = Refill();
        --Count;
    }
}

const uint8_t* TRawInput::Span(int64_t Count)
{
    if (Count <= 0)
        return FNext;
    if (FEnd - FNext < Count) {
        const int64_t pos = Tell();
        if (Count > kRawInputBlock || !S.Stream || pos + Count > FSize)
            return nullptr;
        S.Stream->Seek(pos, soBeginning);
        int64_t n = S.Stream->Read(FBuf.get(), std::min<int64_t>(kRawInputBlock, FSize - pos));
        if (n < 0)
            n = 0;
        FBase = pos;
        FNext = FBuf.get();
        FEnd = FBuf.get() + n;
        if (n < Count)
            return nullptr;
    }
    const uint8_t* p = FNext;
    FNext += Count;
    return p;
}

uint16_t TRawInput::Get2()
{
    uint8_t b[2];
    b[0] = Byte();
    b[1] = Byte();
    return sget2(S, b);
}

uint32_t TRawInput::Get4()
{
    uint8_t b[4];
    for (auto& x : b)
        x = Byte();
    return sget4(S, b);
}

void TRawInput::Seek(int64_t Pos)
{
    if (Pos < 0)
        Pos = 0;
    if (Pos >= FBase && Pos <= FBase + (FEnd - FBuf.get()) && FEnd != FBuf.get()) {
        FNext = FBuf.get() + (Pos - FBase);
        return;
    }
    FBase = Pos;
    FNext = FEnd = FBuf.get();
}

void TRawInput::Sync()
{
    if (S.Stream)
        S.Stream->Seek(std::min(Tell(), FSize), soBeginning);
}

void TRawInput::Finish()
{
    if (Short())
        S.ShortData = true;
    Sync();
}

// ---- Huffman trees ----

void RawClearDecoders(TCameraRAWState& S)
{
    S.FreeNode = 0;
    S.Leaves = 0;
    S.SecondTree = -1;
    for (auto& r : S.TokenRoots)
        r = -1;
}

int32_t RawNewNode(TCameraRAWState& S)
{
    if (S.FreeNode >= kRawHuffNodes)
        throw Exception(": decoder table overflow");
    const int32_t n = S.FreeNode++;
    S.Nodes[n] = THuffNode{};
    return n;
}

namespace {

struct THuffSource {
    const uint8_t* P;
    size_t Len;
    uint8_t operator[](size_t i) const { return i < Len ? P[i] : 0; }
};

void HuffMakeNode(TCameraRAWState& S, const THuffSource& Src, int Level)
{
    const int32_t cur = RawNewNode(S);
    int64_t i = 0;
    int next = 0;
    while (i <= S.Leaves && next < 16)
        i += Src[static_cast<size_t>(next++)];
    if (i > S.Leaves) {
        if (Level < next) {
            S.Nodes[cur].Branch[0] = S.FreeNode;
            HuffMakeNode(S, Src, Level + 1);
            S.Nodes[cur].Branch[1] = S.FreeNode;
            HuffMakeNode(S, Src, Level + 1);
        } else {
            S.Nodes[cur].Leaf = Src[16 + static_cast<size_t>(S.Leaves++)];
        }
    }
}

void HuffMakePairNode(TCameraRAWState& S, const int* Pairs, int Count, int& Index, int Level)
{
    const int32_t cur = RawNewNode(S);
    const int len = Index < Count ? Pairs[2 * Index] : 0;
    if (Level < len && Level < 32) {
        S.Nodes[cur].Branch[0] = S.FreeNode;
        HuffMakePairNode(S, Pairs, Count, Index, Level + 1);
        S.Nodes[cur].Branch[1] = S.FreeNode;
        HuffMakePairNode(S, Pairs, Count, Index, Level + 1);
    } else {
        S.Nodes[cur].Leaf = Index < Count ? Pairs[2 * Index + 1] : 0;
        ++Index;
    }
}

// The RADC token trees as (length, value) pairs, tree after tree.
const int kRadcPairs[] = {
    1, 1, 2, 3, 3, 4, 4, 2, 5, 7, 6, 5, 7, 6, 7, 8,                //
    1, 0, 2, 1, 3, 3, 4, 4, 5, 2, 6, 7, 7, 6, 8, 5, 8, 8,          //
    2, 1, 2, 3, 3, 0, 3, 2, 3, 4, 4, 6, 5, 5, 6, 7, 6, 8,          //
    2, 0, 2, 1, 2, 3, 3, 2, 4, 4, 5, 6, 6, 7, 7, 5, 7, 8,          //
    2, 1, 2, 4, 3, 0, 3, 2, 3, 3, 4, 7, 5, 5, 6, 6, 6, 8,          //
    2, 3, 3, 1, 3, 2, 3, 4, 3, 5, 3, 6, 4, 7, 5, 0, 5, 8,          //
    2, 3, 2, 6, 3, 0, 3, 1, 4, 4, 4, 5, 4, 7, 5, 2, 5, 8,          //
    2, 4, 2, 7, 3, 3, 3, 6, 4, 1, 4, 2, 4, 5, 5, 0, 5, 8,          //
    2, 6, 3, 1, 3, 3, 3, 5, 3, 7, 3, 8, 4, 0, 5, 2, 5, 4,          //
    2, 0, 2, 1, 3, 2, 3, 3, 4, 4, 4, 5, 5, 6, 5, 7, 4, 8,          //
    1, 0, 2, 2, 2, -2,                                             //
    1, -3, 1, 3,                                                   //
    2, -17, 2, -5, 2, 5, 2, 17,                                    //
    2, -7, 2, 2, 2, 9, 2, 18,                                      //
    2, -18, 2, -9, 2, -2, 2, 7,                                    //
    2, -28, 2, 28, 3, -49, 3, -9, 3, 9, 4, 49, 5, -79, 5, 79,      //
    2, -1, 2, 13, 2, 26, 3, 39, 4, -16, 5, 55, 6, -37, 6, 76,      //
    2, -26, 2, -13, 2, 1, 3, -39, 4, 16, 5, -55, 6, -76, 6, 37,    //
};
const int kRadcTreePairs[18] = {8, 9, 9, 9, 9, 9, 9, 9, 9, 9, 3, 2, 4, 4, 4, 8, 8, 8};

}  // namespace

int32_t RawMakeDecoder(TCameraRAWState& S, const uint8_t* Source, size_t Len, size_t* Used)
{
    S.Leaves = 0;
    const int32_t root = S.FreeNode;
    HuffMakeNode(S, THuffSource{Source, Len}, 0);
    if (Used)
        *Used = 16 + static_cast<size_t>(S.Leaves);
    return root;
}

int32_t RawMakeDecoderPairs(TCameraRAWState& S, const int* Pairs, int Count)
{
    const int32_t root = S.FreeNode;
    int index = 0;
    HuffMakePairNode(S, Pairs, Count, index, 0);
    return root;
}

void RawMakeRadcTrees(TCameraRAWState& S)
{
    const int* p = kRadcPairs;
    for (int t = 0; t < 18; ++t) {
        S.TokenRoots[t] = RawMakeDecoderPairs(S, p, kRadcTreePairs[t]);
        p += 2 * kRadcTreePairs[t];
    }
}

void TRawWideBits::ByteFill() { RawFillBytes(In, FBuf, FBits, FZeroAfterFF); }

void TRawWideBits::Save()
{
    Fill();
    // Bytes beyond the 25 to 32 bits the byte-at-a-time reader holds go back to the input.
    // Only a block refill leaves more than 32 bits, and they come from its bytes, none of
    // them 0xFF: one place each.
    int64_t back = 0;
    while (FBits > 32) {
        ++back;
        FBuf >>= 8;
        FBits -= 8;
    }
    if (back)
        In.Seek(In.Tell() - back);
    S.BitBuf = static_cast<uint32_t>(FBuf);
    S.VBits = FBits;
}

// ---- tone curve ----

std::vector<uint16_t> RawToneCurve(TCameraRAWState& S)
{
    std::vector<uint16_t> curve(4096);
    for (int i = 0; i < 4096; ++i)
        curve[static_cast<size_t>(i)] = static_cast<uint16_t>(i);
    bool kodak = true;
    const char* k = "KODAK";
    for (int i = 0; i < 5; ++i)
        if (std::toupper(static_cast<unsigned char>(S.Make[i])) != k[i])
            kodak = false;
    if (kodak && S.Make[5] == 0) {
        TRawInput in(S);
        if (S.CurveOffset == 0) {
            in.Seek(12);
            int entries = in.Get2();
            while (entries-- > 0) {
                const uint32_t tag = in.Get2();
                const uint32_t type = in.Get2();
                const uint32_t count = in.Get4();
                const uint32_t value = in.Get4();
                if (in.PastEnd() > 0)
                    break;
                (void)type;
                if (tag == 2317) {
                    S.CurveOffset = static_cast<int32_t>(value);
                    S.CurveLength = static_cast<int32_t>(count);
                }
            }
        }
        if (S.CurveOffset != 0 && S.CurveLength > 0) {
            in.Seek(static_cast<uint32_t>(S.CurveOffset));
            const int n = std::min<int32_t>(S.CurveLength, 4096);
            for (int i = 0; i < n; ++i)
                curve[static_cast<size_t>(i)] = in.Get2();
            for (int i = n; i < 4096; ++i)
                curve[static_cast<size_t>(i)] = curve[static_cast<size_t>(n - 1)];
            S.RGBMax = static_cast<int32_t>(curve[4095]) << 2;
        }
    }
    if (S.Stream)
        S.Stream->Seek(static_cast<uint32_t>(S.DataOffset), soBeginning);
    return curve;
}

// ---- geometry, black ----

bool RawGeometryOk(TCameraRAWState& S)
{
    const bool ok = S.Height > 0 && S.Width > 0 && S.Height <= 65535 && S.Width <= 65535 &&
                    (S.Shrink == 0 || S.Shrink == 1) && S.IHeight == (S.Height + S.Shrink) >> S.Shrink &&
                    S.IWidth == (S.Width + S.Shrink) >> S.Shrink &&
                    S.Image.size() == static_cast<size_t>(S.IHeight) * static_cast<size_t>(S.IWidth) &&
                    S.Stream != nullptr && S.RawWidth >= 0 && S.RawWidth <= 65535 && S.RawHeight >= 0 &&
                    S.RawHeight <= 65535 && S.TopMargin >= 0 && S.TopMargin <= 65535 && S.LeftMargin >= 0 &&
                    S.LeftMargin <= 65535;
    if (!ok)
        S.LoadFailed = true;
    return ok;
}

void RawBlackFromSum(TCameraRAWState& S, int64_t Sum, int64_t Columns)
{
    const int64_t n = Columns * static_cast<int64_t>(S.Height);
    if (Columns > 0 && n > 0)
        S.Black = static_cast<int32_t>(Sum / n);
}

}  // namespace Kxraw
