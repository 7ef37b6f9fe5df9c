// The built-in decorative thumbnail frames (PNG pictures held in the program) that
// TKestrixMView::SetPresetThumbnailFrame puts around its cells.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/canvas.h"

class TKXPresetImage {
public:
    int32_t Size = 0;               // bytes of PNG data
    const void* Data = nullptr;     // held by the program
    int32_t FileType = 8;           // the format id: PNG
    TRect InnerRect{};              // where the thumbnail goes inside the frame
};

namespace Kxpresetim {
// The four frames, in order; made on first use.
const std::vector<std::unique_ptr<TKXPresetImage>>& kxgPresetImages();
}  // namespace Kxpresetim
