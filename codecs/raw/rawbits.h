// What the unpacking routines share: a read-ahead byte source over the state's stream, the
// bit reader, the Huffman tree store and its builders, the tone curve, the one placement
// routine every sample goes through, and progress.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/raw/rawstate.h"

namespace Kxraw {

// Bytes of the state's stream through a block buffer. The logical position runs on past
// the end of the stream; bytes there read as zero and are counted. Sync puts the stream
// where a byte-at-a-time reader would have left it.
class TRawInput {
public:
    explicit TRawInput(TCameraRAWState& S);
    ~TRawInput() { Sync(); }
    TRawInput(const TRawInput&) = delete;
    TRawInput& operator=(const TRawInput&) = delete;

    [[gnu::always_inline]] uint8_t Byte()
    {
        if (FNext < FEnd)
            return *FNext++;
        return Refill();
    }
    // Count bytes into Buffer (zeros past the end).
    void Read(void* Buffer, int64_t Count);
    // The next Count bytes in place, taken as Read takes them; nullptr (nothing taken) when
    // they are not all inside the stream or not held in one block: then Read them.
    const uint8_t* Span(int64_t Count);
    uint16_t Get2();  // in the state's byte order
    uint32_t Get4();
    int64_t Tell() const { return FBase + (FNext - FBuf.get()); }
    // The bytes held from the position on, for a reader that takes several at once: Held()
    // of them at Next(); Take moves the position to P inside them.
    const uint8_t* Next() const { return FNext; }
    int64_t Held() const { return FEnd - FNext; }
    void Take(const uint8_t* P) { FNext += P - FNext; }
    void Seek(int64_t Pos);
    void Skip(int64_t Count) { Seek(Tell() + Count); }
    int64_t Size() const { return FSize; }
    // Bytes read from beyond the end so far.
    int64_t PastEnd() const { return FPastEnd; }
    void ForgetPastEnd() { FPastEnd = 0; }
    // True when the data ran out: more than 8 bytes were needed beyond the end (the bit
    // reader's look-ahead takes at most 4).
    bool Short() const { return FPastEnd > kSlack; }
    // Marks the state when the data ran out.
    void Finish();
    void Sync();

    static constexpr int64_t kSlack = 8;

private:
    [[gnu::noinline]] uint8_t Refill();

    TCameraRAWState& S;
    std::unique_ptr<uint8_t[]> FBuf;
    uint8_t* FNext = nullptr;
    uint8_t* FEnd = nullptr;
    int64_t FBase = 0;  // logical position of FBuf[0]
    int64_t FSize = 0;
    int64_t FPastEnd = 0;
};

// The byte-at-a-time refill of a bit buffer to 25 or more valid bits, the byte after an
// 0xFF dropped with ZeroAfterFF. A fill takes at most four bytes and the four dropped after
// 0xFF bytes: taken in place when the input holds them.
template <class TBuf> [[gnu::always_inline]] inline void RawFillBytes(TRawInput& In, TBuf& Buf, int32_t& Bits,
                                                                      bool ZeroAfterFF)
{
    if (In.Held() >= 8) {
        const uint8_t* p = In.Next();
        while (Bits < 25) {
            const uint32_t c = *p++;
            Buf = Buf << 8 | c;
            if (ZeroAfterFF && c == 0xFF)
                ++p;
            Bits += 8;
        }
        In.Take(p);
        return;
    }
    while (Bits < 25) {
        const uint32_t c = In.Byte();
        Buf = Buf << 8 | c;
        if (ZeroAfterFF && c == 0xFF)
            In.Byte();
        Bits += 8;
    }
}

// The bit reader: a 32-bit buffer kept at 25 or more valid bits, refilled a byte at a time
// (the byte after an 0xFF dropped with ZeroAfterFF).
class TBitReader {
public:
    TBitReader(TCameraRAWState& S, TRawInput& In)
        : S(S), In(In), FBuf(S.BitBuf), FBits(S.VBits), FZeroAfterFF(S.ZeroAfterFF != 0)
    {
    }
    ~TBitReader() { Save(); }
    TBitReader(const TBitReader&) = delete;
    TBitReader& operator=(const TBitReader&) = delete;

    // n bits (n from 1 to 25); 0 gives 0; -1 empties the buffer.
    [[gnu::always_inline]] uint32_t Get(int n)
    {
        if (n == 0)
            return 0;
        uint32_t r = 0;
        if (n < 0) {
            FBuf = 0;
            FBits = 0;
        } else {
            r = FBits > 0 ? (FBuf << (32 - FBits) >> (32 - n)) : 0;
            FBits -= n;
        }
        Fill();
        return r;
    }
    void Save()
    {
        S.BitBuf = FBuf;
        S.VBits = FBits;
    }

private:
    [[gnu::always_inline]] void Fill()
    {
        if (FBits >= 25)
            return;
        RawFillBytes(In, FBuf, FBits, FZeroAfterFF);
    }

    TCameraRAWState& S;
    TRawInput& In;
    uint32_t FBuf;
    int32_t FBits;
    bool FZeroAfterFF;  // set before the reader is made, for its whole life
};

// A bit reader holding up to 63 bits, for the coded routines' inner loops. It takes the
// bytes TBitReader takes, in the same order, with 0xFF handled alike, but up to seven at a
// time when none of the next eight is 0xFF; it may only run ahead of the byte-at-a-time
// reader by bytes inside the stream. Save gives the bytes read ahead back, so that the
// state's buffer, its count and the stream are those the byte-at-a-time reader leaves.
class TRawWideBits {
public:
    // Takes over the state's reader (0 to 32 valid bits).
    TRawWideBits(TCameraRAWState& S, TRawInput& In)
        : S(S), In(In), FBuf(S.BitBuf), FBits(std::clamp<int32_t>(S.VBits, 0, 32)), FZeroAfterFF(S.ZeroAfterFF != 0)
    {
    }
    ~TRawWideBits() { Save(); }
    TRawWideBits(const TRawWideBits&) = delete;
    TRawWideBits& operator=(const TRawWideBits&) = delete;

    // The next K bits without taking them; K at most the bits held (25 or more after Fill).
    [[gnu::always_inline]] uint32_t Peek(int K) const
    {
        return static_cast<uint32_t>(FBuf >> (FBits - K)) & ((1u << K) - 1);
    }
    [[gnu::always_inline]] void Skip(int N) { FBits -= N; }
    // N bits (0 to 25) of the 25 or more held; then filled again.
    uint32_t Get(int N)
    {
        const uint32_t r = N > 0 ? Peek(N) : 0;
        FBits -= N > 0 ? N : 0;
        Fill();
        return r;
    }
    // 25 or more bits held, as the byte-at-a-time reader keeps after every read.
    [[gnu::always_inline]] void Fill()
    {
        if (FBits < 25)
            Refill();
    }
    int Held() const { return FBits; }
    void Save();

private:
    [[gnu::always_inline]] void Refill()
    {
        if (In.Held() >= 8) {
            uint64_t w;
            std::memcpy(&w, In.Next(), 8);
            w = __builtin_bswap64(w);
            // No 0xFF among the eight: (~w) has no zero byte.
            const uint64_t inv = ~w;
            if (!FZeroAfterFF || ((inv - 0x0101010101010101ull) & w & 0x8080808080808080ull) == 0) {
                const int t = (63 - FBits) >> 3;  // 4 to 7 bytes
                FBuf = FBuf << (8 * t) | w >> (64 - 8 * t);
                FBits += 8 * t;
                In.Take(In.Next() + t);
                return;
            }
        }
        ByteFill();
    }
    [[gnu::noinline]] void ByteFill();

    TCameraRAWState& S;
    TRawInput& In;
    uint64_t FBuf;  // valid bits are the low FBits, the bytes read are shifted in at the bottom
    int32_t FBits;
    bool FZeroAfterFF;
};

// The signed difference of an n-bit code (the JPEG extension rule).
inline int32_t RawExtend(uint32_t d, int n)
{
    if (n <= 0)
        return 0;
    if ((d & (1u << (n - 1))) == 0)
        return static_cast<int32_t>(d) - static_cast<int32_t>((1u << n) - 1);
    return static_cast<int32_t>(d);
}

// ---- Huffman tree store ----

// Empties the node store.
void RawClearDecoders(TCameraRAWState& S);
// Builds one tree from a table in the JPEG layout (16 code-length counts, then the leaf
// values) of Len bytes; bytes beyond Len read as 0. Returns the root and sets Used to the
// bytes the table took. More than 2048 nodes raise ": decoder table overflow".
int32_t RawMakeDecoder(TCameraRAWState& S, const uint8_t* Source, size_t Len, size_t* Used = nullptr);
// Builds one tree from (code length, value) pairs; pairs beyond Count read as (0, 0).
int32_t RawMakeDecoderPairs(TCameraRAWState& S, const int* Pairs, int Count);
// Builds the 18 token trees of the Kodak RADC coder into S.TokenRoots.
void RawMakeRadcTrees(TCameraRAWState& S);
// The Canon compressed coder's table sources (Set 0..2; Second 0 the first tree, 1 the
// second) and the Nikon compressed coder's, in the JPEG layout.
const uint8_t* RawCanonTable(int Set, int Second, size_t* Len);
const uint8_t* RawNikonTable(size_t* Len);
// Takes a fresh node from the store.
int32_t RawNewNode(TCameraRAWState& S);

// Walks a tree a bit at a time to its leaf.
inline int32_t RawDecode(const TCameraRAWState& S, TBitReader& Bits, int32_t Root)
{
    int32_t n = Root;
    while (n >= 0 && S.Nodes[n].Branch[0] >= 0)
        n = S.Nodes[n].Branch[Bits.Get(1)];
    return n >= 0 ? S.Nodes[n].Leaf : 0;
}

// A leaf and the difference in the bits after its code (as many as Rule gives for the leaf,
// extended as signed), for every value of the next kBits bits: where code and bits fit in
// them, both in one step. Leaf, difference and the bits taken are those of walking the tree
// a bit at a time and reading the bits then; a missing tree gives a leaf of 0 and takes no
// bits for the code.
struct TRawCode {
    int32_t Leaf;
    int32_t Diff;
};

template <class TRule> class TRawCodeTable {
public:
    static constexpr int kBits = 12;
    TRawCodeTable(const TCameraRAWState& S, int32_t Root) : FRoot(Root)
    {
        for (uint32_t code = 0; code < (1u << kBits); ++code) {
            TEntry& e = FTable[code];
            e = TEntry{0, 0, 0};
            int32_t n = Root;
            int len = 0;
            while (len < kBits && n >= 0 && S.Nodes[n].Branch[0] >= 0) {
                n = S.Nodes[n].Branch[(code >> (kBits - 1 - len)) & 1];
                ++len;
            }
            if (Root < 0 || (n >= 0 && S.Nodes[n].Branch[0] >= 0))
                continue;  // walked from the root
            const int32_t leaf = n >= 0 ? S.Nodes[n].Leaf : 0;
            const int bits = TRule::Bits(leaf);
            e.Leaf = static_cast<uint8_t>(leaf);
            if (leaf != e.Leaf)
                continue;  // not a byte: walked from the root
            if (len + bits > kBits) {
                e.Len = static_cast<uint8_t>(kCodeOnly | len);
                continue;
            }
            const uint32_t d = (code >> (kBits - len - bits)) & ((1u << bits) - 1);
            e.Diff = static_cast<int16_t>(RawExtend(d, bits));
            e.Len = static_cast<uint8_t>(len + bits);
        }
    }
    // Needs kBits bits held; a step beyond the table leaves 25 or more held.
    [[gnu::always_inline]] TRawCode Decode(const TCameraRAWState& S, TRawWideBits& Bits) const
    {
        const TEntry e = FTable[Bits.Peek(kBits)];
        if (static_cast<uint8_t>(e.Len - 1) < kBits) [[likely]] {
            Bits.Skip(e.Len);
            return TRawCode{e.Leaf, e.Diff};
        }
        return Slow(S, Bits, e);
    }

private:
    static constexpr uint8_t kCodeOnly = 0x80;
    struct TEntry {
        int16_t Diff;
        uint8_t Len;   // bits taken; kCodeOnly | the code's length when only the code fits; 0 to walk
        uint8_t Leaf;
    };
    [[gnu::noinline]] TRawCode Slow(const TCameraRAWState& S, TRawWideBits& Bits, TEntry E) const
    {
        int32_t leaf;
        if (E.Len & kCodeOnly) {
            Bits.Skip(E.Len & ~kCodeOnly);
            leaf = E.Leaf;
        } else {
            int32_t n = FRoot;
            while (n >= 0 && S.Nodes[n].Branch[0] >= 0)
                n = S.Nodes[n].Branch[Bits.Get(1)];
            leaf = n >= 0 ? S.Nodes[n].Leaf : 0;
        }
        Bits.Fill();
        const int bits = TRule::Bits(leaf);
        return TRawCode{leaf, RawExtend(Bits.Get(bits), bits)};
    }

    int32_t FRoot;
    TEntry FTable[1 << kBits];
};

// Lossless JPEG and Nikon: the leaf is the difference's length, above 16 read as 16.
struct TRawLengthLeaf {
    static int Bits(int32_t Leaf) { return std::clamp<int32_t>(Leaf, 0, 16); }
};
// Canon: the low four bits of the leaf; none after 0xFF (a skip).
struct TRawCanonLeaf {
    static int Bits(int32_t Leaf) { return Leaf == 0xFF ? 0 : Leaf & 15; }
};

// ---- tone curve, placement, progress ----

// The 4096-entry tone curve (Kodak tag 2317 or the state's curve position); the stream is
// left at DataOffset.
std::vector<uint16_t> RawToneCurve(TCameraRAWState& S);

// The one place a sample goes into the image array: visible (Row, Col), colour from the
// filter pattern, half size through Shrink.
inline void RawPut(TCameraRAWState& S, int64_t Row, int64_t Col, uint32_t Value)
{
    if (static_cast<uint64_t>(Row) >= static_cast<uint64_t>(static_cast<uint32_t>(S.Height)) ||
        static_cast<uint64_t>(Col) >= static_cast<uint64_t>(static_cast<uint32_t>(S.Width)))
        return;
    const int r = static_cast<int>(Row), c = static_cast<int>(Col);
    S.Image[static_cast<size_t>(r >> S.Shrink) * static_cast<size_t>(S.IWidth) + static_cast<size_t>(c >> S.Shrink)]
           [FC(S, r, c)] = static_cast<uint16_t>(Value);
}

// The placement rule for one visible row at a time: the row test made once, the column
// tested per sample, the colours of the row's two phases looked up once.
class TRawRowPut {
public:
    TRawRowPut(TCameraRAWState& S, int64_t Row)
        : FWidth(static_cast<uint32_t>(S.Width)), FShrink(S.Shrink)
    {
        if (static_cast<uint64_t>(Row) < static_cast<uint64_t>(static_cast<uint32_t>(S.Height))) {
            const int r = static_cast<int>(Row);
            FPixels = S.Image.data() + static_cast<size_t>(r >> S.Shrink) * static_cast<size_t>(S.IWidth);
            FColor[0] = FC(S, r, 0);
            FColor[1] = FC(S, r, 1);
        }
    }
    [[gnu::always_inline]] void Put(int64_t Col, uint32_t Value)
    {
        if (FPixels && static_cast<uint64_t>(Col) < FWidth)
            FPixels[Col >> FShrink][static_cast<size_t>(FColor[Col & 1])] = static_cast<uint16_t>(Value);
    }
    // The samples of columns First .. Last - 1 from Value(col), without a test per sample:
    // the columns outside 0 .. Width - 1 are left out as Put leaves them.
    template <class TValue> [[gnu::always_inline]] void PutRange(int64_t First, int64_t Last, TValue Value)
    {
        if (!FPixels)
            return;
        const int64_t n = std::min<int64_t>(Last, static_cast<int64_t>(FWidth));
        int64_t col = std::max<int64_t>(First, 0);
        const size_t c0 = static_cast<size_t>(FColor[0]), c1 = static_cast<size_t>(FColor[1]);
        if (FShrink) {
            for (; col < n; ++col)
                FPixels[col >> 1][col & 1 ? c1 : c0] = static_cast<uint16_t>(Value(col));
            return;
        }
        if (col < n && (col & 1)) {
            FPixels[col][c1] = static_cast<uint16_t>(Value(col));
            ++col;
        }
        for (; col + 1 < n; col += 2) {
            FPixels[col][c0] = static_cast<uint16_t>(Value(col));
            FPixels[col + 1][c1] = static_cast<uint16_t>(Value(col + 1));
        }
        if (col < n)
            FPixels[col][c0] = static_cast<uint16_t>(Value(col));
    }
    template <class TValue> [[gnu::always_inline]] void PutRow(int64_t Count, TValue Value)
    {
        PutRange(0, Count, Value);
    }

private:
    TRawPixel* FPixels = nullptr;
    uint64_t FWidth;
    int FShrink;
    int FColor[2] = {};
};

// The same with the channel given (images without a mosaic).
inline void RawPutChannel(TCameraRAWState& S, int64_t Row, int64_t Col, int Channel, uint32_t Value)
{
    if (static_cast<uint64_t>(Row) >= static_cast<uint64_t>(static_cast<uint32_t>(S.Height)) ||
        static_cast<uint64_t>(Col) >= static_cast<uint64_t>(static_cast<uint32_t>(S.Width)))
        return;
    const int r = static_cast<int>(Row), c = static_cast<int>(Col);
    S.Image[static_cast<size_t>(r >> S.Shrink) * static_cast<size_t>(S.IWidth) + static_cast<size_t>(c >> S.Shrink)]
           [Channel & 3] = static_cast<uint16_t>(Value);
}

// Checks the image array against the geometry before a routine stores anything; false
// (and LoadFailed) when they disagree.
bool RawGeometryOk(TCameraRAWState& S);

// Sets the progress factor for Rows rows.
inline void RawProgressRows(TCameraRAWState& S, int64_t Rows)
{
    S.Progress.Per = Rows > 0 ? 100.0 / static_cast<double>(Rows) / 2.0 : 0.0;
}
inline void RawProgress(TCameraRAWState& S, int64_t Row) { S.Progress.Report(Row); }

// Black from the summed samples right of the visible columns: Sum / ((RawWidth - Width) x
// Height), when some were summed.
void RawBlackFromSum(TCameraRAWState& S, int64_t Sum, int64_t Columns);

}  // namespace Kxraw
