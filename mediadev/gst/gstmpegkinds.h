// The kinds of the frames of MPEG video, read from their headers, and the order a decoder
// shows them in: what containers that keep no times of the frames shown leave out.
// MPEG-4 Part 2 (DivX, Xvid, ffmpeg's mpeg4) as AVI hands it on: frames in the order they
// are decoded, some of them shown later (B-frames come before the frame they are shown
// ahead of), some never (placeholders after a "packed" pair). MPEG-1 and MPEG-2 video as
// program streams hand it on: some frames without a time of their own. Beside them, the
// range of values a VP9 key frame says, which GStreamer's VP9 decoder does not read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Kxgst {

// What the decoder does with a buffer of the stream.
enum class TKXVopKind : uint8_t {
    None,           // no frame in it (headers only, or unreadable)
    NotCoded,       // a placeholder: nothing shown
    Reference,      // an I-, P- or S-frame: shown when the next reference comes
    Bidirectional,  // a B-frame: shown at once
    Several,        // more than one coded frame: no order can be told
};

class TKXMpeg4Vops {
public:
    // The headers in Data (a stream's codec data, or a buffer): a video object layer's
    // header gives the width of the frames' time fields, which lie before the flag that
    // tells a placeholder.
    void ReadHeaders(const uint8_t* Data, size_t Size) { Scan(Data, Size); }
    // The kind of the buffer Data (headers in it are read too).
    TKXVopKind Kind(const uint8_t* Data, size_t Size) { return Scan(Data, Size); }
    // Whether the user data read so far says the B-frames are packed ("DivX503b1393p").
    bool Packed() const { return FPacked; }

private:
    TKXVopKind Scan(const uint8_t* Data, size_t Size);
    void ReadLayer(const uint8_t* Data, size_t Size);
    TKXVopKind ReadVop(const uint8_t* Data, size_t Size) const;
    void ReadUserData(const uint8_t* Data, size_t Size);

    int FTimeBits = 0;  // 0 until a layer's header is read
    bool FPacked = false;
};

// The kind of the MPEG-1 or MPEG-2 picture in Data: Reference (I, P), Bidirectional, or
// None (no picture header in it).
TKXVopKind KXMpeg12Kind(const uint8_t* Data, size_t Size);

// A mark of the MPEG-1 or MPEG-2 picture in Data: a hash of its bytes from its picture
// header to the end, headers before it (sequence, group) left out, as a read that starts
// between them and the picture hands the same picture on without them. 0: no picture.
uint64_t KXMpeg12PictureMark(const uint8_t* Data, size_t Size);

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

// Whether the VP9 frame in Data (a buffer's first, as a superframe holds them) is a key
// frame that says its range of values: true with Full then, for full range (as RGB frames
// have it).
bool KXVp9Range(const uint8_t* Data, size_t Size, bool& Full);

}  // namespace Kxgst
