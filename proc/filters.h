// 3 x 3 integer convolution ("user filter") of kx24RGB and kx8g images, the registry of
// named preset filters, and the 43-byte ".flt" filter file.
#pragma once

#include <cstdint>
#include <string>

#include "core/coredefs.h"

class TKXBitmap;

namespace Kestrixproc {

// Values[row][column]: row 0 weighs the row above the target pixel, column 0 the left
// neighbour. The absolute weighted sum is divided by Divisor (0 counts as 1; a negative
// divisor turns every result into 0).
struct TGraphFilter {
    int32_t Values[3][3] = {};
    int32_t Divisor = 0;
};
static_assert(sizeof(TGraphFilter) == 40, "TGraphFilter is stored as ten 32-bit integers");

// Size of a ".flt" file: the bytes 1, 3, 3, nine coefficients and the divisor, all
// little-endian 32-bit.
constexpr int kxFilterFileSize = 43;

// Convolves the rectangle [x1, x2) x [y1, y2) of a kx24RGB image, each channel on its
// own; other formats are left unchanged. Neighbours outside the rectangle are read (the
// edge pixel stands in beyond the image) but only the rectangle is written. The far edges
// are clipped to the image, negative near edges to 0. Sums are 64-bit; each result is
// |sum| div Divisor clamped to 0..255. Progress gets Per = 100 / (rows - 0.5) and a report
// of Trunc(k x Per) after the k-th row.
void _ApplyFilter(TKXBitmap* Bitmap, const TGraphFilter& Filter, int x1, int y1, int x2, int y2,
                  TProgressRec& Progress);
// The same for a kx8g image (one byte per pixel), without progress.
void _ApplyFilter8(TKXBitmap* Bitmap, const TGraphFilter& Filter, int x1, int y1, int x2, int y2);

// Reads a ".flt" file. Raises the stream's open error when the file cannot be opened and
// EReadError when it holds fewer than 43 bytes or its first three are not 1, 3, 3.
// Bytes after the 43rd are ignored.
TGraphFilter LoadFilterFromFile(const std::string& FileName);
// Creates or truncates the file and writes the 43 bytes; raises the stream's create or
// write error.
void SaveFilterToFile(const std::string& FileName, const TGraphFilter& Filter);

// The registry of named filters. It holds the nine presets "None", "Blur", "Edges",
// "Emboss", "High Pass 1" to "3", "Low Pass 1" and "2" (indexes 0 to 8) from its first
// use on; callers may append more. Appending takes no lock: add filters on one thread
// before others read the registry.
// Appends a copy of Filter under Name; returns its index.
int KXAddNewFilter(const TGraphFilter& Filter, const std::string& Name);
// The registered record (borrowed, valid while the program runs). Raises EListError for
// an index outside 0..count - 1.
TGraphFilter* KXGetFilter(int Index);
std::string KXGetFilterName(int Index);
int KXGetFiltersCount();

}  // namespace Kestrixproc
