// The picture holder of a form and the image control that shows it: just enough for a
// component to work on the control's bitmap and tell it to repaint.
#pragma once

#include <functional>
#include <memory>

#include "platform/bitmap.h"
#include "platform/object.h"

class TPicture : public TObject {
public:
    TPicture();
    ~TPicture() override;

    // Owned; never nullptr.
    TBitmap* GetBitmap() const { return FBitmap.get(); }
    // Copies Value's pixels into the owned bitmap (nullptr empties it), then Modified.
    void SetBitmap(const TBitmap* Value);
    // The picture changed: fires OnChange.
    void Modified();

    std::function<void(TObject* Sender)> OnChange;

private:
    std::unique_ptr<TBitmap> FBitmap;
};

class TImage : public TObject {
public:
    TImage() = default;
    // Owned; never nullptr.
    TPicture* GetPicture() { return &FPicture; }

private:
    TPicture FPicture;
};

namespace platform {

// A bitmap changed outside its picture: the picture that holds it, if any, fires OnChange
// (a bare bitmap has nobody to tell). GUI thread only.
void BitmapModified(TBitmap* Bitmap);

}  // namespace platform
