// TIFF tag access: the byte order, the IFD chain, finding a tag and reading its values in
// every form. Every read is bounded by the stream: a value whose bytes are not all there
// reads as missing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TStream;
class TKXTagsHandler;

namespace Tiffilt {

// One IFD entry. Read from a "MM" file, each field is converted as a whole, so a SHORT
// held in the entry sits in the high half of Value (low half for "II").
struct TTIFFTAG {
    uint16_t Tag = 0;
    uint16_t FieldType = 0;
    uint32_t Count = 0;
    uint32_t Value = 0;
};

// The context of one IFD being read.
struct TTIFFEnv {
    bool Intel = true;
    TStream* Stream = nullptr;
    std::vector<TTIFFTAG> Tags;
    uint16_t NumTags = 0;
    // Added to every offset read from the file.
    int64_t StreamBase = 0;
    // The stream's size, taken when the context is bound.
    int64_t StreamSize = 0;
};

// Byte size of one value of a field type; types 0 and above 12 count 1.
int TIFFTypeSize(int FieldType);
// Binds Stream with Base (clearing the table), taking its size.
void TIFFBindStream(TTIFFEnv& Env, TStream* Stream, int64_t Base);

// Reads N bytes at Pos; false (nothing read) when they are not all inside the stream.
bool TIFFReadAt(TTIFFEnv& Env, int64_t Pos, void* Buffer, int64_t N);
uint16_t TIFFGet16(const TTIFFEnv& Env, const uint8_t* P);
uint32_t TIFFGet32(const TTIFFEnv& Env, const uint8_t* P);

int TIFFFindTAG(uint16_t Code, const TTIFFEnv& Env);
uint32_t TIFFGetDataLength(const TTIFFEnv& Env, uint16_t Code);
// SHORT: the 16-bit value held in the entry; other types the whole value word.
int64_t TIFFReadSingleValDef(const TTIFFEnv& Env, uint16_t Code, int64_t Default);
int64_t TIFFEntryValue(const TTIFFEnv& Env, const TTIFFTAG& Entry);
// Signed numerator over signed denominator (0 counts as 1); 0 when missing.
double TIFFReadSingleRational(TTIFFEnv& Env, uint16_t Code);
double TIFFReadRationalIndex(TTIFFEnv& Env, uint16_t Code, int64_t Index);
// Value Index of a BYTE, SHORT or LONG tag, from the entry when the values fit in it;
// 0 for other types, a missing tag or an index past the count.
int64_t TIFFReadIndexValN(TTIFFEnv& Env, uint16_t Code, int64_t Index);
int64_t TIFFEntryIndexVal(TTIFFEnv& Env, const TTIFFTAG& Entry, int64_t Index);
// All values of an integer tag; the count (0 when missing or not all in the stream,
// Values then untouched).
int64_t TIFFReadArrayIntegers(TTIFFEnv& Env, std::vector<uint32_t>& Values, uint16_t Code);
// The value bytes of a tag (count × type size, from the entry when they fit); false when
// missing or not all in the stream. MaxBytes bounds what is taken (more: false).
bool TIFFReadValueBytes(TTIFFEnv& Env, const TTIFFTAG& Entry, std::vector<uint8_t>& Bytes, int64_t MaxBytes);
// Whether the tag is there but its values, held outside the entry, do not lie wholly in
// the stream (a file cut short).
bool TIFFTagCut(const TTIFFEnv& Env, uint16_t Code);
// Count bytes of the tag whatever its type; empty when missing or past the end.
std::vector<uint8_t> TIFFReadRawData(TTIFFEnv& Env, uint16_t Code);
// Text of an ASCII tag less one trailing NUL; "" when missing; counts above 1,048,575
// leave Text as it was.
void TIFFReadString(TTIFFEnv& Env, uint16_t Code, std::string& Text);
// The text held in the entry itself (count 1 to 4); larger counts read as TIFFReadString.
void TIFFReadMiniString(TTIFFEnv& Env, uint16_t Code, std::string& Text);
// The UTF-16LE text of tags 40091 to 40095, without the NUL characters that end it.
void TIFFReadWideString(TTIFFEnv& Env, uint16_t Code, std::u16string& Text);

// Walks the IFD chain from FirstOffset, counting every page; the entries of page
// PageIndex go into Env. A link to an IFD already visited ends the chain. True when the
// page was loaded. Cut, when given, tells whether the chain ended at a directory that does
// not lie wholly in the stream (its offset, its entries or its link past the end: a file
// cut short). With StopAtPage the walk ends at page PageIndex, and PageCount counts the
// pages up to it: a caller that wants one page's tags reads no other directory after it.
bool TIFFReadIFD(int64_t PageIndex, uint32_t FirstOffset, TTIFFEnv& Env, int& PageCount, bool* Cut = nullptr,
                 bool StopAtPage = false);
// Reads the header at the stream's position (offsets from 0), then TIFFReadIFD.
bool TIFFLoadTags(TStream* Stream, int& PageCount, int64_t PageIndex, TTIFFEnv& Env, bool StopAtPage = false);
void TIFFFreeTags(TTIFFEnv& Env);
// Copies the IFD held in the tag's data (the maker note) into Handler in Intel order.
void TIFFReadTagIFD(TTIFFEnv& Env, uint16_t Code, TKXTagsHandler& Handler);

}  // namespace Tiffilt

// The ten tag queries shared by the maker-note block and the page readers, each the tag
// access function of the same role over the object's read context. Absent tags answer 0,
// empty texts or an empty block.
class TKXTIFFTagQueries {
public:
    int64_t GetInteger(int Tag);
    int64_t GetIntegerIndexed(int Tag, int64_t Index);
    double GetRational(int Tag);
    double GetRationalIndexed(int Tag, int64_t Index);
    // The text less one trailing NUL.
    std::string GetString(int Tag);
    // The text held in the entry itself.
    std::string GetMiniString(int Tag);
    // The tag's count bytes; empty when absent or not all there.
    std::vector<uint8_t> GetRawData(int Tag);
    // Every value of an integer tag; returns the count (0: Values untouched).
    int64_t GetIntegerArray(int Tag, std::vector<uint32_t>& Values);
    // The count.
    int64_t TagLength(int Tag);
    bool TagExists(int Tag);

protected:
    TKXTIFFTagQueries() = default;
    ~TKXTIFFTagQueries() = default;
    // Codes outside 0..65535 never match an entry.
    bool Valid(int Tag) const { return Tag >= 0 && Tag <= 0xFFFF; }

    Tiffilt::TTIFFEnv FEnv;
};
