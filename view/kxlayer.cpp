// TKXLayer: construction, Assign and the layer coordinate conversions.
#include "view/kxlayer.h"

#include <cstring>

#include "core/bitmap.h"
#include "view/kestrixview.h"
#include "view/kestrixview_internal.h"

using Kestrixview::Detail::TruncI;

TKXLayer::TKXLayer(TObject* AOwner, TKXBitmap* ABitmap, bool UseIt) : Owner(AOwner)
{
    if (UseIt && ABitmap) {
        FOwnedBitmap.reset(ABitmap);
    } else {
        FOwnedBitmap = std::make_unique<TKXBitmap>();
        if (ABitmap) {
            FOwnedBitmap->SetLocation(ABitmap->GetLocation());
            const int w = ABitmap->GetWidth(), h = ABitmap->GetHeight();
            if (w > 0 && h > 0 && ABitmap->GetPixelFormat() != kxnull)
                FOwnedBitmap->Allocate(w, h, ABitmap->GetPixelFormat());
        }
    }
    Bitmap = FOwnedBitmap.get();
}

TKXLayer::~TKXLayer() = default;

void TKXLayer::Assign(TKXLayer* Source)
{
    if (!Source || Source == this)
        return;
    Width = Source->Width;
    Height = Source->Height;
    if (Bitmap && Source->Bitmap)
        Bitmap->Assign(Source->Bitmap);
    Visible = Source->Visible;
    VisibleBox = Source->VisibleBox;
    Selectable = Source->Selectable;
    Transparency = Source->Transparency;
    PosX = Source->PosX;
    PosY = Source->PosY;
    DrawnRect = Source->DrawnRect;
    Cropped = Source->Cropped;
    Locked = Source->Locked;
    Magnify = Source->Magnify;
    Operation = Source->Operation;
    // A block of its own: sharing the pointer would free it twice.
    SetUserData(Source->FUserData.get(), Source->FUserDataLen);
    ResampleFilter = Source->ResampleFilter;
    UseResampleFilter = Source->UseResampleFilter;
    Name = Source->Name;
    IsMask = Source->IsMask;
    DrawOuter = Source->DrawOuter;
}

void TKXLayer::SetUserData(const void* Data, int32_t Len)
{
    if (!Data || Len <= 0) {
        FUserData.reset();
        FUserDataLen = 0;
        return;
    }
    auto block = std::make_unique<uint8_t[]>(static_cast<size_t>(Len));
    std::memcpy(block.get(), Data, static_cast<size_t>(Len));
    FUserData = std::move(block);
    FUserDataLen = Len;
}

void TKXLayer::ShowExternal(TKXBitmap* External)
{
    Bitmap = External;
    if (FOwnedBitmap.get() != External)
        FOwnedBitmap.reset();
}

void TKXLayer::ShowNewEmpty()
{
    FOwnedBitmap = std::make_unique<TKXBitmap>();
    Bitmap = FOwnedBitmap.get();
}

TKXBitmap* TKXLayer::ReleaseOwned()
{
    if (!GetOwned())
        return nullptr;
    return FOwnedBitmap.release();
}

int TKXLayer::GetWidth() const
{
    if (Width != 0 || !Bitmap)
        return Width;
    return Bitmap->GetWidth();
}

int TKXLayer::GetHeight() const
{
    if (Height != 0 || !Bitmap)
        return Height;
    return Bitmap->GetHeight();
}

namespace {

TKestrixView* ViewOf(TObject* Owner) { return dynamic_cast<TKestrixView*>(Owner); }

}  // namespace

int TKXLayer::ConvXScr2Bmp(int X) const
{
    TKestrixView* v = ViewOf(Owner);
    const int w = GetWidth();
    if (!v || !Bitmap || w == 0 || Bitmap->GetWidth() == 0)
        return 0;
    const int off = TruncI(PosX * v->GetZoomX() / 100.0);
    return TruncI(static_cast<double>(v->XScr2Bmp(TruncI(static_cast<double>(X) - off))) * Bitmap->GetWidth() / w);
}

int TKXLayer::ConvYScr2Bmp(int Y) const
{
    TKestrixView* v = ViewOf(Owner);
    const int h = GetHeight();
    if (!v || !Bitmap || h == 0 || Bitmap->GetHeight() == 0)
        return 0;
    const int off = TruncI(PosY * v->GetZoomY() / 100.0);
    return TruncI(static_cast<double>(v->YScr2Bmp(TruncI(static_cast<double>(Y) - off))) * Bitmap->GetHeight() / h);
}

int TKXLayer::ConvXBmp2Scr(int X) const
{
    TKestrixView* v = ViewOf(Owner);
    const int w = GetWidth();
    if (!v || !Bitmap || w == 0 || Bitmap->GetWidth() == 0)
        return 0;
    const double s = v->XBmp2Scr(TruncI(static_cast<double>(X) * w / Bitmap->GetWidth()));
    return TruncI(s + TruncI(PosX * v->GetZoomX() / 100.0));
}

int TKXLayer::ConvYBmp2Scr(int Y) const
{
    TKestrixView* v = ViewOf(Owner);
    const int h = GetHeight();
    if (!v || !Bitmap || h == 0 || Bitmap->GetHeight() == 0)
        return 0;
    const double s = v->YBmp2Scr(TruncI(static_cast<double>(Y) * h / Bitmap->GetHeight()));
    return TruncI(s + TruncI(PosY * v->GetZoomY() / 100.0));
}
