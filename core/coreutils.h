// Core helpers: a write that records a short write, 64-bit arithmetic on 32-bit halves,
// system version tests, a tolerant text-to-number conversion, a 3-D rectangle and the
// DIB drawing context.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/coredefs.h"
#include "core/workbitmap.h"
#include "platform/color.h"
#include "platform/stream.h"

class TCanvas;
struct TRasterRef;

namespace Kxcoreutils {

// Writes Count bytes; a short write sets Aborting, which is never cleared here, so a
// writer can run to its end and test the flag once.
void SafeStreamWrite(TStream* Stream, std::atomic<bool>& Aborting, const void* Buffer, int64_t Count);

// Unsigned AHi:ALo + BHi:BLo; returns the carry out of the top (overflow).
bool KXAdd64(uint32_t ALo, uint32_t AHi, uint32_t BLo, uint32_t BHi, uint32_t& RLo, uint32_t& RHi);
// Unsigned AHi:ALo > BHi:BLo.
bool KXGreater64(uint32_t ALo, uint32_t AHi, uint32_t BLo, uint32_t BHi);
// The unsigned 64-bit product of A and B.
void KXMul64(uint32_t A, uint32_t B, uint32_t& RLo, uint32_t& RHi);

// Callers ask these to choose between old and new system code paths. This system is
// always "the newest NT line": Win2000/ME/XP or later yes, exactly XP or 98 no.
bool KXIs_Win2000_ME_XP();
bool KXIs_XP();
bool KXIs_98();

// Text to number with "." as decimal point in any locale; when that fails, the first
// "," becomes "." (or, without a comma, the first "." becomes ",") and it tries again.
// Surrounding spaces are allowed; infinities, NaN and trailing rubbish give Default.
long double KXStrToFloatDef(const std::string& Text, long double Default);

// Two-colour frame with a solid copy-mode pen: left and top edges in TopLeftColor, bottom
// and right in BottomRightColor; (x2, y1) stays untouched, as the pen's end points do.
void KXDraw3DRect(TCanvas* Canvas, int x1, int y1, int x2, int y2, TColor TopLeftColor, TColor BottomRightColor);

// ---- DIB drawing ----
// A drawing context; here it only carries the calls, the canvas does the blit.
struct TKXDrawDib {
    int Draws = 0;  // blits done through it
};
TKXDrawDib* KXDrawDibOpen();
// Frees the context; false for nullptr.
bool KXDrawDibClose(TKXDrawDib* Context);
// Colours are always true colours here: nothing to realize, 0 colours changed.
int KXDrawDibRealize(TKXDrawDib* Context, TCanvas* DC, bool Background);
// Source rectangle (xSrc, ySrc, dxSrc, dySrc), counted from the top row, of the DIB Bits
// (rows bottom-up for a positive biHeight) copied onto (xDst, yDst, dxDst, dyDst) of DC,
// stretched; -1 for dxDst or dyDst takes the source size. 1, 4 and 8-bit DIBs read
// Colors (ColorCount entries; none: black and white, or greys); 16 bits are RGB555. False
// and nothing drawn for a header the bits cannot hold (uncompressed only).
bool KXDrawDibDraw(TKXDrawDib* Context, TCanvas* DC, int xDst, int yDst, int dxDst, int dyDst,
                   const TKXDibInfoHeader* Header, const void* Bits, int xSrc, int ySrc, int dxSrc, int dySrc,
                   uint32_t Flags, const TRGBA* Colors = nullptr, int ColorCount = 0);
// The same for a 1-bit header with its two colours.
bool KXDrawDibDraw(TKXDrawDib* Context, TCanvas* DC, int xDst, int yDst, int dxDst, int dyDst, const TKXDibInfo* Info,
                   const void* Bits, int xSrc, int ySrc, int dxSrc, int dySrc, uint32_t Flags);
// The raster view of a DIB's bits, top row first; invalid for a header it cannot read.
TRasterRef KXDibRaster(const TKXDibInfoHeader* Header, const void* Bits, const TRGBA* Colors, int ColorCount);

}  // namespace Kxcoreutils
