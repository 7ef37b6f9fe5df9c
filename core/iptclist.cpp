// The IPTC list: datasets with their record and dataset numbers, the list's stream form,
// and the standard IIM buffer with or without the Photoshop resource header.
#include "core/iptclist.h"

#include <algorithm>
#include <cstring>

#include "core/streams.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

using Kxcoreutils::KXReadInt32LE;
using Kxcoreutils::KXStreamBytesLeft;
using Kxcoreutils::KXWriteInt32LE;

namespace {

// Reads Count bytes; when the stream cannot tell its size the buffer grows only with what
// arrives, so a hostile length cannot make a huge allocation up front.
void ReadBytes(TStream* Stream, int64_t Count, std::string& Out)
{
    constexpr int64_t kChunk = int64_t(1) << 20;
    Out.clear();
    if (KXStreamBytesLeft(Stream) >= 0) {
        Out.resize(static_cast<size_t>(Count));
        Stream->ReadBuffer(Out.data(), Count);
        return;
    }
    while (static_cast<int64_t>(Out.size()) < Count) {
        const size_t old = Out.size();
        const int64_t n = std::min<int64_t>(Count - static_cast<int64_t>(old), kChunk);
        Out.resize(old + static_cast<size_t>(n));
        Stream->ReadBuffer(Out.data() + old, n);
    }
}

void PutBE16(std::vector<uint8_t>& b, uint32_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

void PutBE32(std::vector<uint8_t>& b, uint32_t v)
{
    b.push_back(uint8_t(v >> 24));
    b.push_back(uint8_t(v >> 16));
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

}  // namespace

void TKXIPTCInfoList::CheckIndex(int32_t Index) const
{
    if (Index < 0 || Index >= GetCount())
        throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
}

int32_t TKXIPTCInfoList::AddStringItem(int32_t RecordNumber, int32_t DataSet, const std::string& Value)
{
    FItems.push_back(TItem{RecordNumber, DataSet, Value});
    FUserChanged = true;
    return GetCount() - 1;
}

int32_t TKXIPTCInfoList::AddBufferItem(int32_t RecordNumber, int32_t DataSet, const void* Buffer,
                                       int32_t BufferLength)
{
    std::string data;
    if (Buffer && BufferLength > 0)
        data.assign(static_cast<const char*>(Buffer), static_cast<size_t>(BufferLength));
    return AddStringItem(RecordNumber, DataSet, data);
}

void TKXIPTCInfoList::InsertStringItem(int32_t Index, int32_t RecordNumber, int32_t DataSet,
                                       const std::string& Value)
{
    if (Index < 0 || Index > GetCount())
        throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
    FItems.insert(FItems.begin() + Index, TItem{RecordNumber, DataSet, Value});
    FUserChanged = true;
}

std::string TKXIPTCInfoList::GetStrings(int32_t Index) const
{
    if (Index < 0 || Index >= GetCount())
        return {};
    return FItems[static_cast<size_t>(Index)].Data;
}

void TKXIPTCInfoList::SetStrings(int32_t Index, const std::string& Value)
{
    CheckIndex(Index);
    FItems[static_cast<size_t>(Index)].Data = Value;
    FUserChanged = true;
}

int32_t TKXIPTCInfoList::GetRecordNumber(int32_t Index) const
{
    CheckIndex(Index);
    return FItems[static_cast<size_t>(Index)].RecordNumber;
}

void TKXIPTCInfoList::SetRecordNumber(int32_t Index, int32_t Value)
{
    CheckIndex(Index);
    FItems[static_cast<size_t>(Index)].RecordNumber = Value;
    FUserChanged = true;
}

int32_t TKXIPTCInfoList::GetDataSet(int32_t Index) const
{
    CheckIndex(Index);
    return FItems[static_cast<size_t>(Index)].DataSet;
}

void TKXIPTCInfoList::SetDataSet(int32_t Index, int32_t Value)
{
    CheckIndex(Index);
    FItems[static_cast<size_t>(Index)].DataSet = Value;
    FUserChanged = true;
}

int32_t TKXIPTCInfoList::IndexOf(int32_t RecordNumber, int32_t DataSet) const
{
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].RecordNumber == RecordNumber && FItems[i].DataSet == DataSet)
            return static_cast<int32_t>(i);
    return -1;
}

void TKXIPTCInfoList::DeleteItem(int32_t Index)
{
    CheckIndex(Index);
    FItems.erase(FItems.begin() + Index);
    FUserChanged = true;
}

void TKXIPTCInfoList::Clear()
{
    FItems.clear();
    FUserChanged = true;
}

void TKXIPTCInfoList::Assign(const TKXIPTCInfoList* Source)
{
    if (!Source)
        return;
    if (Source != this)
        FItems = Source->FItems;
    FUserChanged = true;
}

void TKXIPTCInfoList::SaveToStream(TStream* Stream) const
{
    KXWriteInt32LE(Stream, 0);
    KXWriteInt32LE(Stream, GetCount());
    for (const TItem& it : FItems) {
        KXWriteInt32LE(Stream, it.RecordNumber);
        KXWriteInt32LE(Stream, it.DataSet);
        KXWriteInt32LE(Stream, static_cast<int32_t>(it.Data.size()));
        Stream->WriteBuffer(it.Data.data(), static_cast<int64_t>(it.Data.size()));
    }
}

void TKXIPTCInfoList::LoadFromStream(TStream* Stream)
{
    KXReadInt32LE(Stream);
    const int32_t n = KXReadInt32LE(Stream);
    // Each entry takes at least its 12-byte header.
    const int64_t left = KXStreamBytesLeft(Stream);
    if (n < 0 || (left >= 0 && int64_t(n) * 12 > left))
        throw EReadError("Bad IPTC count in stream");
    std::vector<TItem> loaded;
    for (int32_t i = 0; i < n; ++i) {
        TItem it;
        it.RecordNumber = KXReadInt32LE(Stream);
        it.DataSet = KXReadInt32LE(Stream);
        const int32_t len = KXReadInt32LE(Stream);
        const int64_t rest = KXStreamBytesLeft(Stream);
        if (len < 0 || (rest >= 0 && len > rest))
            throw EReadError("Bad IPTC length in stream");
        ReadBytes(Stream, len, it.Data);
        loaded.push_back(std::move(it));
    }
    FItems = std::move(loaded);
    FUserChanged = true;
}

std::vector<uint8_t> TKXIPTCInfoList::SaveToStandardBuffer(bool Photoshop) const
{
    std::vector<uint8_t> b;
    if (FItems.empty())
        return b;
    // "Photoshop 3.0" with its NUL, resource 8BIM 0404 with an empty name, and the size.
    static const uint8_t kPhotoshop[26] = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0',
                                           0,   '8', 'B', 'I', 'M', 4,   4,   0,   0,   0,   0,   0,   0};
    // The record-version dataset 2:00, length 2, version 2.
    static const uint8_t kPlain[7] = {0x1C, 0x02, 0x00, 0x00, 0x02, 0x00, 0x02};
    if (Photoshop)
        b.assign(std::begin(kPhotoshop), std::end(kPhotoshop));
    else
        b.assign(std::begin(kPlain), std::end(kPlain));
    const size_t dataStart = b.size();
    for (const TItem& it : FItems) {
        if ((it.RecordNumber == 2 && it.DataSet == 0) || it.Data.empty())
            continue;
        b.push_back(0x1C);
        b.push_back(uint8_t(it.RecordNumber));
        b.push_back(uint8_t(it.DataSet));
        const auto len = static_cast<uint32_t>(it.Data.size());
        if (len <= 0x7FFF) {
            PutBE16(b, len);
        } else {
            // Extended form: high bit set, then the four bytes of the length.
            b.push_back(0x80);
            b.push_back(0x04);
            PutBE32(b, len);
        }
        b.insert(b.end(), it.Data.begin(), it.Data.end());
    }
    if (Photoshop) {
        const uint64_t size = b.size() - dataStart;
        if (size > UINT32_MAX)
            throw EWriteError("IPTC data too large");
        for (int k = 0; k < 4; ++k)
            b[22 + static_cast<size_t>(k)] = uint8_t(size >> (24 - 8 * k));
    }
    if (b.size() % 2 != 0)
        b.push_back(0);
    return b;
}

void TKXIPTCInfoList::LoadFromStandardBuffer(const void* Buffer, int64_t BufferLength)
{
    FItems.clear();
    const auto* p = static_cast<const uint8_t*>(Buffer);
    const int64_t len = p ? std::max<int64_t>(BufferLength, 0) : 0;
    int64_t i = 0;
    while (i < len && p[i] != 0x1C)
        ++i;
    while (i < len) {
        if (p[i] != 0x1C || i + 5 >= len)
            break;
        const int32_t record = p[i + 1];
        const int32_t dataset = p[i + 2];
        int64_t length, start;
        if (p[i + 3] & 0x80) {
            if (i + 9 > len)
                break;
            const uint32_t u = uint32_t(p[i + 5]) << 24 | uint32_t(p[i + 6]) << 16 | uint32_t(p[i + 7]) << 8 |
                               uint32_t(p[i + 8]);
            length = static_cast<int32_t>(u);
            start = i + 9;
        } else {
            length = int64_t(p[i + 3]) << 8 | p[i + 4];
            start = i + 5;
        }
        if (length < 0)
            length = -length;
        if (start + length > len)
            break;
        FItems.push_back(TItem{record, dataset,
                               std::string(reinterpret_cast<const char*>(p + start), static_cast<size_t>(length))});
        i = start + length;
    }
    FUserChanged = false;
}
