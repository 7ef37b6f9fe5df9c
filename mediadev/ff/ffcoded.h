// What a coded frame says of itself, read from its own headers rather than from a
// container's flags: whether a decoder may start there (an H.264 IDR picture or recovery
// point, an H.265 random-access point, the key frames of the other codecs), and a mark of its
// bytes by which it is known again wherever a seek hands it on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Kxff {

// The codecs whose frames are read here; Other: the container's key flag is taken.
enum class TKXFfCodec : uint8_t { Other, Intra, Mpeg12, Mpeg4, H264, H265, Vp8, Vp9, Av1, Theora };

struct TKXFfCoded {
    bool Start = false;     // a decoder may start here
    uint32_t Recovery = 0;  // frames decoded from here before the pictures are whole (H.264)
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
    // The coded frame Data; Key: what the container says, for codecs read no further.
    TKXFfCoded Read(const uint8_t* Data, size_t Size, bool Key);

private:
    void ReadNals(const uint8_t* Data, size_t Size, TKXFfCoded& F) const;
    bool Av1Key(const uint8_t* Data, size_t Size);
    bool Mpeg4Intra(const uint8_t* Data, size_t Size);

    TKXFfCodec FCodec = TKXFfCodec::Other;
    int FLengthSize = 0;     // H.264/H.265 NAL length prefix; 0: start codes
    bool FAv1Still = false;  // AV1's reduced still-picture header: every frame a key frame
    int FMpeg4TimeBits = 0;  // MPEG-4 Part 2's time field; 0 until a layer's header is read
};

// A 64-bit hash of Size bytes at Data, eight at a time, continuing Hash.
uint64_t KXFfMarkBytes(uint64_t Hash, const uint8_t* Data, size_t Size);
// The mark of the packet Data: its bytes and size, never 0.
uint64_t KXFfMark(const uint8_t* Data, size_t Size);

}  // namespace Kxff
