// The hint popup.
#include "view/hint.h"

#include <algorithm>
#include <cstdint>

TKXHint::TKXHint(QObject* Owner, QWidget* Parent) : TKXControl(Owner, Parent)
{
    // A borderless tool popup that never takes focus or the mouse.
    setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                   Qt::WindowTransparentForInput);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    SetBorderStyle(bsNone);
    SetColor(255 | (255 << 8) | (224 << 16));
    FFont.SetColor(clBlack);
    GetCanvas()->GetBrush()->SetStyle(bsClear);
    hide();
}

TKXHint::~TKXHint() = default;

void TKXHint::SetText(const std::string& Value)
{
    FText = Value;
    TCanvas* canvas = GetCanvas();
    canvas->SetFont(&FFont);
    const int w = static_cast<int>(std::min<int64_t>(int64_t(canvas->TextWidth(FText)) + 4, 16384));
    const int h = static_cast<int>(std::min<int64_t>(int64_t(canvas->TextHeight(FText)) + 4, 16384));
    SetBounds(GetLeft(), GetTop(), w, h);
    Invalidate();
}

void TKXHint::SetFont(const TFont* Value)
{
    if (!Value)
        return;
    FFont.Assign(Value);
    Invalidate();
}

void TKXHint::Paint()
{
    TKXControl::Paint();  // the light-yellow ground
    TCanvas* canvas = GetCanvas();
    const int w = GetClientWidth(), h = GetClientHeight();
    // The raised edge round the whole window: the popup has no frame, so the edge is its border.
    TPen* pen = canvas->GetPen();
    pen->SetStyle(psSolid);
    pen->SetMode(pmCopy);
    pen->SetWidth(1);
    pen->SetColor(clBtnHighlight);
    canvas->MoveTo(0, h - 1);
    canvas->LineTo(0, 0);
    canvas->LineTo(w - 1, 0);
    pen->SetColor(cl3DDkShadow);
    canvas->LineTo(w - 1, h - 1);
    canvas->LineTo(-1, h - 1);
    // The text one pixel inside the client area, which starts inside the border.
    canvas->SetFont(&FFont);
    canvas->GetBrush()->SetStyle(bsClear);
    canvas->TextOut(2, 2, FText);
}
