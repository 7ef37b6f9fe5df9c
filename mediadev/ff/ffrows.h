// Decoded frames as the media layer takes them: 24-bit BGR rows, the bottom row first, each
// padded to four bytes; their colours as ffmpeg's conversion to RGB gives them (the frame's
// own matrix and range, swscale's bicubic converter as ffmpeg sets it up), turned and
// mirrored as the file's track says (ffmpeg's autorotation).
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

// How a track says its pictures are turned to be seen upright: the stored picture's sample
// shown at (x, y) is at column a, row b, where a and b are x and y, or y and x (across); each
// read from the other end where its bit says.
enum class TKXFfTurn : uint8_t {
    None = 0,
    Transpose = 1,      // across: the top left stays, the top row becomes the left column
    Mirror = 2,         // left and right swapped
    Counter = 3,        // a quarter turn counter-clockwise
    Flip = 4,           // upside down, not mirrored
    Clockwise = 5,      // a quarter turn clockwise
    Half = 6,           // half a turn
    AntiTranspose = 7,  // across the other diagonal
};
constexpr uint8_t kKXFfTurnAcross = 1, kKXFfTurnBackX = 2, kKXFfTurnBackY = 4;

inline bool KXFfTurnsAcross(TKXFfTurn Turn) { return (uint8_t(Turn) & kKXFfTurnAcross) != 0; }

// The turn ffmpeg's autorotation gives a track of display matrix Matrix (as the file stores
// it: its angle, and where the matrix mirrors, which side is mirrored); None for an angle
// that is not a multiple of a quarter turn.
TKXFfTurn KXFfTurnOf(const int32_t Matrix[9]);

// The bytes of Width x Height frame rows; 0 for a size no frame has.
uint64_t KXFfRowsBytes(int64_t Width, int64_t Height);

class TKXFfRows {
public:
    TKXFfRows() = default;
    ~TKXFfRows();
    TKXFfRows(const TKXFfRows&) = delete;
    TKXFfRows& operator=(const TKXFfRows&) = delete;

    // The threads a conversion uses: 0 for as many as ffmpeg's filters take, 1 for one.
    void SetThreads(int Threads) { FThreads = Threads; }

    // Frame, turned by Turn, into Buffer (Size bytes) as Width x Height rows (the size the
    // file's frames are shown at: a frame of another size is scaled to it). False with the
    // reason in Error.
    bool Write(const AVFrame* Frame, TKXFfTurn Turn, int Width, int Height, uint8_t* Buffer, uint64_t Size,
               std::string& Error);

private:
    SwsContext* FSws = nullptr;
    int FThreads = 0, FSwsThreads = 0;  // the threads asked for, and the converter's
    int FSrcWidth = 0, FSrcHeight = 0, FSrcFormat = -1, FWidth = 0, FHeight = 0;
    int FSpace = -1, FRange = -1;  // the colours the converter was set to last
    AVFrame* FRows = nullptr;      // the converted frame, before it is turned and copied
    AVFrame* FTurned = nullptr;    // the decoded frame turned, before it is converted
};

}  // namespace Kxff
