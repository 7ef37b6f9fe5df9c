// The shared attachment part of the I/O and processing components.
#include "core/imageattach.h"

#include "core/bitmap.h"
#include "core/kxview.h"
#include "platform/image.h"

TKXImageAttachment::TKXImageAttachment() = default;

TKXImageAttachment::~TKXImageAttachment() = default;

void TKXImageAttachment::OwnWorkingImage()
{
    if (GetOwnsImage())
        return;
    FOwnedBitmap = std::make_unique<TKXBitmap>();
    FBitmap = FOwnedBitmap.get();
    WorkingImageMade(FBitmap);
}

void TKXImageAttachment::UnregisterView()
{
    if (FAttachedKestrix && FBitmapChangeHandle > 0)
        FAttachedKestrix->RemoveBitmapChangeEvent(FBitmapChangeHandle);
    FBitmapChangeHandle = -1;
}

void TKXImageAttachment::FollowView()
{
    if (TKXBitmap* image = FAttachedKestrix->GetKXBitmap()) {
        FAttachedBitmap = nullptr;
        FOwnedBitmap.reset();
        FBitmap = image;
        return;
    }
    // A view that keeps only a platform bitmap: an image of our own wraps it.
    FAttachedBitmap = FAttachedKestrix->GetFBitmap();
    OwnWorkingImage();
    FBitmap->EncapsulateTBitmap(FAttachedBitmap, true);
}

bool TKXImageAttachment::WrapsAttached() const
{
    return FBitmap && FAttachedBitmap && FBitmap->GetLocation() == kxTBitmap && FBitmap->GetEncapsulatedTBitmap() &&
           FBitmap->GetVclBitmap() == FAttachedBitmap;
}

void TKXImageAttachment::SetKXBitmap(TKXBitmap* Bitmap)
{
    FAttachedBitmap = nullptr;
    // Handing back our own image keeps it ours, or nobody would free it.
    if (GetOwnsImage() && Bitmap == FOwnedBitmap.get())
        return;
    FOwnedBitmap.reset();
    FBitmap = Bitmap;
}

void TKXImageAttachment::SetAttachedKXBitmap(TKXBitmap* Bitmap)
{
    // Nothing changes, so the view keeps notifying us (or its end would go unnoticed).
    if (!Bitmap && (FAttachedKestrix || FAttachedTImage))
        return;
    UnregisterView();
    SetKXBitmap(Bitmap);
    if (Bitmap) {
        // The fields directly: detaching the image control through its setter would
        // release the pixels of the image just given.
        FAttachedKestrix = nullptr;
        FAttachedTImage = nullptr;
    }
}

void TKXImageAttachment::SetAttachedBitmap(TBitmap* Bitmap)
{
    if (!Bitmap && (FAttachedKestrix || FAttachedTImage))
        return;
    UnregisterView();
    // A borrowed image stays with its owner; the wrapper is always our own image.
    OwnWorkingImage();
    FAttachedBitmap = Bitmap;
    FBitmap->EncapsulateTBitmap(Bitmap, true);
    if (Bitmap) {
        FAttachedKestrix = nullptr;
        FAttachedTImage = nullptr;
    }
}

void TKXImageAttachment::SetTImage(TImage* Image)
{
    TImage* previous = FAttachedTImage;
    FAttachedTImage = Image;
    if (Image) {
        UnregisterView();
        // A view's image stays the view's: the wrapper is a new image of our own.
        OwnWorkingImage();
        FAttachedBitmap = Image->GetPicture()->GetBitmap();
        FBitmap->EncapsulateTBitmap(FAttachedBitmap, true);
        FAttachedKestrix = nullptr;
        return;
    }
    // Detached: the wrapper lets go of the control's bitmap, so nothing touches it later.
    if (previous)
        FAttachedBitmap = nullptr;
    if (GetOwnsImage())
        FBitmap->FreeImage(true);
}
