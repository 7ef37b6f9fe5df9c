// TIFF page edits without decoding pixels: pages deleted, one page extracted as a file of
// its own, the pages of one file inserted into another. Each page is copied as its IFD
// with the data its entries and strips point to, the offsets rewritten for the new file.
#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_set>
#include <vector>

#include "codecs/tiff/tiffcodes.h"
#include "codecs/tiff/tiff.h"
#include "codecs/tiff/tifftags.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace Tiffilt {

namespace {

// An edit whose result would grow past its inputs by more than this (pages sharing their
// data, byte counts reaching past the end) is refused.
constexpr int64_t kGrowth = 1 << 20;

// Entries whose values point into the file: inside a copied sub-IFD they are dropped, as
// nothing they point to goes along.
bool Pointer(uint16_t Tag)
{
    switch (Tag) {
    case tgStripOffsets:
    case tgTileOffsets:
    case tgJPEGInterchangeFormat:
    case tgExifIFD:
    case tgGPSIFD: return true;
    default: return false;
    }
}

// Entries pointing at data the copies do not carry: dropped, never left pointing at
// unrelated bytes.
bool Dropped(uint16_t Tag)
{
    switch (Tag) {
    case tgFreeOffsets:
    case tgFreeByteCounts:
    case tgSubIFDs:
    case tgJPEGQTables:
    case tgJPEGDCTables:
    case tgJPEGACTables:
    case tgInteropIFD: return true;
    default: return false;
    }
}

struct TFailed {};

// A file being read: bounded reads, values in its byte order.
struct TSource {
    TStream* S = nullptr;
    int64_t Size = 0;
    bool Intel = true;

    bool Inside(int64_t Pos, int64_t N) const { return Pos >= 0 && N >= 0 && Pos <= Size && N <= Size - Pos; }
    bool Read(int64_t Pos, void* B, int64_t N) const
    {
        if (!Inside(Pos, N))
            return false;
        if (N == 0)
            return true;
        S->SetPosition(Pos);
        return S->Read(B, N) == N;
    }
    uint32_t Get16(const uint8_t* P) const { return Intel ? uint32_t(P[0] | P[1] << 8) : uint32_t(P[0] << 8 | P[1]); }
    uint32_t Get32(const uint8_t* P) const
    {
        return Intel ? uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24
                     : uint32_t(P[0]) << 24 | uint32_t(P[1]) << 16 | uint32_t(P[2]) << 8 | uint32_t(P[3]);
    }
    void Put16(uint8_t* P, uint32_t V) const
    {
        if (Intel) {
            P[0] = uint8_t(V);
            P[1] = uint8_t(V >> 8);
        } else {
            P[0] = uint8_t(V >> 8);
            P[1] = uint8_t(V);
        }
    }
    void Put32(uint8_t* P, uint32_t V) const
    {
        for (int k = 0; k < 4; ++k)
            P[k] = uint8_t(V >> (Intel ? 8 * k : 24 - 8 * k));
    }
};

// Reads the header at Pos: the byte order and the first IFD offset; false for no TIFF.
bool ReadHeader(TSource& Src, int64_t Pos, uint32_t& First)
{
    uint8_t h[8];
    if (!Src.Read(Pos, h, 8))
        return false;
    if (h[0] == 'I' && h[1] == 'I')
        Src.Intel = true;
    else if (h[0] == 'M' && h[1] == 'M')
        Src.Intel = false;
    else
        return false;
    First = Src.Get32(h + 4);
    return true;
}

// The IFDs of the chain from First whose directory and link lie inside the stream. A zero
// link, a link outside the stream or to an IFD already seen ends it.
std::vector<uint32_t> WalkChain(const TSource& Src, uint32_t First)
{
    std::vector<uint32_t> pages;
    std::unordered_set<uint32_t> seen;
    for (uint32_t at = First; at != 0 && seen.insert(at).second;) {
        uint8_t b[4];
        if (!Src.Read(at, b, 2))
            break;
        const int64_t link = int64_t(at) + 2 + int64_t(Src.Get16(b)) * 12;
        if (!Src.Read(link, b, 4))
            break;
        pages.push_back(at);
        at = Src.Get32(b);
    }
    return pages;
}

struct TEditEntry {
    uint16_t Tag = 0;
    uint16_t Type = 0;
    uint32_t Count = 0;
    uint8_t Value[4] = {};  // in file order

    // Unknown types count one byte a value; IFD pointers (13) four.
    int64_t Bytes() const { return int64_t(Count) * (Type == 13 ? 4 : TIFFTypeSize(Type)); }
};

// The new file, built in memory: position 0 is Base in the stream it goes to.
class TOutput {
public:
    // Expected: about the size the new file will have, reserved up front.
    TOutput(int64_t Base, int64_t Limit, int64_t Expected) : FBase(Base), FLimit(Limit)
    {
        if (Expected > 0 && Limit > 0)
            FData.reserve(static_cast<size_t>(std::min(Expected, Limit)));
    }

    int64_t Size() const { return static_cast<int64_t>(FData.size()); }
    // Where the next byte goes, as written into offsets.
    uint32_t Offset() const { return static_cast<uint32_t>(FBase + Size()); }
    void Grow(int64_t N)
    {
        if (Size() + N > FLimit || FBase + Size() + N > kTIFFMaxOffset)
            throw TFailed{};
    }
    void Put(const void* P, int64_t N)
    {
        if (N <= 0)
            return;
        Grow(N);
        const auto* b = static_cast<const uint8_t*>(P);
        FData.insert(FData.end(), b, b + N);
    }
    // N zero bytes: the space of data that are not there.
    void Reserve(int64_t N)
    {
        Grow(N);
        FData.resize(FData.size() + static_cast<size_t>(N), 0);
    }
    void PadEven()
    {
        if ((FBase + Size()) & 1)
            Reserve(1);
    }
    uint8_t* At(int64_t Pos) { return FData.data() + Pos; }
    const std::vector<uint8_t>& Data() const { return FData; }

private:
    int64_t FBase, FLimit;
    std::vector<uint8_t> FData;
};

class TPageCopier {
public:
    TPageCopier(const TSource& Src, TOutput& Out) : In(Src), O(Out) {}

    // Copies the IFD at At with its data; returns the output position of its link field.
    int64_t CopyPage(uint32_t At, bool Multipage, uint32_t& NewAt) { return CopyIFD(At, Multipage, true, NewAt); }

private:
    std::vector<TEditEntry> ReadEntries(uint32_t At)
    {
        uint8_t b[2];
        if (!In.Read(At, b, 2))
            throw TFailed{};
        const int n = static_cast<int>(In.Get16(b));
        std::vector<uint8_t> raw(static_cast<size_t>(n) * 12);
        if (!In.Read(int64_t(At) + 2, raw.data(), int64_t(raw.size())))
            throw TFailed{};
        std::vector<TEditEntry> e(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            const uint8_t* p = raw.data() + 12 * i;
            e[size_t(i)].Tag = static_cast<uint16_t>(In.Get16(p));
            e[size_t(i)].Type = static_cast<uint16_t>(In.Get16(p + 2));
            e[size_t(i)].Count = In.Get32(p + 4);
            std::memcpy(e[size_t(i)].Value, p + 8, 4);
        }
        return e;
    }

    // The integer values of an offset or count entry (BYTE, SHORT, LONG); values whose
    // bytes are not in the stream read as missing (the list is cut there).
    std::vector<uint64_t> Values(const TEditEntry& E)
    {
        std::vector<uint64_t> v;
        const int size = E.Type == 1 ? 1 : E.Type == 3 ? 2 : (E.Type == 4 || E.Type == 13) ? 4 : 0;
        if (size == 0)
            return v;
        const int64_t bytes = int64_t(E.Count) * size;
        std::vector<uint8_t> raw;
        if (bytes <= 4) {
            raw.assign(E.Value, E.Value + bytes);
        } else {
            const int64_t from = In.Get32(E.Value);
            const int64_t have = std::clamp<int64_t>(In.Size - from, 0, bytes) / size * size;
            raw.resize(static_cast<size_t>(have));
            if (have > 0 && !In.Read(from, raw.data(), have))
                raw.clear();
        }
        for (size_t i = 0; i + size_t(size) <= raw.size(); i += size_t(size))
            v.push_back(size == 1 ? raw[i] : size == 2 ? In.Get16(raw.data() + i) : In.Get32(raw.data() + i));
        return v;
    }

    // N bytes from From as far as the stream holds them, the rest as reserved space;
    // returns where they start.
    uint32_t CopyData(int64_t From, int64_t N, bool Even)
    {
        if (Even)
            O.PadEven();
        const uint32_t at = O.Offset();
        const int64_t have = std::clamp<int64_t>(In.Size - From, 0, N);
        if (have > 0) {
            O.Grow(have);
            if (FBuffer.size() < static_cast<size_t>(std::min<int64_t>(have, 1 << 20)))
                FBuffer.resize(static_cast<size_t>(std::min<int64_t>(have, 1 << 20)));
            for (int64_t done = 0; done < have;) {
                const int64_t k = std::min<int64_t>(have - done, int64_t(FBuffer.size()));
                if (!In.Read(From + done, FBuffer.data(), k))
                    throw TFailed{};
                O.Put(FBuffer.data(), k);
                done += k;
            }
        }
        O.Reserve(N - std::max<int64_t>(have, 0));
        return at;
    }

    // The strips (or tiles) of the offsets entry E: copied, their new offsets back into E.
    void CopyStrips(TEditEntry& E, const std::vector<uint64_t>& Counts, bool HaveCounts)
    {
        const std::vector<uint64_t> offsets = Values(E);
        std::vector<uint32_t> moved(offsets.size());
        bool wide = E.Type != 3;
        for (size_t i = 0; i < offsets.size(); ++i) {
            const int64_t from = static_cast<int64_t>(offsets[i]);
            // Without byte counts a strip runs to the end of the stream.
            const int64_t n = HaveCounts ? (i < Counts.size() ? static_cast<int64_t>(Counts[i]) : 0)
                                         : std::max<int64_t>(In.Size - from, 0);
            moved[i] = CopyData(from, n, false);
            wide = wide || moved[i] > 0xFFFF;
        }
        E.Type = wide ? 4 : 3;  // SHORT offsets become LONG past 65,535
        E.Count = static_cast<uint32_t>(moved.size());
        std::vector<uint8_t> b(moved.size() * (wide ? 4 : 2));
        for (size_t i = 0; i < moved.size(); ++i)
            wide ? In.Put32(b.data() + 4 * i, moved[i]) : In.Put16(b.data() + 2 * i, moved[i]);
        std::memset(E.Value, 0, 4);
        if (b.size() <= 4) {
            if (!b.empty())  // no strips: nothing to copy (and no block to copy from)
                std::memcpy(E.Value, b.data(), b.size());
        } else {
            O.PadEven();
            In.Put32(E.Value, O.Offset());
            O.Put(b.data(), static_cast<int64_t>(b.size()));
        }
    }

    int64_t CopyIFD(uint32_t At, bool Multipage, bool Top, uint32_t& NewAt)
    {
        std::vector<TEditEntry> entries = ReadEntries(At);
        std::vector<uint64_t> counts[2];
        bool haveCounts[2] = {false, false};
        for (const TEditEntry& e : entries)
            if (e.Tag == tgStripByteCounts || e.Tag == tgTileByteCounts) {
                const int k = e.Tag == tgTileByteCounts;
                counts[k] = Values(e);
                haveCounts[k] = !counts[k].empty();
            }
        uint32_t jpegLength = 0;
        for (const TEditEntry& e : entries)
            if (e.Tag == tgJPEGInterchangeFormatLength) {
                const std::vector<uint64_t> v = Values(e);
                jpegLength = v.empty() ? 0 : static_cast<uint32_t>(v[0]);
            }
        std::vector<TEditEntry> kept;
        for (TEditEntry e : entries) {
            if (Dropped(e.Tag) || (!Top && Pointer(e.Tag)))
                continue;
            if (Top && (e.Tag == tgStripOffsets || e.Tag == tgTileOffsets)) {
                const int k = e.Tag == tgTileOffsets;
                CopyStrips(e, counts[k], haveCounts[k]);
            } else if (e.Tag == tgExifIFD || e.Tag == tgGPSIFD) {
                // The sub-IFD goes along, its pointer rewritten; it is not followed further.
                uint32_t sub = 0;
                const std::vector<uint64_t> v = Values(e);
                if (e.Count != 1 || v.empty() || v[0] == 0)
                    continue;
                uint8_t b[2];
                if (!In.Read(static_cast<int64_t>(v[0]), b, 2) ||
                    !In.Inside(static_cast<int64_t>(v[0]) + 2, int64_t(In.Get16(b)) * 12 + 4))
                    continue;  // a pointer to nothing is dropped
                CopyIFD(static_cast<uint32_t>(v[0]), false, false, sub);
                std::memset(e.Value, 0, 4);
                In.Put32(e.Value, sub);
            } else if (Top && e.Tag == tgJPEGInterchangeFormat && e.Count == 1) {
                const std::vector<uint64_t> v = Values(e);
                const uint32_t to = CopyData(v.empty() ? In.Size : static_cast<int64_t>(v[0]), jpegLength, true);
                std::memset(e.Value, 0, 4);
                In.Put32(e.Value, to);
            } else if (e.Bytes() > 4) {
                const uint32_t to = CopyData(In.Get32(e.Value), e.Bytes(), true);
                In.Put32(e.Value, to);
            } else if (e.Tag == tgNewSubfileType && Multipage) {
                // Bit 1: a page of a multipage file.
                if (e.Type == 4)
                    In.Put32(e.Value, In.Get32(e.Value) | 2);
                else if (e.Type == 3)
                    In.Put16(e.Value, In.Get16(e.Value) | 2);
            }
            kept.push_back(e);
        }
        O.PadEven();
        NewAt = O.Offset();
        std::vector<uint8_t> b(2 + kept.size() * 12 + 4, 0);
        In.Put16(b.data(), static_cast<uint32_t>(kept.size()));
        for (size_t i = 0; i < kept.size(); ++i) {
            uint8_t* p = b.data() + 2 + 12 * i;
            In.Put16(p, kept[i].Tag);
            In.Put16(p + 2, kept[i].Type);
            In.Put32(p + 4, kept[i].Count);
            std::memcpy(p + 8, kept[i].Value, 4);
        }
        const int64_t link = O.Size() + 2 + int64_t(kept.size()) * 12;
        O.Put(b.data(), static_cast<int64_t>(b.size()));
        return link;
    }

    const TSource& In;
    TOutput& O;
    std::vector<uint8_t> FBuffer;
};

// A new file in Out: the header of Src's byte order, then the pages handed to AddPage,
// each linked from the one before.
class TChainWriter {
public:
    TChainWriter(const TSource& Order, TOutput& Out) : FOrder(Order), FOut(Out)
    {
        uint8_t h[8] = {};
        h[0] = h[1] = Order.Intel ? 'I' : 'M';
        Order.Put16(h + 2, 42);
        FOut.Put(h, 8);
        FLink = 4;
    }
    void AddPage(const TSource& From, uint32_t At, bool Multipage)
    {
        TPageCopier copier(From, FOut);
        uint32_t ifd = 0;
        const int64_t link = copier.CopyPage(At, Multipage, ifd);
        FOrder.Put32(FOut.At(FLink), ifd);
        FLink = link;
        ++FPages;
    }
    int Pages() const { return FPages; }

private:
    const TSource& FOrder;
    TOutput& FOut;
    int64_t FLink;
    int FPages = 0;
};

// Writes the whole of Out at the stream's position; false when it could not.
bool WriteOut(TStream* Stream, const TOutput& Out)
{
    const std::vector<uint8_t>& d = Out.Data();
    try {
        return Stream->Write(d.data(), static_cast<int64_t>(d.size())) == static_cast<int64_t>(d.size());
    } catch (const Exception&) {
        return false;
    }
}

int64_t SizeOf(TStream* S)
{
    try {
        return S ? S->GetSize() : 0;
    } catch (const Exception&) {
        return 0;
    }
}

}  // namespace

bool TIFFDeletePages(TStream* Stream, const std::vector<int>& Indexes, int& Kept)
{
    Kept = 0;
    if (!Stream)
        return false;
    TSource src{Stream, SizeOf(Stream), true};
    const int64_t start = Stream->GetPosition();
    uint32_t first = 0;
    if (!ReadHeader(src, start, first)) {
        Stream->SetPosition(start);
        return false;
    }
    const std::set<int> drop(Indexes.begin(), Indexes.end());
    TOutput out(start, src.Size + kGrowth, src.Size - start);
    try {
        TChainWriter chain(src, out);
        const std::vector<uint32_t> pages = WalkChain(src, first);
        for (size_t i = 0; i < pages.size(); ++i)
            if (!drop.count(static_cast<int>(i)))
                chain.AddPage(src, pages[i], false);
        Kept = chain.Pages();
    } catch (const TFailed&) {
        Kept = 0;
        Stream->SetPosition(start);
        return false;
    } catch (const std::bad_alloc&) {
        Kept = 0;
        Stream->SetPosition(start);
        return false;
    }
    Stream->SetSize(start);
    Stream->SetPosition(start);
    if (!WriteOut(Stream, out))
        return false;
    return true;
}

int _DeleteTIFFImStreamGroup(TStream* Stream, const int* Indexes, int Count)
{
    std::vector<int> list;
    for (int i = 0; Indexes && i < Count; ++i)
        list.push_back(Indexes[i]);
    int kept = 0;
    TIFFDeletePages(Stream, list, kept);
    return kept;
}

int _DeleteTIFFImStream(TStream* Stream, int Index) { return _DeleteTIFFImStreamGroup(Stream, &Index, 1); }

bool _ExtractTIFFImStream(TStream* Stream, int Index, TStream* Output)
{
    if (!Stream || !Output)
        return false;
    TSource src{Stream, SizeOf(Stream), true};
    uint32_t first = 0;
    if (Index < 0 || !ReadHeader(src, 0, first))
        return false;
    const std::vector<uint32_t> pages = WalkChain(src, first);
    if (Index >= static_cast<int>(pages.size()))
        return false;
    try {
        TOutput out(Output->GetPosition(), src.Size + kGrowth, 0);
        TChainWriter chain(src, out);
        chain.AddPage(src, pages[size_t(Index)], false);
        return WriteOut(Output, out);
    } catch (const TFailed&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool _InsertTIFFImStream(TStream* Source, TStream* Insertion, int Index, TStream* Output)
{
    if (!Source || !Insertion || !Output)
        return false;
    TSource src{Source, SizeOf(Source), true}, ins{Insertion, SizeOf(Insertion), true};
    uint32_t srcFirst = 0, insFirst = 0;
    // Pages are copied in their own byte order: both files must share it.
    if (!ReadHeader(src, 0, srcFirst) || !ReadHeader(ins, 0, insFirst) || src.Intel != ins.Intel)
        return false;
    try {
        TOutput out(Output->GetPosition(), src.Size + ins.Size + kGrowth, src.Size + ins.Size);
        TChainWriter chain(src, out);
        const std::vector<uint32_t> pages = WalkChain(src, srcFirst);
        const std::vector<uint32_t> inserted = WalkChain(ins, insFirst);
        for (size_t i = 0; i <= pages.size(); ++i) {
            if (static_cast<int>(i) == Index)
                for (uint32_t at : inserted)
                    chain.AddPage(ins, at, true);
            if (i < pages.size())
                chain.AddPage(src, pages[i], true);
        }
        return WriteOut(Output, out);
    } catch (const TFailed&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace Tiffilt
