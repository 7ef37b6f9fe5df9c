// The preset thumbnail frames: PNG data drawn by tools/make_preset_frames.py.
#include "view/presetim.h"

namespace {

struct TKXPresetSource {
    int32_t Size;
    const unsigned char* Data;
    TRect InnerRect;
};

#include "view/presetim_data.inc"

}  // namespace

namespace Kxpresetim {

const std::vector<std::unique_ptr<TKXPresetImage>>& kxgPresetImages()
{
    static const std::vector<std::unique_ptr<TKXPresetImage>> list = [] {
        std::vector<std::unique_ptr<TKXPresetImage>> l;
        for (const TKXPresetSource& s : kxPresetSources) {
            auto p = std::make_unique<TKXPresetImage>();
            p->Size = s.Size;
            p->Data = s.Data;
            p->FileType = 8;
            p->InnerRect = s.InnerRect;
            l.push_back(std::move(p));
        }
        return l;
    }();
    return list;
}

}  // namespace Kxpresetim
