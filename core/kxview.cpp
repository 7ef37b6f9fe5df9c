// The view base: bitmap-change callbacks, resolution, border, and the display globals.
#include "core/kxview.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include <QApplication>
#include <QScreen>
#include <QStyle>

#include "core/sysutils.h"

int gSystemColors = 32;
bool gIsRemoteSession = false;
int gSystemDPIX = 96, gSystemDPIY = 96;
int gDefaultDPIX = 300, gDefaultDPIY = 300;
bool gMMX = false;
int gEdgeX = 2, gEdgeY = 2;
int gBorderX = 1, gBorderY = 1;
int gVScrollWidth = 16;
int gHScrollHeight = 16;

namespace Kxview {

void KXInitDisplayGlobals()
{
    static bool done = false;
    if (done || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    done = true;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        gSystemColors = screen->depth();
        auto dpi = [](double v, int fallback) {
            return std::isfinite(v) && v >= 1 && v < 100000 ? static_cast<int>(std::nearbyint(v)) : fallback;
        };
        gSystemDPIX = dpi(screen->logicalDotsPerInchX(), 96);
        gSystemDPIY = dpi(screen->logicalDotsPerInchY(), 96);
    }
    gIsRemoteSession = Kxcoreutils::KXIsRemoteSession();
    gMMX = Kxcoreutils::KXMMXSupported();
    // The edges are those the controls draw (platform/control.cpp: a sunken edge of 2
    // pixels, a plain border of 1), not the style's frames, which the controls do not use:
    // fitting an image subtracts them from the control's size.
    if (const QStyle* style = QApplication::style()) {
        gVScrollWidth = gHScrollHeight = std::max(1, style->pixelMetric(QStyle::PM_ScrollBarExtent));
    }
}

}  // namespace Kxview

TKXView::TKXView(QObject* Owner, QWidget* Parent) : TKXControl(Owner, Parent)
{
    Kxview::KXInitDisplayGlobals();
    TKXControl::SetBorderStyle(bsSingle);
    TKXControl::SetCtl3D(true);
}

TKXView::~TKXView()
{
    // Registered components learn of the end while the view still exists. A callback may
    // remove itself or others meanwhile; removed entries are skipped.
    ++FCalling;
    while (!FRegistrations.empty()) {
        if (FRegistrations.front().Handle != 0 && FRegistrations.front().Event) {
            const TKXBitmapChangeEvent event = FRegistrations.front().Event;  // survives list changes
            try {
                event(this, true);
            } catch (...) {
                // a destructor must not throw; the other components still hear of the end
            }
        }
        FRegistrations.erase(FRegistrations.begin());
    }
    --FCalling;
    FListFreed = true;
}

int TKXView::RegisterBitmapChangeEvent(TKXBitmapChangeEvent Event)
{
    // Handles count up from 1; after wrapping, ones still in use are skipped.
    auto inUse = [this](int h) {
        return std::any_of(FRegistrations.begin(), FRegistrations.end(),
                           [h](const TRegistration& r) { return r.Handle == h; });
    };
    int handle = FNextHandle;
    while (inUse(handle))
        handle = handle == INT_MAX ? 1 : handle + 1;
    FNextHandle = handle == INT_MAX ? 1 : handle + 1;
    FRegistrations.push_back({handle, std::move(Event)});
    return handle;
}

void TKXView::RemoveBitmapChangeEvent(int Handle)
{
    if (FListFreed || Handle <= 0)
        return;
    auto it = std::find_if(FRegistrations.begin(), FRegistrations.end(),
                           [Handle](const TRegistration& r) { return r.Handle == Handle; });
    if (it == FRegistrations.end())
        return;
    if (FCalling > 0) {
        // A notification is walking the list by index: blank the entry, drop it later.
        it->Handle = 0;
        it->Event = nullptr;
    } else {
        FRegistrations.erase(it);
    }
}

void TKXView::CallBitmapChangeEvents()
{
    if (FListFreed)
        return;
    struct TDepth {
        TKXView* View;
        explicit TDepth(TKXView* V) : View(V) { ++View->FCalling; }
        ~TDepth()
        {
            if (--View->FCalling == 0)
                View->Compact();
        }
    } depth(this);
    // Callbacks registered meanwhile wait for the next notification.
    const size_t count = FRegistrations.size();
    for (size_t i = 0; i < count && i < FRegistrations.size(); ++i) {
        if (FRegistrations[i].Handle == 0 || !FRegistrations[i].Event)
            continue;
        const TKXBitmapChangeEvent event = FRegistrations[i].Event;  // the list may grow under it
        event(this, false);
    }
}

int TKXView::BitmapChangeEventCount() const
{
    return static_cast<int>(std::count_if(FRegistrations.begin(), FRegistrations.end(),
                                          [](const TRegistration& r) { return r.Handle != 0; }));
}

void TKXView::Compact()
{
    FRegistrations.erase(std::remove_if(FRegistrations.begin(), FRegistrations.end(),
                                        [](const TRegistration& r) { return r.Handle == 0; }),
                         FRegistrations.end());
}

void TKXView::SetBorderStyle(TBorderStyle Value)
{
    if (Value == GetBorderStyle())
        return;
    TKXControl::SetBorderStyle(Value);
    RecreateWnd();
}

void TKXView::SetCtl3D(bool Value)
{
    if (Value == GetCtl3D())
        return;
    TKXControl::SetCtl3D(Value);
    RecreateWnd();
}

void TKXView::SetDPIX(int Value)
{
    if (Value != 0)
        FDPIX = Value;
}

void TKXView::SetDPIY(int Value)
{
    if (Value != 0)
        FDPIY = Value;
}

void TKXView::SetDPI(int DpiX, int DpiY)
{
    SetDPIX(DpiX);
    SetDPIY(DpiY);
}
