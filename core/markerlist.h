// TKXMarkerList: the JPEG application and comment markers of a file (type byte and
// payload), kept so that they can be shown, edited and written back.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/object.h"

class TStream;
class TMemoryStream;

// The marker types the library reads and writes itself: APP1 holds EXIF, APP13 the
// IPTC records.
constexpr uint8_t kJpegAPP1 = 225;
constexpr uint8_t kJpegAPP13 = 237;

class TKXMarkerList : public TObject {
public:
    // A JPEG segment length is 16 bits, so no payload may pass this.
    static constexpr int64_t MaxMarkerLength = 65535;

    TKXMarkerList();
    ~TKXMarkerList() override;

    int32_t GetCount() const { return static_cast<int32_t>(FMarkers.size()); }

    // Appends a copy of Len bytes of Data with marker code Type; returns the new index.
    // A length outside 0..MaxMarkerLength (or Data nullptr with Len > 0) is refused: -1.
    int32_t AddMarker(uint8_t Type, const void* Data, int64_t Len);
    // The same, inserted at Index (0..Count; Count appends); false when refused.
    // An Index outside 0..Count raises EListError.
    bool InsertMarker(int32_t Index, const void* Data, uint8_t Type, int64_t Len);
    // Replaces payload and type of marker Index; a refused length changes nothing (false).
    bool SetMarker(int32_t Index, uint8_t Type, const void* Data, int64_t Len);
    void DeleteMarker(int32_t Index);
    void Clear();

    // The payload stream, positioned at 0; owned by the list.
    TMemoryStream* GetMarkerStream(int32_t Index);
    // The payload bytes (nullptr for an empty payload); valid until the marker changes.
    uint8_t* GetMarkerData(int32_t Index);
    uint8_t GetMarkerType(int32_t Index) const;
    int32_t GetMarkerLength(int32_t Index) const;
    // The first marker of that type, else -1.
    int32_t IndexOf(uint8_t Type) const;

    // nullptr does nothing; else a copy of every marker of Source, in order.
    void Assign(const TKXMarkerList* Source);

    // Stream form, little-endian: a 0 byte, int32 count, then per marker its type byte,
    // int32 payload length and the payload.
    void SaveToStream(TStream* Stream) const;
    // Raises EReadError, leaving the list unchanged, on a truncated stream, a negative
    // count, or a length that is negative, above MaxMarkerLength or past the end.
    void LoadFromStream(TStream* Stream);

private:
    struct TMarker {
        uint8_t Type = 0;
        std::unique_ptr<TMemoryStream> Payload;
    };
    static TMarker MakeMarker(uint8_t Type, const void* Data, int64_t Len);
    static bool LengthOK(const void* Data, int64_t Len);
    void CheckIndex(int32_t Index) const;

    std::vector<TMarker> FMarkers;
};
