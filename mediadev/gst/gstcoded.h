// What the coded frames of a video stream say of themselves, read from their own headers
// rather than from what a container or a seek says of them: whether a decoder may start
// at a frame, a mark of the bytes that make its picture (so that the frame is known again
// wherever a seek hands it on), the kinds of MPEG frames and the order a decoder shows them
// in (what containers that keep no times of the frames shown leave out), and the range of
// values a stream says where GStreamer's decoders do not read it (VP9, AV1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Kxgst {

// What the decoder does with a buffer of MPEG video.
enum class TKXVopKind : uint8_t {
    None,           // no frame in it (headers only, or unreadable)
    NotCoded,       // a placeholder: nothing shown
    Reference,      // an I-, P- or S-frame: shown when the next reference comes
    Bidirectional,  // a B-frame: shown at once
    Several,        // more than one coded frame: no order can be told
};

// The codecs whose frames are read here; Other: only the container's key-frame flag is known.
enum class TKXCodec : uint8_t { Other, Mpeg12, Mpeg4, H264, H265, Vp8, Vp9, Av1, Theora };

// The range of values a stream's own headers say its pictures have.
enum class TKXRange : uint8_t { Unknown, Limited, Full };

// What one coded frame says of itself.
struct TKXCodedFrame {
    TKXVopKind Kind = TKXVopKind::None;  // MPEG video only
    bool Start = false;  // a decoder may start here: nothing decoded before it is needed
    uint64_t Mark = 0;   // a hash of the bytes of its picture (never 0)
    uint32_t Size = 0;   // how many bytes the mark covers
};

// MPEG-4 Part 2's headers as a stream hands them on: a video object layer's header gives the
// width of the frames' time fields, which lie before the flag that tells a placeholder; the
// user data says whether B-frames are packed ("DivX503b1393p").
class TKXMpeg4Vops {
public:
    void ReadHeaders(const uint8_t* Data, size_t Size) { Scan(Data, Size, nullptr); }
    // The kind of the buffer Data (headers in it are read too); Intra, when given, whether
    // its first coded frame is an I-frame.
    TKXVopKind Kind(const uint8_t* Data, size_t Size, bool* Intra = nullptr) { return Scan(Data, Size, Intra); }
    bool Packed() const { return FPacked; }

private:
    TKXVopKind Scan(const uint8_t* Data, size_t Size, bool* Intra);
    void ReadLayer(const uint8_t* Data, size_t Size);
    TKXVopKind ReadVop(const uint8_t* Data, size_t Size, bool& Intra) const;
    void ReadUserData(const uint8_t* Data, size_t Size);

    int FTimeBits = 0;  // 0 until a layer's header is read
    bool FPacked = false;
};

// Reads the frames of one stream, in the order they come (decoding order).
class TKXCodedReader {
public:
    // The stream's codec and the codec data its caps carry (H.264's and H.265's
    // configuration records, MPEG-4's headers, AV1's configuration record).
    void SetStream(TKXCodec Codec, const uint8_t* CodecData, size_t Size);
    TKXCodec Codec() const { return FCodec; }
    // Marks false (a benchmark's yardstick only): frames are marked by their sizes alone,
    // their bytes not hashed.
    void SetMarks(bool Marks) { FMarks = Marks; }
    // The buffer Data; Key: what the container says (used for codecs whose frames do not
    // say it here).
    TKXCodedFrame Read(const uint8_t* Data, size_t Size, bool Key);
    // Whether the stream's user data says its B-frames are packed (MPEG-4 Part 2).
    bool Packed() const { return FVops.Packed(); }
    // The range the stream's headers said last (VP9's key frames, AV1's sequence header).
    TKXRange Range() const { return FRange; }

private:
    void ReadNals(const uint8_t* Data, size_t Size, TKXCodedFrame& F);
    void ReadAv1(const uint8_t* Data, size_t Size, TKXCodedFrame* F);

    TKXCodec FCodec = TKXCodec::Other;
    int FLengthSize = 0;  // H.264/H.265 NAL length prefix; 0: start codes
    TKXMpeg4Vops FVops;
    TKXRange FRange = TKXRange::Unknown;
    bool FAv1Still = false;  // AV1's reduced still-picture header: every frame a key frame
    bool FMarks = true;
};

// The order in which a decoder shows the frames of Kinds (in decoding order): the indexes
// of the frames shown, first shown first. A reference frame is shown when the next one is
// decoded (or at the end); a B-frame at once, once two references came before it.
std::vector<size_t> KXMpeg4ShowOrder(const std::vector<TKXVopKind>& Kinds);

// Packed B-frames (DivX 5's and Xvid's, said in the stream's user data): a chunk of the
// container holds a reference frame with the first B-frame shown before it, the other
// B-frames come one a chunk, and a placeholder closes them. A decoder of such a stream
// (ffmpeg's) decodes one frame a chunk, keeping the last B-frame for the next one, so that
// a stream that ends before the placeholder never shows it. Of Kinds (in decoding order):
// the index of that frame, or Kinds.size() for none.
size_t KXMpeg4KeptAtEnd(const std::vector<TKXVopKind>& Kinds);

// Frame, a container's chunk of a stream of Codec, as the stream's parser splits it into
// coded frames: MPEG-4 Part 2's at each frame header after the first (a packed pair), the
// headers before it going with the first; other codecs' whole.
std::vector<std::vector<uint8_t>> KXSplitFrames(TKXCodec Codec, std::vector<uint8_t>& Frame);

// A 64-bit hash of Size bytes at Data, eight at a time, continuing Hash.
uint64_t KXMarkBytes(uint64_t Hash, const uint8_t* Data, size_t Size);

}  // namespace Kxgst
