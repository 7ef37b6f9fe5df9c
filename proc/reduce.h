// Colour reduction: grey, palette reduction, the black-and-white reductions (ordered,
// threshold, error diffusion), 1-bit expansions, negatives, two-colour detection and the
// row repacking between bit depths that the file writers use.
#pragma once

#include <cstdint>
#include <memory>

#include "core/coredefs.h"

class TKXBitmap;
class TBitmap;
class IKXColorIndexer;

// The ordered-dither matrix BWORDERPATTERN is the image model's (core/bitmap.h).
namespace Kestrixproc {

namespace detail {
struct T1to24Table {
    uint8_t v[256][24];
    constexpr T1to24Table() : v()
    {
        for (int b = 0; b < 256; ++b)
            for (int k = 0; k < 8; ++k) {
                const uint8_t c = (b & (0x80 >> k)) ? 255 : 0;
                v[b][k * 3] = v[b][k * 3 + 1] = v[b][k * 3 + 2] = c;
            }
    }
};
}  // namespace detail

// Entry b: the eight pixels of the 1-bit byte b (most significant bit first) as
// three bytes 255 (set) or 0 (clear) each.
inline constexpr detail::T1to24Table C1TO24{};

// Grey in all three bytes of the rectangle [x1, x2) x [y1, y2) of a kx24RGB image.
void _ConvertToGray(TKXBitmap* Bitmap, int x1, int y1, int x2, int y2, const TKXProgressEvent& OnProgress,
                    TObject* Sender);

// Reduces a kx24RGB image to at most NColors (1..1024) colours through the quantizer,
// keeping kx24RGB. Palette, when given, receives the first PaletteLen map entries.
void _ConvertToEx(TKXBitmap* Bitmap, int NColors, TRGB* Palette, int PaletteLen, const TKXProgressEvent& OnProgress,
                  TObject* Sender);

// Replace a kx24RGB image by its kx1g version.
void _ConvertToBWOrdered(TKXBitmap* Bitmap, TProgressRec& Progress);
void _ConvertToBWThreshold(TKXBitmap* Bitmap, int Threshold, TProgressRec& Progress);
void _KXfsdither(TKXBitmap* Bitmap, const TKXProgressEvent& OnProgress, TObject* Sender);

// Fills Dest (kx1g, Source's size) from Source of any format. Threshold -1: the grey of
// the mean colour; -2: the maximum-entropy threshold; otherwise the threshold itself.
void _ConvertToBWThresholdEx(TKXBitmap* Source, TKXBitmap* Dest, int Threshold, TProgressRec& Progress);

// Expands Width 1-bit pixels of Source into Width 3-byte pixels at Dest.
void _ConvRow1To24(const uint8_t* Source, uint8_t* Dest, int Width);
// Dest becomes a pf24bit bitmap of a pf1bit Source's size, holding its rows expanded.
void _Conv1to24(TBitmap* Source, TBitmap* Dest, TProgressRec& Progress);
// Dest becomes kx24RGB of a kx1g Source's size, holding its rows expanded.
void _Conv1to24Ex(TKXBitmap* Source, TKXBitmap* Dest, TProgressRec& Progress);

// Negative of the rectangle for every pixel format (kx8p: the whole palette).
void _Negative(TKXBitmap* Bitmap, int x1, int y1, int x2, int y2, const TKXProgressEvent& OnProgress,
               TObject* Sender);
void _NegativeBuffer(uint8_t* Buffer, int64_t Count);
// Every bit of every row of a 1-bit image inverted.
void _Negative1Bit(TBitmap* Bitmap);
void _Negative1BitEx(TKXBitmap* Bitmap);

// A kx1g copy of an image (any format) of exactly two colours, the darker one as
// Background (bit 0); nullptr for one colour or three and more.
std::unique_ptr<TKXBitmap> _ConvertTo1bitEx(TKXBitmap* Bitmap, TRGB& Background, TRGB& Foreground);

// Repacks one row of Width pixels between bit depths; returns the destination byte
// count of DstBitCount (1, 4, 8, 24; 0 for others). 1- and 4-bit destinations are
// zeroed before the bits are OR-ed in. An index beyond the PaletteLen entries of Palette
// reads black; 24-bit sources find their index through Quantizer.
int64_t _ConvertXBitsToYBits(const uint8_t* Source, uint8_t* Dest, int SrcBitCount, int DstBitCount, int32_t Width,
                             const TRGB* Palette, int PaletteLen, IKXColorIndexer* Quantizer);

}  // namespace Kestrixproc
