// Row access and helpers shared by the geometry routines.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/bitmap.h"

namespace Kestrixproc::geometry {

// Every row of an image as a pointer valid for the object's life: the image's own rows
// unless it is kept in a file, then a packed copy. RowBytes counts the pixels' bytes only.
// W and H are 0 for an empty image.
struct TAllRows {
    explicit TAllRows(TKXBitmap* B);
    int W = 0, H = 0, Bpp = 0;  // Bpp 0 for kx1g
    int64_t RowBytes = 0;
    TKXPixelFormat Format = kxnull;
    std::vector<const uint8_t*> Rows;
    std::vector<uint8_t> Copy;
};

// A new image kept in memory whatever its size, with PaletteFrom's palette when both are
// kx8p.
std::unique_ptr<TKXBitmap> MemoryImage(int W, int H, TKXPixelFormat Format, TKXBitmap* PaletteFrom);
// A zeroed scratch block of Count x Size bytes straight from the system, with large
// pages asked for, for the working images of the rotations. Raises EOutOfMemory past the
// image size limit or when the system refuses.
class TScratch {
public:
    TScratch(int64_t Count, int64_t Size);
    ~TScratch();
    TScratch(const TScratch&) = delete;
    TScratch& operator=(const TScratch&) = delete;
    uint8_t* data() const { return FData; }

private:
    uint8_t* FData = nullptr;
    int64_t FSize = 0;
};

// The row pointers of an image kept in memory.
std::vector<uint8_t*> RowPointers(TKXBitmap* B);

// Turn counter-clockwise quarter turns (3: one clockwise) of S into the rows D of a
// destination of the turned size.
void Turn(const TAllRows& S, uint8_t* const* D, int Turn);
// Source turned into a new image kept in memory; nullptr for an empty Source.
std::unique_ptr<TKXBitmap> Turned(TKXBitmap* Source, int TurnCount);

// Round (halves to even) and Trunc of a double that may be NaN (0) or huge (saturated).
int64_t RoundSat(double v);
int64_t TruncSat(double v);

}  // namespace Kestrixproc::geometry
