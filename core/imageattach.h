// The working image of a component that processes or loads images for a view, a picture
// control, a platform bitmap or a caller's image: the attachment part the I/O and the
// processing components share.
#pragma once

#include <cstdint>
#include <memory>

class TBitmap;
class TImage;
class TKXBitmap;
class TKXView;

class TKXImageAttachment {
public:
    virtual ~TKXImageAttachment();
    TKXImageAttachment(const TKXImageAttachment&) = delete;
    TKXImageAttachment& operator=(const TKXImageAttachment&) = delete;

    TKXView* GetAttachedKestrix() const { return FAttachedKestrix; }
    TImage* GetAttachedTImage() const { return FAttachedTImage; }
    TBitmap* GetAttachedBitmap() const { return FAttachedBitmap; }
    // The working image; nullptr only after it was set to nullptr.
    TKXBitmap* GetKXBitmap() const { return FBitmap; }
    // The working image was made by the component itself.
    bool GetOwnsImage() const { return FOwnedBitmap && FBitmap == FOwnedBitmap.get(); }

    // Works on the caller's image (the caller keeps it); nullptr leaves no working image.
    void SetKXBitmap(TKXBitmap* Bitmap);
    // The same as an attachment: nullptr with a view or control attached changes nothing.
    void SetAttachedKXBitmap(TKXBitmap* Bitmap);
    // A platform bitmap, wrapped by an image of our own; it must outlive the attachment.
    void SetAttachedBitmap(TBitmap* Bitmap);
    // Works on the image control's picture bitmap (wrapped in an image of our own, so an
    // attached view's image is left alone); nullptr detaches it. The control must outlive
    // the attachment.
    void SetTImage(TImage* Image);

protected:
    TKXImageAttachment();

    // A new image of our own was made (the component may give it its settings).
    virtual void WorkingImageMade(TKXBitmap*) {}
    // Makes the working image one of our own (an empty one), leaving a borrowed image to
    // its owner.
    void OwnWorkingImage();
    // Removes our callback from the attached view, if registered there.
    void UnregisterView();
    // Takes the attached view's current image: borrowed when it has one, else a wrapper
    // of its platform bitmap.
    void FollowView();
    // The working image wraps the attached platform bitmap right now.
    bool WrapsAttached() const;

    TKXBitmap* FBitmap = nullptr;
    std::unique_ptr<TKXBitmap> FOwnedBitmap;
    TBitmap* FAttachedBitmap = nullptr;
    TKXView* FAttachedKestrix = nullptr;
    int32_t FBitmapChangeHandle = -1;
    TImage* FAttachedTImage = nullptr;
};
