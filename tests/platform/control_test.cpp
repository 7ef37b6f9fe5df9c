// The control base: client size, the surface and its paint path, the overlay, and Qt's
// input events arriving at the control's handlers.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QWheelEvent>

#include "platform/control.h"

namespace {

std::string Str(const std::vector<std::string>& v)
{
    std::string s;
    for (const std::string& x : v)
        s += x + ";";
    return s;
}

// Records every handler call; paints its Fill colour and keeps outlines as overlay state.
class TProbe : public TKXControl {
public:
    using TKXControl::TKXControl;

    std::vector<std::string> Log;
    std::vector<TRect> PaintClips;
    TColor Fill = clRed;
    std::vector<TRect> Marks;
    int SizeCalls = 0;
    bool ToggleBarInSize = false;
    bool WantSpecial = true;
    bool WheelHandled = true;

    void Paint() override
    {
        TCanvas* c = GetCanvas();
        PaintClips.push_back(c->GetClipRect());
        c->GetBrush()->SetColor(Fill);
        c->FillRect(c->GetClipRect());
    }
    void PaintOverlay(TCanvas* C) override
    {
        C->GetPen()->SetMode(pmNot);
        C->GetBrush()->SetStyle(bsClear);
        for (const TRect& r : Marks)
            C->Rectangle(r);
    }

protected:
    static std::string S(TShiftState s)
    {
        std::string r;
        const std::pair<TShiftState, const char*> names[] = {{ssShift, "shift"}, {ssAlt, "alt"},     {ssCtrl, "ctrl"},
                                                             {ssLeft, "left"},   {ssRight, "right"}, {ssMiddle, "middle"},
                                                             {ssDouble, "double"}};
        for (const auto& [bit, name] : names)
            if (s & bit)
                r += std::string(r.empty() ? "" : "|") + name;
        return r.empty() ? "-" : r;
    }
    void Add(const std::string& s) { Log.push_back(s); }

    void MouseDown(TMouseButton b, TShiftState s, int x, int y) override
    {
        Add("down " + std::to_string(b) + " " + S(s) + " " + std::to_string(x) + "," + std::to_string(y));
    }
    void MouseMove(TShiftState s, int x, int y) override
    {
        Add("move " + S(s) + " " + std::to_string(x) + "," + std::to_string(y));
    }
    void MouseUp(TMouseButton b, TShiftState s, int x, int y) override
    {
        Add("up " + std::to_string(b) + " " + S(s) + " " + std::to_string(x) + "," + std::to_string(y));
    }
    void DblClick() override { Add("dblclick"); }
    bool WMMouseWheel(int d, TShiftState s, int x, int y) override
    {
        Add("wheel " + std::to_string(d) + " " + S(s) + " " + std::to_string(x) + "," + std::to_string(y));
        return WheelHandled;
    }
    void KeyDown(uint16_t& k, TShiftState s) override { Add("keydown " + std::to_string(k) + " " + S(s)); }
    void KeyUp(uint16_t& k, TShiftState s) override { Add("keyup " + std::to_string(k) + " " + S(s)); }
    void KeyPress(char16_t& k) override { Add("keypress " + std::to_string(int(k))); }
    bool CMWantSpecialKey(uint16_t k, TShiftState) override
    {
        Add("special " + std::to_string(k));
        return WantSpecial;
    }
    void WMSetFocus() override { Add("setfocus"); }
    void WMKillFocus() override { Add("killfocus"); }
    void WMSize() override
    {
        ++SizeCalls;
        if (ToggleBarInSize)
            ShowScrollBar(sbVertical, !ScrollBarShown(sbVertical));
    }
    void WMVScroll(int Code, int Pos) override { Add("vscroll " + std::to_string(Code) + " " + std::to_string(Pos)); }
    void WMHScroll(int Code, int Pos) override { Add("hscroll " + std::to_string(Code) + " " + std::to_string(Pos)); }
};

QRgb Rgb(TColor c) { return qRgb(GetRValue(c), GetGValue(c), GetBValue(c)); }

// A probe placed in a parent window, 200 x 100, without a border.
struct TPlaced {
    QWidget Parent;
    TProbe* Control = new TProbe(nullptr, &Parent);
    TPlaced() { Control->SetBounds(0, 0, 200, 100); }
};

// ---------------------------------------------------------------------------------------
// client area and surface

TEST(TKXControlClient, SizeComesFromTheViewportOnlyWithAParentWindow)
{
    TProbe alone;
    alone.resize(300, 200);
    EXPECT_EQ(alone.GetClientWidth(), 50);
    EXPECT_EQ(alone.GetClientHeight(), 50);
    EXPECT_FALSE(alone.HasParentWindow());
    EXPECT_FALSE(alone.HandleAllocated());

    TPlaced p;
    TProbe& c = *p.Control;
    EXPECT_EQ(c.GetClientWidth(), 200);
    EXPECT_EQ(c.GetClientHeight(), 100);
    EXPECT_EQ(c.GetSurface().size(), QSize(200, 100));
    EXPECT_EQ(c.GetSurface().format(), QImage::Format_RGB32);

    struct TCase {
        TBorderStyle Border;
        bool Ctl3D;
        int Edge;
    };
    for (const TCase& k : {TCase{bsSingle, true, 2}, TCase{bsSingle, false, 1}, TCase{bsNone, true, 0}}) {
        c.SetBorderStyle(k.Border);
        c.SetCtl3D(k.Ctl3D);
        EXPECT_EQ(c.GetClientWidth(), 200 - 2 * k.Edge) << k.Border << k.Ctl3D;
        EXPECT_EQ(c.GetClientHeight(), 100 - 2 * k.Edge) << k.Border << k.Ctl3D;
        EXPECT_EQ(c.GetSurface().size(), QSize(200 - 2 * k.Edge, 100 - 2 * k.Edge));
    }
    // A shown bar takes its width from the client area.
    c.ShowScrollBar(sbVertical, true);
    EXPECT_TRUE(c.ScrollBarShown(sbVertical));
    EXPECT_LT(c.GetClientWidth(), 200);
    EXPECT_EQ(c.GetClientHeight(), 100);
    EXPECT_EQ(c.GetSurface().width(), c.GetClientWidth());
    c.ShowScrollBar(sbVertical, false);
    EXPECT_EQ(c.GetClientWidth(), 200);
}

TEST(TKXControlClient, WMSizeRunsOncePerResizeEvenWhenItChangesTheClientArea)
{
    TPlaced p;
    TProbe& c = *p.Control;
    c.SizeCalls = 0;
    c.SetBounds(0, 0, 150, 80);
    EXPECT_EQ(c.GetClientWidth(), 150);
    EXPECT_EQ(c.SizeCalls, 1);
    c.ToggleBarInSize = true;  // the handler shows a bar, which resizes the client again
    c.SetBounds(0, 0, 160, 90);
    EXPECT_EQ(c.SizeCalls, 2);  // not again for the bar it showed itself
    EXPECT_LT(c.GetClientWidth(), 160);
    EXPECT_TRUE(c.ScrollBarShown(sbVertical));
    EXPECT_EQ(c.GetSurface().width(), c.viewport()->width());
    EXPECT_LT(c.GetSurface().width(), 160);
}

// ---------------------------------------------------------------------------------------
// painting

TEST(TKXControlPaint, DirectPaintComposesAtOnceAndInvalidateWaits)
{
    TPlaced p;
    TProbe& c = *p.Control;
    c.Paint();  // no clip: the whole client area, without any event loop
    EXPECT_EQ(c.GetSurface().pixel(0, 0), Rgb(clRed));
    EXPECT_EQ(c.GetSurface().pixel(199, 99), Rgb(clRed));
    ASSERT_EQ(c.PaintClips.size(), 1u);
    EXPECT_EQ(c.PaintClips[0], Rect(0, 0, 200, 100));
    c.Update();  // the invalidation a new window starts with
    c.PaintClips.clear();

    c.Fill = clBlue;
    c.InvalidateRect(Rect(10, 20, 30, 25));
    c.InvalidateRect(Rect(500, 500, 600, 600));  // off the client area: ignored
    EXPECT_TRUE(c.PaintClips.empty());
    EXPECT_EQ(c.GetSurface().pixel(15, 22), Rgb(clRed));
    c.Update();
    ASSERT_EQ(c.PaintClips.size(), 1u);
    EXPECT_EQ(c.PaintClips[0], Rect(10, 20, 30, 25));
    EXPECT_EQ(c.GetSurface().pixel(15, 22), Rgb(clBlue));
    EXPECT_EQ(c.GetSurface().pixel(9, 22), Rgb(clRed));
    EXPECT_EQ(c.GetSurface().pixel(30, 22), Rgb(clRed));
    EXPECT_FALSE(c.GetCanvas()->HasClip());  // the clip is Paint's only
    c.Update();  // nothing pending: no Paint
    EXPECT_EQ(c.PaintClips.size(), 1u);
}

TEST(TKXControlPaint, PaintEventPaintsWhatIsPendingAndShowsTheSurface)
{
    TPlaced p;
    TProbe& c = *p.Control;
    c.Update();
    c.PaintClips.clear();
    c.Fill = clLime;
    c.InvalidateRect(Rect(50, 10, 60, 90));
    const QImage shown = c.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(c.PaintClips.size(), 1u);
    EXPECT_EQ(c.PaintClips[0], Rect(50, 10, 60, 90));
    ASSERT_EQ(shown.size(), QSize(200, 100));
    EXPECT_EQ(shown.pixel(55, 50), Rgb(clLime));
    EXPECT_EQ(shown.pixel(5, 5), Rgb(clRed));
    // A second grab only shows: nothing is pending.
    const QImage again = c.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(c.PaintClips.size(), 1u);
    EXPECT_EQ(again, shown);
}

TEST(TKXControlPaint, OverlayIsDrawnOverThePaintedSurfaceAndNeverIntoIt)
{
    TPlaced p;
    TProbe& c = *p.Control;
    c.Update();
    const QImage surface = c.GetSurface().copy();
    const size_t paints = c.PaintClips.size();

    c.Marks = {Rect(10, 10, 20, 15)};
    c.UpdateOverlay(Rect(10, 10, 20, 15));
    const QImage composed = c.ComposeClient();
    const QRgb inverted = qRgb(255 - GetRValue(clRed), 255 - GetGValue(clRed), 255 - GetBValue(clRed));
    EXPECT_EQ(composed.pixel(10, 10), inverted);
    EXPECT_EQ(composed.pixel(19, 14), inverted);
    EXPECT_EQ(composed.pixel(15, 12), Rgb(clRed));  // inside the outline
    EXPECT_EQ(composed.pixel(20, 15), Rgb(clRed));
    EXPECT_EQ(c.GetSurface(), surface);  // the surface holds no overlay
    const QImage shown = c.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown, composed);
    EXPECT_EQ(c.PaintClips.size(), paints);  // showing the overlay runs no Paint

    // Removing the state removes the outline (no second NOT pass needed).
    c.Marks.clear();
    c.UpdateOverlay();
    EXPECT_EQ(c.ComposeClient(), surface);
    // The overlay sits on top of a fresh Paint too.
    c.Marks = {Rect(0, 0, 5, 5)};
    c.Fill = clWhite;
    c.Invalidate();
    const QImage repainted = c.ComposeClient();
    EXPECT_EQ(repainted.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(repainted.pixel(2, 2), Rgb(clWhite));
}

// ---------------------------------------------------------------------------------------
// input

struct TEventCase {
    const char* Name;
    std::function<QEvent*()> Make;
    std::string Expected;
};

TEST(TKXControlInput, MouseAndWheelEventsReachTheHandlersInClientCoordinates)
{
    TPlaced p;
    TProbe& c = *p.Control;
    c.SetBorderStyle(bsSingle);  // client coordinates: the viewport's, inside the frame
    auto mouse = [](QEvent::Type t, double x, double y, Qt::MouseButton b, Qt::MouseButtons bs,
                    Qt::KeyboardModifiers m) {
        return [=]() -> QEvent* { return new QMouseEvent(t, QPointF(x, y), QPointF(x, y), b, bs, m); };
    };
    auto wheel = [](int dy, double x, double y, Qt::KeyboardModifiers m) {
        return [=]() -> QEvent* {
            return new QWheelEvent(QPointF(x, y), QPointF(x, y), QPoint(), QPoint(0, dy), Qt::NoButton, m,
                                   Qt::NoScrollPhase, false);
        };
    };
    const TEventCase cases[] = {
        {"press", mouse(QEvent::MouseButtonPress, 12.7, 7.2, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier),
         "down 0 shift|left 12,7;"},
        {"move", mouse(QEvent::MouseMove, 40, 30, Qt::NoButton, Qt::NoButton, Qt::NoModifier), "move - 40,30;"},
        {"drag", mouse(QEvent::MouseMove, 41, 31, Qt::NoButton, Qt::RightButton, Qt::ControlModifier),
         "move ctrl|right 41,31;"},
        {"release", mouse(QEvent::MouseButtonRelease, 3, 4, Qt::RightButton, Qt::NoButton, Qt::AltModifier),
         "up 1 alt 3,4;"},
        {"middle", mouse(QEvent::MouseButtonPress, 1, 2, Qt::MiddleButton, Qt::MiddleButton, Qt::NoModifier),
         "down 2 middle 1,2;"},
        {"double", mouse(QEvent::MouseButtonDblClick, 5, 6, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier),
         "down 0 left|double 5,6;dblclick;"},
        {"right double", mouse(QEvent::MouseButtonDblClick, 5, 6, Qt::RightButton, Qt::RightButton, Qt::NoModifier),
         "down 1 right|double 5,6;"},
        {"other button", mouse(QEvent::MouseButtonPress, 5, 6, Qt::BackButton, Qt::BackButton, Qt::NoModifier), ""},
        {"wheel", wheel(-120, 20, 10, Qt::ControlModifier), "wheel -120 ctrl 20,10;"},
        {"sideways wheel", [] {
             return static_cast<QEvent*>(new QWheelEvent(QPointF(1, 1), QPointF(1, 1), QPoint(), QPoint(120, 0),
                                                         Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false));
         },
         ""},
    };
    for (const TEventCase& k : cases) {
        c.Log.clear();
        std::unique_ptr<QEvent> e(k.Make());
        QCoreApplication::sendEvent(c.viewport(), e.get());
        EXPECT_EQ(Str(c.Log), k.Expected) << k.Name;
    }
    // A wheel the handler does not take goes on to the parent.
    c.WheelHandled = false;
    std::unique_ptr<QEvent> e(wheel(120, 1, 1, Qt::NoModifier)());
    QCoreApplication::sendEvent(c.viewport(), e.get());
    EXPECT_FALSE(e->isAccepted());
}

TEST(TKXControlInput, KeysArriveAsVirtualKeysWithSpecialKeysAskedFirst)
{
    TPlaced p;
    TProbe& c = *p.Control;
    auto key = [](QEvent::Type t, int k, Qt::KeyboardModifiers m, const char* text, bool repeat = false) {
        return [=]() -> QEvent* { return new QKeyEvent(t, k, m, QString::fromLatin1(text), repeat); };
    };
    const TEventCase cases[] = {
        {"letter", key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"), "keydown 65 -;keypress 97;"},
        {"shifted letter", key(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, "A"), "keydown 65 shift;keypress 65;"},
        {"escape", key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, "\x1b"), "keydown 27 -;keypress 27;"},
        {"arrow", key(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier, ""), "special 37;keydown 37 -;"},
        {"page down", key(QEvent::KeyPress, Qt::Key_PageDown, Qt::ControlModifier, ""),
         "special 34;keydown 34 ctrl;"},
        {"release", key(QEvent::KeyRelease, Qt::Key_Home, Qt::NoModifier, ""), "keyup 36 -;"},
        {"repeat release", key(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a", true), ""},
        {"focus in", [] { return static_cast<QEvent*>(new QFocusEvent(QEvent::FocusIn)); }, "setfocus;"},
        {"focus out", [] { return static_cast<QEvent*>(new QFocusEvent(QEvent::FocusOut)); }, "killfocus;"},
    };
    for (const TEventCase& k : cases) {
        c.Log.clear();
        std::unique_ptr<QEvent> e(k.Make());
        QCoreApplication::sendEvent(&c, e.get());
        EXPECT_EQ(Str(c.Log), k.Expected) << k.Name;
    }

    // A special key the control does not want goes to the parent without KeyDown.
    c.WantSpecial = false;
    c.Log.clear();
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QCoreApplication::sendEvent(&c, &up);
    EXPECT_EQ(Str(c.Log), "special 38;");
    EXPECT_FALSE(up.isAccepted());

    // The shortcut override asks too, and claims the key from the shortcuts.
    c.WantSpecial = true;
    c.Log.clear();
    QKeyEvent over(QEvent::ShortcutOverride, Qt::Key_Down, Qt::NoModifier);
    over.ignore();
    QCoreApplication::sendEvent(&c, &over);
    EXPECT_TRUE(over.isAccepted());
    EXPECT_EQ(Str(c.Log), "special 40;");
    // A key press is asked about once, whether or not Qt sent an override first.
    c.Log.clear();
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QCoreApplication::sendEvent(&c, &down);
    EXPECT_EQ(Str(c.Log), "special 40;keydown 40 -;");
    EXPECT_TRUE(down.isAccepted());
}

TEST(TKXControlInput, QtKeysMapToVirtualKeyCodes)
{
    struct TCase {
        int Key;
        Qt::KeyboardModifiers Mods;
        uint16_t VK;
    };
    const TCase cases[] = {
        {Qt::Key_Z, Qt::NoModifier, 'Z'},        {Qt::Key_7, Qt::NoModifier, '7'},
        {Qt::Key_7, Qt::KeypadModifier, 103},    {Qt::Key_Plus, Qt::KeypadModifier, VK_ADD},
        {Qt::Key_Minus, Qt::KeypadModifier, VK_SUBTRACT}, {Qt::Key_F1, Qt::NoModifier, VK_F1},
        {Qt::Key_F12, Qt::NoModifier, VK_F12},   {Qt::Key_Return, Qt::NoModifier, VK_RETURN},
        {Qt::Key_Enter, Qt::KeypadModifier, VK_RETURN}, {Qt::Key_Delete, Qt::NoModifier, VK_DELETE},
        {Qt::Key_PageUp, Qt::NoModifier, VK_PRIOR}, {Qt::Key_Down, Qt::NoModifier, VK_DOWN},
        {Qt::Key_Shift, Qt::ShiftModifier, VK_SHIFT}, {Qt::Key_Control, Qt::NoModifier, VK_CONTROL},
        {Qt::Key_Alt, Qt::NoModifier, VK_MENU},  {Qt::Key_unknown, Qt::NoModifier, 0},
    };
    for (const TCase& k : cases)
        EXPECT_EQ(KXVirtualKey(k.Key, k.Mods), k.VK) << k.Key;
    EXPECT_EQ(KXShiftState(Qt::ShiftModifier | Qt::ControlModifier, Qt::LeftButton | Qt::MiddleButton),
              TShiftState(ssShift | ssCtrl | ssLeft | ssMiddle));
}

TEST(TKXControlInput, BarActionsArriveAsScrollCodes)
{
    TPlaced p;
    TProbe& c = *p.Control;
    QScrollBar* v = c.GetScrollBar(sbVertical);
    QScrollBar* h = c.GetScrollBar(sbHorizontal);
    v->setRange(0, 1000);
    h->setRange(0, 1000);
    c.Paint();
    const QImage before = c.GetSurface().copy();
    struct TCase {
        QScrollBar* Bar;
        QAbstractSlider::SliderAction Action;
        std::string Expected;
    };
    const TCase cases[] = {
        {v, QAbstractSlider::SliderSingleStepAdd, "vscroll 1 1;"},
        {v, QAbstractSlider::SliderSingleStepSub, "vscroll 0 0;"},
        {v, QAbstractSlider::SliderPageStepAdd, "vscroll 3 10;"},
        {v, QAbstractSlider::SliderPageStepSub, "vscroll 2 0;"},
        {v, QAbstractSlider::SliderToMaximum, "vscroll 7 1000;"},
        {v, QAbstractSlider::SliderToMinimum, "vscroll 6 0;"},
        {h, QAbstractSlider::SliderToMaximum, "hscroll 7 1000;"},
    };
    for (const TCase& k : cases) {
        c.Log.clear();
        k.Bar->triggerAction(k.Action);
        EXPECT_EQ(Str(c.Log), k.Expected) << k.Action;
    }
    // Dragging the thumb: track while moving, then position and end at release.
    c.Log.clear();
    v->setSliderDown(true);
    v->setSliderPosition(420);
    v->setSliderDown(false);
    EXPECT_EQ(Str(c.Log), "vscroll 5 420;vscroll 4 420;vscroll 8 0;");
    // The bars move nothing by themselves: the surface is only what Paint drew.
    EXPECT_EQ(c.GetSurface(), before);
}

// ---------------------------------------------------------------------------------------
// ownership

TEST(TKXControlOwner, TheOwnerFreesTheControlWhateverItsParent)
{
    QWidget parent;
    auto* owner = new QObject;
    QPointer<TProbe> owned = new TProbe(owner, &parent);
    EXPECT_TRUE(owned->GetHasOwner());
    EXPECT_EQ(owned->GetOwner(), owner);
    EXPECT_EQ(owned->parentWidget(), &parent);
    delete owner;
    EXPECT_TRUE(owned.isNull());

    // Freed by its parent first: the owner's going later is harmless.
    auto* owner2 = new QObject;
    {
        QWidget parent2;
        QPointer<TProbe> c = new TProbe(owner2, &parent2);
        EXPECT_FALSE(c.isNull());
    }
    delete owner2;

    TProbe free;
    EXPECT_FALSE(free.GetHasOwner());
    EXPECT_EQ(free.GetOwner(), nullptr);
}

}  // namespace
