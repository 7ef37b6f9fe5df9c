// PNG glue: libpng on library streams and TKXBitmap.
//
// libpng reports errors by longjmp. Every libpng call runs inside a small function that
// holds the setjmp and owns no object with a destructor; the C++ parts (buffers,
// conversions, the bitmap) live in the callers, and no C++ exception ever crosses a
// libpng frame: the stream callbacks catch and turn failures into png_error.
#include "codecs/png/png.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "codecs/embeddedimage.h"
#include "codecs/ioparams.h"
#include "codecs/codecimage.h"
#include "codecs/resolution.h"
#include "core/bitmap.h"
#include "core/kxview.h"
#include "core/mask.h"
#include "core/streams.h"
#include "platform/stream.h"
#include "proc/quantizer.h"

namespace {

const char* const kWriteError = "Error on creating PNG";
// The pieces libpng asks image data in: its own 8 KB, but never more than the stream still
// holds. A read the stream cannot fill ends decoding and loses the bytes it did get, so a
// cut file hands every byte before the cut to the decoder and keeps every row they hold;
// a whole file, with or without bytes after its end chunk, is read in the pieces libpng
// reads it in. A stream that cannot tell its size has small pieces throughout, unless it
// ended while its data was judged (ReadAhead).
constexpr int64_t kLargeIDATPiece = 8192;
constexpr int64_t kUnsizedIDATPiece = 32;
// The most libpng takes into memory of a text or an unknown chunk, or inflates of a colour
// profile (which nothing here reads): a text at its limit with its keywords and deflate's
// framing. Longer ones are passed over.
constexpr size_t kChunkMax = size_t(Pngfilt::kPngTextMax) + 64 * 1024;
// The chunks libpng keeps in its own records now that texts come to us: sPLT palettes,
// which nothing here reads.
constexpr png_uint_32 kCachedChunks = 32;
// What a text kept costs beyond its bytes: the two strings that hold key and value.
constexpr int64_t kTextRecord = 2 * int64_t(sizeof(std::string));

// ---- reading ----

struct TPngReadCtx {
    TStream* Stream = nullptr;
    TProgressRec* Progress = nullptr;
    int64_t Left = -1;  // bytes the stream holds past what was read; -1: unknown
    // Image data read ahead from a stream that cannot tell its size (ReadAhead), handed
    // to libpng before the stream's own.
    std::vector<uint8_t> Ahead;
    size_t AheadUsed = 0;
    bool ShortRead = false;
    bool Failed = false;
    int64_t Got = 0;       // bytes handed to libpng (the signature is the first 8)
    char CrcChunk[5] = {};  // the chunk whose CRC libpng found wrong
    // The texts before the image data, read by ReadTextChunk as libpng reads the chunks
    // (libpng keeps none of them), and what is left of their budget.
    std::vector<std::string> Keys, Values;
    int64_t TextBudget = Pngfilt::kPngTextsBudget;
    int64_t Inflated = 0;
    std::vector<uint8_t> Inflating;  // one text at a time, up to kPngTextMax and a byte
    uint8_t Crc[4] = {};             // the CRC of the chunk last read
};

// The piece size for what the stream holds now (see kLargeIDATPiece).
void ChoosePiece(png_structp png, const TPngReadCtx* c)
{
    const int64_t piece = c->Left < 0 ? kUnsizedIDATPiece : std::clamp<int64_t>(c->Left, 1, kLargeIDATPiece);
    png_set_compression_buffer_size(png, static_cast<size_t>(piece));
}

void ReadFn(png_structp png, png_bytep data, size_t length)
{
    auto* c = static_cast<TPngReadCtx*>(png_get_io_ptr(png));
    const size_t held = std::min(length, c->Ahead.size() - c->AheadUsed);
    if (held > 0) {
        std::memcpy(data, c->Ahead.data() + c->AheadUsed, held);
        c->AheadUsed += held;
    }
    int64_t n = static_cast<int64_t>(held);
    if (held < length) {
        try {
            const int64_t got = c->Stream->Read(data + held, static_cast<int64_t>(length - held));
            n = got < 0 ? -1 : n + got;
        } catch (...) {
            n = -1;
        }
    }
    if (n > 0)
        c->Got += n;
    if (n != static_cast<int64_t>(length)) {
        // The end of the data: decoding stops quietly with the rows read so far.
        if (n >= 0)
            c->ShortRead = true;
        png_error(png, "read error");
    }
    if (c->Left >= 0) {
        c->Left = std::max<int64_t>(0, c->Left - n);
        ChoosePiece(png, c);
    }
    // libpng reads a chunk's CRC in a read of its own, and hands an unknown chunk over
    // without saying whether it matched.
    if (length == 4 && (png_get_io_state(png) & PNG_IO_MASK_LOC) == PNG_IO_CHUNK_CRC)
        std::memcpy(c->Crc, data, 4);
}

void ReadErrorFn(png_structp png, png_const_charp Message)
{
    auto* c = static_cast<TPngReadCtx*>(png_get_error_ptr(png));
    if (!c->ShortRead) {
        c->Failed = true;
        c->Progress->Abort();
        // libpng says "IDAT: CRC error" of a critical chunk whose CRC is wrong: the reader
        // passes it on once out of libpng's frames.
        const std::string_view m = Message ? Message : "";
        constexpr std::string_view kCrc = ": CRC error";
        if (m.size() == 4 + kCrc.size() && m.substr(4) == kCrc)
            std::memcpy(c->CrcChunk, m.data(), 4);
    }
    png_longjmp(png, 1);
}

void WarningFn(png_structp, png_const_charp) {}

// Inflates the zlib data In into c.Inflating, at most Room bytes and one more (which tells
// a text too long). True when the data end within Room; Out is what was inflated.
bool InflateText(TPngReadCtx& c, const uint8_t* In, size_t InBytes, int64_t Room, int64_t& Out)
{
    Out = 0;
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    z.next_in = const_cast<Bytef*>(In);
    z.avail_in = static_cast<uInt>(InBytes);  // a chunk within kChunkMax
    int ret = Z_OK;
    while (ret == Z_OK && Out <= Room) {
        const int64_t piece = std::min<int64_t>(Room + 1 - Out, 64 * 1024);
        if (c.Inflating.size() < static_cast<size_t>(Out + piece))
            c.Inflating.resize(static_cast<size_t>(Out + piece));
        z.next_out = c.Inflating.data() + Out;
        z.avail_out = static_cast<uInt>(piece);
        ret = inflate(&z, Z_NO_FLUSH);
        Out += piece - z.avail_out;
    }
    inflateEnd(&z);
    return ret == Z_STREAM_END && Out <= Room;
}

// A tEXt, zTXt or iTXt chunk (D, N bytes), judged as libpng's own handlers judge it, kept
// while the texts' budget lasts. As libpng gives them, a text ends at its first NUL and an
// iTXt chunk gives its key with an empty text.
void ReadTextChunk(TPngReadCtx& c, const char* Kind, const uint8_t* D, size_t N)
{
    const size_t keyLen = static_cast<size_t>(std::find(D, D + N, uint8_t(0)) - D);
    const bool plain = std::memcmp(Kind, "tEXt", 4) == 0, itxt = std::memcmp(Kind, "iTXt", 4) == 0;
    size_t at = std::min(keyLen + 1, N);
    bool compressed = false;
    if (!plain) {
        // A keyword of 1 to 79 bytes; zTXt: its compression method (0); iTXt: its
        // compression flag and method, language tag and translated keyword.
        if (keyLen < 1 || keyLen > 79 || keyLen + (itxt ? 5 : 3) > N)
            return;
        const uint8_t flag = itxt ? D[keyLen + 1] : 1, method = D[keyLen + (itxt ? 2 : 1)];
        compressed = flag == 1;
        if (flag > 1 || (compressed && method != 0))
            return;
        at = keyLen + 2;
        if (itxt) {
            ++at;
            for (int field = 0; field < 2; ++field) {
                while (at < N && D[at] != 0)
                    ++at;
                ++at;
            }
            if (compressed ? at >= N : at > N)
                return;
        }
    }
    const int64_t record = static_cast<int64_t>(keyLen) + kTextRecord;
    std::string_view text;
    if (compressed) {
        const int64_t room = std::min(Pngfilt::kPngTextMax, c.TextBudget - record);
        if (room < 0)
            return;
        int64_t out = 0;
        const bool whole = InflateText(c, D + at, N - at, room, out);
        c.Inflated += out;
        c.TextBudget -= std::min(out, c.TextBudget);
        if (!whole)
            return;
        text = std::string_view(reinterpret_cast<const char*>(c.Inflating.data()), static_cast<size_t>(out));
    } else {
        text = std::string_view(reinterpret_cast<const char*>(D + at), N - at);
        if (static_cast<int64_t>(text.size()) > std::min(Pngfilt::kPngTextMax, c.TextBudget - record))
            return;
    }
    text = itxt ? std::string_view() : text.substr(0, text.find('\0'));
    c.Keys.emplace_back(reinterpret_cast<const char*>(D), keyLen);
    try {
        c.Values.emplace_back(text);
    } catch (...) {
        c.Keys.pop_back();
        throw;
    }
    c.TextBudget -= record + (compressed ? 0 : static_cast<int64_t>(text.size()));
}

// libpng's unknown chunks before the image data: the texts (libpng's own handlers would
// keep every one whole, up to 8 MB each), and chunks it does not know: ancillary ones are
// passed over as libpng passes them, a critical one left to libpng, which refuses it.
int ReadChunk(png_structp png, png_unknown_chunkp Chunk)
{
    auto* c = static_cast<TPngReadCtx*>(png_get_user_chunk_ptr(png));
    const char* kind = reinterpret_cast<const char*>(Chunk->name);
    if (std::memcmp(kind, "tEXt", 4) != 0 && std::memcmp(kind, "zTXt", 4) != 0 && std::memcmp(kind, "iTXt", 4) != 0)
        return (Chunk->name[0] & 0x20) != 0 ? 1 : 0;
    // A text whose CRC does not match is dropped, as libpng drops it.
    uLong crc = crc32(0, Chunk->name, 4);
    if (Chunk->size > 0)
        crc = crc32(crc, Chunk->data, static_cast<uInt>(Chunk->size));
    if (crc != (uLong(c->Crc[0]) << 24 | uLong(c->Crc[1]) << 16 | uLong(c->Crc[2]) << 8 | c->Crc[3]))
        return 1;
    try {
        ReadTextChunk(*c, kind, Chunk->data, Chunk->size);
    } catch (const std::bad_alloc&) {
        // The text is dropped, the picture still read.
    }
    return 1;
}

// What the header phase learns; plain data only.
struct THeader {
    png_uint_32 Width, Height;
    int BitDepth, ColorType, Interlace;
    int Passes;
    int Channels;
    size_t RowBytes;
    bool Native;
    // 1-bit palette files: white-then-black ones are read inverted into kx1g; other
    // colour pairs (unless native) are expanded to colour.
    bool Invert1;
    bool Colour1;
};

// The chunks up to the image data. libpng allocates nothing for the rows yet.
bool ReadHeader(png_structp png, png_infop info, THeader* h)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    png_get_IHDR(png, info, &h->Width, &h->Height, &h->BitDepth, &h->ColorType, &h->Interlace, nullptr,
                 nullptr);
    return true;
}

// The transforms to our pixel formats, and libpng's row buffers for them: a row of the
// file's width, two of them for some transforms, so only once the picture's size is
// judged.
bool StartRows(png_structp png, png_infop info, bool NativeWanted, THeader* h)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    h->Native = NativeWanted && h->BitDepth == 8 &&
                (h->ColorType == PNG_COLOR_TYPE_GRAY || h->ColorType == PNG_COLOR_TYPE_PALETTE);
    h->Invert1 = false;
    h->Colour1 = false;
    if (h->BitDepth == 1 && h->ColorType == PNG_COLOR_TYPE_PALETTE) {
        png_colorp plte = nullptr;
        int n = 0;
        png_get_PLTE(png, info, &plte, &n);
        // Entries missing from a short palette read black.
        auto entry = [&](int i) { return i < n && plte ? plte[i] : png_color{0, 0, 0}; };
        auto is = [](png_color c, int v) { return c.red == v && c.green == v && c.blue == v; };
        const png_color c0 = entry(0), c1 = entry(1);
        h->Invert1 = is(c0, 255) && is(c1, 0);
        h->Colour1 = !h->Invert1 && !(is(c0, 0) && is(c1, 255)) && !NativeWanted;
    }
    if (h->Colour1) {
        png_set_expand(png);
        png_set_bgr(png);
    } else if (!h->Native && h->BitDepth > 1) {
        if (h->ColorType == PNG_COLOR_TYPE_PALETTE)
            png_set_expand(png);
        if (h->ColorType == PNG_COLOR_TYPE_GRAY && h->BitDepth < 8)
            png_set_expand(png);
        if (h->BitDepth == 16)
            png_set_strip_16(png);
        if (h->BitDepth < 8)
            png_set_packing(png);
        if (h->ColorType == PNG_COLOR_TYPE_GRAY || h->ColorType == PNG_COLOR_TYPE_GRAY_ALPHA)
            png_set_gray_to_rgb(png);
        png_set_bgr(png);
    }
    h->Passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    h->Channels = png_get_channels(png, info);
    h->RowBytes = png_get_rowbytes(png, info);
    return true;
}

// The rows of a picture of Height rows that hold pixels once Rows rows of pass Pass (of
// Passes: 1, or Adam7's 7) are read: every row when not interlaced; interlaced, the rows
// passes 0, 2, 4 and 6 reach first (every 8th row from 0, every 8th from 4, every 4th from
// 2, the odd rows), the other passes filling in rows already reached.
int64_t PngRowsWritten(int Passes, int64_t Height, int Pass, int64_t Rows)
{
    if (Passes == 1)
        return Rows;
    auto firstReached = [](int P, int64_t N) -> int64_t {
        switch (P) {
        case 0: return (N + 7) / 8;
        case 2: return (N + 3) / 8;
        case 4: return (N + 1) / 4;
        case 6: return N / 2;
        default: return 0;
        }
    };
    int64_t n = 0;
    for (int p = 0; p < Pass; ++p)
        n += firstReached(p, Height);
    return n + firstReached(Pass, Rows);
}

struct TRowJob {
    TKXBitmap* Bitmap;
    TKXBitmap* Alpha;      // 4-channel rows only
    uint8_t* Buffer;       // 4-channel rows: one row, or the whole image when interlaced
    size_t RowBytes;
    int Width, Height, Passes;
    bool Invert;           // 1-bit rows stored white-first
    TProgressRec* Progress;
};

bool ReadRows(png_structp png, png_infop info, const TRowJob* j)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    int64_t step = 0;
    for (int pass = 0; pass < j->Passes; ++pass) {
        for (int y = 0; y < j->Height; ++y) {
            if (j->Alpha) {
                uint8_t* src = j->Buffer + (j->Passes > 1 ? j->RowBytes * static_cast<size_t>(y) : 0);
                png_read_row(png, src, nullptr);
                uint8_t* dst = j->Bitmap->GetScanLine(y);
                uint8_t* a = j->Alpha->GetScanLine(y);
                for (int x = 0; x < j->Width; ++x, src += 4, dst += 3) {
                    dst[0] = src[0];
                    dst[1] = src[1];
                    dst[2] = src[2];
                    a[x] = src[3];
                }
            } else {
                png_read_row(png, j->Bitmap->GetScanLine(y), nullptr);
            }
            j->Progress->Report(++step);
            j->Progress->Wrote(PngRowsWritten(j->Passes, j->Height, pass, y + 1));
            if (j->Invert && pass + 1 == j->Passes) {
                uint8_t* p = j->Bitmap->GetScanLine(y);
                for (size_t i = 0; i < j->RowBytes; ++i)
                    p[i] = static_cast<uint8_t>(~p[i]);
            }
            if (j->Progress->Aborted())
                return true;
        }
    }
    png_read_end(png, info);
    return true;
}

// The bytes the image data inflate to: each row of each pass, its filter byte first.
int64_t InflatedBytes(const THeader& H)
{
    int channels = 1;
    switch (H.ColorType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA: channels = 2; break;
    case PNG_COLOR_TYPE_RGB: channels = 3; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: channels = 4; break;
    default: break;
    }
    const int64_t bits = int64_t(H.BitDepth) * channels;
    auto rows = [&](int64_t Cols, int64_t Rows) {
        return Cols > 0 && Rows > 0 ? Rows * (1 + (Cols * bits + 7) / 8) : 0;
    };
    if (H.Interlace == PNG_INTERLACE_NONE)
        return rows(H.Width, H.Height);
    int64_t total = 0;
    for (int pass = 0; pass < 7; ++pass)
        total += rows(PNG_PASS_COLS(int64_t(H.Width), pass), PNG_PASS_ROWS(int64_t(H.Height), pass));
    return total;
}

// For a stream that cannot tell its size: reads ahead the least data that could fill
// RasterBytes of rows as the readers' shared bound judges a file cut short (a few dozen
// KB at most within the pixel limit, and never past the end of a file that passes), or
// what there is before the stream ends. The bytes the stream holds, as KXStreamBytesLeft
// answers for one that can tell: all of them once it has ended (then known to the reads
// too), else -1.
int64_t ReadAhead(png_structp png, TPngReadCtx& c, int64_t RasterBytes)
{
    int64_t least = 0, most = std::max<int64_t>(RasterBytes, 0);
    while (least < most) {
        const int64_t mid = least + (most - least) / 2;
        if (Kestrixio::KXDataCanFill(RasterBytes, mid, Kestrixio::kxDeflateExpansion))
            most = mid;
        else
            least = mid + 1;
    }
    c.Ahead.resize(static_cast<size_t>(least));
    int64_t got = 0;
    try {
        for (int64_t n = 1; got < least && n > 0; got += n)
            n = std::max<int64_t>(0, c.Stream->Read(c.Ahead.data() + got, least - got));
    } catch (...) {
        // A read that fails ends the data here, as the stream's end does.
    }
    if (got == least)
        return -1;
    c.Ahead.resize(static_cast<size_t>(got));
    c.Left = got;
    ChoosePiece(png, &c);
    return c.Left;
}

class TReadRecords {
public:
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~TReadRecords() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// ---- writing ----

struct TWriteCtx {
    TStream* Stream = nullptr;
    TProgressRec* Progress = nullptr;
};

void WriteFn(png_structp png, png_bytep data, size_t length)
{
    auto* c = static_cast<TWriteCtx*>(png_get_io_ptr(png));
    int64_t n = -1;
    try {
        n = c->Stream->Write(data, static_cast<int64_t>(length));
    } catch (...) {
        n = -1;
    }
    if (n != static_cast<int64_t>(length))
        c->Progress->Abort();
}

void FlushFn(png_structp) {}

void WriteErrorFn(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

// rkBits1: the kx1g rows as they are, grey or indexes of a two-entry palette.
enum TRowKind { rkBits1, rkGrey16, rkGreyMapped, rkGrey8Copy, rkPaletteCopy, rkPaletteMapped,
                rkPaletteMasked, rkRGB, rkRGBA };

// Everything the write phase needs, prepared beforehand.
struct TWriteJob {
    TKXBitmap* Image;
    TKXMask* Mask;
    IKXColorIndexer* Quantizer;
    const TRGB* Map;         // the quantizer's colours
    uint8_t* Row;            // one prepared row
    TRowKind Kind;
    int Width, Height;
    int BitDepth, ColorType;
    bool Interlaced;
    int Filter, Compression;
    const png_color* Plte;
    int PlteCount;
    bool Trns;
    bool HasBackground;
    png_color_16 Background;
    int PpmX, PpmY;
    png_text* Texts;
    int TextCount;
    TProgressRec* Progress;
};

uint8_t MaskAt(TKXMask* m, int x, int y)
{
    const int v = m->GetPixel(x, y);
    return m->GetBitsPerPixel() == 1 ? (v ? 255 : 0) : static_cast<uint8_t>(v);
}

uint8_t* PrepareRow(const TWriteJob* j, int y)
{
    TKXBitmap* img = j->Image;
    uint8_t* src = img->GetScanLine(y);
    uint8_t* out = j->Row;
    const int w = j->Width;
    switch (j->Kind) {
    case rkBits1:
    case rkRGB:
        return src;
    case rkGrey8Copy:
    case rkPaletteCopy:
        return src;
    case rkGrey16: {
        const uint16_t* s = reinterpret_cast<const uint16_t*>(src);
        for (int x = 0; x < w; ++x) {
            out[2 * x] = static_cast<uint8_t>(s[x] >> 8);
            out[2 * x + 1] = 0;
        }
        return out;
    }
    case rkGreyMapped: {
        // A sample of BitDepth bits is the entry of the grey ramp of that many levels.
        const int levels = 1 << j->BitDepth;
        for (int x = 0; x < w; ++x) {
            const int level = j->Map[j->Quantizer->GetRGBIndex(img->GetPixels(x, y))].r;
            out[x] = static_cast<uint8_t>(Kestrixproc::GreyRampIndex(level, levels));
        }
        return out;
    }
    case rkPaletteMapped:
        for (int x = 0; x < w; ++x)
            out[x] = static_cast<uint8_t>(j->Quantizer->GetRGBIndex(img->GetPixels(x, y)));
        return out;
    case rkPaletteMasked: {
        const TRGB* p = reinterpret_cast<const TRGB*>(src);
        for (int x = 0; x < w; ++x)
            out[x] = MaskAt(j->Mask, x, y) == 255 ? static_cast<uint8_t>(j->Quantizer->GetRGBIndex(p[x]) + 1) : 0;
        return out;
    }
    case rkRGBA:
        for (int x = 0; x < w; ++x) {
            out[4 * x] = src[3 * x];
            out[4 * x + 1] = src[3 * x + 1];
            out[4 * x + 2] = src[3 * x + 2];
            out[4 * x + 3] = MaskAt(j->Mask, x, y);
        }
        return out;
    }
    return src;
}

bool WriteImage(png_structp png, png_infop info, const TWriteJob* j)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_IHDR(png, info, static_cast<png_uint_32>(j->Width), static_cast<png_uint_32>(j->Height), j->BitDepth,
                 j->ColorType, j->Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (j->PlteCount > 0)
        png_set_PLTE(png, info, j->Plte, j->PlteCount);
    if (j->Trns) {
        png_byte zero = 0;
        png_set_tRNS(png, info, &zero, 1, nullptr);
    }
    png_set_pHYs(png, info, static_cast<png_uint_32>(j->PpmX), static_cast<png_uint_32>(j->PpmY),
                 PNG_RESOLUTION_METER);
    switch (j->Filter) {
    case 0: png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE); break;
    case 1: png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB); break;
    case 2: png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH); break;
    default: break;
    }
    if (j->HasBackground) {
        png_color_16 bk = j->Background;
        png_set_bKGD(png, info, &bk);
    }
    png_set_compression_level(png, j->Compression);
    if (j->TextCount > 0)
        png_set_text(png, info, j->Texts, j->TextCount);
    png_write_info(png, info);
    png_set_bgr(png);
    if (j->BitDepth < 8 && j->Kind != rkBits1)
        png_set_packing(png);
    const int passes = png_set_interlace_handling(png);
    j->Progress->Per = 100.0 / (static_cast<double>(j->Height) * passes);
    int64_t step = 0;
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < j->Height; ++y) {
            png_write_row(png, PrepareRow(j, y));
            j->Progress->Report(++step);
            if (j->Progress->Aborted())
                return true;
        }
    }
    png_write_end(png, info);
    return true;
}

class TWriteRecords {
public:
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~TWriteRecords() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

}  // namespace

namespace Pngfilt {

bool IsPNGStream(TStream* Stream)
{
    if (!Stream)
        return false;
    uint8_t sig[8] = {};
    const int64_t n = Stream->Read(sig, 8);
    if (n > 0)
        Stream->Seek(-n, soCurrent);
    return n >= 4 && sig[0] == 137 && sig[1] == 'P' && sig[2] == 'N' && sig[3] == 'G';
}

}  // namespace Pngfilt

namespace {

// ReadPNGStream's work; what went wrong is left in Ctx and Params.Truncated.
void ReadPngInto(TPngReadCtx& ctx, TStream* Stream, TKXBitmap* Bitmap, Pngfilt::TPNGParams& Params,
                 TProgressRec& Progress, bool Preview)
{
    Params.Truncated = false;
    Params.TextBytesInflated = 0;
    ctx.Stream = Stream;
    ctx.Progress = &Progress;
    if (!Stream || (!Bitmap && !Preview)) {
        Progress.Abort();
        return;
    }
    TReadRecords r;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &ctx, ReadErrorFn, WarningFn);
    if (r.png)
        r.info = png_create_info_struct(r.png);
    if (!r.png || !r.info) {
        Progress.Abort();
        return;
    }
    png_set_read_fn(r.png, &ctx, ReadFn);
    ctx.Left = Kxcoreutils::KXStreamBytesLeft(Stream);
    ChoosePiece(r.png, &ctx);
    // No side beyond what the pixel limit allows.
    const png_uint_32 side = static_cast<png_uint_32>(std::min<int64_t>(kxgMaxImagePixels, 0x7FFFFFFF));
    png_set_user_limits(r.png, side, side);
    png_set_chunk_malloc_max(r.png, kChunkMax);
    png_set_chunk_cache_max(r.png, kCachedChunks);
    // The texts come to ReadChunk as unknown chunks while the header is read; after the
    // image data (never reported) libpng passes over them and every unknown chunk unread.
    static const png_byte kTextChunks[] = "tEXt\0zTXt\0iTXt";
    png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, kTextChunks, 3);
    png_set_read_user_chunk_fn(r.png, &ctx, ReadChunk);

    THeader h{};
    const bool headerRead = ReadHeader(r.png, r.info, &h);
    png_set_read_user_chunk_fn(r.png, nullptr, nullptr);
    std::vector<uint8_t>().swap(ctx.Inflating);
    Params.TextBytesInflated = ctx.Inflated;
    if (!headerRead) {
        Params.Truncated = ctx.ShortRead;
        return;
    }
    // libpng keeps width and height within 2^31 - 1.
    Params.Width = static_cast<int>(h.Width);
    Params.Height = static_cast<int>(h.Height);
    Params.BitsPerSample = h.BitDepth;
    switch (h.ColorType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA: Params.SamplesPerPixel = 2; break;
    case PNG_COLOR_TYPE_RGB: Params.SamplesPerPixel = 3; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: Params.SamplesPerPixel = 4; break;
    default: Params.SamplesPerPixel = 1; break;
    }
    Params.DPIX = 0;
    Params.DPIY = 0;
    png_uint_32 ppmX = 0, ppmY = 0;
    int unit = 0;
    if (png_get_pHYs(r.png, r.info, &ppmX, &ppmY, &unit) && unit == PNG_RESOLUTION_METER) {
        Params.DPIX = Kxres::DPIFromPPM(ppmX);
        Params.DPIY = Kxres::DPIFromPPM(ppmY);
    }
    if (Params.DPIX == 0)
        Params.DPIX = gDefaultDPIX;
    if (Params.DPIY == 0)
        Params.DPIY = gDefaultDPIY;
    Params.ColorMap.clear();
    png_colorp plte = nullptr;
    int nplte = 0;
    if (h.ColorType == PNG_COLOR_TYPE_PALETTE && png_get_PLTE(r.png, r.info, &plte, &nplte) && plte) {
        for (int i = 0; i < nplte; ++i) {
            TRGB c;
            c.r = plte[i].red;
            c.g = plte[i].green;
            c.b = plte[i].blue;
            Params.ColorMap.push_back(c);
        }
    }
    Params.Interlaced = h.Interlace != PNG_INTERLACE_NONE;
    png_color_16p bk = nullptr;
    if (png_get_bKGD(r.png, r.info, &bk) && bk) {
        if (h.ColorType == PNG_COLOR_TYPE_PALETTE) {
            if (bk->index < Params.ColorMap.size())
                Params.Background = Params.ColorMap[bk->index];
        } else if (h.ColorType == PNG_COLOR_TYPE_GRAY || h.ColorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
            const int top = (1 << h.BitDepth) - 1;
            const uint8_t v = static_cast<uint8_t>(std::min<int>(bk->gray, top) * 255 / top);
            Params.Background = TRGB{v, v, v};
        } else {
            const int shift = h.BitDepth == 16 ? 8 : 0;
            Params.Background = TRGB{static_cast<uint8_t>(bk->blue >> shift), static_cast<uint8_t>(bk->green >> shift),
                                     static_cast<uint8_t>(bk->red >> shift)};
        }
    }
    Params.TextKeys = std::move(ctx.Keys);
    Params.TextValues = std::move(ctx.Values);
    if (Preview)
        return;

    // The picture's size is judged before libpng or we allocate anything for its rows.
    if (int64_t(h.Width) * h.Height > kxgMaxImagePixels) {
        Progress.Refuse(Kestrixio::KXOverPixelLimit(h.Width, h.Height));
        return;
    }
    // Rows the compressed data left in the stream could never inflate to: the file is
    // short, whatever its header says, and nothing is allocated for them. A stream that
    // cannot tell its size is judged by the data it delivers.
    const int64_t inflated = InflatedBytes(h);
    const int64_t left = ctx.Left < 0 ? ReadAhead(r.png, ctx, inflated) : Kxcoreutils::KXStreamBytesLeft(Stream);
    if (!Kestrixio::KXDataCanFill(inflated, left, Kestrixio::kxDeflateExpansion)) {
        Params.Truncated = true;
        return;
    }
    if (!StartRows(r.png, r.info, Params.IsNativePixelFormat, &h)) {
        Params.Truncated = ctx.ShortRead;
        return;
    }

    // The pixel format, and the row bytes libpng will hand us for it.
    TKXPixelFormat pf = kx24RGB;
    size_t expected = 0;
    const int64_t w = h.Width;
    if (h.BitDepth == 1 && h.Channels == 1 && !h.Colour1) {
        pf = kx1g;
        expected = static_cast<size_t>((w + 7) / 8);
    } else if (h.Native) {
        pf = h.ColorType == PNG_COLOR_TYPE_PALETTE ? kx8p : kx8g;
        expected = static_cast<size_t>(w);
    } else {
        expected = static_cast<size_t>(w * h.Channels);
    }
    const bool withAlpha = pf == kx24RGB && h.Channels == 4;
    if ((pf == kx24RGB && h.Channels != 3 && h.Channels != 4) || h.RowBytes != expected) {
        Progress.Abort();
        return;
    }
    std::vector<uint8_t> buffer;
    if (!Kestrixio::KXCodecAllocate(Bitmap, Params.Width, Params.Height, pf, Progress))
        return;
    try {
        if (pf == kx8p) {
            for (int i = 0; i < static_cast<int>(Params.ColorMap.size()) && i < 256; ++i)
                Bitmap->SetPalette(i, Params.ColorMap[i]);
            Bitmap->PaletteColors = 1 << Params.BitsPerSample;
        }
        if (withAlpha) {
            buffer.resize(h.Passes > 1 ? h.RowBytes * h.Height : h.RowBytes);
            TKXBitmap* alpha = Bitmap->GetAlphaChannel();
            alpha->Full = false;
            Bitmap->Full = false;
        }
    } catch (const std::bad_alloc&) {
        Progress.Abort();
        return;
    } catch (const EOutOfMemory&) {
        Progress.Abort();
        return;
    }
    Progress.Per = 100.0 / (static_cast<double>(h.Height) * h.Passes);
    TRowJob job{Bitmap, withAlpha ? Bitmap->GetAlphaChannel() : nullptr, buffer.data(), h.RowBytes,
                Params.Width, Params.Height, h.Passes, h.Invert1, &Progress};
    if (!ReadRows(r.png, r.info, &job))
        Params.Truncated = ctx.ShortRead;
}

}  // namespace

namespace Pngfilt {

void ReadPNGStream(TStream* Stream, TKXBitmap* Bitmap, TPNGParams& Params, TProgressRec& Progress, bool Preview)
{
    TPngReadCtx ctx;
    ReadPngInto(ctx, Stream, Bitmap, Params, Progress, Preview);
    if (ctx.CrcChunk[0])
        Progress.Refuse("its " + std::string(ctx.CrcChunk, 4) + " chunk has a CRC error");
    // A file that ended after its signature is cut short (bytes that end before it are no
    // PNG known): the rows read stay.
    else if (Params.Truncated)
        Kestrixio::KXStopRead(Progress, ctx.Got >= 8);
}

}  // namespace Pngfilt

namespace {

// The picture the rows are written from, and the colours they are written as.
struct TWritePlan {
    TKXBitmap* Image = nullptr;
    std::unique_ptr<TKXBitmap> Owned;  // the copy Image is, where it is one
    std::vector<TRGB> Map = std::vector<TRGB>(256);  // the quantizer's colours
    std::unique_ptr<TKXQuantizer> Quant;
    std::vector<png_color> Plte;
    int BgIndex = -1;  // the background's entry; -1 where it has none
};

void UseCopy(TWritePlan& L, TKXPixelFormat PixelFormat)
{
    L.Owned = Kestrixio::KXCodecCopyAs(L.Image, PixelFormat);
    L.Image = L.Owned.get();
}

// The picture at the depth asked: at 1 bit a kx1g copy, which keeps its colours in Table
// where they are not black and white (a picture of two, or of one in both entries; true
// then); asked deeper, a kx1g picture becomes 24 bits.
bool MatchDepth(TWritePlan& L, int Bits, TRGB (&Table)[2])
{
    if (Bits == 1) {
        if (L.Image->GetPixelFormat() == kx1g)
            return false;
        const bool own = Kestrixio::KXCodecOneBitCopy(L.Image, L.Owned, Table);
        L.Image = L.Owned.get();
        return own;
    }
    if (L.Image->GetPixelFormat() == kx1g)
        UseCopy(L, kx24RGB);
    return false;
}

// One bit a pixel, the kx1g rows as they are: grey, or with Table a palette of its two
// entries (bit 0 the first colour, bit 1 the second).
void ChooseBits1(TWritePlan& L, TWriteJob& j, const TRGB (*Table)[2], TRGB Background)
{
    j.Kind = rkBits1;
    j.BitDepth = 1;
    j.ColorType = PNG_COLOR_TYPE_GRAY;
    if (Table) {
        j.ColorType = PNG_COLOR_TYPE_PALETTE;
        for (const TRGB& c : *Table)
            L.Plte.push_back(png_color{c.r, c.g, c.b});
        L.BgIndex = Kestrixproc::_GetSimilColor(*Table, 2, Background);
    }
}

// One sample of Bits bits: a palette from the quantizer, or grey where it finds only greys.
// Masked pixels (Transparent) are written as a palette's entry 0 whatever their colour.
void ChooseIndexed(TWritePlan& L, TWriteJob& j, int Bits, bool Transparent, TRGB Background)
{
    // Formats the quantizer cannot index go through a 24-bit copy.
    TKXPixelFormat pf = L.Image->GetPixelFormat();
    if ((pf != kx8p && pf != kx8g && pf != kx16g && pf != kx24RGB) || (Transparent && pf != kx24RGB)) {
        UseCopy(L, kx24RGB);
        pf = kx24RGB;
    }
    // PNG depths: 1, 2, 4, 8, and 16 for grey from kx16g; any other becomes 8.
    const int depth = Bits == 1 || Bits == 2 || Bits == 4 || Bits == 8 || (Bits == 16 && pf == kx16g) ? Bits : 8;
    const int levels = depth >= 8 ? 256 : 1 << depth;
    if (Transparent) {
        j.BitDepth = 8;
        j.ColorType = PNG_COLOR_TYPE_PALETTE;
        const int n = std::min(levels, 255);
        TKXMask* mask = j.Mask;
        const int w = j.Width;
        L.Quant = std::make_unique<TKXQuantizer>(L.Image, L.Map.data(), 256, n, -1, 0, [mask, w](int y, uint8_t* Row) {
            for (int x = 0; x < w; ++x)
                Row[x] = MaskAt(mask, x, y) == 255;
        });
        L.Plte.resize(static_cast<size_t>(std::min(levels + 1, 256)));
        L.Plte[0] = png_color{Background.r, Background.g, Background.b};
        for (size_t i = 1; i < L.Plte.size(); ++i)
            L.Plte[i] = png_color{L.Map[i - 1].r, L.Map[i - 1].g, L.Map[i - 1].b};
        j.Trns = true;
        j.Kind = rkPaletteMasked;
        L.BgIndex = 0;
    } else {
        // The palette never holds more entries than the depth can index. A grey image (the
        // quantizer's own test) takes its own levels from a full ramp, each written as the
        // nearest sample.
        L.Quant = std::make_unique<TKXQuantizer>(L.Image, L.Map.data(), 256, L.Image->IsGrayScale() ? 256 : levels,
                                                 -1, 0);
        j.BitDepth = depth;
        if (L.Quant->GetGray()) {
            j.ColorType = PNG_COLOR_TYPE_GRAY;
            if (depth == 16 && pf == kx16g)
                j.Kind = rkGrey16;
            else if (depth == 8 && pf == kx8g)
                j.Kind = rkGrey8Copy;
            else {
                j.Kind = rkGreyMapped;
                j.BitDepth = std::min(depth, 8);
            }
        } else {
            j.ColorType = PNG_COLOR_TYPE_PALETTE;
            j.BitDepth = std::min(depth, 8);
            L.Plte.resize(static_cast<size_t>(levels));
            for (int i = 0; i < levels; ++i)
                L.Plte[i] = png_color{L.Map[i].r, L.Map[i].g, L.Map[i].b};
            j.Kind = pf == kx8p && j.BitDepth == 8 ? rkPaletteCopy : rkPaletteMapped;
        }
        L.BgIndex = L.Quant->GetRGBIndex(Background);
    }
    j.Quantizer = L.Quant.get();
    j.Map = L.Map.data();
}

// Three samples, four with a mask: the rows are the scan lines of a 24-bit image.
void ChooseRGB(TWritePlan& L, TWriteJob& j, bool Transparent)
{
    if (L.Image->GetPixelFormat() != kx24RGB)
        UseCopy(L, kx24RGB);
    j.BitDepth = 8;
    j.ColorType = Transparent ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    j.Kind = Transparent ? rkRGBA : rkRGB;
}

// bKGD in the image's own terms: its entry, its grey level, or its colour.
void SetBackground(TWriteJob& j, const TWritePlan& L, TRGB Background)
{
    j.HasBackground = true;
    if (j.ColorType == PNG_COLOR_TYPE_PALETTE) {
        j.Background.index = static_cast<png_byte>(L.BgIndex);
    } else if (j.ColorType == PNG_COLOR_TYPE_GRAY) {
        const int level = L.BgIndex >= 0 ? L.Map[L.BgIndex].r : Background.r;
        j.Background.gray = static_cast<png_uint_16>(
            j.BitDepth == 16 ? level * 257 : Kestrixproc::GreyRampIndex(level, 1 << j.BitDepth));
    } else {
        j.Background.red = Background.r;
        j.Background.green = Background.g;
        j.Background.blue = Background.b;
    }
}

// The text chunks of the record's pairs. Keywords hold 1 to 79 bytes: longer ones are cut,
// empty ones skipped. Texts points into Keys and the record.
void TextChunks(const Pngfilt::TPNGParams& Params, std::vector<std::string>& Keys, std::vector<png_text>& Texts)
{
    const size_t pairs = std::min(Params.TextKeys.size(), Params.TextValues.size());
    // Reserved whole, so no key moves once a chunk points at it.
    Keys.reserve(pairs);
    for (size_t i = 0; i < pairs; ++i) {
        if (Params.TextKeys[i].empty())
            continue;
        Keys.push_back(Params.TextKeys[i].substr(0, 79));
        png_text t{};
        t.compression = PNG_TEXT_COMPRESSION_NONE;
        t.key = const_cast<char*>(Keys.back().c_str());
        t.text = const_cast<char*>(Params.TextValues[i].c_str());
        t.text_length = Params.TextValues[i].size();
        Texts.push_back(t);
    }
}

// libpng writes the prepared job to Stream.
void WriteJob(TStream* Stream, TProgressRec& Progress, const TWriteJob& j)
{
    TWriteCtx ctx;
    ctx.Stream = Stream;
    ctx.Progress = &Progress;
    TWriteRecords r;
    r.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &ctx, WriteErrorFn, WarningFn);
    if (r.png)
        r.info = png_create_info_struct(r.png);
    if (!r.png || !r.info)
        throw EInvalidGraphic(kWriteError);
    png_set_write_fn(r.png, &ctx, WriteFn, FlushFn);
    if (!WriteImage(r.png, r.info, &j))
        throw EInvalidGraphic(kWriteError);
}

}  // namespace

namespace Pngfiltw {

void WritePNGStream(TStream* Stream, TKXBitmap* Bitmap, Pngfilt::TPNGParams& Params, TProgressRec& Progress,
                    TKXMask* Mask)
{
    if (!Stream || !Bitmap || Bitmap->IsEmpty() || Bitmap->GetWidth() <= 0 || Bitmap->GetHeight() <= 0)
        throw EInvalidGraphic(kWriteError);
    TWritePlan plan;
    plan.Image = Bitmap;
    TRGB table[2] = {};
    const bool ownTable = MatchDepth(plan, Params.BitsPerSample, table);
    const bool transparent = Mask && !Mask->Full && Mask->GetBits();
    TWriteJob j{};
    j.Width = plan.Image->GetWidth();
    j.Height = plan.Image->GetHeight();
    j.Mask = Mask;
    j.Progress = &Progress;
    if (Params.SamplesPerPixel == 1 && plan.Image->GetPixelFormat() == kx1g)
        ChooseBits1(plan, j, ownTable ? &table : nullptr, Params.Background);
    else if (Params.SamplesPerPixel == 1)
        ChooseIndexed(plan, j, Params.BitsPerSample, transparent, Params.Background);
    else
        ChooseRGB(plan, j, transparent);
    j.Image = plan.Image;
    j.Plte = plan.Plte.data();
    j.PlteCount = static_cast<int>(plan.Plte.size());
    j.Interlaced = Params.Interlaced;
    j.Filter = Params.Filter;
    j.Compression = std::clamp(Params.Compression, 0, 9);
    SetBackground(j, plan, Params.Background);
    const int dpix = Params.DPIX > 0 ? Params.DPIX : gDefaultDPIX;
    const int dpiy = Params.DPIY > 0 ? Params.DPIY : gDefaultDPIY;
    // pHYs holds 31-bit values.
    j.PpmX = Kxres::PPMFromDPI(dpix);
    j.PpmY = Kxres::PPMFromDPI(dpiy);
    std::vector<std::string> keys;
    std::vector<png_text> texts;
    TextChunks(Params, keys, texts);
    j.Texts = texts.data();
    j.TextCount = static_cast<int>(texts.size());
    std::vector<uint8_t> row(static_cast<size_t>(j.Width) * 4 + 16);
    j.Row = row.data();
    WriteJob(Stream, Progress, j);
}

}  // namespace Pngfiltw

// ---------------------------------------------------------------------------
// The parameter record's side

namespace Pngfilt {

TPNGParams ParamsFromRecord(const TIOParamsVals& Params)
{
    TPNGParams p;
    p.BitsPerSample = Params.BITSPERSAMPLE;
    p.SamplesPerPixel = Params.SAMPLESPERPIXEL;
    p.DPIX = Params.DPIX;
    p.DPIY = Params.DPIY;
    p.IsNativePixelFormat = Params.ISNATIVEPIXELFORMAT;
    p.Interlaced = Params.PNG_INTERLACED;
    p.Filter = Params.PNG_FILTER;
    p.Compression = Params.PNG_COMPRESSION;
    p.Background = Params.PNG_BACKGROUND;
    p.TextKeys = Params.PNG_TEXTKEYS;
    p.TextValues = Params.PNG_TEXTVALUES;
    return p;
}

void ReadPNGRecord(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress, bool Preview,
                   bool& Truncated)
{
    TPNGParams p = ParamsFromRecord(Params);
    p.BitsPerSample = 0;
    p.SamplesPerPixel = 0;
    ReadPNGStream(Stream, Bitmap, p, Progress, Preview);
    Truncated = p.Truncated;
    if (p.Width == 0 && p.Height == 0)
        return;  // nothing of the header was read
    Params.WIDTH = p.Width;
    Params.HEIGHT = p.Height;
    Params.BITSPERSAMPLE = p.BitsPerSample;
    Params.SAMPLESPERPIXEL = p.SamplesPerPixel;
    Params.SetDpiX(p.DPIX);
    Params.SetDpiY(p.DPIY);
    Params.SetColorMap(p.ColorMap.data(), static_cast<int32_t>(p.ColorMap.size()));
    Params.PNG_INTERLACED = p.Interlaced;
    Params.PNG_BACKGROUND = p.Background;
    Params.PNG_TEXTKEYS = std::move(p.TextKeys);
    Params.PNG_TEXTVALUES = std::move(p.TextValues);
}

namespace {

void ReadEmbedded(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress, bool Preview,
                  std::unique_ptr<TKXMask>& AlphaMask, bool IgnoreAlpha, bool& Truncated)
{
    // Entries of other formats are kx1g or kx24RGB: no native forms here.
    const bool native = Params.ISNATIVEPIXELFORMAT;
    Params.ISNATIVEPIXELFORMAT = false;
    ReadPNGRecord(Stream, Bitmap, Params, Progress, Preview, Truncated);
    Params.ISNATIVEPIXELFORMAT = native;
    if (Preview || !Bitmap)
        return;
    if (Bitmap->GetHasAlphaChannel() && !IgnoreAlpha) {
        TKXBitmap* a = Bitmap->GetAlphaChannel();
        if (!AlphaMask)
            AlphaMask = std::make_unique<TKXMask>();
        AlphaMask->AllocateBits(a->GetWidth(), a->GetHeight(), 8);
        for (int y = 0; y < a->GetHeight(); ++y)
            std::memcpy(AlphaMask->GetScanLine(y), a->GetScanLine(y), static_cast<size_t>(a->GetWidth()));
        AlphaMask->SyncFull();
    } else {
        AlphaMask.reset();
    }
    Bitmap->RemoveAlphaChannel();
}

}  // namespace

void InstallEmbeddedPng()
{
    Kestrixio::KXEmbeddedImages.ReadPNG = ReadEmbedded;
}

}  // namespace Pngfilt

namespace Pngfiltw {

void WritePNGRecord(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress, TKXMask* Mask)
{
    Pngfilt::TPNGParams p = Pngfilt::ParamsFromRecord(Params);
    WritePNGStream(Stream, Bitmap, p, Progress, Mask);
}

}  // namespace Pngfiltw
