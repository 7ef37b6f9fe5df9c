// Coded frames read from their own headers: H.264's NAL unit headers and recovery-point
// messages (ITU-T H.264, 7.3.1 and D.1.8), H.265's NAL unit types, MPEG-1 and MPEG-2's picture
// header (ISO/IEC 13818-2, 6.2.3), MPEG-4 Part 2's frame header (ISO/IEC 14496-2, 6.2.5),
// VP8's frame tag, VP9's uncompressed header, AV1's sequence and frame headers, Theora's
// packet type.
#include "mediadev/ff/ffcoded.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace Kxff {

namespace {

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
    bool Failed() const { return FFailed; }

private:
    const uint8_t* FData;
    size_t FBits, FAt = 0;
    bool FFailed = false;
};

// A NAL unit's payload with the emulation-prevention bytes (the 3 of 00 00 03) taken out,
// at most Max bytes of it.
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
    if (Size < 3 || From >= Size - 2)
        return Size;
    for (const uint8_t* p = Data + From + 2; p < Data + Size;) {
        p = static_cast<const uint8_t*>(std::memchr(p, 1, size_t(Data + Size - p)));
        if (!p)
            break;
        if (p[-1] == 0 && p[-2] == 0)
            return size_t(p - Data - 2);
        ++p;
    }
    return Size;
}

// The offset of the first start code 00 00 01 Code in Data, or Size.
size_t FindCode(const uint8_t* Data, size_t Size, uint8_t Code)
{
    for (size_t i = NextStart(Data, Size, 0); i + 3 < Size; i = NextStart(Data, Size, i + 1))
        if (Data[i + 3] == Code)
            return i;
    return Size;
}

constexpr uint64_t kMarkSeed = 0x6A09E667F3BCC909ull;

// VP9's uncompressed header: whether the frame is a key frame (the first of a superframe,
// which starts with it).
bool Vp9Key(const uint8_t* Data, size_t Size)
{
    TBits b(Data, Size);
    if (b.Get(2) != 2)  // the frame marker
        return false;
    const uint32_t low = b.Get(1);
    const uint32_t profile = (b.Get(1) << 1) | low;
    if (profile == 3)
        b.Get(1);
    if (b.Get(1))  // a frame shown again: no header
        return false;
    if (b.Get(1) != 0)  // not a key frame
        return false;
    b.Get(2);  // shown, error resilient
    return b.Get(24) == 0x498342 && !b.Failed();  // the key frame's sync code
}

// AV1's OBUs in Data (each with its size: the low-overhead format), one at a time.
class TObus {
public:
    TObus(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}
    bool Next(int& Type, const uint8_t*& Payload, size_t& Size)
    {
        if (FAt >= FSize)
            return false;
        const uint8_t h = FData[FAt];
        if (h & 0x80)  // the forbidden bit
            return false;
        Type = (h >> 3) & 15;
        size_t at = FAt + 1 + ((h & 4) ? 1 : 0);  // the extension byte
        if (at > FSize)
            return false;
        size_t size = FSize - at;
        if (h & 2) {  // its size, LEB128
            uint64_t v = 0;
            for (int i = 0;; ++i) {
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

constexpr int kH264Sei = 6, kH264Idr = 5, kSeiRecoveryPoint = 6;

// The recovery frame count of an H.264 recovery-point message in SEI unit Nal (its header
// byte left out); -1 for none.
int64_t RecoveryFrames(const uint8_t* Nal, size_t Size)
{
    const std::vector<uint8_t> rbsp = Unescaped(Nal, Size, size_t(1) << 16);
    size_t at = 0;
    // Messages until the stop bit's byte.
    while (at + 2 <= rbsp.size() && rbsp[at] != 0x80) {
        uint32_t type = 0, size = 0;
        while (at < rbsp.size() && rbsp[at] == 0xFF && type < (1u << 20))
            type += rbsp[at++];
        if (at >= rbsp.size())
            return -1;
        type += rbsp[at++];
        while (at < rbsp.size() && rbsp[at] == 0xFF && size < (1u << 20))
            size += rbsp[at++];
        if (at >= rbsp.size())
            return -1;
        size += rbsp[at++];
        if (size > rbsp.size() - at)
            return -1;
        if (type == kSeiRecoveryPoint) {
            TBits b(rbsp.data() + at, size);
            const uint32_t frames = b.Golomb();
            return b.Failed() ? -1 : int64_t(frames);
        }
        at += size;
    }
    return -1;
}

}  // namespace

uint64_t KXFfMarkBytes(uint64_t Hash, const uint8_t* Data, size_t Size)
{
    constexpr uint64_t kOdd = 0x9E3779B97F4A7C15ull;
    const auto mix = [](uint64_t H, uint64_t W) {
        H = (H ^ W) * kOdd;
        return H ^ (H >> 32);
    };
    // Four lanes of eight bytes at a time, which the processor runs side by side: the
    // counting pass marks every byte of the video.
    uint64_t a = Hash, b = Hash ^ 0x243F6A8885A308D3ull, c = Hash ^ 0x13198A2E03707344ull, d = Hash ^ 0xA4093822299F31D0ull;
    for (; Size >= 32; Data += 32, Size -= 32) {
        uint64_t w[4];
        std::memcpy(w, Data, 32);
        a = mix(a, w[0]);
        b = mix(b, w[1]);
        c = mix(c, w[2]);
        d = mix(d, w[3]);
    }
    uint64_t h = mix(mix(mix(a, b), c), d);
    for (; Size >= 8; Data += 8, Size -= 8) {
        uint64_t w;
        std::memcpy(&w, Data, 8);
        h = mix(h, w);
    }
    if (Size) {
        uint64_t w = 0;
        std::memcpy(&w, Data, Size);
        h = mix(h, w ^ (uint64_t(Size) << 56));
    }
    return h;
}

void TKXFfCodedReader::SetStream(TKXFfCodec Codec, const uint8_t* Extra, size_t Size)
{
    FCodec = Codec;
    FLengthSize = 0;
    FAv1Still = false;
    FMpeg4TimeBits = 0;
    if (!Extra)
        return;
    switch (Codec) {
    case TKXFfCodec::H264:  // avcC: configuration version 1, the length size in byte 4
        if (Size >= 7 && Extra[0] == 1)
            FLengthSize = (Extra[4] & 3) + 1;
        break;
    case TKXFfCodec::H265:  // hvcC: configuration version 1, the length size in byte 21
        if (Size >= 23 && Extra[0] == 1)
            FLengthSize = (Extra[21] & 3) + 1;
        break;
    case TKXFfCodec::Mpeg4:  // its layer's header
        Mpeg4Intra(Extra, Size);
        break;
    case TKXFfCodec::Av1:  // av1C: four bytes, then the configuration OBUs; or OBUs alone
        if (Size > 4 && Extra[0] == 0x81)
            Av1Key(Extra + 4, Size - 4);
        else
            Av1Key(Extra, Size);
        break;
    default:
        break;
    }
}

// Decoding may start at an H.264 IDR picture, or at a recovery point once its frame count
// has passed; at an H.265 random-access point (IDR, CRA, BLA).
void TKXFfCodedReader::ReadNals(const uint8_t* Data, size_t Size, TKXFfCoded& F) const
{
    const bool h264 = FCodec == TKXFfCodec::H264;
    int64_t recovery = -1;
    bool start = false;
    // Each unit in turn until the first slice, whose type tells the picture's (the messages
    // come before it): false then.
    auto nal = [&](const uint8_t* N, size_t L) {
        if (L == 0)
            return true;
        if (!h264) {
            const int type = (N[0] >> 1) & 0x3F;
            start = type >= 16 && type <= 23;
            return type > 31;
        }
        const int type = N[0] & 0x1F;
        if (type == kH264Sei && recovery < 0)
            recovery = RecoveryFrames(N + 1, L - 1);
        start = type == kH264Idr;
        return type < 1 || type > 5;
    };
    if (FLengthSize > 0) {
        size_t at = 0;
        while (Size - at >= size_t(FLengthSize)) {
            size_t len = 0;
            for (int i = 0; i < FLengthSize; ++i)
                len = (len << 8) | Data[at + size_t(i)];
            at += size_t(FLengthSize);
            len = std::min(len, Size - at);
            if (!nal(Data + at, len))
                break;
            at += len;
        }
    } else {
        for (size_t at = NextStart(Data, Size, 0); at + 3 < Size;) {
            const size_t from = at + 3;
            const int type = h264 ? Data[from] & 0x1F : (Data[from] >> 1) & 0x3F;
            // A slice's unit runs to the packet's end for all that is read of it: its end
            // is not looked for.
            const bool slice = h264 ? type >= 1 && type <= 5 : type <= 31;
            const size_t to = slice ? Size : NextStart(Data, Size, from);
            if (!nal(Data + from, to - from))
                break;
            at = to;
        }
    }
    if (start) {
        F.Start = true;
    } else if (recovery >= 0) {
        F.Start = true;
        F.Recovery = uint32_t(std::min<int64_t>(recovery, UINT32_MAX));
    }
}

// MPEG-4 Part 2: a video object layer's header gives the width of the frames' time field,
// which lies before the flag that tells a placeholder (a frame not coded, as packed B-frames
// leave them); the first frame in Data is an intra frame that is coded.
bool TKXFfCodedReader::Mpeg4Intra(const uint8_t* Data, size_t Size)
{
    constexpr uint8_t kLayerFirst = 0x20, kLayerLast = 0x2F, kVop = 0xB6;
    for (size_t i = NextStart(Data, Size, 0); i + 3 < Size; i = NextStart(Data, Size, i + 3)) {
        const uint8_t code = Data[i + 3];
        TBits b(Data + i + 4, Size - (i + 4));
        if (code >= kLayerFirst && code <= kLayerLast) {
            b.Get(1 + 8);  // random access, object type
            uint32_t verid = 1;
            if (b.Get(1)) {  // an object layer identifier
                verid = b.Get(4);
                b.Get(3);
            }
            if (b.Get(4) == 15)  // an extended pixel aspect ratio
                b.Get(16);
            if (b.Get(1)) {  // control parameters
                b.Get(2 + 1);  // chroma format, low delay
                if (b.Get(1))
                    for (int k = 0; k < 79; k += 16)
                        b.Get(std::min(16, 79 - k));  // buffer parameters
            }
            const uint32_t shape = b.Get(2);
            if (shape == 3 && verid != 1)
                b.Get(4);
            b.Get(1);
            const uint32_t resolution = b.Get(16);
            if (b.Failed() || resolution == 0)
                continue;
            // As many bits as resolution - 1 takes, at least one.
            int bits = 0;
            for (uint32_t r = resolution - 1; r; r >>= 1)
                ++bits;
            FMpeg4TimeBits = bits < 1 ? 1 : bits;
        } else if (code == kVop) {
            if (b.Get(2) != 0 || b.Failed())
                return false;
            // Without the layer's header the time's width is unknown: taken as coded.
            if (FMpeg4TimeBits == 0)
                return true;
            while (b.Get(1) && !b.Failed()) {
            }  // whole seconds
            b.Get(1);
            b.Get(FMpeg4TimeBits);
            b.Get(1);
            return b.Get(1) != 0 && !b.Failed();
        }
    }
    return false;
}

// AV1's OBUs: a sequence header says whether every frame is a key frame; the frame header
// whether this one is a key frame that is shown.
bool TKXFfCodedReader::Av1Key(const uint8_t* Data, size_t Size)
{
    TObus obus(Data, Size);
    int type = 0;
    const uint8_t* payload = nullptr;
    size_t size = 0;
    while (obus.Next(type, payload, size)) {
        if (type == kObuSequenceHeader) {
            TBits b(payload, size);
            b.Get(3 + 1);  // profile, still picture
            const bool reduced = b.Get(1) != 0;
            if (!b.Failed())
                FAv1Still = reduced;
        } else if (type == kObuFrameHeader || type == kObuFrame) {
            if (FAv1Still)
                return true;
            TBits b(payload, size);
            const bool existing = b.Get(1) != 0;
            const uint32_t frameType = b.Get(2);
            const bool shown = b.Get(1) != 0;
            return !b.Failed() && !existing && frameType == 0 && shown;
        }
    }
    return false;
}

TKXFfCoded TKXFfCodedReader::Read(const uint8_t* Data, size_t Size, bool Key)
{
    TKXFfCoded f;
    if (!Data)
        Size = 0;
    switch (FCodec) {
    case TKXFfCodec::Other:
        f.Start = Key;
        break;
    case TKXFfCodec::Intra:
        f.Start = true;
        break;
    case TKXFfCodec::Mpeg12: {
        // The picture start code, ten bits of temporal reference, three of the type.
        const size_t at = FindCode(Data, Size, 0x00);
        const int type = at + 5 < Size ? (Data[at + 5] >> 3) & 7 : 0;
        f.Start = type == 1;
        f.Bidirectional = type == 3;
        f.Picture = type >= 1 && type <= 4;
        // The group header: 25 bits of time code, then the closed flag.
        const size_t gop = FindCode(Data, std::min(Size, at), 0xB8);
        if (gop + 7 < at)
            f.Closed = (Data[gop + 7] >> 6) & 1;
        break;
    }
    case TKXFfCodec::Mpeg4:
        f.Start = Mpeg4Intra(Data, Size);
        // Any frame header of the packet's of type B (a packed pair has one).
        for (size_t i = FindCode(Data, Size, 0xB6); i + 4 < Size && !f.Bidirectional;) {
            f.Bidirectional = (Data[i + 4] >> 6) == 2;
            const size_t next = FindCode(Data + i + 4, Size - i - 4, 0xB6);
            i = next < Size - i - 4 ? i + 4 + next : Size;
        }
        break;
    case TKXFfCodec::H264:
    case TKXFfCodec::H265:
        ReadNals(Data, Size, f);
        break;
    case TKXFfCodec::Vp8:  // the frame tag's first bit, 0 for a key frame, and its start code
        f.Start = Size >= 6 && (Data[0] & 1) == 0 && Data[3] == 0x9D && Data[4] == 0x01 && Data[5] == 0x2A;
        break;
    case TKXFfCodec::Vp9:
        f.Start = Vp9Key(Data, Size);
        break;
    case TKXFfCodec::Av1:
        f.Start = Av1Key(Data, Size);
        break;
    case TKXFfCodec::Theora:  // a data packet (its first bit 0) of an intra frame (its second)
        f.Start = Size > 0 && (Data[0] & 0xC0) == 0;
        break;
    }
    f.Mark = KXFfMark(Data, Size);
    return f;
}

uint64_t KXFfMark(const uint8_t* Data, size_t Size)
{
    const uint64_t size = Size;
    uint64_t h = Size ? KXFfMarkBytes(kMarkSeed, Data, Size) : kMarkSeed;
    h = KXFfMarkBytes(h, reinterpret_cast<const uint8_t*>(&size), sizeof size);
    return h ? h : 1;
}

}  // namespace Kxff
