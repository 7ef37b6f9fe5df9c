// CCITT fax coders: the T.4 code tables, the row decoders and the row encoders.
#include "codecs/ccitt/ccitt.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/coreutils.h"
#include "core/kxfuncs.h"

namespace Tifccitt {

namespace {

// ---------------------------------------------------------------------------
// Code tables (ITU-T T.4): {run length, code bits as written, code length}.

struct TCodeWord {
    int16_t Run;
    uint16_t Code;
    uint8_t Len;
};

constexpr TCodeWord kWhiteCodes[] = {
    {0, 0x35, 8},    {1, 0x07, 6},    {2, 0x07, 4},    {3, 0x08, 4},    {4, 0x0B, 4},    {5, 0x0C, 4},
    {6, 0x0E, 4},    {7, 0x0F, 4},    {8, 0x13, 5},    {9, 0x14, 5},    {10, 0x07, 5},   {11, 0x08, 5},
    {12, 0x08, 6},   {13, 0x03, 6},   {14, 0x34, 6},   {15, 0x35, 6},   {16, 0x2A, 6},   {17, 0x2B, 6},
    {18, 0x27, 7},   {19, 0x0C, 7},   {20, 0x08, 7},   {21, 0x17, 7},   {22, 0x03, 7},   {23, 0x04, 7},
    {24, 0x28, 7},   {25, 0x2B, 7},   {26, 0x13, 7},   {27, 0x24, 7},   {28, 0x18, 7},   {29, 0x02, 8},
    {30, 0x03, 8},   {31, 0x1A, 8},   {32, 0x1B, 8},   {33, 0x12, 8},   {34, 0x13, 8},   {35, 0x14, 8},
    {36, 0x15, 8},   {37, 0x16, 8},   {38, 0x17, 8},   {39, 0x28, 8},   {40, 0x29, 8},   {41, 0x2A, 8},
    {42, 0x2B, 8},   {43, 0x2C, 8},   {44, 0x2D, 8},   {45, 0x04, 8},   {46, 0x05, 8},   {47, 0x0A, 8},
    {48, 0x0B, 8},   {49, 0x52, 8},   {50, 0x53, 8},   {51, 0x54, 8},   {52, 0x55, 8},   {53, 0x24, 8},
    {54, 0x25, 8},   {55, 0x58, 8},   {56, 0x59, 8},   {57, 0x5A, 8},   {58, 0x5B, 8},   {59, 0x4A, 8},
    {60, 0x4B, 8},   {61, 0x32, 8},   {62, 0x33, 8},   {63, 0x34, 8},
    {64, 0x1B, 5},   {128, 0x12, 5},  {192, 0x17, 6},  {256, 0x37, 7},  {320, 0x36, 8},  {384, 0x37, 8},
    {448, 0x64, 8},  {512, 0x65, 8},  {576, 0x68, 8},  {640, 0x67, 8},  {704, 0xCC, 9},  {768, 0xCD, 9},
    {832, 0xD2, 9},  {896, 0xD3, 9},  {960, 0xD4, 9},  {1024, 0xD5, 9}, {1088, 0xD6, 9}, {1152, 0xD7, 9},
    {1216, 0xD8, 9}, {1280, 0xD9, 9}, {1344, 0xDA, 9}, {1408, 0xDB, 9}, {1472, 0x98, 9}, {1536, 0x99, 9},
    {1600, 0x9A, 9}, {1664, 0x18, 6}, {1728, 0x9B, 9},
};

constexpr TCodeWord kBlackCodes[] = {
    {0, 0x37, 10},   {1, 0x02, 3},    {2, 0x03, 2},    {3, 0x02, 2},    {4, 0x03, 3},    {5, 0x03, 4},
    {6, 0x02, 4},    {7, 0x03, 5},    {8, 0x05, 6},    {9, 0x04, 6},    {10, 0x04, 7},   {11, 0x05, 7},
    {12, 0x07, 7},   {13, 0x04, 8},   {14, 0x07, 8},   {15, 0x18, 9},   {16, 0x17, 10},  {17, 0x18, 10},
    {18, 0x08, 10},  {19, 0x67, 11},  {20, 0x68, 11},  {21, 0x6C, 11},  {22, 0x37, 11},  {23, 0x28, 11},
    {24, 0x17, 11},  {25, 0x18, 11},  {26, 0xCA, 12},  {27, 0xCB, 12},  {28, 0xCC, 12},  {29, 0xCD, 12},
    {30, 0x68, 12},  {31, 0x69, 12},  {32, 0x6A, 12},  {33, 0x6B, 12},  {34, 0xD2, 12},  {35, 0xD3, 12},
    {36, 0xD4, 12},  {37, 0xD5, 12},  {38, 0xD6, 12},  {39, 0xD7, 12},  {40, 0x6C, 12},  {41, 0x6D, 12},
    {42, 0xDA, 12},  {43, 0xDB, 12},  {44, 0x54, 12},  {45, 0x55, 12},  {46, 0x56, 12},  {47, 0x57, 12},
    {48, 0x64, 12},  {49, 0x65, 12},  {50, 0x52, 12},  {51, 0x53, 12},  {52, 0x24, 12},  {53, 0x37, 12},
    {54, 0x38, 12},  {55, 0x27, 12},  {56, 0x28, 12},  {57, 0x58, 12},  {58, 0x59, 12},  {59, 0x2B, 12},
    {60, 0x2C, 12},  {61, 0x5A, 12},  {62, 0x66, 12},  {63, 0x67, 12},
    {64, 0x0F, 10},  {128, 0xC8, 12}, {192, 0xC9, 12}, {256, 0x5B, 12}, {320, 0x33, 12}, {384, 0x34, 12},
    {448, 0x35, 12}, {512, 0x6C, 13}, {576, 0x6D, 13}, {640, 0x4A, 13}, {704, 0x4B, 13}, {768, 0x4C, 13},
    {832, 0x4D, 13}, {896, 0x72, 13}, {960, 0x73, 13}, {1024, 0x74, 13}, {1088, 0x75, 13}, {1152, 0x76, 13},
    {1216, 0x77, 13}, {1280, 0x52, 13}, {1344, 0x53, 13}, {1408, 0x54, 13}, {1472, 0x55, 13},
    {1536, 0x5A, 13}, {1600, 0x5B, 13}, {1664, 0x64, 13}, {1728, 0x65, 13},
};

// Make-up codes 1792 to 2560, the same for both colours.
constexpr TCodeWord kExtendedMakeUp[] = {
    {1792, 0x08, 11}, {1856, 0x0C, 11}, {1920, 0x0D, 11}, {1984, 0x12, 12}, {2048, 0x13, 12},
    {2112, 0x14, 12}, {2176, 0x15, 12}, {2240, 0x16, 12}, {2304, 0x17, 12}, {2368, 0x1C, 12},
    {2432, 0x1D, 12}, {2496, 0x1E, 12}, {2560, 0x1F, 12},
};

constexpr uint32_t kEOLCode = 0x001;  // 000000000001
constexpr int kEOLLen = 12;

// Two-dimensional mode codes (T.4 / T.6).
enum TMode : int8_t {
    mNone, mPass, mHoriz, mVL3, mVL2, mVL1, mV0, mVR1, mVR2, mVR3, mExt, mEOL, mZeros
};
struct TModeCode {
    TMode Mode;
    uint16_t Code;
    uint8_t Len;
};
constexpr TModeCode kModeCodes[] = {
    {mPass, 0x1, 4}, {mHoriz, 0x1, 3}, {mVL3, 0x02, 7}, {mVL2, 0x02, 6}, {mVL1, 0x2, 3}, {mV0, 0x1, 1},
    {mVR1, 0x3, 3},  {mVR2, 0x03, 6},  {mVR3, 0x03, 7}, {mExt, 0x0F, 10}, {mExt, 0x0F, 12}, {mEOL, 0x001, 12},
};

// Lookups on the next 13 bits (runs) and 12 bits (modes).
constexpr int kRunBits = 13;
constexpr int kModeBits = 12;
constexpr int16_t kNoCode = -1;
constexpr int16_t kEOL = -3;

struct TLookup {
    int16_t Value;  // run length, kEOL or kNoCode
    uint8_t Len;
};

struct TTables {
    std::array<TLookup, 1 << kRunBits> Run[2];  // [0] white, [1] black
    std::array<TModeCode, 1 << kModeBits> Mode;
    // For encoding: the terminating codes 0..63 and the make-up codes 64..2560 by run / 64.
    TCodeWord Term[2][64];
    TCodeWord MakeUp[2][41];

    TTables()
    {
        for (int colour = 0; colour < 2; ++colour) {
            Run[colour].fill({kNoCode, 0});
            auto add = [&](const TCodeWord& w) {
                const int shift = kRunBits - w.Len;
                for (int i = w.Code << shift; i < (w.Code + 1) << shift; ++i)
                    Run[colour][i] = {w.Run, w.Len};
                if (w.Run >= 64)
                    MakeUp[colour][w.Run / 64] = w;
                else if (w.Run >= 0)
                    Term[colour][w.Run] = w;
            };
            if (colour == 0)
                for (const auto& w : kWhiteCodes)
                    add(w);
            else
                for (const auto& w : kBlackCodes)
                    add(w);
            for (const auto& w : kExtendedMakeUp)
                add(w);
            add({kEOL, kEOLCode, kEOLLen});
        }
        Mode.fill({mNone, 0, 0});
        for (const auto& m : kModeCodes) {
            const int shift = kModeBits - m.Len;
            for (int i = m.Code << shift; i < (m.Code + 1) << shift; ++i)
                Mode[i] = m;
        }
        Mode[0] = {mZeros, 0, kModeBits};
    }
};

const TTables& Tables()
{
    static const TTables t;
    return t;
}

// Reverses the bits of every byte of a word.
inline uint64_t ReverseBytesBits(uint64_t v)
{
    v = ((v >> 1) & 0x5555555555555555ull) | ((v & 0x5555555555555555ull) << 1);
    v = ((v >> 2) & 0x3333333333333333ull) | ((v & 0x3333333333333333ull) << 2);
    v = ((v >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((v & 0x0F0F0F0F0F0F0F0Full) << 4);
    return v;
}

// ---------------------------------------------------------------------------
// Rows of bits, first pixel in the most significant bit.

inline int64_t RowBytes(int Width)
{
    return (int64_t(Width) + 7) / 8;
}

// The first position at or after From (below Width) whose bit is not Bit; Width if none.
// Bits past Width in the last byte are never looked at.
int FindDiff(const uint8_t* Line, int64_t From, int Width, int Bit)
{
    if (From >= Width)
        return Width;
    if (From < 0)
        From = 0;
    const uint8_t flip = Bit ? 0xFF : 0x00;
    int64_t byte = From >> 3;
    const int64_t bytes = RowBytes(Width);
    uint32_t v = static_cast<uint8_t>(Line[byte] ^ flip) & (0xFFu >> (From & 7));
    int64_t at;
    if (v) {
        at = byte * 8 + __builtin_clz(v) - 24;
    } else {
        ++byte;
        const uint64_t flip64 = Bit ? ~0ull : 0ull;
        at = int64_t(Width);
        for (; byte + 8 <= bytes; byte += 8) {
            uint64_t w;
            std::memcpy(&w, Line + byte, 8);
            w = __builtin_bswap64(w) ^ flip64;
            if (w) {
                at = byte * 8 + __builtin_clzll(w);
                break;
            }
        }
        if (at == Width)
            for (; byte < bytes; ++byte) {
                const uint32_t b = static_cast<uint8_t>(Line[byte] ^ flip);
                if (b) {
                    at = byte * 8 + __builtin_clz(b) - 24;
                    break;
                }
            }
    }
    return static_cast<int>(std::min<int64_t>(at, Width));
}

// The changing elements of a row: the places whose colour differs from the pixel before
// (white before the first), so even entries turn black and odd ones white. At[0, N)
// holds them and three entries of Width follow. The store only grows: a row has fewer
// changes than pixels, and reusing it costs nothing per row.
struct TChanges {
    std::vector<int> At;
    size_t N = 0;

    int* Begin(int Width)
    {
        if (At.size() < size_t(Width) + 4)
            At.resize(size_t(Width) + 4);
        N = 0;
        return At.data();
    }
    void Close(int Width) { At[N] = At[N + 1] = At[N + 2] = Width; }
};

void Changes(const uint8_t* Line, int Width, int WhiteBit, TChanges& Out)
{
    int* c = Out.Begin(Width);
    int bit = WhiteBit;
    for (int p = FindDiff(Line, 0, Width, bit); p < Width; p = FindDiff(Line, p, Width, bit)) {
        c[Out.N++] = p;
        bit ^= 1;
    }
    Out.Close(Width);
}

// b1 and b2 of T.4 over a changing-element list, for an a0 that never moves back.
class TRefCursor {
public:
    explicit TRefCursor(const TChanges& Changes) : FC(Changes.At.data()), FLast(Changes.N) {}

    // b1: the first change right of A0 (-1 before the row) to the colour opposite of
    // the current one (White true: a change to black); b2 the change after it.
    void Find(int64_t A0, bool White, int& B1, int& B2)
    {
        while (FI < FLast && FC[FI] <= A0)
            ++FI;
        size_t j = FI;
        if (((j & 1) == 0) != White)
            ++j;
        B1 = FC[j];
        B2 = FC[j + 1];
    }

private:
    const int* FC;
    size_t FLast;
    size_t FI = 0;
};

// Scratch lists per thread: rows decode and encode on many job threads at once.
TChanges& Scratch(int Which)
{
    thread_local TChanges lists[2];
    return lists[Which];
}

// ---------------------------------------------------------------------------
// Decoding

// Decoded rows: 1 bits white, 0 bits black.
constexpr int kWhiteBit = 1;
constexpr int kBlackBit = 0;

// The coded data as a bit string, read in 32-bit windows that never pass its end.
struct TBits {
    const uint8_t* Src;
    int64_t Len;   // bytes
    int64_t Bits;  // Len * 8
    bool Reverse;  // fill order 2

    TBits(const uint8_t* Source, int64_t SourceLength, int FillOrder)
        : Src(Source), Len(Source && SourceLength > 0 ? SourceLength : 0), Bits(Len * 8), Reverse(FillOrder == 2)
    {
    }

    // 32 bits from Pos, the first at the top; bits past the data are 0.
    [[gnu::always_inline]] uint32_t Peek(int64_t Pos) const
    {
        const int64_t byte = Pos >> 3;
        uint64_t v = 0;
        if (__builtin_expect(byte + 8 <= Len, 1)) {
            std::memcpy(&v, Src + byte, 8);
            if (Reverse)
                v = ReverseBytesBits(v);
            v = __builtin_bswap64(v);
        } else {
            const uint8_t* rev = Kxcoreutils::kxReverseBitsTable.v;
            for (int i = 0; i < 8 && byte + i < Len; ++i) {
                const uint8_t b = Src[byte + i];
                v |= uint64_t(Reverse ? rev[b] : b) << (56 - 8 * i);
            }
        }
        return static_cast<uint32_t>((v << (Pos & 7)) >> 32);
    }

    int64_t Left(int64_t Pos) const { return Bits - Pos; }

    // The position of the first 1 bit at or after Pos, or Bits when the rest is zeros.
    int64_t NextOne(int64_t Pos) const
    {
        while (Pos < Bits) {
            const uint32_t w = Peek(Pos);
            if (w) {
                const int64_t at = Pos + __builtin_clz(w);
                return at < Bits ? at : Bits;
            }
            Pos += 32 - 7;  // the window may hold fewer valid bits near a byte edge
        }
        return Bits;
    }
};

enum class TFound { Code, None, End };

// The run code (or EOL) of a colour at Pos. Zeros running into an EOL count as its fill;
// zeros running to the data's end end the data.
[[gnu::always_inline]] inline TFound FindRunCode(const TBits& B, int64_t& Pos, int Colour, TLookup& Out)
{
    if (B.Left(Pos) <= 0)
        return TFound::End;
    const uint32_t w = B.Peek(Pos);
    if ((w >> (32 - kEOLLen)) == 0) {
        // Twelve zeros or more: fill before an EOL, or nothing more.
        const int64_t one = B.NextOne(Pos);
        if (one >= B.Bits) {
            Pos = B.Bits;
            return TFound::End;
        }
        Pos = one;  // the caller consumes the final 1 bit through Out.Len
        Out = {kEOL, 1};
        return TFound::Code;
    }
    Out = Tables().Run[Colour][w >> (32 - kRunBits)];
    if (Out.Value == kNoCode)
        return TFound::None;
    if (Out.Len > B.Left(Pos))
        return TFound::End;
    return TFound::Code;
}

// The changing elements of the row being decoded, built left to right. A change at the
// place of the last one cancels it (a run of nothing); places past the row are left out.
class TChangeList {
public:
    TChangeList(TChanges& Store, int Width) : FStore(Store), FC(Store.Begin(Width)), FW(Width) {}

    void Flip(int64_t At)
    {
        if (At >= FW)
            return;
        size_t& n = FStore.N;
        if (n > 0 && FC[n - 1] == At)
            --n;
        else
            FC[n++] = static_cast<int>(At);
    }

    const TChanges& Done()
    {
        FStore.Close(FW);
        return FStore;
    }

private:
    TChanges& FStore;
    int* FC;
    int FW;
};

// The row from its changing elements: white, with every second span black. Each change
// toggles the colour from its place on: the places are marked in words of 64 pixels (first
// pixel in the top bit), and a running parity turns the marks into the colours. Bits past
// the row stay white.
void Render(uint8_t* Dest, const TChanges& Changes, int Width)
{
    thread_local std::vector<uint64_t> store;
    const size_t bytes = static_cast<size_t>(RowBytes(Width));
    const size_t nw = (bytes + 7) / 8;
    store.resize(nw);
    uint64_t* const words = store.data();
    uint64_t carry = 0;  // all ones while black runs on from the words before
    size_t k = 0;
    const auto putWord = [&](uint64_t Marks) {
        Marks ^= Marks >> 1;
        Marks ^= Marks >> 2;
        Marks ^= Marks >> 4;
        Marks ^= Marks >> 8;
        Marks ^= Marks >> 16;
        Marks ^= Marks >> 32;
        Marks ^= carry;
        carry = uint64_t(0) - (Marks & 1);
        words[k++] = ~Marks;  // 1 bits white
    };
    // The marks of a word gather in a register: the places rise and lie in [0, Width).
    const int* c = Changes.At.data();
    uint64_t marks = 0;
    for (size_t i = 0; i < Changes.N; ++i) {
        const size_t at = size_t(c[i]) >> 6;
        while (k < at) {
            putWord(marks);
            marks = 0;
        }
        marks ^= (uint64_t(1) << 63) >> (c[i] & 63);
    }
    while (k < nw) {
        putWord(marks);
        marks = 0;
    }
    if (const int used = Width & 63)
        words[nw - 1] |= ~uint64_t(0) >> used;
    for (size_t k = 0; k < nw; ++k) {
        const uint64_t v = __builtin_bswap64(words[k]);
        std::memcpy(Dest + 8 * k, &v, std::min<size_t>(8, bytes - 8 * k));
    }
}

// One-dimensional runs from a0 = 0; the row ends at Width, at an EOL after some code, or
// at the data's end (the colour then runs to the row's end; RanOut is set). Returns the
// position after the row.
int64_t Decode1D(TChangeList& Row, const TBits& B, int Width, int64_t Pos, bool& RanOut)
{
    int colour = 0;  // 0 white, 1 black
    int64_t a0 = 0;
    bool anyCode = false;
    bool makeUp = false;
    while (a0 < Width || makeUp) {
        TLookup c;
        const TFound f = FindRunCode(B, Pos, colour, c);
        if (f == TFound::None) {
            ++Pos;
            continue;
        }
        if (f == TFound::End || c.Value == kEOL) {
            if (f == TFound::Code)
                Pos += c.Len;
            if (f == TFound::Code && !anyCode)
                continue;  // EOLs before the row
            RanOut = RanOut || f == TFound::End;
            break;
        }
        Pos += c.Len;
        anyCode = true;
        a0 = std::min<int64_t>(a0 + c.Value, int64_t(Width) + 2560);
        makeUp = c.Value >= 64;
        if (!makeUp) {
            colour ^= 1;
            Row.Flip(a0);
        }
    }
    return Pos;
}

// The reference line's changing elements, and the last decoded row's kept per thread:
// a row's reference is almost always the row decoded just before, so its changes are
// taken from there when the bits match rather than found again.
struct TDecodeScratch {
    std::vector<uint8_t> LastBits;
    TChanges LastChanges;
    TChanges RefChanges;
    TChanges Row;
    int LastWidth = -1;
};

TDecodeScratch& DecodeScratch()
{
    thread_local TDecodeScratch s;
    return s;
}

}  // namespace

int64_t CCITTRowBufferSize(int Width)
{
    // At most 12 bits a pixel (horizontal mode with runs of one), plus an EOL and tag
    // bit, an EOFB and the pending bits.
    return Width <= 0 ? 16 : int64_t(Width) * 3 / 2 + 16;
}

int64_t _CCITTHuffmanGetLine(uint8_t* Dest, const uint8_t* Source, int64_t SourceLength, int Width,
                             int64_t BitPosition, int FillOrder, bool* RanOut)
{
    if (!Dest || Width <= 0)
        return BitPosition;
    const TBits b(Source, SourceLength, FillOrder);
    TChangeList row(DecodeScratch().Row, Width);
    bool ranOut = false;
    const int64_t pos = Decode1D(row, b, Width, std::clamp<int64_t>(BitPosition, 0, b.Bits), ranOut);
    Render(Dest, row.Done(), Width);
    if (RanOut)
        *RanOut = ranOut;
    return pos;
}

int64_t CCITTHuffmanGetLine(uint8_t* Dest, const uint8_t* Source, int64_t SourceLength, int Width, int FillOrder,
                            bool* RanOut)
{
    return (_CCITTHuffmanGetLine(Dest, Source, SourceLength, Width, 0, FillOrder, RanOut) + 7) / 8;
}

namespace {

// The mode codes by the next 12 bits, two bytes an entry, so that the table stays in the
// first-level cache beside the run tables.
struct TModeEntry {
    int8_t Mode;
    uint8_t Len;
};

const std::array<TModeEntry, 1 << kModeBits>& ModeEntries()
{
    static const auto table = [] {
        std::array<TModeEntry, 1 << kModeBits> t{};
        const TTables& tables = Tables();
        for (size_t i = 0; i < t.size(); ++i)
            t[i] = {tables.Mode[i].Mode, tables.Mode[i].Len};
        return t;
    }();
    return table;
}

// The two-dimensional codes of one row from Pos against the reference's changing elements,
// into Row (empty); returns the position after the row. The state lives in locals, the bit
// order is fixed at compile time, and the codes of a row away from the data's end take
// the short path.
template <bool Reverse>
int64_t Decode2D(const TBits& B, int64_t Pos, int Width, const TChanges& Ref, TChangeList& Row, TChanges& RowStore,
                 bool Group3, bool& RanOut)
{
    const uint8_t* const src = B.Src;
    const int64_t bytes = B.Len, bits = B.Bits;
    const auto& modes = ModeEntries();
    const TTables& t = Tables();
    // 32 bits from P, the first at the top; bits past the data are 0.
    const auto peek = [src, bytes, &B](int64_t P) __attribute__((always_inline)) -> uint32_t {
        const int64_t byte = P >> 3;
        if (__builtin_expect(byte + 8 <= bytes, 1)) {
            uint64_t v;
            std::memcpy(&v, src + byte, 8);
            if constexpr (Reverse)
                v = ReverseBytesBits(v);
            return static_cast<uint32_t>((__builtin_bswap64(v) << (P & 7)) >> 32);
        }
        return B.Peek(P);
    };
    // A run of one colour in horizontal mode: make-up codes up to a terminating code;
    // -1 when something else comes first, kDataEnd when the data ends first (then P is left
    // as it was).
    constexpr int64_t kDataEnd = -2;
    const auto readRun = [&peek, &t, bits](int64_t& P, int Colour) -> int64_t {
        int64_t run = 0, p = P;
        for (;;) {
            if (p >= bits)
                return kDataEnd;
            const uint32_t w = peek(p);
            if ((w >> (32 - kEOLLen)) == 0)
                return -1;  // fill before an EOL, or nothing more
            const TLookup c = t.Run[Colour][w >> (32 - kRunBits)];
            if (c.Value < 0)
                return -1;  // no code, or an EOL
            if (c.Len > bits - p)
                return kDataEnd;  // a code cut by the data's end
            p += c.Len;
            run += c.Value;
            if (c.Value < 64) {
                P = p;
                return run;
            }
        }
    };
    // The changing elements of the row: a change at the place of the last one cancels it,
    // places past the row are left out.
    int* const out = RowStore.At.data();
    size_t n = RowStore.N;
    const auto flip = [&](int64_t At) {
        if (At >= Width)
            return;
        if (n > 0 && out[n - 1] == At)
            --n;
        else
            out[n++] = static_cast<int>(At);
    };
    // b1 and b2: the first change of the reference right of a0 to the colour opposite
    // the current one, and the change after it. The reference's changes rise strictly and
    // end with Width, which is past every a0 looked for.
    const int* const rc = Ref.At.data();
    size_t ri = 0;
    const auto findB = [&](int64_t A0, bool White, int& B1, int& B2) {
        while (rc[ri] <= A0)
            ++ri;
        const size_t j = ri + ((((ri & 1) == 0) != White) ? 1 : 0);
        B1 = rc[j];
        B2 = rc[j + 1];
    };

    int64_t pos = Pos;
    int64_t a0 = -1;
    bool white = true;
    bool start = true;
    bool done = false;
    int b1, b2;
    while (a0 < Width && !done && pos < bits) {
        const uint32_t w = peek(pos);
        TModeEntry m = modes[w >> (32 - kModeBits)];
        const int64_t base = a0 > 0 ? a0 : 0;
        // A code cut by the data's end: the data ran out (no stray bits after it are decoded).
        if (__builtin_expect((pos >> 3) + 8 > bytes, 0) && m.Mode != mNone && m.Mode != mZeros &&
            m.Len > bits - pos) {
            pos = bits;
            break;
        }
        if (m.Mode >= mVL3 && m.Mode <= mVR3) {
            pos += m.Len;
            findB(a0, white, b1, b2);
            const int64_t a1 = std::clamp<int64_t>(int64_t(b1) + (m.Mode - mV0), base, Width);
            flip(a1);
            a0 = a1;
            white = !white;
            start = false;
            continue;
        }
        if (m.Mode == mHoriz) {
            pos += m.Len;
            const int c = white ? 0 : 1;
            const int64_t r1 = readRun(pos, c);
            const int64_t r2 = r1 < 0 ? -1 : readRun(pos, c ^ 1);
            const int64_t a1 = std::min<int64_t>(base + std::max<int64_t>(r1, 0), Width);
            const int64_t a2 = std::min<int64_t>(a1 + std::max<int64_t>(r2, 0), Width);
            flip(a1);
            flip(a2);
            a0 = a2;
            start = false;
            if (r1 == kDataEnd || r2 == kDataEnd) {
                pos = bits;
                break;
            }
            continue;
        }
        if (m.Mode == mPass) {
            pos += m.Len;
            findB(a0, white, b1, b2);
            a0 = std::max<int64_t>(b2, base);
            start = false;
            continue;
        }
        int64_t eolLen = kEOLLen;
        if (m.Mode == mNone || m.Mode == mZeros) {
            if (!Group3) {
                ++pos;  // undecodable: skip a bit
                continue;
            }
            // Fill: the zeros up to the next 1 bit, taken as an EOL.
            const int64_t one = B.NextOne(pos);
            if (one >= bits) {
                pos = bits;
                break;
            }
            eolLen = one + 1 - pos;
            m.Mode = mEOL;
        }
        if (m.Mode == mEOL) {
            if (!start || !Group3) {
                // Inside the row it belongs to the next row; in Group 4 it ends the
                // block. Either way it stays unread.
                done = true;
                continue;
            }
            pos += eolLen;
            if (pos >= bits)
                continue;
            if (B.Peek(pos) >> 31) {
                // Tag 1: a one-dimensional row (the row is still empty here).
                RowStore.N = n;
                pos = Decode1D(Row, B, Width, pos + 1, RanOut);
                n = RowStore.N;
                done = true;
            } else {
                ++pos;
            }
            continue;
        }
        if (m.Mode == mExt) {
            // Uncompressed mode: n zeros and a 1 are n white pixels and a black one
            // (n up to 4), five zeros and a 1 five white pixels; 6 to 10 zeros and a 1
            // leave the mode after n - 6 white pixels, the next bit giving the colour.
            pos += m.Len;
            a0 = base;
            start = false;
            auto paint = [&](int64_t From, int64_t Count, bool White) {
                if (Count > 0 && White != white) {
                    flip(From);
                    white = White;
                }
            };
            while (a0 < Width) {
                const int64_t one = B.NextOne(pos);
                const int64_t zeros = one - pos;
                if (one >= bits || zeros > 10)
                    break;
                if (zeros <= 5) {
                    paint(a0, zeros, true);
                    a0 += zeros;
                    pos = one + 1;
                    if (zeros < 5) {
                        paint(a0, 1, false);
                        ++a0;
                    }
                } else {
                    if (B.Left(one + 1) <= 0)
                        break;
                    paint(a0, zeros - 6, true);
                    a0 += zeros - 6;
                    const bool next = (B.Peek(one + 1) >> 31) == 0;
                    if (next != white) {
                        flip(a0);
                        white = next;
                    }
                    pos = one + 2;
                    break;
                }
            }
            a0 = std::min<int64_t>(a0, Width);
        }
    }
    // The data ended before the row did.
    if (!done && a0 < Width)
        RanOut = true;
    RowStore.N = n;
    return pos;
}

}  // namespace

int64_t CCITT3_2D_GetLine(uint8_t* Dest, const uint8_t* Source, int64_t SourceLength, int Width,
                          uint8_t* ReferenceLine, int64_t BitPosition, int FillOrder, bool Group3, bool* RanOut)
{
    if (!Dest || !ReferenceLine || Width <= 0)
        return BitPosition;
    const size_t rowBytes = static_cast<size_t>(RowBytes(Width));
    const TBits b(Source, SourceLength, FillOrder);
    int64_t pos = std::clamp<int64_t>(BitPosition, 0, b.Bits);
    TDecodeScratch& scratch = DecodeScratch();
    const TChanges* refChanges = &scratch.LastChanges;
    if (scratch.LastWidth != Width || std::memcmp(scratch.LastBits.data(), ReferenceLine, rowBytes) != 0) {
        Changes(ReferenceLine, Width, kWhiteBit, scratch.RefChanges);
        refChanges = &scratch.RefChanges;
    }
    TChangeList row(scratch.Row, Width);
    bool ranOut = false;
    pos = b.Reverse ? Decode2D<true>(b, pos, Width, *refChanges, row, scratch.Row, Group3, ranOut)
                    : Decode2D<false>(b, pos, Width, *refChanges, row, scratch.Row, Group3, ranOut);
    if (RanOut)
        *RanOut = ranOut;
    Render(Dest, row.Done(), Width);
    std::memcpy(ReferenceLine, Dest, rowBytes);
    // This row is the next one's reference.
    scratch.LastBits.assign(Dest, Dest + rowBytes);
    std::swap(scratch.LastChanges, scratch.Row);
    scratch.LastWidth = Width;
    return pos;
}

// ---------------------------------------------------------------------------
// Encoding

namespace {

// Encoded rows: 1 bits black.
constexpr int kEncWhite = 0;

// Bits appended most significant first and stored in the fill order.
class TBitSink {
public:
    TBitSink(uint8_t* Buffer, bool Reverse) : FBuf(Buffer), FReverse(Reverse) {}

    // Continues after the Count pending bits of Partial (stored in the fill order).
    void Resume(uint8_t Partial, int Count)
    {
        const uint8_t p = FReverse ? Kxcoreutils::kxReverseBitsTable.v[Partial] : Partial;
        FAcc = p >> (8 - Count);
        FN = Count;
    }

    void Put(uint32_t Code, int Len)
    {
        FAcc = (FAcc << Len) | Code;
        FN += Len;
        while (FN >= 8) {
            FN -= 8;
            Store(static_cast<uint8_t>(FAcc >> FN));
        }
    }

    void PutRun(int Colour, int64_t Run)
    {
        const TTables& t = Tables();
        while (Run >= 64) {
            const int64_t m = std::min<int64_t>(Run, 2560) / 64;
            const TCodeWord& w = t.MakeUp[Colour][m];
            Put(w.Code, w.Len);
            Run -= m * 64;
        }
        const TCodeWord& w = t.Term[Colour][Run];
        Put(w.Code, w.Len);
    }

    // Zero bits up to a byte boundary.
    void Pad()
    {
        if (FN > 0)
            Put(0, 8 - FN);
    }

    int64_t Bytes() const { return FBytes; }
    int Pending() const { return FN; }
    // The pending bits as a byte in the fill order, zeros after them.
    uint8_t PartialByte() const
    {
        const uint8_t p = FN ? static_cast<uint8_t>(FAcc << (8 - FN)) : 0;
        return FReverse ? Kxcoreutils::kxReverseBitsTable.v[p] : p;
    }

private:
    void Store(uint8_t B) { FBuf[FBytes++] = FReverse ? Kxcoreutils::kxReverseBitsTable.v[B] : B; }

    uint8_t* FBuf;
    bool FReverse;
    uint64_t FAcc = 0;
    int FN = 0;
    int64_t FBytes = 0;
};

void PutRow1D(TBitSink& S, const uint8_t* Row, int Width)
{
    int64_t a = 0;
    int colour = 0;
    while (a < Width) {
        const int b = FindDiff(Row, a, Width, colour);
        S.PutRun(colour, b - a);
        a = b;
        colour ^= 1;
    }
}

// T.4 two-dimensional coding of Row against Ref (both 1 bits black).
void PutRow2D(TBitSink& S, const uint8_t* Row, const uint8_t* Ref, int Width)
{
    TChanges& rowChanges = Scratch(0);
    TChanges& refChanges = Scratch(1);
    Changes(Row, Width, kEncWhite, rowChanges);
    Changes(Ref, Width, kEncWhite, refChanges);
    TRefCursor ref(refChanges);
    const int* ca = rowChanges.At.data();
    size_t ia = 0;
    const size_t lastA = rowChanges.N;
    bool white = true;
    int64_t a0 = -1;
    while (a0 < Width) {
        while (ia < lastA && ca[ia] <= a0)
            ++ia;
        const int a1 = ca[ia];
        int b1, b2;
        ref.Find(a0, white, b1, b2);
        if (b2 < a1) {
            S.Put(0x1, 4);  // pass
            a0 = b2;
            continue;
        }
        const int d = a1 - b1;
        if (d >= -3 && d <= 3) {
            const TModeCode& m = kModeCodes[mV0 - mPass + d];
            S.Put(m.Code, m.Len);
            a0 = a1;
            white = !white;
            continue;
        }
        const int a2 = ca[ia + 1];
        const int colour = white ? 0 : 1;
        S.Put(0x1, 3);  // horizontal
        S.PutRun(colour, a1 - std::max<int64_t>(a0, 0));
        S.PutRun(colour ^ 1, a2 - a1);
        a0 = a2;
    }
}

// Runs one encoder call: the pending bits, Code's output, then whole bytes to the
// stream and the rest kept.
template <class F>
void Encode(int Width, TStream* Stream, uint8_t& PartialByte, int& BitCount, std::atomic<bool>& Aborting,
            int FillOrder, bool Finish, F&& Code)
{
    std::vector<uint8_t> buf(static_cast<size_t>(CCITTRowBufferSize(Width)));
    TBitSink s(buf.data(), FillOrder == 2);
    s.Resume(PartialByte, std::clamp(BitCount, 0, 7));
    Code(s);
    if (Finish)
        s.Pad();
    // After a short write nothing more goes out: the data is broken already.
    if (s.Bytes() > 0 && Stream && !Aborting)
        Kxcoreutils::SafeStreamWrite(Stream, Aborting, buf.data(), s.Bytes());
    PartialByte = s.PartialByte();
    BitCount = s.Pending();
}

size_t RefBytes(int Width)
{
    return static_cast<size_t>((int64_t(Width) + 31) / 32 * 4);
}

}  // namespace

void _CCITTHuffmanPutLine(const uint8_t* Row, int Width, uint8_t* Buffer, int64_t& BitCount, int FillOrder)
{
    if (!Row || !Buffer || Width <= 0)
        return;
    TBitSink s(Buffer + BitCount / 8, FillOrder == 2);
    const int part = static_cast<int>(BitCount & 7);
    s.Resume(Buffer[BitCount / 8], part);
    PutRow1D(s, Row, Width);
    if (s.Pending() > 0)
        Buffer[BitCount / 8 + s.Bytes()] = s.PartialByte();
    BitCount = BitCount / 8 * 8 + s.Bytes() * 8 + s.Pending();
}

void CCITTHuffmanPutLine(const uint8_t* Row, int Width, TStream* Stream, std::atomic<bool>& Aborting,
                         int FillOrder)
{
    if (!Row || Width <= 0)
        return;
    uint8_t partial = 0;
    int count = 0;
    Encode(Width, Stream, partial, count, Aborting, FillOrder, true,
           [&](TBitSink& s) { PutRow1D(s, Row, Width); });
}

void CCITTHuffmanPutLineG3(const uint8_t* Row, int Width, TStream* Stream, uint8_t& PartialByte, int& BitCount,
                           std::atomic<bool>& Aborting, int FillOrder)
{
    if (Width <= 0)
        return;
    Encode(Width, Stream, PartialByte, BitCount, Aborting, FillOrder, !Row, [&](TBitSink& s) {
        if (Row) {
            s.Put(kEOLCode, kEOLLen);
            PutRow1D(s, Row, Width);
        }
    });
}

void CCITTHuffmanPutLineG32D(const uint8_t* Row, int Width, TStream* Stream, uint8_t& PartialByte, int& BitCount,
                             std::vector<uint8_t>& ReferenceLine, std::atomic<bool>& Aborting, int FillOrder)
{
    if (Width <= 0)
        return;
    const size_t rowBytes = static_cast<size_t>(RowBytes(Width));
    Encode(Width, Stream, PartialByte, BitCount, Aborting, FillOrder, !Row, [&](TBitSink& s) {
        s.Put(kEOLCode, kEOLLen);
        if (!Row)
            return;
        if (ReferenceLine.size() < rowBytes) {
            s.Put(1, 1);
            PutRow1D(s, Row, Width);
            ReferenceLine.assign(RefBytes(Width), 0);
        } else {
            s.Put(0, 1);
            PutRow2D(s, Row, ReferenceLine.data(), Width);
        }
        std::memcpy(ReferenceLine.data(), Row, rowBytes);
    });
    if (!Row)
        std::vector<uint8_t>().swap(ReferenceLine);
}

void CCITTHuffmanPutLineG4(const uint8_t* Row, int Width, TStream* Stream, uint8_t& PartialByte, int& BitCount,
                           std::vector<uint8_t>& ReferenceLine, std::atomic<bool>& Aborting, int FillOrder)
{
    if (Width <= 0)
        return;
    const size_t rowBytes = static_cast<size_t>(RowBytes(Width));
    Encode(Width, Stream, PartialByte, BitCount, Aborting, FillOrder, !Row, [&](TBitSink& s) {
        if (!Row) {
            s.Put(kEOLCode, kEOLLen);  // EOFB
            s.Put(kEOLCode, kEOLLen);
            return;
        }
        if (ReferenceLine.size() < rowBytes)
            ReferenceLine.assign(RefBytes(Width), 0);
        PutRow2D(s, Row, ReferenceLine.data(), Width);
        std::memcpy(ReferenceLine.data(), Row, rowBytes);
    });
    if (!Row)
        std::vector<uint8_t>().swap(ReferenceLine);
}

}  // namespace Tifccitt
