// The base of the library's self-drawn controls: a scroll area whose viewport is the
// client area, with a client-sized surface standing in for the window, and Qt's events
// turned into the control's own handlers (client coordinates, VK key codes, SB_* bar codes).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QAbstractScrollArea>
#include <QImage>
#include <QPointer>
#include <QRegion>

#include "platform/canvas.h"
#include "platform/color.h"
#include "platform/messages.h"
#include "platform/object.h"

class QScrollBar;

// Shift, keys and buttons held during an input event.
using TShiftState = uint16_t;
constexpr TShiftState ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32, ssDouble = 64;

enum TMouseButton : int { mbLeft, mbRight, mbMiddle };
enum TBorderStyle : int { bsNone, bsSingle };
enum TScrollBarKind : int { sbHorizontal, sbVertical };

// Virtual key codes of the keys the controls look at.
constexpr uint16_t VK_BACK = 8, VK_TAB = 9, VK_RETURN = 13, VK_SHIFT = 16, VK_CONTROL = 17, VK_MENU = 18,
                   VK_PAUSE = 19, VK_CAPITAL = 20, VK_ESCAPE = 27, VK_SPACE = 32, VK_PRIOR = 33, VK_NEXT = 34,
                   VK_END = 35, VK_HOME = 36, VK_LEFT = 37, VK_UP = 38, VK_RIGHT = 39, VK_DOWN = 40,
                   VK_INSERT = 45, VK_DELETE = 46, VK_NUMPAD0 = 96, VK_MULTIPLY = 106, VK_ADD = 107,
                   VK_SUBTRACT = 109, VK_DECIMAL = 110, VK_DIVIDE = 111, VK_F1 = 112, VK_F12 = 123;
// Scroll-bar codes with their positions, as the scroll handlers receive them.
constexpr int SB_LINEUP = 0, SB_LINEDOWN = 1, SB_PAGEUP = 2, SB_PAGEDOWN = 3, SB_THUMBPOSITION = 4,
              SB_THUMBTRACK = 5, SB_TOP = 6, SB_BOTTOM = 7, SB_ENDSCROLL = 8;

// A Qt key as a VK code (letters upper case, digits '0'..'9'); 0 for keys without one.
uint16_t KXVirtualKey(int QtKey, Qt::KeyboardModifiers Modifiers);
TShiftState KXShiftState(Qt::KeyboardModifiers Modifiers, Qt::MouseButtons Buttons = Qt::NoButton);

class TKXControl : public QAbstractScrollArea, public TObject {
    Q_OBJECT

public:
    // Owner, when given, frees the control when it goes (GetHasOwner); Parent is the
    // visual parent and may differ.
    explicit TKXControl(QObject* Owner = nullptr, QWidget* Parent = nullptr);
    ~TKXControl() override;

    QObject* GetOwner() const { return FOwner.data(); }
    bool GetHasOwner() const { return FHasOwner; }

    // ---- geometry ----
    virtual void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
    int GetLeft() const { return x(); }
    int GetTop() const { return y(); }
    int GetWidth() const { return width(); }
    int GetHeight() const { return height(); }
    // A window exists for the control: it has a parent widget or has been shown.
    virtual bool HasParentWindow() const;
    // The viewport's size; 50 without a parent window.
    virtual int GetClientWidth() const;
    virtual int GetClientHeight() const;
    TRect GetClientRect() const { return Rect(0, 0, GetClientWidth(), GetClientHeight()); }
    // Its window was created (shown at least once).
    bool HandleAllocated() const;

    // ---- appearance ----
    TColor GetColor() const { return FColor; }
    void SetColor(TColor Value);
    TBorderStyle GetBorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TBorderStyle Value);
    bool GetCtl3D() const { return FCtl3D; }
    void SetCtl3D(bool Value);

    // ---- painting ----
    // The window canvas: draws on the surface (client coordinates).
    TCanvas* GetCanvas();
    const QImage& GetSurface();
    // Draws the control on its canvas; the canvas clip is the rectangle to repaint.
    // The base fills it with Color. Called directly it composes at once.
    virtual void Paint();
    // Marks the whole client area (or R) for the next paint; nothing is drawn now.
    virtual void Invalidate();
    void InvalidateRect(const TRect& R);
    virtual void UpdateRect(const TRect& R) { InvalidateRect(R); }
    // Runs the pending paint now, on the surface, instead of waiting for the event loop.
    virtual void Update();
    void Repaint();
    void Refresh() { Repaint(); }
    // What the screen shows: the surface with the overlay drawn over it (tests, printing).
    QImage ComposeClient();
    // The overlay state changed over R: shown again without running Paint.
    void UpdateOverlay(const TRect& R);
    void UpdateOverlay() { UpdateOverlay(GetClientRect()); }

    // ---- scroll bars (hidden until shown through these or the wrappers) ----
    QScrollBar* GetScrollBar(TScrollBarKind Kind) const;
    void ShowScrollBar(TScrollBarKind Kind, bool Show);
    bool ScrollBarShown(TScrollBarKind Kind) const;

    // ---- dragging: a state only (nothing drops here) ----
    // Starts a drag while a mouse button is held on the control: at once, or once the
    // mouse has moved Threshold pixels from the press (-1: the platform's distance). It
    // ends with EndDrag or when the button is released (after MouseUp has run).
    void BeginDrag(bool Immediate, int Threshold = -1);
    void EndDrag(bool Drop);
    // A drag was begun and has not ended (also while it waits for its threshold).
    bool Dragging() const { return FDragState != dsNone; }
    // The mouse moved past the threshold (or the drag began at once).
    bool DragStarted() const { return FDragState == dsStarted; }

    // ---- events the owner assigns; the handlers below fire them ----
    std::function<void(TObject*, TMouseButton, TShiftState, int, int)> OnMouseDown;
    std::function<void(TObject*, TShiftState, int, int)> OnMouseMove;
    std::function<void(TObject*, TMouseButton, TShiftState, int, int)> OnMouseUp;
    std::function<void(TObject*, TShiftState, int, int, int, bool&)> OnMouseWheel;  // Delta, X, Y, Handled
    std::function<void(TObject*)> OnDblClick;
    std::function<void(TObject*, uint16_t&, TShiftState)> OnKeyDown;
    std::function<void(TObject*, uint16_t&, TShiftState)> OnKeyUp;
    std::function<void(TObject*, char16_t&)> OnKeyPress;
    std::function<void(TObject*)> OnEnter;
    std::function<void(TObject*)> OnExit;
    std::function<void(TObject*)> OnMouseEnter;
    std::function<void(TObject*)> OnMouseLeave;
    std::function<void(TObject*)> OnResize;

protected:
    // ---- input handlers, in client coordinates; the base ones fire the events above ----
    virtual void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y);
    virtual void MouseMove(TShiftState Shift, int X, int Y);
    virtual void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y);
    // A left double click: MouseDown with ssDouble, then DblClick.
    virtual void WMLButtonDblClk(TShiftState Shift, int X, int Y);
    virtual void DblClick();
    // Delta as the wheel reports it (120 a notch, up positive); true when handled.
    virtual bool WMMouseWheel(int Delta, TShiftState Shift, int X, int Y);
    // Key codes are VK codes; a handler that sets Key to 0 consumes it.
    virtual void KeyDown(uint16_t& Key, TShiftState Shift);
    virtual void KeyUp(uint16_t& Key, TShiftState Shift);
    virtual void KeyPress(char16_t& Key);
    // Asked for page up/down, end, home and the arrows (codes 33 to 40) before KeyDown;
    // true keeps the key for this control (the base keeps it).
    virtual bool CMWantSpecialKey(uint16_t CharCode, TShiftState Shift);
    virtual void WMSetFocus();
    virtual void WMKillFocus();
    virtual void CMMouseEnter();
    virtual void CMMouseLeave();
    // The client size changed (the surface already has the new size). Not re-entered.
    virtual void WMSize();
    // A bar action: SB_* code and, for the thumb codes, the position.
    virtual void WMHScroll(int Code, int Pos);
    virtual void WMVScroll(int Code, int Pos);
    // A posted or sent message; Result goes back to KXSendMessage.
    virtual void WndMessage(TKXMessage& Message);
    // Drawn over the surface after Paint, clipped to the rectangle being shown: what is
    // drawn straight on the window rather than into the surface (outlines, rubber lines,
    // hints) lives here.
    virtual void PaintOverlay(TCanvas* Canvas);
    // Paints what is invalidated now, as Update does; false when nothing was.
    bool ComposePending();
    // Set by a control whose Paint costs what its clip covers: an invalidated region of a
    // few rectangles apart is then painted and shown rectangle by rectangle, not as the
    // rectangle around them all.
    bool FPaintByRects = false;

    // ---- Qt side ----
    bool event(QEvent* e) override;
    bool viewportEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void SyncLayout() const;
    void SyncSurface();
    // The layout and the surface brought up to the control's current size.
    void EnsureLayout();
    void Relayout();
    void UpdateFrame();
    // Paint clipped to R, then the pending mark over R is cleared.
    void ComposeNow(const TRect& R);
    // The rectangles Region is painted or shown by: its own when they are few and the
    // control paints by rectangles, else the one around it.
    std::vector<QRect> RectsOf(const QRegion& Region) const;
    // The surface copied into the composite over R, then the overlay drawn there.
    void DrawOverlay(const TRect& R);
    void BarAction(TScrollBarKind Kind, int Action);
    void SurfaceChanged(const TRect& R);

    QPointer<QObject> FOwner;
    bool FHasOwner = false;
    TColor FColor = clBtnFace;
    TBorderStyle FBorderStyle = bsNone;
    bool FCtl3D = true;

    QImage FSurface;
    QImage FComposite;  // surface plus overlay, what paintEvent shows
    TCanvas FCanvas;
    TCanvas FOverlayCanvas;
    QRegion FPending;  // invalidated, not yet painted
    bool FInPaintEvent = false;
    bool FInSize = false;
    enum { dsNone, dsPending, dsStarted } FDragState = dsNone;
    int FDragThreshold = 0;
    int FDownX = 0, FDownY = 0;  // where the held button was pressed
    bool FButtonHeld = false;
    int FSpecialKeyAsked = -1;  // the key ShortcutOverride already asked about
    bool FSpecialKeyAnswer = false;
};
