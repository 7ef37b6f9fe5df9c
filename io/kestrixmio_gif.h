// The composition of animated GIF frames as a player shows them, shared by every loader
// of GIF animations (the multi-image component and the single-image component).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/ioparams.h"
#include "core/basebitmap.h"
#include "core/coredefs.h"

class TKXBitmap;
class TKestrixIO;
class TStream;

namespace Kestrixio {

// The canvas of an animation: the logical screen (grown to hold any frame larger than
// it), in kx24RGB with an alpha channel, carried from frame to frame.
class TKXGIFComposer {
public:
    TKXGIFComposer();
    ~TKXGIFComposer();
    TKXGIFComposer(const TKXGIFComposer&) = delete;
    TKXGIFComposer& operator=(const TKXGIFComposer&) = delete;

    // Puts the next frame on the canvas. Frame is what the reader gave (its alpha
    // channel, when it has one, from the reader's transparency mask), Params its record.
    // First the previous frame's disposal: "draw background" clears its rectangle to
    // GIF_BACKGROUND with alpha 0, "restore previous" puts back in it what the canvas
    // held (pixels and alpha) before that frame was drawn. Then the frame is drawn at
    // GIF_XPOS, GIF_YPOS, clipped to the canvas, where its alpha is not 0, and the canvas
    // alpha becomes the larger of the two. Afterwards the record describes the whole
    // canvas: GIF_ACTION "draw background", GIF_XPOS and GIF_YPOS 0. GifBytes is the size
    // of the GIF the frames come from: a canvas larger than those bytes could describe
    // (or than the reader's pixel limit, or of no pixels) is refused and false returned,
    // nothing changed, with Progress's abort flag set (and, over the pixel limit, its reason).
    bool AddFrame(TKXBitmap* Frame, TIOParamsVals& Params, int64_t GifBytes, TProgressRec& Progress);
    // Dest becomes a copy of the canvas with its alpha channel, converted to PixelFormat.
    // For the reader's palette formats (kx1g, kx8p) the colours of the last frame's colour
    // table come back as its entries; other colours take kx1g's threshold conversion, or
    // for kx8p a free entry after the table (the nearest entry once all 256 are used).
    void CopyTo(TKXBitmap* Dest, TKXPixelFormat PixelFormat);
    // As CopyTo, taking the canvas's pixels where PixelFormat needs no conversion; the
    // composer holds no canvas afterwards.
    void MoveTo(TKXBitmap* Dest, TKXPixelFormat PixelFormat);
    // nullptr before the first frame.
    TKXBitmap* GetCanvas() const { return FCanvas.get(); }

    // A canvas of Width x Height is acceptable for a GIF of GifBytes bytes.
    static bool CanvasFits(int64_t Width, int64_t Height, int64_t GifBytes);

private:
    // Rectangle (x, y, w, h) of the canvas clipped from one at X, Y of W x H.
    bool ClipToCanvas(int X, int Y, int W, int H, int& X0, int& Y0, int& X1, int& Y1) const;

    std::unique_ptr<TKXBitmap> FCanvas;
    int FPrevX = 0, FPrevY = 0, FPrevW = 0, FPrevH = 0;
    TKXGIFAction FPrevAction = ioGIF_None;
    // What the previous frame's rectangle held before it was drawn (B, G, R and alpha
    // rows), kept when its disposal is "restore previous".
    std::vector<uint8_t> FSavedPixels, FSavedAlpha;
    // The last frame's colour table.
    std::vector<TRGB> FTable;
};

// The body of the single-image component's GIF load: frame GIF_IMAGEINDEX of the GIF
// at the stream's position becomes IO's working image, as a player shows it after
// frames 0 to GIF_IMAGEINDEX (the whole logical screen, transparent where nothing was
// drawn; a still GIF gives its one frame as read, and so does a file of one frame without
// its trailer unless it says it is a looping animation). The block structure is scanned once
// and each frame read at its offset. Sets FILETYPE, clears FILENAME, sets the background
// from the record, updates and reports the end of work; returns the frame count. The
// component's GIF members make the job hand-off and open the file around it.
int KXLoadGIFComposed(TKestrixIO* IO, TStream* Stream);

}  // namespace Kestrixio
