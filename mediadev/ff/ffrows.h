// Decoded frames as the media layer takes them: 24-bit BGR rows, the bottom row first, each
// padded to four bytes; their colours as ffmpeg's conversion to RGB gives them (the frame's
// own matrix and range, swscale's bicubic converter as ffmpeg sets it up), turned as the
// file's track says (ffmpeg's autorotation).
#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/frame.h>
}

struct SwsContext;

namespace Kxff {

// The largest side of a frame believed.
constexpr int kKXFfMaxSide = 16384;

// How a track says its pictures are turned to be seen upright.
enum class TKXFfTurn { None, Clockwise, Half, Counter };

// The bytes of Width x Height frame rows; 0 for a size no frame has.
uint64_t KXFfRowsBytes(int64_t Width, int64_t Height);

class TKXFfRows {
public:
    TKXFfRows() = default;
    ~TKXFfRows();
    TKXFfRows(const TKXFfRows&) = delete;
    TKXFfRows& operator=(const TKXFfRows&) = delete;

    // Frame, turned by Turn, into Buffer (Size bytes) as Width x Height rows (the size the
    // file's frames are shown at: a frame of another size is scaled to it). False with the
    // reason in Error.
    bool Write(const AVFrame* Frame, TKXFfTurn Turn, int Width, int Height, uint8_t* Buffer, uint64_t Size,
               std::string& Error);

private:
    SwsContext* FSws = nullptr;
    int FSrcWidth = 0, FSrcHeight = 0, FSrcFormat = -1, FWidth = 0, FHeight = 0;
    int FSpace = -1, FRange = -1;  // the colours the converter was set to last
    uint8_t* FRows = nullptr;      // the converted frame, before it is turned and copied
    int64_t FStride = 0;
    AVFrame* FTurned = nullptr;    // the decoded frame turned, before it is converted
};

}  // namespace Kxff
