// TKXTextControl and TKXEdit: format records, editing, layout with word wrap and
// alignment, drawing with selection and caret, keys, mouse and the clipboard.
#include "view/kxtextcontrol.h"

#include <QClipboard>
#include <QColorDialog>
#include <QFontDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/bitmap.h"
#include "view/kestrixview_internal.h"
#include "view/kxansi.h"

using Kestrixview::Detail::RoundI;
using Kestrixview::Detail::TruncI;

const char* const KXTEXTMEMOCLIPFORMAT = "application/x-kestrix-textmemo";

namespace Kxtextc {

std::function<bool(QWidget*, TFont&)> FontDialogHook = [](QWidget* Parent, TFont& Font) {
    bool ok = false;
    const QFont f = QFontDialog::getFont(&ok, Font.ToQFont(), Parent);
    if (ok)
        Font.AssignQFont(f);
    return ok;
};

std::function<bool(QWidget*, TColor&)> ColorDialogHook = [](QWidget* Parent, TColor& Color) {
    const QColor c = QColorDialog::getColor(QColor(GetRValue(Color), GetGValue(Color), GetBValue(Color)), Parent);
    if (!c.isValid())
        return false;
    Color = static_cast<TColor>(c.red() | (c.green() << 8) | (c.blue() << 16));
    return true;
};

void CleanCharInfo(TKXCharInfo& Info)
{
    const size_t n = Info.FontName[0];
    std::memset(Info.FontName + 1 + n, 0, sizeof Info.FontName - 1 - n);
    std::memset(Info.Pad1, 0, sizeof Info.Pad1);
    std::memset(Info.Pad2, 0, sizeof Info.Pad2);
}

bool SameCharInfo(const TKXCharInfo& A, const TKXCharInfo& B)
{
    return std::memcmp(reinterpret_cast<const uint8_t*>(&A) + 4, reinterpret_cast<const uint8_t*>(&B) + 4, 276) == 0;
}

std::string CharInfoFontName(const TKXCharInfo& Info)
{
    return std::string(reinterpret_cast<const char*>(Info.FontName + 1), Info.FontName[0]);
}

void SetCharInfoFontName(TKXCharInfo& Info, const std::string& Name)
{
    const size_t n = std::min<size_t>(Name.size(), 255);
    std::memset(Info.FontName, 0, sizeof Info.FontName);
    Info.FontName[0] = static_cast<uint8_t>(n);
    std::memcpy(Info.FontName + 1, Name.data(), n);
}

}  // namespace Kxtextc

using namespace Kxtextc;

namespace {

int32_t ClampHeight(int64_t h) { return static_cast<int32_t>(std::clamp<int64_t>(h, -kMaxFontHeight, kMaxFontHeight)); }

TKXCharInfo FormatOf(const TFont& F, const TBrush& B, TKXAlignment Align)
{
    TKXCharInfo r{};
    SetCharInfoFontName(r, Kxansi::QStringToAnsi(QString::fromStdString(F.GetName())));
    r.FontHeight = ClampHeight(F.GetHeight());
    r.FontStyle = F.GetStyle();
    r.Color = F.GetColor();
    r.BackColor = B.GetColor();
    r.BrushStyle = static_cast<uint8_t>(B.GetStyle());
    r.Align = Align;
    CleanCharInfo(r);
    return r;
}

// The font a record describes, its height scaled.
void FontOfFormat(const TKXCharInfo& I, TFont& F, double Scale)
{
    F.SetName(Kxansi::AnsiToUtf8(CharInfoFontName(I)));
    const double h = std::trunc(double(I.FontHeight) * Scale);
    F.SetHeight(static_cast<int>(std::clamp(h, -double(kMaxFontHeight) * 64, double(kMaxFontHeight) * 64)));
    F.SetStyle(I.FontStyle & 15);
    F.SetColor(I.Color);
}

bool Blank(char c) { return static_cast<unsigned char>(c) < 33; }

// A character drawn and measured: controls as a space.
std::string Glyph(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 32 && u < 127)
        return std::string(1, c);  // the same in UTF-8
    return Kxansi::AnsiToUtf8(std::string(1, u < 31 || u == 127 ? ' ' : c));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TKXTextControl

TKXTextControl::TKXTextControl(QObject* Owner, QWidget* Parent) : TKXControl(Owner, Parent)
{
    setCursor(Qt::IBeamCursor);
    BorderPen.SetStyle(psSolid);
    FBlinkTimer = std::make_unique<QTimer>();
    FBlinkTimer->setInterval(500);
    QObject::connect(FBlinkTimer.get(), &QTimer::timeout, FBlinkTimer.get(), [this] { Blink(); });
    Init();
}

TKXTextControl::~TKXTextControl() = default;

void TKXTextControl::Init()
{
    ResetSelection();
    Caret = 0;
    if (Text.size() > size_t(kMaxTextLength))
        Text.resize(size_t(kMaxTextLength));
    const int n = static_cast<int>(Text.size());
    if (CharInfoIndex.size() != Text.size())
        CharInfoIndex.assign(Text.size(), 0);
    if (CharInfos.empty() && n > 0) {
        TKXCharInfo f = FormatOf(Font, TextBrush, DefaultAlign);
        f.RefCount = n;
        CharInfos.push_back(f);
    }
    // Indexes outside the list would read past it: they take the first record.
    for (int32_t& i : CharInfoIndex)
        if (i < 0 || i >= static_cast<int32_t>(CharInfos.size()))
            i = 0;
    for (TKXCharInfo& f : CharInfos)
        CleanCharInfo(f);
    const size_t m = Text.size() + 1;
    CacheHeight.assign(m, 0);
    CacheWidth.assign(m, 0);
    CacheLeading.assign(m, 0);
    CacheX.assign(m, -1);
    CacheY.assign(m, -1);
    CurrentFormat = FormatOf(Font, TextBrush, DefaultAlign);
    ClearBitmap();
}

void TKXTextControl::ClearBitmap()
{
    if (!FOffscreen)
        return;
    TCanvas* c = FOffscreen->GetCanvas();
    if (BoxBrush.GetStyle() != bsSolid && Background)
        c->CopyRect(Rect(0, 0, FOffscreen->GetWidth(), FOffscreen->GetHeight()), Background->GetCanvas(),
                    Rect(GetLeft(), GetTop(), GetLeft() + FOffscreen->GetWidth(), GetTop() + FOffscreen->GetHeight()));
    if (BoxBrush.GetStyle() != bsClear) {
        c->SetBrush(&BoxBrush);
        c->FillRect(Rect(0, 0, FOffscreen->GetWidth(), FOffscreen->GetHeight()));
    }
}

void TKXTextControl::GrowCaches()
{
    const size_t m = Text.size() + 1;
    if (CacheX.size() < m) {
        CacheHeight.resize(m, 0);
        CacheWidth.resize(m, 0);
        CacheLeading.resize(m, 0);
        CacheX.resize(m, -1);
        CacheY.resize(m, -1);
    }
}

void TKXTextControl::ResetCache(int Index, int Count)
{
    const int m = static_cast<int>(CacheX.size());
    for (int i = std::max(Index, 0); i < std::min(m, Index + Count); ++i) {
        CacheHeight[size_t(i)] = CacheWidth[size_t(i)] = CacheLeading[size_t(i)] = 0;
        CacheX[size_t(i)] = CacheY[size_t(i)] = -1;
    }
}

int TKXTextControl::FindCharInfo(const TKXCharInfo& Info) const
{
    for (size_t i = 0; i < CharInfos.size(); ++i)
        if (SameCharInfo(CharInfos[i], Info))
            return static_cast<int>(i);
    return -1;
}

void TKXTextControl::SaveCharInfo(int Index, const TKXCharInfo& Info)
{
    if (Index < 0 || Index >= static_cast<int>(CharInfoIndex.size()))
        return;
    TKXCharInfo clean = Info;
    CleanCharInfo(clean);
    int i = FindCharInfo(clean);
    if (i < 0) {
        clean.RefCount = 0;
        CharInfos.push_back(clean);
        i = static_cast<int>(CharInfos.size()) - 1;
    }
    CharInfoIndex[size_t(Index)] = i;
    ++CharInfos[size_t(i)].RefCount;
}

void TKXTextControl::CopyCharInfoTo(int Index, TKXCharInfo& Info) const
{
    if (Text.empty() || CharInfos.empty())
        return;
    Index = std::clamp(Index, 0, static_cast<int>(Text.size()) - 1);
    Info = CharInfos[size_t(CharInfoIndex[size_t(Index)])];
}

void TKXTextControl::RemoveUnreferenced()
{
    std::vector<char> used(CharInfos.size(), 0);
    for (int32_t i : CharInfoIndex)
        used[size_t(i)] = 1;
    for (int r = static_cast<int>(CharInfos.size()) - 1; r >= 0; --r) {
        if (CharInfos[size_t(r)].RefCount != 0 || used[size_t(r)])
            continue;
        CharInfos.erase(CharInfos.begin() + r);
        for (int32_t& i : CharInfoIndex)
            if (i > r)
                --i;
    }
}

void TKXTextControl::AddChar(char Ch)
{
    if (Text.size() >= size_t(kMaxTextLength))
        return;
    Caret = std::clamp(Caret, 0, static_cast<int>(Text.size()));
    Text.insert(Text.begin() + Caret, Ch);
    CharInfoIndex.insert(CharInfoIndex.begin() + Caret, 0);
    GrowCaches();
    SaveCharInfo(Caret, CurrentFormat);
    EditedFrom(Caret);
    ++Caret;
}

int TKXTextControl::DelChar(int Index)
{
    if (Index >= 0 && Index < static_cast<int>(Text.size())) {
        TKXCharInfo& f = CharInfos[size_t(CharInfoIndex[size_t(Index)])];
        f.RefCount = std::max(0, f.RefCount - 1);
        Text.erase(Text.begin() + Index);
        CharInfoIndex.erase(CharInfoIndex.begin() + Index);
        EditedFrom(Index);
    }
    return Index;
}

void TKXTextControl::RemoveSelected()
{
    if (SelStart >= SelEnd) {
        ResetSelection();
        return;
    }
    for (int i = std::min<int>(SelEnd, static_cast<int>(Text.size())) - 1; i >= SelStart; --i)
        DelChar(i);
    Caret = std::min<int>(SelStart, static_cast<int>(Text.size()));
    ResetSelection();
}

// ---- caret movement ----

bool TKXTextControl::GoBackIdx(int& I) const
{
    if (I <= 0)
        return false;
    --I;
    return true;
}

bool TKXTextControl::GoForwardIdx(int& I) const
{
    if (I >= static_cast<int>(Text.size()))
        return false;
    ++I;
    return true;
}

void TKXTextControl::GoWordBackIdx(int& I) const
{
    const int n = static_cast<int>(Text.size());
    if (n == 0)
        return;
    int i = std::min(I, n) - 1;
    while (i > 0 && Blank(Text[size_t(i)]))
        --i;
    while (i > 0 && !Blank(Text[size_t(i)]))
        --i;
    if (i > 0 || Blank(Text[0]))
        ++i;
    I = std::clamp(i, 0, n - 1);
}

void TKXTextControl::GoWordForwardIdx(int& I) const
{
    const int n = static_cast<int>(Text.size());
    if (n == 0)
        return;
    int i = std::max(I, 0);
    while (i < n && Blank(Text[size_t(i)]))
        ++i;
    while (i < n && !Blank(Text[size_t(i)]))
        ++i;
    I = std::clamp(i, 0, n - 1);
}

void TKXTextControl::MoveHome()
{
    while (Caret > 0 && CacheY[size_t(Caret - 1)] >= CaretY)
        --Caret;
}

void TKXTextControl::MoveEnd()
{
    const int n = static_cast<int>(Text.size());
    while (Caret < n && CacheY[size_t(Caret + 1)] == CaretY && Text[size_t(Caret)] != '\n')
        ++Caret;
}

void TKXTextControl::MoveUp()
{
    int i = Caret - 1;
    while (i >= 0 && CacheY[size_t(i)] >= CaretY)
        --i;
    if (i < 0)
        return;
    const int line = CacheY[size_t(i)];
    while (i > 0 && CacheY[size_t(i - 1)] == line && CacheX[size_t(i)] > CaretX)
        --i;
    if (i + 1 < static_cast<int>(CacheX.size()) && CacheY[size_t(i + 1)] == line &&
        std::abs(CacheX[size_t(i + 1)] - CaretX) < std::abs(CacheX[size_t(i)] - CaretX))
        ++i;
    Caret = i;
}

void TKXTextControl::MoveDown()
{
    const int n = static_cast<int>(Text.size());
    int i = Caret + 1;
    while (i <= n && CacheY[size_t(i)] <= CaretY)
        ++i;
    if (i > n)
        return;
    const int line = CacheY[size_t(i)];
    while (i < n && CacheY[size_t(i + 1)] == line && CacheX[size_t(i)] < CaretX)
        ++i;
    if (i > 0 && CacheY[size_t(i - 1)] == line &&
        std::abs(CacheX[size_t(i - 1)] - CaretX) < std::abs(CacheX[size_t(i)] - CaretX))
        --i;
    Caret = i;
}

void TKXTextControl::MoveTo(int X, int Y)
{
    const int n = static_cast<int>(Text.size());
    int i = 0;
    while (i <= n && CacheY[size_t(i)] >= 0 && CacheY[size_t(i)] <= Y)
        ++i;
    --i;
    // The last line at or above Y: go left while X lies before the character.
    if (i >= 0) {
        const int line = CacheY[size_t(i)];
        while (i > 0 && CacheY[size_t(i - 1)] == line && X < CacheX[size_t(i)] - 1)
            --i;
    }
    Caret = std::clamp(i, 0, n);
    CurrentFromCaret();
}

void TKXTextControl::CurrentFromCaret()
{
    if (Caret > 0)
        CopyCharInfoTo(Caret - 1, CurrentFormat);
}

void TKXTextControl::SStop(int OldCaret, TShiftState Shift)
{
    if (!(Shift & ssShift)) {
        ResetSelection();
        return;
    }
    if (SelEnd == 0) {
        SelStart = OldCaret;
        SelEnd = Caret;
    } else if (OldCaret < Caret) {
        if (SelEnd < Caret)
            SelEnd = Caret;
        else
            SelStart = Caret;
    } else {
        if (Caret < SelStart)
            SelStart = Caret;
        else
            SelEnd = Caret;
    }
    if (SelEnd < SelStart)
        std::swap(SelStart, SelEnd);
}

// ---- formats of the selection ----

namespace {

template <class F> void ForSelection(TKXTextControl& T, F&& Change)
{
    Change(T.CurrentFormat);
    CleanCharInfo(T.CurrentFormat);
    if (T.SelStart >= T.SelEnd)
        return;
    const int end = std::min<int>(T.SelEnd, static_cast<int>(T.Text.size()));
    for (int i = T.SelStart; i < end; ++i) {
        TKXCharInfo f = T.CharInfos[size_t(T.CharInfoIndex[size_t(i)])];
        Change(f);
        T.SaveCharInfo(i, f);
    }
    T.ResetCache(T.SelStart, static_cast<int>(T.CacheX.size()) - T.SelStart);
}

}  // namespace

void TKXTextControl::SetXFont(const TFont* F)
{
    if (!F)
        return;
    ForSelection(*this, [&](TKXCharInfo& I) {
        SetCharInfoFontName(I, Kxansi::QStringToAnsi(QString::fromStdString(F->GetName())));
        I.FontHeight = ClampHeight(F->GetHeight());
        I.FontStyle = F->GetStyle();
        I.Color = F->GetColor();
    });
}

void TKXTextControl::SetXBackColor(TColor Color)
{
    ForSelection(*this, [&](TKXCharInfo& I) { I.BackColor = Color; });
}

void TKXTextControl::SwitchFontStyle(TFontStylesSet Style)
{
    TFontStylesSet from = CurrentFormat.FontStyle;
    if (SelStart < SelEnd && SelStart < static_cast<int>(Text.size()))
        from = CharInfos[size_t(CharInfoIndex[size_t(SelStart)])].FontStyle;
    const uint8_t set = static_cast<uint8_t>(from ^ Style);
    ForSelection(*this, [&](TKXCharInfo& I) { I.FontStyle = set; });
}

void TKXTextControl::IncFontSize()
{
    ForSelection(*this, [](TKXCharInfo& I) {
        const int64_t h = I.FontHeight < 0 ? int64_t(I.FontHeight) - 1 : int64_t(I.FontHeight) + 1;
        I.FontHeight = h == 0 ? 1 : ClampHeight(h);
    });
}

void TKXTextControl::DecFontSize()
{
    ForSelection(*this, [](TKXCharInfo& I) {
        const int64_t h = I.FontHeight < 0 ? int64_t(I.FontHeight) + 1 : int64_t(I.FontHeight) - 1;
        I.FontHeight = h == 0 ? 1 : ClampHeight(h);
    });
}

void TKXTextControl::InsertAlign(TKXAlignment Align)
{
    const int n = static_cast<int>(Text.size());
    int a = std::clamp(Caret, 0, n);
    while (a > 0 && Text[size_t(a - 1)] != '\n')
        --a;
    int b = std::clamp(Caret, 0, n);
    while (b < n && Text[size_t(b)] != '\n')
        ++b;
    for (int i = a; i < b; ++i) {
        TKXCharInfo f = CharInfos[size_t(CharInfoIndex[size_t(i)])];
        f.Align = Align;
        SaveCharInfo(i, f);
    }
    CurrentFormat.Align = Align;
    ResetCache(a, static_cast<int>(CacheX.size()) - a);
}

void TKXTextControl::SetFontLocked(bool Value)
{
    FFontLocked = Value;
    Update();
}

void TKXTextControl::DoCursorMoved()
{
    if (OnCursorMoved)
        OnCursorMoved(this);
}

// ---- clipboard ----

void TKXTextControl::CopyToClipboard()
{
    if (SelStart >= SelEnd)
        return;
    const int end = std::min<int>(SelEnd, static_cast<int>(Text.size()));
    std::string sel = Text.substr(size_t(SelStart), size_t(end - SelStart));
    QByteArray payload(sel.data(), static_cast<qsizetype>(sel.size()));
    payload.append('\0');
    std::string plain;
    for (int i = SelStart; i < end; ++i) {
        TKXCharInfo f = CharInfos[size_t(CharInfoIndex[size_t(i)])];
        CleanCharInfo(f);
        payload.append(reinterpret_cast<const char*>(&f), sizeof f);
        if (Text[size_t(i)] == '\n')
            plain += "\r\n";
        else
            plain += Text[size_t(i)];
    }
    auto* mime = new QMimeData;
    mime->setData(KXTEXTMEMOCLIPFORMAT, payload);
    mime->setText(Kxansi::AnsiToQString(plain));
    QGuiApplication::clipboard()->setMimeData(mime);
}

void TKXTextControl::PasteFromClipboard()
{
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    if (!mime)
        return;
    if (mime->hasFormat(KXTEXTMEMOCLIPFORMAT)) {
        const QByteArray d = mime->data(KXTEXTMEMOCLIPFORMAT);
        const qsizetype n = d.indexOf('\0');
        // n + 1 + 280 n bytes, every record sound; otherwise the plain text is pasted.
        bool ok = n >= 0 && d.size() - n - 1 >= int64_t(n) * 280;
        std::vector<TKXCharInfo> recs;
        for (qsizetype i = 0; ok && i < n; ++i) {
            TKXCharInfo f;
            std::memcpy(&f, d.constData() + n + 1 + i * 280, sizeof f);
            ok = f.Align <= kxjJustify && f.BrushStyle <= bsDiagCross && f.FontHeight >= -kMaxFontHeight &&
                 f.FontHeight <= kMaxFontHeight;
            CleanCharInfo(f);
            recs.push_back(f);
        }
        if (ok) {
            for (qsizetype i = 0; i < n; ++i) {
                CurrentFormat = recs[size_t(i)];
                AddChar(d[i]);
            }
            return;
        }
    }
    if (mime->hasText())
        for (char c : Kxansi::QStringToAnsi(mime->text()))
            if (c != '\r')
                AddChar(c);
}

// ---- layout and drawing ----

void TKXTextControl::ApplyFormat(TFont& F, TBrush& B, int Index) const
{
    if (FFontLocked || CharInfos.empty() || Index < 0 || Index >= static_cast<int>(CharInfoIndex.size())) {
        F.Assign(&Font);
        B.SetColor(TextBrush.GetColor());
        B.SetStyle(TextBrush.GetStyle());
        return;
    }
    const TKXCharInfo& I = CharInfos[size_t(CharInfoIndex[size_t(Index)])];
    FontOfFormat(I, F, 1.0);
    B.SetColor(I.BackColor);
    B.SetStyle(static_cast<TBrushStyle>(std::min<int>(I.BrushStyle, bsDiagCross)));
}

TKXAlignment TKXTextControl::AlignOf(int Index) const
{
    if (FFontLocked || CharInfos.empty() || Index < 0 || Index >= static_cast<int>(Text.size()))
        return DefaultAlign;
    const uint8_t a = CharInfos[size_t(CharInfoIndex[size_t(Index)])].Align;
    return a <= kxjJustify ? static_cast<TKXAlignment>(a) : kxjLeft;
}

void TKXTextControl::PaintTo(TCanvas* Canvas, int X, int Y, int W, int H)
{
    CollectedText.clear();
    if (!Canvas || W <= 1 || H <= 1)
        return;
    GrowCaches();
    const int n = static_cast<int>(Text.size());
    // Frame.
    {
        TPen* p = Canvas->GetPen();
        p->SetWidth(1);
        p->SetStyle(BorderPen.GetStyle());
        p->SetColor(BorderPen.GetColor());
        p->SetMode(pmCopy);
        Canvas->SetBrush(&BoxBrush);
        Canvas->Rectangle(X, Y, X + RoundI(Zoom * W), Y + RoundI(Zoom * H));
        p->SetStyle(psSolid);
    }
    const int UW = TruncI(W - W * MarginRight / 100 - W * MarginLeft / 100) - 2;
    const int UH = TruncI(H - H * MarginBottom / 100 - H * MarginTop / 100) - 2;
    const int LX = TruncI(W * MarginLeft / 100) + 1, TY = TruncI(H * MarginTop / 100) + 1;

    // Metrics per format (and one for Font), measured once per paint.
    std::vector<std::unique_ptr<QFontMetrics>> metrics(CharInfos.size() + 1);
    std::vector<int> pixelSize(CharInfos.size() + 1, 0), ascent(CharInfos.size() + 1, 0),
        height(CharInfos.size() + 1, 0);
    auto slotOf = [&](int Index) {
        return FFontLocked || CharInfos.empty() || Index < 0 || Index >= n ? CharInfos.size()
                                                                           : size_t(CharInfoIndex[size_t(Index)]);
    };
    auto fm = [&](int Index) -> QFontMetrics& {
        const size_t slot = slotOf(Index);
        if (!metrics[slot]) {
            TFont f;
            TBrush b;
            ApplyFormat(f, b, slot == CharInfos.size() ? -1 : Index);
            const QFont q = f.ToQFont();
            metrics[slot] = std::make_unique<QFontMetrics>(q);
            pixelSize[slot] = q.pixelSize();
            ascent[slot] = metrics[slot]->ascent();
            height[slot] = metrics[slot]->height();
        }
        return *metrics[slot];
    };
    for (int i = 0; i <= n; ++i) {
        if (CacheWidth[size_t(i)] != 0 || CacheHeight[size_t(i)] != 0)
            continue;
        QFontMetrics& m = fm(i);
        CacheWidth[size_t(i)] = i < n ? m.horizontalAdvance(QString::fromStdString(Glyph(Text[size_t(i)]))) : 0;
        if (FixedHeight != 0) {
            CacheHeight[size_t(i)] = FixedHeight;
            CacheLeading[size_t(i)] = 0;
        } else {
            CacheHeight[size_t(i)] = m.height();
            const size_t slot = slotOf(i);
            CacheLeading[size_t(i)] = std::max(0, m.height() - std::abs(pixelSize[slot]));
        }
    }

    struct TGlyph {
        int X, Base, Index;
        int Fill;  // pixels of stretched gap after the glyph
    };
    std::vector<TGlyph> glyphs;
    glyphs.reserve(size_t(n));
    CaretX = LX;
    CaretY = TY;
    CaretHeight = CacheHeight[size_t(n)];
    int lineTop = 0;
    bool firstLine = true;
    int i = 0;
    while (i <= n) {
        // Measuring pass.
        int x = 0, LH = 0, LL = 0, j = i, brk = -1;
        while (j < n && Text[size_t(j)] != '\n') {
            if (j > i && x + CacheWidth[size_t(j)] + 2 >= UW) {
                int k = j - 1;
                while (k >= i && Text[size_t(k)] != ' ')
                    --k;
                brk = k >= i ? k + 1 : j;
                break;
            }
            x += CacheWidth[size_t(j)];
            ++j;
        }
        const int lineEnd = brk >= 0 ? brk : j;  // drawn characters end here
        const bool hasLF = brk < 0 && j < n;
        const int last = hasLF ? j : lineEnd;   // the LF or the slot after the line
        auto takeLine = [&](int k) {
            LH = std::max(LH, CacheHeight[size_t(k)]);
            LL = std::max(LL, CacheLeading[size_t(k)]);
        };
        for (int k = i; k < lineEnd; ++k)
            takeLine(k);
        if (hasLF || LH == 0)
            takeLine(std::min(hasLF ? j : i, n));
        if (AutoHeight && isVisible() && !firstLine && lineTop + LH > UH) {
            FPendingGrow = std::max(FPendingGrow, LH);
            break;
        }
        // Alignment from the line's last character; L its last visible one.
        const int lastChar = lineEnd > i ? lineEnd - 1 : (hasLF ? j : -1);
        const TKXAlignment align = AlignOf(lastChar);
        int L = lineEnd - 1;
        if (L >= i && Text[size_t(L)] == ' ')
            --L;
        int xL = 0;
        for (int k = i; k <= L; ++k)
            xL += CacheWidth[size_t(k)];
        int off = 0;
        double factor = 1.0;
        switch (align) {
        case kxjRight: off = UW - xL - 1; break;
        case kxjCenter: off = (UW - xL) / 2; break;
        case kxjJustify:
            if (brk >= 0 && xL > 0)
                factor = double(UW) / (xL + 1);
            break;
        default: break;
        }
        const int base = TY + lineTop + LH - LL;
        // Drawing pass.
        int64_t sum = 0;
        for (int k = i; k <= last && k <= n; ++k) {
            const int cx = TruncI(double(sum) * factor) + LX + off;
            CacheX[size_t(k)] = cx;
            CacheY[size_t(k)] = TY + lineTop;
            if (k == Caret) {
                CaretX = cx;
                CaretY = TY + lineTop;
                CaretHeight = LH;
            }
            if (k < lineEnd) {
                const int next = TruncI(double(sum + CacheWidth[size_t(k)]) * factor) + LX + off;
                glyphs.push_back({cx, base, k, factor != 1.0 ? std::max(0, next - cx - CacheWidth[size_t(k)]) : 0});
                if (CollectText)
                    CollectedText += Text[size_t(k)] == '\n' ? ' ' : Text[size_t(k)];
            }
            sum += CacheWidth[size_t(k)];
        }
        if (i == n || (!hasLF && lineEnd >= n))
            break;
        i = hasLF ? j + 1 : lineEnd;
        lineTop += LH + LineSpacing;
        firstLine = false;
        if (CollectText)
            CollectedText += '\n';
        if (i > n)
            break;
    }
    if (AutoHeight && isVisible() && UH < CaretY + CaretHeight)
        FPendingGrow = std::max(FPendingGrow, CaretHeight);

    // Glyphs, scaled by Zoom.
    TFont saveFont;
    saveFont.Assign(Canvas->GetFont());
    TBrush saveBrush;
    saveBrush.Assign(Canvas->GetBrush());
    TFont f;
    TBrush b;
    int lastFmt = -2;
    for (const TGlyph& g : glyphs) {
        const int fmt = FFontLocked || CharInfos.empty() ? -1 : CharInfoIndex[size_t(g.Index)];
        if (fmt != lastFmt) {
            ApplyFormat(f, b, g.Index);
            TFont zf;
            zf.Assign(&f);
            zf.SetHeight(static_cast<int>(std::clamp(std::trunc(f.GetHeight() * Zoom), -65536.0, 65536.0)));
            if (Monochrome)
                zf.SetColor(saveFont.GetColor());
            Canvas->SetFont(&zf);
            lastFmt = fmt;
        }
        const bool sel = g.Index >= SelStart && g.Index < SelEnd;
        TBrush* cb = Canvas->GetBrush();
        if (sel) {
            cb->SetStyle(bsSolid);
            cb->SetColor(~ColorToRGB(b.GetColor()) & 0xFFFFFF);
            Canvas->GetFont()->SetColor(~ColorToRGB(f.GetColor()) & 0xFFFFFF);
        } else {
            cb->SetStyle(b.GetStyle() == bsSolid ? bsSolid : bsClear);
            cb->SetColor(Monochrome ? saveBrush.GetColor() : b.GetColor());
            Canvas->GetFont()->SetColor(Monochrome ? saveFont.GetColor() : f.GetColor());
        }
        fm(g.Index);
        const size_t slot = slotOf(g.Index);
        const int top = g.Base - ascent[slot];
        const int gx = X + TruncI(g.X * Zoom), gy = Y + TruncI(top * Zoom);
        Canvas->TextOut(gx, gy, Glyph(Text[size_t(g.Index)]));
        if (g.Fill > 0 && cb->GetStyle() == bsSolid)
            Canvas->FillRect(Rect(gx + TruncI(CacheWidth[size_t(g.Index)] * Zoom), gy,
                                  gx + TruncI((CacheWidth[size_t(g.Index)] + g.Fill) * Zoom), gy + TruncI(height[slot] * Zoom)));
        if (sel)
            lastFmt = -2;
    }
    Canvas->SetFont(&saveFont);
    Canvas->SetBrush(&saveBrush);
    if (Zoom != 1.0) {
        for (size_t k = 0; k < CacheX.size(); ++k) {
            if (CacheX[k] >= 0)
                CacheX[k] = TruncI(CacheX[k] * Zoom);
            if (CacheY[k] >= 0)
                CacheY[k] = TruncI(CacheY[k] * Zoom);
        }
        CaretX = TruncI(CaretX * Zoom);
        CaretY = TruncI(CaretY * Zoom);
        CaretHeight = TruncI(CaretHeight * Zoom);
    }
    if (Caret >= 0 && Caret < static_cast<int>(CacheX.size())) {
        CacheX[size_t(Caret)] = CaretX;
        CacheY[size_t(Caret)] = CaretY;
    }
}

void TKXTextControl::Paint()
{
    if (!isVisible())
        return;
    const int w = std::max(GetClientWidth(), 1), h = std::max(GetClientHeight(), 1);
    if (!FOffscreen) {
        FOffscreen = std::make_unique<TBitmap>();
        FOffscreen->SetPixelFormat(pf24bit);
    }
    if (FOffscreen->GetWidth() != w || FOffscreen->GetHeight() != h)
        FOffscreen->SetSize(w, h);
    ClearBitmap();
    PaintTo(FOffscreen->GetCanvas(), 0, 0, TruncI(w / Zoom), TruncI(h / Zoom));
    GetCanvas()->Draw(0, 0, FOffscreen.get());
    FCaretShown = hasFocus();
    if (hasFocus() && !FBlinkTimer->isActive())
        FBlinkTimer->start();
    // Growth met while laying out is applied after the paint (the resize paints again).
    if (FPendingGrow > 0) {
        const int grow = FPendingGrow;
        FPendingGrow = 0;
        QTimer::singleShot(0, this, [this, grow] { SetBounds(GetLeft(), GetTop(), GetWidth(), GetHeight() + grow); });
    }
}

void TKXTextControl::PaintOverlay(TCanvas* Canvas)
{
    if (!FCaretShown || !Canvas)
        return;
    TBrush* b = Canvas->GetBrush();
    const TColor keep = b->GetColor();
    const TBrushStyle keepStyle = b->GetStyle();
    b->SetStyle(bsSolid);
    b->SetColor(Font.GetColor());
    Canvas->FillRect(Rect(CaretX, CaretY, CaretX + 1, CaretY + std::max(CaretHeight, 1)));
    b->SetColor(keep);
    b->SetStyle(keepStyle);
}

void TKXTextControl::Blink()
{
    FCaretShown = !FCaretShown && hasFocus();
    UpdateOverlay();
}

// ---- input ----

void TKXTextControl::KeyDown(uint16_t& Key, TShiftState Shift)
{
    const bool ctrl = (Shift & ssCtrl) != 0;
    FCtrlKey = ctrl && !(Shift & ssAlt);
    const int old = Caret;
    bool moved = false, caretKey = false;
    switch (Key) {
    case VK_BACK:
        if (SelStart < SelEnd)
            RemoveSelected();
        else if (Caret > 0)
            Caret = DelChar(Caret - 1);
        Invalidate();
        break;
    case VK_RETURN:
        RemoveSelected();
        AddChar('\n');
        Invalidate();
        break;
    case VK_END:
        caretKey = true;
        if (ctrl)
            Caret = static_cast<int>(Text.size());
        else
            MoveEnd();
        break;
    case VK_HOME:
        caretKey = true;
        if (ctrl)
            Caret = 0;
        else
            MoveHome();
        break;
    case VK_LEFT:
        caretKey = true;
        if (ctrl)
            GoWordBackIdx(Caret);
        else
            GoBackIdx(Caret);
        break;
    case VK_RIGHT:
        caretKey = true;
        if (ctrl)
            GoWordForwardIdx(Caret);
        else
            GoForwardIdx(Caret);
        break;
    case VK_UP: caretKey = true; MoveUp(); break;
    case VK_DOWN: caretKey = true; MoveDown(); break;
    case VK_INSERT: InsertMode = !InsertMode; break;
    case VK_DELETE:
        if (SelStart < SelEnd)
            RemoveSelected();
        else
            DelChar(Caret);
        Invalidate();
        break;
    case VK_F1 + 0:
    case VK_F1 + 1:
        if (Shift & ssShift) {
            if (Key == VK_F1)
                DecFontSize();
            else
                IncFontSize();
            Invalidate();
        }
        break;
    default:
        if (ctrl) {
            switch (Key) {
            case 'B': SwitchFontStyle(fsBoldBit); Invalidate(); break;
            case 'I': SwitchFontStyle(fsItalicBit); Invalidate(); break;
            case 'U': SwitchFontStyle(fsUnderlineBit); Invalidate(); break;
            case 'L': InsertAlign(kxjLeft); Invalidate(); break;
            case 'R': InsertAlign(kxjRight); Invalidate(); break;
            case 'E': InsertAlign(kxjCenter); Invalidate(); break;
            case 'J': InsertAlign(kxjJustify); Invalidate(); break;
            case 'C': CopyToClipboard(); break;
            case 'X': CopyToClipboard(); RemoveSelected(); Invalidate(); break;
            case 'V': RemoveSelected(); PasteFromClipboard(); Invalidate(); break;
            case 'F':
                if (!FFontLocked) {
                    TFont f;
                    FontOfFormat(CurrentFormat, f, 1.0);
                    if (FontDialogHook && FontDialogHook(this, f))
                        SetXFont(&f);
                    Invalidate();
                }
                break;
            case 'G':
                if (!FFontLocked) {
                    TColor c = CurrentFormat.BackColor;
                    if (ColorDialogHook && ColorDialogHook(this, c))
                        SetXBackColor(c);
                    Invalidate();
                }
                break;
            default: break;
            }
        }
        break;
    }
    if (caretKey) {
        moved = Caret != old;
        if (moved) {
            CurrentFromCaret();
            SStop(old, Shift);
            Invalidate();
        }
    }
    TKXControl::KeyDown(Key, Shift);
}

void TKXTextControl::KeyPress(char16_t& Key)
{
    TKXControl::KeyPress(Key);
    char a;
    if (FCtrlKey || Key < 32 || Key == 127 || !Kxansi::CharToAnsi(Key, a))
        return;
    RemoveSelected();
    if (!InsertMode)
        DelChar(Caret);
    AddChar(a);
    Invalidate();
    TKXControl::Update();
}

bool TKXTextControl::CMWantSpecialKey(uint16_t, TShiftState) { return true; }

void TKXTextControl::WMCut()
{
    uint16_t key = 'X';
    KeyDown(key, ssCtrl);
}

void TKXTextControl::WMCopy()
{
    uint16_t key = 'C';
    KeyDown(key, ssCtrl);
}

void TKXTextControl::WMPaste()
{
    uint16_t key = 'V';
    KeyDown(key, ssCtrl);
}

void TKXTextControl::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    TKXControl::MouseDown(Button, Shift, X, Y);
    setFocus();
    if (Shift & ssShift) {
        MoveTo(FPressX, FPressY);
        const int old = Caret;
        MoveTo(X, Y);
        SStop(old, ssShift);
    } else {
        ResetSelection();
        MoveTo(X, Y);
    }
    FPressX = X;
    FPressY = Y;
    Invalidate();
    DoCursorMoved();
}

void TKXTextControl::MouseMove(TShiftState Shift, int X, int Y)
{
    TKXControl::MouseMove(Shift, X, Y);
    if (!(Shift & ssLeft))
        return;
    MoveTo(FPressX, FPressY);
    const int from = Caret;
    MoveTo(X, Y);
    SelStart = std::min(from, static_cast<int>(Caret));
    SelEnd = std::max(from, static_cast<int>(Caret));
    Invalidate();
    DoCursorMoved();
}

void TKXTextControl::DblClick()
{
    TKXControl::DblClick();
    const int n = static_cast<int>(Text.size());
    if (n == 0)
        return;
    int a = std::clamp(Caret, 0, n - 1);
    while (a > 0 && !Blank(Text[size_t(a - 1)]))
        --a;
    int b = std::clamp(Caret, 0, n - 1);
    while (b < n && !Blank(Text[size_t(b)]))
        ++b;
    SelStart = a;
    SelEnd = b;
    if (b > 0)
        CopyCharInfoTo(b - 1, CurrentFormat);
    Invalidate();
}

void TKXTextControl::WMKillFocus()
{
    TKXControl::WMKillFocus();
    FCaretShown = false;
    FBlinkTimer->stop();
    UpdateOverlay();
}

void TKXTextControl::WMSize()
{
    TKXControl::WMSize();
    Update();
}

// ---------------------------------------------------------------------------------------
// TKXEdit

TKXEdit::TKXEdit(QWidget* Parent) : QLineEdit(Parent)
{
    setFrame(false);
    hide();
    QObject::connect(this, &QLineEdit::textChanged, this, [this] {
        if (OnChange)
            OnChange(this);
    });
}

std::string TKXEdit::GetAnsiText() const { return Kxansi::QStringToAnsi(text()); }

void TKXEdit::SetAnsiText(const std::string& Text) { setText(Kxansi::AnsiToQString(Text)); }

bool TKXEdit::event(QEvent* Event)
{
    // Tab stays in the edit.
    if (Event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(Event)->key() == Qt::Key_Tab) {
        keyPressEvent(static_cast<QKeyEvent*>(Event));
        return true;
    }
    return QLineEdit::event(Event);
}

void TKXEdit::keyPressEvent(QKeyEvent* Event)
{
    uint16_t key = KXVirtualKey(Event->key(), Event->modifiers());
    if (key != 0 && OnKeyDown) {
        OnKeyDown(this, key, KXShiftState(Event->modifiers()));
        if (key == 0)
            return;
    }
    if (Event->key() == Qt::Key_Tab)
        return;
    if (Event->text().size() > 0 && text().size() >= Kxtextc::kMaxTextLength)
        return;
    QLineEdit::keyPressEvent(Event);
}
