// TKXView, the base of the image views: what components that work on "some view" may use
// (image, alpha channel, paint locks, resolution) and the callbacks a view calls when it
// replaces its image or goes away. Also the display globals the views paint with.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/control.h"

class TBitmap;
class TKXBitmap;
class TKXMask;
class TStream;

// Destroying is true for the call made while the view is being destroyed.
using TKXBitmapChangeEvent = std::function<void(TObject* Sender, bool Destroying)>;

// ---- display globals: set once, by KXInitDisplayGlobals, read by the paint code ----
extern int gSystemColors;  // bits per pixel of the screen
extern bool gIsRemoteSession;
extern int gSystemDPIX, gSystemDPIY;    // logical pixels per inch of the screen
extern int gDefaultDPIX, gDefaultDPIY;  // 300: the resolution of images that carry none
extern bool gMMX;
extern int gEdgeX, gEdgeY;      // width and height of a 3-D edge
extern int gBorderX, gBorderY;  // width and height of a window border
// Scroll-bar thickness; the style gives one value for both bars.
extern int gVScrollWidth;   // width of a vertical scroll bar
extern int gHScrollHeight;  // height of a horizontal scroll bar

namespace Kxview {

// Reads the screen and style once a QApplication exists; later calls do nothing. Every
// view calls it when created, so painting always sees filled-in values.
void KXInitDisplayGlobals();

}  // namespace Kxview

class TKXView : public TKXControl {
    Q_OBJECT

public:
    explicit TKXView(QObject* Owner = nullptr, QWidget* Parent = nullptr);
    // Calls every registered callback with Destroying = true, first registered first.
    ~TKXView() override;

    // ---- bitmap-change callbacks ----
    // A positive handle for RemoveBitmapChangeEvent; the same callback may be registered
    // more than once and is then called once per registration.
    int RegisterBitmapChangeEvent(TKXBitmapChangeEvent Event);
    // Unknown, negative and zero handles are ignored, as is every call once destruction
    // has begun. Removed during a notification, a callback is not called again in it.
    void RemoveBitmapChangeEvent(int Handle);
    // Calls the callbacks registered when the call starts, in order, with Destroying =
    // false. Descendants call it whenever GetKXBitmap's image is replaced as a whole.
    virtual void CallBitmapChangeEvents();
    int BitmapChangeEventCount() const;

    // ---- appearance ----
    TColor GetBackground() const { return FBackground; }
    virtual void SetBackGround(TColor Value) { FBackground = Value; }
    // Both re-create the window (RecreateWnd) when the value changes.
    void SetBorderStyle(TBorderStyle Value);
    void SetCtl3D(bool Value);

    // ---- the image ----
    virtual TBitmap* GetFBitmap() { return nullptr; }
    virtual TKXBitmap* GetKXBitmap() { return nullptr; }
    virtual TKXBitmap* GetAlphaChannel() = 0;
    virtual bool GetHasAlphaChannel() = 0;
    virtual void RemoveAlphaChannel(bool Merge) = 0;

    // ---- paint locks ----
    virtual void LockPaint() = 0;
    // The counter after the decrement; repaints when it reaches 0.
    virtual int UnLockPaint() = 0;
    // As UnLockPaint, without the repaint.
    virtual int NPUnLockPaint() = 0;

    // ---- resolution of the shown image (0 until a descendant sets it) ----
    int GetDPIX() const { return FDPIX; }
    int GetDPIY() const { return FDPIY; }
    // 0 leaves the stored value.
    virtual void SetDPIX(int Value);
    virtual void SetDPIY(int Value);
    virtual void SetDPI(int DpiX, int DpiY);

    // ---- the selection, for components below the view layer ----
    // The view's selection mask and polygon (owned by the view); false without a selection.
    virtual bool GetSelectionForProcessing(TKXMask*& Mask, const TPoint*& PolySel, int& PolySelCount)
    {
        Mask = nullptr;
        PolySel = nullptr;
        PolySelCount = 0;
        return false;
    }
    // A point in the view's selection coordinates (client area or bitmap, as the view's
    // selection base says) turned into bitmap pixels; the base takes it as bitmap pixels.
    virtual void SelectionPointToBitmap(int& /*X*/, int& /*Y*/) {}
    // The selection record; false when the view keeps no selection.
    virtual bool SaveSelectionToStream(TStream*) { return false; }
    virtual bool LoadSelectionFromStream(TStream*) { return false; }

    // The client position of bitmap pixel (X, Y) and the zoom (percent) it is shown at (the
    // larger of the two axes' where they differ, so a square around it covers what was painted);
    // false (values untouched) for a view that does not map its image onto the screen.
    virtual bool BitmapToClient(int& /*X*/, int& /*Y*/, double& /*Zoom*/) { return false; }

    // Descendants announce a changed image; the base does nothing.
    virtual void ImageChange() {}

protected:
    // The window was made again with a new frame (border style or 3-D look changed);
    // descendants tell the companions that hold on to the window.
    virtual void RecreateWnd() {}

private:
    struct TRegistration {
        int Handle = 0;  // 0: removed during a notification, dropped afterwards
        TKXBitmapChangeEvent Event;
    };
    void Compact();

    std::vector<TRegistration> FRegistrations;
    bool FListFreed = false;  // destruction has emptied the list for good
    int FNextHandle = 1;
    int FCalling = 0;  // nesting depth of running notifications
    TColor FBackground = clBtnFace;
    int FDPIX = 0;
    int FDPIY = 0;
};
