// The off-screen bitmap of the dialogs' self-drawn boxes.
#include "dialogs/boxcontrol.h"

#include <algorithm>
#include <cstdlib>

#include "platform/canvas.h"

TKXBoxControl::TKXBoxControl(QObject* Owner, QWidget* Parent) : TKXControl(Owner, Parent)
{
    FBitmap.SetPixelFormat(pf24bit);
}

bool TKXBoxControl::SyncBitmapSize()
{
    const int w = std::max(width(), 0), h = std::max(height(), 0);
    if (w == FBitmap.GetWidth() && h == FBitmap.GetHeight())
        return false;
    FBitmap.SetSize(w, h);
    return true;
}

int TKXBoxControl::FontHeight() const
{
    TFont f;
    f.AssignQFont(font());
    return std::abs(f.GetHeight());
}

void TKXBoxControl::PutPixel(int X, int Y, TColor Color)
{
    uint8_t* p = FBitmap.ScanLine(Y) + int64_t(X) * 3;
    p[0] = GetBValue(Color);
    p[1] = GetGValue(Color);
    p[2] = GetRValue(Color);
}

void TKXBoxControl::Update()
{
    SyncBitmapSize();
    FBitmap.GetCanvas()->GetFont()->AssignQFont(font());
    Redraw();
    Invalidate();
    TKXControl::Update();
}

void TKXBoxControl::Paint() { GetCanvas()->Draw(0, 0, &FBitmap); }

void TKXBoxControl::resizeEvent(QResizeEvent* e)
{
    TKXControl::resizeEvent(e);
    if (SyncBitmapSize())
        Update();
}
