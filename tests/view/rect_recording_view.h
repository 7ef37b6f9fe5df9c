// An image view that records the rectangles it is asked to repaint.
#pragma once

#include <vector>

#include "platform/canvas.h"
#include "view/kestrixview.h"

namespace kxtest {

class TRectRecordingView : public TKestrixView {
public:
    std::vector<TRect> Rects;
    void UpdateRect(const TRect& R) override
    {
        Rects.push_back(R);
        TKestrixView::UpdateRect(R);
    }
};

}  // namespace kxtest
