// The control base: surface, paint path, overlay and the mapping of Qt's events.
#include "platform/control.h"

#include <QShowEvent>

#include <cmath>
#include <cstring>

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include "platform/bitmap.h"

// ---------------------------------------------------------------------------------------
// keys and shift state

uint16_t KXVirtualKey(int QtKey, Qt::KeyboardModifiers Modifiers)
{
    const bool keypad = Modifiers & Qt::KeypadModifier;
    if (QtKey >= Qt::Key_A && QtKey <= Qt::Key_Z)
        return uint16_t('A' + (QtKey - Qt::Key_A));
    if (QtKey >= Qt::Key_0 && QtKey <= Qt::Key_9)
        return uint16_t(keypad ? VK_NUMPAD0 + (QtKey - Qt::Key_0) : '0' + (QtKey - Qt::Key_0));
    if (QtKey >= Qt::Key_F1 && QtKey <= Qt::Key_F24)
        return uint16_t(VK_F1 + (QtKey - Qt::Key_F1));
    switch (QtKey) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_Pause: return VK_PAUSE;
    case Qt::Key_CapsLock: return VK_CAPITAL;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Plus: return keypad ? VK_ADD : 187;
    case Qt::Key_Minus: return keypad ? VK_SUBTRACT : 189;
    case Qt::Key_Asterisk: return keypad ? VK_MULTIPLY : 0;
    case Qt::Key_Slash: return keypad ? VK_DIVIDE : 191;
    case Qt::Key_Period: return keypad ? VK_DECIMAL : 190;
    case Qt::Key_Comma: return 188;
    default: return 0;
    }
}

TShiftState KXShiftState(Qt::KeyboardModifiers Modifiers, Qt::MouseButtons Buttons)
{
    TShiftState s = 0;
    if (Modifiers & Qt::ShiftModifier)
        s |= ssShift;
    if (Modifiers & Qt::AltModifier)
        s |= ssAlt;
    if (Modifiers & Qt::ControlModifier)
        s |= ssCtrl;
    if (Buttons & Qt::LeftButton)
        s |= ssLeft;
    if (Buttons & Qt::RightButton)
        s |= ssRight;
    if (Buttons & Qt::MiddleButton)
        s |= ssMiddle;
    return s;
}

namespace {

bool ButtonOf(Qt::MouseButton b, TMouseButton& Out)
{
    switch (b) {
    case Qt::LeftButton: Out = mbLeft; return true;
    case Qt::RightButton: Out = mbRight; return true;
    case Qt::MiddleButton: Out = mbMiddle; return true;
    default: return false;
    }
}

bool IsSpecialKey(uint16_t vk) { return vk >= VK_PRIOR && vk <= VK_DOWN; }

int Floor(double v) { return static_cast<int>(std::floor(v)); }

}  // namespace

// ---------------------------------------------------------------------------------------
// life

TKXControl::TKXControl(QObject* Owner, QWidget* Parent)
    : QAbstractScrollArea(Parent), FOwner(Owner), FHasOwner(Owner != nullptr)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    // Every viewport pixel comes from the surface: nothing to erase first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAttribute(Qt::WA_NoSystemBackground);
    UpdateFrame();

    FCanvas.SetImage(&FSurface);
    FCanvas.OnChange = [this](const TRect& R) { SurfaceChanged(R); };
    FOverlayCanvas.SetImage(&FComposite);

    connect(horizontalScrollBar(), &QAbstractSlider::actionTriggered, this,
            [this](int Action) { BarAction(sbHorizontal, Action); });
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this,
            [this](int Action) { BarAction(sbVertical, Action); });
    connect(horizontalScrollBar(), &QAbstractSlider::sliderReleased, this, [this] {
        WMHScroll(SB_THUMBPOSITION, horizontalScrollBar()->sliderPosition());
        WMHScroll(SB_ENDSCROLL, 0);
    });
    connect(verticalScrollBar(), &QAbstractSlider::sliderReleased, this, [this] {
        WMVScroll(SB_THUMBPOSITION, verticalScrollBar()->sliderPosition());
        WMVScroll(SB_ENDSCROLL, 0);
    });

    // The owner frees its controls, whatever their visual parent.
    if (Owner)
        connect(Owner, &QObject::destroyed, this, [this] { delete this; });

    KXRegisterMessageTarget(this);
    SyncSurface();
}

TKXControl::~TKXControl()
{
    // No post may reach us from here on; Qt drops those already queued.
    KXUnregisterMessageTarget(this);
    FCanvas.OnChange = nullptr;
}

// ---------------------------------------------------------------------------------------
// geometry

void TKXControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight)
{
    setGeometry(ALeft, ATop, std::max(AWidth, 0), std::max(AHeight, 0));
    EnsureLayout();
}

bool TKXControl::HasParentWindow() const { return parentWidget() != nullptr || isVisible() || HandleAllocated(); }

bool TKXControl::HandleAllocated() const { return testAttribute(Qt::WA_WState_Created); }

// A hidden control keeps its resize pending, and with it the viewport's layout; the
// client size must be right before the control is ever shown.
void TKXControl::SyncLayout() const
{
    if (!testAttribute(Qt::WA_PendingResizeEvent))
        return;
    auto* self = const_cast<TKXControl*>(this);
    self->setAttribute(Qt::WA_PendingResizeEvent, false);
    QResizeEvent e(size(), QSize());
    QCoreApplication::sendEvent(self, &e);
}

void TKXControl::EnsureLayout()
{
    SyncLayout();
    SyncSurface();
}

void TKXControl::Relayout()
{
    // A hidden area lays out its bars and viewport only on a resize; give it one.
    if (!isVisible()) {
        setAttribute(Qt::WA_PendingResizeEvent, false);
        QResizeEvent e(size(), size());
        QCoreApplication::sendEvent(this, &e);
    }
    SyncSurface();
}

TCanvas* TKXControl::GetCanvas()
{
    EnsureLayout();
    return &FCanvas;
}

const QImage& TKXControl::GetSurface()
{
    EnsureLayout();
    return FSurface;
}

int TKXControl::GetClientWidth() const
{
    if (!HasParentWindow())
        return 50;
    const_cast<TKXControl*>(this)->EnsureLayout();
    return viewport()->width();
}

int TKXControl::GetClientHeight() const
{
    if (!HasParentWindow())
        return 50;
    const_cast<TKXControl*>(this)->EnsureLayout();
    return viewport()->height();
}

// ---------------------------------------------------------------------------------------
// appearance

void TKXControl::SetColor(TColor Value)
{
    if (FColor == Value)
        return;
    FColor = Value;
    Invalidate();
}

void TKXControl::SetBorderStyle(TBorderStyle Value)
{
    if (FBorderStyle == Value)
        return;
    FBorderStyle = Value;
    UpdateFrame();
}

void TKXControl::SetCtl3D(bool Value)
{
    if (FCtl3D == Value)
        return;
    FCtl3D = Value;
    UpdateFrame();
}

void TKXControl::UpdateFrame()
{
    if (FBorderStyle == bsNone) {
        setFrameStyle(QFrame::NoFrame);
    } else if (FCtl3D) {
        setFrameStyle(QFrame::Panel | QFrame::Sunken);  // a 2-pixel sunken edge
        setLineWidth(2);
    } else {
        setFrameStyle(QFrame::Box | QFrame::Plain);
        setLineWidth(1);
    }
    Relayout();
}

// ---------------------------------------------------------------------------------------
// surface and painting

void TKXControl::SyncSurface()
{
    const QSize size = viewport()->size();
    if (FSurface.size() == size && !FSurface.isNull())
        return;
    if (size.isEmpty() && FSurface.isNull())
        return;
    // A large window's buffers come from the system (large pages): a new view is then
    // mapped in a few faults, not in one for every 4 KiB.
    const auto buffer = [&size]() {
        const int64_t row = int64_t(size.width()) * 4;
        if (size.isEmpty())
            return QImage();
        if (row * size.height() >= (int64_t(2) << 20)) {
            QImage large = SystemImage(size.width(), size.height(), row, QImage::Format_RGB32);
            if (!large.isNull())
                return large;
        }
        return QImage(size, QImage::Format_RGB32);
    };
    FSurface = buffer();
    FComposite = buffer();
    // A new window shows its colour until it is painted.
    const TColor c = ColorToRGB(FColor);
    if (!FSurface.isNull())
        FSurface.fill(qRgb(GetRValue(c), GetGValue(c), GetBValue(c)));
    FCanvas.SetImage(&FSurface);
    FOverlayCanvas.SetImage(&FComposite);
    FPending = QRegion(0, 0, FSurface.width(), FSurface.height());
    if (FInSize)
        return;
    FInSize = true;
    struct TReset {
        bool& Flag;
        ~TReset() { Flag = false; }
    } reset{FInSize};
    WMSize();
}

void TKXControl::Paint()
{
    EnsureLayout();
    // The window's own colour under whatever is to be repainted.
    TBrush saved;
    saved.Assign(FCanvas.GetBrush());
    FCanvas.GetBrush()->SetColor(FColor);
    FCanvas.GetBrush()->SetStyle(bsSolid);
    FCanvas.FillRect(FCanvas.GetClipRect());
    FCanvas.SetBrush(&saved);
}

void TKXControl::PaintOverlay(TCanvas*) {}

void TKXControl::Invalidate()
{
    EnsureLayout();
    InvalidateRect(Rect(0, 0, FSurface.width(), FSurface.height()));
}

void TKXControl::InvalidateRect(const TRect& R)
{
    EnsureLayout();
    const TRect r = IntersectRect(R, Rect(0, 0, FSurface.width(), FSurface.height()));
    if (r.IsEmpty())
        return;
    FPending += ToQRect(r);
    viewport()->update(ToQRect(r));
}

void TKXControl::Update()
{
    ComposePending();
}

bool TKXControl::ComposePending()
{
    EnsureLayout();
    const QRegion pending = FPending.intersected(QRect(QPoint(0, 0), FSurface.size()));
    if (pending.isEmpty())
        return false;
    for (const QRect& r : RectsOf(pending))
        ComposeNow(FromQRect(r));
    return true;
}

std::vector<QRect> TKXControl::RectsOf(const QRegion& Region) const
{
    // Beyond this many, one paint of the whole is cheaper than the repeated set-up.
    constexpr int kMaxRects = 16;
    if (!FPaintByRects || Region.rectCount() > kMaxRects)
        return {Region.boundingRect()};
    return std::vector<QRect>(Region.begin(), Region.end());
}

void TKXControl::Repaint()
{
    Invalidate();
    Update();
}

void TKXControl::ComposeNow(const TRect& R)
{
    const TRect r = IntersectRect(R, Rect(0, 0, FSurface.width(), FSurface.height()));
    if (r.IsEmpty())
        return;
    FPending -= ToQRect(r);  // Paint may invalidate again
    struct TUnclip {
        TCanvas& Canvas;
        ~TUnclip() { Canvas.ResetClip(); }
    } unclip{FCanvas};
    FCanvas.SetClipRect(r);
    Paint();
}

void TKXControl::SurfaceChanged(const TRect& R)
{
    // The paint event shows what it painted itself; elsewhere the drawing is shown later.
    if (!FInPaintEvent)
        viewport()->update(ToQRect(R));
}

void TKXControl::DrawOverlay(const TRect& R)
{
    const TRect r = IntersectRect(R, Rect(0, 0, FSurface.width(), FSurface.height()));
    if (r.IsEmpty() || FComposite.size() != FSurface.size())
        return;
    for (int y = r.Top; y < r.Bottom; ++y)
        std::memcpy(FComposite.scanLine(y) + int64_t(r.Left) * 4, FSurface.constScanLine(y) + int64_t(r.Left) * 4,
                    size_t(r.Width()) * 4);
    struct TUnclip {
        TCanvas& Canvas;
        ~TUnclip() { Canvas.ResetClip(); }
    } unclip{FOverlayCanvas};
    FOverlayCanvas.SetClipRect(r);
    PaintOverlay(&FOverlayCanvas);
}

QImage TKXControl::ComposeClient()
{
    Update();
    if (FComposite.isNull())
        return QImage();
    DrawOverlay(Rect(0, 0, FSurface.width(), FSurface.height()));
    return FComposite.copy();
}

void TKXControl::UpdateOverlay(const TRect& R)
{
    const TRect r = IntersectRect(R, Rect(0, 0, FSurface.width(), FSurface.height()));
    if (!r.IsEmpty())
        viewport()->update(ToQRect(r));
}

void TKXControl::paintEvent(QPaintEvent* e)
{
    FInPaintEvent = true;
    struct TReset {
        bool& Flag;
        ~TReset() { Flag = false; }
    } reset{FInPaintEvent};
    SyncSurface();
    if (FSurface.isNull())
        return;
    // A pending invalidation is painted first (its rectangles are Paint's clip).
    const QRect all(QPoint(0, 0), FSurface.size());
    const QRegion pending = FPending.intersected(all);
    if (!pending.isEmpty())
        for (const QRect& r : RectsOf(pending))
            ComposeNow(FromQRect(r));
    const QRegion exposed = e->region().intersected(all);
    if (exposed.isEmpty())
        return;
    QPainter p(viewport());
    for (const QRect& r : RectsOf(exposed)) {
        DrawOverlay(FromQRect(r));
        p.drawImage(r.topLeft(), FComposite, r);
    }
}

void TKXControl::showEvent(QShowEvent* e)
{
    QAbstractScrollArea::showEvent(e);
    // The client size only becomes the viewport's once the window exists; a control
    // sized while hidden hears about it here, as it would from a resize.
    if (FInSize || e->spontaneous())
        return;
    FInSize = true;
    struct TReset {
        bool& Flag;
        ~TReset() { Flag = false; }
    } reset{FInSize};
    WMSize();
}

void TKXControl::resizeEvent(QResizeEvent* e)
{
    QAbstractScrollArea::resizeEvent(e);
    SyncSurface();
    if (OnResize)
        OnResize(this);
}

void TKXControl::scrollContentsBy(int, int)
{
    // Nothing to shift: the controls scroll by repainting the surface from their own origin.
}

// ---------------------------------------------------------------------------------------
// scroll bars

QScrollBar* TKXControl::GetScrollBar(TScrollBarKind Kind) const
{
    return Kind == sbHorizontal ? horizontalScrollBar() : verticalScrollBar();
}

void TKXControl::ShowScrollBar(TScrollBarKind Kind, bool Show)
{
    const Qt::ScrollBarPolicy p = Show ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
    if (Kind == sbHorizontal)
        setHorizontalScrollBarPolicy(p);
    else
        setVerticalScrollBarPolicy(p);
    Relayout();
}

bool TKXControl::ScrollBarShown(TScrollBarKind Kind) const
{
    return (Kind == sbHorizontal ? horizontalScrollBarPolicy() : verticalScrollBarPolicy()) == Qt::ScrollBarAlwaysOn;
}

void TKXControl::BarAction(TScrollBarKind Kind, int Action)
{
    int code;
    switch (Action) {
    case QAbstractSlider::SliderSingleStepAdd: code = SB_LINEDOWN; break;
    case QAbstractSlider::SliderSingleStepSub: code = SB_LINEUP; break;
    case QAbstractSlider::SliderPageStepAdd: code = SB_PAGEDOWN; break;
    case QAbstractSlider::SliderPageStepSub: code = SB_PAGEUP; break;
    case QAbstractSlider::SliderToMinimum: code = SB_TOP; break;
    case QAbstractSlider::SliderToMaximum: code = SB_BOTTOM; break;
    case QAbstractSlider::SliderMove: code = SB_THUMBTRACK; break;
    default: return;
    }
    const int pos = GetScrollBar(Kind)->sliderPosition();
    if (Kind == sbHorizontal)
        WMHScroll(code, pos);
    else
        WMVScroll(code, pos);
}

void TKXControl::WMHScroll(int, int) {}
void TKXControl::WMVScroll(int, int) {}

// ---------------------------------------------------------------------------------------
// handlers

void TKXControl::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    if (OnMouseDown)
        OnMouseDown(this, Button, Shift, X, Y);
}

void TKXControl::MouseMove(TShiftState Shift, int X, int Y)
{
    if (OnMouseMove)
        OnMouseMove(this, Shift, X, Y);
}

void TKXControl::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    if (OnMouseUp)
        OnMouseUp(this, Button, Shift, X, Y);
}

void TKXControl::WMLButtonDblClk(TShiftState Shift, int X, int Y)
{
    MouseDown(mbLeft, Shift | ssDouble, X, Y);
    DblClick();
}

void TKXControl::DblClick()
{
    if (OnDblClick)
        OnDblClick(this);
}

bool TKXControl::WMMouseWheel(int Delta, TShiftState Shift, int X, int Y)
{
    bool handled = false;
    if (OnMouseWheel)
        OnMouseWheel(this, Shift, Delta, X, Y, handled);
    return handled;
}

void TKXControl::KeyDown(uint16_t& Key, TShiftState Shift)
{
    if (OnKeyDown)
        OnKeyDown(this, Key, Shift);
}

void TKXControl::KeyUp(uint16_t& Key, TShiftState Shift)
{
    if (OnKeyUp)
        OnKeyUp(this, Key, Shift);
}

void TKXControl::KeyPress(char16_t& Key)
{
    if (OnKeyPress)
        OnKeyPress(this, Key);
}

bool TKXControl::CMWantSpecialKey(uint16_t, TShiftState) { return true; }

void TKXControl::WMSetFocus()
{
    if (OnEnter)
        OnEnter(this);
}

void TKXControl::WMKillFocus()
{
    if (OnExit)
        OnExit(this);
}

void TKXControl::CMMouseEnter()
{
    if (OnMouseEnter)
        OnMouseEnter(this);
}

void TKXControl::CMMouseLeave()
{
    if (OnMouseLeave)
        OnMouseLeave(this);
}

void TKXControl::WMSize() {}

void TKXControl::WndMessage(TKXMessage&) {}

// ---------------------------------------------------------------------------------------
// Qt events

bool TKXControl::event(QEvent* e)
{
    if (e->type() >= QEvent::User && e->type() <= QEvent::MaxUser) {
        if (auto* m = dynamic_cast<TKXMessageEvent*>(e)) {
            TKXMessage msg{m->Msg(), m->WParam(), m->LParam(), 0};
            WndMessage(msg);
            m->SetResult(msg.Result);
            return true;
        }
    }
    if (e->type() == QEvent::ShortcutOverride) {
        // Asked before shortcuts see the key; the answer is kept for the key press.
        auto* k = static_cast<QKeyEvent*>(e);
        const uint16_t vk = KXVirtualKey(k->key(), k->modifiers());
        if (IsSpecialKey(vk)) {
            FSpecialKeyAsked = vk;
            FSpecialKeyAnswer = CMWantSpecialKey(vk, KXShiftState(k->modifiers()));
            if (FSpecialKeyAnswer) {
                e->accept();
                return true;
            }
            return false;
        }
    }
    const bool result = QAbstractScrollArea::event(e);
    // The viewport follows a resize of the area; so does the surface.
    if (e->type() == QEvent::Resize)
        SyncSurface();
    return result;
}

bool TKXControl::viewportEvent(QEvent* e)
{
    const bool result = QAbstractScrollArea::viewportEvent(e);
    if (e->type() == QEvent::Resize)
        SyncSurface();
    return result;
}

namespace {

// A mouse event in the handlers' terms: button, shift state and client pixel.
struct TMouseArgs {
    TMouseButton Button = mbLeft;
    TShiftState Shift{};
    int X = 0, Y = 0;
};

TMouseArgs MouseArgs(const QMouseEvent* e)
{
    TMouseArgs a;
    const QPointF p = e->position();
    a.Shift = KXShiftState(e->modifiers(), e->buttons());
    a.X = Floor(p.x());
    a.Y = Floor(p.y());
    return a;
}

}  // namespace

void TKXControl::BeginDrag(bool Immediate, int Threshold)
{
    if (!FButtonHeld)
        return;
    FDragThreshold = Threshold < 0 ? QApplication::startDragDistance() : Threshold;
    FDragState = Immediate || FDragThreshold == 0 ? dsStarted : dsPending;
}

void TKXControl::EndDrag(bool)
{
    FDragState = dsNone;
}

void TKXControl::mousePressEvent(QMouseEvent* e)
{
    TMouseArgs a = MouseArgs(e);
    if (!ButtonOf(e->button(), a.Button)) {
        e->ignore();
        return;
    }
    FButtonHeld = true;
    FDownX = a.X;
    FDownY = a.Y;
    MouseDown(a.Button, a.Shift, a.X, a.Y);
    e->accept();
}

void TKXControl::mouseMoveEvent(QMouseEvent* e)
{
    const TMouseArgs a = MouseArgs(e);
    if (FDragState == dsPending && std::abs(int64_t(a.X) - FDownX) + std::abs(int64_t(a.Y) - FDownY) >= FDragThreshold)
        FDragState = dsStarted;
    MouseMove(a.Shift, a.X, a.Y);
    e->accept();
}

void TKXControl::mouseReleaseEvent(QMouseEvent* e)
{
    TMouseArgs a = MouseArgs(e);
    if (!ButtonOf(e->button(), a.Button)) {
        e->ignore();
        return;
    }
    MouseUp(a.Button, a.Shift, a.X, a.Y);
    if (e->buttons() == Qt::NoButton) {
        FButtonHeld = false;
        EndDrag(true);
    }
    e->accept();
}

void TKXControl::mouseDoubleClickEvent(QMouseEvent* e)
{
    TMouseArgs a = MouseArgs(e);
    if (!ButtonOf(e->button(), a.Button)) {
        e->ignore();
        return;
    }
    FButtonHeld = true;
    FDownX = a.X;
    FDownY = a.Y;
    if (a.Button == mbLeft)
        WMLButtonDblClk(a.Shift, a.X, a.Y);
    else
        MouseDown(a.Button, a.Shift | ssDouble, a.X, a.Y);
    e->accept();
}

void TKXControl::wheelEvent(QWheelEvent* e)
{
    const int delta = e->angleDelta().y();
    if (delta == 0) {
        e->ignore();
        return;
    }
    const QPointF p = e->position();
    const bool handled =
        WMMouseWheel(delta, KXShiftState(e->modifiers(), e->buttons()), Floor(p.x()), Floor(p.y()));
    e->setAccepted(handled);
}

void TKXControl::keyPressEvent(QKeyEvent* e)
{
    const uint16_t vk = KXVirtualKey(e->key(), e->modifiers());
    const TShiftState shift = KXShiftState(e->modifiers());
    bool claimed = false;
    if (IsSpecialKey(vk)) {
        const bool want = FSpecialKeyAsked == vk ? FSpecialKeyAnswer : CMWantSpecialKey(vk, shift);
        FSpecialKeyAsked = -1;
        if (!want) {
            e->ignore();
            return;
        }
        claimed = true;
    }
    uint16_t key = vk;
    if (key)
        KeyDown(key, shift);
    const QString text = e->text();
    if (!text.isEmpty()) {
        char16_t ch = text.at(0).unicode();
        KeyPress(ch);
        if (ch == 0)
            claimed = true;
    }
    // Keys nobody took go on to the parent (a dialog's Escape and Return).
    e->setAccepted(claimed || (vk != 0 && key == 0));
}

void TKXControl::keyReleaseEvent(QKeyEvent* e)
{
    if (e->isAutoRepeat()) {
        e->accept();
        return;
    }
    const uint16_t vk = KXVirtualKey(e->key(), e->modifiers());
    uint16_t key = vk;
    if (key)
        KeyUp(key, KXShiftState(e->modifiers()));
    e->setAccepted(IsSpecialKey(vk) || (vk != 0 && key == 0));
}

void TKXControl::focusInEvent(QFocusEvent* e)
{
    QAbstractScrollArea::focusInEvent(e);
    WMSetFocus();
}

void TKXControl::focusOutEvent(QFocusEvent* e)
{
    QAbstractScrollArea::focusOutEvent(e);
    WMKillFocus();
}

void TKXControl::enterEvent(QEnterEvent* e)
{
    QAbstractScrollArea::enterEvent(e);
    CMMouseEnter();
}

void TKXControl::leaveEvent(QEvent* e)
{
    QAbstractScrollArea::leaveEvent(e);
    CMMouseLeave();
}
