// TKestrixVect: texts, memos and labels: editing in place (the single-line editor for texts,
// the text control for memos), their drawing (rotated lines, text along curves, labels,
// memos laid out by a text control) and the text curves.
#include <QFontMetrics>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "platform/bitmap.h"
#include "view/kestrixvect.h"
#include "view/kestrixview_internal.h"
#include "view/kxansi.h"
#include "view/kxtextcontrol.h"

using Kestrixview::Detail::RoundI;
using Kestrixview::Detail::TruncI;

namespace {

void GrowBox(TRect& B, int64_t X, int64_t Y)
{
    const int x = static_cast<int>(std::clamp<int64_t>(X, INT_MIN, INT_MAX));
    const int y = static_cast<int>(std::clamp<int64_t>(Y, INT_MIN, INT_MAX));
    if (B.Left == 0 && B.Top == 0 && B.Right == 0 && B.Bottom == 0) {
        B = TRect{x, y, x, y};
        return;
    }
    B.Left = std::min(B.Left, x);
    B.Top = std::min(B.Top, y);
    B.Right = std::max(B.Right, x);
    B.Bottom = std::max(B.Bottom, y);
}

std::string FaceOf(const TKXLogFontA& F) { return std::string(F.lfFaceName, strnlen(F.lfFaceName, sizeof F.lfFaceName)); }

TFontStylesSet StylesOf(const TKXLogFontA& F)
{
    TFontStylesSet st = 0;
    if (F.lfWeight >= 700)
        st |= fsBoldBit;
    if (F.lfItalic)
        st |= fsItalicBit;
    if (F.lfUnderline)
        st |= fsUnderlineBit;
    if (F.lfStrikeOut)
        st |= fsStrikeOutBit;
    return st;
}

// The object's font on the canvas with its height scaled (HeightIfZero when the record's
// is 0 and the caller gives one); the record is marked antialiased.
void SelectObjectFont(TCanvas* C, TKXVObject& Obj, double zy, int HeightIfZero)
{
    TFont* f = C->GetFont();
    if (Obj.Font) {
        Obj.Font->lfQuality = 4;
        f->SetName(Kxansi::AnsiToUtf8(FaceOf(*Obj.Font)));
        double h = Obj.Font->lfHeight == 0 && HeightIfZero != 0 ? HeightIfZero : std::trunc(Obj.Font->lfHeight * zy);
        if (!std::isfinite(h))
            h = -1;
        h = std::clamp(h, -4096.0 * 16, 4096.0 * 16);
        f->SetHeight(h == 0 ? -1 : static_cast<int>(h));
        f->SetStyle(StylesOf(*Obj.Font));
    }
    f->SetColor(Obj.PenColor);
}

int EscapementOf(const TKXVObject& Obj) { return Obj.Font ? Obj.Font->lfEscapement : 0; }

// Restores the canvas clip when it goes.
class TClipGuard {
public:
    explicit TClipGuard(TCanvas* C) : FC(C), FHad(C->HasClip()), FRegion(C->GetClipRegion()) {}
    ~TClipGuard()
    {
        if (FHad)
            FC->SetClipRegion(FRegion);
        else
            FC->ResetClip();
    }
    TClipGuard(const TClipGuard&) = delete;
    TClipGuard& operator=(const TClipGuard&) = delete;

private:
    TCanvas* FC;
    bool FHad;
    QRegion FRegion;
};

// Offsets of a one-line text in a box of W x H turned by d degrees.
void TextOffsets(double d, int W, int H, int Wt, int Ht, TKXAlignment Align, int& Ox, int& Oy)
{
    const double r = d * std::numbers::pi / 180, c = std::cos(r), s = std::sin(r);
    Oy = TruncI(H - c * Ht + s * Wt) >> 1;
    switch (Align) {
    case kxjLeft: Ox = std::abs(TruncI(s * Ht)); break;
    case kxjRight: Ox = TruncI(W - c * Wt); break;
    default: Ox = TruncI(W - c * Wt - s * Ht) >> 1; break;
    }
}

}  // namespace

TKXMemoEditCharInfo::TKXMemoEditCharInfo() : Font(std::make_unique<TFont>()) {}
TKXMemoEditCharInfo::~TKXMemoEditCharInfo() = default;

// ---------------------------------------------------------------------------------------
// Editing in place

void TKestrixVect::SetObjTextEditMode(int hobj)
{
    if (hobj == FEditingObj)
        return;
    CancelInteracts();
    UnSelAllObjects();
    AddSelObjectEx(hobj);
    FEditingObj = hobj;
    ActivateTextEdit();
    Update();
}

uint8_t Kxvect::KXTextEditCharset(const QLocale& Locale)
{
    switch (Locale.language()) {
    case QLocale::Greek: return GREEK_CHARSET;
    case QLocale::Russian: return RUSSIAN_CHARSET;
    default: return 0;
    }
}

void TKestrixVect::ActivateTextEdit()
{
    TKXVObject* o = GetObj(FEditingObj);
    if (!o || !o->TextEditable) {
        FEditingObj = -1;
        return;
    }
    if (const uint8_t charset = Kxvect::KXTextEditCharset(QLocale()))
        FFont->SetCharset(charset);
    if (o->Kind == kxkTEXT) {
        if (!FTextEdit)
            FTextEdit = std::make_unique<TKXEdit>(this);
        TKXEdit* e = FTextEdit.get();
        e->setParent(this);
        UpdateTextEdit();
        e->OnKeyDown = [this](TObject* S, uint16_t& K, TShiftState Sh) { TextEditKeyDown(S, K, Sh); };
        e->OnChange = nullptr;
        e->SetAnsiText(o->Text);
        e->OnChange = [this](TObject* S) { TextEditOnChange(S); };
        e->show();
        e->setFocus();
        if (OnActivateTextEdit)
            OnActivateTextEdit(this);
    } else if (o->Kind == kxkMEMO) {
        if (!FMemoEdit)
            FMemoEdit = std::make_unique<TKXTextControl>(nullptr, this);
        TKXTextControl* m = FMemoEdit.get();
        m->Background = GetFBitmap();
        UpdateTextEdit();
        m->OnKeyDown = [this](TObject* S, uint16_t& K, TShiftState Sh) { MemoEditKeyDown(S, K, Sh); };
        // The editor holds the memo until it closes.
        m->Text = std::move(o->Text);
        m->CharInfoIndex = std::move(o->MemoCharIndex);
        m->CharInfos = std::move(o->MemoCharFormats);
        o->Text.clear();
        o->MemoCharIndex.clear();
        o->MemoCharFormats.clear();
        m->Init();
        m->show();
        m->setFocus();
        if (OnActivateTextEdit)
            OnActivateTextEdit(this);
    }
}

void TKestrixVect::PrepareMemoControl(TKXTextControl* C, TKXVObject& Obj)
{
    C->MarginLeft = Obj.MemoMarginLeft;
    C->MarginTop = Obj.MemoMarginTop;
    C->MarginRight = Obj.MemoMarginRight;
    C->MarginBottom = Obj.MemoMarginBottom;
    if (Obj.Font) {
        C->Font.SetName(Kxansi::AnsiToUtf8(FaceOf(*Obj.Font)));
        C->Font.SetStyle(StylesOf(*Obj.Font));
        C->Font.SetHeight(std::clamp(Obj.Font->lfHeight, -Kxtextc::kMaxFontHeight, Kxtextc::kMaxFontHeight));
    }
    C->Font.SetColor(Obj.PenColor);
    C->TextBrush.SetColor(Obj.BrushColor);
    C->TextBrush.SetStyle(Obj.BrushStyle);
    C->BoxBrush.SetColor(Obj.BrushColor);
    C->BoxBrush.SetStyle(Obj.BrushStyle);
    C->DefaultAlign = Obj.TextAlign;
    C->SetFontLocked(Obj.FontLocked);
    C->AutoHeight = Obj.TextAutoSize;
    C->LineSpacing = Obj.MemoLineSpace;
    C->BorderPen.SetColor(Obj.MemoBorderColor);
    C->BorderPen.SetStyle(Obj.MemoBorderStyle);
    C->FixedHeight = Obj.MemoFixedHeight;
}

void TKestrixVect::WMSetFocus()
{
    TKestrixView::WMSetFocus();
    const TKXVObject* o = GetObj(FEditingObj);
    if (!o)
        return;
    auto canTake = [](QWidget* W) { return W && W->isVisible() && W->isEnabled() && W->focusPolicy() != Qt::NoFocus; };
    if (o->Kind == kxkMEMO && canTake(FMemoEdit.get()))
        FMemoEdit->setFocus();
    else if (o->Kind == kxkTEXT && canTake(FTextEdit.get()))
        FTextEdit->setFocus();
}

void TKestrixVect::UpdateTextEdit()
{
    TKXVObject* o = GetObj(FEditingObj);
    if (!o)
        return;
    const int sx1 = XBmp2Scr(o->x1), sy1 = YBmp2Scr(o->y1), sx2 = XBmp2Scr(o->x2), sy2 = YBmp2Scr(o->y2);
    if (o->Kind == kxkTEXT && FTextEdit) {
        TKXEdit* e = FTextEdit.get();
        e->setGeometry(sx1, sy1, std::max(sx2 - sx1, 1), std::max(sy2 - sy1, 1));
        TFont f;
        if (o->Font) {
            f.SetName(Kxansi::AnsiToUtf8(FaceOf(*o->Font)));
            f.SetStyle(StylesOf(*o->Font));
            f.SetHeight(o->Font->lfHeight != 0 ? TruncI(o->Font->lfHeight * GetZoomY() / 100) : sy2 - sy1);
        }
        e->setFont(f.ToQFont());
        const TColor back = o->BrushStyle == bsSolid ? o->BrushColor : GetBackground();
        auto qc = [](TColor c) {
            c = ColorToRGB(c);
            return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
        };
        QPalette pal = e->palette();
        pal.setColor(QPalette::Text, qc(o->PenColor));
        pal.setColor(QPalette::Base, qc(back));
        e->setPalette(pal);
    } else if (o->Kind == kxkMEMO && FMemoEdit) {
        TKXTextControl* m = FMemoEdit.get();
        m->SetBounds(sx1, sy1, sx2 - sx1 + 1, sy2 - sy1 + 1);
        PrepareMemoControl(m, *o);
        m->Zoom = GetZoomY() / 100;
    }
}

void TKestrixVect::RemoveTextEdit()
{
    TKXVObject* o = GetObj(FEditingObj);
    if (!o)
        return;
    if (o->Kind == kxkTEXT && FTextEdit) {
        TKXEdit* e = FTextEdit.get();
        o->Text = e->GetAnsiText();
        if (!FDestroying && o->TextAutoSize) {
            const int w = QFontMetrics(e->font()).horizontalAdvance(e->text());
            o->x2 = TruncI(double(o->x1) + TruncI(w / (GetZoomX() / 100)));
        }
        e->OnChange = nullptr;
        e->hide();
        if (OnDeactivateTextEdit)
            OnDeactivateTextEdit(this);
    } else if (o->Kind == kxkMEMO && FMemoEdit) {
        TKXTextControl* m = FMemoEdit.get();
        m->RemoveUnreferenced();
        if (!FDestroying && o->TextAutoSize)
            o->y2 = TruncI(double(o->y1) + TruncI(m->GetClientHeight() / (GetZoomY() / 100)));
        o->Text = std::move(m->Text);
        o->MemoCharIndex = std::move(m->CharInfoIndex);
        o->MemoCharFormats = std::move(m->CharInfos);
        m->Text.clear();
        m->CharInfoIndex.clear();
        m->CharInfos.clear();
        m->hide();
        if (OnDeactivateTextEdit)
            OnDeactivateTextEdit(this);
    }
    if (!FDestroying)
        setFocus();
    DoVectorialChanged();
}

void TKestrixVect::SyncEditedMemo()
{
    TKXVObject* o = GetObj(FEditingObj);
    if (!o || o->Kind != kxkMEMO || !FMemoEdit || !FMemoEdit->isVisible())
        return;
    o->Text = FMemoEdit->Text;
    o->MemoCharIndex = FMemoEdit->CharInfoIndex;
    o->MemoCharFormats = FMemoEdit->CharInfos;
}

void TKestrixVect::TextEditOnChange(TObject*)
{
    TKXVObject* o = GetObj(FEditingObj);
    if (!o || !o->TextAutoSize || !FTextEdit)
        return;
    const QFontMetrics fm(FTextEdit->font());
    const int w = fm.horizontalAdvance(FTextEdit->text()), m = fm.horizontalAdvance(QStringLiteral("M"));
    FTextEdit->resize(std::max(w, 1), FTextEdit->height());
    o->x2 = TruncI(double(o->x1) + TruncI((w + m) / (GetZoomX() / 100)));
    Update();
}

void TKestrixVect::TextEditKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift)
{
    if (OnTextKeyDown)
        OnTextKeyDown(Sender, Key, Shift);
    if (Key == VK_RETURN) {
        Key = 0;
        CancelInteracts();
    } else if (Key == VK_ESCAPE) {
        Key = 0;
        if (FTextEdit)
            FTextEdit->undo();
        CancelInteracts();
    }
}

void TKestrixVect::MemoEditKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift)
{
    if (OnTextKeyDown)
        OnTextKeyDown(Sender, Key, Shift);
    if (Key == VK_ESCAPE) {
        Key = 0;
        CancelInteracts();
    }
}

TKXMemoEditCharInfo* TKestrixVect::MemoEditingGetCharInfo()
{
    auto* r = new TKXMemoEditCharInfo;
    const TKXVObject* o = GetObj(FEditingObj);
    if (o && o->Kind == kxkMEMO && FMemoEdit) {
        const TKXCharInfo& c = FMemoEdit->CurrentFormat;
        r->Font->SetName(Kxansi::AnsiToUtf8(Kxtextc::CharInfoFontName(c)));
        r->Font->SetHeight(c.FontHeight);
        r->Font->SetStyle(c.FontStyle & 15);
        r->Font->SetColor(c.Color);
        r->Align = c.Align <= kxjJustify ? static_cast<TKXAlignment>(c.Align) : kxjLeft;
    }
    return r;
}

void TKestrixVect::MemoEditingSetCharInfo(TKXMemoEditCharInfo* Info)
{
    const TKXVObject* o = GetObj(FEditingObj);
    if (!Info || !o || o->Kind != kxkMEMO || !FMemoEdit)
        return;
    FMemoEdit->SetXFont(Info->Font.get());
    if (Info->Align != FMemoEdit->CurrentFormat.Align)
        FMemoEdit->InsertAlign(Info->Align);
    FMemoEdit->Update();
    FMemoEdit->setFocus();
}

void TKestrixVect::SetOnTextEditCursorMoved(std::function<void(TObject*)> Value)
{
    if (!FMemoEdit)
        FMemoEdit = std::make_unique<TKXTextControl>(nullptr, this);
    FMemoEdit->hide();
    FMemoEdit->OnCursorMoved = std::move(Value);
}

std::function<void(TObject*)> TKestrixVect::GetOnTextEditCursorMoved() const
{
    return FMemoEdit ? FMemoEdit->OnCursorMoved : nullptr;
}

void TKestrixVect::GetMemoFormattedString(int hobj, std::string& S)
{
    S.clear();
    TKXVObject* o = GetObj(hobj);
    if (!o || o->Kind != kxkMEMO)
        return;
    SyncEditedMemo();
    // A scratch image of the box's size: the view's back buffer is left alone.
    const int64_t w = int64_t(o->x2) - o->x1 + 1, h = int64_t(o->y2) - o->y1 + 1;
    if (w <= 1 || h <= 1 || w > 16384 || h > 16384)
        return;
    TBitmap scratch;
    scratch.SetPixelFormat(pf24bit);
    scratch.SetSize(static_cast<int>(w), static_cast<int>(h));
    FCollectTextObj = hobj;
    DrawMemo(scratch.GetCanvas(), 0, 0, *o, hobj, 1.0, false);
    FCollectTextObj = -1;
    S = std::move(FCollectedText);
    FCollectedText.clear();
}

// ---------------------------------------------------------------------------------------
// Drawing

void TKestrixVect::DrawMemo(TCanvas* Canvas, int X1, int Y1, TKXVObject& Obj, int hobj, double zy, bool DrawingAlpha)
{
    if (!FMemoDrawer)
        FMemoDrawer = std::make_unique<TKXTextControl>();
    TKXTextControl* c = FMemoDrawer.get();
    PrepareMemoControl(c, Obj);
    c->Zoom = zy;
    c->Monochrome = DrawingAlpha;
    c->AutoHeight = false;  // never shown: nothing to grow
    c->CollectText = hobj == FCollectTextObj;
    const bool hadFormats = !Obj.MemoCharFormats.empty();
    c->Text = std::move(Obj.Text);
    c->CharInfoIndex = std::move(Obj.MemoCharIndex);
    c->CharInfos = std::move(Obj.MemoCharFormats);
    c->Init();
    const int64_t w = int64_t(Obj.x2) - Obj.x1 + 1, h = int64_t(Obj.y2) - Obj.y1 + 1;
    if (w > 1 && h > 1 && w <= INT_MAX && h <= INT_MAX)
        c->PaintTo(Canvas, X1, Y1, static_cast<int>(w), static_cast<int>(h));
    Obj.Text = std::move(c->Text);
    // Formats the control made for an unformatted memo stay out of the object, so a
    // stored memo keeps its bytes.
    if (hadFormats) {
        Obj.MemoCharIndex = std::move(c->CharInfoIndex);
        Obj.MemoCharFormats = std::move(c->CharInfos);
    }
    c->Text.clear();
    c->CharInfoIndex.clear();
    c->CharInfos.clear();
    if (c->CollectText)
        FCollectedText = c->CollectedText;
    c->CollectText = false;
}

void TKestrixVect::DrawObjectText(TCanvas* Canvas, int X1, int Y1, int X2, int Y2, TKXVObject& Obj, int hobj,
                                  double /*zx*/, double zy, bool DrawingAlpha, TRect& Box)
{
    if (Obj.Kind == kxkMEMO) {
        if (hobj != FEditingObj || !FMemoEdit || !FMemoEdit->isVisible())
            DrawMemo(Canvas, X1, Y1, Obj, hobj, zy, DrawingAlpha);
        return;
    }
    if (hobj == FEditingObj && FTextEdit && FTextEdit->isVisible()) {
        TBrush* b = Canvas->GetBrush();
        const TBrushStyle keep = b->GetStyle();
        b->SetStyle(bsClear);
        Canvas->Rectangle(X1 - 1, Y1 - 1, X2 + 1, Y2 + 1);
        b->SetStyle(keep);
        return;
    }
    TFont saveFont;
    saveFont.Assign(Canvas->GetFont());
    SelectObjectFont(Canvas, Obj, zy, Y2 - Y1);
    const std::string text = Kxansi::AnsiToUtf8(Obj.Text);
    if (!Obj.CurvePoints.empty()) {
        if (!text.empty()) {
            // Along the curve, each character centred on its point.
            const double W = std::abs(double(X2) - X1), H = std::abs(double(Y2) - Y1);
            double L = 0;
            for (size_t i = 1; i < Obj.CurvePoints.size(); ++i)
                L += std::hypot(std::abs(Obj.CurvePoints[i].X - Obj.CurvePoints[i - 1].X) * W,
                                std::abs(Obj.CurvePoints[i].Y - Obj.CurvePoints[i - 1].Y) * H);
            const QString q = Kxansi::AnsiToQString(Obj.Text);
            const double S = std::trunc(L / q.size());
            double px = Obj.CurvePoints[0].X * W, py = Obj.CurvePoints[0].Y * H, A = 0;
            qsizetype next = 0;
            TBrush* b = Canvas->GetBrush();
            const TBrushStyle keep = b->GetStyle();
            b->SetStyle(bsClear);
            for (size_t i = 1; i < Obj.CurvePoints.size() && next < q.size(); ++i) {
                const double qx = Obj.CurvePoints[i].X * W, qy = Obj.CurvePoints[i].Y * H;
                A += std::hypot(qx - px, qy - py);
                while (A >= S && next < q.size()) {
                    double nx = px, ny = py;
                    if (A != 0) {
                        nx = px + (qx - px) * S / A;
                        ny = py + (qy - py) * S / A;
                    }
                    int rot = Obj.CurveCharRotation;
                    if (rot == -10) {
                        if (std::abs(nx - px) >= 0.01) {
                            double a = std::atan(-(ny - py) / (nx - px));
                            if (px > nx)
                                a += std::numbers::pi;
                            rot = TruncI(a * 1800 / std::numbers::pi + 0.5);
                        } else {
                            rot = ny > py ? 2700 : 900;
                        }
                    }
                    if (OnCurveCharEscapement)
                        OnCurveCharEscapement(rot);
                    // Centred on the baseline at the point, turned by rot tenths of a degree.
                    const QString ch = q.mid(next, 1);
                    const QFontMetrics fm(Canvas->GetFont()->ToQFont());
                    const double cw = fm.horizontalAdvance(ch), asc = fm.ascent();
                    const double r = rot * std::numbers::pi / 1800, c = std::cos(r), s = std::sin(r);
                    const double dx = -cw / 2, dy = -asc;
                    // Far-off points saturate rather than wrap.
                    const int ox = TruncI(double(X1) + std::trunc(px)), oy = TruncI(double(Y1) + std::trunc(py));
                    VRotatedTextOut(Canvas, TruncI(double(ox) + std::trunc(dx * c + dy * s)),
                                    TruncI(double(oy) + std::trunc(-dx * s + dy * c)), ch.toStdString(), rot / 10.0);
                    const int ext = TruncI(std::hypot(cw, double(fm.height())));
                    GrowBox(Box, int64_t(ox) - ext, int64_t(oy) - ext);
                    GrowBox(Box, int64_t(ox) + ext, int64_t(oy) + ext);
                    px = nx;
                    py = ny;
                    A -= S;
                    ++next;
                }
                px = qx;
                py = qy;
            }
            b->SetStyle(keep);
        }
        Canvas->SetFont(&saveFont);
        return;
    }
    // One line turned by the escapement inside the box.
    const int Wt = Canvas->TextWidth(text), Ht = Canvas->TextHeight(text.empty() ? std::string("M") : text);
    int Ox = 0, Oy = 0;
    TextOffsets(EscapementOf(Obj) / 10.0, X2 - X1, Y2 - Y1, Wt, Ht, Obj.TextAlign, Ox, Oy);
    Canvas->Rectangle(X1, Y1, X2 + 1, Y2 + 1);
    if (!text.empty()) {
        TBrush* b = Canvas->GetBrush();
        const TBrushStyle keep = b->GetStyle();
        b->SetStyle(bsClear);
        {
            TClipGuard clip(Canvas);
            Canvas->IntersectClipRect(Rect(X1, Y1, X2, Y2));
            VRotatedTextOut(Canvas, X1 + Ox, Y1 + Oy, text, EscapementOf(Obj) / 10.0);
        }
        b->SetStyle(keep);
    }
    Canvas->SetFont(&saveFont);
}

void TKestrixVect::DrawObjectLineLabel(TCanvas* Canvas, int X1, int Y1, int X2, int Y2, TKXVObject& Obj,
                                       double /*zx*/, double zy, TRect& Box)
{
    if (Obj.Text.empty())
        return;
    TFont saveFont;
    saveFont.Assign(Canvas->GetFont());
    SelectObjectFont(Canvas, Obj, zy, 0);
    const std::string text = Kxansi::AnsiToUtf8(Obj.Text);
    const int ex = Obj.LabelPos == kxlBegin ? X1 : X2, ey = Obj.LabelPos == kxlBegin ? Y1 : Y2;
    const int ox = Obj.LabelPos == kxlBegin ? X2 : X1, oy = Obj.LabelPos == kxlBegin ? Y2 : Y1;
    const int Wt = Canvas->TextWidth(text), Ht = Canvas->TextHeight(text);
    const int left = ex < ox ? ex - Wt : ex, top = ey < oy ? ey - Ht : ey;
    const int right = left + Wt, bottom = top + Ht;
    int Ox = 0, Oy = 0;
    TextOffsets(EscapementOf(Obj) / 10.0, Wt, Ht, Wt, Ht, Obj.TextAlign, Ox, Oy);
    TBrush* b = Canvas->GetBrush();
    TBrush keep;
    keep.Assign(b);
    b->SetColor(Obj.LabelBrushColor);
    b->SetStyle(Obj.LabelBrushStyle);
    Canvas->Rectangle(left, top, right + 1, bottom + 1);
    GrowBox(Box, left, top);
    GrowBox(Box, right + 1, bottom + 1);
    b->SetStyle(bsClear);
    {
        TClipGuard clip(Canvas);
        Canvas->IntersectClipRect(Rect(left, top, right, bottom));
        VRotatedTextOut(Canvas, left + Ox, top + Oy, text, EscapementOf(Obj) / 10.0);
    }
    b->Assign(&keep);
    Canvas->SetFont(&saveFont);
}

// ---------------------------------------------------------------------------------------
// Text curves

void TKestrixVect::SetObjTextCurve(int hobj, double X, double Y)
{
    if (TKXVObject* o = GetObj(hobj))
        o->CurvePoints.push_back({X, Y});
}

void TKestrixVect::SetObjTextCurveShape(int hobj, TKXCurve Shape, int Phase, bool Inverted)
{
    TKXVObject* o = GetObj(hobj);
    if (!o)
        return;
    o->CurvePoints.clear();
    const double c = Phase * std::numbers::pi / 180, step = 0.01745329252;
    auto sweep = [&](double from, double to) {
        // A point, then stop once the end has been reached.
        const bool down = to < from;
        for (double r = from;; r += down ? -step : step) {
            o->CurvePoints.push_back({std::sin(r) / 2 + 0.5, std::cos(r) / 2 + 0.5});
            if (down ? r <= to : r >= to)
                break;
        }
    };
    switch (Shape) {
    case kxcEllipse:
        if (Inverted)
            sweep(c + 2 * std::numbers::pi, c);
        else
            sweep(c, c + 2 * std::numbers::pi);
        break;
    case kxcArc:
        if (Inverted)
            sweep(c + std::numbers::pi / 2, c - std::numbers::pi / 2);
        else
            sweep(c - std::numbers::pi / 2, c + std::numbers::pi / 2);
        break;
    case kxcCosine: {
        int k = 1;
        for (double r = c + 2 * std::numbers::pi; r >= c; r -= step, ++k)
            o->CurvePoints.push_back({k / 360.0, std::cos(r) / 2 + 0.5});
        break;
    }
    case kxcVertical:
        o->CurvePoints = Inverted ? std::vector<TKXDPoint>{{0.5, 0}, {0.5, 1}} : std::vector<TKXDPoint>{{0.5, 1}, {0.5, 0}};
        break;
    case kxcHorizontal:
        o->CurvePoints = Inverted ? std::vector<TKXDPoint>{{0, 0.5}, {1, 0.5}} : std::vector<TKXDPoint>{{1, 0.5}, {0, 0.5}};
        break;
    default: break;
    }
    Update();
}

void TKestrixVect::SetObjTextCurveFromPolyline(int hobj, int hPolyline)
{
    TKXVObject* o = GetObj(hobj);
    const TKXVObject* p = GetObj(hPolyline);
    if (!o || !p)
        return;
    o->CurvePoints.clear();
    const double bw = std::abs(double(p->PolyRefBox[2]) - p->PolyRefBox[0]);
    const double bh = std::abs(double(p->PolyRefBox[3]) - p->PolyRefBox[1]);
    // An axis of zero extent maps to the middle.
    for (const TPoint& q : p->PolyPoints)
        o->CurvePoints.push_back({bw == 0 ? 0.5 : (q.X - p->PolyRefBox[0]) / bw, bh == 0 ? 0.5 : (q.Y - p->PolyRefBox[1]) / bh});
}
