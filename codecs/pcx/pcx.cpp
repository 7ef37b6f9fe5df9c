// The PCX reader and writer and the DCX container.
#include "codecs/pcx/pcx.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "codecs/ioparams.h"
#include "codecs/codecimage.h"
#include "core/bitmap.h"
#include "core/coreutils.h"
#include "core/kxview.h"
#include "platform/exceptions.h"
#include "platform/safefile.h"
#include "platform/stream.h"
#include "proc/quantizer.h"
#include "proc/reduce.h"

namespace Pcxfilter {

namespace {

constexpr int kHeaderSize = 128;
constexpr int kPaletteTrailer = 769;  // the byte 12 and 256 colours
constexpr uint32_t kDCXMagic = 987654321u;

uint16_t U16(const uint8_t* P) { return static_cast<uint16_t>(P[0] | P[1] << 8); }

uint32_t U32(const uint8_t* P)
{
    return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
}

void PutU16(uint8_t* P, int V)
{
    P[0] = static_cast<uint8_t>(V & 0xFF);
    P[1] = static_cast<uint8_t>((V >> 8) & 0xFF);
}

void PutU32(uint8_t* P, uint32_t V)
{
    for (int i = 0; i < 4; ++i)
        P[i] = static_cast<uint8_t>(V >> (8 * i));
}

TRGB FromRGB(const uint8_t* P) { return TRGB{P[2], P[1], P[0]}; }

// Index i as the grey i: the colours of 8-bit rows whose 256 colours are cut away.
void PcxGreys(TRGB (&Map)[256])
{
    for (int i = 0; i < 256; ++i)
        Map[i] = TRGB{static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
}

// Reads up to Count bytes, as many as the stream delivers.
int64_t ReadUpTo(TStream* Stream, uint8_t* Buffer, int64_t Count)
{
    int64_t got = 0;
    while (got < Count) {
        const int64_t n = Stream->Read(Buffer + got, Count - got);
        if (n <= 0)
            break;
        got += n;
    }
    return got;
}

// The run-length or plain lines of the data, one plane line at a time; a run may carry
// over from one line into the next.
class TLineDecoder {
public:
    TLineDecoder(const uint8_t* Data, int64_t Size, bool RLE) : FData(Data), FSize(Size), FRLE(RLE) {}

    // Bytes of the data taken so far.
    int64_t Pos() const { return FPos; }

    // The bytes of the line the data gave: fewer than Count where they end before the line
    // is full (the rest of it is zero).
    int Line(uint8_t* Dest, int Count)
    {
        int i = 0;
        if (!FRLE) {
            const int64_t n = std::min<int64_t>(Count, FSize - FPos);
            std::memcpy(Dest, FData + FPos, static_cast<size_t>(n));
            FPos += n;
            i = static_cast<int>(n);
        } else {
            while (i < Count) {
                if (FRun > 0) {
                    const int n = std::min(FRun, Count - i);
                    std::memset(Dest + i, FValue, static_cast<size_t>(n));
                    FRun -= n;
                    i += n;
                    continue;
                }
                if (FPos >= FSize)
                    break;
                const uint8_t b = FData[FPos++];
                if (b >= 192) {
                    if (FPos >= FSize)
                        break;
                    FRun = b & 63;
                    FValue = FData[FPos++];
                } else {
                    Dest[i++] = b;
                }
            }
        }
        if (i < Count)
            std::memset(Dest + i, 0, static_cast<size_t>(Count - i));
        return i;
    }

private:
    const uint8_t* FData;
    int64_t FSize;
    bool FRLE;
    int64_t FPos = 0;
    int FRun = 0;
    uint8_t FValue = 0;
};

// The PCX run-length coding of one line of Count samples: runs of up to 63 as
// (192 + run, byte), a single byte of 192 or more as (193, byte), other single bytes as
// themselves; an odd count gets a 0 byte, so the decoded line is the even line length.
void EncodeLine(const uint8_t* Src, int Count, std::vector<uint8_t>& Out)
{
    int i = 0;
    while (i < Count) {
        const uint8_t b = Src[i];
        int run = 1;
        while (i + run < Count && run < 63 && Src[i + run] == b)
            ++run;
        if (run > 1 || b >= 192) {
            Out.push_back(static_cast<uint8_t>(192 + run));
            Out.push_back(b);
        } else {
            Out.push_back(b);
        }
        i += run;
    }
    if (Count & 1)
        Out.push_back(0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading

namespace {

// The pixel layouts decoded (bits x planes): 1x1, 4x1, 8x1, 8x3, 1x4.
enum class TPcxRowLayout { Mono, Nibble, Indexed, RGB, Planar16 };

// One read of a PCX image of Length bytes at the stream's position, in the steps Read takes:
// the header, the parameters and colours it gives, the checks of its size, the data, and
// the rows decoded from them.
class TPcxReader {
public:
    TPcxReader(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, int64_t Length, TProgressRec& Progress);
    void Read(bool Preview);

private:
    bool ReadHeader();
    void SetParams();
    void ReadColoursAtEnd();
    void FindColoursAfterData();
    bool ChooseLayout();
    bool SizeFits() const;
    void ReadData();
    void DecodePicture();
    bool DecodeRows();
    void PutRow(const uint8_t* Lines, uint8_t* Row) const;
    // Stops the read; as cut short where Short says the data end before what the header
    // says they hold and the bytes run to the end of the stream (a length a container or a
    // stream header gives may end anywhere).
    void Stop(bool Short) const { Kestrixio::KXStopRead(FProgress, Short && FToEnd); }
    // Rows rows from the top hold decoded data (told once for each row more: the rows read
    // again as greys are not told twice).
    void RowWritten(int Rows)
    {
        if (Rows > FRowsWritten)
            FProgress.Wrote(FRowsWritten = Rows);
    }

    TStream* FStream;
    TKXBitmap* FBitmap;
    TIOParamsVals& FParams;
    TProgressRec& FProgress;
    int64_t FStart;
    int64_t FLength;
    bool FToEnd;
    uint8_t FHead[kHeaderSize] = {};
    int FBits = 0, FPlanes = 0, FBytesPerLine = 0, FWidth = 0, FHeight = 0;
    bool FRLE = false;
    TPcxRowLayout FLayout = TPcxRowLayout::Mono;
    // Palettes in blue-green-red order: 16 header entries, 256 after the data (at the end of
    // the image's bytes, or right after the lines). Where the end of the file is cut away with
    // the 256 (their mark is before them in neither place), an index reads as the grey of its
    // value (a grey picture's own palette).
    TRGB FColours16[16];
    TRGB FColours256[256];
    bool FColoursFound = false;
    std::vector<uint8_t> FData;
    int64_t FUsed = 0;  // bytes of the data the lines took
    int FRowsWritten = 0;
};

TPcxReader::TPcxReader(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, int64_t Length,
                       TProgressRec& Progress)
    : FStream(Stream), FBitmap(Bitmap), FParams(Params), FProgress(Progress), FStart(Stream->GetPosition())
{
    const int64_t size = Stream->GetSize();
    if (size >= 0 && Length > size - FStart)
        Length = std::max<int64_t>(0, size - FStart);
    FLength = Length;
    FToEnd = size < 0 || FStart + Length >= size;
}

void TPcxReader::Read(bool Preview)
{
    if (!ReadHeader())
        return;
    SetParams();
    if (!ChooseLayout() || !SizeFits())
        return;
    const bool coloursElsewhere = FLayout == TPcxRowLayout::Indexed && !FColoursFound;
    if (Preview && !coloursElsewhere)
        return;
    ReadData();
    if (coloursElsewhere)
        FindColoursAfterData();
    if (Preview) {
        if (!FColoursFound)
            Stop(true);  // the 256 colours are not there
        return;
    }
    if (!Kestrixio::KXCodecAllocate(FBitmap, FWidth, FHeight, FLayout == TPcxRowLayout::Mono ? kx1g : kx24RGB,
                                    FProgress))
        return;
    DecodePicture();
}

// The rows of the picture allocated, in the colours they have; stopped as cut short where
// the data end before the last row or the 256 colours an 8-bit picture takes are not there.
void TPcxReader::DecodePicture()
{
    const TKXAccessGuard guard(FBitmap, kxdWrite);
    FProgress.Per = 100.0 / FHeight;
    bool whole = DecodeRows();
    if (FProgress.Aborted())
        return;
    // The 256 colours follow the data: where their mark is neither before the last 768 bytes
    // nor right after the lines, or fewer bytes than they take are left after the lines, the
    // end of the file was cut away with them, and the rows are (read again as) the greys of
    // their indices.
    const bool coloursLost = FLayout == TPcxRowLayout::Indexed &&
                             (!FColoursFound || int64_t(FData.size()) - FUsed < kPaletteTrailer);
    if (coloursLost && FColoursFound) {  // the colours read were the lines' own bytes
        PcxGreys(FColours256);
        FParams.SetColorMap(FColours256, 256);
        whole = DecodeRows();
        if (FProgress.Aborted())
            return;
    }
    if (!whole || coloursLost)
        Stop(true);  // the rows after the data's end, or the rows' colours, are not there
}

// The 128 bytes of the header and the values every read needs; false, stopped, for a
// header cut or one no PCX has.
bool TPcxReader::ReadHeader()
{
    const int64_t got = FLength > 0 ? ReadUpTo(FStream, FHead, std::min<int64_t>(FLength, kHeaderSize)) : 0;
    if (got < kHeaderSize) {
        Stop(got >= 2 && FHead[0] == 10 && FHead[1] <= 5);  // the mark and a version: a header cut
        return false;
    }
    FBits = FHead[3];
    const int encoding = FHead[2];
    if (FHead[0] != 10 || FBits > 8 || encoding > 1) {
        FProgress.Abort();
        return false;
    }
    const int xmin = U16(FHead + 4), ymin = U16(FHead + 6), xmax = U16(FHead + 8), ymax = U16(FHead + 10);
    if (xmax < xmin || ymax < ymin) {
        FProgress.Abort();
        return false;
    }
    FRLE = encoding == 1;
    FWidth = xmax - xmin + 1;
    FHeight = ymax - ymin + 1;
    FPlanes = FHead[65];
    FBytesPerLine = U16(FHead + 66);
    return true;
}

// The resolution, the depth, the size and the colours, the 256 at the end of the data read
// where the layout takes them.
void TPcxReader::SetParams()
{
    int dpix = U16(FHead + 12), dpiy = U16(FHead + 14);
    if (dpix == 0 || dpiy == 0) {
        dpix = gDefaultDPIX;
        dpiy = gDefaultDPIY;
    }
    FParams.SetDpiX(dpix);
    FParams.SetDpiY(dpiy);

    for (int i = 0; i < 16; ++i)
        FColours16[i] = FromRGB(FHead + 16 + 3 * i);
    PcxGreys(FColours256);
    const bool bigPalette = FPlanes == 1 && FBits > 4;
    if (bigPalette)
        ReadColoursAtEnd();

    FParams.BITSPERSAMPLE = FBits;
    FParams.SAMPLESPERPIXEL = FPlanes;
    FParams.WIDTH = FWidth;
    FParams.HEIGHT = FHeight;
    FParams.PCX_VERSION = FHead[1];
    FParams.FreeColorMap();
    if (FBits == 8 && bigPalette) {
        FParams.SetColorMap(FColours256, 256);
    } else if (FBits == 1 && FPlanes == 4) {
        FParams.SetColorMap(FColours16, 16);
        FParams.BITSPERSAMPLE = 4;
        FParams.SAMPLESPERPIXEL = 1;
    } else if (FBits < 8) {
        FParams.SetColorMap(FColours16, std::min(1 << FBits, 16));
    }
}

// The 256 colours that end the image's bytes, where the byte 12 that marks them comes before
// them (their standard place): bytes between the data and the colours (a writer may leave
// some) are passed over, and the end of a file cut short is not taken for colours.
void TPcxReader::ReadColoursAtEnd()
{
    if (FLength < kHeaderSize + kPaletteTrailer)
        return;
    uint8_t raw[kPaletteTrailer];
    FStream->SetPosition(FStart + FLength - kPaletteTrailer);
    FColoursFound = ReadUpTo(FStream, raw, kPaletteTrailer) == kPaletteTrailer && raw[0] == 12;
    if (FColoursFound)
        for (int i = 0; i < 256; ++i)
            FColours256[i] = FromRGB(raw + 1 + 3 * i);
    FStream->SetPosition(FStart + kHeaderSize);
}

// The 256 colours right after the lines, where the byte 12 that marks them follows the byte
// that ends the last line's data (the rest of a run that overshoots the last line is not
// data, as ImageMagick reads it): a whole file with bytes after its colours keeps them. Data
// that end before the last line leave no such place. Taken where the end of the image's bytes
// holds no colours (ReadColoursAtEnd).
void TPcxReader::FindColoursAfterData()
{
    TLineDecoder decoder(FData.data(), static_cast<int64_t>(FData.size()), FRLE);
    std::vector<uint8_t> line(static_cast<size_t>(FBytesPerLine));
    for (int64_t n = int64_t(FHeight) * FPlanes; n > 0; --n)
        if (decoder.Line(line.data(), FBytesPerLine) < FBytesPerLine)
            return;
    const int64_t at = decoder.Pos();
    if (int64_t(FData.size()) - at < kPaletteTrailer || FData[size_t(at)] != 12)
        return;
    for (int i = 0; i < 256; ++i)
        FColours256[i] = FromRGB(FData.data() + at + 1 + 3 * i);
    FColoursFound = true;
    FParams.SetColorMap(FColours256, 256);
}

// The layout of the bits and planes; false, refused, for one not decoded here.
bool TPcxReader::ChooseLayout()
{
    if (FBits == 1 && FPlanes == 1)
        FLayout = TPcxRowLayout::Mono;
    else if (FBits == 4 && FPlanes == 1)
        FLayout = TPcxRowLayout::Nibble;
    else if (FBits == 8 && FPlanes == 1)
        FLayout = TPcxRowLayout::Indexed;
    else if (FBits == 8 && FPlanes == 3)
        FLayout = TPcxRowLayout::RGB;
    else if (FBits == 1 && FPlanes == 4)
        FLayout = TPcxRowLayout::Planar16;
    else {
        // Depths and plane counts PCX files have, in a layout not decoded here.
        if ((FBits == 1 || FBits == 2 || FBits == 4 || FBits == 8) && FPlanes >= 1 && FPlanes <= 4) {
            const std::string planes = std::to_string(FPlanes) + (FPlanes == 1 ? " plane" : " planes");
            FProgress.Refuse(
                Kestrixio::KXKindNotRead("it holds " + std::to_string(FBits) + "-bit pixels in " + planes, true));
        } else {
            FProgress.Abort();
        }
        return false;
    }
    return true;
}

// Every line must hold a row; the picture must be within the pixel limit; the data, run-length
// coded (at most 63 bytes from two) or raw, must be able to give the lines as a file cut
// short would. False, stopped, otherwise.
bool TPcxReader::SizeFits() const
{
    if (FBytesPerLine == 0 || int64_t(FBytesPerLine) * 8 < int64_t(FWidth) * FBits) {
        FProgress.Abort();
        return false;
    }
    if (int64_t(FWidth) * FHeight > kxgMaxImagePixels) {
        FProgress.Refuse(Kestrixio::KXOverPixelLimit(FWidth, FHeight));
        return false;
    }
    if (!Kestrixio::KXDataCanFill(int64_t(FHeight) * FPlanes * FBytesPerLine, FLength - kHeaderSize,
                                  FRLE ? 63 : Kestrixio::kxUncodedExpansion, FRLE ? 2 : 1)) {
        Stop(true);
        return false;
    }
    return true;
}

// The bytes after the header, in blocks, so a length the stream cannot back (one that does
// not know its size) takes no more memory than the bytes that arrive.
void TPcxReader::ReadData()
{
    const int64_t want = FLength - kHeaderSize;
    while (int64_t(FData.size()) < want) {
        const size_t old = FData.size();
        const int64_t block = std::min<int64_t>(want - int64_t(old), int64_t(1) << 20);
        FData.resize(old + size_t(block));
        const int64_t got = ReadUpTo(FStream, FData.data() + old, block);
        FData.resize(old + size_t(got));
        if (got < block)
            break;
    }
}

// Every row from the data, telling Progress the rows that hold decoded bytes; false when the
// data end before the last (the rows after the one they end in stay black).
bool TPcxReader::DecodeRows()
{
    TLineDecoder decoder(FData.data(), static_cast<int64_t>(FData.size()), FRLE);
    std::vector<uint8_t> lines(static_cast<size_t>(FPlanes) * FBytesPerLine);
    for (int y = 0; y < FHeight; ++y) {
        FProgress.Report(y);
        if (FProgress.Aborted())
            return false;
        int decoded = 0;  // bytes of the row's lines the data gave
        for (int p = 0; p < FPlanes; ++p)
            decoded += decoder.Line(lines.data() + size_t(p) * FBytesPerLine, FBytesPerLine);
        PutRow(lines.data(), FBitmap->GetScanLine(y));
        if (decoded > 0)
            RowWritten(y + 1);
        if (decoded < FPlanes * FBytesPerLine) {
            // The rest of the image stays black.
            for (int r = y + 1; r < FHeight; ++r)
                std::memset(FBitmap->GetScanLine(r), 0, static_cast<size_t>(FBitmap->GetRowLen()));
            FUsed = decoder.Pos();
            return false;
        }
    }
    FUsed = decoder.Pos();
    return true;
}

// The plane lines of one row as the picture's row.
void TPcxReader::PutRow(const uint8_t* Lines, uint8_t* Row) const
{
    const size_t bpl = static_cast<size_t>(FBytesPerLine);
    switch (FLayout) {
    case TPcxRowLayout::Mono:
        std::memcpy(Row, Lines, static_cast<size_t>(std::min<int64_t>(FBitmap->GetRowLen(), (FWidth + 7) / 8)));
        break;
    case TPcxRowLayout::Nibble:
        for (int x = 0; x < FWidth; ++x) {
            const TRGB c = FColours16[(Lines[x >> 1] >> ((x & 1) ? 0 : 4)) & 15];
            std::memcpy(Row + 3 * x, &c, 3);
        }
        break;
    case TPcxRowLayout::Indexed:
        for (int x = 0; x < FWidth; ++x)
            std::memcpy(Row + 3 * x, &FColours256[Lines[x]], 3);
        break;
    case TPcxRowLayout::RGB:
        for (int x = 0; x < FWidth; ++x) {
            Row[3 * x] = Lines[2 * bpl + x];
            Row[3 * x + 1] = Lines[bpl + x];
            Row[3 * x + 2] = Lines[x];
        }
        break;
    case TPcxRowLayout::Planar16:
        for (int x = 0; x < FWidth; ++x) {
            const int shift = 7 - (x & 7);
            int index = 0;
            for (int p = 0; p < 4; ++p)
                index |= ((Lines[size_t(p) * bpl + (x >> 3)] >> shift) & 1) << p;
            std::memcpy(Row + 3 * x, &FColours16[index], 3);
        }
        break;
    }
}

}  // namespace

void ReadPcxStream(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, int64_t Length,
                   TProgressRec& Progress, bool Preview)
{
    try {
        TPcxReader(Stream, Bitmap, Params, Length, Progress).Read(Preview);
    } catch (const Exception&) {
        Progress.Abort();
    } catch (const std::bad_alloc&) {
        Progress.Abort();
    }
}

void ReadPcx(const std::string& FileName, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
    TFileStream file(FileName, fmOpenRead);
    ReadPcxStream(&file, Bitmap, Params, file.GetSize(), Progress, false);
}

// ---------------------------------------------------------------------------
// Writing

void WritePcxStream(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
    std::atomic<bool> local{false};
    std::atomic<bool>& aborting = Progress.Aborting ? *Progress.Aborting : local;
    if (!Bitmap || Bitmap->IsEmpty() || Bitmap->GetWidth() < 1 || Bitmap->GetHeight() < 1) {
        aborting = true;
        return;
    }
    const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
    int depth = 1;
    if (Params.BITSPERSAMPLE != 1) {
        depth = Params.BITSPERSAMPLE * Params.SAMPLESPERPIXEL;
        if (depth != 4 && depth != 8 && depth != 24)
            depth = 24;
    }
    int64_t samples = depth == 1 ? (int64_t(w) + 7) / 8 : depth == 4 ? (int64_t(w) + 1) / 2 : w;
    const int64_t bpl = (samples + 1) & ~int64_t(1);
    if (w - 1 > 65535 || h - 1 > 65535 || bpl > 65535) {
        aborting = true;
        return;
    }
    try {
        uint8_t hd[kHeaderSize] = {};
        hd[0] = 10;
        hd[1] = static_cast<uint8_t>(std::clamp(Params.PCX_VERSION, 0, 255));
        const bool rle = Params.PCX_COMPRESSION != ioPCX_UNCOMPRESSED;
        hd[2] = rle ? 1 : 0;
        PutU16(hd + 8, w - 1);
        PutU16(hd + 10, h - 1);
        PutU16(hd + 12, std::clamp(Params.DPIX, 0, 65535));
        PutU16(hd + 14, std::clamp(Params.DPIY, 0, 65535));
        hd[65] = depth == 24 ? 3 : 1;
        hd[3] = depth == 1 ? 1 : depth == 4 ? 4 : 8;
        PutU16(hd + 66, static_cast<int>(bpl));
        PutU16(hd + 68, depth == 24 ? 0 : 1);

        // The source: a kx1g image for depth 1, else a kx24RGB image.
        TKXBitmap* src = Bitmap;
        std::unique_ptr<TKXBitmap> owned;
        TRGB pal[256] = {};
        std::unique_ptr<TKXQuantizer> quant;
        if (depth == 1) {
            pal[0] = TRGB{0, 0, 0};
            pal[1] = TRGB{255, 255, 255};
            if (Bitmap->GetPixelFormat() != kx1g) {
                TRGB back, fore;
                owned = Kestrixproc::_ConvertTo1bitEx(Bitmap, back, fore);
                if (owned) {
                    pal[0] = back;
                    pal[1] = fore;
                } else {
                    owned = Kestrixio::KXCodecCopyAs(Bitmap, kx1g);
                }
                src = owned.get();
            }
        } else {
            if (Bitmap->GetPixelFormat() != kx24RGB) {
                owned = Kestrixio::KXCodecCopyAs(Bitmap, kx24RGB);
                src = owned.get();
            }
            if (depth != 24)
                quant = std::make_unique<TKXQuantizer>(src, pal, 256, depth == 4 ? 16 : 256, -1, 0);
        }
        if (depth == 1 || depth == 4)
            for (int i = 0; i < 16; ++i) {
                hd[16 + 3 * i] = pal[i].r;
                hd[17 + 3 * i] = pal[i].g;
                hd[18 + 3 * i] = pal[i].b;
            }

        std::vector<uint8_t> out(hd, hd + kHeaderSize);
        const int planes = depth == 24 ? 3 : 1;
        // Blocks of about a megabyte go out as they fill; a small image takes what it needs.
        out.reserve(static_cast<size_t>(std::min<int64_t>(
            int64_t(1) << 20, kHeaderSize + int64_t(h) * planes * (bpl + bpl / 2 + 1) + kPaletteTrailer)));
        auto flush = [&] {
            Kxcoreutils::SafeStreamWrite(Stream, aborting, out.data(), static_cast<int64_t>(out.size()));
            out.clear();
        };
        std::vector<uint8_t> line(static_cast<size_t>(bpl) * planes, 0);
        auto putLine = [&](const uint8_t* L) {
            if (rle)
                EncodeLine(L, static_cast<int>(samples), out);
            else
                out.insert(out.end(), L, L + bpl);
        };
        const TKXAccessGuard guard(src, kxdRead);
        Progress.Per = 100.0 / h;
        for (int y = 0; y < h && !aborting; ++y) {
            Progress.Report(y);
            if (aborting)
                break;
            const uint8_t* row = src->GetScanLine(y);
            switch (depth) {
            case 1:
                std::memcpy(line.data(), row, static_cast<size_t>(samples));
                break;
            case 4:
            case 8: {
                TRGB last{};
                int index = -1;
                std::fill(line.begin(), line.end(), 0);
                for (int x = 0; x < w; ++x) {
                    TRGB c;
                    std::memcpy(&c, row + 3 * x, 3);
                    if (index < 0 || !(c == last)) {
                        last = c;
                        index = quant->GetRGBIndex(c);
                    }
                    if (depth == 8)
                        line[x] = static_cast<uint8_t>(index);
                    else
                        line[x >> 1] |= static_cast<uint8_t>((index & 15) << ((x & 1) ? 0 : 4));
                }
                break;
            }
            default:
                for (int x = 0; x < w; ++x) {
                    line[x] = row[3 * x + 2];
                    line[size_t(bpl) + x] = row[3 * x + 1];
                    line[2 * size_t(bpl) + x] = row[3 * x];
                }
                break;
            }
            for (int p = 0; p < planes; ++p)
                putLine(line.data() + size_t(p) * bpl);
            if (out.size() >= (1u << 20))
                flush();
        }
        if (depth == 8 && !aborting) {
            out.push_back(12);
            for (const TRGB& c : pal) {
                out.push_back(c.r);
                out.push_back(c.g);
                out.push_back(c.b);
            }
        }
        if (!aborting)
            flush();
    } catch (const Exception&) {
        aborting = true;
    } catch (const std::bad_alloc&) {
        aborting = true;
    }
}

void WritePcx(const std::string& FileName, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
    std::atomic<bool> local{false};
    TProgressRec p = Progress;
    if (!p.Aborting)
        p.Aborting = &local;
    TKXSafeFileWriter file(FileName);
    WritePcxStream(file.Stream(), Bitmap, Params, p);
    if (!p.Aborted())
        file.Commit();
}

// ---------------------------------------------------------------------------
// DCX

namespace {

// A container's table: page offsets from its start, in table order.
struct TDCXTable {
    std::vector<uint32_t> Offsets;
};

// Reads the table of the container at Base, Size bytes long. False without the magic,
// with an offset outside the container, or with more than 1,024 entries. With PastEnd,
// offsets past the end of a container cut short are kept, and *PastEnd says so.
bool ReadTable(TStream* Stream, int64_t Base, int64_t Size, TDCXTable& Table, bool* PastEnd = nullptr)
{
    Table.Offsets.clear();
    if (Size < 8)
        return false;
    Stream->SetPosition(Base);
    std::vector<uint8_t> raw(static_cast<size_t>(std::min<int64_t>(Size, 4 * (kDCXMaxPages + 2))));
    const int64_t got = ReadUpTo(Stream, raw.data(), static_cast<int64_t>(raw.size()));
    if (got < 8)
        return false;
    if (U32(raw.data()) != kDCXMagic)
        return false;
    for (int64_t at = 4; at + 4 <= got; at += 4) {
        const uint32_t o = U32(raw.data() + at);
        if (o == 0)
            return true;
        if (Table.Offsets.size() == size_t(kDCXMaxPages))
            return false;  // a 1,025th entry
        if (int64_t(o) >= Size) {
            if (!PastEnd)
                return false;
            *PastEnd = true;
        }
        Table.Offsets.push_back(o);
    }
    return true;  // the table runs to the end of the data
}

// Where each page ends: the next larger offset of another page, or the container's end.
int64_t PageEnd(const TDCXTable& Table, size_t Index, int64_t Size)
{
    const uint32_t o = Table.Offsets[Index];
    int64_t end = Size;
    for (uint32_t other : Table.Offsets)
        if (other > o && other < end)
            end = other;
    return end;
}

void CopyBytes(TStream* From, int64_t Position, int64_t Count, TStream* To)
{
    From->SetPosition(Position);
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(Count, 1 << 20)));
    while (Count > 0) {
        const int64_t n = std::min<int64_t>(Count, static_cast<int64_t>(buf.size()));
        From->ReadBuffer(buf.data(), n);
        To->WriteBuffer(buf.data(), n);
        Count -= n;
    }
}

// A new container in Out: Source's pages in order with Skip left out and Insert written
// as a new page at InsertAt (or neither, when -1 / nullptr).
void Rebuild(TStream* Source, int64_t Base, int64_t Size, const TDCXTable& Table, int Skip, int InsertAt,
             TKXBitmap* Insert, TIOParamsVals* Params, TProgressRec* Progress, TStream* Out)
{
    const size_t count = Table.Offsets.size();
    const size_t pages = count - (Skip >= 0 ? 1 : 0) + (Insert ? 1 : 0);
    std::vector<uint8_t> head(4 * (pages + 2), 0);
    PutU32(head.data(), kDCXMagic);
    const int64_t start = Out->GetPosition();
    Out->WriteBuffer(head.data(), static_cast<int64_t>(head.size()));
    size_t slot = 0;
    auto record = [&] {
        const int64_t at = Out->GetPosition() - start;
        if (at > int64_t(UINT32_MAX))
            throw EWriteError("The container is too large");
        PutU32(head.data() + 4 * (1 + slot++), static_cast<uint32_t>(at));
    };
    for (size_t i = 0; i <= count; ++i) {
        if (Insert && int(i) == InsertAt) {
            record();
            WritePcxStream(Out, Insert, *Params, *Progress);
            if (Progress->Aborted())
                return;
        }
        if (i == count)
            break;
        if (int(i) == Skip)
            continue;
        record();
        const int64_t from = Table.Offsets[i];
        CopyBytes(Source, Base + from, PageEnd(Table, i, Size) - from, Out);
    }
    const int64_t end = Out->GetPosition();
    Out->SetPosition(start);
    Out->WriteBuffer(head.data(), static_cast<int64_t>(head.size()));
    Out->SetPosition(end);
}

// Out's bytes become the stream's content from Base on.
void ReplaceFrom(TStream* Stream, int64_t Base, TMemoryStream& Out)
{
    Stream->SetPosition(Base);
    Stream->WriteBuffer(Out.Memory(), Out.GetSize());
    Stream->SetSize(Base + Out.GetSize());
    Stream->SetPosition(Base);
}

}  // namespace

bool KXDCXTryStream(TStream* Stream)
{
    const int64_t base = Stream->GetPosition();
    bool ok = false;
    try {
        TDCXTable table;
        ok = ReadTable(Stream, base, Stream->GetSize() - base, table);
    } catch (const Exception&) {
        ok = false;
    }
    Stream->SetPosition(base);
    return ok;
}

int KXDCXCountStream(TStream* Stream)
{
    const int64_t base = Stream->GetPosition();
    int count = 0;
    try {
        uint8_t raw[4];
        if (ReadUpTo(Stream, raw, 4) == 4 && U32(raw) == kDCXMagic) {
            while (count < kDCXMaxPages && ReadUpTo(Stream, raw, 4) == 4 && U32(raw) != 0)
                ++count;
        }
    } catch (const Exception&) {
    }
    Stream->SetPosition(base);
    return count;
}

void KXDCXReadStream(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                     bool Preview)
{
    try {
        const int64_t base = Stream->GetPosition();
        const int64_t size = Stream->GetSize() - base;
        TDCXTable table;
        bool pastEnd = false;
        if (!ReadTable(Stream, base, size, table, &pastEnd) || table.Offsets.empty()) {
            // The magic with no room for the table's end: the file is cut short.
            uint8_t magic[4];
            Stream->SetPosition(base);
            const bool cut = size < 8 && ReadUpTo(Stream, magic, 4) == 4 && U32(magic) == kDCXMagic;
            Stream->SetPosition(base);
            Kestrixio::KXStopRead(Progress, cut);
            return;
        }
        const int index = std::clamp(Params.DCX_IMAGEINDEX, 0, static_cast<int>(table.Offsets.size()) - 1);
        Params.SetImageIndex(index);
        // A page the table puts past the end was cut away; the pages before it are read.
        // So is one the end leaves too few bytes for a header.
        const int64_t from = table.Offsets[size_t(index)];
        const int64_t end = PageEnd(table, size_t(index), size);
        if (from >= size || (end == size && size - from < kHeaderSize)) {
            Stream->SetPosition(base);
            Progress.Refuse(Kestrixio::kxCutShort);
            return;
        }
        Stream->SetPosition(base + from);
        ReadPcxStream(Stream, Bitmap, Params, end - from, Progress, Preview);
    } catch (const Exception&) {
        Progress.Abort();
    } catch (const std::bad_alloc&) {
        Progress.Abort();
    }
}

void KXDCXInsertCopy(TStream* Source, TStream* Dest, TKXBitmap* Bitmap, TIOParamsVals& Params,
                     TProgressRec& Progress)
{
    std::atomic<bool> local{false};
    TProgressRec p = Progress;
    if (!p.Aborting)
        p.Aborting = &local;
    try {
        const int64_t base = Source->GetPosition();
        const int64_t size = Source->GetSize() - base;
        TDCXTable table;
        if ((size > 0 && !ReadTable(Source, base, size, table)) || table.Offsets.size() >= size_t(kDCXMaxPages)) {
            Source->SetPosition(base);
            p.Abort();
            return;
        }
        const int at = std::clamp(Params.DCX_IMAGEINDEX, 0, static_cast<int>(table.Offsets.size()));
        Rebuild(Source, base, size, table, -1, at, Bitmap, &Params, &p, Dest);
        Source->SetPosition(base);
    } catch (const Exception&) {
        p.Abort();
    } catch (const std::bad_alloc&) {
        p.Abort();
    }
}

void KXDCXInsertStream(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
    std::atomic<bool> local{false};
    TProgressRec p = Progress;
    if (!p.Aborting)
        p.Aborting = &local;
    TMemoryStream out;
    KXDCXInsertCopy(Stream, &out, Bitmap, Params, p);
    if (p.Aborted())
        return;
    try {
        ReplaceFrom(Stream, Stream->GetPosition(), out);
    } catch (const Exception&) {
        p.Abort();
    }
}

void KXDCXDeleteStream(TStream* Stream, int Index)
{
    const int64_t base = Stream->GetPosition();
    const int64_t size = Stream->GetSize() - base;
    TDCXTable table;
    if (!ReadTable(Stream, base, size, table) || Index < 0 || Index >= int(table.Offsets.size())) {
        Stream->SetPosition(base);
        return;
    }
    TMemoryStream out;
    Rebuild(Stream, base, size, table, Index, -1, nullptr, nullptr, nullptr, &out);
    ReplaceFrom(Stream, base, out);
}

// ---------------------------------------------------------------------------
// Many pages in one pass

TDCXWriter::TDCXWriter(TStream* Stream, int Pages, TProgressRec& Progress)
    : FStream(Stream), FProgress(Progress), FBase(0), FPages(Pages)
{
    if (Pages < 0 || Pages > kDCXMaxPages) {
        FProgress.Abort();
        return;
    }
    try {
        FBase = Stream->GetPosition();
        std::vector<uint8_t> head(4 * (size_t(Pages) + 2), 0);
        PutU32(head.data(), kDCXMagic);
        Stream->WriteBuffer(head.data(), static_cast<int64_t>(head.size()));
    } catch (const Exception&) {
        FProgress.Abort();
    }
}

void TDCXWriter::Add(TKXBitmap* Bitmap, TIOParamsVals& Params)
{
    if (FProgress.Aborted())
        return;
    if (FWritten >= FPages) {
        FProgress.Abort();
        return;
    }
    try {
        const int64_t at = FStream->GetPosition() - FBase;
        if (at > int64_t(UINT32_MAX)) {
            FProgress.Abort();
            return;
        }
        FOffsets[FWritten++] = static_cast<uint32_t>(at);
        WritePcxStream(FStream, Bitmap, Params, FProgress);
    } catch (const Exception&) {
        FProgress.Abort();
    }
}

void TDCXWriter::Finish()
{
    if (FProgress.Aborted())
        return;
    try {
        // Only the pages written go into the table, ended by its 0 entry.
        std::vector<uint8_t> table(4 * (size_t(FWritten) + 1), 0);
        for (int i = 0; i < FWritten; ++i)
            PutU32(table.data() + 4 * i, FOffsets[i]);
        const int64_t end = FStream->GetPosition();
        FStream->SetPosition(FBase + 4);
        FStream->WriteBuffer(table.data(), static_cast<int64_t>(table.size()));
        FStream->SetPosition(end);
    } catch (const Exception&) {
        FProgress.Abort();
    }
}

}  // namespace Pcxfilter

namespace Kestrixio {

int EnumDCXIm(const std::string& FileName)
{
    TFileStream file(FileName, fmOpenRead);
    return Pcxfilter::KXDCXCountStream(&file);
}

void DeleteDCXIm(const std::string& FileName, int Index)
{
    // Read through the descriptor the edit opened, which refuses a file that is no regular
    // one before the read (a pipe would hold it up).
    TKXSafeFileEdit file(FileName);
    TStream* source = file.Source();
    Pcxfilter::TDCXTable table;
    const int64_t size = source->GetSize();
    if (!Pcxfilter::ReadTable(source, 0, size, table) || Index < 0 || Index >= int(table.Offsets.size()))
        return;
    Pcxfilter::Rebuild(source, 0, size, table, Index, -1, nullptr, nullptr, nullptr, file.Stream());
    file.Commit();
}

}  // namespace Kestrixio
