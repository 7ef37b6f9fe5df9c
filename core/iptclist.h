// TKXIPTCInfoList: IPTC-IIM datasets (record number, dataset number, data), converted to
// and from the standard IIM byte stream, optionally wrapped as a Photoshop resource.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/object.h"

class TStream;

class TKXIPTCInfoList : public TObject {
public:
    TKXIPTCInfoList() = default;
    ~TKXIPTCInfoList() override = default;

    int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }

    // Append an entry; return its index. A negative BufferLength counts as 0.
    int32_t AddStringItem(int32_t RecordNumber, int32_t DataSet, const std::string& Value);
    int32_t AddBufferItem(int32_t RecordNumber, int32_t DataSet, const void* Buffer, int32_t BufferLength);
    // Index 0..Count (Count appends); outside raises EListError.
    void InsertStringItem(int32_t Index, int32_t RecordNumber, int32_t DataSet, const std::string& Value);

    // The data as bytes; empty for an index outside the list (never raises).
    std::string GetStrings(int32_t Index) const;
    void SetStrings(int32_t Index, const std::string& Value);
    int32_t GetRecordNumber(int32_t Index) const;
    void SetRecordNumber(int32_t Index, int32_t Value);
    int32_t GetDataSet(int32_t Index) const;
    void SetDataSet(int32_t Index, int32_t Value);
    // The first entry with both numbers equal, else -1.
    int32_t IndexOf(int32_t RecordNumber, int32_t DataSet) const;
    void DeleteItem(int32_t Index);
    void Clear();
    // nullptr does nothing; else a copy of every entry of Source.
    void Assign(const TKXIPTCInfoList* Source);

    // Stream form, little-endian: int32 0, int32 count, then per entry RecordNumber,
    // DataSet and Length (int32 each) and Length data bytes.
    void SaveToStream(TStream* Stream) const;
    // Raises EReadError, leaving the list unchanged, on a truncated stream, a negative
    // count or a length that is negative or past the end.
    void LoadFromStream(TStream* Stream);

    // The standard IIM buffer (big-endian), in the Photoshop 3.0 resource form (8BIM 0404)
    // or the plain form with the record-version dataset; empty for an empty list. Entries
    // (2, 0) and empty entries are not written; an odd total gets one zero byte.
    std::vector<uint8_t> SaveToStandardBuffer(bool Photoshop) const;
    // Clears, then reads the datasets from the first 1C byte on; stops quietly at the
    // first malformed or truncated one, keeping those read so far.
    void LoadFromStandardBuffer(const void* Buffer, int64_t BufferLength);

    // True after any change but LoadFromStandardBuffer: the JPEG writer rewrites the
    // file's IPTC data only then.
    bool GetUserChanged() const { return FUserChanged; }
    void SetUserChanged(bool Value) { FUserChanged = Value; }

private:
    struct TItem {
        int32_t RecordNumber = 0;
        int32_t DataSet = 0;
        std::string Data;
    };
    void CheckIndex(int32_t Index) const;

    std::vector<TItem> FItems;
    bool FUserChanged = false;
};
