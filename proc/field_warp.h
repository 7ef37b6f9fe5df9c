// Field warping by line pairs: the geometric half of the morph, which bends one image
// step by step so that its lines move onto the other image's lines.
#pragma once

#include <memory>
#include <vector>

#include "core/bitmap.h"
#include "core/coredefs.h"

namespace Kestrixproc {

// Appends to Frames the warped frames k = 1..FrameCount-1 (t = k / FrameCount) of a
// kx24RGB Source, whose lines FromLines[i] move towards ToLines[i]; both arrays hold
// LineCount entries. Each frame is appended once it is filled, has Source's size and
// format and no alpha layer. Nothing happens for FrameCount <= 1, an empty Source or one
// of any other format. A line of length 0 (on Source, or at frame k) takes no part; a
// pixel with no line left copies Source. Threads 0 uses every hardware thread; the
// frames are the same byte for byte whatever Threads is.
// Raises EOutOfMemory or std::bad_alloc when memory runs out (std::system_error when no
// thread can be started); the frames appended before stay complete and owned by the
// caller.
void KXFields_warp(TKXBitmap* Source, const TKXLine* FromLines, const TKXLine* ToLines, int LineCount,
                   int FrameCount, std::vector<std::unique_ptr<TKXBitmap>>& Frames, int Threads = 0);

namespace fieldwarp {
// The widest vector instructions the warp uses: 2 AVX-512, 1 AVX2, 0 none. Starts at what
// the processor has; tests and benchmarks lower it to run each kernel (it never goes above
// that). Every kernel gives the same bytes.
int VectorLevel();
void SetVectorLevel(int Level);

// The warp of one Source one frame at a time, so that a caller can use each frame before
// the next is made: Frame(k, ...) gives frame k exactly as KXFields_warp makes it (which is
// built on it). The lines are read, Source's pixels reached (copied unless Source is kept
// in memory) and the threads started once, here; Source must stay unchanged while the
// object lives. Raises as KXFields_warp does.
class TKXFrameWarp {
public:
    TKXFrameWarp(TKXBitmap* Source, const TKXLine* FromLines, const TKXLine* ToLines, int LineCount,
                 int FrameCount, int Threads = 0);
    ~TKXFrameWarp();
    TKXFrameWarp(const TKXFrameWarp&) = delete;
    TKXFrameWarp& operator=(const TKXFrameWarp&) = delete;

    // False where KXFields_warp makes no frame at all; Frame then does nothing.
    bool Active() const;
    // Into becomes frame k (1 <= k < FrameCount): Source's size, kx24RGB, no alpha layer.
    // It is allocated anew unless it has that size and format already, so that one image
    // can take frame after frame. Into must not be Source.
    void Frame(int k, TKXBitmap* Into);

private:
    struct TImpl;
    std::unique_ptr<TImpl> F;
};
}  // namespace fieldwarp

}  // namespace Kestrixproc
