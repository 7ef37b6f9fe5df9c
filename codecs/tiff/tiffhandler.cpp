// The TIFF page reader and the TIFF file editor.
#include "codecs/tiff/tiffhandler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>
#include <utility>

#include "core/coredefs.h"
#include "platform/safefile.h"
#include "platform/stream.h"
#include "platform/system.h"

int kxgObjectsTIFFTag = 40101;

using Tiffilt::TIFFReadAt;
using Tiffilt::TIFFTypeSize;

// ---------------------------------------------------------------------------
// TKXTIFTagsReader

namespace {

// A stream the reader does not own.
std::shared_ptr<TStream> Borrowed(TStream* S) { return std::shared_ptr<TStream>(S, [](TStream*) {}); }

}  // namespace

TKXTIFTagsReader::TKXTIFTagsReader(const std::string& FileName, int PageIndex)
    : FStream(std::make_shared<TFileStream>(FileName, fmOpenRead))
{
    Tiffilt::TIFFLoadTags(FStream.get(), FPageCount, PageIndex, FEnv);
}

TKXTIFTagsReader::TKXTIFTagsReader(TStream* Stream, int PageIndex) : FStream(Borrowed(Stream))
{
    if (Stream)
        Tiffilt::TIFFLoadTags(Stream, FPageCount, PageIndex, FEnv);
}

TKXTIFTagsReader::TKXTIFTagsReader(TKXTIFTagsReader* Reader, int Tag)
{
    if (!Reader || !Reader->FStream)
        return;
    FStream = Reader->FStream;
    Tiffilt::TIFFBindStream(FEnv, FStream.get(), 0);
    FEnv.Intel = Reader->FEnv.Intel;
    FEnv.StreamSize = Reader->FEnv.StreamSize;
    const int64_t offset = Reader->GetInteger(Tag);
    if (offset <= 0 || offset >= FEnv.StreamSize)
        return;
    int pages = 0;
    Tiffilt::TIFFReadIFD(0, static_cast<uint32_t>(offset), FEnv, pages);
}

TKXTIFTagsReader::~TKXTIFTagsReader() = default;

// ---------------------------------------------------------------------------
// TKXTIFFHandler: the in-memory form

namespace {

// Leaves the bytes of a new buffer as they are: every block is filled right after it is
// made, by a read or a copy.
template <class T>
struct TUnfilledAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = TUnfilledAllocator<U>;
    };
    TUnfilledAllocator() = default;
    template <class U>
    TUnfilledAllocator(const TUnfilledAllocator<U>&) noexcept
    {
    }
    template <class U, class... A>
    void construct(U* P, A&&... Args)
    {
        if constexpr (sizeof...(A) == 0)
            ::new (static_cast<void*>(P)) U;
        else
            ::new (static_cast<void*>(P)) U(std::forward<A>(Args)...);
    }
};

using TBytes = std::vector<uint8_t, TUnfilledAllocator<uint8_t>>;

}  // namespace

using TBlock = std::shared_ptr<const TBytes>;

struct TKXTIFFHandler::TEntry {
    uint16_t Code = 0;
    uint16_t Type = 0;
    uint32_t Count = 0;
    uint8_t Value[4] = {};  // values of up to 4 bytes, in the handler's byte order
    TBlock Data;            // longer values, in the handler's byte order
    // Offset tags: the strip, tile or JPEG data, one block per offset.
    std::vector<TBlock> Blocks;
    bool OwnsBlocks = false;
    // 34665, 34853, 40965: the IFD pointed to.
    std::unique_ptr<TPage> Sub;

    int64_t Bytes() const { return int64_t(Count) * TIFFTypeSize(Type); }
    const uint8_t* Values() const { return Bytes() <= 4 ? Value : (Data ? Data->data() : nullptr); }
};

struct TKXTIFFHandler::TPage {
    std::vector<TEntry> Entries;
};

namespace {

using TEntry = TKXTIFFHandler::TEntry;
using TPage = TKXTIFFHandler::TPage;

constexpr int64_t kSlack = int64_t(1) << 20;

bool IsOffsetTag(int Code) { return Code == 273 || Code == 324 || Code == 513; }
int CountTagOf(int Code) { return Code == 273 ? 279 : Code == 324 ? 325 : 514; }
bool IsSubIFDTag(int Code) { return Code == 34665 || Code == 34853 || Code == 40965; }
// Tags pointing into the file that are not written back.
bool IsDroppedPointer(const TEntry& E)
{
    return E.Code == 330 || E.Type == 13 || E.Code == 288 || E.Code == 289 || (E.Code >= 519 && E.Code <= 521);
}

uint16_t Get16(bool M, const uint8_t* p) { return M ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[0] | p[1] << 8); }
uint32_t Get32(bool M, const uint8_t* p)
{
    return M ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
             : uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void Put16(bool M, uint8_t* p, uint32_t v)
{
    if (M) {
        p[0] = uint8_t(v >> 8);
        p[1] = uint8_t(v);
    } else {
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
    }
}
void Put32(bool M, uint8_t* p, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        p[k] = uint8_t(M ? v >> (24 - 8 * k) : v >> (8 * k));
}

// Size of one element to swap when the byte order changes: rationals swap per 32-bit half.
int SwapUnit(int Type)
{
    switch (Type) {
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 5: case 10: case 13: return 4;
    case 12: return 8;
    default: return 1;
    }
}

void SwapValues(uint8_t* p, int64_t Bytes, int Type)
{
    const int u = SwapUnit(Type);
    if (u == 1)
        return;
    for (int64_t i = 0; i + u <= Bytes; i += u)
        std::reverse(p + i, p + i + u);
}

// Integer value Index of an offset or count array (BYTE, SHORT, LONG), 0 past the count.
int64_t ArrayValue(bool M, const TEntry& E, int64_t Index)
{
    if (Index < 0 || Index >= int64_t(E.Count))
        return 0;
    const uint8_t* v = E.Values();
    if (!v)
        return 0;
    switch (E.Type) {
    case 1: return v[Index];
    case 3: return Get16(M, v + 2 * Index);
    case 4: case 13: return Get32(M, v + 4 * Index);
    default: return 0;
    }
}

int Find(const TPage& P, int Code)
{
    for (size_t i = 0; i < P.Entries.size(); ++i)
        if (P.Entries[i].Code == Code)
            return static_cast<int>(i);
    return -1;
}

void Sort(TPage& P)
{
    std::stable_sort(P.Entries.begin(), P.Entries.end(),
                     [](const TEntry& a, const TEntry& b) { return a.Code < b.Code; });
}

// Reading: the stream, its order and the budget of block bytes.
struct THandlerReadCtx {
    TStream* S = nullptr;
    int64_t Size = 0;
    bool M = false;
    int64_t Budget = 0;
    bool Over = false;

    bool Read(int64_t Pos, void* Buf, int64_t N)
    {
        if (Pos < 0 || N < 0 || Pos > Size || N > Size - Pos)
            return false;
        if (N == 0)
            return true;
        S->SetPosition(Pos);
        return S->Read(Buf, N) == N;
    }
    // N bytes at Pos as a new block counted in the budget; nullptr when not all there.
    TBlock Block(int64_t Pos, int64_t N)
    {
        if (Pos < 0 || N < 0 || Pos > Size || N > Size - Pos)
            return nullptr;
        if (N > Budget) {
            Over = true;
            return nullptr;
        }
        auto b = std::make_shared<TBytes>(static_cast<size_t>(N));
        if (!Read(Pos, b->data(), N))
            return nullptr;
        Budget -= N;
        return b;
    }
};

// One IFD at Pos: its entries with their values, data blocks and (Level < 2) sub-IFDs.
// nullptr when there is no page there. Next receives the link.
std::unique_ptr<TPage> ReadOneIFD(THandlerReadCtx& C, int64_t Pos, int Level, uint32_t* Next)
{
    uint8_t b[4];
    if (!C.Read(Pos, b, 2))
        return nullptr;
    const int n = Get16(C.M, b);
    if (n == 0 || Pos + 2 + int64_t(n) * 12 + 4 > C.Size)
        return nullptr;
    std::vector<uint8_t> raw(size_t(n) * 12 + 4);
    if (!C.Read(Pos + 2, raw.data(), int64_t(raw.size())))
        return nullptr;
    if (Next)
        *Next = Get32(C.M, raw.data() + size_t(n) * 12);
    auto page = std::make_unique<TPage>();
    page->Entries.reserve(size_t(n));
    for (int i = 0; i < n && !C.Over; ++i) {
        const uint8_t* p = raw.data() + size_t(i) * 12;
        TEntry e;
        e.Code = Get16(C.M, p);
        e.Type = Get16(C.M, p + 2);
        e.Count = Get32(C.M, p + 4);
        std::memcpy(e.Value, p + 8, 4);
        const int64_t bytes = e.Bytes();
        if (bytes > 4) {
            e.Data = C.Block(Get32(C.M, p + 8), bytes);
            if (!e.Data)
                continue;  // values not all in the stream: the entry is dropped
        }
        // Pointers the editor cannot follow would reach unrelated bytes once written.
        if ((IsSubIFDTag(e.Code) && Level >= 2) || (IsOffsetTag(e.Code) && Level > 0))
            continue;
        if (IsSubIFDTag(e.Code)) {
            const int64_t at = bytes <= 4 ? ArrayValue(C.M, e, 0) : 0;
            if (e.Count != 1 || (e.Type != 4 && e.Type != 13) || at < 8 || at >= C.Size)
                continue;
            e.Sub = ReadOneIFD(C, at, Level + 1, nullptr);
            if (!e.Sub)
                continue;
        }
        page->Entries.push_back(std::move(e));
    }
    if (C.Over)
        return nullptr;
    // The data the offset tags point to, each block sized by its count tag and clamped to
    // the bytes present.
    for (TEntry& e : page->Entries) {
        if (!IsOffsetTag(e.Code) || Level > 0)
            continue;
        const int ci = Find(*page, CountTagOf(e.Code));
        for (int64_t k = 0; k < int64_t(e.Count); ++k) {
            const int64_t off = ArrayValue(C.M, e, k);
            int64_t size = ci >= 0 ? ArrayValue(C.M, page->Entries[size_t(ci)], k) : 0;
            if (ci < 0 && e.Code == 513)
                size = C.Size - off;  // no length: up to the end
            size = std::clamp<int64_t>(size, 0, std::max<int64_t>(0, C.Size - off));
            TBlock blk = C.Block(off, size);
            if (!blk) {
                if (C.Over)
                    return nullptr;
                blk = std::make_shared<TBytes>();
            }
            e.Blocks.push_back(std::move(blk));
        }
        e.OwnsBlocks = true;
    }
    // An old-style JPEG page with both strips and the JPEG stream keeps the stream whole.
    const int comp = Find(*page, 259);
    if (comp >= 0 && ArrayValue(C.M, page->Entries[size_t(comp)], 0) == 6 && Find(*page, 273) >= 0 &&
        Find(*page, 513) >= 0) {
        std::erase_if(page->Entries, [](const TEntry& e) { return e.Code == 273 || (e.Code >= 519 && e.Code <= 521); });
    }
    Sort(*page);
    return page;
}

// Converts a page (and its sub-IFDs) to the other byte order: entries and values; the
// pixel data stays. False, nothing changed, for samples wider than 8 bits outside JPEG.
bool CanConvert(const TPage& P, bool FromM)
{
    const int comp = Find(P, 259);
    const int64_t c = comp >= 0 ? ArrayValue(FromM, P.Entries[size_t(comp)], 0) : 1;
    if (c == 6 || c == 7)
        return true;
    const int bps = Find(P, 258);
    if (bps < 0)
        return true;
    const TEntry& e = P.Entries[size_t(bps)];
    for (int64_t k = 0; k < int64_t(e.Count); ++k)
        if (ArrayValue(FromM, e, k) > 8)
            return false;
    return true;
}

void ConvertOrder(TPage& P)
{
    for (TEntry& e : P.Entries) {
        const int64_t bytes = e.Bytes();
        if (bytes <= 4) {
            SwapValues(e.Value, bytes, e.Type);
        } else if (e.Data) {
            auto copy = std::make_shared<TBytes>(*e.Data);
            SwapValues(copy->data(), int64_t(copy->size()), e.Type);
            e.Data = std::move(copy);
        }
        if (e.Sub)
            ConvertOrder(*e.Sub);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// TKXTIFFHandler

TKXTIFFHandler::TKXTIFFHandler() = default;
TKXTIFFHandler::~TKXTIFFHandler() { FreeData(); }

TPage* TKXTIFFHandler::Page(int PageIndex) const
{
    return PageIndex >= 0 && PageIndex < GetPagesCount() ? FPages[size_t(PageIndex)].get() : nullptr;
}

const TEntry* TKXTIFFHandler::Entry(int PageIndex, int TagIndex) const
{
    const TPage* p = Page(PageIndex);
    return p && TagIndex >= 0 && TagIndex < int(p->Entries.size()) ? &p->Entries[size_t(TagIndex)] : nullptr;
}

bool TKXTIFFHandler::ReadPages(TStream* Stream, std::vector<std::unique_ptr<TPage>>& Pages, bool& Motorola)
{
    if (!Stream)
        return false;
    THandlerReadCtx c;
    c.S = Stream;
    c.Size = Stream->GetSize();
    c.Budget = c.Size + kSlack;
    const int64_t start = Stream->GetPosition();
    uint8_t h[8];
    if (!c.Read(start, h, 8))
        return false;
    if (h[0] == 'I' && h[1] == 'I')
        c.M = false;
    else if (h[0] == 'M' && h[1] == 'M')
        c.M = true;
    else
        return false;
    Motorola = c.M;
    std::unordered_set<uint32_t> seen;
    uint32_t link = Get32(c.M, h + 4);
    while (link >= 8 && int64_t(link) < c.Size && seen.insert(link).second) {
        uint32_t next = 0;
        auto page = ReadOneIFD(c, link, 0, &next);
        if (c.Over)
            return false;
        if (!page)
            break;
        Pages.push_back(std::move(page));
        link = next;
    }
    return true;
}

bool TKXTIFFHandler::InsertPages(std::vector<std::unique_ptr<TPage>>& Pages, bool Motorola, int PageIndex)
{
    const bool convert = !FPages.empty() && Motorola != FMotorola;
    if (convert) {
        for (const auto& p : Pages)
            if (!CanConvert(*p, Motorola))
                return false;
        for (auto& p : Pages)
            ConvertOrder(*p);
    } else if (FPages.empty()) {
        FMotorola = Motorola;
    }
    const size_t at = PageIndex < 0 ? 0 : std::min<size_t>(size_t(PageIndex), FPages.size());
    FPages.insert(FPages.begin() + std::ptrdiff_t(at), std::make_move_iterator(Pages.begin()),
                  std::make_move_iterator(Pages.end()));
    return true;
}

bool TKXTIFFHandler::ReadFile(const std::string& FileName)
{
    if (!platform::FileExists(FileName))
        return false;
    TFileStream f(FileName, fmOpenRead);
    return ReadStream(&f);
}

bool TKXTIFFHandler::ReadStream(TStream* Stream)
{
    FreeData();
    std::vector<std::unique_ptr<TPage>> pages;
    bool m = false;
    if (!ReadPages(Stream, pages, m))
        return false;
    FMotorola = m;
    FPages = std::move(pages);
    return true;
}

bool TKXTIFFHandler::InsertTIFFStream(TStream* Stream, int PageIndex)
{
    std::vector<std::unique_ptr<TPage>> pages;
    bool m = false;
    if (!ReadPages(Stream, pages, m))
        return false;
    return InsertPages(pages, m, PageIndex);
}

bool TKXTIFFHandler::InsertTIFFFile(const std::string& FileName, int PageIndex)
{
    if (!platform::FileExists(FileName))
        return false;
    TFileStream f(FileName, fmOpenRead);
    return InsertTIFFStream(&f, PageIndex);
}

bool TKXTIFFHandler::InsertPageAsFile(const std::string& FileName, int PageIndex)
{
    if (!platform::FileExists(FileName))
        return false;
    TFileStream f(FileName, fmOpenRead);
    return InsertPageAsStream(&f, PageIndex);
}

void TKXTIFFHandler::FreeData() { FPages.clear(); }

void TKXTIFFHandler::DeletePage(int PageIndex)
{
    if (Page(PageIndex))
        FPages.erase(FPages.begin() + PageIndex);
}

void TKXTIFFHandler::DeleteTag(int PageIndex, int TagIndex)
{
    if (Entry(PageIndex, TagIndex))
        Page(PageIndex)->Entries.erase(Page(PageIndex)->Entries.begin() + TagIndex);
}

void TKXTIFFHandler::SimpleDeleteTag(int PageIndex, int TagIndex)
{
    // Blocks are shared by reference: those another entry holds stay with it.
    DeleteTag(PageIndex, TagIndex);
}

int TKXTIFFHandler::FindTag(int PageIndex, int Code) const
{
    const TPage* p = Page(PageIndex);
    return p ? Find(*p, Code) : -1;
}

void TKXTIFFHandler::ChangeTagCode(int PageIndex, int TagIndex, int Code)
{
    if (Entry(PageIndex, TagIndex) && Code >= 0 && Code <= 0xFFFF)
        Page(PageIndex)->Entries[size_t(TagIndex)].Code = uint16_t(Code);
}

const uint8_t* TKXTIFFHandler::GetValueRAWEx(int PageIndex, int TagIndex, int ValueIndex, TKXTagType& Type) const
{
    const TEntry* e = Entry(PageIndex, TagIndex);
    if (!e)
        return nullptr;
    Type = TKXTagType(e->Type <= 12 ? e->Type : 0);
    if (ValueIndex < 0 || int64_t(ValueIndex) >= int64_t(e->Count))
        return nullptr;
    const uint8_t* v = e->Values();
    return v ? v + int64_t(ValueIndex) * TIFFTypeSize(e->Type) : nullptr;
}

const uint8_t* TKXTIFFHandler::GetValueRAW(int PageIndex, int TagIndex, int ValueIndex) const
{
    TKXTagType t = ttUnknown;
    return GetValueRAWEx(PageIndex, TagIndex, ValueIndex, t);
}

int64_t TKXTIFFHandler::GetIntegerByCode(int PageIndex, int Code, int ValueIndex) const
{
    const int i = FindTag(PageIndex, Code);
    return i < 0 ? 0 : GetInteger(PageIndex, i, ValueIndex);
}

int TKXTIFFHandler::GetTagsCount(int PageIndex) const
{
    const TPage* p = Page(PageIndex);
    return p ? int(p->Entries.size()) : 0;
}

int TKXTIFFHandler::GetTagCode(int PageIndex, int TagIndex) const
{
    const TEntry* e = Entry(PageIndex, TagIndex);
    return e ? e->Code : -1;
}

TKXTagType TKXTIFFHandler::GetTagType(int PageIndex, int TagIndex) const
{
    const TEntry* e = Entry(PageIndex, TagIndex);
    return e && e->Type <= 12 ? TKXTagType(e->Type) : ttUnknown;
}

int64_t TKXTIFFHandler::GetTagLength(int PageIndex, int TagIndex) const
{
    const TEntry* e = Entry(PageIndex, TagIndex);
    return e ? e->Count : 0;
}

int64_t TKXTIFFHandler::GetTagLengthInBytes(int PageIndex, int TagIndex) const
{
    const TEntry* e = Entry(PageIndex, TagIndex);
    return e ? e->Bytes() : 0;
}

int64_t TKXTIFFHandler::GetInteger(int PageIndex, int TagIndex, int ValueIndex) const
{
    TKXTagType t = ttUnknown;
    const uint8_t* v = GetValueRAWEx(PageIndex, TagIndex, ValueIndex, t);
    if (!v)
        return 0;
    switch (t) {
    case ttByte: case ttAscii: case ttUndefined: return v[0];
    case ttSByte: return int8_t(v[0]);
    case ttShort: case ttSShort: return Get16(FMotorola, v);
    case ttLong: case ttSLong: return Get32(FMotorola, v);
    default: return 0;
    }
}

std::string TKXTIFFHandler::GetString(int PageIndex, int TagIndex) const
{
    const TEntry* e = Entry(PageIndex, TagIndex);
    if (!e)
        return {};
    const uint8_t* v = e->Values();
    if (!v)
        return {};
    const int64_t n = std::min<int64_t>(e->Count, e->Bytes());
    return std::string(reinterpret_cast<const char*>(v), size_t(n));
}

double TKXTIFFHandler::GetFloat(int PageIndex, int TagIndex, int ValueIndex) const
{
    TKXTagType t = ttUnknown;
    const uint8_t* v = GetValueRAWEx(PageIndex, TagIndex, ValueIndex, t);
    if (!v)
        return 0;
    switch (t) {
    case ttRational: {
        const uint32_t d = Get32(FMotorola, v + 4);
        return double(Get32(FMotorola, v)) / double(d ? d : 1);
    }
    case ttSRational: {
        const auto d = int32_t(Get32(FMotorola, v + 4));
        return double(int32_t(Get32(FMotorola, v))) / double(d ? d : 1);
    }
    case ttFloat: {
        const uint32_t bits = Get32(FMotorola, v);
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    case ttDouble: {
        uint8_t b[8];
        std::memcpy(b, v, 8);
        if (FMotorola)
            std::reverse(b, b + 8);
        double d;
        std::memcpy(&d, b, 8);
        return d;
    }
    default: return 0;
    }
}

TKXTagValue TKXTIFFHandler::GetValue(int PageIndex, int TagIndex, int ValueIndex) const
{
    const TKXTagType t = GetTagType(PageIndex, TagIndex);
    const TEntry* e = Entry(PageIndex, TagIndex);
    if (!e || e->Type == 0 || e->Type > 12)
        return {};
    switch (t) {
    case ttAscii: return GetString(PageIndex, TagIndex);
    case ttRational: case ttSRational: case ttFloat: case ttDouble: return GetFloat(PageIndex, TagIndex, ValueIndex);
    default: return GetInteger(PageIndex, TagIndex, ValueIndex);
    }
}

void TKXTIFFHandler::SetValue(int PageIndex, int Code, TKXTagType Type, const TKXTagValue& Value)
{
    if (!Page(PageIndex) || Type == ttUnknown || Type == ttUndefined || int(Type) > 12)
        return;
    if (Type == ttAscii) {
        std::string s = std::holds_alternative<std::string>(Value) ? std::get<std::string>(Value)
                        : std::holds_alternative<int64_t>(Value) ? std::to_string(std::get<int64_t>(Value))
                        : std::holds_alternative<double>(Value) ? std::to_string(std::get<double>(Value))
                                                                : std::string();
        s.push_back('\0');
        SetValueRAW(PageIndex, Code, Type, int64_t(s.size()), s.data());
        return;
    }
    double d = 0;
    if (const auto* i = std::get_if<int64_t>(&Value))
        d = double(*i);
    else if (const auto* f = std::get_if<double>(&Value))
        d = *f;
    else if (const auto* s = std::get_if<std::string>(&Value))
        d = std::strtod(s->c_str(), nullptr);
    if (!std::isfinite(d))
        d = 0;
    uint8_t b[8] = {};
    const bool m = FMotorola;
    auto asInt = [](double v) { return int64_t(std::clamp(v, -9.2e18, 9.2e18)); };
    switch (Type) {
    case ttByte: case ttSByte: b[0] = uint8_t(asInt(d)); break;
    case ttShort: case ttSShort: Put16(m, b, uint32_t(asInt(d))); break;
    case ttLong: case ttSLong: Put32(m, b, uint32_t(asInt(d))); break;
    case ttRational: {
        const double v = std::trunc(std::clamp(d, 0.0, 4294967295.0 / 10000) * 10000);
        Put32(m, b, uint32_t(std::clamp(v, 0.0, 4294967295.0)));
        Put32(m, b + 4, 10000);
        break;
    }
    case ttSRational: {
        const double v = std::trunc(std::clamp(d * 10000, -2147483648.0, 2147483647.0));
        Put32(m, b, uint32_t(int32_t(v)));
        Put32(m, b + 4, 10000);
        break;
    }
    case ttFloat: {
        const float f = float(std::clamp(d, -3.4e38, 3.4e38));
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        Put32(m, b, bits);
        break;
    }
    case ttDouble:
        std::memcpy(b, &d, 8);
        if (m)
            std::reverse(b, b + 8);
        break;
    default: return;
    }
    SetValueRAW(PageIndex, Code, Type, 1, b);
}

void TKXTIFFHandler::SetValueRAW(int PageIndex, int Code, TKXTagType Type, int64_t Count, const void* Data)
{
    TPage* p = Page(PageIndex);
    if (!p || Code < 0 || Code > 0xFFFF || Count < 0 || Count > 0xFFFFFFFFLL)
        return;
    for (int i = Find(*p, Code); i >= 0; i = Find(*p, Code))
        p->Entries.erase(p->Entries.begin() + i);
    TEntry e;
    e.Code = uint16_t(Code);
    e.Type = uint16_t(Type);
    e.Count = uint32_t(Count);
    const int64_t bytes = e.Bytes();
    if (bytes <= 4) {
        if (Data)
            std::memcpy(e.Value, Data, size_t(bytes));
    } else {
        auto block = std::make_shared<TBytes>(size_t(bytes));
        if (Data)
            std::memcpy(block->data(), Data, size_t(bytes));
        else
            std::memset(block->data(), 0, size_t(bytes));
        e.Data = std::move(block);
    }
    p->Entries.push_back(std::move(e));
}

void TKXTIFFHandler::SortTags(int PageIndex)
{
    if (TPage* p = Page(PageIndex))
        Sort(*p);
}

// ---------------------------------------------------------------------------
// Writing

namespace {

// The output as it is laid out: the bytes made while writing (header, IFDs, arrays,
// padding, small values) and, between them, the data blocks the pages hold, which are
// written to the stream as they are once the whole layout is known to fit.
struct THandlerWriter {
    bool M = false;
    bool TooFar = false;
    std::vector<uint8_t> Own;
    // Block inserted before Own[first].
    std::vector<std::pair<size_t, TBlock>> Refs;
    uint64_t Size = 0;  // bytes laid out so far

    static constexpr size_t kCopyBelow = 4096;

    void Even()
    {
        if (Size % 2) {
            Own.push_back(0);
            ++Size;
        }
    }
    uint32_t Pos()
    {
        if (Size > 0xFFFFFFFFull)
            TooFar = true;
        return uint32_t(Size);
    }
    // N zero bytes at the end; their index in Own.
    size_t Grow(size_t N)
    {
        const size_t at = Own.size();
        Own.resize(at + N, 0);
        Size += N;
        return at;
    }
    uint32_t Append(const uint8_t* p, size_t n)
    {
        Even();
        const uint32_t at = Pos();
        Own.insert(Own.end(), p, p + n);
        Size += n;
        if (Size > 0xFFFFFFFFull)
            TooFar = true;
        return at;
    }
    uint32_t Append(const TBlock& B)
    {
        if (B->size() < kCopyBelow)
            return Append(B->data(), B->size());
        Even();
        const uint32_t at = Pos();
        Refs.emplace_back(Own.size(), B);
        Size += B->size();
        if (Size > 0xFFFFFFFFull)
            TooFar = true;
        return at;
    }
    void WriteTo(TStream* S) const
    {
        size_t from = 0;
        for (const auto& [at, b] : Refs) {
            if (at > from)
                S->WriteBuffer(Own.data() + from, int64_t(at - from));
            S->WriteBuffer(b->data(), int64_t(b->size()));
            from = at;
        }
        if (Own.size() > from)
            S->WriteBuffer(Own.data() + from, int64_t(Own.size() - from));
    }
};

// Position of the first start of scan (FF DA) in Data, else 0.
uint32_t StartOfScan(const TBytes& Data)
{
    for (size_t i = 0; i + 1 < Data.size(); ++i)
        if (Data[i] == 0xFF && Data[i + 1] == 0xDA)
            return uint32_t(i);
    return 0;
}

// Writes the IFD of P at the (even) end of the output, then its data; returns the IFD's
// position, and in LinkAt where its link word lies in W.Own.
uint32_t WriteIFD(THandlerWriter& W, TPage& P, size_t& LinkAt)
{
    Sort(P);
    std::vector<TEntry*> list;
    for (TEntry& e : P.Entries)
        if (!IsDroppedPointer(e))
            list.push_back(&e);
    // The count tags take the written blocks' sizes.
    std::vector<TEntry> extra;
    for (TEntry* e : list) {
        if (!e->OwnsBlocks)
            continue;
        for (TEntry* c : list) {
            if (c->Code != CountTagOf(e->Code))
                continue;
            bool small = c->Type == 3;
            for (const TBlock& b : e->Blocks)
                small = small && b->size() <= 0xFFFF;
            c->Type = small ? 3 : 4;
            c->Count = uint32_t(e->Blocks.size());
            TBytes v(size_t(c->Bytes()) + 4, 0);
            for (size_t k = 0; k < e->Blocks.size(); ++k) {
                if (small)
                    Put16(W.M, v.data() + 2 * k, uint32_t(e->Blocks[k]->size()));
                else
                    Put32(W.M, v.data() + 4 * k, uint32_t(std::min<size_t>(e->Blocks[k]->size(), 0xFFFFFFFFu)));
            }
            std::memset(c->Value, 0, 4);
            if (c->Bytes() <= 4) {
                std::memcpy(c->Value, v.data(), size_t(c->Bytes()));
                c->Data.reset();
            } else {
                v.resize(size_t(c->Bytes()));
                c->Data = std::make_shared<TBytes>(std::move(v));
            }
        }
    }
    const int jpeg = Find(P, 513);
    const bool addStrip = jpeg >= 0 && Find(P, 273) < 0;
    TEntry stripForJpeg;
    if (addStrip) {
        stripForJpeg.Code = 273;
        stripForJpeg.Type = 4;
        stripForJpeg.Count = 1;
        list.push_back(&stripForJpeg);
        std::stable_sort(list.begin(), list.end(), [](const TEntry* a, const TEntry* b) { return a->Code < b->Code; });
    }
    const size_t n = std::min<size_t>(list.size(), 65535);
    W.Even();
    const uint32_t at = W.Pos();
    const size_t table = W.Grow(2 + 12 * n + 4);
    Put16(W.M, W.Own.data() + table, uint32_t(n));
    LinkAt = table + 2 + 12 * n;
    uint32_t jpegAt = 0;
    const TBlock jpegData = jpeg >= 0 && !P.Entries[size_t(jpeg)].Blocks.empty() ? P.Entries[size_t(jpeg)].Blocks[0]
                                                                                   : nullptr;
    for (size_t i = 0; i < n; ++i) {
        TEntry& e = *list[i];
        uint8_t value[4] = {};
        if (&e == &stripForJpeg) {
            // Written after the JPEG data (tag 513 comes later): filled in below.
        } else if (e.OwnsBlocks) {
            std::vector<uint32_t> pos;
            for (const TBlock& b : e.Blocks)
                pos.push_back(W.Append(b));
            if (e.Code == 513 && !pos.empty())
                jpegAt = pos[0];
            if (pos.size() == 1) {
                Put32(W.M, value, pos[0]);
            } else if (!pos.empty()) {
                std::vector<uint8_t> arr(pos.size() * 4);
                for (size_t k = 0; k < pos.size(); ++k)
                    Put32(W.M, arr.data() + 4 * k, pos[k]);
                Put32(W.M, value, W.Append(arr.data(), arr.size()));
            }
        } else if (e.Sub) {
            size_t link = 0;
            Put32(W.M, value, WriteIFD(W, *e.Sub, link));
        } else if (e.Bytes() > 4) {
            if (e.Data)
                Put32(W.M, value, W.Append(e.Data));
        } else {
            std::memcpy(value, e.Value, size_t(e.Bytes()));
        }
        uint8_t* ent = W.Own.data() + table + 2 + 12 * i;
        Put16(W.M, ent, e.Code);
        Put16(W.M, ent + 2, e.OwnsBlocks || &e == &stripForJpeg ? 4 : e.Type);
        Put32(W.M, ent + 4, e.OwnsBlocks ? uint32_t(e.Blocks.size()) : e.Count);
        std::memcpy(ent + 8, value, 4);
    }
    if (addStrip) {
        const size_t i = size_t(std::find(list.begin(), list.end(), &stripForJpeg) - list.begin());
        if (i < n)
            Put32(W.M, W.Own.data() + table + 2 + 12 * i + 8, jpegAt + (jpegData ? StartOfScan(*jpegData) : 0));
    }
    W.Even();
    return at;
}

}  // namespace

bool TKXTIFFHandler::WriteStream(TStream* Stream)
{
    if (!Stream || FPages.empty())
        return false;
    THandlerWriter w;
    w.M = FMotorola;
    // The header goes at the stream's position; every position in the file counts from
    // the stream's start, where the reader takes them from (the first page at the write
    // position + 8), and blocks start at even positions of the stream.
    const uint8_t order = FMotorola ? 'M' : 'I';
    const uint8_t header[8] = {order, order};
    w.Append(header, 8);
    Put16(w.M, w.Own.data() + 2, 42);
    w.Size += uint64_t(std::max<int64_t>(Stream->GetPosition(), 0));
    size_t link = 4;
    for (auto& p : FPages) {
        size_t next = 0;
        const uint32_t at = WriteIFD(w, *p, next);
        Put32(w.M, w.Own.data() + link, at);
        link = next;
        if (w.TooFar)
            return false;
    }
    if (w.TooFar)
        return false;
    w.WriteTo(Stream);
    return true;
}

bool TKXTIFFHandler::WriteFile(const std::string& FileName)
{
    if (FPages.empty())
        return false;
    TKXSafeFileWriter f(FileName);
    if (!WriteStream(f.Stream()))
        return false;
    f.Commit();
    return true;
}

void TKXTIFFHandler::SaveTagToFile(int PageIndex, int TagIndex, const std::string& FileName)
{
    const TEntry* e = Entry(PageIndex, TagIndex);
    if (!e)
        return;
    std::vector<uint8_t> bytes;
    if (e->OwnsBlocks) {
        for (const TBlock& b : e->Blocks)
            bytes.insert(bytes.end(), b->begin(), b->end());
    } else if (const uint8_t* v = e->Values()) {
        bytes.assign(v, v + e->Bytes());
    }
    TKXSafeFileWriter::WriteFile(FileName, bytes.data(), int64_t(bytes.size()));
}

std::string TKXTIFFHandler::GetTagDescription(int PageIndex, int TagIndex) const
{
    return GetTagName(GetTagCode(PageIndex, TagIndex));
}

std::string TKXTIFFHandler::GetTagName(int Code)
{
    static const struct {
        int Code;
        const char* Name;
    } kNames[] = {
        {254, "NewSubfileType"}, {255, "SubfileType"}, {256, "ImageWidth"}, {257, "ImageLength"},
        {258, "BitsPerSample"}, {259, "Compression"}, {262, "PhotometricInterpretation"},
        {263, "Thresholding"}, {264, "CellWidth"}, {265, "CellHeight"}, {266, "FillOrder"},
        {269, "DocumentName"}, {270, "ImageDescription"}, {271, "Make"}, {272, "Model"},
        {273, "StripOffsets"}, {274, "Orientation"}, {277, "SamplesPerPixel"}, {278, "RowsPerStrip"},
        {279, "StripByteCounts"}, {280, "MinSampleValue"}, {281, "MaxSampleValue"}, {282, "XResolution"},
        {283, "YResolution"}, {284, "PlanarConfiguration"}, {285, "PageName"}, {286, "XPosition"},
        {287, "YPosition"}, {288, "FreeOffsets"}, {289, "FreeByteCounts"}, {290, "GratResponseUnit"},
        {291, "GrayResponseCurve"}, {292, "T4Options"}, {293, "T6Options"}, {296, "ResolutionUnit"},
        {297, "PageNumber"}, {301, "TransferFunction"}, {305, "Software"}, {306, "DateTime"},
        {315, "Artist"}, {316, "HostComputer"}, {317, "Predictor"}, {318, "WhitePoint"},
        {319, "PrimaryChromaticities"}, {320, "ColorMap"}, {321, "HalftoneHints"}, {322, "TileWidth"},
        {323, "TileLength"}, {324, "TileOffsets"}, {325, "TileByteCounts"}, {326, "BadFaxLines"},
        {327, "CleanFaxData"}, {328, "ConsecutiveBadFaxLines"}, {330, "SubIFDs"}, {332, "InkSet"},
        {333, "InkNames"}, {334, "NumberOfInks"}, {336, "DotRange"}, {337, "TargetPrinter"},
        {338, "ExtraSamples"}, {339, "SampleFormat"}, {340, "SMinSampleValue"}, {341, "SMaxSampleValue"},
        {342, "TransferRange"}, {347, "JPEGTables"}, {512, "JPEGProc"}, {513, "JPEGInterchangeFormat"},
        {514, "JPEGInterchangeFormatLength"}, {515, "JPEGRestartInterval"}, {517, "JPEGLosslessPredictors"},
        {518, "JPEGPointTransforms"}, {519, "JPEGQTables"}, {520, "JPEGDCTables"}, {521, "JPEGACTables"},
        {529, "YCbCrCoefficients"}, {530, "YCbCrSubSampling"}, {531, "YCbCrPositioning"},
        {532, "ReferenceBlackWhite"}, {700, "XMP"}, {32932, "Imaging Wang annot."}, {33432, "Copyright"},
        {33723, "IPTC info"}, {34377, "PhotoshopTags"}, {34665, "Sub EXIF"}, {34675, "ICC Color Profile"},
        {34853, "GPS IFD"}, {37398, "EP Standard"}, {40965, "Interoperability IFD"}, {50706, "DNGVersion"},
    };
    static_assert(std::size(kNames) == 89);
    for (const auto& n : kNames)
        if (n.Code == Code)
            return n.Name;
    return "Unknown";
}
