// TKXLayer: one image of the view's layer stack, placed in layer 0's pixel grid.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/blend.h"
#include "core/coredefs.h"
#include "platform/canvas.h"
#include "platform/color.h"
#include "platform/object.h"

class TKXBitmap;
class TKestrixView;

enum TKXMagnifyStyle : int { kxmRectangle, kxmEllipse };
enum TKXMagnifySource : int { kxmBackgroundLayer, kxmCanvas };
enum TKXLayerEvent : int { kxlSelected, kxlMoved, kxlResized, kxlMoving, kxlResizing };

struct TKXLayerMagnification {
    bool Enabled = false;
    double Rate = 2.0;  // below 1 the layer is drawn as an ordinary one
    TKXMagnifyStyle Style = kxmRectangle;
    TKXMagnifySource Source = kxmCanvas;
};

// Destination in client pixels and source in image pixels of the last paint.
struct TKXLayerPaintRecord {
    int DstX = 0, DstY = 0, DstW = 0, DstH = 0;
    int SrcX = 0, SrcY = 0, SrcW = 0, SrcH = 0;
};

class TKXLayer : public TObject {
public:
    // UseIt shows Bitmap itself; otherwise a new image of Bitmap's location, size and
    // format (pixels not copied), or an empty one without Bitmap. The layer owns it.
    TKXLayer(TObject* Owner, TKXBitmap* Bitmap, bool UseIt);
    ~TKXLayer() override;
    TKXLayer(const TKXLayer&) = delete;
    TKXLayer& operator=(const TKXLayer&) = delete;

    // Copies the settings and the image content; the user data is copied as a new block.
    void Assign(TKXLayer* Source);

    int GetWidth() const;
    int GetHeight() const;
    // Client and layer-image coordinates; 0 for a zero image or displayed size.
    int ConvXScr2Bmp(int X) const;
    int ConvYScr2Bmp(int Y) const;
    int ConvXBmp2Scr(int X) const;
    int ConvYBmp2Scr(int Y) const;

    // The user block is copied; the layer frees its own copy.
    void SetUserData(const void* Data, int32_t Len);
    const void* GetUserData() const { return FUserData.get(); }
    int32_t GetUserDataLen() const { return FUserDataLen; }

    // True when the layer frees Bitmap.
    bool GetOwned() const { return Bitmap && FOwnedBitmap.get() == Bitmap; }
    // Shows Bitmap without owning it; the owned image is freed.
    void ShowExternal(TKXBitmap* External);
    // Replaces the shown image by a new empty one the layer owns.
    void ShowNewEmpty();
    // Hands the owned image to the caller (nullptr when the layer does not own it).
    TKXBitmap* ReleaseOwned();

    int Width = 0, Height = 0;  // 0: the image's own size
    TObject* Owner = nullptr;
    TKXBitmap* Bitmap = nullptr;
    bool Visible = true;
    bool VisibleBox = true;
    int Transparency = 255;
    int PosX = 0, PosY = 0;
    TRect DrawnRect{0, 0, 0, 0};
    bool Cropped = false;
    bool Locked = false;
    bool Selectable = true;
    TKXLayerMagnification Magnify;
    TKXRenderOperation Operation = kxlNormal;
    TResampleFilter ResampleFilter = rfNone;
    bool UseResampleFilter = false;
    std::string Name;
    bool IsMask = false;
    TKXLayerPaintRecord PaintRecord;
    bool DrawOuter = false;

private:
    std::unique_ptr<TKXBitmap> FOwnedBitmap;
    std::unique_ptr<uint8_t[]> FUserData;
    int32_t FUserDataLen = 0;
};

// Merges Layer2 over Layer1 (limited by Layer2's MaskLayer, may be nullptr) into a
// kx24RGB Dest with an alpha layer (dropped when fully opaque). Layers keep their images.
void KXLayersMerge(TKXLayer* Layer1, TKXLayer* Layer2, TKXLayer* MaskLayer, TKXBitmap* Dest, TResampleFilter Filter,
                   TColor Background, bool CropToLayers);
