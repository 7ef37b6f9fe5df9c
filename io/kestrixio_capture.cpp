// Screen capture of TKestrixIO: the virtual screen, the foreground window or its client
// area into the working image, with the library's arrow cursor drawn in. On X11 the
// windows and their pixels are read through xcb; elsewhere the application's active window
// and the screens Qt offers are used.
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <qguiapplication_platform.h>

#include "core/bitmap.h"
#include "core/kxview.h"
#include "io/kestrixio.h"
#include "platform/canvas.h"
#include "platform/sync.h"

namespace {

// The library's arrow, hot spot at its top left corner: '#' black, 'o' white.
constexpr int kArrowHeight = 19;
constexpr const char* kArrow[kArrowHeight] = {
    "#...........", "##..........", "#o#.........", "#oo#........", "#ooo#.......", "#oooo#......",
    "#ooooo#.....", "#oooooo#....", "#ooooooo#...", "#oooooooo#..", "#ooooooooo#.", "#oooooo#####",
    "#ooo#oo#....", "#oo##oo#....", "#o#..#oo#...", "##...#oo#...", "#.....#oo#..", "......#oo#..",
    ".......##...",
};

// What a grab gives: 32-bit pixels blue, green, red, unused.
struct TGrab {
    int Width = 0, Height = 0;
    std::vector<uint32_t> Pixels;
    bool Ok = false;
};

bool AreaAllowed(int64_t Width, int64_t Height)
{
    return Width > 0 && Height > 0 && Width * Height <= kxgMaxImagePixels;
}

void DrawArrow(TGrab& G, int X, int Y)
{
    for (int r = 0; r < kArrowHeight; ++r)
        for (int c = 0; kArrow[r][c]; ++c) {
            const int x = X + c, y = Y + r;
            if (kArrow[r][c] == '.' || x < 0 || y < 0 || x >= G.Width || y >= G.Height)
                continue;
            G.Pixels[size_t(y) * size_t(G.Width) + size_t(x)] = kArrow[r][c] == '#' ? 0xFF000000u : 0xFFFFFFFFu;
        }
}

// ---- X11 ----

struct TFree {
    void operator()(void* P) const { std::free(P); }
};
template <class T>
using TReply = std::unique_ptr<T, TFree>;

struct TX11 {
    xcb_connection_t* C = nullptr;
    xcb_window_t Root = 0;
    int RootWidth = 0, RootHeight = 0;
};

bool OpenX11(TX11& X)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    X.C = x11 ? x11->connection() : nullptr;
    if (!X.C)
        return false;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(X.C));
    if (!it.rem)
        return false;
    X.Root = it.data->root;
    X.RootWidth = it.data->width_in_pixels;
    X.RootHeight = it.data->height_in_pixels;
    return true;
}

xcb_atom_t Atom(TX11& X, const char* Name)
{
    TReply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(X.C, xcb_intern_atom(X.C, 1, uint16_t(std::strlen(Name)), Name), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The values of a window's property of 32-bit items (at most 64).
std::vector<uint32_t> Property(TX11& X, xcb_window_t W, const char* Name, xcb_atom_t Type)
{
    std::vector<uint32_t> out;
    const xcb_atom_t a = Atom(X, Name);
    if (a == XCB_ATOM_NONE)
        return out;
    TReply<xcb_get_property_reply_t> r(xcb_get_property_reply(X.C, xcb_get_property(X.C, 0, W, a, Type, 0, 64), nullptr));
    if (!r || r->format != 32)
        return out;
    const int n = xcb_get_property_value_length(r.get()) / 4;
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
    out.assign(v, v + std::max(n, 0));
    return out;
}

// The top-level window (a child of the root) holding W; 0 for none.
xcb_window_t TopLevel(TX11& X, xcb_window_t W)
{
    for (int depth = 0; W && W != X.Root && depth < 64; ++depth) {
        TReply<xcb_query_tree_reply_t> t(xcb_query_tree_reply(X.C, xcb_query_tree(X.C, W), nullptr));
        if (!t)
            return 0;
        if (t->parent == X.Root)
            return W;
        W = t->parent;
    }
    return 0;
}

xcb_window_t ForegroundWindow(TX11& X)
{
    const std::vector<uint32_t> active = Property(X, X.Root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
    if (!active.empty() && active[0] != 0)
        return active[0];
    TReply<xcb_get_input_focus_reply_t> f(xcb_get_input_focus_reply(X.C, xcb_get_input_focus(X.C), nullptr));
    if (!f || f->focus == XCB_NONE || f->focus == XCB_INPUT_FOCUS_POINTER_ROOT)
        return 0;
    return TopLevel(X, f->focus);
}

// The window's rectangle on the screen; false when it cannot be read.
bool WindowRect(TX11& X, xcb_window_t W, TRect& R)
{
    TReply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(X.C, xcb_get_geometry(X.C, W), nullptr));
    TReply<xcb_translate_coordinates_reply_t> t(
        xcb_translate_coordinates_reply(X.C, xcb_translate_coordinates(X.C, W, X.Root, 0, 0), nullptr));
    if (!g || !t)
        return false;
    R = Rect(t->dst_x, t->dst_y, t->dst_x + g->width, t->dst_y + g->height);
    return true;
}

bool Maximised(TX11& X, xcb_window_t W)
{
    const xcb_atom_t v = Atom(X, "_NET_WM_STATE_MAXIMIZED_VERT"), h = Atom(X, "_NET_WM_STATE_MAXIMIZED_HORZ");
    for (uint32_t s : Property(X, W, "_NET_WM_STATE", XCB_ATOM_ATOM))
        if ((s == v && v != XCB_ATOM_NONE) || (s == h && h != XCB_ATOM_NONE))
            return true;
    return false;
}

// Area (in Drawable's coordinates, Drawable of DrawWidth x DrawHeight) into a new grab; the
// part outside the drawable stays black.
TGrab GrabX11(TX11& X, xcb_drawable_t Drawable, int DrawWidth, int DrawHeight, const TRect& Area)
{
    TGrab g;
    if (!AreaAllowed(Area.Width(), Area.Height()))
        return g;
    g.Width = Area.Width();
    g.Height = Area.Height();
    g.Pixels.assign(size_t(g.Width) * size_t(g.Height), 0xFF000000u);
    const int x0 = std::max(Area.Left, 0), y0 = std::max(Area.Top, 0);
    const int x1 = std::min(Area.Right, DrawWidth), y1 = std::min(Area.Bottom, DrawHeight);
    if (x1 <= x0 || y1 <= y0)
        return g;  // nothing of the area lies on the drawable: all black
    // Bands of rows keep each request well under the server's request limit.
    const int band = std::max(1, (1 << 20) / std::max(x1 - x0, 1));
    for (int y = y0; y < y1; y += band) {
        const int h = std::min(band, y1 - y);
        TReply<xcb_get_image_reply_t> r(xcb_get_image_reply(
            X.C,
            xcb_get_image(X.C, XCB_IMAGE_FORMAT_Z_PIXMAP, Drawable, int16_t(x0), int16_t(y), uint16_t(x1 - x0),
                          uint16_t(h), ~0u),
            nullptr));
        const int64_t need = int64_t(x1 - x0) * h * 4;
        if (!r || (r->depth != 24 && r->depth != 32) || xcb_get_image_data_length(r.get()) < need)
            return TGrab();
        const uint8_t* d = xcb_get_image_data(r.get());
        for (int row = 0; row < h; ++row)
            std::memcpy(&g.Pixels[size_t(y + row - Area.Top) * size_t(g.Width) + size_t(x0 - Area.Left)],
                        d + int64_t(row) * (x1 - x0) * 4, size_t(x1 - x0) * 4);
    }
    g.Ok = true;
    return g;
}

// ---- other platforms: Qt's screens and the application's active window ----

TGrab FromImage(const QImage& Image)
{
    TGrab g;
    if (Image.isNull() || !AreaAllowed(Image.width(), Image.height()))
        return g;
    const QImage i = Image.convertToFormat(QImage::Format_RGB32);
    g.Width = i.width();
    g.Height = i.height();
    g.Pixels.resize(size_t(g.Width) * size_t(g.Height));
    for (int y = 0; y < g.Height; ++y)
        std::memcpy(&g.Pixels[size_t(y) * size_t(g.Width)], i.constScanLine(y), size_t(g.Width) * 4);
    g.Ok = true;
    return g;
}

}  // namespace

TRect TKestrixIO::ForegroundWindowArea(const TRect& WindowRect, bool Maximised)
{
    if (!Maximised)
        return Rect(0, 0, WindowRect.Width(), WindowRect.Height());
    const int x = WindowRect.Left < 0 ? -WindowRect.Left : 0;
    const int y = WindowRect.Top < 0 ? -WindowRect.Top : 0;
    return Rect(x, y, x + (WindowRect.Right - x), y + (WindowRect.Bottom - y));
}

void TKestrixIO::CaptureFromScreen(TKXCSSource Source, int MouseCursor)
{
    if (StartJob(kxCaptureFromScreen, [this, Source, MouseCursor] { CaptureFromScreen(Source, MouseCursor); }))
        return;
    // Windows and grabs live on the GUI thread: a job hands the capture over and waits.
    if (IsInsideAsyncThreads()) {
        HandToGuiThread([this, Source, MouseCursor] {
            SyncCaptureFromScreen(Source, MouseCursor);
            return true;
        });
        return;
    }
    SyncCaptureFromScreen(Source, MouseCursor);
}

void TKestrixIO::SyncCaptureFromScreen(TKXCSSource Source, int MouseCursor)
{
    if (!MakeConsistentBitmap({}))
        return;
    const QPoint cursor = QCursor::pos();  // the arrow's hot spot is (0, 0)
    TGrab g;
    QPoint at;
    TX11 x;
    if (OpenX11(x)) {
        if (Source == kxcsScreen) {
            g = GrabX11(x, x.Root, x.RootWidth, x.RootHeight, Rect(0, 0, x.RootWidth, x.RootHeight));
            at = cursor;
        } else if (const xcb_window_t w = ForegroundWindow(x)) {
            TRect r;
            if (WindowRect(x, w, r)) {
                if (Source == kxcsForegroundWindow) {
                    const TRect a = ForegroundWindowArea(r, Maximised(x, w));
                    g = GrabX11(x, w, r.Width(), r.Height(), a);
                    at = cursor - QPoint(r.Left + a.Left, r.Top + a.Top);
                } else {
                    g = GrabX11(x, x.Root, x.RootWidth, x.RootHeight, r);
                    at = cursor - QPoint(r.Left, r.Top);
                }
            }
        }
    } else if (Source == kxcsScreen) {
        if (QScreen* s = QGuiApplication::primaryScreen()) {
            const QRect v = s->virtualGeometry();
            if (AreaAllowed(v.width(), v.height()))
                g = FromImage(s->grabWindow(0, v.x(), v.y(), v.width(), v.height()).toImage());
            at = cursor - v.topLeft();
        }
    } else if (QWidget* w = QApplication::activeWindow()) {
        // Qt draws a window's client area only: both window choices take that.
        g = FromImage(w->grab().toImage());
        at = cursor - w->geometry().topLeft();
    }
    if (g.Ok) {
        if (MouseCursor != -1)
            DrawArrow(g, at.x(), at.y());
        FBitmap->Allocate(g.Width, g.Height, kx24RGB);
        for (int y = 0; y < g.Height; ++y) {
            uint8_t* d = FBitmap->GetScanLine(y);
            const uint32_t* s = &g.Pixels[size_t(y) * size_t(g.Width)];
            for (int i = 0; i < g.Width; ++i) {
                d[i * 3] = uint8_t(s[i]);
                d[i * 3 + 1] = uint8_t(s[i] >> 8);
                d[i * 3 + 2] = uint8_t(s[i] >> 16);
            }
        }
        FParams->SetDpiX(gSystemDPIX);
        FParams->SetDpiY(gSystemDPIY);
        Update();
    }
    DoFinishWork();
}
