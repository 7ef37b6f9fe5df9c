// Coded frames read from their own headers: MPEG-4 Part 2's video object layer and frame
// headers (ISO/IEC 14496-2, 6.2.3 and 6.2.5); MPEG-1 and MPEG-2's picture header (ISO/IEC
// 13818-2, 6.2.3); H.264's and H.265's NAL unit headers, H.264's slice headers and
// recovery-point messages (ITU-T H.264, 7.3.3 and D.1.8); VP8's frame tag, VP9's
// uncompressed header (its frame type and colour configuration), AV1's sequence and frame
// headers (its colour configuration and frame type), Theora's packet type; and the order a
// decoder shows MPEG frames in.
#include "mediadev/gst/gstcoded.h"

#include <cstring>

namespace Kxgst {

namespace {

// Start codes' last bytes.
constexpr uint8_t kLayerFirst = 0x20, kLayerLast = 0x2F, kUserData = 0xB2, kVop = 0xB6;

// Bits of Data, first bit first; reading past the end fails, and stays failed.
class TBits {
public:
    TBits(const uint8_t* Data, size_t Size) : FData(Data), FBits(Size * 8) {}
    uint32_t Get(int N)
    {
        uint32_t v = 0;
        for (int i = 0; i < N; ++i) {
            if (FAt >= FBits) {
                FFailed = true;
                return 0;
            }
            v = (v << 1) | ((FData[FAt >> 3] >> (7 - (FAt & 7))) & 1u);
            ++FAt;
        }
        return v;
    }
    void Skip(int N) { Get(N); }
    // An unsigned Exp-Golomb code (H.264's ue(v)); values past 2^31 fail.
    uint32_t Golomb()
    {
        int zeros = 0;
        while (!FFailed && Get(1) == 0)
            if (++zeros > 31) {
                FFailed = true;
                return 0;
            }
        return zeros == 0 ? 0 : (1u << zeros) - 1 + Get(zeros);
    }
    // AV1's uvlc(): as many leading zeros as the value's bits.
    uint32_t Uvlc()
    {
        int zeros = 0;
        while (!FFailed && Get(1) == 0)
            ++zeros;
        if (zeros >= 32)
            return 0;
        return zeros == 0 ? 0 : (1u << zeros) - 1 + Get(zeros);
    }
    bool Failed() const { return FFailed; }

private:
    const uint8_t* FData;
    size_t FBits, FAt = 0;
    bool FFailed = false;
};

// The first Max bytes of a NAL unit's payload with the emulation-prevention bytes (the 3 of
// 00 00 03) taken out: what the bits of its headers are read from.
std::vector<uint8_t> Unescaped(const uint8_t* Data, size_t Size, size_t Max)
{
    std::vector<uint8_t> out;
    out.reserve(std::min(Size, Max));
    int zeros = 0;
    for (size_t i = 0; i < Size && out.size() < Max; ++i) {
        if (zeros >= 2 && Data[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = Data[i] == 0 ? zeros + 1 : 0;
        out.push_back(Data[i]);
    }
    return out;
}

// The offset of the first start code prefix 00 00 01 at or after From in Data, or Size.
size_t NextStart(const uint8_t* Data, size_t Size, size_t From)
{
    for (size_t i = From; i + 2 < Size; ++i)
        if (Data[i] == 0 && Data[i + 1] == 0 && Data[i + 2] == 1)
            return i;
    return Size;
}

// The offset of the first start code 00 00 01 Code at or after From in Data, or Size.
size_t FindCode(const uint8_t* Data, size_t Size, size_t From, uint8_t Code)
{
    for (size_t i = NextStart(Data, Size, From); i + 3 < Size; i = NextStart(Data, Size, i + 1))
        if (Data[i + 3] == Code)
            return i;
    return Size;
}

// A mark from a hash and the bytes it covers: the size mixed in, never 0.
uint64_t Sealed(uint64_t Hash, uint64_t Size)
{
    const uint64_t h = KXMarkBytes(Hash, reinterpret_cast<const uint8_t*>(&Size), sizeof Size);
    return h ? h : 1;
}

constexpr uint64_t kMarkSeed = 0x6A09E667F3BCC909ull;

// VP9's uncompressed header: whether the frame is a key frame, and the range it says.
bool Vp9Key(const uint8_t* Data, size_t Size, TKXRange& Range)
{
    TBits b(Data, Size);
    if (b.Get(2) != 2)  // the frame marker
        return false;
    const uint32_t low = b.Get(1);
    const uint32_t profile = (b.Get(1) << 1) | low;
    if (profile == 3)
        b.Skip(1);
    if (b.Get(1))  // a frame shown again: no header
        return false;
    if (b.Get(1) != 0)  // not a key frame
        return false;
    b.Skip(1 + 1);  // shown, error resilient
    if (b.Get(24) != 0x498342)  // the key frame's sync code
        return false;
    if (profile >= 2)
        b.Skip(1);  // 10 or 12 bits
    constexpr uint32_t kRgb = 7;
    const uint32_t space = b.Get(3);
    const bool full = space == kRgb || b.Get(1) != 0;
    if (b.Failed())
        return false;
    Range = full ? TKXRange::Full : TKXRange::Limited;
    return true;
}

// AV1's OBUs in Data (each with its size: the low-overhead format), one at a time.
class TObus {
public:
    TObus(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}
    // The next OBU: its type and payload; false at the end or on a malformed one.
    bool Next(int& Type, const uint8_t*& Payload, size_t& Size)
    {
        if (FAt >= FSize)
            return false;
        const uint8_t h = FData[FAt];
        if (h & 0x80)  // the forbidden bit
            return false;
        Type = (h >> 3) & 15;
        size_t at = FAt + 1 + ((h & 4) ? 1 : 0);  // the extension byte
        size_t size = FSize - std::min(at, FSize);
        if (h & 2) {  // its size, LEB128
            uint64_t v = 0;
            int i = 0;
            for (;; ++i) {
                if (at >= FSize || i == 8)
                    return false;
                const uint8_t c = FData[at++];
                v |= uint64_t(c & 0x7F) << (7 * i);
                if (!(c & 0x80))
                    break;
            }
            if (v > FSize - at)
                return false;
            size = size_t(v);
        }
        if (at > FSize)
            return false;
        Payload = FData + at;
        Size = size;
        FAt = at + size;
        return true;
    }

private:
    const uint8_t* FData;
    size_t FSize, FAt = 0;
};

constexpr int kObuSequenceHeader = 1, kObuFrameHeader = 3, kObuFrame = 6;

// AV1's sequence header: its colour range, and whether it has the reduced still-picture
// header (ISO/IEC AV1, 5.5). False where it cannot be read.
bool Av1Sequence(const uint8_t* Data, size_t Size, TKXRange& Range, bool& Still)
{
    TBits b(Data, Size);
    const uint32_t profile = b.Get(3);
    b.Skip(1);  // still picture
    const bool reduced = b.Get(1) != 0;
    if (reduced) {
        b.Skip(5);
    } else {
        bool decoderModel = false;
        uint32_t delayBits = 0;
        if (b.Get(1)) {  // timing info
            b.Skip(32 + 32);
            if (b.Get(1))
                b.Uvlc();
            decoderModel = b.Get(1) != 0;
            if (decoderModel) {
                delayBits = b.Get(5) + 1;
                b.Skip(32 + 5 + 5);
            }
        }
        const bool initialDelay = b.Get(1) != 0;
        const uint32_t points = b.Get(5) + 1;
        for (uint32_t i = 0; i < points && !b.Failed(); ++i) {
            b.Skip(12);
            if (b.Get(5) > 7)
                b.Skip(1);
            if (decoderModel && b.Get(1))
                b.Skip(int(2 * delayBits + 1));
            if (initialDelay && b.Get(1))
                b.Skip(4);
        }
    }
    const int widthBits = int(b.Get(4)) + 1, heightBits = int(b.Get(4)) + 1;
    b.Skip(widthBits + heightBits);
    if (!reduced && b.Get(1))  // frame ids
        b.Skip(4 + 3);
    b.Skip(3);  // 128x128 superblocks, filter intra, intra edge filter
    if (!reduced) {
        b.Skip(4);  // inter-intra, masked compound, warped motion, dual filter
        const bool orderHint = b.Get(1) != 0;
        if (orderHint)
            b.Skip(2);
        uint32_t screen = 2;  // chosen frame by frame
        if (!b.Get(1))
            screen = b.Get(1);
        if (screen > 0 && !b.Get(1))
            b.Skip(1);
        if (orderHint)
            b.Skip(3);
    }
    b.Skip(3);  // superres, CDEF, restoration
    const bool high = b.Get(1) != 0;
    if (profile == 2 && high)
        b.Skip(1);
    const bool mono = profile != 1 && b.Get(1) != 0;
    uint32_t primaries = 2, transfer = 2, matrix = 2;
    if (b.Get(1)) {
        primaries = b.Get(8);
        transfer = b.Get(8);
        matrix = b.Get(8);
    }
    // sRGB: full range, said by no bit.
    const bool full = (!mono && primaries == 1 && transfer == 13 && matrix == 0) || b.Get(1) != 0;
    if (b.Failed())
        return false;
    Range = full ? TKXRange::Full : TKXRange::Limited;
    Still = reduced;
    return true;
}

}  // namespace

uint64_t KXMarkBytes(uint64_t Hash, const uint8_t* Data, size_t Size)
{
    constexpr uint64_t kOdd = 0x9E3779B97F4A7C15ull;
    uint64_t h = Hash;
    for (; Size >= 8; Data += 8, Size -= 8) {
        uint64_t w;
        std::memcpy(&w, Data, 8);
        h = (h ^ w) * kOdd;
        h ^= h >> 32;
    }
    if (Size) {
        uint64_t w = 0;
        std::memcpy(&w, Data, Size);
        h = (h ^ w ^ (uint64_t(Size) << 56)) * kOdd;
        h ^= h >> 32;
    }
    return h;
}

void TKXMpeg4Vops::ReadLayer(const uint8_t* Data, size_t Size)
{
    TBits b(Data, Size);
    b.Skip(1 + 8);  // random access, object type
    uint32_t verid = 1;
    if (b.Get(1)) {  // an object layer identifier
        verid = b.Get(4);
        b.Skip(3);
    }
    if (b.Get(4) == 15)  // an extended pixel aspect ratio
        b.Skip(16);
    if (b.Get(1)) {  // control parameters
        b.Skip(2 + 1);  // chroma format, low delay
        if (b.Get(1))
            b.Skip(79);  // buffer parameters
    }
    const uint32_t shape = b.Get(2);
    if (shape == 3 && verid != 1)
        b.Skip(4);
    b.Skip(1);
    const uint32_t resolution = b.Get(16);
    if (b.Failed() || resolution == 0)
        return;
    // As many bits as resolution - 1 takes, at least one.
    int bits = 0;
    for (uint32_t r = resolution - 1; r; r >>= 1)
        ++bits;
    FTimeBits = bits < 1 ? 1 : bits;
}

void TKXMpeg4Vops::ReadUserData(const uint8_t* Data, size_t Size)
{
    // "DivX", a version, "b" or "Build", a build number, and "p" for packed B-frames: the
    // text ends at the next start code.
    size_t i = 0;
    auto text = [&](const char* T) {
        size_t n = 0;
        while (T[n] && i + n < Size && Data[i + n] == uint8_t(T[n]))
            ++n;
        if (T[n])
            return false;
        i += n;
        return true;
    };
    auto number = [&] {
        const size_t from = i;
        while (i < Size && Data[i] >= '0' && Data[i] <= '9')
            ++i;
        return i > from;
    };
    if (!text("DivX") || !number() || !(text("Build") || text("b")) || !number())
        return;
    FPacked = i < Size && Data[i] == 'p';
}

TKXVopKind TKXMpeg4Vops::ReadVop(const uint8_t* Data, size_t Size, bool& Intra) const
{
    TBits b(Data, Size);
    const uint32_t type = b.Get(2);
    if (b.Failed())
        return TKXVopKind::None;
    Intra = type == 0;
    const TKXVopKind kind = type == 2 ? TKXVopKind::Bidirectional : TKXVopKind::Reference;
    // Without the layer's header the time's width is unknown: taken as coded.
    if (FTimeBits == 0)
        return kind;
    while (b.Get(1) && !b.Failed()) {
    }  // whole seconds
    b.Skip(1);
    b.Skip(FTimeBits);
    b.Skip(1);
    const uint32_t coded = b.Get(1);
    if (b.Failed())
        return kind;
    if (!coded)
        Intra = false;
    return coded ? kind : TKXVopKind::NotCoded;
}

TKXVopKind TKXMpeg4Vops::Scan(const uint8_t* Data, size_t Size, bool* Intra)
{
    TKXVopKind found = TKXVopKind::None;
    bool intra = false;
    if (Intra)
        *Intra = false;
    if (!Data)
        return found;
    for (size_t i = NextStart(Data, Size, 0); i + 3 < Size; i = NextStart(Data, Size, i + 3)) {
        const uint8_t code = Data[i + 3];
        const uint8_t* rest = Data + i + 4;
        const size_t left = Size - (i + 4);
        if (code >= kLayerFirst && code <= kLayerLast) {
            ReadLayer(rest, left);
        } else if (code == kUserData) {
            ReadUserData(rest, left);
        } else if (code == kVop) {
            const TKXVopKind k = ReadVop(rest, left, intra);
            if (k == TKXVopKind::None || k == TKXVopKind::NotCoded) {
                if (found == TKXVopKind::None)
                    found = k;
            } else if (found == TKXVopKind::None || found == TKXVopKind::NotCoded) {
                found = k;
                if (Intra)
                    *Intra = intra;
            } else {
                return TKXVopKind::Several;
            }
        }
    }
    return found;
}

void TKXCodedReader::SetStream(TKXCodec Codec, const uint8_t* CodecData, size_t Size)
{
    FCodec = Codec;
    FLengthSize = 0;
    FVops = TKXMpeg4Vops();
    FRange = TKXRange::Unknown;
    FAv1Still = false;
    if (!CodecData)
        return;
    switch (Codec) {
    case TKXCodec::H264:  // avcC: configuration version 1, the length size in byte 4
        if (Size >= 7 && CodecData[0] == 1)
            FLengthSize = (CodecData[4] & 3) + 1;
        break;
    case TKXCodec::H265:  // hvcC: configuration version 1, the length size in byte 21
        if (Size >= 23 && CodecData[0] == 1)
            FLengthSize = (CodecData[21] & 3) + 1;
        break;
    case TKXCodec::Mpeg4:
        FVops.ReadHeaders(CodecData, Size);
        break;
    case TKXCodec::Av1:  // av1C: four bytes, then the configuration OBUs
        if (Size > 4 && CodecData[0] == 0x81)
            ReadAv1(CodecData + 4, Size - 4, nullptr);
        break;
    default:
        break;
    }
}

// H.264's and H.265's NAL units: the mark covers the slices' bytes only (parameter sets and
// messages a parser may add or leave out around them after a seek are no part of the
// picture); decoding may start at an H.264 IDR picture or one of intra slices only, at an
// H.265 random-access point.
void TKXCodedReader::ReadNals(const uint8_t* Data, size_t Size, TKXCodedFrame& F)
{
    const bool h264 = FCodec == TKXCodec::H264;
    uint64_t h = kMarkSeed;
    uint64_t bytes = 0;
    bool idr = false, slices = false, intra = true;
    auto nal = [&](const uint8_t* N, size_t L) {
        while (L > 0 && N[L - 1] == 0)  // trailing zeros belong to no NAL unit
            --L;
        if (L == 0)
            return;
        const int type = h264 ? N[0] & 0x1F : (N[0] >> 1) & 0x3F;
        const bool vcl = h264 ? type >= 1 && type <= 5 : type <= 31;
        if (!vcl)
            return;
        if (FMarks)
            h = KXMarkBytes(h, N, L);
        bytes += L;
        slices = true;
        if (!h264) {
            idr = idr || (type >= 16 && type <= 23);
            intra = false;
            return;
        }
        idr = idr || type == 5;
        // first_mb_in_slice, slice_type: 2 and 7 are I, 4 and 9 SI.
        const std::vector<uint8_t> head = Unescaped(N + 1, L - 1, 16);
        TBits b(head.data(), head.size());
        b.Golomb();
        const uint32_t kind = b.Golomb() % 5;
        intra = intra && !b.Failed() && (kind == 2 || kind == 4);
    };
    if (FLengthSize > 0) {
        size_t at = 0;
        while (at + size_t(FLengthSize) <= Size) {
            size_t len = 0;
            for (int i = 0; i < FLengthSize; ++i)
                len = (len << 8) | Data[at + size_t(i)];
            at += size_t(FLengthSize);
            len = std::min(len, Size - at);
            nal(Data + at, len);
            at += len;
        }
    } else {
        for (size_t at = NextStart(Data, Size, 0); at < Size;) {
            const size_t from = at + 3, to = NextStart(Data, Size, from);
            nal(Data + from, to - from);
            at = to;
        }
    }
    if (!slices) {
        F.Mark = Sealed(FMarks ? KXMarkBytes(kMarkSeed, Data, Size) : kMarkSeed, Size);
        F.Size = uint32_t(std::min<size_t>(Size, UINT32_MAX));
        return;
    }
    F.Mark = Sealed(h, bytes);
    F.Size = uint32_t(std::min<uint64_t>(bytes, UINT32_MAX));
    F.Start = idr || (h264 && intra);
}

// AV1's OBUs: a sequence header's colour range; with F, whether the first frame is a key
// frame that is shown.
void TKXCodedReader::ReadAv1(const uint8_t* Data, size_t Size, TKXCodedFrame* F)
{
    TObus obus(Data, Size);
    int type = 0;
    const uint8_t* payload = nullptr;
    size_t size = 0;
    while (obus.Next(type, payload, size)) {
        if (type == kObuSequenceHeader) {
            TKXRange range = TKXRange::Unknown;
            bool still = false;
            if (Av1Sequence(payload, size, range, still)) {
                FRange = range;
                FAv1Still = still;
            }
        } else if ((type == kObuFrameHeader || type == kObuFrame) && F) {
            TBits b(payload, size);
            if (FAv1Still) {
                F->Start = true;
            } else {
                const bool existing = b.Get(1) != 0;
                const uint32_t frameType = b.Get(2);
                const bool shown = b.Get(1) != 0;
                F->Start = !b.Failed() && !existing && frameType == 0 && shown;
            }
            return;
        }
    }
}

TKXCodedFrame TKXCodedReader::Read(const uint8_t* Data, size_t Size, bool Key)
{
    TKXCodedFrame f;
    f.Kind = TKXVopKind::Reference;
    f.Start = Key;
    if (!Data)
        Size = 0;
    // By default the whole buffer is the picture.
    size_t from = 0;
    switch (FCodec) {
    case TKXCodec::Mpeg12: {
        // The picture start code, then ten bits of temporal reference and three of the type;
        // the mark from the picture header on, as a read that starts between the sequence
        // or group headers and the picture hands the same picture on without them.
        from = FindCode(Data, Size, 0, 0x00);
        f.Kind = TKXVopKind::None;
        f.Start = false;
        if (from + 5 < Size) {
            const int type = (Data[from + 5] >> 3) & 7;
            f.Kind = type == 1 || type == 2 ? TKXVopKind::Reference
                     : type == 3            ? TKXVopKind::Bidirectional
                                            : TKXVopKind::None;
            f.Start = type == 1;
        }
        if (from >= Size)
            from = 0;
        break;
    }
    case TKXCodec::Mpeg4: {
        bool intra = false;
        f.Kind = FVops.Kind(Data, Size, &intra);
        f.Start = intra;
        from = FindCode(Data, Size, 0, kVop);
        if (from >= Size)
            from = 0;
        break;
    }
    case TKXCodec::H264:
    case TKXCodec::H265:
        ReadNals(Data, Size, f);
        return f;
    case TKXCodec::Vp8:  // the frame tag's first bit, 0 for a key frame, and its start code
        f.Start = Size >= 6 && (Data[0] & 1) == 0 && Data[3] == 0x9D && Data[4] == 0x01 && Data[5] == 0x2A;
        break;
    case TKXCodec::Vp9: {
        TKXRange range = TKXRange::Unknown;
        f.Start = Vp9Key(Data, Size, range);
        if (f.Start)
            FRange = range;
        break;
    }
    case TKXCodec::Av1:
        f.Start = false;
        ReadAv1(Data, Size, &f);
        break;
    case TKXCodec::Theora:  // a data packet (its first bit 0) of an intra frame (its second)
        f.Start = Size > 0 && (Data[0] & 0xC0) == 0;
        break;
    case TKXCodec::Other:
        break;
    }
    f.Mark = Sealed(FMarks ? KXMarkBytes(kMarkSeed, Data + from, Size - from) : kMarkSeed, Size - from);
    f.Size = uint32_t(std::min<size_t>(Size - from, UINT32_MAX));
    return f;
}

std::vector<std::vector<uint8_t>> KXSplitFrames(TKXCodec Codec, std::vector<uint8_t>& Frame)
{
    std::vector<std::vector<uint8_t>> pieces;
    size_t from = 0;
    if (Codec == TKXCodec::Mpeg4) {
        const size_t first = FindCode(Frame.data(), Frame.size(), 0, kVop);
        for (size_t at = first; at < Frame.size();) {
            const size_t next = FindCode(Frame.data(), Frame.size(), at + 4, kVop);
            if (next >= Frame.size())
                break;
            pieces.emplace_back(Frame.begin() + std::ptrdiff_t(from), Frame.begin() + std::ptrdiff_t(next));
            from = at = next;
        }
    }
    if (from == 0)
        pieces.push_back(std::move(Frame));
    else
        pieces.emplace_back(Frame.begin() + std::ptrdiff_t(from), Frame.end());
    return pieces;
}

std::vector<size_t> KXMpeg4ShowOrder(const std::vector<TKXVopKind>& Kinds)
{
    std::vector<size_t> order;
    order.reserve(Kinds.size());
    bool pending = false;
    size_t held = 0;
    int references = 0;
    for (size_t i = 0; i < Kinds.size(); ++i) {
        switch (Kinds[i]) {
        case TKXVopKind::Reference:
            if (pending)
                order.push_back(held);
            held = i;
            pending = true;
            if (references < 2)
                ++references;
            break;
        case TKXVopKind::Bidirectional:
            if (references == 2)
                order.push_back(i);
            break;
        default:
            break;
        }
    }
    if (pending)
        order.push_back(held);
    return order;
}

size_t KXMpeg4KeptAtEnd(const std::vector<TKXVopKind>& Kinds)
{
    for (size_t i = Kinds.size(); i-- > 0;) {
        if (Kinds[i] == TKXVopKind::NotCoded || Kinds[i] == TKXVopKind::Reference)
            break;
        if (Kinds[i] == TKXVopKind::Bidirectional)
            return i;
    }
    return Kinds.size();
}

}  // namespace Kxgst
