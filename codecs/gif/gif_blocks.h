// The block structure of a GIF file as the GIF codec walks it: header, screen descriptor
// and global table, then extensions, images and the trailer, each with its byte range.
// Shared by the reader and the editing routines; loaders of many frames scan once with
// it and read each frame at its offset (ReadGIFFrame).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/coredefs.h"

class TStream;

namespace Giffilter {

// One extension or image block: bytes [Start, End) of the stream.
struct TGIFBlock {
    enum TKind : uint8_t { bkExtension, bkImage };
    TKind Kind = bkExtension;
    uint8_t Label = 0;   // extension label
    int Frame = 0;       // images before this block
    int64_t Start = 0;
    int64_t End = 0;
    // Every sub-block and the 0 terminator lie inside the stream (images: also the
    // descriptor, the local table and the code size byte).
    bool Complete = false;
    // An image's size from its descriptor; 0 when the stream ends in the descriptor.
    int Width = 0;
    int Height = 0;
};

struct TGIFStructure {
    int64_t Start = 0;       // where the GIF begins
    int64_t Size = 0;        // the stream's size
    bool IsGIF = false;      // "GIF" signature
    uint8_t Header[13] = {};
    bool HasGlobalTable = false;
    int GlobalBits = 0;               // table size code + 1
    std::vector<uint8_t> GlobalTable;  // as stored (red, green, blue), possibly short
    int64_t BlocksStart = 0;           // after the global table
    bool HeaderComplete = false;       // 13 bytes and the whole global table present
    std::vector<TGIFBlock> Blocks;     // in file order; bytes that introduce no block are left out
    int FrameCount = 0;                // image blocks seen (complete or not)
    std::vector<size_t> FrameBlock;    // frame i is Blocks[FrameBlock[i]]
    bool HasTrailer = false;
    int64_t End = 0;                   // after the trailer, or the end of the stream
    // An application extension that makes the file a looping animation ("NETSCAPE2.0" or
    // "ANIMEXTS1.0"): the file says it is an animation, whatever its frames.
    bool Loops = false;

    // Filled when asked for: the text of every comment sub-block (up to its first NUL,
    // empty ones left out) and each frame's graphic control data (the last extension
    // seen before the image; zeros when none).
    std::vector<std::string> Comments;
    std::vector<std::array<uint8_t, 4>> Control;
    std::vector<bool> HasControl;
};

// Walks the GIF at the stream's position to its trailer or the end of the stream. False
// (with IsGIF false) when the signature is missing. The stream is left at End.
bool ScanGIFBlocks(TStream* Stream, TGIFStructure& S, bool CollectDetails);

// Unsigned 16-bit little-endian value.
inline int GifU16(const uint8_t* p) { return p[0] | (p[1] << 8); }

}  // namespace Giffilter
