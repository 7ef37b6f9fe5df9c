// The GIF reader: one frame into an image, its transparency into a mask, and every GIF
// field of the parameter record.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "codecs/codecimage.h"
#include "codecs/gif/gif.h"
#include "codecs/ioparams.h"
#include "core/bitmap.h"
#include "core/kxview.h"
#include "core/mask.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace Giffilter {

namespace {

// LZW at its densest: a code of w bits names a string of at most 2^w pixels (the table holds
// fewer than 2^w entries while codes are w bits wide), and 2^w <= 4,096 x w / 12 for w up to
// the 12 bits of a full table. A byte of data fills at most 8,192 pixels for every 3 bytes.
constexpr int64_t kGifLzwPixelsOut = 8192;
constexpr int64_t kGifLzwBytesIn = 3;

// The frame being read, gathered step by step.
struct TGIFDecodedFrame {
    int W = 0, H = 0;
    int Bits = 8;            // bits of the colour table the frame uses
    bool Interlaced = false;
    bool Cut = false;        // its data run past the end of the stream
    int TranspIndex = 0;
    TRGB Map[256];
    std::vector<uint8_t> Idx;   // W x H colour indices, row after row
    std::vector<uint8_t> Lost;  // for a frame cut short: 1 at each pixel its data did not reach
};

// A stored table (red, green, blue) as 256 entries; entries it lacks are black.
void TableToMap(const uint8_t* Table, size_t Bytes, TRGB* Map)
{
    for (int i = 0; i < 256; ++i)
        Map[i] = TRGB{};
    const size_t n = std::min<size_t>(Bytes / 3, 256);
    for (size_t i = 0; i < n; ++i)
        Map[i] = TRGB{Table[3 * i + 2], Table[3 * i + 1], Table[3 * i]};
}

TKXGIFAction DisposalOf(uint8_t Packed)
{
    const int d = (Packed >> 2) & 7;
    return d <= 3 ? static_cast<TKXGIFAction>(d) : ioGIF_None;  // 4..7 are undefined
}

// The fields of the header and the logical screen; Global receives the screen's table.
void ReadScreenFields(const TGIFStructure& S, TIOParamsVals& Params, TRGB (&Global)[256])
{
    const uint8_t* h = S.Header;
    Params.GIF_VERSION.assign(reinterpret_cast<const char*>(h), 6);
    Params.GIF_WINWIDTH = GifU16(h + 6);
    Params.GIF_WINHEIGHT = GifU16(h + 8);
    Params.GIF_RATIO = h[12];
    Params.SetDpiX(gDefaultDPIX);
    Params.SetDpiY(gDefaultDPIY);
    Params.SAMPLESPERPIXEL = 1;
    TableToMap(S.GlobalTable.data(), S.GlobalTable.size(), Global);
    if (S.HasGlobalTable)
        Params.GIF_BACKGROUND = Global[h[11]];
}

// The image descriptor (9 bytes) and the local table of the frame at the stream's position;
// false when the stream ends in them.
bool ReadFrameDescriptor(TStream* Stream, uint8_t (&Descriptor)[9], std::vector<uint8_t>& Local)
{
    if (Stream->Read(Descriptor, 9) != 9)
        return false;
    Local.clear();
    if (Descriptor[8] & 0x80) {
        Local.resize(size_t(3) << ((Descriptor[8] & 7) + 1));
        if (Stream->Read(Local.data(), static_cast<int64_t>(Local.size())) != static_cast<int64_t>(Local.size()))
            return false;
    }
    return true;
}

// The frame's colour map (its own table, else the screen's, else greys) and size, and the
// record's fields of the frame from its descriptor and graphic control data.
void SetFrameFields(const TGIFStructure& S, size_t Frame, const uint8_t (&Descriptor)[9],
                    const std::vector<uint8_t>& Local, const TRGB (&Global)[256], TGIFDecodedFrame& F,
                    TIOParamsVals& Params)
{
    if (!Local.empty()) {
        TableToMap(Local.data(), Local.size(), F.Map);
        F.Bits = (Descriptor[8] & 7) + 1;
    } else if (S.HasGlobalTable) {
        std::copy(Global, Global + 256, F.Map);
        F.Bits = S.GlobalBits;
    } else {
        for (int i = 0; i < 256; ++i)  // no table at all: index i is grey i
            F.Map[i] = TRGB{static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
    }
    const std::array<uint8_t, 4>& gce = S.Control[Frame];
    F.TranspIndex = gce[3];
    F.W = GifU16(Descriptor + 4);
    F.H = GifU16(Descriptor + 6);
    F.Interlaced = (Descriptor[8] & 0x40) != 0;
    Params.GIF_TRANSPCOLOR = F.Map[F.TranspIndex];
    Params.GIF_XPOS = GifU16(Descriptor);
    Params.GIF_YPOS = GifU16(Descriptor + 2);
    Params.WIDTH = F.W;
    Params.HEIGHT = F.H;
    Params.GIF_DELAYTIME = GifU16(gce.data() + 1);
    Params.GIF_TRANSPARENT = (gce[0] & 1) != 0;
    Params.GIF_ACTION = DisposalOf(gce[0]);
    Params.GIF_INTERLACED = F.Interlaced;
    Params.BITSPERSAMPLE = F.Bits;
    Params.SetColorMap(F.Map, 256);
}

// Whether a frame of the size read may be decoded from the DataBytes bytes of its code
// stream in the file; refused, with nothing allocated, when not.
bool FrameFitsData(const TGIFDecodedFrame& F, int64_t DataBytes, TProgressRec& Progress)
{
    const int64_t pixels = int64_t(F.W) * F.H;
    if (pixels == 0) {
        Progress.Abort();
        return false;
    }
    if (pixels > kxgMaxImagePixels) {
        Progress.Refuse(Kestrixio::KXOverPixelLimit(F.W, F.H));
        return false;
    }
    if (DataBytes <= 0 || !GIFDataCanFill(pixels, DataBytes)) {
        Kestrixio::KXStopRead(Progress, F.Cut);
        return false;
    }
    return true;
}

// For a frame cut short, decoded once into F.Idx from Start: which pixels its data did not
// reach (F.Lost; left empty when they reached every one). The decoder leaves the pixels it
// does not reach as they were, so a second decode into pixels set otherwise tells them
// apart. False, refused as cut short, when the data reached none.
bool FindLostPixels(TStream* Stream, int64_t Start, Kestrixio::TGIFLZWDecompFunc Decode, TGIFDecodedFrame& F,
                    TProgressRec& Progress)
{
    F.Lost.assign(F.Idx.size(), 0xFF);
    Stream->SetPosition(Start);
    Decode(Stream, F.H, F.W, F.Interlaced, F.Lost.data());
    bool any = false, all = true;
    for (size_t i = 0; i < F.Lost.size(); ++i) {
        F.Lost[i] = F.Lost[i] != F.Idx[i];
        any = any || F.Lost[i];
        all = all && F.Lost[i];
    }
    if (all) {
        Progress.Refuse(Kestrixio::kxCutShort);  // nothing of the frame is there
        return false;
    }
    if (!any)
        F.Lost.clear();  // only what follows the pixels is missing
    return true;
}

// The frame's code stream at the stream's position into F.Idx (pixels it does not reach
// index 0), through the record's decoder or the default one; false, flagged, when it fails.
bool DecodeFrame(TStream* Stream, const TIOParamsVals& Params, TGIFDecodedFrame& F, TProgressRec& Progress)
{
    const Kestrixio::TGIFLZWDecompFunc decode =
        Params.GIF_LZWDECOMPFUNC ? Params.GIF_LZWDECOMPFUNC : Kestrixio::DefGIF_LZWDECOMPFUNC;
    if (!decode) {
        Progress.Abort();
        return false;
    }
    try {
        F.Idx.assign(size_t(F.W) * size_t(F.H), 0);
        const int64_t before = Stream->GetPosition();
        decode(Stream, F.H, F.W, F.Interlaced, F.Idx.data());
        if (!F.Cut && Stream->GetPosition() == before) {
            Progress.Abort();
            return false;
        }
        return !F.Cut || FindLostPixels(Stream, before, decode, F, Progress);
    } catch (const std::bad_alloc&) {
        Progress.Abort();
    } catch (const Exception&) {
        Kestrixio::KXStopRead(Progress, F.Cut);
    }
    return false;
}

// Whether row Y of the frame holds a pixel its data reached.
bool RowHoldsData(const TGIFDecodedFrame& F, int Y)
{
    if (F.Lost.empty())
        return true;
    const uint8_t* gone = F.Lost.data() + int64_t(Y) * F.W;
    return std::find(gone, gone + F.W, 0) != gone + F.W;
}

// The indices of the frame into Bitmap: kx1g for a black-and-white two-colour frame, kx8p
// with Native, else kx24RGB. Tells Progress the rows written that hold decoded pixels.
void StorePixels(TKXBitmap* Bitmap, const TGIFDecodedFrame& F, bool Native, TProgressRec& Progress)
{
    const TRGB black{0, 0, 0}, white{255, 255, 255};
    const bool oneBit = F.Bits == 1 && F.Map[0] == black && F.Map[1] == white;
    const TKXPixelFormat format = oneBit ? kx1g : Native ? kx8p : kx24RGB;
    Bitmap->Allocate(F.W, F.H, format);
    Progress.Wrote(0);
    if (format == kx8p) {
        for (int i = 0; i < 256; ++i)
            Bitmap->SetPalette(i, F.Map[i]);
        Bitmap->PaletteColors = 1 << F.Bits;
    }
    const TKXAccessGuard guard(Bitmap, kxdWrite);
    int64_t written = 0;
    for (int y = 0; y < F.H; ++y) {
        uint8_t* row = Bitmap->GetScanLine(y);
        const uint8_t* src = F.Idx.data() + int64_t(y) * F.W;
        if (format == kx1g) {
            std::memset(row, 0, static_cast<size_t>((F.W + 7) / 8));
            for (int x = 0; x < F.W; ++x)
                if (src[x] == 1)  // indices past the two entries read black
                    row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        } else if (format == kx8p) {
            std::memcpy(row, src, static_cast<size_t>(F.W));
        } else {
            for (int x = 0; x < F.W; ++x)
                std::memcpy(row + 3 * x, &F.Map[src[x]], 3);
        }
        if (RowHoldsData(F, y))
            Progress.Wrote(++written);
    }
}

// The frame's transparency: 0 at transparent pixels and at those its data did not reach,
// 255 elsewhere; no mask when every pixel is opaque.
void StoreMask(std::unique_ptr<TKXMask>& Mask, const TGIFDecodedFrame& F, bool Transparent)
{
    if (!Transparent && F.Lost.empty()) {
        Mask.reset();  // every pixel opaque: a full mask, which is no mask
        return;
    }
    if (!Mask)
        Mask = std::make_unique<TKXMask>();
    Mask->AllocateBits(F.W, F.H, 8);
    Mask->Fill(255);
    for (int y = 0; y < F.H; ++y) {
        uint8_t* m = Mask->GetScanLine(y);
        const uint8_t* src = F.Idx.data() + int64_t(y) * F.W;
        const uint8_t* gone = F.Lost.empty() ? nullptr : F.Lost.data() + int64_t(y) * F.W;
        for (int x = 0; x < F.W; ++x)
            if ((Transparent && src[x] == F.TranspIndex) || (gone && gone[x]))
                m[x] = 0;
    }
    Mask->SyncFull();
    if (Mask->Full)
        Mask.reset();
    else
        Mask->SyncRect();
}

}  // namespace

bool GIFDataCanFill(int64_t Pixels, int64_t Bytes)
{
    return Kestrixio::KXDataCanFill(Pixels, Bytes, kGifLzwPixelsOut, kGifLzwBytesIn);
}

void ReadGIFFrame(TStream* Stream, const TGIFStructure& S, TKXBitmap* Bitmap, TIOParamsVals& Params,
                  TProgressRec& Progress, bool Preview, std::unique_ptr<TKXMask>& Mask, bool SkipMask)
{
    Progress.Per = 1;
    Progress.Report(0);
    Params.GIF_COMMENTS.clear();
    if (!S.IsGIF) {
        Progress.Abort();
        return;
    }
    TRGB global[256];
    ReadScreenFields(S, Params, global);
    if (!S.HeaderComplete || S.BlocksStart >= S.Size) {
        // The file ends in its header or table, or after them: not even the trailer is there.
        Progress.Refuse(Kestrixio::kxCutShort);
        Params.SetImageCount(0);
        return;
    }
    Params.GIF_COMMENTS = S.Comments;
    Params.SetImageCount(S.FrameCount);
    // Whatever happens, the stream is left after the GIF, as a single pass leaves it.
    struct TAtEnd {
        TStream* Stream;
        int64_t End;
        ~TAtEnd()
        {
            try {
                Stream->SetPosition(End);
            } catch (...) {
            }
        }
    } atEnd{Stream, S.End};

    const int wanted = Params.GIF_IMAGEINDEX;
    auto finish = [&]() {
        if (!Progress.Aborted())
            Progress.Report(100);
    };
    if (wanted < 0 || wanted >= S.FrameCount) {
        // A file with no trailer may have lost the frame asked for.
        if (wanted >= 0 && !S.HasTrailer)
            Progress.Refuse(Kestrixio::kxCutShort);
        finish();
        return;
    }
    const size_t wi = static_cast<size_t>(wanted);
    if (wi >= S.FrameBlock.size() || S.FrameBlock[wi] >= S.Blocks.size() || wi >= S.Control.size()) {
        Progress.Abort();
        return;
    }
    // A frame whose data run past the end of the file is cut short: it keeps the pixels
    // its data reach. What else stops a frame is not known to be a cut.
    const TGIFBlock& block = S.Blocks[S.FrameBlock[wi]];
    TGIFDecodedFrame F;
    F.Cut = !block.Complete;
    Stream->SetPosition(block.Start + 1);
    uint8_t descriptor[9];
    std::vector<uint8_t> local;
    if (!ReadFrameDescriptor(Stream, descriptor, local)) {
        Kestrixio::KXStopRead(Progress, F.Cut);
        return;
    }
    if (!Progress.Continue(30))
        return;
    SetFrameFields(S, wi, descriptor, local, global, F, Params);
    if (Preview) {
        finish();
        return;
    }
    // The code stream runs from here to the block's end (the stream's end when cut).
    if (!FrameFitsData(F, block.End - Stream->GetPosition(), Progress) || !DecodeFrame(Stream, Params, F, Progress))
        return;
    if (!Progress.Continue(70))
        return;
    try {
        StorePixels(Bitmap, F, Params.ISNATIVEPIXELFORMAT, Progress);
        if (!SkipMask)
            StoreMask(Mask, F, Params.GIF_TRANSPARENT);
    } catch (const std::bad_alloc&) {
        Progress.Abort();
        return;
    } catch (const EOutOfMemory&) {
        Progress.Abort();
        return;
    }
    if (!F.Lost.empty())
        Progress.Refuse(Kestrixio::kxCutShort);  // the frame keeps the pixels read
    finish();
}

void ReadGIFStream(TStream* Stream, TKXBitmap* Bitmap, int& FrameCount, TIOParamsVals& Params,
                   TProgressRec& Progress, bool Preview, std::unique_ptr<TKXMask>& Mask, bool SkipMask)
{
    FrameCount = 0;
    TGIFStructure S;
    try {
        ScanGIFBlocks(Stream, S, true);
    } catch (const Exception&) {
        Progress.Abort();
        return;
    } catch (const std::bad_alloc&) {
        Progress.Abort();
        return;
    }
    FrameCount = S.FrameCount;
    ReadGIFFrame(Stream, S, Bitmap, Params, Progress, Preview, Mask, SkipMask);
}

void ReadGIF(const std::string& FileName, TKXBitmap* Bitmap, int& FrameCount, TIOParamsVals& Params,
             TProgressRec& Progress, std::unique_ptr<TKXMask>& Mask, bool SkipMask)
{
    TFileStream f(FileName, fmOpenRead);
    ReadGIFStream(&f, Bitmap, FrameCount, Params, Progress, false, Mask, SkipMask);
}

}  // namespace Giffilter
