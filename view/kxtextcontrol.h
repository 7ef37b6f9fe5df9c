// TKXTextControl: a small rich-text editor of one 8-bit text whose characters each carry a
// format record (font, height, style, colours, brush, paragraph alignment), laid out with
// word wrap inside margins; and TKXEdit, the single-line editor of text objects.
#pragma once

#include <QLineEdit>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/canvas.h"
#include "platform/control.h"
#include "view/kestrixvect.h"

class QTimer;
class TBitmap;

// "KESTRIX TEXTMEMO": n characters, a zero, n format records of 280 bytes.
extern const char* const KXTEXTMEMOCLIPFORMAT;  // "application/x-kestrix-textmemo"

namespace Kxtextc {

// Typing and pasting stop at this many characters.
constexpr int32_t kMaxTextLength = 1 << 24;
// Font heights stay within this magnitude.
constexpr int32_t kMaxFontHeight = 4096;

// A record with its padding and the name bytes past the name's length zeroed, so equal
// formats compare equal.
void CleanCharInfo(TKXCharInfo& Info);
bool SameCharInfo(const TKXCharInfo& A, const TKXCharInfo& B);
std::string CharInfoFontName(const TKXCharInfo& Info);
void SetCharInfoFontName(TKXCharInfo& Info, const std::string& Name);
// The font dialog and the colour dialog; tests replace them. True when confirmed.
extern std::function<bool(QWidget* Parent, TFont& Font)> FontDialogHook;
extern std::function<bool(QWidget* Parent, TColor& Color)> ColorDialogHook;

}  // namespace Kxtextc

class TKXTextControl : public TKXControl {
public:
    explicit TKXTextControl(QObject* Owner = nullptr, QWidget* Parent = nullptr);
    ~TKXTextControl() override;

    // The text, one format index per character and the format list: moved in by the owner
    // before Init and taken back afterwards.
    std::string Text;
    std::vector<int32_t> CharInfoIndex;
    std::vector<TKXCharInfo> CharInfos;

    // Prepares editing of Text: empty selection, caret 0, missing formats made from Font,
    // TextBrush and DefaultAlign.
    void Init();
    // Lays out and draws the text into the box of Width x Height layout units at (X, Y).
    void PaintTo(TCanvas* Canvas, int X, int Y, int Width, int Height);
    void Paint() override;
    void PaintOverlay(TCanvas* Canvas) override;
    void Update() override { Invalidate(); }
    // One step of the caret's blinking (the timer calls it).
    void Blink();
    bool GetCaretShown() const { return FCaretShown; }

    // ---- editing ----
    void AddChar(char Ch);
    int DelChar(int Index);
    void ResetCache(int Index, int Count);
    void RemoveSelected();
    void ResetSelection() { SelStart = SelEnd = 0; }
    int FindCharInfo(const TKXCharInfo& Info) const;
    void SaveCharInfo(int Index, const TKXCharInfo& Info);
    void CopyCharInfoTo(int Index, TKXCharInfo& Info) const;
    // Deletes only records with a count of 0 that no character uses.
    void RemoveUnreferenced();
    bool GoBackIdx(int& I) const;
    bool GoForwardIdx(int& I) const;
    void GoWordBackIdx(int& I) const;
    void GoWordForwardIdx(int& I) const;
    void MoveHome();
    void MoveEnd();
    void MoveUp();
    void MoveDown();
    void MoveTo(int X, int Y);
    void SStop(int OldCaret, TShiftState Shift);
    void SetXFont(const TFont* Font);
    void SetXBackColor(TColor Color);
    void SwitchFontStyle(TFontStylesSet Style);
    void IncFontSize();
    void DecFontSize();
    void InsertAlign(TKXAlignment Align);
    void CopyToClipboard();
    void PasteFromClipboard();
    bool GetFontLocked() const { return FFontLocked; }
    void SetFontLocked(bool Value);
    void DoCursorMoved();

    void KeyDown(uint16_t& Key, TShiftState Shift) override;
    void KeyPress(char16_t& Key) override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    void DblClick() override;
    bool CMWantSpecialKey(uint16_t CharCode, TShiftState Shift) override;
    void WMKillFocus() override;
    void WMSize() override;
    // The cut, copy and paste an application's Edit menu asks of the focused control: they
    // act as Ctrl+X, Ctrl+C and Ctrl+V through KeyDown.
    void WMCut();
    void WMCopy();
    void WMPaste();

    int32_t Caret = 0;
    int32_t CaretX = 0, CaretY = 0, CaretHeight = 0;
    TFont Font;
    TBrush TextBrush;
    TPen BorderPen;
    TBrush BoxBrush;
    bool InsertMode = true;
    TKXAlignment DefaultAlign = kxjLeft;
    double Zoom = 1.0;
    int32_t SelStart = 0, SelEnd = 0;
    TKXCharInfo CurrentFormat{};
    bool Monochrome = false;
    bool AutoHeight = false;
    int32_t LineSpacing = 0;
    int32_t FixedHeight = 0;
    bool CollectText = false;
    std::string CollectedText;
    std::function<void(TObject*)> OnCursorMoved;
    TBitmap* Background = nullptr;  // borrowed: what lies behind the control
    double MarginLeft = 0, MarginTop = 0, MarginRight = 0, MarginBottom = 0;  // percent

    // Layout caches (valid after PaintTo): one entry per character plus one.
    std::vector<int32_t> CacheHeight, CacheWidth, CacheLeading, CacheX, CacheY;

private:
    void ClearBitmap();
    void GrowCaches();
    void ApplyFormat(TFont& F, TBrush& B, int Index) const;
    void Measure(int Index);
    void EditedFrom(int Index) { ResetCache(Index, static_cast<int>(CacheX.size()) - Index); }
    TKXAlignment AlignOf(int Index) const;
    void CurrentFromCaret();

    std::unique_ptr<TBitmap> FOffscreen;
    std::unique_ptr<QTimer> FBlinkTimer;
    bool FFontLocked = false;
    bool FCaretShown = false;
    int FPressX = 0, FPressY = 0;
    int FPendingGrow = 0;
    bool FCtrlKey = false;  // the key being typed is a Ctrl shortcut, not a character
};

// The single-line editor of text objects: a frameless line edit that keeps Tab and hands
// the navigation keys to its KeyDown handler as well.
class TKXEdit : public QLineEdit, public TObject {
public:
    explicit TKXEdit(QWidget* Parent = nullptr);
    std::function<void(TObject*, uint16_t&, TShiftState)> OnKeyDown;
    std::function<void(TObject*)> OnChange;
    // The 8-bit text of the edit (characters outside Windows-1252 are left out).
    std::string GetAnsiText() const;
    void SetAnsiText(const std::string& Text);

protected:
    void keyPressEvent(QKeyEvent* Event) override;
    bool event(QEvent* Event) override;
};
