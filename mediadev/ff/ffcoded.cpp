// Coded frames read from their own headers: H.264's NAL unit headers, parameter sets, slice
// headers and recovery-point messages (ITU-T H.264, 7.3.1 to 7.3.4 and D.1.8) with the picture
// order counts they make (8.2.1), H.265's NAL unit types, MPEG-1 and MPEG-2's picture
// header (ISO/IEC 13818-2, 6.2.3), MPEG-4 Part 2's frame header (ISO/IEC 14496-2, 6.2.5),
// VP8's frame tag, VP9's uncompressed header, AV1's sequence and frame headers, Theora's
// packet type.
#include "mediadev/ff/ffcoded.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace Kxff {

namespace {

// Picture order counts of type 1 summed without overflow; the extension GCC and clang share.
__extension__ typedef __int128 TWide;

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
    // A signed one (se(v)).
    int32_t SignedGolomb()
    {
        const uint32_t k = Golomb();
        return k & 1 ? int32_t((k >> 1) + 1) : -int32_t(k >> 1);
    }
    // An unsigned one no larger than Max; larger fails.
    uint32_t Golomb(uint32_t Max)
    {
        const uint32_t v = Golomb();
        if (v > Max)
            FFailed = true;
        return FFailed ? 0 : v;
    }
    bool Failed() const { return FFailed; }
    void Fail() { FFailed = true; }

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

constexpr int kH264Sps = 7, kH264Pps = 8;
// The most bytes of a unit's start read: parameter sets and slice headers lie well within.
constexpr size_t kHeaderBytes = 4096;

// A scaling list of Size entries (7.3.2.1.1.1): only passed over.
void SkipScalingList(TBits& B, int Size)
{
    int last = 8, next = 8;
    for (int j = 0; j < Size && !B.Failed(); ++j) {
        if (next != 0) {
            const int32_t delta = B.SignedGolomb();
            if (delta < -128 || delta > 127)
                B.Fail();
            next = (last + delta + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
}

// A VUI's HRD parameters (E.1.2): only passed over.
void SkipHrd(TBits& B)
{
    const uint32_t count = B.Golomb(31) + 1;
    B.Get(4 + 4);
    for (uint32_t i = 0; i < count && !B.Failed(); ++i) {
        B.Golomb();
        B.Golomb();
        B.Get(1);
    }
    B.Get(5 + 5 + 5 + 5);
}

// An MPEG-4 Part 2 user data's DivX version string ("DivX" and a version, "b" or "Build" and
// a build), which says with a "p" after them that the stream's B-frames are packed, as its
// decoder reads it: 1 packed, 0 not, -1 no such string.
int DivxPacked(const uint8_t* Data, size_t Size)
{
    // The user data runs to a zero byte or the next start code.
    size_t end = 0;
    while (end < Size && end < 255 && Data[end] != 0)
        ++end;
    const std::string text(reinterpret_cast<const char*>(Data), end);
    size_t at = 0;
    const auto digits = [&] {
        const size_t from = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            ++at;
        return at > from;
    };
    if (text.compare(0, 4, "DivX") != 0)
        return -1;
    at = 4;
    if (!digits())
        return -1;
    if (text.compare(at, 5, "Build") == 0)
        at += 5;
    else if (text.compare(at, 1, "b") == 0)
        at += 1;
    else
        return -1;
    if (!digits())
        return -1;
    return at < text.size() && text[at] == 'p';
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
    FMpeg4Packed = false;
    FSps.assign(Codec == TKXFfCodec::H264 ? 32 : 0, TSps());
    FPps.assign(Codec == TKXFfCodec::H264 ? 256 : 0, TPps());
    FPocKnown = false;
    if (!Extra)
        return;
    switch (Codec) {
    case TKXFfCodec::H264:  // avcC: configuration version 1, the length size in byte 4
        if (Size >= 7 && Extra[0] == 1) {
            FLengthSize = (Extra[4] & 3) + 1;
            // Its sequence parameter sets, then its picture parameter sets, each with a
            // two-byte length.
            size_t at = 5;
            for (int list = 0; list < 2 && at < Size; ++list) {
                const int count = list == 0 ? Extra[at] & 0x1F : Extra[at];
                ++at;
                for (int k = 0; k < count && Size - at >= 2; ++k) {
                    const size_t len = size_t(Extra[at]) << 8 | Extra[at + 1];
                    at += 2;
                    if (len > Size - at)
                        break;
                    H264Unit(Extra + at, len);
                    at += len;
                }
            }
        } else {
            // Start codes (an AVI's or a transport stream's).
            for (size_t at = NextStart(Extra, Size, 0); at + 3 < Size;) {
                const size_t to = NextStart(Extra, Size, at + 3);
                H264Unit(Extra + at + 3, to - at - 3);
                at = to;
            }
        }
        break;
    case TKXFfCodec::H265:  // hvcC: configuration version 1, the length size in byte 21
        if (Size >= 23 && Extra[0] == 1)
            FLengthSize = (Extra[21] & 3) + 1;
        break;
    case TKXFfCodec::Mpeg4: {  // its layer's header, and user data that says it is packed
        TKXFfCoded ignored;
        Mpeg4Frame(Extra, Size, ignored);
        break;
    }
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

// Decoding may start at an H.264 IDR picture, or at a recovery point whose pictures are whole
// once frame_num reached its count; at an H.265 random-access point (IDR, CRA, BLA). H.264's
// parameter sets are kept as they come, for the slice headers.
void TKXFfCodedReader::ReadNals(const uint8_t* Data, size_t Size, TKXFfCoded& F)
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
        if (type == kH264Sps || type == kH264Pps)
            H264Unit(N, L);
        start = type == kH264Idr;
        if (type >= 1 && type <= 5) {
            H264Slice(N, L, F);
            return false;
        }
        return true;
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
    } else if (recovery >= 0 && F.H264.FrameNum >= 0) {
        // Whole from the reference picture whose frame_num is the count on from its own.
        F.Start = true;
        F.H264.RecoverAt = int32_t((int64_t(F.H264.FrameNum) + std::min<int64_t>(recovery, INT32_MAX)) &
                              ((int64_t(1) << F.H264.FrameNumBits) - 1));
    }
}

// H.264's sequence (7.3.2.1.1) and picture (7.3.2.2) parameter sets: what a slice header
// needs of them. A set that cannot be read is left out.
void TKXFfCodedReader::H264Unit(const uint8_t* Nal, size_t Size)
{
    if (Size < 2)
        return;
    const int type = Nal[0] & 0x1F;
    const std::vector<uint8_t> rbsp = Unescaped(Nal + 1, Size - 1, kHeaderBytes);
    TBits b(rbsp.data(), rbsp.size());
    if (type == kH264Sps) {
        TSps s;
        const uint32_t profile = b.Get(8);
        b.Get(8 + 8);
        const uint32_t id = b.Golomb(31);
        if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 || profile == 83 ||
            profile == 86 || profile == 118 || profile == 128 || profile == 138 || profile == 139 || profile == 134 ||
            profile == 135) {
            const uint32_t chroma = b.Golomb(3);
            if (chroma == 3)
                s.SeparatePlanes = b.Get(1) != 0;
            s.ChromaArrayType = s.SeparatePlanes ? 0 : int(chroma);
            b.Golomb(14);
            b.Golomb(14);
            b.Get(1);
            if (b.Get(1))  // scaling matrices
                for (int i = 0; i < (chroma == 3 ? 12 : 8) && !b.Failed(); ++i)
                    if (b.Get(1))
                        SkipScalingList(b, i < 6 ? 16 : 64);
        }
        s.FrameNumBits = int(b.Golomb(12)) + 4;
        s.PocType = int(b.Golomb(2));
        if (s.PocType == 0) {
            s.PocLsbBits = int(b.Golomb(12)) + 4;
        } else if (s.PocType == 1) {
            s.DeltaAlwaysZero = b.Get(1) != 0;
            s.OffsetNonRef = b.SignedGolomb();
            s.OffsetTopToBottom = b.SignedGolomb();
            const uint32_t cycle = b.Golomb(255);
            for (uint32_t i = 0; i < cycle && !b.Failed(); ++i)
                s.OffsetRef.push_back(b.SignedGolomb());
        }
        b.Golomb();  // max_num_ref_frames
        b.Get(1);
        b.Golomb();
        b.Golomb();
        s.FrameMbsOnly = b.Get(1) != 0;
        if (!s.FrameMbsOnly)
            b.Get(1);
        b.Get(1);
        if (b.Get(1))  // cropping
            for (int i = 0; i < 4; ++i)
                b.Golomb();
        if (b.Get(1)) {  // VUI (E.1.1), for its bitstream restriction
            if (b.Get(1) && b.Get(8) == 255)
                b.Get(16 + 16);
            if (b.Get(1))
                b.Get(1);
            if (b.Get(1)) {
                b.Get(3 + 1);
                if (b.Get(1))
                    b.Get(8 + 8 + 8);
            }
            if (b.Get(1)) {
                b.Golomb();
                b.Golomb();
            }
            if (b.Get(1)) {
                b.Get(32);
                b.Get(32);
                b.Get(1);
            }
            const bool nal = b.Get(1) != 0;
            if (nal)
                SkipHrd(b);
            const bool vcl = b.Get(1) != 0;
            if (vcl)
                SkipHrd(b);
            if (nal || vcl)
                b.Get(1);
            b.Get(1);
            if (b.Get(1)) {
                b.Get(1);
                for (int i = 0; i < 4; ++i)
                    b.Golomb();
                s.Reorder = int(b.Golomb(16));
                b.Golomb(16);
            }
        }
        if (b.Failed())
            return;
        s.Valid = true;
        FSps[id] = s;
    } else if (type == kH264Pps) {
        TPps p;
        const uint32_t id = b.Golomb(255);
        p.Sps = int(b.Golomb(31));
        b.Get(1);
        p.BottomPresent = b.Get(1) != 0;
        const uint32_t groups = b.Golomb(7) + 1;
        if (groups > 1) {  // slice groups (7.3.2.2)
            const uint32_t map = b.Golomb(6);
            if (map == 0) {
                for (uint32_t i = 0; i < groups; ++i)
                    b.Golomb();
            } else if (map == 2) {
                for (uint32_t i = 0; i + 1 < groups; ++i) {
                    b.Golomb();
                    b.Golomb();
                }
            } else if (map >= 3 && map <= 5) {
                b.Get(1);
                b.Golomb();
            } else if (map == 6) {
                const uint32_t units = b.Golomb(1u << 20) + 1;
                int bits = 0;
                while ((uint32_t(1) << bits) < groups)
                    ++bits;
                for (uint32_t i = 0; i < units && !b.Failed(); ++i)
                    b.Get(bits);
            }
        }
        p.RefL0 = int(b.Golomb(31)) + 1;
        p.RefL1 = int(b.Golomb(31)) + 1;
        p.WeightedPred = b.Get(1) != 0;
        p.WeightedBipred = int(b.Get(2));
        b.SignedGolomb();
        b.SignedGolomb();
        b.SignedGolomb();
        b.Get(1 + 1);
        p.RedundantPresent = b.Get(1) != 0;
        if (b.Failed())
            return;
        p.Valid = true;
        FPps[id] = p;
    }
}

// An H.264 slice header (7.3.3) up to its reference marks: the picture's frame_num, and its
// order count from those of the pictures before (8.2.1). Field pictures, and a picture that
// resets the counts by its marks (memory_management_control_operation 5) or throws the
// frames held back away, leave the counts unknown from there to the next IDR picture.
void TKXFfCodedReader::H264Slice(const uint8_t* Nal, size_t Size, TKXFfCoded& F)
{
    if (Size < 2)
        return;
    const int refIdc = (Nal[0] >> 5) & 3, nalType = Nal[0] & 0x1F;
    const bool idr = nalType == kH264Idr;
    const TPps* ppsOf = nullptr;
    uint32_t frameNum = 0;
    bool field = false, reset = false, dropsHeld = false;
    int64_t lsb = 0, deltaBottom = 0, delta0 = 0, delta1 = 0;
    // The header from the unit's first Max bytes; false when they do not hold it (or it
    // cannot be read).
    const auto read = [&](size_t Max) {
        const std::vector<uint8_t> rbsp = Unescaped(Nal + 1, Size - 1, Max);
        TBits b(rbsp.data(), rbsp.size());
        b.Golomb();
        const uint32_t sliceType = b.Golomb(9) % 5;
        const uint32_t ppsId = b.Golomb(255);
        if (b.Failed() || !FPps[ppsId].Valid || !FSps[size_t(FPps[ppsId].Sps)].Valid)
            return false;
        const TPps& pps = FPps[ppsId];
        const TSps& sps = FSps[size_t(pps.Sps)];
        ppsOf = &pps;
        if (sps.SeparatePlanes)
            b.Get(2);
        frameNum = b.Get(sps.FrameNumBits);
        field = false;
        if (!sps.FrameMbsOnly && (field = b.Get(1) != 0))
            b.Get(1);
        if (idr)
            b.Golomb();
        lsb = deltaBottom = delta0 = delta1 = 0;
        if (sps.PocType == 0) {
            lsb = b.Get(sps.PocLsbBits);
            if (pps.BottomPresent && !field)
                deltaBottom = b.SignedGolomb();
        } else if (sps.PocType == 1 && !sps.DeltaAlwaysZero) {
            delta0 = b.SignedGolomb();
            if (pps.BottomPresent && !field)
                delta1 = b.SignedGolomb();
        }
        if (pps.RedundantPresent)
            b.Golomb();
        const bool bSlice = sliceType == 1, pSlice = sliceType == 0 || sliceType == 3;
        if (bSlice)
            b.Get(1);
        uint32_t l0 = uint32_t(pps.RefL0), l1 = uint32_t(pps.RefL1);
        if ((pSlice || bSlice) && b.Get(1)) {
            l0 = b.Golomb(31) + 1;
            if (bSlice)
                l1 = b.Golomb(31) + 1;
        }
        if (sliceType != 2 && sliceType != 4) {  // reference list changes
            for (int list = 0; list < (bSlice ? 2 : 1) && !b.Failed(); ++list) {
                if (!b.Get(1))
                    continue;
                for (int k = 0;; ++k) {
                    const uint32_t idc = b.Golomb();
                    if (idc == 3 || b.Failed())
                        break;
                    if (idc > 3 || k > 64) {
                        b.Fail();
                        break;
                    }
                    b.Golomb();
                }
            }
        }
        if ((pps.WeightedPred && pSlice) || (pps.WeightedBipred == 1 && bSlice)) {  // 7.3.3.2
            b.Golomb();
            if (sps.ChromaArrayType != 0)
                b.Golomb();
            for (int list = 0; list < (bSlice ? 2 : 1) && !b.Failed(); ++list)
                for (uint32_t i = 0; i < (list == 0 ? l0 : l1) && !b.Failed(); ++i) {
                    if (b.Get(1)) {
                        b.SignedGolomb();
                        b.SignedGolomb();
                    }
                    if (sps.ChromaArrayType != 0 && b.Get(1))
                        for (int k = 0; k < 4; ++k)
                            b.SignedGolomb();
                }
        }
        reset = dropsHeld = false;
        if (refIdc != 0) {  // 7.3.3.3
            if (idr) {
                dropsHeld = b.Get(1) != 0;
                b.Get(1);
            } else if (b.Get(1)) {
                for (int k = 0;; ++k) {
                    const uint32_t op = b.Golomb();
                    if (op == 0 || b.Failed())
                        break;
                    if (op > 6 || k > 64) {
                        b.Fail();
                        break;
                    }
                    if (op == 1 || op == 3)
                        b.Golomb();
                    if (op == 2)
                        b.Golomb();
                    if (op == 3 || op == 6)
                        b.Golomb();
                    if (op == 4)
                        b.Golomb();
                    reset = reset || op == 5;
                }
            }
        }
        return !b.Failed();
    };
    // Most headers lie in their first bytes: more are unescaped only for one that does not.
    constexpr size_t kShortHeader = 192;
    if (!read(kShortHeader) && (Size - 1 <= kShortHeader || !read(kHeaderBytes))) {
        FPocKnown = false;
        return;
    }
    const TPps& pps = *ppsOf;
    const TSps& sps = FSps[size_t(pps.Sps)];
    F.H264.FrameNum = int32_t(frameNum);
    F.H264.FrameNumBits = uint8_t(sps.FrameNumBits);
    F.H264.Reference = refIdc != 0;
    F.H264.Reorder = int8_t(sps.PocType == 2 ? 0 : std::min(sps.Reorder, 127));
    F.H264.Reset = idr;
    if (field || reset || (idr && dropsHeld && FPocKnown) || (!idr && !FPocKnown)) {
        FPocKnown = false;
        return;
    }
    int64_t order = 0;
    if (sps.PocType == 0) {
        if (idr)
            FPrevMsb = FPrevLsb = 0;
        const int64_t max = int64_t(1) << sps.PocLsbBits;
        int64_t msb = FPrevMsb;
        if (lsb < FPrevLsb && FPrevLsb - lsb >= max / 2)
            msb += max;
        else if (lsb > FPrevLsb && lsb - FPrevLsb > max / 2)
            msb -= max;
        order = std::min(msb + lsb, msb + lsb + deltaBottom);
        if (refIdc != 0) {
            FPrevMsb = msb;
            FPrevLsb = lsb;
        }
    } else {
        int64_t offset = 0;
        if (!idr)
            offset = FPrevOffset + (FPrevFrameNum > int64_t(frameNum) ? int64_t(1) << sps.FrameNumBits : 0);
        if (sps.PocType == 1) {
            const int64_t cycle = int64_t(sps.OffsetRef.size());
            int64_t absolute = cycle ? offset + frameNum : 0;
            if (refIdc == 0 && absolute > 0)
                --absolute;
            TWide expected = 0;
            if (absolute > 0) {
                int64_t perCycle = 0;
                for (int32_t o : sps.OffsetRef)
                    perCycle += o;
                expected = TWide((absolute - 1) / cycle) * perCycle;
                for (int64_t i = 0; i <= (absolute - 1) % cycle; ++i)
                    expected += sps.OffsetRef[size_t(i)];
            }
            if (refIdc == 0)
                expected += sps.OffsetNonRef;
            const TWide top = expected + delta0, bottom = top + sps.OffsetTopToBottom + delta1;
            const TWide least = std::min(top, bottom);
            if (least > INT64_MAX / 4 || least < INT64_MIN / 4) {
                FPocKnown = false;
                return;
            }
            order = int64_t(least);
        } else {
            order = idr ? 0 : 2 * (offset + frameNum) - (refIdc == 0 ? 1 : 0);
        }
        FPrevOffset = offset;
        FPrevFrameNum = frameNum;
    }
    FPocKnown = true;
    F.H264.Order = order;
}

// MPEG-4 Part 2: the kind of the packet's first frame and whether it is coded (not the
// placeholder packed B-frames leave), and what follows it in the packet (a packed B-frame).
// A video object layer's header before it gives the width of the frames' time field, which
// lies before the coded flag; a DivX version string in user data says whether the stream's
// B-frames are packed.
void TKXFfCodedReader::Mpeg4Frame(const uint8_t* Data, size_t Size, TKXFfCoded& F)
{
    constexpr uint8_t kLayerFirst = 0x20, kLayerLast = 0x2F, kUserData = 0xB2, kVop = 0xB6;
    // The kind of the frame header at I (its start code's), and whether it is coded; 0 when
    // it cannot be read. Without the layer's header the time's width is unknown: taken as
    // coded.
    const auto frame = [&](size_t I, bool& Coded) -> char {
        TBits b(Data + I + 4, Size - (I + 4));
        static const char kinds[] = {'I', 'P', 'B', 'S'};
        const char kind = kinds[b.Get(2)];
        Coded = true;
        if (FMpeg4TimeBits > 0) {
            while (b.Get(1) && !b.Failed()) {
            }  // whole seconds
            b.Get(1);
            b.Get(FMpeg4TimeBits);
            b.Get(1);
            Coded = b.Get(1) != 0;
        }
        return b.Failed() ? 0 : kind;
    };
    for (size_t i = NextStart(Data, Size, 0); i + 3 < Size; i = NextStart(Data, Size, i + 3)) {
        const uint8_t code = Data[i + 3];
        if (code >= kLayerFirst && code <= kLayerLast) {
            TBits b(Data + i + 4, Size - (i + 4));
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
            continue;
        }
        if (code == kUserData) {
            const int packed = DivxPacked(Data + i + 4, Size - (i + 4));
            if (packed >= 0)
                FMpeg4Packed = packed == 1;
            continue;
        }
        if (code != kVop)
            continue;
        F.Kind = frame(i, F.Coded);
        if (F.Kind == 0 || !FMpeg4Packed)
            return;
        // What a decoder of packed frames keeps: from the next start code on (looked for
        // only where the stream is packed: a frame's bytes are many).
        const size_t next = NextStart(Data, Size, i + 4);
        if (next + 3 < Size) {
            if (Data[next + 3] == kVop)
                F.Second = frame(next, F.SecondCoded);
            F.Odd = F.Second == 0;
        }
        return;
    }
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
        // A start: an intra frame that is coded.
        Mpeg4Frame(Data, Size, f);
        f.Start = f.Kind == 'I' && f.Coded;
        f.Bidirectional = f.Kind == 'B' || f.Second == 'B';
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
