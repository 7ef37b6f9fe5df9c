// MPEG video frame kinds: MPEG-4 Part 2's from the video object layer's and each frame's
// header (ISO/IEC 14496-2, 6.2.3 and 6.2.5), MPEG-1 and MPEG-2's from the picture header
// (ISO/IEC 13818-2, 6.2.3); and the order a decoder shows them in. VP9's range from a key
// frame's uncompressed header (its colour configuration).
#include "mediadev/gst/gstmpegkinds.h"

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
    bool Failed() const { return FFailed; }

private:
    const uint8_t* FData;
    size_t FBits, FAt = 0;
    bool FFailed = false;
};

}  // namespace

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

TKXVopKind TKXMpeg4Vops::ReadVop(const uint8_t* Data, size_t Size) const
{
    TBits b(Data, Size);
    const uint32_t type = b.Get(2);
    if (b.Failed())
        return TKXVopKind::None;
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
    return coded ? kind : TKXVopKind::NotCoded;
}

TKXVopKind TKXMpeg4Vops::Scan(const uint8_t* Data, size_t Size)
{
    TKXVopKind found = TKXVopKind::None;
    if (!Data)
        return found;
    for (size_t i = 0; i + 3 < Size; ++i) {
        if (Data[i] != 0 || Data[i + 1] != 0 || Data[i + 2] != 1)
            continue;
        const uint8_t code = Data[i + 3];
        const uint8_t* rest = Data + i + 4;
        const size_t left = Size - (i + 4);
        if (code >= kLayerFirst && code <= kLayerLast) {
            ReadLayer(rest, left);
        } else if (code == kUserData) {
            ReadUserData(rest, left);
        } else if (code == kVop) {
            const TKXVopKind k = ReadVop(rest, left);
            if (k == TKXVopKind::None || k == TKXVopKind::NotCoded) {
                if (found == TKXVopKind::None)
                    found = k;
            } else if (found == TKXVopKind::None || found == TKXVopKind::NotCoded) {
                found = k;
            } else {
                return TKXVopKind::Several;
            }
        }
        i += 2;
    }
    return found;
}

TKXVopKind KXMpeg12Kind(const uint8_t* Data, size_t Size)
{
    if (!Data)
        return TKXVopKind::None;
    // The picture start code, then ten bits of temporal reference and three of the type.
    for (size_t i = 0; i + 5 < Size; ++i) {
        if (Data[i] != 0 || Data[i + 1] != 0 || Data[i + 2] != 1 || Data[i + 3] != 0)
            continue;
        switch ((Data[i + 5] >> 3) & 7) {
        case 1:
        case 2:
            return TKXVopKind::Reference;
        case 3:
            return TKXVopKind::Bidirectional;
        default:
            return TKXVopKind::None;
        }
    }
    return TKXVopKind::None;
}

uint64_t KXMpeg12PictureMark(const uint8_t* Data, size_t Size)
{
    if (!Data)
        return 0;
    for (size_t i = 0; i + 3 < Size; ++i) {
        if (Data[i] != 0 || Data[i + 1] != 0 || Data[i + 2] != 1 || Data[i + 3] != 0)
            continue;
        // FNV-1a over the picture's bytes, then its length.
        uint64_t h = 14695981039346656037ull;
        for (size_t k = i; k < Size; ++k)
            h = (h ^ Data[k]) * 1099511628211ull;
        h = (h ^ uint64_t(Size - i)) * 1099511628211ull;
        return h ? h : 1;
    }
    return 0;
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

bool KXVp9Range(const uint8_t* Data, size_t Size, bool& Full)
{
    if (!Data)
        return false;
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
    Full = full;
    return true;
}

}  // namespace Kxgst
