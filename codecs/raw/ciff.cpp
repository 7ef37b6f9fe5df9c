// CIFF heaps of Canon camera files: their descriptive records as EXIF fields and maker-note
// tags, and the embedded JPEG images (the smallest as thumbnail, the largest as picture).
#include <algorithm>
#include <functional>

#include "codecs/ioparams.h"
#include "codecs/jpeg/jpeg.h"
#include "codecs/lebytes.h"
#include "codecs/raw/camraw.h"
#include "core/bitmap.h"

namespace Kxraw {

namespace {

constexpr int kCiffMaxDepth = 8;
constexpr int kCiffMaxWalkRecords = 4096;
constexpr int kCiffMaxTableRecords = 256;
constexpr int64_t kCiffMaxMakerData = 64 * 1024;

// A read-only view of [Start, Start + Length) of another stream, with its own positions
// from 0; reads never pass its end.
class TCiffWindow : public TStream {
public:
    TCiffWindow(TStream* Base, int64_t Start, int64_t Length) : FBase(Base), FStart(Start), FLength(Length) {}
    int64_t Read(void* Buffer, int64_t Count) override
    {
        if (Count <= 0 || FPos >= FLength)
            return 0;
        Count = std::min(Count, FLength - FPos);
        FBase->SetPosition(FStart + FPos);
        const int64_t n = std::max<int64_t>(0, FBase->Read(Buffer, Count));
        FPos += n;
        return n;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override
    {
        const int64_t From = Origin == soBeginning ? 0 : Origin == soCurrent ? FPos : FLength;
        FPos = std::max<int64_t>(0, From + Offset);
        return FPos;
    }
    int64_t GetSize() override { return FLength; }

private:
    TStream* FBase;
    int64_t FStart, FLength, FPos = 0;
};

// The heap reader: byte order, bounds, and a zero-filling read.
struct TCiffReader {
    TStream* Stream = nullptr;
    bool Motorola = false;
    int64_t Size = 0;
    int Records = 0;

    void Read(int64_t Pos, void* Buffer, int64_t Count)
    {
        int64_t n = 0;
        if (Pos >= 0 && Pos < Size) {
            Stream->SetPosition(Pos);
            n = std::max<int64_t>(0, Stream->Read(Buffer, Count));
        }
        if (n < Count)
            std::memset(static_cast<uint8_t*>(Buffer) + n, 0, size_t(Count - n));
    }
    uint16_t Get2(int64_t Pos)
    {
        uint8_t b[2];
        Read(Pos, b, 2);
        return Motorola ? uint16_t(b[0] << 8 | b[1]) : uint16_t(b[0] | b[1] << 8);
    }
    uint32_t Get4(int64_t Pos)
    {
        uint8_t b[4];
        Read(Pos, b, 4);
        return Motorola ? uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3] : Kxle::U32(b);
    }
    // A text of at most MaxLen characters up to a zero byte.
    std::string Text(int64_t Pos, int64_t MaxLen)
    {
        std::string s;
        MaxLen = std::min<int64_t>(MaxLen, 4096);
        std::vector<char> Buf(size_t(std::max<int64_t>(MaxLen, 0)));
        Read(Pos, Buf.data(), int64_t(Buf.size()));
        for (char c : Buf) {
            if (!c)
                break;
            s += c;
        }
        return s;
    }
};

struct TCiffRecord {
    uint16_t Type;  // low 14 bits
    int64_t Pos, Length;
};

bool IsSubHeap(uint16_t Type)
{
    switch (Type) {
    case 0x2800: case 0x2807: case 0x3000: case 0x3002: case 0x3003: case 0x3004: case 0x300A: case 0x300B:
        return true;
    default: return false;
    }
}

// Walks the heap (Offset, Length) and hands each record to Act, recursing into sub-heaps.
// TableLimit caps the records taken per table (0: only the walk's cap).
void WalkHeap(TCiffReader& R, int64_t Offset, int64_t Length, int Depth, int TableLimit,
              const std::function<void(const TCiffRecord&)>& Act)
{
    if (Depth > kCiffMaxDepth || Length < 6 || Offset < 0 || Offset + Length > R.Size)
        return;
    const int64_t Table = Offset + R.Get4(Offset + Length - 4);
    if (Table < Offset || Table + 2 > Offset + Length - 4)
        return;
    int64_t n = R.Get2(Table);
    n = std::min<int64_t>(n, (Offset + Length - Table - 2) / 10);
    if (TableLimit)
        n = std::min<int64_t>(n, TableLimit);
    for (int64_t i = 0; i < n && R.Records < kCiffMaxWalkRecords; i++, R.Records++) {
        const int64_t Entry = Table + 2 + 10 * i;
        const uint16_t Raw = R.Get2(Entry);
        TCiffRecord Rec;
        Rec.Type = Raw & 0x3FFF;
        if (Raw & 0x4000) {
            Rec.Pos = Entry + 2;
            Rec.Length = 8;
        } else {
            Rec.Length = R.Get4(Entry + 2);
            const int64_t Rel = R.Get4(Entry + 6);
            if (Rel + Rec.Length > Length)
                continue;  // outside its heap
            Rec.Pos = Offset + Rel;
        }
        if (IsSubHeap(Rec.Type)) {
            // Strictly inside the parent and shorter than it.
            if (Rec.Length < Length && Rec.Pos >= Offset && Rec.Pos + Rec.Length <= Offset + Length)
                WalkHeap(R, Rec.Pos, Rec.Length, Depth + 1, TableLimit, Act);
            continue;
        }
        Act(Rec);
    }
}

// Checks the header at the stream's position; fills the reader and the heap's place.
bool OpenHeap(TStream* Stream, TCiffReader& R, int64_t& Offset, int64_t& Length)
{
    if (!Stream)
        return false;
    const int64_t Start = Stream->GetPosition();
    uint8_t Head[14] = {};
    if (Stream->Read(Head, 14) != 14)
        return false;
    if (std::memcmp(Head + 6, "HEAPCCDR", 8) != 0)
        return false;
    R.Stream = Stream;
    R.Size = Stream->GetSize();
    R.Motorola = Head[0] == 'M' && Head[1] == 'M';
    if (!R.Motorola && !(Head[0] == 'I' && Head[1] == 'I'))
        return false;
    Offset = Start + (R.Motorola ? int64_t(Head[2]) << 24 | Head[3] << 16 | Head[4] << 8 | Head[5] : Kxle::U32(Head + 2));
    Length = R.Size - Offset;
    return Offset < R.Size;
}

// Measures or decodes the JPEG of a record, inside a window ending at the record's end.
bool ReadRecordJpeg(TCiffReader& R, const TCiffRecord& Rec, TKXBitmap* Bitmap, bool Preview, int& W, int& H)
{
    TCiffWindow Window(R.Stream, Rec.Pos, std::min(Rec.Length, R.Size - Rec.Pos));
    TIOParamsVals Params;
    std::atomic<bool> Aborting{false};
    TProgressRec Progress;
    Progress.Aborting = &Aborting;
    TKXBitmap Scratch;
    try {
        Jpegfilt::ReadJPegStream(&Window, nullptr, Bitmap ? Bitmap : &Scratch, Params, Progress, Preview, false,
                                 false, false, true);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return false;
    }
    W = Params.WIDTH;
    H = Params.HEIGHT;
    return !Aborting.load();
}

}  // namespace

bool KXCRWGetCIFFAsExif(TStream* Stream, TIOParamsVals& Params)
{
    TCiffReader R;
    int64_t Offset = 0, Length = 0;
    if (!OpenHeap(Stream, R, Offset, Length))
        return false;
    struct TNote {
        uint16_t Tag;
        uint32_t Count;
        std::vector<uint8_t> Data;
    };
    std::vector<TNote> Notes;
    int64_t BestW = 0x7FFFFFFE, BestH = 0x7FFFFFFE;
    const TCiffRecord* Best = nullptr;
    TCiffRecord BestRec{};
    WalkHeap(R, Offset, Length, 0, kCiffMaxTableRecords, [&](const TCiffRecord& Rec) {
        switch (Rec.Type) {
        case 0x0805: Params.EXIF_IMAGEDESCRIPTION = R.Text(Rec.Pos, Rec.Length); break;
        case 0x080A: {
            Params.EXIF_MAKE = R.Text(Rec.Pos, Rec.Length);
            const int64_t Skip = int64_t(Params.EXIF_MAKE.size()) + 1;
            Params.EXIF_MODEL = R.Text(Rec.Pos + Skip, Rec.Length - Skip);
            break;
        }
        case 0x080B: Params.EXIF_SOFTWARE = R.Text(Rec.Pos, Rec.Length); break;
        case 0x1810:
            Params.EXIF_EXIFIMAGEWIDTH = static_cast<int32_t>(R.Get4(Rec.Pos));
            Params.EXIF_EXIFIMAGEHEIGHT = static_cast<int32_t>(R.Get4(Rec.Pos + 4));
            break;
        case 0x102A:
        case 0x102D: {
            // Count = the record's length; its data = that many 16-bit values.
            if (Rec.Length * 2 > kCiffMaxMakerData)
                break;
            TNote Note{static_cast<uint16_t>(Rec.Type == 0x102A ? 4 : 1), static_cast<uint32_t>(Rec.Length), {}};
            Note.Data.resize(size_t(Rec.Length * 2));
            R.Read(Rec.Pos, Note.Data.data(), int64_t(Note.Data.size()));
            Notes.push_back(std::move(Note));
            break;
        }
        case 0x2007:
        case 0x2008: {
            int W = 0, H = 0;
            if (ReadRecordJpeg(R, Rec, nullptr, true, W, H) && W < BestW && H < BestH) {
                BestW = W;
                BestH = H;
                BestRec = Rec;
                Best = &BestRec;
            }
            break;
        }
        default: break;
        }
    });

    if (!Params.EXIF_THUMBNAIL)
        Params.EXIF_THUMBNAIL = std::make_unique<TKXBitmap>();
    Params.EXIF_THUMBNAIL->FreeImage(true);
    if (Best && Best->Pos >= 1) {
        int W = 0, H = 0;
        if (!ReadRecordJpeg(R, *Best, Params.EXIF_THUMBNAIL.get(), false, W, H))
            Params.EXIF_THUMBNAIL->FreeImage(true);
    }

    // The maker-note block: count, 12-byte entries, then the data in the same order.
    std::vector<uint8_t> Block(2 + 12 * Notes.size());
    Kxle::Put16(Block.data(), static_cast<uint32_t>(Notes.size()));
    size_t DataAt = Block.size();
    for (size_t i = 0; i < Notes.size(); i++) {
        uint8_t* e = Block.data() + 2 + 12 * i;
        Kxle::Put16(e, Notes[i].Tag);
        Kxle::Put16(e + 2, 3);
        Kxle::Put32(e + 4, Notes[i].Count);
        Kxle::Put32(e + 8, static_cast<uint32_t>(DataAt));
        DataAt += Notes[i].Data.size();
    }
    for (const TNote& n : Notes)
        Block.insert(Block.end(), n.Data.begin(), n.Data.end());
    TMemoryStream* Tags = Params.EXIF_TAGS.GetStream();
    Tags->SetSize(0);
    Tags->SetPosition(0);
    Tags->WriteBuffer(Block.data(), int64_t(Block.size()));
    Tags->SetPosition(0);
    Params.EXIF_TAGS.Update();
    return true;
}

bool KXCRWGetJpeg(TKXBitmap* Bitmap, TStream* Stream)
{
    TCiffReader R;
    int64_t Offset = 0, Length = 0;
    if (!Bitmap || !OpenHeap(Stream, R, Offset, Length))
        return false;
    int64_t BestW = 0, BestH = 0;
    bool Found = false;
    TCiffRecord Best{};
    WalkHeap(R, Offset, Length, 0, 0, [&](const TCiffRecord& Rec) {
        if (Rec.Type != 0x2007 && Rec.Type != 0x2008)
            return;
        int W = 0, H = 0;
        if (ReadRecordJpeg(R, Rec, nullptr, true, W, H) && W > BestW && H > BestH) {
            BestW = W;
            BestH = H;
            Best = Rec;
            Found = true;
        }
    });
    if (!Found || Best.Pos < 1)
        return false;
    // Decoded aside, so a broken JPEG leaves the bitmap as it was.
    TKXBitmap Picture;
    int W = 0, H = 0;
    if (!ReadRecordJpeg(R, Best, &Picture, false, W, H) || Picture.IsEmpty())
        return false;
    Bitmap->Assign(&Picture);
    return true;
}

}  // namespace Kxraw
