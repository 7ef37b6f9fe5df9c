// TIFF LZW: the row-by-row decoder and the hashed dictionary encoder.
#include "codecs/tiff/tifflzw.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "codecs/ioparams.h"
#include "platform/exceptions.h"

namespace Tiflzw {

namespace {

constexpr int kClear = 256;
constexpr int kEOI = 257;
constexpr int kFirstFree = 258;
constexpr int kMaxCodes = 4096;  // 12-bit codes
// The longest string a full table can hold is 1 + (4096 - 258) bytes; a row's buffer
// keeps this much room behind the row so a string always lands whole.
constexpr int kStringRoom = 4096;

// ---------------------------------------------------------------------------
// Decoder

struct TDecoder {
    const uint8_t* Data = nullptr;
    int64_t Length = 0;
    int64_t BytePos = 0;  // next byte to load into Acc
    uint64_t Acc = 0;     // pending bits, left-aligned
    int AccBits = 0;
    int RowLength = 0;

    struct TFree {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, TFree> Out;  // RowLength + kStringRoom bytes
    int64_t OutCount = 0;            // bytes decoded into Out, the row first
    bool Ended = false;              // EndOfInformation seen, or the strip gave up

    int Width = 9;
    int Free = kFirstFree;
    int Prev = -1;
    // Each code's string: the code of its prefix, its last byte, its first byte, its length.
    uint16_t Prefix[kMaxCodes];
    uint8_t Suffix[kMaxCodes];
    uint8_t First[kMaxCodes];
    uint16_t Len[kMaxCodes];

    void Reset()
    {
        Width = 9;
        Free = kFirstFree;
        Prev = -1;
    }

    // Tops up Acc: one 8-byte load while the strip has 8 bytes left, single bytes near
    // its end; never a byte past it.
    void Refill()
    {
        if (BytePos + 8 <= Length) {
            uint64_t v;
            std::memcpy(&v, Data + BytePos, 8);
            v = __builtin_bswap64(v);
            Acc |= v >> AccBits;
            BytePos += (63 - AccBits) >> 3;
            AccBits |= 56;
        } else {
            while (AccBits <= 56 && BytePos < Length) {
                Acc |= uint64_t(Data[BytePos++]) << (56 - AccBits);
                AccBits += 8;
            }
        }
    }

    // Writes the string of Code at Out + OutCount, last byte first.
    void Emit(int Code)
    {
        const int n = Len[Code];
        uint8_t* p = Out.get() + OutCount + n - 1;
        int c = Code;
        while (c >= kFirstFree) {
            *p-- = Suffix[c];
            c = Prefix[c];
        }
        *p = static_cast<uint8_t>(c);
        OutCount += n;
    }

    // Decodes until the row is full. False on a bad code or when the data ends first.
    bool Fill()
    {
        while (OutCount < RowLength) {
            if (AccBits < Width)
                Refill();
            if (AccBits < Width)
                return false;  // the data ends inside the row
            const int code = static_cast<int>(Acc >> (64 - Width));
            Acc <<= Width;
            AccBits -= Width;

            if (code == kClear) {
                Reset();
                continue;
            }
            if (code == kEOI) {
                Ended = true;
                return true;
            }
            if (Prev < 0) {
                // The first code after a Clear (or of a stream without one): one byte.
                if (code >= 256)
                    return false;
                Out.get()[OutCount++] = static_cast<uint8_t>(code);
                Prev = code;
                continue;
            }
            if (Free >= kMaxCodes)
                return false;  // a full table must be cleared before the next code
            const bool known = code < Free;
            if (!known && code != Free)
                return false;  // above the next free code
            if (known)
                Emit(code);
            // The new entry: the previous string and the first byte of this one (of the
            // previous one when this code is the entry being made).
            Prefix[Free] = static_cast<uint16_t>(Prev);
            Suffix[Free] = known ? First[code] : First[Prev];
            First[Free] = First[Prev];
            Len[Free] = static_cast<uint16_t>(Len[Prev] + 1);
            ++Free;
            if (!known)
                Emit(code);
            Prev = code;
            // The width grows one code early.
            if (Free == 511)
                Width = 10;
            else if (Free == 1023)
                Width = 11;
            else if (Free == 2047)
                Width = 12;
        }
        return true;
    }
};

uint8_t* NextRow(TDecoder& D)
{
    if (D.Ended)
        return nullptr;
    // The bytes of the last string that ran past the previous row move to the front.
    if (D.OutCount > D.RowLength) {
        const int64_t left = D.OutCount - D.RowLength;
        std::memmove(D.Out.get(), D.Out.get() + D.RowLength, static_cast<size_t>(left));
        D.OutCount = left;
    } else {
        D.OutCount = 0;
    }
    if (!D.Fill()) {
        D.Ended = true;
        return nullptr;
    }
    if (D.OutCount < D.RowLength)  // cut short by EndOfInformation
        std::memset(D.Out.get() + D.OutCount, 0, static_cast<size_t>(D.RowLength - D.OutCount));
    return D.Out.get();
}

// ---------------------------------------------------------------------------
// Encoder

constexpr int kHashSize = 5003;
constexpr int kHashShift = 4;
constexpr int kBlockSize = 4096;  // output collected before each stream write

struct TEncoder {
    TStream* Stream = nullptr;
    uint64_t Acc = 0;  // pending bits, right-aligned
    int AccBits = 0;
    uint8_t Block[kBlockSize];
    int BlockCount = 0;
    bool Failed = false;

    int Width = 9;
    int MaxCode = 511;
    int Free = kFirstFree;
    int Prefix = -1;  // the string being extended; -1 before the first byte

    // Key (byte << 12) + prefix code, -1 when empty; and the code of that string.
    int32_t HashKey[kHashSize];
    uint16_t HashCode[kHashSize];

    void ClearHash() { std::memset(HashKey, 0xFF, sizeof(HashKey)); }

    void FlushBlock()
    {
        if (BlockCount == 0 || Failed)
            return;
        const int n = BlockCount;
        BlockCount = 0;
        if (Stream->Write(Block, n) < n) {
            Failed = true;
            throw EWriteError();
        }
    }

    void PutCode(int Code)
    {
        Acc = (Acc << Width) | static_cast<uint64_t>(Code);
        AccBits += Width;
        while (AccBits >= 8) {
            AccBits -= 8;
            Block[BlockCount++] = static_cast<uint8_t>(Acc >> AccBits);
        }
        if (BlockCount > kBlockSize - 8)
            FlushBlock();
        // The decoder's table is one entry behind ours, so the width grows when the
        // next free code reaches the largest code of the width.
        if (Code == kClear) {
            Width = 9;
            MaxCode = 511;
        } else if (Free >= MaxCode && Width < 12) {
            ++Width;
            MaxCode = (1 << Width) - 1;
        }
    }

    void Add(const uint8_t* Data, int Length)
    {
        int i = 0;
        if (Prefix < 0) {
            if (Length <= 0)
                return;
            Prefix = Data[i++];
        }
        int ent = Prefix;
        for (; i < Length; ++i) {
            const int c = Data[i];
            const int32_t key = (c << 12) + ent;
            int slot = (c << kHashShift) ^ ent;
            if (HashKey[slot] == key) {
                ent = HashCode[slot];
                continue;
            }
            if (HashKey[slot] >= 0) {
                const int step = slot == 0 ? 1 : kHashSize - slot;
                bool found = false;
                do {
                    slot -= step;
                    if (slot < 0)
                        slot += kHashSize;
                    if (HashKey[slot] == key) {
                        found = true;
                        break;
                    }
                } while (HashKey[slot] >= 0);
                if (found) {
                    ent = HashCode[slot];
                    continue;
                }
            }
            PutCode(ent);
            ent = c;
            if (Free > 4093) {
                // No code above 4093 is ever written: the table restarts instead.
                ClearHash();
                Free = kFirstFree;
                PutCode(kClear);
            } else {
                HashKey[slot] = key;
                HashCode[slot] = static_cast<uint16_t>(Free++);
            }
        }
        Prefix = ent;
    }

    void Finish()
    {
        if (Prefix >= 0)
            PutCode(Prefix);
        PutCode(kEOI);
        if (AccBits > 0) {
            Block[BlockCount++] = static_cast<uint8_t>(Acc << (8 - AccBits));
            AccBits = 0;
        }
        FlushBlock();
    }
};

}  // namespace

uint8_t* TIFFLZWDecompress(const uint8_t* Data, int64_t DataLength, int RowLength, intptr_t& State)
{
    auto* d = reinterpret_cast<TDecoder*>(State);
    if (!Data) {
        delete d;
        State = 0;
        return nullptr;
    }
    if (!d) {
        if (RowLength <= 0 || DataLength < 0)
            return nullptr;
        d = new (std::nothrow) TDecoder;
        if (!d)
            return nullptr;
        // Zero-filled (and untouched until decoded into, however long the row).
        d->Out.reset(static_cast<uint8_t*>(std::calloc(size_t(RowLength) + kStringRoom, 1)));
        if (!d->Out) {
            delete d;
            return nullptr;
        }
        d->Data = Data;
        d->Length = DataLength;
        d->RowLength = RowLength;
        for (int i = 0; i < 256; ++i) {
            d->First[i] = static_cast<uint8_t>(i);
            d->Len[i] = 1;
        }
        State = reinterpret_cast<intptr_t>(d);
    }
    return NextRow(*d);
}

void TIFFLZWCompress(const uint8_t* Data, int Length, TStream* Stream, intptr_t& State)
{
    auto* e = reinterpret_cast<TEncoder*>(State);
    if (!Data) {
        std::unique_ptr<TEncoder> owned(e);
        State = 0;
        if (owned && !owned->Failed)
            owned->Finish();
        return;
    }
    if (!e) {
        if (!Stream)
            return;
        e = new TEncoder;
        e->Stream = Stream;
        State = reinterpret_cast<intptr_t>(e);
        e->ClearHash();
        e->PutCode(kClear);
    }
    if (!e->Failed)
        e->Add(Data, Length);
}

void InstallTIFFLZWHooks()
{
    Kestrixio::DefTIFF_LZWDECOMPFUNC = TIFFLZWDecompress;
    Kestrixio::DefTIFF_LZWCOMPFUNC = TIFFLZWCompress;
}

}  // namespace Tiflzw
