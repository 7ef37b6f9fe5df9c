// TIFF tag access: byte order, the IFD chain and bounded reads of tag values.
#include "codecs/tiff/tifftags.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "codecs/ioparams.h"
#include "core/coredefs.h"
#include "platform/stream.h"

namespace Tiffilt {

namespace {

constexpr int64_t kMaxText = 1048575;

}  // namespace

int TIFFTypeSize(int FieldType)
{
    return FieldType >= 1 && FieldType <= 12 ? KXTAGSIZE[FieldType] : 1;
}

void TIFFBindStream(TTIFFEnv& Env, TStream* Stream, int64_t Base)
{
    Env.Tags.clear();
    Env.NumTags = 0;
    Env.Stream = Stream;
    Env.StreamBase = Base;
    Env.StreamSize = Stream ? Stream->GetSize() : 0;
}

bool TIFFReadAt(TTIFFEnv& Env, int64_t Pos, void* Buffer, int64_t N)
{
    if (!Env.Stream || Pos < 0 || N < 0 || Pos > Env.StreamSize || N > Env.StreamSize - Pos)
        return false;
    if (N == 0)
        return true;
    Env.Stream->SetPosition(Pos);
    return Env.Stream->Read(Buffer, N) == N;
}

uint16_t TIFFGet16(const TTIFFEnv& Env, const uint8_t* P)
{
    return Env.Intel ? uint16_t(P[0] | P[1] << 8) : uint16_t(P[0] << 8 | P[1]);
}

uint32_t TIFFGet32(const TTIFFEnv& Env, const uint8_t* P)
{
    return Env.Intel ? uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24
                     : uint32_t(P[0]) << 24 | uint32_t(P[1]) << 16 | uint32_t(P[2]) << 8 | uint32_t(P[3]);
}

namespace {

// The four bytes of the value word in file order.
void EntryBytes(const TTIFFEnv& Env, const TTIFFTAG& E, uint8_t Out[4])
{
    const uint32_t v = E.Value;
    if (Env.Intel) {
        Out[0] = uint8_t(v);
        Out[1] = uint8_t(v >> 8);
        Out[2] = uint8_t(v >> 16);
        Out[3] = uint8_t(v >> 24);
    } else {
        Out[0] = uint8_t(v >> 24);
        Out[1] = uint8_t(v >> 16);
        Out[2] = uint8_t(v >> 8);
        Out[3] = uint8_t(v);
    }
}

const TTIFFTAG* Find(const TTIFFEnv& Env, uint16_t Code)
{
    const int i = TIFFFindTAG(Code, Env);
    return i < 0 ? nullptr : &Env.Tags[static_cast<size_t>(i)];
}

int64_t ValueBytes(const TTIFFTAG& E) { return int64_t(E.Count) * TIFFTypeSize(E.FieldType); }

// Position of the value's data in the stream.
int64_t DataPos(const TTIFFEnv& Env, const TTIFFTAG& E) { return Env.StreamBase + int64_t(E.Value); }

double RationalAt(TTIFFEnv& Env, int64_t Pos)
{
    uint8_t b[8];
    if (!TIFFReadAt(Env, Pos, b, 8))
        return 0;
    const auto num = static_cast<int32_t>(TIFFGet32(Env, b));
    auto den = static_cast<int32_t>(TIFFGet32(Env, b + 4));
    if (den == 0)
        den = 1;
    return double(num) / double(den);
}

}  // namespace

int TIFFFindTAG(uint16_t Code, const TTIFFEnv& Env)
{
    for (size_t i = 0; i < Env.Tags.size(); ++i)
        if (Env.Tags[i].Tag == Code)
            return static_cast<int>(i);
    return -1;
}

uint32_t TIFFGetDataLength(const TTIFFEnv& Env, uint16_t Code)
{
    const TTIFFTAG* e = Find(Env, Code);
    return e ? e->Count : 0;
}

int64_t TIFFEntryValue(const TTIFFEnv& Env, const TTIFFTAG& Entry)
{
    if (Entry.FieldType == 3)
        return Env.Intel ? (Entry.Value & 0xFFFF) : (Entry.Value >> 16);
    return Entry.Value;
}

int64_t TIFFReadSingleValDef(const TTIFFEnv& Env, uint16_t Code, int64_t Default)
{
    const TTIFFTAG* e = Find(Env, Code);
    return e ? TIFFEntryValue(Env, *e) : Default;
}

double TIFFReadSingleRational(TTIFFEnv& Env, uint16_t Code) { return TIFFReadRationalIndex(Env, Code, 0); }

double TIFFReadRationalIndex(TTIFFEnv& Env, uint16_t Code, int64_t Index)
{
    const TTIFFTAG* e = Find(Env, Code);
    if (!e || Index < 0 || Index >= int64_t(e->Count))
        return 0;
    return RationalAt(Env, DataPos(Env, *e) + 8 * Index);
}

int64_t TIFFEntryIndexVal(TTIFFEnv& Env, const TTIFFTAG& Entry, int64_t Index)
{
    const int size = Entry.FieldType == 1 ? 1 : Entry.FieldType == 3 ? 2 : Entry.FieldType == 4 ? 4 : 0;
    if (size == 0 || Index < 0 || Index >= int64_t(Entry.Count))
        return 0;
    uint8_t b[4] = {};
    if (ValueBytes(Entry) <= 4) {
        uint8_t in[4];
        EntryBytes(Env, Entry, in);
        std::memcpy(b, in + Index * size, static_cast<size_t>(size));
    } else if (!TIFFReadAt(Env, DataPos(Env, Entry) + Index * size, b, size)) {
        return 0;
    }
    return size == 1 ? b[0] : size == 2 ? TIFFGet16(Env, b) : TIFFGet32(Env, b);
}

int64_t TIFFReadIndexValN(TTIFFEnv& Env, uint16_t Code, int64_t Index)
{
    const TTIFFTAG* e = Find(Env, Code);
    return e ? TIFFEntryIndexVal(Env, *e, Index) : 0;
}

bool TIFFReadValueBytes(TTIFFEnv& Env, const TTIFFTAG& Entry, std::vector<uint8_t>& Bytes, int64_t MaxBytes)
{
    const int64_t n = ValueBytes(Entry);
    if (n > MaxBytes)
        return false;
    if (n <= 4) {
        uint8_t in[4];
        EntryBytes(Env, Entry, in);
        Bytes.assign(in, in + n);
        return true;
    }
    const int64_t pos = DataPos(Env, Entry);
    if (pos > Env.StreamSize || n > Env.StreamSize - pos)
        return false;
    Bytes.resize(static_cast<size_t>(n));
    if (!TIFFReadAt(Env, pos, Bytes.data(), n)) {
        Bytes.clear();
        return false;
    }
    return true;
}

int64_t TIFFReadArrayIntegers(TTIFFEnv& Env, std::vector<uint32_t>& Values, uint16_t Code)
{
    const TTIFFTAG* e = Find(Env, Code);
    if (!e || e->Count == 0)
        return 0;
    if (e->Count == 1) {
        Values.assign(1, static_cast<uint32_t>(TIFFEntryValue(Env, *e)));
        return 1;
    }
    const int size = e->FieldType == 1 ? 1 : e->FieldType == 3 ? 2 : e->FieldType == 4 ? 4 : 0;
    std::vector<uint8_t> raw;
    if (size == 0 || !TIFFReadValueBytes(Env, *e, raw, Env.StreamSize))
        return 0;
    const int64_t n = e->Count;
    Values.resize(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        const uint8_t* p = raw.data() + i * size;
        Values[static_cast<size_t>(i)] = size == 1 ? p[0] : size == 2 ? TIFFGet16(Env, p) : TIFFGet32(Env, p);
    }
    return n;
}

bool TIFFTagCut(const TTIFFEnv& Env, uint16_t Code)
{
    const TTIFFTAG* e = Find(Env, Code);
    if (!e || ValueBytes(*e) <= 4)
        return false;
    const int64_t pos = DataPos(Env, *e);
    return pos > Env.StreamSize || ValueBytes(*e) > Env.StreamSize - pos;
}

std::vector<uint8_t> TIFFReadRawData(TTIFFEnv& Env, uint16_t Code)
{
    std::vector<uint8_t> out;
    const TTIFFTAG* e = Find(Env, Code);
    if (!e)
        return out;
    // Count bytes, whatever the type, from where the values are: the entry when all of
    // them fit in it, else the offset.
    if (ValueBytes(*e) <= 4) {
        uint8_t in[4];
        EntryBytes(Env, *e, in);
        out.assign(in, in + e->Count);
        return out;
    }
    const int64_t pos = DataPos(Env, *e);
    const int64_t n = e->Count;
    if (pos < 0 || pos > Env.StreamSize || n > Env.StreamSize - pos)
        return out;
    out.resize(static_cast<size_t>(n));
    if (!TIFFReadAt(Env, pos, out.data(), n))
        out.clear();
    return out;
}

void TIFFReadString(TTIFFEnv& Env, uint16_t Code, std::string& Text)
{
    const TTIFFTAG* e = Find(Env, Code);
    if (!e) {
        Text.clear();
        return;
    }
    if (e->Count > kMaxText)
        return;
    TTIFFTAG bytes = *e;
    bytes.FieldType = 2;
    std::vector<uint8_t> raw;
    if (!TIFFReadValueBytes(Env, bytes, raw, kMaxText)) {
        Text.clear();
        return;
    }
    if (!raw.empty() && raw.back() == 0)
        raw.pop_back();
    Text.assign(raw.begin(), raw.end());
}

void TIFFReadMiniString(TTIFFEnv& Env, uint16_t Code, std::string& Text)
{
    const TTIFFTAG* e = Find(Env, Code);
    if (!e) {
        Text.clear();
        return;
    }
    if (e->Count > 4) {
        TIFFReadString(Env, Code, Text);
        return;
    }
    if (e->Count < 1)
        return;
    uint8_t in[4];
    EntryBytes(Env, *e, in);
    Text.assign(reinterpret_cast<const char*>(in), e->Count);
}

void TIFFReadWideString(TTIFFEnv& Env, uint16_t Code, std::u16string& Text)
{
    const TTIFFTAG* e = Find(Env, Code);
    if (!e) {
        Text.clear();
        return;
    }
    if (e->Count >= kMaxText + 1)
        return;
    TTIFFTAG bytes = *e;
    bytes.FieldType = 1;
    std::vector<uint8_t> raw;
    if (!TIFFReadValueBytes(Env, bytes, raw, kMaxText)) {
        Text.clear();
        return;
    }
    Text.resize(raw.size() / 2);
    for (size_t i = 0; i < Text.size(); ++i)
        Text[i] = char16_t(raw[2 * i] | raw[2 * i + 1] << 8);
    // Writers end the text with a NUL character.
    while (!Text.empty() && Text.back() == 0)
        Text.pop_back();
}

bool TIFFReadIFD(int64_t PageIndex, uint32_t FirstOffset, TTIFFEnv& Env, int& PageCount, bool* Cut, bool StopAtPage)
{
    PageCount = 0;
    if (Cut)
        *Cut = false;
    // The chain's next directory does not lie wholly in the stream.
    auto cut = [&] {
        if (Cut)
            *Cut = true;
    };
    Env.Tags.clear();
    Env.NumTags = 0;
    bool loaded = false;
    std::unordered_set<uint32_t> visited;
    uint32_t offset = FirstOffset;
    while (offset != 0) {
        if (!visited.insert(offset).second)
            break;  // a loop: the pages counted so far stay
        const int64_t pos = Env.StreamBase + int64_t(offset);
        uint8_t b[4];
        if (!TIFFReadAt(Env, pos, b, 2)) {
            cut();
            break;
        }
        const uint16_t n = TIFFGet16(Env, b);
        if (n == 0)
            break;
        const int64_t entries = int64_t(n) * 12;
        // The whole directory and its link must be there, else the page is not counted.
        if (pos + 2 + entries + 4 > Env.StreamSize) {
            cut();
            break;
        }
        if (PageCount == PageIndex) {
            std::vector<uint8_t> raw(static_cast<size_t>(entries));
            if (!TIFFReadAt(Env, pos + 2, raw.data(), entries))
                break;
            Env.Tags.resize(n);
            for (int i = 0; i < n; ++i) {
                const uint8_t* p = raw.data() + i * 12;
                TTIFFTAG& t = Env.Tags[static_cast<size_t>(i)];
                t.Tag = TIFFGet16(Env, p);
                t.FieldType = TIFFGet16(Env, p + 2);
                t.Count = TIFFGet32(Env, p + 4);
                t.Value = TIFFGet32(Env, p + 8);
            }
            Env.NumTags = n;
            loaded = true;
            if (StopAtPage) {
                ++PageCount;
                break;
            }
        }
        if (!TIFFReadAt(Env, pos + 2 + entries, b, 4))
            break;
        uint32_t next = TIFFGet32(Env, b);
        const bool past = Env.StreamBase + int64_t(next) >= Env.StreamSize;
        if (next >= 8 && past)
            cut();
        if (next < 8 || past)
            next = 0;
        ++PageCount;
        offset = next;
    }
    return loaded;
}

bool TIFFLoadTags(TStream* Stream, int& PageCount, int64_t PageIndex, TTIFFEnv& Env, bool StopAtPage)
{
    PageCount = 0;
    TIFFBindStream(Env, Stream, 0);
    if (!Stream)
        return false;
    uint8_t h[8];
    const int64_t at = Stream->GetPosition();
    if (!TIFFReadAt(Env, at, h, 8))
        return false;
    if (h[0] == 'I' && h[1] == 'I')
        Env.Intel = true;
    else if (h[0] == 'M' && h[1] == 'M')
        Env.Intel = false;
    else
        return false;
    const uint32_t first = TIFFGet32(Env, h + 4);
    if (first == 0)
        return false;
    return TIFFReadIFD(PageIndex, first, Env, PageCount, nullptr, StopAtPage);
}

void TIFFFreeTags(TTIFFEnv& Env)
{
    Env.Tags.clear();
    Env.Tags.shrink_to_fit();
    Env.NumTags = 0;
}

void TIFFReadTagIFD(TTIFFEnv& Env, uint16_t Code, TKXTagsHandler& Handler)
{
    TMemoryStream* out = Handler.GetStream();
    out->Clear();
    const TTIFFTAG* e = Find(Env, Code);
    if (!e) {
        Handler.Update();
        return;
    }
    std::vector<uint8_t> data;
    TTIFFTAG bytes = *e;
    bytes.FieldType = 7;
    if (DataPos(Env, *e) < Env.StreamSize)
        TIFFReadValueBytes(Env, bytes, data, Env.StreamSize);
    bool stored = false;
    if (data.size() > 1) {
        const int n = TIFFGet16(Env, data.data());
        if (n <= 256 && int64_t(data.size()) >= 2 + int64_t(n) * 12) {
            auto put16 = [](uint8_t* p, uint32_t v) {
                p[0] = uint8_t(v);
                p[1] = uint8_t(v >> 8);
            };
            auto put32 = [](uint8_t* p, uint32_t v) {
                for (int k = 0; k < 4; ++k)
                    p[k] = uint8_t(v >> (8 * k));
            };
            uint8_t head[2];
            put16(head, uint32_t(n));
            out->WriteBuffer(head, 2);
            int64_t entryPos = 2;
            int64_t dataPos = 2 + int64_t(n) * 12;
            for (int i = 0; i < n; ++i) {
                const uint8_t* p = data.data() + 2 + i * 12;
                const uint16_t tag = TIFFGet16(Env, p);
                const uint16_t type = TIFFGet16(Env, p + 2);
                const uint32_t count = TIFFGet32(Env, p + 4);
                uint32_t value = TIFFGet32(Env, p + 8);
                if (type > 12)
                    break;
                const int64_t size = int64_t(count) * TIFFTypeSize(type);
                uint8_t entry[12];
                put16(entry, tag);
                put16(entry + 2, type);
                put32(entry + 4, count);
                if (size <= 4) {
                    // Small values are held in the entry: keep their bytes, in Intel order
                    // for SHORT and LONG.
                    if (!Env.Intel && type == 3 && count == 1)
                        value >>= 16;
                    else if (!Env.Intel && type == 3 && count == 2)
                        value = (value >> 16) | (value & 0xFFFF) << 16;
                    else if (!Env.Intel && type != 4 && type != 9)
                        value = (value >> 24) | ((value >> 8) & 0xFF00) | ((value << 8) & 0xFF0000) | (value << 24);
                    put32(entry + 8, value);
                } else {
                    const int64_t from = Env.StreamBase + int64_t(value);
                    std::vector<uint8_t> block;
                    if (from < 0 || from > Env.StreamSize || size > Env.StreamSize - from)
                        continue;  // the data is not there: the entry is skipped
                    block.resize(static_cast<size_t>(size));
                    if (!TIFFReadAt(Env, from, block.data(), size))
                        continue;
                    out->SetPosition(dataPos);
                    out->WriteBuffer(block.data(), size);
                    put32(entry + 8, static_cast<uint32_t>(dataPos));
                    dataPos += size;
                }
                if (out->GetSize() < entryPos + 12)
                    out->SetSize(entryPos + 12);
                out->SetPosition(entryPos);
                out->WriteBuffer(entry, 12);
                entryPos += 12;
                stored = true;
            }
        }
    }
    if (!stored)
        out->Clear();
    out->SetPosition(0);
    Handler.Update();
}

}  // namespace Tiffilt

// ---------------------------------------------------------------------------
// TKXTIFFTagQueries

int64_t TKXTIFFTagQueries::GetInteger(int Tag)
{
    return Valid(Tag) ? Tiffilt::TIFFReadSingleValDef(FEnv, uint16_t(Tag), 0) : 0;
}

int64_t TKXTIFFTagQueries::GetIntegerIndexed(int Tag, int64_t Index)
{
    return Valid(Tag) ? Tiffilt::TIFFReadIndexValN(FEnv, uint16_t(Tag), Index) : 0;
}

double TKXTIFFTagQueries::GetRational(int Tag) { return Valid(Tag) ? Tiffilt::TIFFReadSingleRational(FEnv, uint16_t(Tag)) : 0; }

double TKXTIFFTagQueries::GetRationalIndexed(int Tag, int64_t Index)
{
    return Valid(Tag) ? Tiffilt::TIFFReadRationalIndex(FEnv, uint16_t(Tag), Index) : 0;
}

std::string TKXTIFFTagQueries::GetString(int Tag)
{
    std::string s;
    if (Valid(Tag))
        Tiffilt::TIFFReadString(FEnv, uint16_t(Tag), s);
    return s;
}

std::string TKXTIFFTagQueries::GetMiniString(int Tag)
{
    std::string s;
    if (Valid(Tag))
        Tiffilt::TIFFReadMiniString(FEnv, uint16_t(Tag), s);
    return s;
}

std::vector<uint8_t> TKXTIFFTagQueries::GetRawData(int Tag)
{
    return Valid(Tag) ? Tiffilt::TIFFReadRawData(FEnv, uint16_t(Tag)) : std::vector<uint8_t>();
}

int64_t TKXTIFFTagQueries::GetIntegerArray(int Tag, std::vector<uint32_t>& Values)
{
    return Valid(Tag) ? Tiffilt::TIFFReadArrayIntegers(FEnv, Values, uint16_t(Tag)) : 0;
}

int64_t TKXTIFFTagQueries::TagLength(int Tag) { return Valid(Tag) ? Tiffilt::TIFFGetDataLength(FEnv, uint16_t(Tag)) : 0; }

bool TKXTIFFTagQueries::TagExists(int Tag) { return Valid(Tag) && Tiffilt::TIFFFindTAG(uint16_t(Tag), FEnv) >= 0; }
