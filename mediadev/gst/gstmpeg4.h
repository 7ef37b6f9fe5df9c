// MPEG-4 Part 2 video (DivX, Xvid, ffmpeg's mpeg4) as containers that keep no presentation
// times (AVI) hand it on: frames in the order they are decoded, some of them shown later
// (B-frames come before the frame they are shown ahead of), some never (placeholders after
// a "packed" pair). The kind of each frame, read from its header, gives the order the
// decoder shows them in: what those containers leave out.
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

private:
    TKXVopKind Scan(const uint8_t* Data, size_t Size);
    void ReadLayer(const uint8_t* Data, size_t Size);
    TKXVopKind ReadVop(const uint8_t* Data, size_t Size) const;

    int FTimeBits = 0;  // 0 until a layer's header is read
};

// The order in which a decoder shows the frames of Kinds (in decoding order): the indexes
// of the frames shown, first shown first. A reference frame is shown when the next one is
// decoded (or at the end); a B-frame at once, once two references came before it.
std::vector<size_t> KXMpeg4ShowOrder(const std::vector<TKXVopKind>& Kinds);

}  // namespace Kxgst
