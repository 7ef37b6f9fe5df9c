// Object access to TIFF tags: the page reader (one IFD of a file or stream, or a sub-IFD
// another reader points to) and the editor of whole TIFF files (pages, tags and their data
// held in memory, changed and written back).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "codecs/tiff/tifftags.h"
#include "platform/object.h"

class TStream;
class TObject;

// One IFD of a TIFF file or stream, or a sub-IFD (34665 EXIF, 34853 GPS, 40965
// interoperability) of another reader. An IFD that is not there answers as absent.
class TKXTIFTagsReader : public TObject, public TKXTIFFTagQueries {
public:
    // Opens FileName for reading (open errors raise) and keeps it open.
    TKXTIFTagsReader(const std::string& FileName, int PageIndex);
    // Stream stays the caller's.
    TKXTIFTagsReader(TStream* Stream, int PageIndex);
    // The IFD at GetInteger(Tag) of Reader, in its stream and byte order. Either reader may
    // be freed first.
    TKXTIFTagsReader(TKXTIFTagsReader* Reader, int Tag);
    ~TKXTIFTagsReader() override;
    TKXTIFTagsReader(const TKXTIFTagsReader&) = delete;
    TKXTIFTagsReader& operator=(const TKXTIFTagsReader&) = delete;

    // The pages the IFD walk saw.
    int GetPagesCount() const { return FPageCount; }

private:
    std::shared_ptr<TStream> FStream;  // shared with sub-readers; not owned for a caller's stream
    int FPageCount = 0;
};

enum TKXTagType {
    ttUnknown, ttByte, ttAscii, ttShort, ttLong, ttRational, ttSByte, ttUndefined, ttSShort,
    ttSLong, ttSRational, ttFloat, ttDouble
};

// A tag value: nothing, an integer, a number or a text.
using TKXTagValue = std::variant<std::monostate, int64_t, double, std::string>;

// The editor of a whole TIFF file. Every page, entry and data block read or given is held
// until deleted; pages keep the byte order of the handler (the file read first).
class TKXTIFFHandler : public TObject {
public:
    TKXTIFFHandler();
    ~TKXTIFFHandler() override;
    TKXTIFFHandler(const TKXTIFFHandler&) = delete;
    TKXTIFFHandler& operator=(const TKXTIFFHandler&) = delete;

    // False when the file does not exist; open errors raise.
    bool ReadFile(const std::string& FileName);
    // Drops all pages, then reads the stream's. False (no pages) for a stream that is not
    // TIFF or holds more block data than its size + 1 MiB.
    bool ReadStream(TStream* Stream);
    // The stream's pages inserted from PageIndex on (appended past the count); pages of the
    // other byte order are converted. False, nothing changed, when unreadable or when a page
    // of the other order has samples wider than 8 bits.
    bool InsertTIFFStream(TStream* Stream, int PageIndex);
    bool InsertTIFFFile(const std::string& FileName, int PageIndex);
    // Any readable image, converted to a TIFF page (defined with the I/O component).
    bool InsertPageAsFile(const std::string& FileName, int PageIndex);
    bool InsertPageAsStream(TStream* Stream, int PageIndex);
    // Source: an image view or an I/O component; anything else gives false.
    bool InsertPageAsImage(TObject* Source, int PageIndex);

    void FreeData();
    void DeletePage(int PageIndex);
    // Frees the tag, its value block and the strip, tile or JPEG blocks it owns.
    void DeleteTag(int PageIndex, int TagIndex);
    // The same; data blocks that another entry shares stay.
    void SimpleDeleteTag(int PageIndex, int TagIndex);
    int FindTag(int PageIndex, int Code) const;
    void ChangeTagCode(int PageIndex, int TagIndex, int Code);

    // Value ValueIndex of the tag, in the file's byte order; nullptr past the count. Valid
    // until the tag changes.
    const uint8_t* GetValueRAWEx(int PageIndex, int TagIndex, int ValueIndex, TKXTagType& Type) const;
    const uint8_t* GetValueRAW(int PageIndex, int TagIndex, int ValueIndex) const;
    int64_t GetIntegerByCode(int PageIndex, int Code, int ValueIndex) const;
    int GetTagsCount(int PageIndex) const;
    int GetPagesCount() const { return static_cast<int>(FPages.size()); }
    int GetTagCode(int PageIndex, int TagIndex) const;
    TKXTagType GetTagType(int PageIndex, int TagIndex) const;
    int64_t GetTagLength(int PageIndex, int TagIndex) const;
    int64_t GetTagLengthInBytes(int PageIndex, int TagIndex) const;
    int64_t GetInteger(int PageIndex, int TagIndex, int ValueIndex) const;
    // Every one of the count bytes, a NUL included.
    std::string GetString(int PageIndex, int TagIndex) const;
    double GetFloat(int PageIndex, int TagIndex, int ValueIndex) const;
    TKXTagValue GetValue(int PageIndex, int TagIndex, int ValueIndex) const;
    // Replaces the tag Code by one value of Type (ASCII: the text and its NUL).
    void SetValue(int PageIndex, int Code, TKXTagType Type, const TKXTagValue& Value);
    // Replaces the tag Code by Count values of Type, copied from Data (zeros without).
    void SetValueRAW(int PageIndex, int Code, TKXTagType Type, int64_t Count, const void* Data);
    void SortTags(int PageIndex);

    // False, nothing written, without pages or with positions past 4 GiB.
    bool WriteFile(const std::string& FileName);
    bool WriteStream(TStream* Stream);
    // The tag's value bytes (an offset tag's data blocks) as the whole of FileName.
    void SaveTagToFile(int PageIndex, int TagIndex, const std::string& FileName);
    std::string GetTagDescription(int PageIndex, int TagIndex) const;
    static std::string GetTagName(int Code);

    // True for "MM".
    bool IsMotorola() const { return FMotorola; }

    struct TEntry;
    struct TPage;

private:
    bool ReadPages(TStream* Stream, std::vector<std::unique_ptr<TPage>>& Pages, bool& Motorola);
    bool InsertPages(std::vector<std::unique_ptr<TPage>>& Pages, bool Motorola, int PageIndex);
    TPage* Page(int PageIndex) const;
    const TEntry* Entry(int PageIndex, int TagIndex) const;

    bool FMotorola = false;
    std::vector<std::unique_ptr<TPage>> FPages;
};

// The tag in which a vector view keeps its objects in a TIFF file.
extern int kxgObjectsTIFFTag;
