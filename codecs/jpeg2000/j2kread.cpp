// The JPEG 2000 reader: the header checked before the library decodes anything, then each
// component mapped onto the image grid and reduced to 8 bits.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/codecimage.h"
#include "codecs/ioparams.h"
#include "codecs/jpeg2000/j2kglue.h"
#include "codecs/jpeg2000/jpeg2000.h"
#include "core/bitmap.h"
#include "core/kxview.h"
#include "platform/stream.h"

namespace Kxj2000 {

namespace {

enum TJ2KColour { jcGrey, jcRGB, jcYCbCr };

// YCbCr to RGB by table: d = i - 128 times each factor, rounded before the sign change,
// the factors worked out in single precision from the weights 0.299, 0.587 and 0.114.
struct TYCbCrTables {
    int CrR[256], CbB[256], CrG[256], CbG[256];
};

const TYCbCrTables& YCbCrTables()
{
    static const TYCbCrTables t = [] {
        TYCbCrTables r{};
        const float kr = 0.299f, kg = 0.587f, kb = 0.114f;
        const float fCrR = 2.0f - 2.0f * kr;
        const float fCbB = 2.0f - 2.0f * kb;
        const float fCrG = kr * fCrR / kg;
        const float fCbG = kb * fCbB / kg;
        for (int i = 0; i < 256; ++i) {
            const double d = i - 128;
            r.CrR[i] = static_cast<int>(std::nearbyint(fCrR * d));
            r.CbB[i] = static_cast<int>(std::nearbyint(fCbB * d));
            r.CrG[i] = -static_cast<int>(std::nearbyint(fCrG * d));
            r.CbG[i] = -static_cast<int>(std::nearbyint(fCbG * d));
        }
        return r;
    }();
    return t;
}

inline uint8_t Limit(int V) { return static_cast<uint8_t>(V < 0 ? 0 : (V > 255 ? 255 : V)); }

// Samples of one component on the image grid: per image column and row the index of the
// component sample that covers it, and the reduction of its precision to 8 bits.
struct TPlane {
    const int32_t* Data = nullptr;
    uint32_t Width = 0;
    std::vector<uint32_t> Col;  // image column -> sample column
    std::vector<uint32_t> Row;  // image row -> sample row
    uint32_t Offset = 0;        // signed samples start at 0
    int Shift = 0;              // 32 - precision: the top 8 bits of the p-bit value
    // Below 8 bits each of the 2^p values is spread over the whole range (KXSpreadSample),
    // as ImageMagick reads them. Mask is 2^p - 1 then, else 0.
    uint32_t Mask = 0;
    uint8_t Levels[128] = {};

    uint8_t At(uint32_t ColIdx, const int32_t* RowData) const
    {
        const uint32_t v = static_cast<uint32_t>(RowData[Col[ColIdx]]) + Offset;
        return Mask ? Levels[v & Mask] : static_cast<uint8_t>((v << Shift) >> 24);
    }
};

// Image column x lies on reference-grid column x0 + x, which component sample
// floor((x0 + x) / dx) covers; the library's component starts at ceil(x0 / dx).
std::vector<uint32_t> GridTable(uint32_t ImageOrigin, uint32_t Count, uint32_t Step, uint32_t CompOrigin,
                                uint32_t CompSize)
{
    std::vector<uint32_t> t(Count);
    for (uint32_t i = 0; i < Count; ++i) {
        const int64_t s = static_cast<int64_t>((uint64_t(ImageOrigin) + i) / Step) - int64_t(CompOrigin);
        t[i] = (s < 0 || s >= int64_t(CompSize)) ? 0 : static_cast<uint32_t>(s);
    }
    return t;
}

// Component size on the grid, as the library allocates it.
uint64_t CompExtent(uint32_t Origin, uint32_t End, uint32_t Step)
{
    return (uint64_t(End) + Step - 1) / Step - (uint64_t(Origin) + Step - 1) / Step;
}

// What the image size segment promises: the image area on the reference grid, the tile
// count, and each component's steps and precision.
struct TGridComp {
    uint32_t Dx = 0, Dy = 0, Prec = 0;
};

struct TGrid {
    uint32_t X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
    uint64_t Tiles = 1;
    std::vector<TGridComp> Comps;
    // Bytes from the first tile-part to the code stream's end (0: the main header runs to
    // it); -1 when the stream cannot tell its size, or the main header cannot be walked.
    int64_t TileBytes = -1;
    int64_t At = -1, End = -1;  // where the code stream starts and ends (CodeStreamAt)
};

// The promises checked before the library allocates or decodes anything. The library
// keeps a few kilobytes per tile and component as soon as it reads the header, so a tiny
// file of 1 x 1 tiles would cost it gigabytes and minutes: tiles times components stay
// within one per 64 pixels (at least 4,096).
bool GridFits(const TGrid& G)
{
    if (G.Comps.empty() || G.X1 <= G.X0 || G.Y1 <= G.Y0)
        return false;
    const uint64_t w = uint64_t(G.X1) - G.X0, h = uint64_t(G.Y1) - G.Y0;
    if (w > INT32_MAX || h > INT32_MAX || w * h > uint64_t(kxgMaxImagePixels))
        return false;
    if (G.Tiles < 1 || G.Tiles * G.Comps.size() > std::max<uint64_t>(4096, w * h / 64))
        return false;
    uint64_t bytes = 0;
    for (const TGridComp& c : G.Comps) {
        if (c.Dx < 1 || c.Dy < 1 || c.Prec < 1 || c.Prec > 31)
            return false;
        // Each sample is held as 4 bytes; w x h bounds every extent, so no overflow here.
        bytes += CompExtent(G.X0, G.X1, c.Dx) * CompExtent(G.Y0, G.Y1, c.Dy) * 4;
        if (bytes > uint64_t(kxgMaxImageBytes))
            return false;
    }
    return true;
}

// The library's header as a grid (its tiles were checked on the file's own segment).
bool HeaderFits(const opj_image_t* Im)
{
    if (!Im || Im->numcomps < 1 || !Im->comps)
        return false;
    TGrid g{Im->x0, Im->y0, Im->x1, Im->y1, 1, std::vector<TGridComp>(Im->numcomps)};
    for (uint32_t i = 0; i < Im->numcomps; ++i)
        g.Comps[i] = {Im->comps[i].dx, Im->comps[i].dy, Im->comps[i].prec};
    return GridFits(g);
}

inline uint32_t BE(const uint8_t* P, int N)
{
    uint32_t v = 0;
    for (int i = 0; i < N; ++i)
        v = v << 8 | P[i];
    return v;
}

// Where the code stream starts: at the position for a code stream, in a JP2 file the
// contents of its top-level code stream box. -1 when there is none. Cut set when the file
// ends before that box. End is where the code stream ends: the box's end, or the stream's
// where the box runs past it (-1 when the stream cannot tell its size). A box that runs
// past the file's end is no cut of itself: its code stream's tile-parts tell.
int64_t CodeStreamAt(TStream* S, bool JP2, int64_t& End, bool& Cut)
{
    int64_t at = S->GetPosition();
    const int64_t end = S->GetSize();
    End = at < 0 || end < at ? -1 : end;
    if (!JP2)
        return at;
    Cut = true;
    while (end - at >= 8) {
        uint8_t h[16];
        S->SetPosition(at);
        if (S->Read(h, 8) != 8)
            return -1;
        uint64_t len = BE(h, 4);
        int64_t head = 8;
        if (len == 1) {
            if (S->Read(h + 8, 8) != 8)
                return -1;
            len = uint64_t(BE(h + 8, 4)) << 32 | BE(h + 12, 4);
            head = 16;
        } else if (len == 0) {
            len = uint64_t(end - at);
        }
        if (std::memcmp(h + 4, "jp2c", 4) == 0) {
            Cut = false;
            if (len >= uint64_t(head) && len <= uint64_t(end - at))
                End = at + static_cast<int64_t>(len);
            return at + head;
        }
        if (len < uint64_t(head)) {
            Cut = false;
            return -1;
        }
        if (len > uint64_t(end - at))
            return -1;
        at += static_cast<int64_t>(len);
    }
    return -1;
}

// The bytes from the first tile-part (SOT) to End, walking the main header's marker
// segments from At; 0 when the main header runs to End, -1 when it cannot be walked.
// Markers 0xFF30 to 0xFF3F stand alone: no length follows them.
int64_t TilePartBytes(TStream* S, int64_t At, int64_t End)
{
    while (End - At >= 4) {
        uint8_t m[4];
        S->SetPosition(At);
        if (S->Read(m, 4) != 4)
            return -1;
        const uint32_t marker = BE(m, 2);
        if (marker == 0xFF90)
            return End - At;
        if (marker < 0xFF00)
            return -1;
        At += marker >= 0xFF30 && marker <= 0xFF3F ? 2 : 2 + BE(m + 2, 2);
    }
    return 0;
}

// The image size segment that follows the code stream's start marker; Cut set where the
// file ends before it, or before the box that holds it ends.
bool ReadGrid(TStream* S, bool JP2, TGrid& G, bool& Cut)
{
    int64_t end = -1;
    const int64_t at = CodeStreamAt(S, JP2, end, Cut);
    if (at < 0)
        return false;
    uint8_t h[42] = {};
    S->SetPosition(at);
    const int64_t got = S->Read(h, sizeof h);
    if (got != int64_t(sizeof h)) {
        static const uint8_t kStart[4] = {0xFF, 0x4F, 0xFF, 0x51};
        Cut = got >= 0 && std::memcmp(h, kStart, size_t(std::min<int64_t>(got, 4))) == 0;
        return false;
    }
    if (BE(h, 2) != 0xFF4F || BE(h + 2, 2) != 0xFF51)
        return false;
    G.X1 = BE(h + 8, 4);
    G.Y1 = BE(h + 12, 4);
    G.X0 = BE(h + 16, 4);
    G.Y0 = BE(h + 20, 4);
    const uint32_t tdx = BE(h + 24, 4), tdy = BE(h + 28, 4), tx0 = BE(h + 32, 4), ty0 = BE(h + 36, 4);
    const uint32_t comps = BE(h + 40, 2);
    // The first tile must hold the image's origin, as the library requires.
    if (tdx < 1 || tdy < 1 || tx0 > G.X0 || ty0 > G.Y0 || uint64_t(tx0) + tdx <= G.X0 ||
        uint64_t(ty0) + tdy <= G.Y0 || G.X1 <= G.X0 || G.Y1 <= G.Y0 || comps < 1)
        return false;
    G.Tiles = ((uint64_t(G.X1) - tx0 + tdx - 1) / tdx) * ((uint64_t(G.Y1) - ty0 + tdy - 1) / tdy);
    std::vector<uint8_t> c(size_t(comps) * 3);
    if (S->Read(c.data(), int64_t(c.size())) != int64_t(c.size())) {
        Cut = true;
        return false;
    }
    G.Comps.resize(comps);
    for (uint32_t i = 0; i < comps; ++i)
        G.Comps[i] = {c[3 * i + 1], c[3 * i + 2], uint32_t(c[3 * i] & 0x7F) + 1};
    G.At = at;
    G.End = end;
    if (end >= 0)
        G.TileBytes = TilePartBytes(S, at + 2, end);
    return true;
}

// The tile-parts of a code stream, walked by their lengths (Psot) from the first, at First,
// to End (the file's end, or its box's), and the tile-parts each of its tiles has.
struct TTilePartWalk {
    int64_t Whole = 0;          // the first byte past the last whole tile-part (and its end marker)
    bool Ended = false;         // the end marker (EOC) follows the last whole tile-part
    int64_t CutLength = 0;      // the length of a tile-part the file ends in, 0 for none
    bool HeaderCut = false;     // the file ends inside a tile-part's header
    bool ToTheEnd = false;      // a last tile-part of no length, from Whole to the end marker or End
    bool TilesMissing = false;  // a tile with no tile-part, or fewer than its tile-parts say (TNsot)
    bool Unknown = false;       // a segment the walk does not know, or a length too short
};

TTilePartWalk WalkTileParts(TStream* S, int64_t First, int64_t End, uint64_t Tiles)
{
    TTilePartWalk w;
    // Per tile: the tile-parts found, and the most its tile-parts say it has (0: not said).
    std::vector<uint8_t> found(static_cast<size_t>(Tiles)), told(static_cast<size_t>(Tiles));
    int64_t at = First;
    while (at < End) {
        uint8_t m[12];
        const int64_t head = std::min<int64_t>(End - at, 12);
        S->SetPosition(at);
        if (S->Read(m, head) != head) {
            w.Unknown = true;
            break;
        }
        if (head >= 2 && BE(m, 2) == 0xFFD9) {
            at += 2;
            w.Ended = true;
            break;
        }
        if (head < 12) {
            // A tile-part's header cut; any other bytes end the tile-parts as the end
            // marker would (a part of that marker among them).
            w.HeaderCut = head >= 2 && BE(m, 2) == 0xFF90;
            break;
        }
        if (BE(m, 2) != 0xFF90 || BE(m + 4, 2) >= Tiles) {
            w.Unknown = true;
            break;
        }
        const uint32_t tile = BE(m + 4, 2);
        const int64_t psot = BE(m + 6, 4);
        if (psot != 0 && psot < 14) {
            w.Unknown = true;
            break;
        }
        found[tile] = static_cast<uint8_t>(std::min(found[tile] + 1, 255));
        told[tile] = std::max(told[tile], m[11]);
        if (psot == 0) {  // the last tile-part, up to the end marker
            w.ToTheEnd = true;
            S->SetPosition(End - 2);
            w.Ended = End - at >= 14 && S->Read(m, 2) == 2 && BE(m, 2) == 0xFFD9;
            break;
        }
        if (psot > End - at) {
            w.CutLength = psot;
            break;
        }
        at += psot;
    }
    w.Whole = at;
    for (size_t t = 0; t < found.size() && !w.TilesMissing; ++t)
        w.TilesMissing = found[t] == 0 || found[t] < told[t];
    return w;
}

// A code stream's layout: where it starts and ends, where its tile-parts start, and the
// walk over them. Walked false where the segments cannot be walked (the main header, a
// stream that cannot tell its size, a header the checks refuse).
struct TCodeStreamWalk {
    bool Walked = false;
    int64_t At = 0, End = 0, First = 0;
    TTilePartWalk Parts;
};

// How a code stream ends, by its tile-parts.
enum class TJ2KEnd {
    AsItIs,     // its end marker follows whole tile-parts, or the walk cannot tell: read as it is
    Unmarked,   // every tile has its tile-parts, whole, and no end marker follows: read with one
    Cut,        // bytes its tiles need are missing: a tile-part runs past the end, a tile's
                // tile-parts are not all there, or there is none
    OpenEnd,    // a last tile-part of no length (Psot 0) with no end marker after it: whole, or
                // cut in that tile-part, as copies of it decode (JudgeOpenEnd)
};

// The layout of a code stream whose image size segment G holds (ReadGrid, checked by
// GridFits), and how it ends. The position is kept.
TJ2KEnd CodeStreamEnd(TStream* S, const TGrid& G, TCodeStreamWalk& W)
{
    W = TCodeStreamWalk{};
    try {
        const int64_t p = S->GetPosition();
        if (G.TileBytes >= 0) {
            W.Walked = true;
            W.At = G.At;
            W.End = G.End;
            W.First = G.End - G.TileBytes;
            if (G.TileBytes > 0)
                W.Parts = WalkTileParts(S, W.First, W.End, G.Tiles);
        }
        S->SetPosition(p);
    } catch (...) {
        W.Walked = false;
    }
    const TTilePartWalk& w = W.Parts;
    if (!W.Walked || w.Unknown)
        return TJ2KEnd::AsItIs;
    if (W.First == W.End)
        return TJ2KEnd::Cut;
    if (w.Ended)
        return TJ2KEnd::AsItIs;
    if (w.ToTheEnd)
        return TJ2KEnd::OpenEnd;
    return w.CutLength > 0 || w.HeaderCut || w.TilesMissing ? TJ2KEnd::Cut : TJ2KEnd::Unmarked;
}

// A copy of a file the library decodes as a whole one, so that it never takes its paths for
// data that end early (OpenJPEG 2.5 then acts on bytes of its buffers it never filled, and
// may read outside them): the file's bytes from its start up to Keep in the code stream,
// Zeros zero bytes, and the end marker (EOC). A JP2 file's code stream box then runs to the
// copy's end. The copy says where the file's own bytes end (RealEnd) and where its zeros do.
struct TJ2KCutCopy {
    TMemoryStream Bytes;
    bool Padded = false;
    int64_t RealEnd = 0;  // in the copy: where the file's own bytes end
    int64_t Zeros = 0;    // the zero bytes after them
};

bool CopyCodeStream(TStream* S, int64_t Start, bool JP2, const TCodeStreamWalk& W, int64_t Keep, int64_t Zeros,
                    TJ2KCutCopy& Out)
{
    try {
        std::vector<uint8_t> copy(static_cast<size_t>(Keep - Start));
        S->SetPosition(Start);
        if (S->Read(copy.data(), int64_t(copy.size())) != int64_t(copy.size()))
            return false;
        Out.RealEnd = Keep - Start;
        Out.Zeros = Zeros;
        Out.Padded = Zeros > 0;
        copy.resize(copy.size() + static_cast<size_t>(Zeros), 0);
        copy.push_back(0xFF);
        copy.push_back(0xD9);
        if (JP2) {
            // The box header before the code stream: its length becomes 0 (to the file's end),
            // or the whole box where it takes an extended length.
            const size_t cs = static_cast<size_t>(W.At - Start);
            if (cs >= 8 && std::memcmp(copy.data() + cs - 4, "jp2c", 4) == 0) {
                std::memset(copy.data() + cs - 8, 0, 4);
            } else if (cs >= 16 && std::memcmp(copy.data() + cs - 12, "jp2c", 4) == 0) {
                const uint64_t len = copy.size() - (cs - 16);
                for (int i = 0; i < 8; ++i)
                    copy[cs - 8 + size_t(i)] = static_cast<uint8_t>(len >> (56 - 8 * i));
            } else {
                return false;
            }
        }
        Out.Bytes.Clear();
        Out.Bytes.WriteBuffer(copy.data(), int64_t(copy.size()));
        Out.Bytes.SetPosition(0);
        return true;
    } catch (...) {
        return false;
    }
}

// The copy of a cut code stream (TJ2KEnd::Cut) read in its place: the bytes up to the cut
// and the end marker. A tile-part the cut falls in is left out where whole tile-parts come
// before it (the tiles, or the layers and resolutions of a tile, that they hold); the only
// one is kept, its rest as zeros (empty packets; a code-block whose data the cut ends
// decodes from them). False where no copy can be made: a file cut in its main header or
// where no tile-part comes before the cut, or zeros more than the bytes there stand for (the
// cut-file share every reader allows).
bool PadCutCodeStream(TStream* S, int64_t Start, bool JP2, const TCodeStreamWalk& W, TJ2KCutCopy& Out)
{
    const TTilePartWalk& w = W.Parts;
    if (W.First >= W.End)
        return false;
    int64_t keep = w.Whole, zeros = 0;
    if (w.CutLength > 0 && keep == W.First) {
        zeros = w.CutLength - (W.End - keep);
        keep = W.End;
    }
    if (zeros > 0 && !Kestrixio::KXDataCanFill(W.End - W.At + zeros, W.End - W.At, 1))
        return false;
    return CopyCodeStream(S, Start, JP2, W, keep, zeros, Out);
}

// A code stream can be tiny and still valid: one tile of samples that are all alike is a
// few empty packets whatever its size, so no ratio of pixels to bytes holds. What every
// valid code stream does hold is a tile-part for each tile, at least its SOT segment
// (12 bytes) and SOD marker (2); a stream with less room than that is short, and judged as
// the other readers judge a file cut short.
bool TilePartsFit(const TGrid& G)
{
    return Kestrixio::KXDataCanFill(static_cast<int64_t>(G.Tiles), G.TileBytes, 1, 14);
}

// The file's own image size segment (into G), read and checked before the library sees the
// file, and for a decode the room for its tile-parts; the position is kept. Why is the reason
// where one is known: a file cut short, a picture over the pixel limit.
bool CodeStreamFits(TStream* S, bool JP2, bool Decode, std::string& Why, TGrid& G)
{
    const int64_t p = S->GetPosition();
    bool ok = false;
    try {
        bool cut = false;
        ok = ReadGrid(S, JP2, G, cut) && GridFits(G) && (!Decode || TilePartsFit(G));
        const uint64_t w = uint64_t(G.X1) - G.X0, h = uint64_t(G.Y1) - G.Y0;
        if (!ok && !G.Comps.empty() && w * h > uint64_t(kxgMaxImagePixels))
            Why = Kestrixio::KXOverPixelLimit(int64_t(w), int64_t(h));
        else if (!ok && (cut || (!G.Comps.empty() && GridFits(G))))
            Why = Kestrixio::kxCutShort;  // or with no room for a tile-part of every tile
        S->SetPosition(p);
    } catch (...) {
        ok = false;
    }
    return ok;
}

// The colour space of a JP2 file with an ICC profile instead of an enumerated one: the
// profile's data colour space (header bytes 16 to 19).
bool ProfileColour(const opj_image_t* Im, TJ2KColour& Colour)
{
    if (!Im->icc_profile_buf || Im->icc_profile_len < 20)
        return false;
    const std::string space(reinterpret_cast<const char*>(Im->icc_profile_buf) + 16, 4);
    if (space == "GRAY")
        Colour = jcGrey;
    else if (space == "RGB ")
        Colour = jcRGB;
    else if (space == "YCbr")
        Colour = jcYCbCr;
    else
        return false;
    return true;
}

// Code streams say nothing, and OpenJPEG tells a JP2 file's colour space only once the
// data are decoded: until then the component count decides.
bool ColourOf(const opj_image_t* Im, TJ2KColour& Colour)
{
    switch (Im->color_space) {
    case OPJ_CLRSPC_GRAY: Colour = jcGrey; break;
    case OPJ_CLRSPC_SRGB: Colour = jcRGB; break;
    case OPJ_CLRSPC_SYCC: Colour = jcYCbCr; break;
    case OPJ_CLRSPC_UNSPECIFIED: Colour = Im->numcomps < 3 ? jcGrey : jcRGB; break;
    case OPJ_CLRSPC_UNKNOWN:
        if (!ProfileColour(Im, Colour))
            return false;
        break;
    default: return false;
    }
    return Colour == jcGrey || Im->numcomps >= 3;
}

// Component i of the decoded image on the image grid; false when the library left it
// without samples or at another size than its header promised.
bool MakePlane(const opj_image_t* Im, uint32_t I, uint32_t Width, uint32_t Height, TPlane& P)
{
    const opj_image_comp_t& c = Im->comps[I];
    // Decoding may have made components (a JP2 palette): their fields are checked anew.
    if (!c.data || c.dx < 1 || c.dy < 1 || c.prec < 1 || c.prec > 31 || c.w < 1 || c.h < 1 ||
        c.w != CompExtent(Im->x0, Im->x1, c.dx) || c.h != CompExtent(Im->y0, Im->y1, c.dy))
        return false;
    P.Data = c.data;
    P.Width = c.w;
    P.Col = GridTable(Im->x0, Width, c.dx, c.x0, c.w);
    P.Row = GridTable(Im->y0, Height, c.dy, c.y0, c.h);
    P.Offset = c.sgnd ? (uint32_t(1) << (c.prec - 1)) : 0;
    P.Shift = 32 - static_cast<int>(c.prec);
    P.Mask = 0;
    if (c.prec < 8) {
        P.Mask = (uint32_t(1) << c.prec) - 1;
        for (uint32_t v = 0; v <= P.Mask; ++v)
            P.Levels[v] = Kestrixio::KXSpreadSample(v, static_cast<int>(c.prec));
    }
    return true;
}

void ReadRows(TKXBitmap* Bitmap, TJ2KColour Colour, const TPlane* P, int Width, int Height,
              TProgressRec& Progress)
{
    const TYCbCrTables& t = YCbCrTables();
    const bool bits = Bitmap->GetPixelFormat() == kx1g;
    Progress.Per = 100.0 / Height;
    for (int y = 0; y < Height; ++y) {
        uint8_t* out = Bitmap->GetScanLine(y);
        const int32_t* r0 = P[0].Data + size_t(P[0].Row[y]) * P[0].Width;
        if (Colour == jcGrey && bits) {
            std::memset(out, 0, (size_t(Width) + 7) / 8);
            for (int x = 0; x < Width; ++x)
                if (P[0].At(x, r0) != 0)
                    out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        } else if (Colour == jcGrey) {
            for (int x = 0; x < Width; ++x, out += 3)
                out[0] = out[1] = out[2] = P[0].At(x, r0);
        } else {
            const int32_t* r1 = P[1].Data + size_t(P[1].Row[y]) * P[1].Width;
            const int32_t* r2 = P[2].Data + size_t(P[2].Row[y]) * P[2].Width;
            if (Colour == jcRGB) {
                for (int x = 0; x < Width; ++x, out += 3) {
                    out[2] = P[0].At(x, r0);
                    out[1] = P[1].At(x, r1);
                    out[0] = P[2].At(x, r2);
                }
            } else {
                for (int x = 0; x < Width; ++x, out += 3) {
                    const int Y = P[0].At(x, r0), cb = P[1].At(x, r1), cr = P[2].At(x, r2);
                    out[2] = Limit(Y + t.CrR[cr]);
                    out[1] = Limit(Y + t.CbG[cb] + t.CrG[cr]);
                    out[0] = Limit(Y + t.CbB[cb]);
                }
            }
        }
        Progress.Wrote(y + 1);
        Progress.Report(y + 1);
        if (Progress.Aborted())
            return;
    }
}

// Whether the stream ends inside the signature a JP2 file or a code stream starts with (its
// mark there, the file cut after it): fewer bytes than the signature, and those of it.
bool J2KSignatureCut(TStream* S)
{
    static const uint8_t kJP2[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    static const uint8_t kJ2K[4] = {0xFF, 0x4F, 0xFF, 0x51};
    uint8_t h[12] = {};
    int64_t got = 0;
    try {
        const int64_t p = S->GetPosition();
        got = S->Read(h, sizeof h);
        S->SetPosition(p);
    } catch (...) {
        return false;
    }
    return (got >= 8 && got < 12 && std::memcmp(h, kJP2, size_t(got)) == 0) ||
           (got >= 2 && got < 4 && std::memcmp(h, kJ2K, size_t(got)) == 0);
}

// Decodes the file Input holds from its start, strictly, with at most Layers quality layers
// (0: all) and its Reduce highest resolutions left out; false where the library refuses.
bool J2KDecodeWith(TStream* Input, OPJ_CODEC_FORMAT Format, int Layers, int Reduce, TJ2KSession& S)
{
    opj_dparameters_t dp;
    opj_set_default_decoder_parameters(&dp);
    dp.cp_layer = static_cast<OPJ_UINT32>(Layers);
    dp.cp_reduce = static_cast<OPJ_UINT32>(Reduce);
    Input->SetPosition(0);
    return S.MakeCodec(Format, true) && opj_setup_decoder(S.Codec, &dp) && S.MakeStream(Input, true) &&
           opj_read_header(S.Stream, S.Codec, &S.Image) && !S.Ctx.Failed && HeaderFits(S.Image) &&
           opj_decode(S.Codec, S.Stream, S.Image) && opj_end_decompress(S.Codec, S.Stream) && !S.Ctx.Failed;
}

// Whether two decodes gave the same samples.
bool J2KSameSamples(const opj_image_t* A, const opj_image_t* B)
{
    if (!A || !B || A->numcomps != B->numcomps)
        return false;
    for (OPJ_UINT32 i = 0; i < A->numcomps; ++i) {
        const opj_image_comp_t &a = A->comps[i], &b = B->comps[i];
        if (a.w != b.w || a.h != b.h || !a.data || !b.data ||
            std::memcmp(a.data, b.data, size_t(a.w) * a.h * sizeof(OPJ_INT32)) != 0)
            return false;
    }
    return true;
}

// The decode of a padded copy (PadCutCodeStream) that the zeros after the cut play no part
// in: the packet the cut falls in, the one whose data they stand for, is left out, with the
// quality layers or the resolutions it belongs to. Whether it is left out is seen from the
// copy's own last bytes: changed, they change a decode that takes that packet. Every layer
// at the full resolution first, then fewer layers, then the highest resolutions left out one
// by one. Null where none leaves it out, or the job was aborted. Each look costs two decodes:
// there are at most kLooks, so that a file of thousands of layers costs no more.
std::unique_ptr<TJ2KSession> J2KDecodeBeforeTheCut(TJ2KCutCopy& Copy, OPJ_CODEC_FORMAT Format, int Layers,
                                                   int MaxReduce, const TProgressRec& Progress)
{
    constexpr int kLooks = 16;
    int looks = 0;
    if (Copy.RealEnd < 2)
        return nullptr;
    TMemoryStream changed;
    {
        std::vector<uint8_t> b(static_cast<size_t>(Copy.Bytes.GetSize()));
        Copy.Bytes.SetPosition(0);
        if (Copy.Bytes.Read(b.data(), int64_t(b.size())) != int64_t(b.size()))
            return nullptr;
        b[size_t(Copy.RealEnd) - 1] ^= 0xA5;
        b[size_t(Copy.RealEnd) - 2] ^= 0x5A;
        changed.WriteBuffer(b.data(), int64_t(b.size()));
    }
    auto clean = [&](int L, int R) -> std::unique_ptr<TJ2KSession> {
        if (++looks > kLooks || Progress.Aborted())
            return nullptr;
        auto a = std::make_unique<TJ2KSession>();
        TJ2KSession b;
        if (!J2KDecodeWith(&Copy.Bytes, Format, L, R, *a))
            return nullptr;
        if (J2KDecodeWith(&changed, Format, L, R, b) && J2KSameSamples(a->Image, b.Image))
            return a;
        return nullptr;
    };
    if (auto all = clean(0, 0))
        return all;
    // Fewer layers at the full resolution: the most that leave the packet out.
    std::unique_ptr<TJ2KSession> best;
    for (int lo = 1, hi = Layers - 1; lo <= hi;) {
        const int mid = lo + (hi - lo) / 2;
        if (auto got = clean(mid, 0)) {
            best = std::move(got);
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    if (best)
        return best;
    for (int r = 1; r <= MaxReduce; ++r)
        if (auto got = clean(0, r))
            return got;
    return nullptr;
}

// The most zeros a copy of a code stream of Bytes bytes may get: as many as keep it within
// the cut-file share every reader allows (KXDataCanFill).
int64_t MostZeros(int64_t Bytes)
{
    int64_t lo = 0, hi = 1;
    while (hi < (int64_t(1) << 48) && Kestrixio::KXDataCanFill(Bytes + hi, Bytes, 1)) {
        lo = hi;
        hi *= 2;
    }
    while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        (Kestrixio::KXDataCanFill(Bytes + mid, Bytes, 1) ? lo : hi) = mid;
    }
    return lo;
}

// What the decode of a code stream whose last tile-part has no length and no end marker
// after it (TJ2KEnd::OpenEnd) tells of its end.
enum class TOpenEnd {
    Whole,   // the data decode, and no byte after the file's own plays a part
    RanOut,  // the data decode with zeros after them, and bytes there change the decode
    Unknown  // no copy decodes (or the job was aborted)
};

// A code stream of TJ2KEnd::OpenEnd ends where the file does: whole, or cut in its last
// tile-part. Copies of it with bytes after its own tell which, as the library decodes them
// strictly: with zeros after the file's bytes (as many as that tile-part has, then four
// times more at each try, within the cut-file share) until a copy decodes; then the same
// copy with those bytes all 0xFF, and all 0xA5, which read as packets that hold data. Where
// both decode to the same samples, the data ended before the bytes after them: the file is
// whole, and Copy with Decoded is its picture. Where they change the decode, it ran out of
// data: Copy is the copy padded with zeros, for the search of the decode the cut plays no
// part in (J2KDecodeBeforeTheCut).
TOpenEnd JudgeOpenEnd(TStream* S, int64_t Start, bool JP2, const TCodeStreamWalk& W, OPJ_CODEC_FORMAT Format,
                      const TProgressRec& Progress, TJ2KCutCopy& Copy, std::unique_ptr<TJ2KSession>& Decoded)
{
    const int64_t most = MostZeros(W.End - W.At);
    int64_t zeros = std::min(std::max<int64_t>(W.End - W.Parts.Whole, 256), most);
    for (int64_t tried = 0; zeros > tried; tried = zeros, zeros = std::min(zeros * 4, most)) {
        if (Progress.Aborted() || !CopyCodeStream(S, Start, JP2, W, W.End, zeros, Copy))
            return TOpenEnd::Unknown;
        auto a = std::make_unique<TJ2KSession>();
        if (!J2KDecodeWith(&Copy.Bytes, Format, 0, 0, *a))
            continue;
        auto* after = static_cast<uint8_t*>(Copy.Bytes.Memory()) + Copy.RealEnd;
        bool same = true;
        for (const uint8_t fill : {uint8_t(0xFF), uint8_t(0xA5)}) {
            if (!same || Progress.Aborted())
                break;
            std::memset(after, fill, static_cast<size_t>(Copy.Zeros));
            TJ2KSession b;
            same = J2KDecodeWith(&Copy.Bytes, Format, 0, 0, b) && J2KSameSamples(a->Image, b.Image);
        }
        std::memset(after, 0, static_cast<size_t>(Copy.Zeros));
        Copy.Bytes.SetPosition(0);
        if (Progress.Aborted())
            return TOpenEnd::Unknown;
        if (same)
            Decoded = std::move(a);
        return same ? TOpenEnd::Whole : TOpenEnd::RanOut;
    }
    return TOpenEnd::Unknown;
}

// A component decoded with its highest resolutions left out (Factor of them) brought back to
// its whole size, each sample between the decoded ones interpolated from the four around it;
// false where there is no memory for it. The component's origin becomes the whole one's.
bool J2KUpsample(const opj_image_t* Im, opj_image_comp_t& C)
{
    if (C.factor == 0)
        return true;
    if (C.factor > 16 || C.dx < 1 || C.dy < 1 || !C.data || C.w < 1 || C.h < 1)
        return false;
    const uint64_t w = CompExtent(Im->x0, Im->x1, C.dx), h = CompExtent(Im->y0, Im->y1, C.dy);
    if (w < 1 || h < 1 || w * h > uint64_t(kxgMaxImagePixels))
        return false;
    auto* out = static_cast<OPJ_INT32*>(opj_image_data_alloc(size_t(w * h) * sizeof(OPJ_INT32)));
    if (!out)
        return false;
    const double scale = 1.0 / double(1u << C.factor);
    // Where column (row) i of the whole component lies among the decoded ones: the two it
    // falls between and its weight on the second.
    auto axis = [&](uint64_t N, OPJ_UINT32 Decoded, std::vector<uint32_t>& A, std::vector<float>& T) {
        A.resize(N);
        T.resize(N);
        for (uint64_t i = 0; i < N; ++i) {
            const double u = std::clamp((double(i) + 0.5) * scale - 0.5, 0.0, double(Decoded - 1));
            A[i] = std::min<uint32_t>(static_cast<uint32_t>(u), Decoded - 1);
            T[i] = static_cast<float>(u - A[i]);
        }
    };
    std::vector<uint32_t> cx, cy;
    std::vector<float> tx, ty;
    axis(w, C.w, cx, tx);
    axis(h, C.h, cy, ty);
    for (uint64_t y = 0; y < h; ++y) {
        const OPJ_INT32* r0 = C.data + size_t(cy[y]) * C.w;
        const OPJ_INT32* r1 = C.data + size_t(std::min<uint32_t>(cy[y] + 1, C.h - 1)) * C.w;
        OPJ_INT32* o = out + size_t(y * w);
        for (uint64_t x = 0; x < w; ++x) {
            const uint32_t x0 = cx[x], x1 = std::min<uint32_t>(x0 + 1, C.w - 1);
            const float top = float(r0[x0]) + (float(r0[x1]) - float(r0[x0])) * tx[x];
            const float bottom = float(r1[x0]) + (float(r1[x1]) - float(r1[x0])) * tx[x];
            o[x] = static_cast<OPJ_INT32>(std::lround(top + (bottom - top) * ty[y]));
        }
    }
    opj_image_data_free(C.data);
    C.data = out;
    C.w = static_cast<OPJ_UINT32>(w);
    C.h = static_cast<OPJ_UINT32>(h);
    C.x0 = static_cast<OPJ_UINT32>((uint64_t(Im->x0) + C.dx - 1) / C.dx);
    C.y0 = static_cast<OPJ_UINT32>((uint64_t(Im->y0) + C.dy - 1) / C.dy);
    C.factor = 0;
    return true;
}

// The quality layers of the code stream and the resolutions a decode may leave out (all but
// the lowest of the component with fewest), from the header the codec read.
void J2KLayersAndReduce(opj_codec_t* Codec, const opj_image_t* Im, int& Layers, int& MaxReduce)
{
    Layers = 1;
    MaxReduce = 0;
    opj_codestream_info_v2_t* info = opj_get_cstr_info(Codec);
    if (!info)
        return;
    Layers = static_cast<int>(std::clamp<OPJ_UINT32>(info->m_default_tile_info.numlayers, 1, 65535));
    if (info->m_default_tile_info.tccp_info && Im) {
        OPJ_UINT32 fewest = 33;
        for (OPJ_UINT32 i = 0; i < Im->numcomps && i < info->nbcomps; ++i)
            fewest = std::min(fewest, info->m_default_tile_info.tccp_info[i].numresolutions);
        MaxReduce = fewest >= 1 && fewest <= 33 ? static_cast<int>(fewest) - 1 : 0;
    }
    opj_destroy_cstr_info(&info);
}

}  // namespace

void J2KReadStream(TStream* Stream, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress, bool Preview)
{
    OPJ_CODEC_FORMAT format;
    if (J2KTryStreamJP2(Stream))
        format = OPJ_CODEC_JP2;
    else if (J2KTryStreamJ2K(Stream))
        format = OPJ_CODEC_J2K;
    else {
        Kestrixio::KXStopRead(Progress, J2KSignatureCut(Stream));
        return;
    }
    const int64_t start = Stream->GetPosition();
    std::string why;
    TGrid grid;
    if (!CodeStreamFits(Stream, format == OPJ_CODEC_JP2, !Preview && Bitmap, why, grid)) {
        Progress.Refuse(why);
        return;
    }
    // A code stream with no end marker after its tile-parts is decoded from a copy with one,
    // which the library needs, strictly: whole, or ending where the data of a cut one do
    // (PadCutCodeStream; where none can be made, the file keeps nothing). One whose last
    // tile-part runs to the end with no length is whole or cut as copies of it decode.
    const bool decode = !Preview && Bitmap;
    const bool jp2 = format == OPJ_CODEC_JP2;
    TCodeStreamWalk walk;
    const TJ2KEnd end = decode ? CodeStreamEnd(Stream, grid, walk) : TJ2KEnd::AsItIs;
    TJ2KCutCopy copy;
    bool cutShort = false, search = false;
    std::unique_ptr<TJ2KSession> before;  // the picture, where it is decoded before the header read below
    if (end == TJ2KEnd::Unmarked) {
        if (!CopyCodeStream(Stream, start, jp2, walk, walk.Parts.Whole, 0, copy)) {
            Progress.Abort();
            return;
        }
    } else if (end == TJ2KEnd::Cut) {
        cutShort = true;
        if (!PadCutCodeStream(Stream, start, jp2, walk, copy)) {
            Progress.Refuse(Kestrixio::kxCutShort);
            return;
        }
        search = copy.Padded;
    } else if (end == TJ2KEnd::OpenEnd) {
        // A tile-part that ran out of data goes the way of one whose length runs past the
        // end: the only one is searched for what the data before the cut hold, one after
        // whole tile-parts left out. Tiles without their tile-parts make it cut whatever
        // the last one holds; nothing else shows a cut.
        const TOpenEnd judged = JudgeOpenEnd(Stream, start, jp2, walk, format, Progress, copy, before);
        if (Progress.Aborted())
            return;
        cutShort = judged == TOpenEnd::RanOut || walk.Parts.TilesMissing;
        const bool only = walk.Parts.Whole == walk.First;
        search = judged == TOpenEnd::RanOut && only;
        if (judged != TOpenEnd::Whole && !search &&
            (!cutShort || only || !CopyCodeStream(Stream, start, jp2, walk, walk.Parts.Whole, 0, copy))) {
            Kestrixio::KXStopRead(Progress, cutShort);
            return;
        }
    }
    const bool copied = end != TJ2KEnd::AsItIs;
    TStream* input = copied ? static_cast<TStream*>(&copy.Bytes) : Stream;
    TJ2KSession s;
    // A library that stopped once the file had ended, or on a code stream cut short, stopped
    // at a cut.
    auto refuse = [&] {
        bool cut = cutShort || (!copied && s.Ctx.Ended && !s.Ctx.Failed);
        if (!cut && !s.Ctx.Failed && !decode) {
            const TJ2KEnd e = CodeStreamEnd(Stream, grid, walk);
            cut = e == TJ2KEnd::Cut || (e == TJ2KEnd::OpenEnd && walk.Parts.TilesMissing);
        }
        Kestrixio::KXStopRead(Progress, cut);
    };
    opj_dparameters_t dp;
    opj_set_default_decoder_parameters(&dp);
    if (!s.MakeCodec(format, true) || !opj_setup_decoder(s.Codec, &dp) || !s.MakeStream(input, true) ||
        !opj_read_header(s.Stream, s.Codec, &s.Image) || s.Ctx.Failed || !HeaderFits(s.Image)) {
        refuse();
        return;
    }
    const opj_image_t* im = s.Image;  // the header's; the decoded picture's once decoded
    TJ2KColour colour;
    if (!ColourOf(im, colour)) {
        Progress.Abort();
        return;
    }
    const int width = static_cast<int>(im->x1 - im->x0), height = static_cast<int>(im->y1 - im->y0);
    auto samples = [&] {
        Params.BITSPERSAMPLE = static_cast<int32_t>(im->comps[0].prec);
        Params.SAMPLESPERPIXEL = colour == jcGrey ? 1 : 3;
    };
    samples();
    Params.SetDpiX(gDefaultDPIX);
    Params.SetDpiY(gDefaultDPIY);
    Params.FreeColorMap();
    Params.WIDTH = width;
    Params.HEIGHT = height;
    if (Preview || !Bitmap)
        return;

    // A code stream that ends early keeps what the library decodes of its copy, flagged: of
    // a copy padded with zeros, what they play no part in.
    if (search) {
        int layers = 1, maxReduce = 0;
        J2KLayersAndReduce(s.Codec, s.Image, layers, maxReduce);
        before = J2KDecodeBeforeTheCut(copy, format, layers, maxReduce, Progress);
        if (!before) {
            Progress.Refuse(Kestrixio::kxCutShort);
            return;
        }
    }
    if (before) {
        for (OPJ_UINT32 i = 0; i < before->Image->numcomps; ++i)
            if (!J2KUpsample(before->Image, before->Image->comps[i])) {
                Kestrixio::KXStopRead(Progress, cutShort);
                return;
            }
        im = before->Image;
    } else {
        const bool decoded = opj_decode(s.Codec, s.Stream, s.Image) && !s.Ctx.Failed;
        const bool ended = decoded && opj_end_decompress(s.Codec, s.Stream) && !s.Ctx.Failed;
        if (!decoded || !ended) {
            refuse();
            return;
        }
    }
    // A JP2 file's colour box (and palette) reach the image only now.
    if (im->numcomps < 1 || !ColourOf(im, colour)) {
        Kestrixio::KXStopRead(Progress, cutShort);
        return;
    }
    samples();
    // The library decoded into its own buffers: each is checked against the size the rows
    // below read from it.
    TPlane planes[3];
    const uint32_t used = colour == jcGrey ? 1 : 3;
    for (uint32_t i = 0; i < used; ++i)
        if (!MakePlane(im, i, static_cast<uint32_t>(width), static_cast<uint32_t>(height), planes[i])) {
            Kestrixio::KXStopRead(Progress, cutShort);
            return;
        }
    const bool bits = Params.BITSPERSAMPLE == 1 && Params.SAMPLESPERPIXEL == 1;
    if (!Kestrixio::KXCodecAllocate(Bitmap, width, height, bits ? kx1g : kx24RGB, Progress))
        return;
    ReadRows(Bitmap, colour, planes, width, height, Progress);
    if (cutShort)
        Progress.Refuse(Kestrixio::kxCutShort);
}

}  // namespace Kxj2000
