// The base of the dialogs' small self-drawn boxes (histogram, colour picker, ruler): each
// draws itself into an off-screen 24-bit bitmap of its own size, which painting copies.
#pragma once

#include "platform/bitmap.h"
#include "platform/control.h"

class TKXBoxControl : public TKXControl {
public:
    explicit TKXBoxControl(QObject* Owner = nullptr, QWidget* Parent = nullptr);

    // The off-screen bitmap (what the box shows).
    TBitmap* GetBitmap() { return &FBitmap; }
    // Redraws the off-screen bitmap and shows it.
    void Update() override;

protected:
    // Draws the whole bitmap, which already has the control's size.
    virtual void Redraw() = 0;
    // The bitmap brought to the control's size; true when it changed.
    bool SyncBitmapSize();
    // One pixel of the bitmap, which the caller has checked lies inside it.
    void PutPixel(int X, int Y, TColor Color);
    // |font height| of the control's font in pixels.
    int FontHeight() const;
    void Paint() override;
    void resizeEvent(QResizeEvent* e) override;

    TBitmap FBitmap;
};
