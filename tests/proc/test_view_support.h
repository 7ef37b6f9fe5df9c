// A minimal view for the processing component's attachment tests.
#pragma once

#include <memory>

#include "core/bitmap.h"
#include "core/kxview.h"
#include "platform/bitmap.h"

namespace kxproctest {

// A view of the tests' making: it owns its image (or shows only a platform bitmap),
// counts repaints and announces a replaced image as the real views do.
class TTestView : public TKXView {
public:
    std::unique_ptr<TKXBitmap> Image;
    std::unique_ptr<TBitmap> Plain;  // shown when there is no Image
    int Updates = 0;
    int ImageChanges = 0;
    int BackgroundSets = 0;

    explicit TTestView(std::unique_ptr<TKXBitmap> Start = nullptr) : Image(std::move(Start)) {}

    TKXBitmap* GetKXBitmap() override { return Image.get(); }
    TBitmap* GetFBitmap() override { return Image ? nullptr : Plain.get(); }
    TKXBitmap* GetAlphaChannel() override { return Image ? Image->GetAlphaChannel() : nullptr; }
    bool GetHasAlphaChannel() override { return Image && Image->GetHasAlphaChannel(); }
    void RemoveAlphaChannel(bool) override
    {
        if (Image)
            Image->RemoveAlphaChannel();
    }
    void LockPaint() override {}
    int UnLockPaint() override { return 0; }
    int NPUnLockPaint() override { return 0; }
    void Update() override { ++Updates; }
    void ImageChange() override { ++ImageChanges; }
    void SetBackGround(TColor Value) override
    {
        ++BackgroundSets;
        TKXView::SetBackGround(Value);
    }

    // Puts a new image in place and hands back the old one.
    std::unique_ptr<TKXBitmap> Replace(std::unique_ptr<TKXBitmap> Next)
    {
        std::swap(Image, Next);
        CallBitmapChangeEvents();
        return Next;
    }
};

}  // namespace kxproctest
