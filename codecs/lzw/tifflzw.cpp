// TIFF LZW: the row-by-row decoder and the hashed dictionary encoder.
#include "codecs/lzw/tifflzw.h"

#include <algorithm>
#include <climits>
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
// The longest string a full table can hold is 1 + (4096 - 258) bytes; the output keeps
// this much room (and the 16 bytes a string copy may run over) ahead of every code.
constexpr int64_t kStringRoom = 4096;

// ---------------------------------------------------------------------------
// Decoder
//
// The strip's output since the last Clear stays in one buffer, and each code's string is
// a place in it (where the code's prefix was written, and one byte more): a string is
// then one block copy instead of a walk along its prefixes.

// Copies Len bytes from an earlier place, 8 bytes at a time and then 16, so up to 15
// bytes past the end on both sides are read and written; bytes Src needs are never ones
// Dst writes.
inline void CopyString(uint8_t* Dst, const uint8_t* Src, int64_t Len)
{
    uint64_t w;
    std::memcpy(&w, Src, 8);
    std::memcpy(Dst, &w, 8);
    while (Len > 8) {
        uint8_t t[16];
        std::memcpy(t, Src + 8, 16);
        std::memcpy(Dst + 8, t, 16);
        Dst += 16;
        Src += 16;
        Len -= 16;
    }
}

struct TDecoder {
    const uint8_t* Data = nullptr;
    int64_t Length = 0;
    int64_t BytePos = 0;  // next byte to load into Acc
    uint64_t Acc = 0;     // pending bits, left-aligned
    int AccBits = 0;
    int RowLength = 0;

    uint8_t* Buf = nullptr;
    int64_t Cap = 0;
    int64_t N = 0;         // end of what was decoded into Buf
    int64_t RowStart = 0;  // the row being made or last handed out
    int64_t ClearPos = 0;  // where the output after the last Clear begins
    bool Handed = false;   // the row at RowStart went to the caller
    bool Ended = false;    // EndOfInformation seen, or the strip gave up

    int Width = 9;
    int Free = kFirstFree;
    // The width grows one code early; at 12 bits this is where the table is full.
    int NextWidthAt = 511;
    // Where the previous code's string was written; kNoPrevious before the first code
    // after a Clear (or of the strip), kTableFull once no code may follow but a Clear.
    static constexpr int64_t kNoPrevious = -1, kTableFull = -2;
    int64_t PrevPos = kNoPrevious;
    // The string of each code from 258: where it lies in Buf, and its length.
    struct TEntry {
        uint32_t Off;
        uint32_t Len;
    };
    TEntry Table[kMaxCodes];

    ~TDecoder() { std::free(Buf); }

    bool Reserve(int64_t Need)
    {
        if (Need <= Cap)
            return true;
        if (Need > int64_t(UINT32_MAX) - kStringRoom)
            return false;  // places are 32-bit; no row comes near this
        const int64_t cap = std::min(std::max({Need, Cap * 2, int64_t(1) << 16}), int64_t(UINT32_MAX));
        // Not cleared: string copies may read and write a few bytes past what is decoded,
        // but every byte of a row handed out is decoded (or zeroed) first.
        auto* b = static_cast<uint8_t*>(std::realloc(Buf, size_t(cap)));
        if (!b)
            return false;
        Buf = b;
        Cap = cap;
        return true;
    }

    // Drops the output neither the next row nor the table still needs, once it is at
    // least as large as what stays.
    void Compact()
    {
        const int64_t keep = std::min(RowStart, ClearPos);
        if (keep <= 0 || keep < N - keep)
            return;
        std::memmove(Buf, Buf + keep, size_t(N - keep));
        N -= keep;
        RowStart -= keep;
        ClearPos -= keep;
        if (PrevPos >= 0)
            PrevPos -= keep;
        for (int c = kFirstFree; c < Free; ++c)
            Table[c].Off -= uint32_t(keep);
    }

    // Decodes until the row is complete. False on a bad code or when the data ends first.
    // The state lives in locals while it runs: stores through the byte buffer could
    // alias the members and keep them out of registers.
    bool Fill()
    {
        const uint8_t* const data = Data;
        const uint8_t* const end = Data + Length;
        const uint8_t* p = Data + BytePos;
        uint64_t acc = Acc;
        int accBits = AccBits;
        int64_t n = N;
        int width = Width;
        int free = Free;
        int nextWidthAt = NextWidthAt;
        int64_t prevPos = PrevPos;
        TEntry* const table = Table;
        const int64_t rowEnd = RowStart + RowLength;
        bool ok = true;
        // No code writes more than kStringRoom bytes, and none starts past the row.
        if (!Reserve(rowEnd + kStringRoom))
            return false;
        uint8_t* const buf = Buf;

        while (n < rowEnd) {
            if (accBits < width) {
                // One 8-byte load while the strip has 8 bytes left, single bytes near its
                // end; never a byte past it.
                if (end - p >= 8) {
                    uint64_t v;
                    std::memcpy(&v, p, 8);
                    acc |= __builtin_bswap64(v) >> accBits;
                    p += (63 - accBits) >> 3;
                    accBits |= 56;
                } else {
                    while (accBits <= 56 && p < end) {
                        acc |= uint64_t(*p++) << (56 - accBits);
                        accBits += 8;
                    }
                    if (accBits < width) {
                        ok = false;  // the data ends inside the row
                        break;
                    }
                }
            }
            const int code = static_cast<int>(acc >> (64 - width));
            acc <<= width;
            accBits -= width;

            if (unsigned(code - kClear) < 2) {
                if (code == kEOI) {
                    Ended = true;
                    break;
                }
                width = 9;
                free = kFirstFree;
                nextWidthAt = 511;
                prevPos = kNoPrevious;
                ClearPos = n;
                continue;
            }
            if (prevPos < 0 || code > free) {
                // The first code after a Clear (or of a stream without one) is one byte;
                // codes above the next free code, or with the table full and not
                // cleared, are bad.
                if (prevPos != kNoPrevious || code >= 256) {
                    ok = false;
                    break;
                }
                buf[n] = static_cast<uint8_t>(code);
                prevPos = n++;
                continue;
            }
            // The new entry: the previous string and the first byte of this one, which
            // is where the previous string was written and one byte more.
            const uint32_t len = uint32_t(n - prevPos) + 1;  // the previous string ends at n
            table[free] = {uint32_t(prevPos), len};
            int64_t count;
            if (code < 256) {
                buf[n] = static_cast<uint8_t>(code);
                count = 1;
            } else if (code < free) {
                const TEntry e = table[code];
                count = e.Len;
                CopyString(buf + n, buf + e.Off, count);
            } else {
                // The entry being made: the previous string and its own first byte.
                CopyString(buf + n, buf + prevPos, len - 1);
                buf[n + len - 1] = buf[prevPos];
                count = len;
            }
            ++free;
            prevPos = n;
            n += count;
            if (__builtin_expect(free >= nextWidthAt, 0)) {
                if (width < 12) {
                    ++width;
                    nextWidthAt = width < 12 ? (nextWidthAt << 1) | 1 : kMaxCodes;
                } else {
                    prevPos = kTableFull;
                    nextWidthAt = INT_MAX;
                }
            }
        }
        BytePos = p - data;
        Acc = acc;
        AccBits = accBits;
        N = n;
        Width = width;
        Free = free;
        NextWidthAt = nextWidthAt;
        PrevPos = prevPos;
        return ok;
    }
};

uint8_t* NextRow(TDecoder& D)
{
    if (D.Ended)
        return nullptr;
    if (D.Handed)
        D.RowStart += D.RowLength;
    D.Compact();
    if (!D.Fill()) {
        D.Ended = true;
        return nullptr;
    }
    const int64_t rowEnd = D.RowStart + D.RowLength;
    if (D.N < rowEnd) {
        // Cut short by EndOfInformation: the rest of the row reads as zeros.
        if (!D.Reserve(rowEnd)) {
            D.Ended = true;
            return nullptr;
        }
        std::memset(D.Buf + D.N, 0, size_t(rowEnd - D.N));
    }
    D.Handed = true;
    return D.Buf + D.RowStart;
}

// ---------------------------------------------------------------------------
// Encoder

constexpr int kHashSize = 9001;
constexpr int kHashShift = 5;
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
        d->Data = Data;
        d->Length = DataLength;
        d->RowLength = RowLength;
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
