// The JPEG marker list: payload streams with their marker codes, and its stream form.
#include "core/markerlist.h"

#include <string>

#include "core/streams.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

using Kxcoreutils::KXReadInt32LE;
using Kxcoreutils::KXStreamBytesLeft;
using Kxcoreutils::KXWriteInt32LE;

TKXMarkerList::TKXMarkerList() = default;

TKXMarkerList::~TKXMarkerList() = default;

bool TKXMarkerList::LengthOK(const void* Data, int64_t Len)
{
    return Len >= 0 && Len <= MaxMarkerLength && (Data != nullptr || Len == 0);
}

TKXMarkerList::TMarker TKXMarkerList::MakeMarker(uint8_t Type, const void* Data, int64_t Len)
{
    TMarker m;
    m.Type = Type;
    m.Payload = std::make_unique<TMemoryStream>();
    if (Len > 0)
        m.Payload->WriteBuffer(Data, Len);
    m.Payload->SetPosition(0);
    return m;
}

void TKXMarkerList::CheckIndex(int32_t Index) const
{
    if (Index < 0 || Index >= GetCount())
        throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
}

int32_t TKXMarkerList::AddMarker(uint8_t Type, const void* Data, int64_t Len)
{
    if (!LengthOK(Data, Len))
        return -1;
    FMarkers.push_back(MakeMarker(Type, Data, Len));
    return GetCount() - 1;
}

bool TKXMarkerList::InsertMarker(int32_t Index, const void* Data, uint8_t Type, int64_t Len)
{
    if (Index < 0 || Index > GetCount())
        throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
    if (!LengthOK(Data, Len))
        return false;
    FMarkers.insert(FMarkers.begin() + Index, MakeMarker(Type, Data, Len));
    return true;
}

bool TKXMarkerList::SetMarker(int32_t Index, uint8_t Type, const void* Data, int64_t Len)
{
    CheckIndex(Index);
    if (!LengthOK(Data, Len))
        return false;
    // Built first: Data may point into the payload being replaced.
    TMarker m = MakeMarker(Type, Data, Len);
    FMarkers[static_cast<size_t>(Index)] = std::move(m);
    return true;
}

void TKXMarkerList::DeleteMarker(int32_t Index)
{
    CheckIndex(Index);
    FMarkers.erase(FMarkers.begin() + Index);
}

void TKXMarkerList::Clear() { FMarkers.clear(); }

TMemoryStream* TKXMarkerList::GetMarkerStream(int32_t Index)
{
    CheckIndex(Index);
    TMemoryStream* s = FMarkers[static_cast<size_t>(Index)].Payload.get();
    s->SetPosition(0);
    return s;
}

uint8_t* TKXMarkerList::GetMarkerData(int32_t Index)
{
    CheckIndex(Index);
    TMemoryStream* s = FMarkers[static_cast<size_t>(Index)].Payload.get();
    return s->GetSize() > 0 ? static_cast<uint8_t*>(s->Memory()) : nullptr;
}

uint8_t TKXMarkerList::GetMarkerType(int32_t Index) const
{
    CheckIndex(Index);
    return FMarkers[static_cast<size_t>(Index)].Type;
}

int32_t TKXMarkerList::GetMarkerLength(int32_t Index) const
{
    CheckIndex(Index);
    return static_cast<int32_t>(FMarkers[static_cast<size_t>(Index)].Payload->GetSize());
}

int32_t TKXMarkerList::IndexOf(uint8_t Type) const
{
    for (size_t i = 0; i < FMarkers.size(); ++i)
        if (FMarkers[i].Type == Type)
            return static_cast<int32_t>(i);
    return -1;
}

void TKXMarkerList::Assign(const TKXMarkerList* Source)
{
    if (!Source || Source == this)
        return;
    std::vector<TMarker> copy;
    copy.reserve(Source->FMarkers.size());
    for (const TMarker& m : Source->FMarkers)
        copy.push_back(MakeMarker(m.Type, m.Payload->Memory(), m.Payload->GetSize()));
    FMarkers = std::move(copy);
}

void TKXMarkerList::SaveToStream(TStream* Stream) const
{
    const uint8_t zero = 0;
    Stream->WriteBuffer(&zero, 1);
    KXWriteInt32LE(Stream, GetCount());
    for (const TMarker& m : FMarkers) {
        Stream->WriteBuffer(&m.Type, 1);
        const int64_t len = m.Payload->GetSize();
        KXWriteInt32LE(Stream, static_cast<int32_t>(len));
        Stream->WriteBuffer(m.Payload->Memory(), len);
    }
}

void TKXMarkerList::LoadFromStream(TStream* Stream)
{
    uint8_t b = 0;
    Stream->ReadBuffer(&b, 1);
    const int32_t n = KXReadInt32LE(Stream);
    // Each marker takes at least its type byte and its length.
    const int64_t left = KXStreamBytesLeft(Stream);
    if (n < 0 || (left >= 0 && int64_t(n) * 5 > left))
        throw EReadError("Bad marker count in stream");
    std::vector<TMarker> loaded;
    std::vector<uint8_t> buf;
    for (int32_t i = 0; i < n; ++i) {
        uint8_t type = 0;
        Stream->ReadBuffer(&type, 1);
        const int32_t len = KXReadInt32LE(Stream);
        const int64_t rest = KXStreamBytesLeft(Stream);
        if (len < 0 || len > MaxMarkerLength || (rest >= 0 && len > rest))
            throw EReadError("Bad marker length in stream");
        buf.resize(static_cast<size_t>(len));
        Stream->ReadBuffer(buf.data(), len);
        loaded.push_back(MakeMarker(type, buf.data(), len));
    }
    FMarkers = std::move(loaded);
}
