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
