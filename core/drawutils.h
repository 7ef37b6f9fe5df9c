// Drawing helpers the views share: drop shadows beside a rectangle, the measurement hint
// box, the scroll-bar wrappers, the option objects of scroll bars and wheel, and the DIB
// blit. Geometry lives in core/geomutils.h, the hint window in view/hint.h and the
// palette picker in dialogs/palettedialog.h.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/coredefs.h"
#include "core/geomutils.h"
#include "core/workbitmap.h"
#include "platform/canvas.h"
#include "platform/color.h"

class TBitmap;
class TKXControl;

// Scroll-bar options of a view, one per bar.
class TKXScrollBarParams : public TObject {
public:
    int LineStep = -1;     // -1: one scroll unit of the view
    int PageStep = -1;     // -1: the client size
    bool Tracking = true;  // scroll while the thumb is dragged
};

enum TKXMouseWheelParamsAction : int { kxmwNone, kxmwVScroll, kxmwZoom };
enum TKXMouseWheelParamsVariation : int { kxmwAbsolute, kxmwPercentage };
enum TKXMouseWheelParamsZoomPosition : int { kxmwCenter, kxmwMouse };

// Mouse-wheel options of a view.
class TKXMouseWheelParams : public TObject {
public:
    bool InvertDirection = false;
    TKXMouseWheelParamsAction Action = kxmwZoom;
    TKXMouseWheelParamsVariation Variation = kxmwPercentage;
    int Value = 8;
    TKXMouseWheelParamsZoomPosition ZoomPosition = kxmwCenter;
};

enum TKXShadowType : int { kxstNone, kxstSolid, kxstSmooth1, kxstSmooth2 };

namespace Kxcoreutils {

// Widens R to contain (x, y).
void KXSetplim(TRect& R, int x, int y);

// ---- shadows ----

// A drop shadow in the band x1..x2 right of a rectangle whose top is y1 and whose bottom
// is near y2; Color is the background it falls on. A band of no width draws nothing.
void KXRightShadow(TCanvas* Canvas, int x1, int y1, int x2, int y2, TKXShadowType ShadowType, TColor Color);
// The same for the band y1..y2 below a rectangle whose left is x1.
void KXBottomShadow(TCanvas* Canvas, int x1, int y1, int x2, int y2, TKXShadowType ShadowType, TColor Color);

// ---- hint box ----

// Draws Text in a framed box at (X, Y), kept inside MaxX x MaxY (X and Y return where it
// went). SaveBitmap (created when null) receives what the box covers, so the caller can
// erase the hint by drawing it back at X, Y. The canvas keeps Font and Brush.
void KXDrawHint(TCanvas* Canvas, int& X, int& Y, const std::string& Text, const TFont* Font, const TBrush* Brush,
                std::unique_ptr<TBitmap>& SaveBitmap, int MaxX, int MaxY, TColor Color1, TColor Color2);

// ---- scroll bars ----

constexpr int SB_HORZ = 0, SB_VERT = 1, SB_CTL = 2, SB_BOTH = 3;
constexpr uint32_t SIF_RANGE = 1, SIF_PAGE = 2, SIF_POS = 4, SIF_DISABLENOSCROLL = 8, SIF_TRACKPOS = 0x10,
                   SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS;
constexpr int ESB_ENABLE_BOTH = 0, ESB_DISABLE_LTUP = 1, ESB_DISABLE_RTDN = 2, ESB_DISABLE_BOTH = 3;

struct TScrollInfo {
    uint32_t cbSize = 28;
    uint32_t fMask = 0;
    int32_t nMin = 0;
    int32_t nMax = 0;
    uint32_t nPage = 0;
    int32_t nPos = 0;
    int32_t nTrackPos = 0;
};

// The bars of a control keep the classic model (range Min..Max, a page, a position from
// Min to Max - Page + 1); the Qt bar runs over the positions. Flat bars look like the
// others here, so Flat is accepted and ignored, as is Redraw (Qt repaints by itself).
// Bar is SB_HORZ or SB_VERT (and SB_BOTH where the call allows); other bars, or no
// control, answer false or 0.
bool KXSetScrollRange(TKXControl* Wnd, int Bar, int Min, int Max, bool Redraw, bool Flat);
// Returns the position after the change.
int KXSetScrollInfo(TKXControl* Wnd, int Bar, const TScrollInfo& ScrollInfo, bool Redraw, bool Flat);
int KXSetSBPageSize(TKXControl* Wnd, int Bar, int PageSize, bool Redraw, bool Flat);
// Returns the previous position.
int KXSetScrollPos(TKXControl* Wnd, int Bar, int Pos, bool Redraw, bool Flat);
// The thumb and both arrows go together: any arrow left enabled keeps the bar enabled.
bool KXEnableScrollBar(TKXControl* Wnd, int SBFlags, int Arrows, bool Flat);
bool KXShowScrollBar(TKXControl* Wnd, int Bar, bool Show, bool Flat);
// What a bar holds in the classic model (for the views and tests).
TScrollInfo KXGetScrollInfo(TKXControl* Wnd, int Bar);
// Flat bars turned on: both bars start again over 0..65535, without redraw, and are hidden.
void KXStartFlatScrollBars(TKXControl* Wnd);

// ---- DIB drawing ----

// An opened DIB drawing context; this platform needs none, so it only marks the call.
using TKXDrawDibHandle = void*;

// Stretches the source rectangle (row 0 at the top, whatever the DIB's row order) of a
// packed DIB of 1, 4, 8, 16, 24 or 32 bits onto Canvas. Colors is the colour table (missing
// entries are black); Bits holds BitsSize bytes. A header, a rectangle or a buffer that
// does not fit draws nothing and answers 0; otherwise the number of source rows.
int DrawDibDrawEmu(TKXDrawDibHandle hdd, TCanvas* Canvas, int xDst, int yDst, int dxDst, int dyDst,
                   const TKXDibInfoHeader& Header, std::span<const TRGBA> Colors, const uint8_t* Bits,
                   int64_t BitsSize, int xSrc, int ySrc, int dxSrc, int dySrc, uint32_t Flags);
// The same, smoothed (the canvas's stretch mode becomes halftone).
int DrawDib(TCanvas* Canvas, int xDst, int yDst, int dxDst, int dyDst, const TKXDibInfoHeader& Header,
            std::span<const TRGBA> Colors, const uint8_t* Bits, int64_t BitsSize, int xSrc, int ySrc, int dxSrc,
            int dySrc);

}  // namespace Kxcoreutils
