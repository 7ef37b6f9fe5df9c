// Imaging annotation marks turned into vector objects, so they can be shown and printed.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/imagingannot.h"
#include "core/bitmap.h"
#include "core/kxview.h"
#include "core/sysutils.h"
#include "view/kestrixvect.h"

namespace {

// Coordinates further out than this are taken for damage: such a mark adds no object.
constexpr int64_t kMarkCoordLimit = int64_t(1) << 30;

bool InMarkRange(int64_t v) { return v >= -kMarkCoordLimit && v <= kMarkCoordLimit; }

TColor MarkColor(const uint8_t* bgr0) { return TColor(bgr0[2]) | (TColor(bgr0[1]) << 8) | (TColor(bgr0[0]) << 16); }

bool MarkBounds(const TKXImagingMarkAttributes& a, TRect& r)
{
    for (int32_t v : a.lrBounds)
        if (!InMarkRange(v))
            return false;
    r = Rect(a.lrBounds[0], a.lrBounds[1], a.lrBounds[2], a.lrBounds[3]);
    return true;
}

// A point of a line mark on the image; false when it leaves the coordinate range.
bool MarkPoint(const TKXImagingMarkAttributes& a, const TKXImagingPoint& p, TPoint& out)
{
    const int64_t x = int64_t(a.lrBounds[0]) + p.x, y = int64_t(a.lrBounds[1]) + p.y;
    if (!InMarkRange(x) || !InMarkRange(y))
        return false;
    out = Point(static_cast<int32_t>(x), static_cast<int32_t>(y));
    return true;
}

void SetMarkText(TKestrixVect* View, int h, const TKXImagingObject& m)
{
    const TKXImagingLogFont& lf = m.attrib.lfFont;
    View->SetObjKind(h, kxkMEMO);
    const double height = std::nearbyint(double(lf.lfHeight) / 72.0 * gSystemDPIY);
    View->SetObjFontHeight(h, std::isfinite(height) && std::fabs(height) < 1e6 ? -static_cast<int>(height) : -1);
    View->SetObjFontName(h, std::string(lf.lfFaceName, strnlen(lf.lfFaceName, sizeof(lf.lfFaceName))));
    Kxcoreutils::TLogFont styles;
    styles.lfWeight = lf.lfWeight;
    styles.lfItalic = lf.lfItalic;
    styles.lfUnderline = lf.lfUnderline;
    styles.lfStrikeOut = lf.lfStrikeOut;
    View->SetObjFontStyles(h, Kxcoreutils::KXExtractStylesFromLogFont(&styles));
    View->SetObjTextAlign(h, kxjLeft);
    View->SetObjFontLocked(h, true);
    View->SetObjMemoBorderStyle(h, psClear);
    View->SetObjText(h, m.text);
}

}  // namespace

void TKXImagingAnnot::CopyToTKestrixVect(TKestrixVect* View) const
{
    if (!View)
        return;
    for (const auto& mark : FObjects) {
        const TKXImagingObject& m = *mark;
        const TKXImagingMarkAttributes& a = m.attrib;
        TRect bounds;
        if (!MarkBounds(a, bounds))
            continue;
        const TColor color1 = MarkColor(a.rgbColor1), color2 = MarkColor(a.rgbColor2);
        const int transparency = a.bHighlighting ? 127 : 255;
        const int lineSize = static_cast<int>(std::min<uint32_t>(a.uLineSize, 65535));
        switch (a.uType) {
        case 1: {
            const int h = View->AddNewObject();
            View->SetObjKind(h, kxkBITMAP);
            View->SetObjRect(h, bounds);
            if (m.bitmap)
                View->SetObjBitmap(h, m.bitmap.get());
            break;
        }
        case 3: {
            TPoint p0, p1;
            if (m.points.size() < 2 || !MarkPoint(a, m.points[0], p0) || !MarkPoint(a, m.points[1], p1))
                break;
            const int h = View->AddNewObject();
            View->SetObjKind(h, kxkLINE);
            View->SetObjRect(h, Rect(p0.X, p0.Y, p1.X, p1.Y));
            View->SetObjPenColor(h, color1);
            View->SetObjPenStyle(h, psSolid);
            View->SetObjPenWidth(h, lineSize);
            View->SetObjBeginShape(h, kxsNONE);
            View->SetObjEndShape(h, kxsNONE);
            View->SetObjTransparency(h, transparency);
            break;
        }
        case 4: {
            std::vector<TPoint> pts;
            pts.reserve(m.points.size());
            bool ok = !m.points.empty();
            for (const TKXImagingPoint& p : m.points) {
                TPoint q;
                if (!(ok = MarkPoint(a, p, q)))
                    break;
                pts.push_back(q);
            }
            if (!ok)
                break;
            const int h = View->AddNewObject();
            View->SetObjKind(h, kxkPOLYLINE);
            View->SetObjPolylinePoints(h, pts);
            View->SetObjPenColor(h, color1);
            View->SetObjPenStyle(h, psSolid);
            View->SetObjPenWidth(h, lineSize);
            View->SetObjTransparency(h, transparency);
            break;
        }
        case 5:
        case 6: {
            const int h = View->AddNewObject();
            View->SetObjKind(h, kxkBOX);
            View->SetObjRect(h, bounds);
            if (a.uType == 5) {
                View->SetObjPenColor(h, color1);
                View->SetObjPenWidth(h, lineSize);
                View->SetObjPenStyle(h, psSolid);
                View->SetObjBrushStyle(h, bsClear);
            } else {
                View->SetObjBrushColor(h, color1);
                View->SetObjBrushStyle(h, bsSolid);
                View->SetObjPenStyle(h, psClear);
            }
            View->SetObjBoxHighLight(h, a.bHighlighting != 0);
            break;
        }
        case 7:
        case 8:
        case 9:
        case 10: {
            const int h = View->AddNewObject();
            View->SetObjRect(h, bounds);
            SetMarkText(View, h, m);
            if (a.uType == 10) {
                View->SetObjPenColor(h, color2);
                View->SetObjBrushColor(h, color1);
                View->SetObjBrushStyle(h, bsSolid);
            } else {
                View->SetObjPenColor(h, color1);
                View->SetObjBrushColor(h, clWhite);
                View->SetObjBrushStyle(h, bsClear);
            }
            break;
        }
        default:
            break;
        }
    }
}
