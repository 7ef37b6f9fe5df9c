// The GIF optimiser: rewrites an animation so that each frame after the first holds only
// the rectangle that changed since the frame before.
#pragma once

#include <string>

namespace Kestrixio {

// Loads every frame of SourceFileName into a hidden view of its own, crops each later frame
// to the box of pixels (blue, green, red or alpha) that changed and writes the frames to
// DestFileName with disposals that keep the unchanged parts on screen. DestFileName is
// replaced only when every frame was read and written; otherwise nothing is written. A
// source that cannot be opened raises the stream error. Runs on the GUI thread (waiting
// for it when called elsewhere).
void KXOptimizeGIF(const std::string& SourceFileName, const std::string& DestFileName);

}  // namespace Kestrixio
