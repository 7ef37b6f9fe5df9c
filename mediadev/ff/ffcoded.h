// What a coded frame says of itself, read from its own headers rather than from a
// container's flags: whether a decoder may start there (an H.264 IDR picture or recovery
// point, an H.265 random-access point, the key frames of the other codecs), where it is shown
// among the others (H.264's picture order count, MPEG-4 Part 2's frame kinds), and a mark of
// its bytes by which it is known again wherever a seek hands it on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Kxff {

// The codecs whose frames are read here; Other: the container's key flag is taken.
enum class TKXFfCodec : uint8_t { Other, Intra, Mpeg12, Mpeg4, H264, H265, Vp8, Vp9, Av1, Theora };

// No time, no order count (FFmpeg's AV_NOPTS_VALUE).
constexpr int64_t kKXFfNoTime = INT64_MIN;

// Where an H.264 picture stands, as its slice headers say.
struct TKXFfH264Picture {
    // Its picture order count (kKXFfNoTime unknown), counted anew from an IDR picture (Reset).
    int64_t Order = kKXFfNoTime;
    // A recovery point's frame_num at which its pictures are whole (its own plus its recovery
    // frame count, modulo MaxFrameNum); -1 for none. The picture's own frame_num (-1
    // unknown), its width in bits, and whether it is a reference picture.
    int32_t RecoverAt = -1;
    int32_t FrameNum = -1;
    uint8_t FrameNumBits = 0;
    bool Reference = false;
    bool Reset = false;
    int8_t Reorder = -1;  // the frames its sequence says a decoder holds back at most; -1 unsaid
};

struct TKXFfCoded {
    bool Start = false;     // a decoder may start here
    TKXFfH264Picture H264;
    // MPEG-4 Part 2: the kind of the frame decoded first ('I', 'P', 'B', 'S'; 0 none), whether
    // it is coded (not a placeholder); in a stream that says its B-frames are packed, the
    // kind of a frame after it in the packet (0 none), which its decoder keeps for the next
    // packet, and whether it is coded; Odd: the packet holds after its frame what such a
    // decoder would keep but is no frame.
    char Kind = 0;
    bool Coded = false;
    char Second = 0;
    bool SecondCoded = false;
    bool Odd = false;
    uint64_t Mark = 0;      // of its bytes and size, never 0
    bool Bidirectional = false;  // an MPEG B-frame (or holds one): decoded before it is shown
    // MPEG-1/2: whether it holds a picture, and where a group header comes before it whether
    // the group is closed (its B-frames need nothing before it): 1, 0, -1 for no header.
    bool Picture = false;
    int8_t Closed = -1;
};

class TKXFfCodedReader {
public:
    // The stream's codec and its configuration (H.264's and H.265's records, AV1's).
    void SetStream(TKXFfCodec Codec, const uint8_t* Extra, size_t Size);
    // The coded frame Data; Key: what the container says, for codecs read no further. Frames
    // are read in decoding order: H.264's order counts follow from the frames before.
    TKXFfCoded Read(const uint8_t* Data, size_t Size, bool Key);
    // MPEG-4 Part 2: the stream says its B-frames are packed (a DivX or Xvid frame's user data).
    bool Mpeg4Packed() const { return FMpeg4Packed; }

private:
    // H.264's parameter sets, as far as the slice headers need them.
    struct TSps {
        bool Valid = false;
        bool SeparatePlanes = false;
        int ChromaArrayType = 1;
        int FrameNumBits = 4;
        int PocType = 0;
        int PocLsbBits = 4;
        bool DeltaAlwaysZero = false;
        int32_t OffsetNonRef = 0, OffsetTopToBottom = 0;
        std::vector<int32_t> OffsetRef;
        bool FrameMbsOnly = true;
        int Reorder = -1;  // max_num_reorder_frames; -1 when the sequence does not say
    };
    struct TPps {
        bool Valid = false;
        int Sps = 0;
        bool BottomPresent = false;
        int RefL0 = 1, RefL1 = 1;
        bool WeightedPred = false;
        int WeightedBipred = 0;
        bool RedundantPresent = false;
    };

    void ReadNals(const uint8_t* Data, size_t Size, TKXFfCoded& F);
    void H264Unit(const uint8_t* Nal, size_t Size);
    void H264Slice(const uint8_t* Nal, size_t Size, TKXFfCoded& F);
    bool Av1Key(const uint8_t* Data, size_t Size);
    void Mpeg4Frame(const uint8_t* Data, size_t Size, TKXFfCoded& F);

    TKXFfCodec FCodec = TKXFfCodec::Other;
    int FLengthSize = 0;     // H.264/H.265 NAL length prefix; 0: start codes
    bool FAv1Still = false;  // AV1's reduced still-picture header: every frame a key frame
    int FMpeg4TimeBits = 0;  // MPEG-4 Part 2's time field; 0 until a layer's header is read
    bool FMpeg4Packed = false;
    std::vector<TSps> FSps;  // by id
    std::vector<TPps> FPps;
    // H.264's order count of the frames before (ITU-T H.264, 8.2.1): of the last reference
    // picture, and the frame_num offset and frame_num of the last picture; false until an IDR
    // picture set them.
    bool FPocKnown = false;
    int64_t FPrevMsb = 0, FPrevLsb = 0;
    int64_t FPrevOffset = 0, FPrevFrameNum = 0;
};

// A 64-bit hash of Size bytes at Data, eight at a time, continuing Hash.
uint64_t KXFfMarkBytes(uint64_t Hash, const uint8_t* Data, size_t Size);
// The mark of the packet Data: its bytes and size, never 0.
uint64_t KXFfMark(const uint8_t* Data, size_t Size);

}  // namespace Kxff
