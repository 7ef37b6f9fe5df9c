// GIF LZW: the decoder, the hashed dictionary encoder and the run-length encoder.
#include "codecs/lzw/giflzw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace Kestrixio {

TGIFLZWDecompFunc DefGIF_LZWDECOMPFUNC = nullptr;
TGIFLZWCompFunc DefGIF_LZWCOMPFUNC = nullptr;

}  // namespace Kestrixio

namespace Giflzw {

namespace {

constexpr int kMaxBits = 12;
constexpr int kMaxCodes = 1 << kMaxBits;  // 4096
constexpr int kInterlaceStart[4] = {0, 4, 2, 1};
constexpr int kInterlaceStep[4] = {8, 8, 4, 2};

// The rows in the order their pixels are stored: top to bottom, or the four interlace
// passes (rows a pass does not reach are left out, as a short image has none in it).
std::vector<int> RowOrder(int Height, bool Interlaced)
{
    std::vector<int> rows;
    if (Height <= 0)
        return rows;
    rows.reserve(static_cast<size_t>(Height));
    if (!Interlaced) {
        for (int r = 0; r < Height; ++r)
            rows.push_back(r);
    } else {
        for (int pass = 0; pass < 4; ++pass)
            for (int64_t r = kInterlaceStart[pass]; r < Height; r += kInterlaceStep[pass])
                rows.push_back(static_cast<int>(r));
    }
    return rows;
}

// ---------------------------------------------------------------------------
// Decoder

// Where decoded pixels go: row by row, in pass order when interlaced; everything after
// the last row (or the last pass) is dropped.
class TPixelSink {
public:
    TPixelSink(uint8_t* Pixels, int Width, int Height, bool Interlaced)
        : FPixels(Pixels), FWidth(Width), FHeight(Height), FInterlaced(Interlaced)
    {
        FDone = !Pixels || Width <= 0 || Height <= 0;
        if (!FDone)
            FRow = Pixels;
    }

    // Writes a string of Len pixels given last pixel first, as the prefix chain yields
    // them: straight into the row when it fits, else through a stack (at most 4096).
    template <typename NextFn>
    void PutChain(int Len, NextFn&& Next)
    {
        if (FDone)
            return;
        if (FCol + Len <= FWidth) {
            uint8_t* p = FRow + FCol + Len - 1;
            for (int k = 0; k < Len; ++k)
                *p-- = Next();
            FCol += Len;
            if (FCol == FWidth)
                NextRow();
            return;
        }
        // Across a row end: unwind onto the stack first.
        uint8_t stack[kMaxCodes];
        const int n = std::min(Len, kMaxCodes);
        for (int k = n - 1; k >= 0; --k)
            stack[k] = Next();
        for (int k = 0; k < n && !FDone; ++k) {
            FRow[FCol++] = stack[k];
            if (FCol == FWidth)
                NextRow();
        }
    }

private:
    void NextRow()
    {
        FCol = 0;
        if (!FInterlaced) {
            ++FRowIndex;
        } else {
            FRowIndex += kInterlaceStep[FPass];
            while (FRowIndex >= FHeight) {
                if (++FPass >= 4) {
                    FDone = true;
                    return;
                }
                FRowIndex = kInterlaceStart[FPass];
            }
        }
        if (FRowIndex >= FHeight) {
            FDone = true;
            return;
        }
        FRow = FPixels + FRowIndex * FWidth;
    }

    uint8_t* FPixels;
    int64_t FWidth, FHeight;
    bool FInterlaced;
    bool FDone = false;
    uint8_t* FRow = nullptr;
    int64_t FRowIndex = 0;
    int64_t FCol = 0;
    int FPass = 0;
};

// The code bytes of the data sub-blocks after the minimum code size, read a window at a
// time as the decoder needs them, so that no buffer holds the whole code stream. Nothing
// past the terminator is taken from the stream.
class TSubBlocks {
public:
    TSubBlocks(TStream* Stream, int FirstLength) : FStream(Stream), FNext(FirstLength) {}

    // Appends whole sub-blocks to Buf[Size..] while another one fits into Capacity;
    // returns the new size.
    size_t Fill(uint8_t* Buf, size_t Size, size_t Capacity)
    {
        while (FNext != 0 && Capacity - Size > 255) {
            // The block and the length byte of the one after it.
            const int len = FNext;
            const int64_t got = FStream->Read(Buf + Size, len + 1);
            if (got < len) {
                // A block cut short: its bytes are decoded as far as they go.
                FBroken = true;
                FNext = 0;
                Size += static_cast<size_t>(std::max<int64_t>(got, 0));
                break;
            }
            FNext = got == len ? 0 : Buf[Size + static_cast<size_t>(len)];  // no terminator: the stream ends
            Size += static_cast<size_t>(len);
        }
        return Size;
    }

    bool More() const { return FNext != 0; }

    // Reads the blocks the decoder left, up to the terminator; false when a sub-block runs
    // past the end of the stream (the code stream is then broken, however it decoded).
    bool Finish()
    {
        uint8_t skip[256];
        while (FNext != 0)
            Fill(skip, 0, sizeof skip);
        return !FBroken;
    }

private:
    TStream* FStream;
    int FNext;  // length of the next sub-block; 0 after the terminator or the stream's end
    bool FBroken = false;
};

// The LZW tables and bit reader of one call.
struct TDecoder {
    uint16_t Prefix[kMaxCodes];
    uint8_t Suffix[kMaxCodes];
    uint8_t First[kMaxCodes];
    uint16_t Len[kMaxCodes];

    static constexpr size_t kWindow = 16384;
    uint8_t Data[kWindow];
    TSubBlocks* Blocks = nullptr;
    size_t Total = 0;
    size_t BytePos = 0;
    uint64_t Acc = 0;
    int Bits = 0;

    // Keeps the bytes not yet taken and reads more sub-blocks behind them.
    [[gnu::noinline]] void Refill()
    {
        const size_t rest = Total - BytePos;
        std::memmove(Data, Data + BytePos, rest);
        BytePos = 0;
        Total = Blocks->Fill(Data, rest, kWindow);
    }

    [[gnu::always_inline]] bool ReadCode(int Width, int& Code)
    {
        if (Bits < Width) {
            if (BytePos + 8 > Total && Blocks->More())
                Refill();
            if (BytePos + 8 <= Total) {
                // Eight bytes at once; only the whole bytes that fit are counted as taken.
                uint64_t word;
                std::memcpy(&word, Data + BytePos, 8);
                Acc |= word << Bits;
                BytePos += static_cast<size_t>((63 - Bits) >> 3);
                Bits |= 56;
            } else {
                while (Bits <= 56 && BytePos < Total) {
                    Acc |= uint64_t(Data[BytePos++]) << Bits;
                    Bits += 8;
                }
            }
            if (Bits < Width)
                return false;
        }
        Code = static_cast<int>(Acc & ((uint64_t(1) << Width) - 1));
        Acc >>= Width;
        Bits -= Width;
        return true;
    }

    // Whether whole bytes of code data are left unused.
    bool Unread() const { return Total > BytePos || Bits >= 8 || Blocks->More(); }
};

enum TDecodeResult { kdOk, kdFail };

TDecodeResult Decode(TDecoder& d, int m, TPixelSink& sink)
{
    const int clear = 1 << m, eoi = clear + 1;
    for (int i = 0; i < clear; ++i) {
        d.Prefix[i] = 0;
        d.Suffix[i] = static_cast<uint8_t>(i);
        d.First[i] = static_cast<uint8_t>(i);
        d.Len[i] = 1;
    }
    int width = m + 1, next = clear + 2, limit = 1 << width;
    int old = -1;  // -1: the next code is the first after a clear
    // The width grows once the next free code no longer fits it; checked after every code,
    // so that with m below 2 (whose first free code already needs m + 2 bits) the code
    // after the first widens as giflib and the classic encoders have it.
    auto widen = [&]() {
        while (next >= limit && width < kMaxBits) {
            ++width;
            limit <<= 1;
        }
    };
    // Emits the string of a code that is in the table.
    auto emitString = [&](int code) {
        int c = code;
        sink.PutChain(d.Len[code], [&]() {
            const uint8_t s = d.Suffix[c];
            c = d.Prefix[c];
            return s;
        });
    };
    auto add = [&](int prefix, uint8_t suffix) {
        d.Prefix[next] = static_cast<uint16_t>(prefix);
        d.Suffix[next] = suffix;
        d.First[next] = d.First[prefix];
        d.Len[next] = static_cast<uint16_t>(d.Len[prefix] + 1);
        ++next;
    };
    for (;;) {
        int code;
        if (!d.ReadCode(width, code))
            return kdOk;
        if (code == clear) {
            width = m + 1;
            next = clear + 2;
            limit = 1 << width;
            old = -1;
            do {
                if (!d.ReadCode(width, code))
                    return kdOk;
            } while (code == clear);
        }
        if (code == eoi) {
            // An end right after a clear, with code data left over, is a broken stream.
            if (old < 0 && d.Unread())
                return kdFail;
            return kdOk;
        }
        if (old < 0) {
            if (code >= next)
                code = 0;
            emitString(code);
            old = code;
            widen();
            continue;
        }
        if (next >= kMaxCodes) {
            // A full table with no clear: the encoder goes on with the table as it is
            // (deferred clear); every code is in it, and nothing is added.
        } else if (code < next) {
            add(old, d.First[code]);
        } else if (code == next) {
            add(old, d.First[old]);
        } else {
            return kdFail;
        }
        emitString(code);
        old = code;
        widen();
    }
}

// ---------------------------------------------------------------------------
// Encoder output

// Packs codes least significant bit first into sub-blocks of BlockSize bytes, gathered in
// memory and written to the stream in large chunks.
class TCodeWriter {
public:
    TCodeWriter(TStream* Stream, int BlockSize) : FStream(Stream), FBlockSize(BlockSize)
    {
        FOut.reserve(65536 + 512);
    }

    void RawByte(uint8_t b) { FOut.push_back(b); }

    void Code(int Value, int Width)
    {
        // Locals: the byte stores below could otherwise alias the accumulator.
        uint64_t acc = FAcc | (uint64_t(Value) << FBits);
        int bits = FBits + Width;
        while (bits >= 8) {
            Byte(static_cast<uint8_t>(acc & 0xFF));
            acc >>= 8;
            bits -= 8;
        }
        FAcc = acc;
        FBits = bits;
    }

    // The last partial byte, the partial block and the terminator.
    void Finish()
    {
        if (FBits > 0)
            Byte(static_cast<uint8_t>(FAcc & 0xFF));
        FAcc = 0;
        FBits = 0;
        FlushBlock();
        FOut.push_back(0);
        FStream->WriteBuffer(FOut.data(), static_cast<int64_t>(FOut.size()));
        FOut.clear();
    }

private:
    void Byte(uint8_t b)
    {
        FBlock[FBlockLen++] = b;
        if (FBlockLen >= FBlockSize)
            FlushBlock();
    }

    void FlushBlock()
    {
        if (FBlockLen == 0)
            return;
        FOut.push_back(static_cast<uint8_t>(FBlockLen));
        FOut.insert(FOut.end(), FBlock, FBlock + FBlockLen);
        FBlockLen = 0;
        if (FOut.size() >= 65536) {
            FStream->WriteBuffer(FOut.data(), static_cast<int64_t>(FOut.size()));
            FOut.clear();
        }
    }

    TStream* FStream;
    int FBlockSize;
    uint8_t FBlock[255];
    int FBlockLen = 0;
    uint64_t FAcc = 0;
    int FBits = 0;
    std::vector<uint8_t> FOut;
};

int MinCodeSize(int BitsPerPixel)
{
    return std::clamp(BitsPerPixel, 2, 8);
}

// Calls Fn for every pixel in stored order (index bits above the code size masked off).
template <typename Fn>
void ForEachPixel(const uint8_t* Pixels, int Height, int Width, bool Interlaced, uint8_t Mask, Fn&& F)
{
    if (!Pixels || Width <= 0 || Height <= 0)
        return;
    for (int r : RowOrder(Height, Interlaced)) {
        const uint8_t* row = Pixels + int64_t(r) * Width;
        for (int x = 0; x < Width; ++x)
            F(static_cast<uint8_t>(row[x] & Mask));
    }
}

// ---------------------------------------------------------------------------
// Run-length encoder

class TRunLengthCoder {
public:
    TRunLengthCoder(TCodeWriter& Out, int m) : FOut(Out)
    {
        const int initBits = m + 1;
        FClear = 1 << m;
        FEnd = FClear + 1;
        FRunBase = FEnd + 1;
        FBumpInit = (1 << m) - 1;
        FClearInit = initBits <= 3 ? 9 : FBumpInit - 1;
        FBitsInit = initBits;
        FMaxCodes = kMaxCodes - (FClear + 3);
        DidClear();
        Output(FClear);
    }

    void Pixel(int c)
    {
        if (FRunCount > 0 && c != FRunPixel)
            Flush();
        if (FRunPixel == c) {
            ++FRunCount;
        } else {
            FRunPixel = c;
            FRunCount = 1;
        }
    }

    void Finish()
    {
        if (FRunCount > 0)
            Flush();
        Output(FEnd);
        FOut.Finish();
    }

private:
    void Output(int Value) { FOut.Code(Value, FOutBits); }

    void DidClear()
    {
        FOutBits = FBitsInit;
        FOutBump = FBumpInit;
        FOutClear = FClearInit;
        FOutCount = 0;
        FTableMax = 0;
        FJustCleared = true;
    }

    void OutputPlain(int c)
    {
        FJustCleared = false;
        Output(c);
        ++FOutCount;
        if (FOutCount >= FOutBump) {
            ++FOutBits;
            FOutBump += int64_t(1) << (FOutBits - 1);
        }
        if (FOutCount >= FOutClear) {
            Output(FClear);
            DidClear();
        }
    }

    // Codes to send Count pixels from a fresh table with at most Limit codes per table.
    static int64_t TriangleCount(int64_t Count, int64_t Limit)
    {
        const int64_t perTable = Limit * (Limit + 1) / 2;
        int64_t cost = (Count / perTable) * Limit;
        Count %= perTable;
        if (Count > 0) {
            int64_t n = static_cast<int64_t>(std::sqrt(static_cast<double>(Count)));
            while (n > 0 && n * (n + 1) >= 2 * Count)
                --n;
            while (n * (n + 1) < 2 * Count)
                ++n;
            cost += n;
        }
        return cost;
    }

    void MaxOutClear() { FOutClear = FMaxCodes; }

    void ResetOutClear()
    {
        FOutClear = FClearInit;
        if (FOutCount >= FOutClear) {
            Output(FClear);
            DidClear();
        }
    }

    void FlushFromClear(int64_t Count)
    {
        MaxOutClear();
        FTablePixel = FRunPixel;
        int64_t n = 1;
        while (Count > 0) {
            if (n == 1) {
                FTableMax = 1;
                OutputPlain(FRunPixel);
                --Count;
            } else if (Count >= n) {
                FTableMax = n;
                OutputPlain(static_cast<int>(FRunBase + n - 2));
                Count -= n;
            } else if (Count == 1) {
                ++FTableMax;
                OutputPlain(FRunPixel);
                Count = 0;
            } else {
                ++FTableMax;
                OutputPlain(static_cast<int>(FRunBase + Count - 2));
                Count = 0;
            }
            n = FOutCount == 0 ? 1 : n + 1;
        }
        ResetOutClear();
    }

    void FlushClearOrRepeat(int64_t Count)
    {
        const int64_t withClear = 1 + TriangleCount(Count, FMaxCodes);
        if (withClear < Count) {
            Output(FClear);
            DidClear();
            FlushFromClear(Count);
        } else {
            for (; Count > 0; --Count)
                OutputPlain(FRunPixel);
        }
    }

    void FlushWithTable(int64_t Count)
    {
        int64_t repeats = Count / FTableMax;
        int64_t rest = Count % FTableMax;
        int64_t restCost = rest ? 1 : 0;
        if (FOutCount + repeats + restCost > FMaxCodes) {
            repeats = FMaxCodes - FOutCount;
            rest = Count - repeats * FTableMax;
            restCost = 1 + TriangleCount(rest, FMaxCodes);
        }
        if (1 + TriangleCount(Count, FMaxCodes) < repeats + restCost) {
            Output(FClear);
            DidClear();
            FlushFromClear(Count);
            return;
        }
        MaxOutClear();
        for (; repeats > 0; --repeats)
            OutputPlain(static_cast<int>(FRunBase + FTableMax - 2));
        if (rest) {
            if (FJustCleared)
                FlushFromClear(rest);
            else if (rest == 1)
                OutputPlain(FRunPixel);
            else
                OutputPlain(static_cast<int>(FRunBase + rest - 2));
        }
        ResetOutClear();
    }

    void Flush()
    {
        if (FRunCount == 1) {
            OutputPlain(FRunPixel);
        } else if (FJustCleared) {
            FlushFromClear(FRunCount);
        } else if (FTableMax < 2 || FTablePixel != FRunPixel) {
            FlushClearOrRepeat(FRunCount);
        } else {
            FlushWithTable(FRunCount);
        }
        FRunCount = 0;
    }

    TCodeWriter& FOut;
    int FClear = 0, FEnd = 0, FRunBase = 0;
    int FBitsInit = 0;
    int64_t FBumpInit = 0, FClearInit = 0, FMaxCodes = 0;
    int FOutBits = 0;
    int64_t FOutBump = 0, FOutClear = 0, FOutCount = 0;
    int64_t FTableMax = 0;
    int FTablePixel = -1;
    bool FJustCleared = true;
    int FRunPixel = -1;
    int64_t FRunCount = 0;
};

}  // namespace

void GIFLZWDecompress(TStream* Stream, int Height, int Width, bool Interlaced, uint8_t* Pixels)
{
    if (!Stream)
        return;
    const int64_t start = Stream->GetPosition();
    auto fail = [&]() { Stream->Seek(start, soBeginning); };
    uint8_t head[2];
    const int64_t n = Stream->Read(head, 2);
    if (n < 1) {
        fail();
        return;
    }
    const int m = head[0];
    if (m > 8) {  // 0..8, as giflib reads them; larger sizes give indices beyond a byte
        fail();
        return;
    }
    if (n < 2 || head[1] == 0)
        return;  // no code data: nothing to decode
    auto d = std::make_unique<TDecoder>();
    TSubBlocks blocks(Stream, head[1]);
    d->Blocks = &blocks;
    TPixelSink sink(Pixels, Width, Height, Interlaced);
    if (Decode(*d, m, sink) != kdOk || !blocks.Finish())
        fail();
}

void GIFLZWCompress(TStream* Stream, int Height, int Width, bool Interlaced, const uint8_t* Pixels,
                    int BitsPerPixel)
{
    constexpr int kHashSize = 5003;
    constexpr int kHashShift = 4;
    const int m = MinCodeSize(BitsPerPixel);
    const int clear = 1 << m, eoi = clear + 1;
    const int initBits = m + 1;
    const uint8_t mask = static_cast<uint8_t>(clear - 1);

    TCodeWriter out(Stream, 254);
    out.RawByte(static_cast<uint8_t>(m));
    std::vector<int32_t> htabStore(kHashSize, -1);
    std::vector<uint16_t> codetabStore(kHashSize, 0);
    int32_t* const htab = htabStore.data();
    uint16_t* const codetab = codetabStore.data();

    // With few index bits the hash packs all keys into the low slots and most look-ups
    // probe. A direct table (prefix, pixel) -> code then answers first. It answers exactly
    // as the hash does: a filled slot is never reused before a clear, so the probe chain of
    // every stored key stays whole; the one exception is key 0 (pixel 0 after prefix 0),
    // whose slot reads as free and may be taken by a later entry, so its slot is watched.
    // Misses still probe the hash for the slot to fill.
    const bool direct = m <= 5;
    std::vector<uint16_t> childStore(direct ? size_t(kMaxCodes) << m : 0, 0);
    uint16_t* const child = childStore.data();
    int zeroSlot = -1;

    int nBits = initBits;
    int maxCode = (1 << nBits) - 1;
    int freeEnt = clear + 2;
    bool clearFlag = false;

    auto output = [&](int code) {
        out.Code(code, nBits);
        if (freeEnt > maxCode || clearFlag) {
            if (clearFlag) {
                nBits = initBits;
                maxCode = (1 << nBits) - 1;
                clearFlag = false;
            } else {
                ++nBits;
                maxCode = nBits == kMaxBits ? kMaxCodes : (1 << nBits) - 1;
            }
        }
    };

    output(clear);
    int ent = -1;
    if (Pixels && Width > 0 && Height > 0) {
        for (int r : RowOrder(Height, Interlaced)) {
            const uint8_t* row = Pixels + int64_t(r) * Width;
            int x = 0;
            if (ent < 0) {
                ent = row[0] & mask;
                x = 1;
            }
            for (; x < Width; ++x) {
                const int c = row[x] & mask;
                if (direct) {
                    const int k = child[(ent << m) | c];
                    if (k != 0) {
                        ent = k;
                        continue;
                    }
                }
                const int32_t fcode = (int32_t(c) << kMaxBits) + ent;
                int i = (c << kHashShift) ^ ent;
                if (htab[i] == fcode) {
                    ent = codetab[i];
                    continue;
                }
                if (htab[i] >= 0) {
                    const int disp = i == 0 ? 1 : kHashSize - i;
                    bool found = false;
                    for (;;) {
                        i -= disp;
                        if (i < 0)
                            i += kHashSize;
                        if (htab[i] == fcode) {
                            found = true;
                            break;
                        }
                        if (htab[i] <= 0)
                            break;
                    }
                    if (found) {
                        ent = codetab[i];
                        continue;
                    }
                }
                output(ent);
                if (freeEnt < kMaxCodes) {
                    if (direct) {
                        if (i == zeroSlot) {  // key 0 loses its slot, as in the hash
                            child[0] = 0;
                            zeroSlot = -1;
                        }
                        if (fcode == 0)
                            zeroSlot = i;
                        child[(ent << m) | c] = static_cast<uint16_t>(freeEnt);
                    }
                    codetab[i] = static_cast<uint16_t>(freeEnt++);
                    htab[i] = fcode;
                } else {
                    std::fill(htabStore.begin(), htabStore.end(), -1);
                    if (direct) {
                        std::fill(childStore.begin(), childStore.end(), 0);
                        zeroSlot = -1;
                    }
                    freeEnt = clear + 2;
                    clearFlag = true;
                    output(clear);
                }
                ent = c;
            }
        }
    }
    if (ent >= 0)
        output(ent);
    output(eoi);
    out.Finish();
}

void GIFNONLZWCompress(TStream* Stream, int Height, int Width, bool Interlaced, const uint8_t* Pixels,
                       int BitsPerPixel)
{
    const int m = MinCodeSize(BitsPerPixel);
    TCodeWriter out(Stream, 255);
    out.RawByte(static_cast<uint8_t>(m));
    TRunLengthCoder coder(out, m);
    ForEachPixel(Pixels, Height, Width, Interlaced, static_cast<uint8_t>((1 << m) - 1),
                 [&](int c) { coder.Pixel(c); });
    coder.Finish();
}

void InstallGIFLZWHooks()
{
    Kestrixio::DefGIF_LZWDECOMPFUNC = GIFLZWDecompress;
    Kestrixio::DefGIF_LZWCOMPFUNC = GIFLZWCompress;
}

}  // namespace Giflzw
