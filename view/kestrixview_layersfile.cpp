// TKestrixView: the layer stack as a "KESTRIXLAYERS" stream or file (settings of every
// layer, then each image as a deflated raw record or in a file format of the registry).
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "codecs/formats.h"
#include "codecs/ioparams.h"
#include "codecs/zstreams.h"
#include "core/bitmap.h"
#include "core/kxfuncs.h"
#include "core/streams.h"
#include "io/kestrixio.h"
#include "platform/exceptions.h"
#include "platform/safefile.h"
#include "platform/stream.h"
#include "view/kestrixview.h"

namespace {

constexpr char kLayersMagic[13] = {'K', 'E', 'S', 'T', 'R', 'I', 'X', 'L', 'A', 'Y', 'E', 'R', 'S'};
constexpr int32_t kLayersVersion = 6;
constexpr int kHeaderSize = 25;
constexpr int64_t kMinRecordSize = 43;     // a version 1 record
constexpr int64_t kMaxInflateRatio = 1032;  // zlib's best ratio, with room to spare
constexpr int kMaxOperation = 37;
constexpr int kMaxResampleFilter = 13;

// ---- writing ----

class TLayersRecWriter {
public:
    void Put(const void* p, size_t n) { Bytes.insert(Bytes.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n); }
    template <class T> void Val(T v) { Put(&v, sizeof v); }
    void Bool(bool v) { Val<uint8_t>(v ? 1 : 0); }
    std::vector<uint8_t> Bytes;
};

void WriteAll(TStream* Stream, const void* p, int64_t n)
{
    if (n > 0 && Stream->Write(p, n) != n)
        throw EWriteError();
}

void WriteI32(TStream* Stream, int32_t v) { WriteAll(Stream, &v, 4); }

// The record of Layer without its image offset.
std::vector<uint8_t> LayerRecord(const TKXLayer& L)
{
    TLayersRecWriter w;
    w.Bool(L.Visible);
    w.Bool(L.VisibleBox);
    w.Val<int32_t>(L.Transparency);
    w.Val<int32_t>(L.PosX);
    w.Val<int32_t>(L.PosY);
    w.Bool(L.Cropped);
    w.Bool(L.Locked);
    w.Bool(L.Magnify.Enabled);
    w.Val<double>(L.Magnify.Rate);
    w.Val<uint8_t>(static_cast<uint8_t>(L.Magnify.Style));
    w.Val<uint8_t>(static_cast<uint8_t>(L.Magnify.Source));
    w.Val<uint8_t>(static_cast<uint8_t>(L.Operation));
    w.Val<int32_t>(L.Width);
    w.Val<int32_t>(L.Height);
    w.Val<uint8_t>(static_cast<uint8_t>(L.ResampleFilter));
    w.Bool(L.UseResampleFilter);
    if (L.Name.size() > INT32_MAX)
        throw EWriteError();
    w.Val<int32_t>(static_cast<int32_t>(L.Name.size()));
    w.Put(L.Name.data(), L.Name.size());
    const int32_t ul = L.GetUserData() ? L.GetUserDataLen() : 0;
    w.Val<int32_t>(ul);
    if (ul > 0)
        w.Put(L.GetUserData(), static_cast<size_t>(ul));
    w.Bool(L.IsMask);
    w.Bool(L.Selectable);
    w.Bool(L.DrawOuter);
    return std::move(w.Bytes);
}

// The length, then the deflated record, deflated straight into Stream: the length is
// written once the record's end is known.
void WriteRawImage(TStream* Stream, TKXBitmap* Image)
{
    const int64_t at = Stream->GetPosition();
    WriteI32(Stream, 0);
    {
        TZCompressionStream z(Stream, zcDefault);
        if (!Image->SaveRAWToBufferOrStream(nullptr, 0, &z))
            throw EWriteError();
        z.Finish();
    }
    const int64_t end = Stream->GetPosition();
    if (end - at - 4 > INT32_MAX)
        throw EWriteError("Layer image too large");
    Stream->SetPosition(at);
    WriteI32(Stream, static_cast<int32_t>(end - at - 4));
    Stream->SetPosition(end);
}

void WriteCodecImage(TStream* Stream, TKXBitmap* Image, int Codec)
{
    // Writers may convert their working image: they get a copy, the layer keeps its own.
    TKXBitmap work;
    work.Assign(Image);
    TKestrixIO io;
    io.SetKXBitmap(&work);
    TIOParamsVals* p = io.GetParams();
    const TKXPixelFormat pf = work.GetPixelFormat();
    p->BITSPERSAMPLE = pf == kx1g ? 1 : 8;
    p->SAMPLESPERPIXEL = pf == kx1g || pf == kx8g ? 1 : 3;
    io.Aborting = false;
    // Into a stream of its own: a writer may take the stream it is given as its file (the
    // DCX writer starts a container of its own by emptying it), and the layers before it
    // must stay.
    TMemoryStream image;
    io.SaveToStream(&image, Codec);
    if (io.Aborting)
        throw EWriteError("The layer image could not be written");
    WriteAll(Stream, image.Memory(), image.GetSize());
}

// ---- reading ----

void ReadAll(TStream* Stream, void* p, int64_t n)
{
    if (n > 0 && Stream->Read(p, n) != n)
        throw EReadError();
}

template <class T> T ReadVal(TStream* Stream)
{
    T v;
    ReadAll(Stream, &v, sizeof v);
    return v;
}

bool ReadBool(TStream* Stream) { return ReadVal<uint8_t>(Stream) != 0; }

uint8_t ReadEnum(TStream* Stream, int Max)
{
    const uint8_t v = ReadVal<uint8_t>(Stream);
    if (v > Max)
        throw EReadError("Invalid layer setting");
    return v;
}

int32_t ReadLength(TStream* Stream)
{
    const int32_t n = ReadVal<int32_t>(Stream);
    if (n < 0 || n > Kxcoreutils::KXStreamBytesLeft(Stream))
        throw EReadError("Invalid length");
    return n;
}

// The raw record size the header at Head (Count bytes inflated) announces, checked
// against the pixel limit; -1 when the header is not one. Format and Alignment get the
// record's pixel format and row alignment.
int64_t RawRecordBound(const uint8_t* Head, int64_t Count, TKXPixelFormat& Format, int32_t& Alignment)
{
    if (Count < 20 || std::memcmp(Head, "TKXBITMAPRAW", 12) != 0)
        return -1;
    int32_t n;
    std::memcpy(&n, Head + 16, 4);
    if (n < 0 || n > 256)
        return -1;
    const int64_t at = 20 + 3 * int64_t(n);
    if (Count < at + 9)
        return -1;
    int32_t w, h;
    std::memcpy(&w, Head + at, 4);
    std::memcpy(&h, Head + at + 4, 4);
    const uint8_t format = Head[at + 8];
    if (w < 0 || h < 0 || format >= kxPixelFormatCount || int64_t(w) * h > kxgMaxImagePixels)
        return -1;
    const int64_t header = at + 55;
    Format = static_cast<TKXPixelFormat>(format);
    std::memcpy(&Alignment, Head + at + 51, 4);
    // 32-bit alignment is the widest a record may use.
    const int64_t row = Kxcoreutils::KXBitmapRowLen(w, KXPixelFormatBitCount[format], 32);
    const int64_t alphaRow = Kxcoreutils::KXBitmapRowLen(w, 8, 32);
    return header + row * h + 1 + alphaRow * h + 1;
}

// Inflates a deflated block lying in memory straight into what the reader asks for, as a
// stream of Size bytes (the checked bound of what the record's header announces); reading
// stops where the data end. Damaged data raise EZDecompressionError.
class TBlockInflate : public TStream {
public:
    TBlockInflate(const uint8_t* Data, int32_t Length, int64_t Size) : FSize(Size)
    {
        FZ.next_in = const_cast<Bytef*>(Data);
        FZ.avail_in = static_cast<uInt>(std::max<int32_t>(Length, 0));
        if (inflateInit(&FZ) != Z_OK)
            throw EZDecompressionError("insufficient memory");
    }
    ~TBlockInflate() override { inflateEnd(&FZ); }
    TBlockInflate(const TBlockInflate&) = delete;
    TBlockInflate& operator=(const TBlockInflate&) = delete;

    int64_t Read(void* Buffer, int64_t Count) override
    {
        auto* out = static_cast<uint8_t*>(Buffer);
        int64_t produced = 0;
        while (produced < Count && !FEnded && FZ.avail_in > 0) {
            FZ.next_out = out + produced;
            FZ.avail_out = static_cast<uInt>(std::min<int64_t>(Count - produced, int64_t(1) << 30));
            const uInt room = FZ.avail_out;
            const int r = inflate(&FZ, Z_NO_FLUSH);
            produced += room - FZ.avail_out;
            if (r == Z_STREAM_END)
                FEnded = true;
            else if (r == Z_BUF_ERROR)
                break;  // the data end early
            else if (r != Z_OK)
                throw EZDecompressionError(r == Z_MEM_ERROR ? "insufficient memory" : "data error");
        }
        return produced;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    // Only the position: the bytes produced so far.
    int64_t Seek(int64_t, TSeekOrigin) override { return static_cast<int64_t>(FZ.total_out); }
    int64_t GetSize() override { return FSize; }

private:
    z_stream FZ{};
    int64_t FSize;
    bool FEnded = false;
};

// Whether a raw record of Format and Alignment read into an image of kxTBitmap location
// gives the same image as reading it into memory and assigning it to one.
bool SamePlatformImage(TKXPixelFormat Format, int32_t Alignment, const TKXBitmap* Image)
{
    return (Format == kx1g || Format == kx8p || Format == kx8g || Format == kx24RGB) &&
           Alignment == Image->GetBitAlignment();
}

// The Length bytes at the stream's position (checked to lie inside it), which the stream
// then passes: where they lie for memory, else read into Copy.
const uint8_t* StreamBlock(TStream* Stream, int64_t Length, TMemoryStream& Copy)
{
    if (auto* mem = dynamic_cast<TCustomMemoryStream*>(Stream)) {
        const int64_t at = mem->GetPosition();
        mem->SetPosition(at + Length);
        return static_cast<const uint8_t*>(mem->Memory()) + at;
    }
    Copy.SetSize(Length);
    ReadAll(Stream, Copy.Memory(), Length);
    return static_cast<const uint8_t*>(Copy.Memory());
}

// Reads a deflated raw record into Image. When Location is kxTBitmap and the record fits
// a platform bitmap as it is, Image gets that location, so that its pixels can later move
// into a layer of that location without a copy.
void ReadRawImage(TStream* Stream, TKXBitmap* Image, TKXLocation Location)
{
    const int32_t L = ReadLength(Stream);
    // Memory is inflated where it lies; other streams are read into a block of their own.
    TMemoryStream copy;
    const uint8_t* block = StreamBlock(Stream, L, copy);
    // The header first: what it announces bounds the inflated size before anything big
    // is allocated.
    uint8_t head[20 + 768 + 55];
    int64_t got = 0;
    {
        TBlockInflate z(block, L, int64_t(sizeof head));
        got = z.Read(head, int64_t(sizeof head));
    }
    TKXPixelFormat format = kxnull;
    int32_t alignment = 0;
    const int64_t bound = RawRecordBound(head, got, format, alignment);
    if (bound < 0)
        throw EReadError("Invalid layer image");
    if (Location == kxTBitmap && SamePlatformImage(format, alignment, Image))
        Image->SetLocation(kxTBitmap);
    // The rows are inflated straight into the image.
    TBlockInflate z(block, L, std::min(bound, kMaxInflateRatio * std::max<int64_t>(L, 1)));
    if (!Image->LoadRAWFromBufferOrStream(nullptr, 0, &z))
        throw EReadError("Invalid layer image");
}

// Reads a layer image in a file format from the Length bytes at the stream's position: its
// reader sees them as a stream of their own, as it would the file, and reads nothing of the
// next image. An image its reader read less of than it holds is damaged data: a reader
// that stopped (whatever rows it kept), or a JPEG reader that had to make data up (its
// warnings; it fills the rows past the data's end with grey).
void ReadCodecImage(TStream* Stream, int64_t Length, TKXBitmap* Image, int Codec, bool Mask)
{
    TMemoryStream copy;
    const uint8_t* block = StreamBlock(Stream, Length, copy);
    // The reader only reads (a stream over a caller's block takes no write).
    TKXMemStream image(const_cast<uint8_t*>(block), Length);
    TKestrixIO io;
    io.SetKXBitmap(Image);
    io.SetNativePixelFormat(Mask);
    io.Aborting = false;
    io.LoadFromStreamFormat(&image, Codec);
    if (io.Aborting) {
        const std::string why = io.GetLoadFailure();
        throw EReadError(why.empty() ? std::string("Invalid layer image") : "Invalid layer image: " + why);
    }
    if (io.GetParams()->JPEG_WARNINGTOT > 0)
        throw EReadError("Invalid layer image: its JPEG data are cut short or damaged");
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Saving

void TKestrixView::LayersSaveToStream(TStream* Stream, int Codec)
{
    if (!Stream)
        return;
    if (Codec == ioTIFF)
        Codec = ioPNG;
    if (Codec != -1) {
        const PKXFileFormatInfo row = Kestrixio::KXFileFormatGetInfo(Codec);
        if (!row || !row->WriteProc)
            throw EWriteError("No writer for the layer image format");
    }
    StoreCurrentImage();
    const int n = LayersCount();
    WriteAll(Stream, kLayersMagic, 13);
    WriteI32(Stream, kLayersVersion);
    WriteI32(Stream, Codec);
    WriteI32(Stream, n);
    std::vector<int64_t> placeholders(static_cast<size_t>(n));
    const int64_t zero = 0;
    for (int i = 0; i < n; ++i) {
        const std::vector<uint8_t> rec = LayerRecord(*FLayers[static_cast<size_t>(i)]);
        WriteAll(Stream, rec.data(), static_cast<int64_t>(rec.size()));
        placeholders[static_cast<size_t>(i)] = Stream->GetPosition();
        WriteAll(Stream, &zero, 8);
    }
    for (int i = 0; i < n; ++i) {
        const int64_t p = Stream->GetPosition();
        Stream->SetPosition(placeholders[static_cast<size_t>(i)]);
        WriteAll(Stream, &p, 8);
        Stream->SetPosition(p);
        TKXLayer* l = FLayers[static_cast<size_t>(i)].get();
        TKXBitmap empty;
        TKXBitmap* img = l->Bitmap ? l->Bitmap : &empty;
        if (Codec == -1)
            WriteRawImage(Stream, img);
        else
            WriteCodecImage(Stream, img, Codec);
        Stream->Seek(0, soEnd);
    }
}

void TKestrixView::LayersSaveToFile(const std::string& FileName, int Codec)
{
    TKXSafeFileWriter::Save(FileName, [&](TStream* Stream) { LayersSaveToStream(Stream, Codec); });
}

// ---------------------------------------------------------------------------------------
// Loading

bool TKestrixView::LayersParse(TStream* Stream, TKXLayerStack& Stack)
{
    Stack.clear();
    if (!Stream)
        return false;
    uint8_t head[kHeaderSize];
    if (Stream->Read(head, kHeaderSize) != kHeaderSize || std::memcmp(head, kLayersMagic, 13) != 0)
        return false;
    int32_t version, codec, count;
    std::memcpy(&version, head + 13, 4);
    std::memcpy(&codec, head + 17, 4);
    std::memcpy(&count, head + 21, 4);
    if (version < 1)
        return false;
    version = std::min(version, kLayersVersion);
    if (count < 0 || count > Kxcoreutils::KXStreamBytesLeft(Stream) / kMinRecordSize)
        throw EReadError("Invalid layer count");
    if (codec != -1) {
        const PKXFileFormatInfo row = Kestrixio::KXFileFormatGetInfo(codec);
        if (!row || !row->ReadProc)
            throw EReadError("No reader for the layer image format");
    }
    std::vector<int64_t> offsets;
    for (int i = 0; i < count; ++i) {
        auto l = std::make_unique<TKXLayer>(this, nullptr, false);
        l->Visible = ReadBool(Stream);
        l->VisibleBox = ReadBool(Stream);
        l->Transparency = std::clamp(ReadVal<int32_t>(Stream), 0, 255);
        l->PosX = ReadVal<int32_t>(Stream);
        l->PosY = ReadVal<int32_t>(Stream);
        l->Cropped = ReadBool(Stream);
        l->Locked = ReadBool(Stream);
        l->Magnify.Enabled = ReadBool(Stream);
        l->Magnify.Rate = ReadVal<double>(Stream);
        if (!std::isfinite(l->Magnify.Rate))
            throw EReadError("Invalid magnification rate");
        l->Magnify.Style = static_cast<TKXMagnifyStyle>(ReadEnum(Stream, 1));
        if (version >= 3)
            l->Magnify.Source = static_cast<TKXMagnifySource>(ReadEnum(Stream, 1));
        l->Operation = static_cast<TKXRenderOperation>(ReadEnum(Stream, kMaxOperation));
        l->Width = ReadVal<int32_t>(Stream);
        l->Height = ReadVal<int32_t>(Stream);
        if (l->Width < 0 || l->Height < 0)
            throw EReadError("Invalid layer size");
        if (version >= 3) {
            l->ResampleFilter = static_cast<TResampleFilter>(ReadEnum(Stream, kMaxResampleFilter));
            l->UseResampleFilter = ReadBool(Stream);
            l->Name.resize(static_cast<size_t>(ReadLength(Stream)));
            ReadAll(Stream, l->Name.data(), static_cast<int64_t>(l->Name.size()));
            const int32_t ul = ReadLength(Stream);
            std::vector<uint8_t> user(static_cast<size_t>(ul));
            ReadAll(Stream, user.data(), ul);
            l->SetUserData(user.data(), ul);
            l->IsMask = ReadBool(Stream);
        }
        if (version >= 4)
            l->Selectable = ReadBool(Stream);
        if (version >= 6)
            l->DrawOuter = ReadBool(Stream);
        offsets.push_back(ReadVal<int64_t>(Stream));
        Stack.push_back(std::move(l));
    }
    const int64_t recordsEnd = Stream->GetPosition();
    const int64_t size = Stream->GetSize();
    // Every offset is checked before any image is read.
    for (const int64_t off : offsets)
        if (off < recordsEnd || off >= size)
            throw EReadError("Invalid layer image offset");
    // The images follow one another: each ends where the next one starts, the last at the
    // end of the stream.
    std::vector<int64_t> starts = offsets;
    std::sort(starts.begin(), starts.end());
    for (int i = 0; i < count; ++i) {
        const int64_t off = offsets[static_cast<size_t>(i)];
        const auto next = std::upper_bound(starts.begin(), starts.end(), off);
        const int64_t end = next == starts.end() ? size : std::min(*next, size);
        Stream->SetPosition(off);
        TKXLayer* l = Stack[static_cast<size_t>(i)].get();
        if (codec == -1)
            ReadRawImage(Stream, l->Bitmap, i == 0 && LayersCount() > 0 && FLayers[0]->Bitmap
                                                 ? FLayers[0]->Bitmap->GetLocation()
                                                 : l->Bitmap->GetLocation());
        else
            ReadCodecImage(Stream, end - off, l->Bitmap, codec, l->IsMask);
    }
    // Readers leave the stream anywhere: it ends after the records.
    Stream->SetPosition(recordsEnd);
    return true;
}

void TKestrixView::LayersCommit(TKXLayerStack& Stack)
{
    StoreCurrentImage();
    while (LayersCount() > 1)
        FLayers.pop_back();
    if (!Stack.empty()) {
        // Layer 0 keeps its image object (it may be the caller's): settings and pixels
        // are copied into it.
        TKXLayer* first = FLayers[0].get();
        if (!first->Bitmap)
            first->ShowNewEmpty();
        TKXBitmap* loaded = Stack[0]->Bitmap;
        TKXBitmap* dst = first->Bitmap;
        // Pixels of the same kind move into the image object instead of being copied:
        // what Assign would give, without a second image and a copy of every row.
        const bool move = loaded && dst != loaded && !loaded->IsEmpty() &&
                          loaded->GetLocation() == dst->GetLocation() && !dst->GetEncapsulatedTBitmap() &&
                          !dst->GetEncapsulatedMemory() && loaded->IsAlpha == dst->IsAlpha &&
                          loaded->MemoryAllocator == dst->MemoryAllocator;
        if (move) {
            Stack[0]->Bitmap = nullptr;  // the settings only
            first->Assign(Stack[0].get());
            Stack[0]->Bitmap = loaded;
            loaded->SwitchTo(dst);
        } else {
            first->Assign(Stack[0].get());
        }
        first->DrawnRect = TRect{0, 0, 0, 0};
        for (size_t i = 1; i < Stack.size(); ++i) {
            Stack[i]->Owner = this;
            FLayers.push_back(std::move(Stack[i]));
        }
    }
    Stack.clear();
    FLayersCurrent = -1;
    MakeCurrent(LayersCount() - 1);
}

bool TKestrixView::LayersLoadFromStream(TStream* Stream)
{
    TKXLayerStack stack;
    try {
        if (!LayersParse(Stream, stack))
            return false;
    } catch (const EReadError&) {
        throw;
    } catch (const Exception& e) {
        throw EReadError(e.Message());
    } catch (const std::bad_alloc&) {
        throw EReadError("Out of memory");
    }
    LayersCommit(stack);
    return true;
}

bool TKestrixView::LayersLoadFromFile(const std::string& FileName)
{
    TFileStream f(FileName, fmOpenRead);
    return LayersLoadFromStream(&f);
}
