// Icon and cursor reading and icon writing.
#include "codecs/ico/ico.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "codecs/codecimage.h"
#include "codecs/embeddedimage.h"
#include "codecs/lebytes.h"
#include "codecs/resolution.h"
#include "core/bitmap.h"
#include "core/kxfuncs.h"
#include "core/kxview.h"
#include "core/mask.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "proc/quantizer.h"
#include "proc/reduce.h"
#include "proc/resample.h"

namespace {

constexpr int kMaxSide = 2048;

using Kxle::U16;
using Kxle::U32;


using TIconEntry = Bmpfilt::TICOEntry;

// The directory at the stream's position, every entry inside the stream; false when it
// is no directory of that type (Type 0: either). Cut, when given, tells of a directory of
// that type that the end of the stream cuts short.
bool ReadDirectory(TStream* Stream, int Type, int& FoundType, std::vector<TIconEntry>& Entries, bool* Cut = nullptr)
{
    const int64_t P = Stream->GetPosition();
    const int64_t size = Stream->GetSize() - P;
    uint8_t h[6] = {};
    const int64_t got = size > 0 ? Stream->Read(h, std::min<int64_t>(size, 6)) : 0;
    FoundType = U16(h + 2);
    const int count = U16(h + 4);
    if (got < 4 || U16(h) != 0 || (FoundType != 1 && FoundType != 2) || (Type != 0 && FoundType != Type))
        return false;
    // Its header ends early, or its entries (and at least the data of one) do.
    const bool cut = got < 6 || (count >= 1 && (size <= 22 || 6 + int64_t(count) * 16 > size));
    if (Cut)
        *Cut = cut;
    if (cut || count < 1)
        return false;
    std::vector<uint8_t> d(static_cast<size_t>(count) * 16);
    if (!Stream->TryReadBuffer(d.data(), static_cast<int64_t>(d.size())))
        return false;
    Entries.clear();
    for (int i = 0; i < count; ++i) {
        const uint8_t* e = &d[static_cast<size_t>(i) * 16];
        TIconEntry t{e[0], e[1], e[2], U16(e + 4), U16(e + 6), U32(e + 8), U32(e + 12)};
        // The data start after the entry itself.
        if (e[3] != 0 || t.Size == 0 || int64_t(t.Offset) < 6 + 16 * int64_t(i + 1))
            return false;
        Entries.push_back(t);
    }
    return true;
}

bool TryType(TStream* Stream, int Type)
{
    if (!Stream)
        return false;
    const int64_t P = Stream->GetPosition();
    bool ok = false;
    try {
        int found = 0;
        std::vector<TIconEntry> entries;
        ok = ReadDirectory(Stream, Type, found, entries);
    } catch (...) {
        ok = false;
    }
    Stream->SetPosition(P);
    return ok;
}

// A resolution below one dot per inch is unknown: the default stands in.
int IconDPIFromPPM(int32_t ppm, int Default)
{
    const int dpi = Kxres::DPIFromPPM(ppm);
    return dpi < 1 ? Default : dpi;
}

// An icon file that is a whole BMP file (it starts with "BM"), read as one: true where it
// is one, the stream left at S otherwise.
bool ReadWholeBMP(TStream* Stream, int64_t S, int64_t Total, TKXBitmap* Bitmap, TIOParamsVals& Params,
                  bool Preview, TProgressRec& Progress, std::unique_ptr<TKXMask>& AlphaMask, bool IgnoreAlpha)
{
    uint8_t bm[2] = {};
    const bool bmp = Stream->Read(bm, 2) == 2 && bm[0] == 'B' && bm[1] == 'M';
    Stream->SetPosition(S);
    if (!bmp)
        return false;
    const Kestrixio::TKXEmbeddedImages& embedded = Kestrixio::KXEmbeddedImages;
    bool truncated = false;
    if (!embedded.ReadBMP) {
        Progress.Abort();
        return true;
    }
    // The BMP reader refuses a file cut short itself.
    embedded.ReadBMP(Stream, Bitmap, Total, Params, Progress, Preview, AlphaMask, IgnoreAlpha, truncated);
    return true;
}

// The directory's entry the record asks for (ICO_IMAGEINDEX, CUR_IMAGEINDEX); an icon
// file's sizes and bit counts, a cursor's hot spot go to the record. False where there is
// no such directory (Cut as for ReadDirectory) or entry. Directory, when given, is the
// directory as read before, and the stream's is not read.
bool ChooseEntry(TStream* Stream, TIOParamsVals& Params, bool Cursor, TIconEntry& Entry,
                 const std::vector<TIconEntry>* Directory, bool& Cut)
{
    int type = 0;
    std::vector<TIconEntry> read;
    if (!Directory && !ReadDirectory(Stream, Cursor ? 2 : 1, type, read, &Cut))
        return false;
    const std::vector<TIconEntry>& entries = Directory ? *Directory : read;
    const int index = Cursor ? Params.CUR_IMAGEINDEX : Params.ICO_IMAGEINDEX;
    if (index < 0 || index >= static_cast<int>(entries.size()))
        return false;
    if (!Cursor) {
        Params.ICO_SIZES.fill(TIOICOSize{});
        Params.ICO_BITCOUNT.fill(0);
        for (size_t i = 0; i < entries.size() && i < 16; ++i) {
            const TIconEntry& e = entries[i];
            Params.ICO_SIZES[i] = TIOICOSize{e.Width ? e.Width : 256, e.Height ? e.Height : 256};
            int bits = e.BitCount;
            if (bits == 0)
                bits = e.ColorCount ? Kxcoreutils::_NColToBitsPixel(e.ColorCount) : 24;
            Params.ICO_BITCOUNT[i] = bits;
        }
    }
    Entry = entries[index];
    if (Cursor) {
        Params.CUR_XHOTSPOT = Entry.Planes;
        Params.CUR_YHOTSPOT = Entry.BitCount;
    }
    return true;
}

// An entry that is a whole PNG image at Start, its alpha as the mask.
void ReadPNGEntry(TStream* Stream, int64_t Start, TKXBitmap* Bitmap, TIOParamsVals& Params, bool Preview,
                  TProgressRec& Progress, std::unique_ptr<TKXMask>& AlphaMask, bool IgnoreAlpha, bool Cursor)
{
    Stream->SetPosition(Start);
    const Kestrixio::TKXEmbeddedImages& embedded = Kestrixio::KXEmbeddedImages;
    if (!embedded.ReadPNG) {
        Progress.Abort();
        return;
    }
    // The PNG reader refuses an image cut short itself.
    bool truncated = false;
    embedded.ReadPNG(Stream, Bitmap, Params, Progress, Preview, AlphaMask, IgnoreAlpha, truncated);
    if (Cursor)
        Params.SAMPLESPERPIXEL = 1;
    if (!Preview && AlphaMask && !IgnoreAlpha && AlphaMask->Full && !Cursor)
        AlphaMask.reset();
}

// What an entry's header (and the directory's entry where the header leaves it open) says
// of its image.
struct TEntryImage {
    uint32_t HeaderSize = 0;
    int Bits = 0;
    int64_t Width = 0, Height = 0;
};

// The header Header (Got bytes of it read) of Entry, in a stream of Total bytes from the
// file's start: its depth, size and resolution, which go to the record. False where it is
// no header or gives no depth or a size past kMaxSide; Cut where the stream ends before
// the header does (one of the sizes info headers have).
bool ReadHeader(const uint8_t (&Header)[40], int64_t Got, const TIconEntry& Entry, int64_t Total,
                TIOParamsVals& Params, bool Cursor, TEntryImage& Image, bool& Cut)
{
    Image.HeaderSize = U32(Header);
    Cut = Got < 40 ? int64_t(Entry.Offset) + Got >= Total
                   : Image.HeaderSize >= 40 && Image.HeaderSize <= 124 &&
                         int64_t(Entry.Offset) + Image.HeaderSize > Total;
    if (Got != 40 || Image.HeaderSize < 40 || int64_t(Entry.Offset) + Image.HeaderSize > Total)
        return false;
    const int32_t hw = static_cast<int32_t>(U32(Header + 4));
    const int32_t hh = static_cast<int32_t>(U32(Header + 8));
    const int headerBits = U16(Header + 14);
    // The plain fields: the I/O component decides whether a view follows.
    Params.DPIX = IconDPIFromPPM(static_cast<int32_t>(U32(Header + 24)), gDefaultDPIX);
    Params.DPIY = IconDPIFromPPM(static_cast<int32_t>(U32(Header + 28)), gDefaultDPIY);

    int bits = Cursor ? 0 : Entry.BitCount;
    if (headerBits != 0)
        bits = headerBits;
    if (bits == 0) {
        if (Entry.ColorCount == 0)
            return false;
        bits = Kxcoreutils::_NColToBitsPixel(Entry.ColorCount);
    }
    Image.Bits = bits;
    if (bits <= 8) {
        Params.BITSPERSAMPLE = bits;
        Params.SAMPLESPERPIXEL = 1;
    } else {
        Params.BITSPERSAMPLE = 8;
        Params.SAMPLESPERPIXEL = bits == 32 ? 4 : 3;
    }
    if (Cursor)
        Params.SAMPLESPERPIXEL = 1;

    // The size: the entry's bytes, 0 meaning the header's; icons follow the header when
    // they disagree on either side, as the bitmap's rows are laid out for its own size.
    const int64_t headerW = std::abs(int64_t(hw));
    const int64_t headerH = std::abs(int64_t(hh)) / 2;
    Image.Width = Entry.Width ? Entry.Width : headerW;
    Image.Height = Entry.Height ? Entry.Height : headerH;
    const bool disagree = Image.Width != headerW || (headerH != 0 && Image.Height != headerH);
    if (!Cursor && headerW != 0 && disagree && headerW < kMaxSide && std::abs(int64_t(hh)) < kMaxSide) {
        Image.Width = headerW;
        Image.Height = headerH;
    }
    Params.WIDTH = static_cast<int32_t>(std::min<int64_t>(Image.Width, INT32_MAX));
    Params.HEIGHT = static_cast<int32_t>(std::min<int64_t>(Image.Height, INT32_MAX));
    return Image.Width <= kMaxSide && Image.Height <= kMaxSide;
}

// The colour table at the stream's position: 2^Bits entries (cursors: the colour count,
// 255 meaning 256), none above 8 bits; it goes to the record. False where the stream ends
// first.
bool ReadColourTable(TStream* Stream, const TIconEntry& Entry, int Bits, bool Cursor, TIOParamsVals& Params,
                     std::vector<TRGB>& Map)
{
    if (Bits > 8) {
        Params.FreeColorMap();
        return true;
    }
    int n = 1 << Bits;
    if (Cursor && Entry.ColorCount != 0)
        n = Entry.ColorCount == 255 ? 256 : Entry.ColorCount;
    std::vector<uint8_t> table(static_cast<size_t>(n) * 4);
    if (!Stream->TryReadBuffer(table.data(), static_cast<int64_t>(table.size())))
        return false;
    for (int i = 0; i < n; ++i)
        Map.push_back(TRGB{table[4 * i], table[4 * i + 1], table[4 * i + 2]});
    Params.SetColorMap(Map.data(), n);
    return true;
}

// Bitmap of W x H in Format, and unless IgnoreAlpha the alpha mask, opaque, as Mask. False
// where there is no memory for them.
bool AllocateEntry(TKXBitmap* Bitmap, int W, int H, TKXPixelFormat Format, bool IgnoreAlpha,
                   std::unique_ptr<TKXMask>& AlphaMask, TKXMask*& Mask)
{
    try {
        Bitmap->Allocate(W, H, Format);
        if (!IgnoreAlpha) {
            if (!AlphaMask)
                AlphaMask = std::make_unique<TKXMask>();
            AlphaMask->AllocateBits(W, H, 8);
            AlphaMask->Fill(255);
            Mask = AlphaMask.get();
        }
    } catch (const EOutOfMemory&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Reads Bytes bytes into Dest, those short of the data as zeros; the bytes the data held.
int64_t ReadOrZeros(TStream* Stream, uint8_t* Dest, int64_t Bytes)
{
    const int64_t n = std::max<int64_t>(Stream->Read(Dest, Bytes), 0);
    if (n < Bytes)
        std::memset(Dest + n, 0, static_cast<size_t>(Bytes - n));
    return n;
}

// How the colour rows were read.
struct TColourRows {
    bool Complete = true;      // the data held them all
    bool AllAlphaZero = false; // 32 bits whose alpha bytes are all 0
};

// The colour rows of Bits bits at the stream's position, bottom row first, into Bitmap
// (kx1g where BlackWhite, else through Lookup or as colours) and the alpha of 32 bits into
// Mask. False where the read was stopped.
bool ReadColourRows(TStream* Stream, TKXBitmap* Bitmap, TKXMask* Mask, int Bits, const TRGB (&Lookup)[256],
                    bool BlackWhite, TProgressRec& Progress, TColourRows& Rows)
{
    const int w = Bitmap->GetWidth();
    const int h = Bitmap->GetHeight();
    const int64_t rowLen = (int64_t(w) * Bits + 31) / 32 * 4;
    std::vector<uint8_t> colour(static_cast<size_t>(rowLen * h));
    const int64_t got = ReadOrZeros(Stream, colour.data(), rowLen * h);
    Rows.Complete = got == rowLen * h;
    // The rows (bottom-up) the data reached, in part or whole.
    const int64_t reached = (got + rowLen - 1) / rowLen;
    Rows.AllAlphaZero = Bits == 32;
    for (int r = 0; r < h; ++r) {
        const uint8_t* src = &colour[static_cast<size_t>(r * rowLen)];
        const int y = h - 1 - r;
        uint8_t* dst = Bitmap->GetScanLine(y);
        if (BlackWhite) {
            std::memcpy(dst, src, static_cast<size_t>(std::min<int64_t>(rowLen, Bitmap->GetRowLen())));
        } else if (Bits == 24) {
            std::memcpy(dst, src, static_cast<size_t>(w) * 3);
        } else if (Bits == 32) {
            TRGB* p = reinterpret_cast<TRGB*>(dst);
            uint8_t* a = Mask ? Mask->GetScanLine(y) : nullptr;
            for (int x = 0; x < w; ++x) {
                p[x] = TRGB{src[4 * x], src[4 * x + 1], src[4 * x + 2]};
                Rows.AllAlphaZero = Rows.AllAlphaZero && src[4 * x + 3] == 0;
                if (a)
                    a[x] = src[4 * x + 3];
            }
        } else {
            TRGB* p = reinterpret_cast<TRGB*>(dst);
            for (int x = 0; x < w; ++x) {
                const int i = Bits == 8   ? src[x]
                              : Bits == 4 ? (x & 1 ? src[x >> 1] & 0x0F : src[x >> 1] >> 4)
                                          : (src[x >> 3] >> (7 - (x & 7))) & 1;
                p[x] = Lookup[i];
            }
        }
        Progress.Report(r);
        Progress.Wrote(std::min<int64_t>(r + 1, reached));
        if (Progress.Aborted())
            return false;
    }
    return true;
}

// The transparency rows at the stream's position, bottom row first: a set bit is a
// transparent pixel, 0 in Mask, and takes the colour Background in Bitmap (below 24 bits;
// kx1g where BlackWhite: white where Background is). False where the data ended.
bool ReadTransparencyRows(TStream* Stream, TKXBitmap* Bitmap, TKXMask* Mask, int Bits, bool BlackWhite,
                          TRGB Background, TProgressRec& Progress)
{
    const int w = Bitmap->GetWidth();
    const int h = Bitmap->GetHeight();
    const int64_t maskLen = (int64_t(w) + 31) / 32 * 4;
    const bool bgWhite = Background.r == 255 && Background.g == 255 && Background.b == 255;
    std::vector<uint8_t> andRows(static_cast<size_t>(maskLen * h));
    const bool complete = ReadOrZeros(Stream, andRows.data(), maskLen * h) == maskLen * h;
    for (int r = 0; r < h; ++r) {
        const uint8_t* src = &andRows[static_cast<size_t>(r * maskLen)];
        const int y = h - 1 - r;
        uint8_t* dst = Bitmap->GetScanLine(y);
        uint8_t* a = Mask ? Mask->GetScanLine(y) : nullptr;
        for (int x = 0; x < w; ++x) {
            const bool transparent = (src[x >> 3] >> (7 - (x & 7))) & 1;
            if (a)
                a[x] = transparent ? 0 : 255;
            if (!transparent)
                continue;
            if (BlackWhite) {
                if (bgWhite)
                    dst[x >> 3] ^= static_cast<uint8_t>(0x80 >> (x & 7));
            } else if (Bits <= 8) {
                reinterpret_cast<TRGB*>(dst)[x] = Background;
            }
        }
        Progress.Report(h + r);
    }
    return complete;
}

// The pixels of an entry whose header and table (Map) are read, at the stream's position:
// the colour rows, then the transparency rows used by 1, 4 and 8 bits and by 32-bit images
// whose alpha bytes are all 0 (older icons keep their transparency only there).
void ReadPixels(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                std::unique_ptr<TKXMask>& AlphaMask, bool IgnoreAlpha, bool Cursor, const TEntryImage& Image,
                const std::vector<TRGB>& Map)
{
    const int bits = Image.Bits;
    const bool decodable = bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32;
    if (!decodable || Image.Width < 1 || Image.Height < 1) {
        // Depths of bitmaps that icons are not read at.
        if ((bits == 2 || bits == 16) && Image.Width >= 1 && Image.Height >= 1)
            Progress.Refuse(Kestrixio::KXKindNotRead("its image has " + std::to_string(bits) + "-bit pixels", true));
        else
            Progress.Abort();
        return;
    }
    const int w = static_cast<int>(Image.Width);
    const int h = static_cast<int>(Image.Height);
    // Palette lookups past the table read black.
    TRGB lookup[256] = {};
    for (size_t i = 0; i < Map.size() && i < 256; ++i)
        lookup[i] = Map[i];
    // 1 bit reads as black and white unless its table holds two other colours.
    const bool otherTwo = Map.size() >= 2 && !(Map[0] == TRGB{0, 0, 0} && Map[1] == TRGB{255, 255, 255});
    const bool blackWhite = bits == 1 && !otherTwo;
    TKXMask* mask = nullptr;
    if (!AllocateEntry(Bitmap, w, h, blackWhite ? kx1g : kx24RGB, IgnoreAlpha, AlphaMask, mask)) {
        Progress.Abort();
        return;
    }
    Progress.Wrote(0);
    Progress.Per = 100.0 / (2.0 * h);
    TColourRows rows;
    if (!ReadColourRows(Stream, Bitmap, mask, bits, lookup, blackWhite, Progress, rows))
        return;
    bool complete = rows.Complete;
    if ((bits <= 8 || rows.AllAlphaZero) && complete)
        complete = ReadTransparencyRows(Stream, Bitmap, mask, bits, blackWhite,
                                        Cursor ? Params.CUR_BACKGROUND : Params.ICO_BACKGROUND, Progress);
    if (!complete)
        Progress.Refuse(Kestrixio::kxCutShort);  // the rows read are kept
    if (mask) {
        mask->SyncFull();
        if (mask->Full && !Cursor)
            AlphaMask.reset();
    }
}

// Reads one entry of an icon (Cursor false) or cursor file; Directory as for ChooseEntry
// (an icon file given one is no BMP file).
void ReadEntry(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, bool Preview, TProgressRec& Progress,
               std::unique_ptr<TKXMask>& AlphaMask, bool IgnoreAlpha, bool Cursor,
               const std::vector<TIconEntry>* Directory = nullptr)
{
    if (!Stream || (!Bitmap && !Preview)) {
        Progress.Abort();
        return;
    }
    const int64_t S = Stream->GetPosition();
    const int64_t total = Stream->GetSize() - S;
    if (!Cursor && !Directory &&
        ReadWholeBMP(Stream, S, total, Bitmap, Params, Preview, Progress, AlphaMask, IgnoreAlpha))
        return;
    TIconEntry e{};
    bool cut = false;
    if (!ChooseEntry(Stream, Params, Cursor, e, Directory, cut)) {
        Kestrixio::KXStopRead(Progress, cut);
        return;
    }
    if (int64_t(e.Offset) >= total) {
        Progress.Refuse(Kestrixio::kxCutShort);  // the entry's data lie past the end
        return;
    }
    // The entry's data size is not used: some writers put a wrong one there (cursors with
    // 8), and the header says how much follows.
    Stream->SetPosition(S + e.Offset);
    uint8_t ih[40] = {};
    const int64_t got = Stream->Read(ih, 40);
    if (got >= 8 && std::memcmp(ih, "\x89PNG\r\n\x1a\n", 8) == 0) {
        ReadPNGEntry(Stream, S + e.Offset, Bitmap, Params, Preview, Progress, AlphaMask, IgnoreAlpha, Cursor);
        return;
    }
    TEntryImage image;
    if (!ReadHeader(ih, got, e, total, Params, Cursor, image, cut)) {
        Kestrixio::KXStopRead(Progress, cut);
        return;
    }
    Stream->SetPosition(S + e.Offset + image.HeaderSize);
    std::vector<TRGB> map;
    if (!ReadColourTable(Stream, e, image.Bits, Cursor, Params, map)) {
        Progress.Refuse(Kestrixio::kxCutShort);  // the stream ends in the table
        return;
    }
    if (Preview)
        return;
    ReadPixels(Stream, Bitmap, Params, Progress, AlphaMask, IgnoreAlpha, Cursor, image, map);
}

// An unset resolution is written as the default one.
int IconPPMFromDPI(int dpi)
{
    return Kxres::PPMFromDPI(dpi > 0 ? dpi : gDefaultDPIX);
}

// Bit count from a record's samples and bits.
int DepthOfRecord(int Samples, int Bits)
{
    if (Samples == 3 && Bits == 8)
        return 24;
    if (Samples == 4 && Bits == 8)
        return 32;
    if (Samples == 1 && Bits == 1)
        return 1;
    if (Samples == 1 && Bits == 4)
        return 4;
    return 8;
}

struct TIconImage {
    uint8_t Width, Height, ColorCount;
    uint16_t Planes, BitCount;
    uint32_t Size, Offset;
};

// One icon image of Image (kx1g for 1 bit, else kx24RGB; the alpha channel gives the
// transparency) at the stream's position; at 1 bit, Two is its table. Reserved: the first
// colour-table entry is kept for transparent pixels (ICOWriteStream); otherwise the
// quantizer's indexes are written as they are.
bool WriteIconImage(TStream* Stream, TKXBitmap* Image, int Bits, const TRGB (&Two)[2], int DpiX, int DpiY,
                    bool Reserved, TIOParamsVals* Params, TIconImage& Entry)
{
    const int w = Image->GetWidth();
    const int h = Image->GetHeight();
    const int64_t start = Stream->GetPosition();
    const int64_t rowLen = (int64_t(w) * Bits + 31) / 32 * 4;
    const int64_t maskLen = (int64_t(w) + 31) / 32 * 4;
    std::vector<uint8_t> out(40, 0);
    Kxle::Put32(&out[0], 40);
    Kxle::Put32(&out[4], static_cast<uint32_t>(w));
    Kxle::Put32(&out[8], static_cast<uint32_t>(h * 2));
    Kxle::Put16(&out[12], 1);
    Kxle::Put16(&out[14], static_cast<uint32_t>(Bits));
    Kxle::Put32(&out[20], Bits >= 24 ? 0 : static_cast<uint32_t>(h * rowLen + (int64_t(w) * h) / 8));
    Kxle::Put32(&out[24], static_cast<uint32_t>(IconPPMFromDPI(DpiX)));
    Kxle::Put32(&out[28], static_cast<uint32_t>(IconPPMFromDPI(DpiY)));
    TKXBitmap* alpha = Image->GetHasAlphaChannel() ? Image->GetAlphaChannel() : nullptr;
    std::unique_ptr<TKXQuantizer> quant;
    std::vector<TRGB> qmap(256);
    const int colours = Bits <= 8 ? 1 << Bits : 0;
    if (Bits == 1) {
        for (const TRGB& c : Two) {
            const uint8_t t[4] = {c.b, c.g, c.r, 0};
            out.insert(out.end(), t, t + 4);
        }
    } else if (Bits == 4 || Bits == 8) {
        const int n = Reserved ? colours - 1 : colours;
        // With the reserved entry, pixels of an alpha below 255 take it whatever their colour.
        quant = std::make_unique<TKXQuantizer>(Image, qmap.data(), 256, n, -1, 0,
                                               Kestrixproc::OpaqueWhereAlphaIsFull(Reserved ? alpha : nullptr, w));
        std::vector<TRGB> table(static_cast<size_t>(colours));
        for (int i = 0; i < n; ++i)
            table[static_cast<size_t>(Reserved ? i + 1 : i)] = qmap[static_cast<size_t>(i)];
        if (Params)
            Params->SetColorMap(table.data(), colours);
        for (const TRGB& c : table) {
            const uint8_t t[4] = {c.b, c.g, c.r, 0};
            out.insert(out.end(), t, t + 4);
        }
    }
    std::vector<uint8_t> row(static_cast<size_t>(rowLen));
    for (int r = 0; r < h; ++r) {
        const int y = h - 1 - r;
        const uint8_t* src = Image->GetScanLine(y);
        const uint8_t* a = alpha ? alpha->GetScanLine(y) : nullptr;
        std::fill(row.begin(), row.end(), 0);
        if (Bits == 1) {
            std::memcpy(row.data(), src, static_cast<size_t>(std::min<int64_t>(rowLen, Image->GetRowLen())));
        } else if (Bits == 24) {
            std::memcpy(row.data(), src, static_cast<size_t>(w) * 3);
        } else if (Bits == 32) {
            const TRGB* p = reinterpret_cast<const TRGB*>(src);
            for (int x = 0; x < w; ++x) {
                row[4 * x] = p[x].b;
                row[4 * x + 1] = p[x].g;
                row[4 * x + 2] = p[x].r;
                row[4 * x + 3] = a ? a[x] : 255;
            }
        } else {
            const TRGB* p = reinterpret_cast<const TRGB*>(src);
            for (int x = 0; x < w; ++x) {
                int i = 0;
                if (!Reserved)
                    i = quant->GetRGBIndex(p[x]);
                else if (!a || a[x] == 255)
                    i = quant->GetRGBIndex(p[x]) + 1;
                if (Bits == 8)
                    row[x] = static_cast<uint8_t>(i);
                else
                    row[x >> 1] |= static_cast<uint8_t>(x & 1 ? i & 0x0F : i << 4);
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    // Transparency rows: a set bit where the alpha is not full (none for 24 bits).
    std::vector<uint8_t> m(static_cast<size_t>(maskLen));
    for (int r = 0; r < h; ++r) {
        const int y = h - 1 - r;
        std::fill(m.begin(), m.end(), 0);
        if (alpha && Bits != 24) {
            const uint8_t* a = alpha->GetScanLine(y);
            for (int x = 0; x < w; ++x)
                if (a[x] != 255)
                    m[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        }
        out.insert(out.end(), m.begin(), m.end());
    }
    if (Stream->Write(out.data(), static_cast<int64_t>(out.size())) != static_cast<int64_t>(out.size()))
        return false;
    Entry.Width = static_cast<uint8_t>(w & 0xFF);
    Entry.Height = static_cast<uint8_t>(h & 0xFF);
    Entry.ColorCount = static_cast<uint8_t>(Bits <= 8 ? std::min(colours, 255) : 0);
    Entry.Planes = Bits <= 8 ? 0 : 1;
    Entry.BitCount = static_cast<uint16_t>(Bits <= 8 ? 0 : Bits);
    Entry.Size = static_cast<uint32_t>(Stream->GetPosition() - start);
    Entry.Offset = static_cast<uint32_t>(start);
    return true;
}

// The directory: the header at Start, then the entries; the stream is left at its end.
bool WriteDirectory(TStream* Stream, int64_t Start, const std::vector<TIconImage>& Entries, bool Patch)
{
    std::vector<uint8_t> d(6 + 16 * Entries.size(), 0);
    Kxle::Put16(&d[2], 1);
    Kxle::Put16(&d[4], static_cast<uint32_t>(Entries.size()));
    for (size_t i = 0; Patch && i < Entries.size(); ++i) {
        uint8_t* e = &d[6 + 16 * i];
        const TIconImage& t = Entries[i];
        e[0] = t.Width;
        e[1] = t.Height;
        e[2] = t.ColorCount;
        Kxle::Put16(e + 4, t.Planes);
        Kxle::Put16(e + 6, t.BitCount);
        Kxle::Put32(e + 8, t.Size);
        Kxle::Put32(e + 12, static_cast<uint32_t>(t.Offset - Start));
    }
    const int64_t end = Stream->GetPosition();
    if (Patch)
        Stream->SetPosition(Start);
    const bool ok = Stream->Write(d.data(), static_cast<int64_t>(d.size())) == static_cast<int64_t>(d.size());
    if (Patch)
        Stream->SetPosition(end);
    return ok;
}

// A copy in the form a depth is written from: kx1g for 1 bit, else kx24RGB; the alpha
// channel goes with it. At 1 bit, Two gets the colours of bits 0 and 1: those of a picture
// of two colours, the one colour of a picture of one in both, else black and white.
std::unique_ptr<TKXBitmap> WorkingCopy(TKXBitmap* Source, int Bits, TRGB (&Two)[2])
{
    Two[0] = TRGB{0, 0, 0};
    Two[1] = TRGB{255, 255, 255};
    if (Bits == 1 && !Kestrixproc::OneColourTable(Source, Two) && Source->GetPixelFormat() != kx1g) {
        TRGB back, fore;
        if (std::unique_ptr<TKXBitmap> two = Kestrixproc::_ConvertTo1bitEx(Source, back, fore)) {
            // Bits past the width stay 0, as the thresholded copy leaves them (the two-colour
            // copy sets them where it turned the darker colour to bit 0).
            const int w = two->GetWidth();
            const int64_t rowLen = two->GetRowLen();
            const TKXAccessGuard guard(two.get(), kxdReadWrite);
            for (int y = 0; y < two->GetHeight(); ++y) {
                uint8_t* row = two->GetScanLine(y);
                if (w % 8)
                    row[w / 8] &= static_cast<uint8_t>(0xFF << (8 - w % 8));
                std::memset(row + (w + 7) / 8, 0, static_cast<size_t>(rowLen - (w + 7) / 8));
            }
            if (Source->GetHasAlphaChannel())
                two->GetAlphaChannel()->Assign(Source->GetAlphaChannel());
            Two[0] = back;
            Two[1] = fore;
            return two;
        }
    }
    auto copy = std::make_unique<TKXBitmap>();
    copy->Assign(Source);
    const TKXPixelFormat want = Bits == 1 ? kx1g : kx24RGB;
    if (copy->GetPixelFormat() != want)
        copy->ConvertToPixelFormat(want);
    return copy;
}

}  // namespace

namespace Bmpfilt {

bool ICOTryStream(TStream* Stream)
{
    return TryType(Stream, 1);
}

bool CURTryStream(TStream* Stream)
{
    return TryType(Stream, 2);
}

int _EnumICOImStream(TStream* Stream)
{
    if (!Stream)
        return 0;
    const int64_t P = Stream->GetPosition();
    int n = 0;
    try {
        uint8_t h[6];
        if (Stream->TryReadBuffer(h, 6) && U16(h) == 0 && U16(h + 2) == 1)
            n = U16(h + 4);
    } catch (...) {
        n = 0;
    }
    Stream->SetPosition(P);
    return n;
}

int EnumICOIm(const std::string& FileName)
{
    try {
        TFileStream f(FileName, fmOpenRead);
        return _EnumICOImStream(&f);
    } catch (...) {
        return 0;
    }
}

void ICOReadStream(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, bool Preview, TProgressRec& Progress,
                   std::unique_ptr<TKXMask>& AlphaMask, bool IgnoreAlpha)
{
    ReadEntry(Stream, Bitmap, Params, Preview, Progress, AlphaMask, IgnoreAlpha, false);
}

bool ICOReadDirectory(TStream* Stream, std::vector<TICOEntry>& Entries, TProgressRec& Progress)
{
    Entries.clear();
    if (!Stream) {
        Progress.Abort();
        return false;
    }
    const int64_t P = Stream->GetPosition();
    bool ok = false, cut = false;
    try {
        int type = 0;
        ok = ReadDirectory(Stream, 1, type, Entries, &cut);
    } catch (const Exception&) {
        ok = false;
    }
    Stream->SetPosition(P);
    if (!ok) {
        Entries.clear();
        Kestrixio::KXStopRead(Progress, cut);
    }
    return ok;
}

void ICOReadEntry(TStream* Stream, const std::vector<TICOEntry>& Entries, TKXBitmap* Bitmap, TIOParamsVals& Params,
                  bool Preview, TProgressRec& Progress, std::unique_ptr<TKXMask>& AlphaMask, bool IgnoreAlpha)
{
    ReadEntry(Stream, Bitmap, Params, Preview, Progress, AlphaMask, IgnoreAlpha, false, &Entries);
}

void CURReadStream(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, bool Preview, TProgressRec& Progress,
                   std::unique_ptr<TKXMask>& AlphaMask, bool IgnoreAlpha)
{
    ReadEntry(Stream, Bitmap, Params, Preview, Progress, AlphaMask, IgnoreAlpha, true);
}

std::string ICOSizesRefusal(const std::vector<TIOICOSize>& Sizes)
{
    if (Sizes.empty())
        return "no icon size is asked";
    for (const TIOICOSize& s : Sizes)
        if (s.ww < 1 || s.ww > 256 || s.hh < 1 || s.hh > 256)
            return "an icon is 1 to 256 pixels a side: " + std::to_string(s.ww) + " x " + std::to_string(s.hh) +
                   " was asked";
    return "";
}

void ICOWriteStream(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                    const std::vector<TIOICOSize>& Sizes, const std::vector<int>& BitCounts)
{
    if (!Stream || !Bitmap || Bitmap->IsEmpty() || !ICOSizesRefusal(Sizes).empty()) {
        Progress.Abort();
        return;
    }
    const int64_t start = Stream->GetPosition();
    const int n = static_cast<int>(Sizes.size());
    std::vector<TIconImage> entries(static_cast<size_t>(n), TIconImage{});
    if (!WriteDirectory(Stream, start, entries, false)) {
        Progress.Abort();
        return;
    }
    Params.FreeColorMap();
    // Two-colour images count as 1 bit when the bit count is left to the record.
    if (Bitmap->GetPixelFormat() == kx1g) {
        Params.BITSPERSAMPLE = 1;
        Params.SAMPLESPERPIXEL = 1;
    }
    Progress.Per = 100.0 / n;
    for (int i = 0; i < n; ++i) {
        Progress.Report(i);
        if (Progress.Aborted())
            return;
        const int asked = i < static_cast<int>(BitCounts.size()) ? BitCounts[i] : 0;
        int bits = asked == 1 || asked == 4 || asked == 8 || asked == 32 ? asked : 24;
        if (asked == 0)
            bits = DepthOfRecord(Params.SAMPLESPERPIXEL, Params.BITSPERSAMPLE);
        TRGB two[2];
        std::unique_ptr<TKXBitmap> copy = WorkingCopy(Bitmap, bits, two);
        if (copy->GetWidth() != Sizes[i].ww || copy->GetHeight() != Sizes[i].hh) {
            const TResampleFilter filter = Bitmap->GetPixelFormat() == kx1g ? rfNone : rfFastLinear;
            Kestrixproc::_KXResampleKXBitmap2(copy.get(), filter, Sizes[i].ww, Sizes[i].hh);
            const TKXPixelFormat want = bits == 1 ? kx1g : kx24RGB;
            if (copy->GetPixelFormat() != want)
                copy->ConvertToPixelFormat(want);
        }
        if (!WriteIconImage(Stream, copy.get(), bits, two, Params.DPIX, Params.DPIY, true, &Params, entries[i])) {
            Progress.Abort();
            return;
        }
    }
    if (!WriteDirectory(Stream, start, entries, true))
        Progress.Abort();
}

void ICOWriteStream2(TStream* Stream, const std::vector<std::pair<TKXBitmap*, TIOParamsVals*>>& Images,
                     TProgressRec& Progress)
{
    if (!Stream || Images.empty()) {
        Progress.Abort();
        return;
    }
    for (const auto& im : Images)
        if (!im.first || !im.second || im.first->IsEmpty() || im.first->GetWidth() > 256 ||
            im.first->GetHeight() > 256) {
            Progress.Abort();
            return;
        }
    const int64_t start = Stream->GetPosition();
    std::vector<TIconImage> entries(Images.size(), TIconImage{});
    if (!WriteDirectory(Stream, start, entries, false)) {
        Progress.Abort();
        return;
    }
    Progress.Per = 100.0 / static_cast<double>(Images.size());
    for (size_t i = 0; i < Images.size(); ++i) {
        Progress.Report(static_cast<int64_t>(i));
        if (Progress.Aborted())
            return;
        TKXBitmap* image = Images[i].first;
        TIOParamsVals* p = Images[i].second;
        const int bits = image->GetPixelFormat() == kx1g ? 1 : DepthOfRecord(p->SAMPLESPERPIXEL, p->BITSPERSAMPLE);
        TRGB two[2];
        std::unique_ptr<TKXBitmap> copy = WorkingCopy(image, bits, two);
        if (!WriteIconImage(Stream, copy.get(), bits, two, p->DPIX, p->DPIY, false, nullptr, entries[i])) {
            Progress.Abort();
            return;
        }
    }
    if (!WriteDirectory(Stream, start, entries, true))
        Progress.Abort();
}

}  // namespace Bmpfilt
