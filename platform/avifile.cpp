// The RIFF AVI layer: the file walk and frame index of the reader, frame decoding into
// packed DIBs, and the AVI 1.0 writer with its index.
#include "platform/avifile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "platform/exceptions.h"
#include "platform/stream.h"

namespace Kxvfw {

std::atomic<int64_t> gAVIMaxRiffBytes{int64_t(1) << 30};

namespace {

constexpr FOURCC kRIFF = KXMakeFOURCC('R', 'I', 'F', 'F');
constexpr FOURCC kAVI = KXMakeFOURCC('A', 'V', 'I', ' ');
constexpr FOURCC kLIST = KXMakeFOURCC('L', 'I', 'S', 'T');
constexpr FOURCC kHdrl = KXMakeFOURCC('h', 'd', 'r', 'l');
constexpr FOURCC kAvih = KXMakeFOURCC('a', 'v', 'i', 'h');
constexpr FOURCC kStrl = KXMakeFOURCC('s', 't', 'r', 'l');
constexpr FOURCC kStrh = KXMakeFOURCC('s', 't', 'r', 'h');
constexpr FOURCC kStrf = KXMakeFOURCC('s', 't', 'r', 'f');
constexpr FOURCC kMovi = KXMakeFOURCC('m', 'o', 'v', 'i');
constexpr FOURCC kRec = KXMakeFOURCC('r', 'e', 'c', ' ');
constexpr FOURCC kIdx1 = KXMakeFOURCC('i', 'd', 'x', '1');

constexpr int kMaxListDepth = 4;  // the RIFF form counts as the first
constexpr int kMaxStreams = 100;
constexpr int64_t kMaxDimension = 65535;
// A scan looks at this many chunks at most, and a stream keeps this many frames at most.
constexpr int64_t kMaxScanChunks = int64_t(1) << 24;
constexpr size_t kMaxFrames = size_t(1) << 22;
constexpr uint32_t kAVIIF_NOTIME = 0x100;
constexpr uint32_t kAVIF_HASINDEX = 0x10;

uint16_t LE16(const uint8_t* P) { return uint16_t(P[0] | P[1] << 8); }
uint32_t LE32(const uint8_t* P)
{
    return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
}
void Put16(uint8_t* P, uint32_t V)
{
    P[0] = uint8_t(V);
    P[1] = uint8_t(V >> 8);
}
void Put32(uint8_t* P, uint32_t V)
{
    for (int i = 0; i < 4; ++i)
        P[i] = uint8_t(V >> (8 * i));
}

// "NNdb", "NNdc", "NNpc": the stream number of a chunk id, or -1; Kind is its last two
// characters.
int ChunkStream(FOURCC Id, FOURCC& Kind)
{
    const int a = int(Id & 0xFF) - '0', b = int((Id >> 8) & 0xFF) - '0';
    if (a < 0 || a > 9 || b < 0 || b > 9)
        return -1;
    Kind = Id >> 16;
    return a * 10 + b;
}
constexpr FOURCC kKindDB = uint32_t('d') | uint32_t('b') << 8;
constexpr FOURCC kKindDC = uint32_t('d') | uint32_t('c') << 8;
constexpr FOURCC kKindPC = uint32_t('p') | uint32_t('c') << 8;
constexpr FOURCC kKindWB = uint32_t('w') | uint32_t('b') << 8;

FOURCC StreamChunkId(int Stream, FOURCC Kind)
{
    return uint32_t('0' + Stream / 10) | uint32_t('0' + Stream % 10) << 8 | Kind << 16;
}

// The codecs; "DIB " is handled by the layer itself.
std::mutex gCodecLock;
std::vector<TAVICodec>& Codecs()
{
    static std::vector<TAVICodec> list = [] {
        TAVICodec dib;
        dib.Handler = KXFOURCC_DIB;
        dib.Description = "Full Frames (Uncompressed)";
        return std::vector<TAVICodec>{dib};
    }();
    return list;
}

bool FindCodec(FOURCC Handler, TAVICodec& Out)
{
    std::lock_guard<std::mutex> g(gCodecLock);
    for (const TAVICodec& c : Codecs())
        if (c.Handler == Handler) {
            Out = c;
            return true;
        }
    return false;
}

std::mutex gHookLock;
TAVISaveOptionsHook gHook;
std::atomic<int> gInitCount{0};

}  // namespace

// Declared with the dialog (platform/avidialog.cpp).
bool KXAVIChooseCodec(QWidget* Owner, TAVICompressOptions& Options);

// ---------------------------------------------------------------------------
// The records behind the handles

struct TChunkRef {
    int64_t Pos = 0;  // of the chunk header, in the stream
    uint32_t Size = 0;
    int32_t Source = -1;  // an empty chunk: the frame it repeats (-1: none)
};

// A palette change ("NNpc") applying from frame Frame on.
struct TPalChange {
    int32_t Frame = 0;
    int64_t Pos = 0;
    uint32_t Size = 0;
};

struct TWriteState {
    bool Failed = false;
    bool PastLimit = false;  // failed for the size limit
    bool HeaderWritten = false;
    TAVIStreamInfo Info;
    FOURCC Codec = KXFOURCC_DIB;
    int Quality = ICQUALITY_DEFAULT;
    TAVICodec CodecRec;
    std::vector<uint8_t> InFormat;   // the format of the frames written: header and table
    std::vector<uint8_t> Strf;       // the stream format in the file
    std::vector<uint8_t> FilePal;    // the colour table of the frames in the file so far
    bool PalPending = false;
    struct TIdx {
        FOURCC Id;
        uint32_t Flags;
        uint32_t Offset;
        uint32_t Size;
    };
    std::vector<TIdx> Index;
    int64_t MoviData = 0;  // relative to the file's start
    int64_t End = 0;
    uint32_t MaxChunk = 0;
    int64_t DataBytes = 0;
    int32_t Frames = 0;
    // Frames that come compressed by their codec, written as they are.
    bool Precompressed = false;
    // The audio stream (number 1), PCM samples.
    bool HasAudio = false;
    TAVIStreamInfo AudioInfo;
    std::vector<uint8_t> AudioFormat;  // the 16 bytes of its PCM format
    int64_t AudioBlocks = 0;
    uint32_t AudioMaxChunk = 0;
};

struct TAVIStream {
    TAVIFile* File = nullptr;
    int Number = 0;
    TAVIStreamInfo Info;
    std::vector<uint8_t> Format;
    bool Video = false;
    bool FromIdx1 = false;
    std::vector<TChunkRef> Frames;
    std::vector<TPalChange> PalChanges;
    bool Compressed = false;
};

struct TAVIFile {
    TStream* S = nullptr;
    std::unique_ptr<TFileStream> Own;
    int64_t Base = 0;
    bool Writing = false;
    std::vector<std::unique_ptr<TAVIStream>> Streams;
    std::unique_ptr<TAVIStream> CompressedStream;
    int64_t End = 0;  // absolute end of the RIFF form (clamped to the stream)
    int64_t MoviData = -1, MoviEnd = -1;
    int64_t Idx1 = -1;
    uint32_t Idx1Size = 0;
    TWriteState W;
};

struct TAVIGetFrame {
    TAVIStream* Stream = nullptr;
    TKXDibInfoHeader Format;
    int64_t RowLen = 0;
    int64_t ImageBytes = 0;
    bool Decoded = false;  // a codec's frames
    bool YUV = false;      // frames in a YUV layout, handed out undecoded
    TAVICodec Codec;
    int TableEntries = 0;  // colour table entries handed out (up to 8 bits)
    std::vector<uint8_t> InitialTable, Table;  // blue, green, red, 0
    size_t PalNext = 0;
    uint64_t PalVersion = 0;
    std::vector<uint8_t> Dib, Buf;
    int32_t Last = -1;
    uint64_t LastPalVersion = 0;
};

namespace {

// ---------------------------------------------------------------------------
// Reading

bool ReadAt(TStream* S, int64_t Pos, void* Buffer, int64_t Count)
{
    try {
        if (S->Seek(Pos, soBeginning) != Pos)
            return false;
        auto* p = static_cast<uint8_t*>(Buffer);
        while (Count > 0) {
            const int64_t n = S->Read(p, Count);
            if (n <= 0)
                return false;
            p += n;
            Count -= n;
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Chunk headers through a window of the stream, so a scan of many small chunks reads in
// blocks.
class TWindow {
public:
    explicit TWindow(TStream* S) : FS(S), FBuf(16384) {}
    bool Read(int64_t Pos, void* Out, int Count, int64_t End)
    {
        if (Pos < 0 || Pos + Count > End)
            return false;
        if (Pos < FStart || Pos + Count > FStart + FLen) {
            const int64_t n = std::min<int64_t>(static_cast<int64_t>(FBuf.size()), End - Pos);
            if (!ReadAt(FS, Pos, FBuf.data(), n)) {
                FLen = 0;
                return false;
            }
            FStart = Pos;
            FLen = n;
        }
        std::memcpy(Out, FBuf.data() + (Pos - FStart), static_cast<size_t>(Count));
        return true;
    }

private:
    TStream* FS;
    std::vector<uint8_t> FBuf;
    int64_t FStart = 0, FLen = 0;
};

bool ReadChunkHeader(TWindow& W, int64_t Pos, int64_t End, FOURCC& Id, uint32_t& Size)
{
    uint8_t h[8];
    if (!W.Read(Pos, h, 8, End))
        return false;
    Id = LE32(h);
    Size = LE32(h + 4);
    return true;
}

bool ReadFourCC(TWindow& W, int64_t Pos, int64_t End, FOURCC& Out)
{
    uint8_t b[4];
    if (!W.Read(Pos, b, 4, End))
        return false;
    Out = LE32(b);
    return true;
}

void InfoFromStrh(const std::vector<uint8_t>& H, TAVIStreamInfo& I)
{
    const uint8_t* p = H.data();
    I.fccType = LE32(p);
    I.fccHandler = LE32(p + 4);
    I.dwFlags = LE32(p + 8);
    I.wPriority = LE16(p + 12);
    I.wLanguage = LE16(p + 14);
    I.dwInitialFrames = LE32(p + 16);
    I.dwScale = LE32(p + 20);
    I.dwRate = LE32(p + 24);
    I.dwStart = LE32(p + 28);
    I.dwLength = LE32(p + 32);
    I.dwSuggestedBufferSize = LE32(p + 36);
    I.dwQuality = static_cast<int32_t>(LE32(p + 40));
    I.dwSampleSize = LE32(p + 44);
    if (H.size() >= 56) {
        I.rcFrameLeft = static_cast<int16_t>(LE16(p + 48));
        I.rcFrameTop = static_cast<int16_t>(LE16(p + 50));
        I.rcFrameRight = static_cast<int16_t>(LE16(p + 52));
        I.rcFrameBottom = static_cast<int16_t>(LE16(p + 54));
    }
}

// The colour table entries a video format of up to 8 bits carries; -1 when its table is
// not whole inside the format.
int TableEntries(const TKXDibInfoHeader& H, size_t FormatSize)
{
    if (H.biBitCount > 8 || H.biCompression != BI_RGB)
        return 0;
    const int64_t most = int64_t(1) << H.biBitCount;
    const int64_t room = (static_cast<int64_t>(FormatSize) - H.biSize) / 4;
    if (H.biClrUsed == 0)
        return static_cast<int>(std::clamp<int64_t>(room, 0, most));  // as many as are there
    if (H.biClrUsed > most || H.biClrUsed > room)
        return -1;
    return static_cast<int>(H.biClrUsed);
}

// The checks every video format passes before the file counts as open.
bool VideoFormatSane(const std::vector<uint8_t>& F)
{
    if (F.size() < 40)
        return false;
    TKXDibInfoHeader h;
    std::memcpy(&h, F.data(), 40);
    if (h.biSize < 40 || h.biSize > F.size())
        return false;
    if (h.biWidth < 1 || h.biWidth > kMaxDimension || h.biHeight == 0 || h.biHeight < -kMaxDimension ||
        h.biHeight > kMaxDimension)
        return false;
    return TableEntries(h, F.size()) >= 0;
}

HRESULT ParseStrl(TAVIFile& F, TWindow& W, int64_t Pos, int64_t End)
{
    if (static_cast<int>(F.Streams.size()) >= kMaxStreams)
        return AVIERR_BADFORMAT;
    auto s = std::make_unique<TAVIStream>();
    s->File = &F;
    s->Number = static_cast<int>(F.Streams.size());
    std::vector<uint8_t> strh;
    bool haveStrf = false;
    while (Pos + 8 <= End) {
        FOURCC id;
        uint32_t size;
        if (!ReadChunkHeader(W, Pos, End, id, size))
            return AVIERR_FILEREAD;
        if (int64_t(size) > End - Pos - 8)
            return AVIERR_BADFORMAT;  // every chunk of the header inside its list
        if ((id == kStrh && strh.empty()) || (id == kStrf && !haveStrf)) {
            std::vector<uint8_t>& to = id == kStrh ? strh : s->Format;
            to.resize(size);
            if (size && !ReadAt(F.S, Pos + 8, to.data(), size))
                return AVIERR_FILEREAD;
            if (id == kStrf)
                haveStrf = true;
        }
        Pos += 8 + int64_t(size) + (size & 1);
    }
    if (strh.size() < 48)
        return AVIERR_BADFORMAT;
    InfoFromStrh(strh, s->Info);
    s->Video = s->Info.fccType == streamtypeVIDEO;
    if (s->Video && !VideoFormatSane(s->Format))
        return AVIERR_BADFORMAT;
    F.Streams.push_back(std::move(s));
    return AVIERR_OK;
}

HRESULT ParseHdrl(TAVIFile& F, TWindow& W, int64_t Pos, int64_t End)
{
    while (Pos + 8 <= End) {
        FOURCC id;
        uint32_t size;
        if (!ReadChunkHeader(W, Pos, End, id, size))
            return AVIERR_FILEREAD;
        if (int64_t(size) > End - Pos - 8)
            return AVIERR_BADFORMAT;
        FOURCC type = 0;
        if (id == kLIST && size >= 4 && ReadFourCC(W, Pos + 8, End, type) && type == kStrl) {
            const HRESULT r = ParseStrl(F, W, Pos + 12, Pos + 8 + size);
            if (r != AVIERR_OK)
                return r;
        }
        Pos += 8 + int64_t(size) + (size & 1);
    }
    return AVIERR_OK;
}

// Adds a chunk of the movi list to its stream's index; false once a stream is full.
void AddChunk(TAVIFile& F, FOURCC Id, int64_t Pos, uint32_t Size)
{
    FOURCC kind = 0;
    const int n = ChunkStream(Id, kind);
    if (n < 0 || n >= static_cast<int>(F.Streams.size()))
        return;
    TAVIStream& s = *F.Streams[static_cast<size_t>(n)];
    if (!s.Video || s.Frames.size() >= kMaxFrames)
        return;
    if (kind == kKindDB || kind == kKindDC) {
        s.Frames.push_back({Pos, Size, -1});
    } else if (kind == kKindPC) {
        if (s.PalChanges.size() < kMaxFrames)
            s.PalChanges.push_back({static_cast<int32_t>(s.Frames.size()), Pos, Size});
    }
}

void ClearIndexes(TAVIFile& F)
{
    for (auto& s : F.Streams) {
        s->Frames.clear();
        s->PalChanges.clear();
        s->FromIdx1 = false;
    }
}

// The movi list walked chunk by chunk ("rec " lists entered); the walk stops at the first
// chunk running past its list.
HRESULT ScanMovi(TAVIFile& F, TWindow& W)
{
    struct TLevel {
        int64_t End, Next;
    };
    std::vector<TLevel> levels{{F.MoviEnd, F.MoviEnd}};
    int64_t pos = F.MoviData;
    int64_t chunks = 0;
    while (!levels.empty() && chunks++ < kMaxScanChunks) {
        const int64_t end = levels.back().End;
        if (pos + 8 > end) {
            pos = levels.back().Next;
            levels.pop_back();
            continue;
        }
        FOURCC id;
        uint32_t size;
        if (!ReadChunkHeader(W, pos, end, id, size) || int64_t(size) > end - pos - 8)
            break;
        FOURCC type = 0;
        if (id == kLIST && size >= 4 && ReadFourCC(W, pos + 8, end, type) && type == kRec) {
            // The RIFF form and the movi list are the first two levels.
            if (static_cast<int>(levels.size()) + 2 > kMaxListDepth)
                return AVIERR_BADFORMAT;
            const int64_t listEnd = pos + 8 + size;
            levels.push_back({listEnd, std::min(listEnd + (size & 1), end)});
            pos += 12;
            continue;
        }
        if (id != kLIST)
            AddChunk(F, id, pos, size);
        pos += 8 + int64_t(size) + (size & 1);
    }
    return AVIERR_OK;
}

// The idx1 index, its offsets counted from the "movi" code or from the file's start as
// the first entry shows. False when it cannot be used (an entry outside the movi list or
// an unknown base): the list is scanned instead.
bool UseIdx1(TAVIFile& F, TWindow& W)
{
    if (F.Idx1 < 0)
        return false;
    const int64_t count = F.Idx1Size / 16;
    std::vector<uint8_t> block;
    int64_t base = -1;
    const int64_t moviCode = F.MoviData - 4;
    for (int64_t i = 0; i < count;) {
        const int64_t n = std::min<int64_t>(count - i, 4096);
        block.resize(static_cast<size_t>(n * 16));
        if (!ReadAt(F.S, F.Idx1 + 8 + i * 16, block.data(), n * 16))
            return false;
        for (int64_t k = 0; k < n; ++k) {
            const uint8_t* e = block.data() + k * 16;
            const FOURCC id = LE32(e);
            const uint32_t off = LE32(e + 8), size = LE32(e + 12);
            if (id == kRec || id == kLIST)
                continue;
            if (base < 0) {
                for (int64_t candidate : {moviCode, F.Base}) {
                    FOURCC cid;
                    uint32_t csize;
                    if (ReadChunkHeader(W, candidate + off, F.MoviEnd, cid, csize) && cid == id && csize == size) {
                        base = candidate;
                        break;
                    }
                }
                if (base < 0)
                    return false;
            }
            const int64_t pos = base + off;
            if (pos < F.MoviData || pos + 8 > F.MoviEnd || int64_t(size) > F.MoviEnd - pos - 8)
                return false;
            AddChunk(F, id, pos, size);
        }
        i += n;
    }
    if (base < 0)
        return false;
    for (auto& s : F.Streams)
        s->FromIdx1 = true;
    return true;
}

HRESULT ParseFile(TAVIFile& F)
{
    int64_t size = 0;
    try {
        size = F.S->GetSize();
    } catch (const std::exception&) {
        return AVIERR_FILEREAD;
    }
    uint8_t h[12];
    if (size - F.Base < 12 || !ReadAt(F.S, F.Base, h, 12))
        return AVIERR_BADFORMAT;
    if (LE32(h) != kRIFF || LE32(h + 8) != kAVI)
        return AVIERR_BADFORMAT;
    F.End = F.Base + std::min<int64_t>(8 + int64_t(LE32(h + 4)), size - F.Base);
    TWindow W(F.S);
    bool hdrl = false;
    int64_t pos = F.Base + 12;
    while (pos + 8 <= F.End) {
        FOURCC id;
        uint32_t csize;
        if (!ReadChunkHeader(W, pos, F.End, id, csize))
            return AVIERR_FILEREAD;
        const int64_t dataEnd = pos + 8 + int64_t(csize);
        FOURCC type = 0;
        if (id == kLIST && csize >= 4 && ReadFourCC(W, pos + 8, F.End, type)) {
            if (type == kHdrl && !hdrl) {
                if (dataEnd > F.End)
                    return AVIERR_BADFORMAT;
                const HRESULT r = ParseHdrl(F, W, pos + 12, dataEnd);
                if (r != AVIERR_OK)
                    return r;
                hdrl = true;
            } else if (type == kMovi && F.MoviData < 0) {
                // A cut file keeps the frames that are whole.
                F.MoviData = pos + 12;
                F.MoviEnd = std::min(dataEnd, F.End);
            }
        } else if (id == kIdx1 && F.Idx1 < 0 && dataEnd <= F.End) {
            F.Idx1 = pos;
            F.Idx1Size = csize;
        }
        if (dataEnd > F.End)
            break;
        pos = dataEnd + (csize & 1);
    }
    if (!hdrl)
        return AVIERR_BADFORMAT;
    if (F.MoviData >= 0) {
        if (!UseIdx1(F, W)) {
            ClearIndexes(F);
            const HRESULT r = ScanMovi(F, W);
            if (r != AVIERR_OK)
                return r;
        }
    }
    for (auto& s : F.Streams) {
        int32_t last = -1;
        for (size_t i = 0; i < s->Frames.size(); ++i) {
            if (s->Frames[i].Size == 0)
                s->Frames[i].Source = last;
            else
                last = static_cast<int32_t>(i);
        }
        s->Info.dwLength = static_cast<uint32_t>(s->Frames.size());
    }
    return AVIERR_OK;
}

// ---------------------------------------------------------------------------
// Frames

// Applies the palette changes up to frame Frame; false when one is bad (past its chunk or
// past 256 entries).
bool PaletteFor(TAVIGetFrame& G, int32_t Frame)
{
    const std::vector<TPalChange>& changes = G.Stream->PalChanges;
    if (changes.empty())
        return true;
    if (G.PalNext > 0 && changes[G.PalNext - 1].Frame > Frame) {
        G.Table = G.InitialTable;
        G.PalNext = 0;
        ++G.PalVersion;
    }
    const int entries = G.TableEntries;
    while (G.PalNext < changes.size() && changes[G.PalNext].Frame <= Frame) {
        const TPalChange& c = changes[G.PalNext];
        if (c.Size < 4 || c.Size > 4 + 256 * 4)
            return false;
        uint8_t d[4 + 256 * 4];
        if (!ReadAt(G.Stream->File->S, c.Pos + 8, d, c.Size))
            return false;
        const int first = d[0];
        const int count = d[1] == 0 ? 256 : d[1];
        if (first + count > 256 || 4 + int64_t(count) * 4 > c.Size)
            return false;
        for (int i = 0; i < count; ++i) {
            const int k = first + i;
            if (k >= entries)
                break;  // beyond what the frames' bit count can name
            const uint8_t* pe = d + 4 + 4 * i;  // red, green, blue, flags
            uint8_t* t = G.Table.data() + 4 * k;
            t[0] = pe[2];
            t[1] = pe[1];
            t[2] = pe[0];
            t[3] = 0;
        }
        ++G.PalNext;
        ++G.PalVersion;
    }
    return true;
}

// Reads chunk Ref into Out at Offset (header included at Out[Offset]); checks the header
// against the expected id kinds and size. Reads Count data bytes (at most the chunk's).
bool ReadFrameChunk(TAVIGetFrame& G, const TChunkRef& Ref, std::vector<uint8_t>& Out, size_t Offset, int64_t Count)
{
    const size_t need = Offset + 8 + static_cast<size_t>(Count);
    if (Out.size() < need)
        Out.resize(need);
    if (!ReadAt(G.Stream->File->S, Ref.Pos, Out.data() + Offset, 8 + Count))
        return false;
    FOURCC kind = 0;
    const int n = ChunkStream(LE32(Out.data() + Offset), kind);
    return n == G.Stream->Number && (kind == kKindDB || kind == kKindDC) && LE32(Out.data() + Offset + 4) == Ref.Size;
}

const void* DecodeFrame(TAVIGetFrame& G, int32_t Pos, int64_t* Size)
{
    TAVIStream& s = *G.Stream;
    if (Pos < 0 || static_cast<size_t>(Pos) >= s.Frames.size())
        return nullptr;
    int32_t index = Pos;
    if (s.Frames[static_cast<size_t>(index)].Size == 0) {
        index = s.Frames[static_cast<size_t>(index)].Source;
        if (index < 0)
            return nullptr;
    }
    if (G.TableEntries > 0 && !PaletteFor(G, Pos))
        return nullptr;
    if (index == G.Last && G.PalVersion == G.LastPalVersion) {
        if (Size)
            *Size = static_cast<int64_t>(G.Dib.size());
        return G.Dib.data();
    }
    G.Last = -1;
    const TChunkRef& ref = s.Frames[static_cast<size_t>(index)];
    try {
        if (G.Decoded) {
            if (!ReadFrameChunk(G, ref, G.Buf, 0, ref.Size))
                return nullptr;
            if (!G.Codec.Decompress(G.Format, G.Buf.data() + 8, ref.Size, G.Dib))
                return nullptr;
            // What the codec hands back must be the stream's size, 24 bits, whole.
            if (G.Dib.size() < 40)
                return nullptr;
            TKXDibInfoHeader h;
            std::memcpy(&h, G.Dib.data(), 40);
            const int64_t absH = h.biHeight < 0 ? -int64_t(h.biHeight) : int64_t(h.biHeight);
            const int64_t absF = G.Format.biHeight < 0 ? -int64_t(G.Format.biHeight) : int64_t(G.Format.biHeight);
            if (h.biSize != 40 || h.biWidth != G.Format.biWidth || absH != absF || h.biBitCount != 24 ||
                h.biCompression != BI_RGB || int64_t(G.Dib.size()) < 40 + KXDibRowLen(h.biWidth, 24) * absH)
                return nullptr;
        } else {
            // An uncompressed frame holds all its rows.
            if (int64_t(ref.Size) < G.ImageBytes)
                return nullptr;
            const size_t table = static_cast<size_t>(G.TableEntries) * 4 +
                                 (G.Format.biCompression == BI_BITFIELDS ? 12 : 0);
            const size_t prefix = 40 + table;
            G.Dib.resize(prefix + static_cast<size_t>(G.ImageBytes));
            // The chunk header lands inside the prefix, which is filled afterwards.
            if (!ReadFrameChunk(G, ref, G.Dib, prefix - 8, G.ImageBytes))
                return nullptr;
            TKXDibInfoHeader h = G.Format;
            h.biSize = 40;
            h.biSizeImage = static_cast<uint32_t>(G.ImageBytes);
            h.biClrUsed = static_cast<uint32_t>(G.TableEntries);
            std::memcpy(G.Dib.data(), &h, 40);
            if (G.TableEntries > 0)
                std::memcpy(G.Dib.data() + 40, G.Table.data(), static_cast<size_t>(G.TableEntries) * 4);
            if (G.Format.biCompression == BI_BITFIELDS)
                std::memcpy(G.Dib.data() + 40, s.Format.data() + 40, 12);
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const std::exception&) {
        return nullptr;
    }
    G.Last = index;
    G.LastPalVersion = G.PalVersion;
    if (Size)
        *Size = static_cast<int64_t>(G.Dib.size());
    return G.Dib.data();
}

// ---------------------------------------------------------------------------
// Writing

bool WriteOut(TAVIFile& F, const void* Data, int64_t Count)
{
    if (F.W.Failed)
        return false;
    try {
        if (Count > 0 && F.S->Write(Data, Count) != Count)
            F.W.Failed = true;
    } catch (const std::exception&) {
        F.W.Failed = true;
    }
    return !F.W.Failed;
}

// The headers up to the movi list's code, for a movi list ending at MoviEnd and a file
// ending at FileEnd (both from the file's start).
std::vector<uint8_t> BuildHeaders(const TWriteState& W, int64_t MoviEnd, int64_t FileEnd)
{
    const uint32_t strfSize = static_cast<uint32_t>(W.Strf.size());
    const uint32_t strfPad = strfSize & 1;
    const uint32_t strlSize = 4 + (8 + 56) + (8 + strfSize + strfPad);
    const uint32_t audioFormatSize = static_cast<uint32_t>(W.AudioFormat.size());
    const uint32_t audioStrlSize = W.HasAudio ? 4 + (8 + 56) + (8 + audioFormatSize) : 0;
    const uint32_t hdrlSize = 4 + (8 + 56) + (8 + strlSize) + (W.HasAudio ? 8 + audioStrlSize : 0);
    std::vector<uint8_t> h(12 + 8 + hdrlSize + 12, 0);
    const int64_t headerBytes = static_cast<int64_t>(h.size());
    MoviEnd = std::max(MoviEnd, headerBytes);
    FileEnd = std::max(FileEnd, MoviEnd);
    uint8_t* p = h.data();
    TKXDibInfoHeader fmt;
    std::memcpy(&fmt, W.Strf.data(), 40);
    const uint32_t width = static_cast<uint32_t>(fmt.biWidth);
    const uint32_t height = static_cast<uint32_t>(fmt.biHeight < 0 ? -int64_t(fmt.biHeight) : fmt.biHeight);
    const double perSecond = W.Info.dwScale ? double(W.Info.dwRate) / W.Info.dwScale : 0;
    const double seconds = perSecond > 0 ? W.Frames / perSecond : 0;
    // A chunk's or a list's header, the position moved past it.
    const auto chunk = [&p](FOURCC Id, uint32_t Size) {
        Put32(p, Id);
        Put32(p + 4, Size);
        p += 8;
    };
    const auto list = [&](FOURCC Outer, uint32_t Size, FOURCC Kind) {
        chunk(Outer, Size);
        Put32(p, Kind);
        p += 4;
    };
    list(kRIFF, static_cast<uint32_t>(FileEnd - 8), kAVI);
    list(kLIST, hdrlSize, kHdrl);
    chunk(kAvih, 56);
    Put32(p, perSecond > 0 ? static_cast<uint32_t>(std::min(1e6 / perSecond, 4e9)) : 0);
    Put32(p + 4, seconds > 0 ? static_cast<uint32_t>(std::min(W.DataBytes / seconds, 4e9)) : 0);
    Put32(p + 12, kAVIF_HASINDEX);
    Put32(p + 16, static_cast<uint32_t>(W.Frames));
    Put32(p + 24, W.HasAudio ? 2 : 1);  // streams
    Put32(p + 28, std::max(W.MaxChunk, W.AudioMaxChunk));
    Put32(p + 32, width);
    Put32(p + 36, height);
    p += 56;
    list(kLIST, strlSize, kStrl);
    chunk(kStrh, 56);
    Put32(p, streamtypeVIDEO);
    Put32(p + 4, W.Codec);
    Put32(p + 20, W.Info.dwScale);
    Put32(p + 24, W.Info.dwRate);
    Put32(p + 32, static_cast<uint32_t>(W.Frames));
    Put32(p + 36, W.MaxChunk);
    Put32(p + 40, 0xFFFFFFFFu);  // the codec's default quality
    Put16(p + 52, width);
    Put16(p + 54, height);
    p += 56;
    chunk(kStrf, strfSize);
    std::memcpy(p, W.Strf.data(), strfSize);
    p += strfSize + strfPad;
    if (W.HasAudio) {
        list(kLIST, audioStrlSize, kStrl);
        chunk(kStrh, 56);
        Put32(p, streamtypeAUDIO);
        Put32(p + 20, W.AudioInfo.dwScale);
        Put32(p + 24, W.AudioInfo.dwRate);
        Put32(p + 32, static_cast<uint32_t>(std::min<int64_t>(W.AudioBlocks, UINT32_MAX)));
        Put32(p + 36, W.AudioMaxChunk);
        Put32(p + 40, 0xFFFFFFFFu);
        Put32(p + 44, W.AudioInfo.dwSampleSize);
        p += 56;
        chunk(kStrf, audioFormatSize);
        std::memcpy(p, W.AudioFormat.data(), audioFormatSize);
        p += audioFormatSize;
    }
    list(kLIST, static_cast<uint32_t>(MoviEnd - headerBytes + 4), kMovi);
    return h;
}

// The stream format in the file for the frames' format: the same for "DIB ", the codec's
// code and 24 bits for the others.
std::vector<uint8_t> FileFormat(const TWriteState& W)
{
    if (W.Codec == KXFOURCC_DIB || W.Precompressed)
        return W.InFormat;
    std::vector<uint8_t> f(40);
    TKXDibInfoHeader h;
    std::memcpy(&h, W.InFormat.data(), 40);
    h.biSize = 40;
    h.biBitCount = 24;
    h.biCompression = W.Codec;
    h.biSizeImage = static_cast<uint32_t>(KXDibRowLen(h.biWidth, 24) * std::abs(h.biHeight));
    h.biClrUsed = 0;
    h.biClrImportant = 0;
    std::memcpy(f.data(), &h, 40);
    return f;
}

bool StartWriting(TAVIFile& F)
{
    TWriteState& w = F.W;
    if (w.HeaderWritten)
        return true;
    if (w.InFormat.empty()) {
        // No format set: 24-bit frames of the stream's rectangle.
        TKXDibInfoHeader h;
        h.biWidth = w.Info.rcFrameRight - w.Info.rcFrameLeft;
        h.biHeight = w.Info.rcFrameBottom - w.Info.rcFrameTop;
        h.biBitCount = 24;
        if (h.biWidth < 1 || h.biHeight < 1) {
            w.Failed = true;
            return false;
        }
        w.InFormat.resize(40);
        std::memcpy(w.InFormat.data(), &h, 40);
    }
    w.Strf = FileFormat(w);
    TKXDibInfoHeader in;
    std::memcpy(&in, w.InFormat.data(), 40);
    if (in.biBitCount == 8)
        w.FilePal.assign(w.InFormat.begin() + 40, w.InFormat.end());
    w.PalPending = false;
    const std::vector<uint8_t> h = BuildHeaders(w, 0, 0);
    try {
        F.S->Seek(F.Base, soBeginning);
    } catch (const std::exception&) {
        w.Failed = true;
        return false;
    }
    if (!WriteOut(F, h.data(), static_cast<int64_t>(h.size())))
        return false;
    w.MoviData = static_cast<int64_t>(h.size());
    w.End = w.MoviData;
    w.HeaderWritten = true;
    return true;
}

// One chunk at the end of the movi list, counted in the index; fails the file when it
// would take the RIFF form past its limit.
bool WriteChunk(TAVIFile& F, FOURCC Id, uint32_t Flags, const uint8_t* Data, uint32_t Size, int ExtraIndexEntries)
{
    TWriteState& w = F.W;
    const int64_t pad = Size & 1;
    const int64_t after = w.End + 8 + Size + pad;
    const int64_t withIndex = after + 8 + int64_t(w.Index.size() + 1 + ExtraIndexEntries) * 16;
    if (withIndex > gAVIMaxRiffBytes.load()) {
        w.Failed = w.PastLimit = true;
        return false;
    }
    uint8_t h[8];
    Put32(h, Id);
    Put32(h + 4, Size);
    const uint8_t zero = 0;
    if (!WriteOut(F, h, 8) || !WriteOut(F, Data, Size) || (pad && !WriteOut(F, &zero, 1)))
        return false;
    w.Index.push_back({Id, Flags, static_cast<uint32_t>(w.End - (w.MoviData - 4)), Size});
    w.End = after;
    return true;
}

HRESULT FinishWriting(TAVIFile& F)
{
    TWriteState& w = F.W;
    if (w.Failed || !StartWriting(F))
        return AVIERR_FILEWRITE;
    std::vector<uint8_t> idx(8 + w.Index.size() * 16);
    Put32(idx.data(), kIdx1);
    Put32(idx.data() + 4, static_cast<uint32_t>(w.Index.size() * 16));
    for (size_t i = 0; i < w.Index.size(); ++i) {
        uint8_t* e = idx.data() + 8 + i * 16;
        Put32(e, w.Index[i].Id);
        Put32(e + 4, w.Index[i].Flags);
        Put32(e + 8, w.Index[i].Offset);
        Put32(e + 12, w.Index[i].Size);
    }
    if (w.End + int64_t(idx.size()) > gAVIMaxRiffBytes.load())
        return w.Failed = w.PastLimit = true, AVIERR_FILEWRITE;
    if (!WriteOut(F, idx.data(), static_cast<int64_t>(idx.size())))
        return AVIERR_FILEWRITE;
    const int64_t moviEnd = w.End;
    w.End += static_cast<int64_t>(idx.size());
    // The headers again with the final counts.
    const std::vector<uint8_t> h = BuildHeaders(w, moviEnd, w.End);
    try {
        F.S->Seek(F.Base, soBeginning);
    } catch (const std::exception&) {
        return w.Failed = true, AVIERR_FILEWRITE;
    }
    if (!WriteOut(F, h.data(), static_cast<int64_t>(h.size())))
        return AVIERR_FILEWRITE;
    try {
        F.S->Seek(F.Base + w.End, soBeginning);
    } catch (const std::exception&) {
    }
    return AVIERR_OK;
}

bool SameFrameShape(const std::vector<uint8_t>& A, const std::vector<uint8_t>& B)
{
    TKXDibInfoHeader a, b;
    std::memcpy(&a, A.data(), 40);
    std::memcpy(&b, B.data(), 40);
    return a.biWidth == b.biWidth && a.biHeight == b.biHeight && a.biBitCount == b.biBitCount;
}

// The PCM format of the audio stream, before the first chunk.
HRESULT SetAudioFormat(TWriteState& W, const uint8_t* F, int32_t Size)
{
    if (Size < 16 || W.HeaderWritten)
        return W.Failed = true, AVIERR_BADFORMAT;
    const uint32_t tag = LE16(F), channels = LE16(F + 2), rate = LE32(F + 4), bytes = LE32(F + 8);
    const uint32_t align = LE16(F + 12), bits = LE16(F + 14);
    if (tag != 1 || channels < 1 || channels > 8 || (bits != 8 && bits != 16) || rate < 1000 || rate > 384000 ||
        align != channels * bits / 8 || bytes != rate * align || W.AudioInfo.dwScale != align ||
        W.AudioInfo.dwRate != bytes)
        return W.Failed = true, AVIERR_BADFORMAT;
    W.AudioFormat.assign(F, F + 16);
    W.AudioInfo.dwSampleSize = align;
    return AVIERR_OK;
}

// The format of frames that come compressed: their codec's header and what follows it.
HRESULT SetCompressedFormat(TWriteState& W, const uint8_t* F, int32_t Size)
{
    TKXDibInfoHeader h;
    std::memcpy(&h, F, 40);
    if (W.HeaderWritten || h.biSize < 40 || int64_t(h.biSize) > Size || Size > 65536 || h.biWidth < 1 ||
        h.biWidth > kMaxDimension || h.biHeight < 1 || h.biHeight > kMaxDimension)
        return W.Failed = true, AVIERR_BADFORMAT;
    W.Precompressed = true;
    W.Codec = h.biCompression;
    W.InFormat.assign(F, F + Size);
    return AVIERR_OK;
}

// A chunk written as it is: Samples blocks of audio, or one frame its codec compressed
// (an empty one repeats the frame before it).
HRESULT WriteAsIs(TAVIFile& F, bool Video, int32_t Samples, const uint8_t* Data, int32_t Size, uint32_t Flags)
{
    TWriteState& w = F.W;
    if (w.Failed)
        return AVIERR_FILEWRITE;
    if (Video ? Samples != 1 || Size > 0x7FFFFFF0
              : w.AudioFormat.empty() || int64_t(Samples) * w.AudioInfo.dwSampleSize != Size)
        return w.Failed = true, AVIERR_BADSIZE;
    if (!StartWriting(F))
        return AVIERR_FILEWRITE;
    const uint32_t size = static_cast<uint32_t>(Size);
    const FOURCC id = Video ? StreamChunkId(0, kKindDC) : StreamChunkId(1, kKindWB);
    if (!WriteChunk(F, id, Video ? Flags & AVIIF_KEYFRAME : AVIIF_KEYFRAME, Data, size, 0))
        return AVIERR_FILEWRITE;
    w.DataBytes += Size;
    if (Video) {
        w.MaxChunk = std::max(w.MaxChunk, size);
        ++w.Frames;
    } else {
        w.AudioMaxChunk = std::max(w.AudioMaxChunk, size);
        w.AudioBlocks += Samples;
    }
    return AVIERR_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// The calls

FOURCC mmioFOURCC(const std::string& Text)
{
    char c[4] = {' ', ' ', ' ', ' '};
    for (size_t i = 0; i < 4 && i < Text.size(); ++i)
        c[i] = Text[i];
    return KXMakeFOURCC(c[0], c[1], c[2], c[3]);
}

std::string FOURCCToString(FOURCC Code)
{
    std::string s;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((Code >> (8 * i)) & 0xFF);
        if (c == 0)
            break;
        s.push_back(c);
    }
    return s;
}

void AVIFileInit() { ++gInitCount; }

void AVIFileExit()
{
    if (gInitCount > 0)
        --gInitCount;
}

HRESULT AVIFileOpen(PAVIFILE* File, const std::string& FileName, uint32_t Mode)
{
    if (!File)
        return AVIERR_BADPARAM;
    *File = nullptr;
    std::unique_ptr<TFileStream> s;
    try {
        s = std::make_unique<TFileStream>(FileName, (Mode & OF_CREATE) ? fmCreateExclusive : fmOpenRead);
    } catch (const std::exception&) {
        return AVIERR_FILEOPEN;
    }
    const HRESULT r = AVIFileOpenStream(File, s.get(), Mode);
    if (r == AVIERR_OK)
        (*File)->Own = std::move(s);
    return r;
}

HRESULT AVIFileOpenStream(PAVIFILE* File, TStream* Stream, uint32_t Mode)
{
    if (!File || !Stream)
        return AVIERR_BADPARAM;
    *File = nullptr;
    try {
        auto f = std::make_unique<TAVIFile>();
        f->S = Stream;
        f->Base = Stream->GetPosition();
        f->Writing = (Mode & (OF_CREATE | OF_WRITE)) != 0;
        if (!f->Writing) {
            const HRESULT r = ParseFile(*f);
            if (r != AVIERR_OK)
                return r;
        }
        *File = f.release();
        return AVIERR_OK;
    } catch (const std::bad_alloc&) {
        return AVIERR_MEMORY;
    } catch (const std::exception&) {
        return AVIERR_FILEREAD;
    }
}

bool AVIFilePastLimit(PAVIFILE File) { return File && File->W.PastLimit; }

int64_t AVIUncompressedBytes(int Width, int Height, int BitCount, int64_t Frames)
{
    // RIFF, hdrl with avih, strl with strh and strf (the table of 8-bit frames), movi, idx1.
    const int64_t table = BitCount <= 8 ? 4 * (int64_t(1) << BitCount) : 0;
    const int64_t headers = 12 + 12 + (8 + 56) + 12 + (8 + 56) + (8 + 40 + table) + 12 + 8;
    const int64_t image = KXDibRowLen(Width, BitCount) * int64_t(Height);
    return headers + Frames * (8 + image + (image & 1) + 16);
}

std::string AVISizeText(int64_t Bytes)
{
    static const char* const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    double v = static_cast<double>(Bytes);
    int u = 0;
    while (v >= 1024 && u < 4) {
        v /= 1024;
        ++u;
    }
    char text[32];
    if (u == 0 || v == static_cast<double>(static_cast<int64_t>(v)))
        std::snprintf(text, sizeof text, "%lld %s", static_cast<long long>(v), units[u]);
    else
        std::snprintf(text, sizeof text, "%.2f %s", v, units[u]);
    return text;
}

HRESULT AVIFileRelease(PAVIFILE File)
{
    if (!File)
        return AVIERR_BADHANDLE;
    HRESULT r = AVIERR_OK;
    if (File->Writing) {
        try {
            r = FinishWriting(*File);
        } catch (const std::exception&) {
            r = AVIERR_FILEWRITE;
        }
    }
    delete File;
    return r;
}

HRESULT AVIFileGetStream(PAVIFILE File, PAVISTREAM* Stream, FOURCC Type, int32_t Index)
{
    if (!File || !Stream)
        return AVIERR_BADPARAM;
    *Stream = nullptr;
    for (auto& s : File->Streams) {
        if (Type != 0 && s->Info.fccType != Type)
            continue;
        if (Index-- == 0) {
            *Stream = s.get();
            return AVIERR_OK;
        }
    }
    return AVIERR_NODATA;
}

HRESULT AVIFileCreateStream(PAVIFILE File, PAVISTREAM* Stream, const TAVIStreamInfo* Info)
{
    if (!File || !Stream || !Info)
        return AVIERR_BADPARAM;
    *Stream = nullptr;
    if (!File->Writing)
        return AVIERR_READONLY;
    if (Info->dwRate == 0 || Info->dwScale == 0)
        return AVIERR_UNSUPPORTED;
    auto s = std::make_unique<TAVIStream>();
    s->File = File;
    s->Info = *Info;
    if (Info->fccType == streamtypeVIDEO && File->Streams.empty()) {
        s->Video = true;
        File->W.Info = *Info;
    } else if (Info->fccType == streamtypeAUDIO && File->Streams.size() == 1 && !File->W.HeaderWritten) {
        // One audio stream after the video, made before the first frame.
        s->Number = 1;
        File->W.HasAudio = true;
        File->W.AudioInfo = *Info;
    } else {
        return AVIERR_UNSUPPORTED;
    }
    *Stream = s.get();
    File->Streams.push_back(std::move(s));
    return AVIERR_OK;
}

uint32_t AVIStreamRelease(PAVISTREAM) { return 0; }

HRESULT AVIStreamInfo(PAVISTREAM Stream, TAVIStreamInfo* Info)
{
    if (!Stream || !Info)
        return AVIERR_BADPARAM;
    *Info = Stream->Info;
    return AVIERR_OK;
}

int32_t AVIStreamLength(PAVISTREAM Stream)
{
    return Stream ? static_cast<int32_t>(Stream->Frames.size()) : -1;
}

HRESULT AVIStreamReadFormat(PAVISTREAM Stream, int32_t, void* Format, int32_t* FormatSize)
{
    if (!Stream || !FormatSize)
        return AVIERR_BADPARAM;
    const int32_t size = static_cast<int32_t>(Stream->Format.size());
    if (Format) {
        const int32_t n = std::clamp(*FormatSize, 0, size);
        std::memcpy(Format, Stream->Format.data(), static_cast<size_t>(n));
    }
    *FormatSize = size;
    return AVIERR_OK;
}

PGETFRAME AVIStreamGetFrameOpen(PAVISTREAM Stream, const TKXDibInfoHeader* Wanted)
{
    if (!Stream || Wanted || !Stream->Video || Stream->File->Writing || !VideoFormatSane(Stream->Format))
        return nullptr;
    try {
        auto g = std::make_unique<TAVIGetFrame>();
        g->Stream = Stream;
        std::memcpy(&g->Format, Stream->Format.data(), 40);
        const TKXDibInfoHeader& h = g->Format;
        const int64_t height = h.biHeight < 0 ? -int64_t(h.biHeight) : int64_t(h.biHeight);
        if (h.biCompression == BI_RGB) {
            if (h.biBitCount != 1 && h.biBitCount != 4 && h.biBitCount != 8 && h.biBitCount != 16 &&
                h.biBitCount != 24 && h.biBitCount != 32)
                return nullptr;
        } else if (h.biCompression == BI_BITFIELDS) {
            // The three masks follow the 40 bytes of the header.
            if ((h.biBitCount != 16 && h.biBitCount != 32) || Stream->Format.size() < 52)
                return nullptr;
        } else if (KXDibYUVLayout(h.biCompression) != TKXYUVLayout::None) {
            // YUV frames go out as they are stored, after the header; the image copy decodes them.
            g->YUV = true;
        } else {
            if (h.biCompression == KXFOURCC_DIB || !FindCodec(h.biCompression, g->Codec) || !g->Codec.Decompress)
                return nullptr;
            g->Decoded = true;
        }
        g->RowLen = KXDibRowLen(h.biWidth, h.biBitCount);
        g->ImageBytes = g->YUV ? KXDibYUVBytes(KXDibYUVLayout(h.biCompression), h.biWidth, height)
                               : g->RowLen * height;
        if (!g->Decoded && !g->YUV && h.biBitCount <= 8) {
            // Frames carry every entry their bit count can name; missing ones are black.
            g->TableEntries = 1 << h.biBitCount;
            g->InitialTable.assign(static_cast<size_t>(g->TableEntries) * 4, 0);
            const int n = TableEntries(h, Stream->Format.size());
            std::memcpy(g->InitialTable.data(), Stream->Format.data() + h.biSize, static_cast<size_t>(n) * 4);
            for (int i = 0; i < g->TableEntries; ++i)
                g->InitialTable[static_cast<size_t>(i) * 4 + 3] = 0;
            g->Table = g->InitialTable;
        }
        return g.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

const void* AVIStreamGetFrame(PGETFRAME GetFrame, int32_t Pos, int64_t* Size)
{
    if (Size)
        *Size = 0;
    if (!GetFrame)
        return nullptr;
    return DecodeFrame(*GetFrame, Pos, Size);
}

HRESULT AVIStreamGetFrameClose(PGETFRAME GetFrame)
{
    delete GetFrame;
    return AVIERR_OK;
}

bool AVISaveOptions(QWidget* Owner, uint32_t, int Streams, PAVISTREAM*, TAVICompressOptions** Options)
{
    if (Streams < 1 || !Options)
        return false;
    for (int i = 0; i < Streams; ++i) {
        if (!Options[i])
            return false;
        TAVICompressOptions o;
        o.fccType = streamtypeVIDEO;
        TAVISaveOptionsHook hook;
        {
            std::lock_guard<std::mutex> g(gHookLock);
            hook = gHook;
        }
        const bool ok = hook ? hook(o) : KXAVIChooseCodec(Owner, o);
        if (!ok)
            return false;
        *Options[i] = o;
    }
    return true;
}

HRESULT AVISaveOptionsFree(int Streams, TAVICompressOptions** Options)
{
    // The records hold nothing of their own.
    for (int i = 0; Options && i < Streams; ++i)
        if (Options[i]) {
            Options[i]->lpFormat = nullptr;
            Options[i]->cbFormat = 0;
            Options[i]->lpParms = nullptr;
            Options[i]->cbParms = 0;
        }
    return AVIERR_OK;
}

HRESULT AVIMakeCompressedStream(PAVISTREAM* Compressed, PAVISTREAM Source, const TAVICompressOptions* Options, void*)
{
    if (!Compressed || !Source || !Options)
        return AVIERR_BADPARAM;
    *Compressed = nullptr;
    TAVIFile& f = *Source->File;
    if (!f.Writing || f.CompressedStream)
        return AVIERR_UNSUPPORTED;
    const FOURCC codec = Options->fccHandler;
    if (codec != KXFOURCC_DIB && !AVICanCompress(codec))
        return AVIERR_NOCOMPRESSOR;
    TAVICodec rec;
    if (codec != KXFOURCC_DIB && !FindCodec(codec, rec))
        return AVIERR_NOCOMPRESSOR;
    f.W.Codec = codec;
    f.W.CodecRec = rec;
    f.W.Quality = Options->dwQuality;
    auto s = std::make_unique<TAVIStream>();
    s->File = &f;
    s->Info = Source->Info;
    s->Info.fccHandler = codec;
    s->Video = true;
    s->Compressed = true;
    *Compressed = s.get();
    f.CompressedStream = std::move(s);
    return AVIERR_OK;
}

HRESULT AVIStreamSetFormat(PAVISTREAM Stream, int32_t, const void* Format, int32_t FormatSize)
{
    if (!Stream || !Format || FormatSize < (Stream->Video ? 40 : 16))
        return AVIERR_BADPARAM;
    TAVIFile& f = *Stream->File;
    if (!f.Writing)
        return AVIERR_READONLY;
    TWriteState& w = f.W;
    if (!Stream->Video)
        return SetAudioFormat(w, static_cast<const uint8_t*>(Format), FormatSize);
    TKXDibInfoHeader h;
    std::memcpy(&h, Format, 40);
    if (h.biCompression != BI_RGB && !Stream->Compressed && !f.CompressedStream)
        return SetCompressedFormat(w, static_cast<const uint8_t*>(Format), FormatSize);
    const int64_t tableBytes = h.biBitCount == 8 ? 256 * 4 : 0;
    if (h.biSize != 40 || h.biWidth < 1 || h.biWidth > kMaxDimension || h.biHeight < 1 ||
        h.biHeight > kMaxDimension || h.biCompression != BI_RGB || (h.biBitCount != 8 && h.biBitCount != 24) ||
        FormatSize < 40 + tableBytes) {
        w.Failed = true;
        return AVIERR_BADFORMAT;
    }
    std::vector<uint8_t> fmt(static_cast<const uint8_t*>(Format),
                             static_cast<const uint8_t*>(Format) + 40 + tableBytes);
    if (tableBytes) {
        TKXDibInfoHeader& fh = *reinterpret_cast<TKXDibInfoHeader*>(fmt.data());
        fh.biClrUsed = 256;
        for (int i = 0; i < 256; ++i)
            fmt[40 + 4 * i + 3] = 0;
    }
    if (w.HeaderWritten) {
        // The frames keep the stream's size and depth; only the table may change.
        if (!SameFrameShape(fmt, w.InFormat)) {
            w.Failed = true;
            return AVIERR_UNSUPPORTED;
        }
        if (tableBytes && w.Codec == KXFOURCC_DIB && !std::equal(fmt.begin() + 40, fmt.end(), w.FilePal.begin()))
            w.PalPending = true;
        else
            w.PalPending = false;
    }
    w.InFormat = std::move(fmt);
    return AVIERR_OK;
}

HRESULT AVIStreamWrite(PAVISTREAM Stream, int32_t, int32_t Samples, const void* Buffer, int32_t BufferSize,
                       uint32_t Flags, int32_t* SamplesWritten, int32_t* BytesWritten)
{
    if (SamplesWritten)
        *SamplesWritten = 0;
    if (BytesWritten)
        *BytesWritten = 0;
    if (!Stream || !Buffer || Samples < 1 || BufferSize < 0)
        return AVIERR_BADPARAM;
    TAVIFile& f = *Stream->File;
    if (!f.Writing)
        return AVIERR_READONLY;
    TWriteState& w = f.W;
    if (!Stream->Video || w.Precompressed) {
        const HRESULT r = WriteAsIs(f, Stream->Video, Samples, static_cast<const uint8_t*>(Buffer), BufferSize, Flags);
        if (r == AVIERR_OK) {
            if (SamplesWritten)
                *SamplesWritten = Samples;
            if (BytesWritten)
                *BytesWritten = BufferSize;
        }
        return r;
    }
    if (Samples != 1)
        return AVIERR_BADPARAM;
    if (w.Failed || w.InFormat.empty())
        return w.Failed = true, AVIERR_FILEWRITE;
    TKXDibInfoHeader in;
    std::memcpy(&in, w.InFormat.data(), 40);
    const int64_t image = KXDibRowLen(in.biWidth, in.biBitCount) * in.biHeight;
    if (BufferSize != image)
        return w.Failed = true, AVIERR_BADSIZE;
    if (!StartWriting(f))
        return AVIERR_FILEWRITE;
    try {
        const bool pal = w.PalPending;
        if (pal) {
            // A full table as a palette change: first entry 0, 256 entries (0), no flags.
            std::vector<uint8_t> pc(4 + 256 * 4, 0);
            for (int i = 0; i < 256; ++i) {
                const uint8_t* c = w.InFormat.data() + 40 + 4 * i;
                pc[4 + 4 * i] = c[2];
                pc[5 + 4 * i] = c[1];
                pc[6 + 4 * i] = c[0];
            }
            if (!WriteChunk(f, StreamChunkId(0, kKindPC), kAVIIF_NOTIME, pc.data(), static_cast<uint32_t>(pc.size()), 1))
                return AVIERR_FILEWRITE;
            w.FilePal.assign(w.InFormat.begin() + 40, w.InFormat.end());
            w.PalPending = false;
        }
        const uint8_t* data = static_cast<const uint8_t*>(Buffer);
        int64_t size = image;
        std::vector<uint8_t> chunk;
        FOURCC kind = kKindDB;
        if (w.Codec != KXFOURCC_DIB) {
            const int colors = in.biBitCount == 8 ? 256 : 0;
            if (!w.CodecRec.Compress ||
                !w.CodecRec.Compress(in, colors ? w.InFormat.data() + 40 : nullptr, colors, data, w.Quality, chunk) ||
                chunk.empty() || chunk.size() > 0x7FFFFFF0u) {
                w.Failed = true;
                return AVIERR_CANTCOMPRESS;
            }
            data = chunk.data();
            size = static_cast<int64_t>(chunk.size());
            kind = kKindDC;
        }
        if (!WriteChunk(f, StreamChunkId(0, kind), Flags | AVIIF_KEYFRAME, data, static_cast<uint32_t>(size), 0))
            return AVIERR_FILEWRITE;
        w.MaxChunk = std::max(w.MaxChunk, static_cast<uint32_t>(size));
        w.DataBytes += size;
        ++w.Frames;
        if (SamplesWritten)
            *SamplesWritten = 1;
        if (BytesWritten)
            *BytesWritten = static_cast<int32_t>(size);
        return AVIERR_OK;
    } catch (const std::bad_alloc&) {
        w.Failed = true;
        return AVIERR_MEMORY;
    }
}

// ---------------------------------------------------------------------------
// Codecs and the hook

void AVIRegisterCodec(const TAVICodec& Codec)
{
    if (Codec.Handler == KXFOURCC_DIB || Codec.Handler == 0)
        return;
    std::lock_guard<std::mutex> g(gCodecLock);
    for (TAVICodec& c : Codecs())
        if (c.Handler == Codec.Handler) {
            c = Codec;
            return;
        }
    Codecs().push_back(Codec);
}

std::vector<TAVICodec> AVICodecList()
{
    std::lock_guard<std::mutex> g(gCodecLock);
    std::vector<TAVICodec> out;
    for (const TAVICodec& c : Codecs())
        if (c.Handler == KXFOURCC_DIB || c.Compress)
            out.push_back(c);
    return out;
}

bool AVICanCompress(FOURCC Handler)
{
    if (Handler == KXFOURCC_DIB)
        return true;
    TAVICodec c;
    return FindCodec(Handler, c) && c.Compress;
}

void AVISetSaveOptionsHook(TAVISaveOptionsHook Hook)
{
    std::lock_guard<std::mutex> g(gHookLock);
    gHook = std::move(Hook);
}

}  // namespace Kxvfw
