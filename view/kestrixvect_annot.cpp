// Imaging annotation marks turned into vector objects, so they can be shown and printed.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/imagingannot.h"
#include "core/bitmap.h"
#include "platform/color.h"
#include "proc/clipboard.h"
#include "proc/dibimport.h"
#include "core/kxview.h"
#include "core/sysutils.h"
#include "view/kestrixvect.h"

namespace {

// Coordinates are held within this range: sums of bounds and points are clamped to it.
constexpr int64_t kMarkCoordLimit = 1000000000;

int32_t ClampCoord(int64_t v) { return static_cast<int32_t>(std::clamp(v, -kMarkCoordLimit, kMarkCoordLimit)); }

TColor MarkColor(const uint8_t* bgr0) { return TColor(bgr0[2]) | (TColor(bgr0[1]) << 8) | (TColor(bgr0[0]) << 16); }

TRect MarkBounds(const TKXImagingMarkAttributes& a)
{
    return Rect(ClampCoord(a.lrBounds[0]), ClampCoord(a.lrBounds[1]), ClampCoord(a.lrBounds[2]),
                ClampCoord(a.lrBounds[3]));
}

// A point of a line mark on the image.
TPoint MarkPoint(const TKXImagingMarkAttributes& a, const TKXImagingPoint& p)
{
    return Point(ClampCoord(int64_t(a.lrBounds[0]) + p.x), ClampCoord(int64_t(a.lrBounds[1]) + p.y));
}

// The marks' texts end lines with CR LF (or a lone CR); the view's with LF.
std::string TextToView(const std::string& t)
{
    std::string out;
    out.reserve(t.size());
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '\r') {
            out += '\n';
            if (i + 1 < t.size() && t[i + 1] == '\n')
                ++i;
        } else {
            out += t[i];
        }
    }
    return out;
}

std::string TextFromView(const std::string& t)
{
    std::string out;
    out.reserve(t.size() + t.size() / 8);
    for (char c : t) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

void PutMarkColor(uint8_t* bgr0, TColor c)
{
    const TColor v = ColorToRGB(c);
    bgr0[0] = uint8_t(v >> 16);
    bgr0[1] = uint8_t(v >> 8);
    bgr0[2] = uint8_t(v);
    bgr0[3] = 0;
}

void SetMarkText(TKestrixVect* View, int h, const TKXImagingObject& m)
{
    const TKXImagingLogFont& lf = m.attrib.lfFont;
    View->SetObjKind(h, kxkMEMO);
    const double height = std::nearbyint(double(lf.lfHeight) / 72.0 * (gSystemDPIY < 1 ? 96 : gSystemDPIY));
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
    View->SetObjText(h, TextToView(m.text));
}

}  // namespace

void TKXImagingAnnot::CopyToTKestrixVect(TKestrixVect* View) const
{
    if (!View)
        return;
    for (const auto& mark : FObjects) {
        const TKXImagingObject& m = *mark;
        const TKXImagingMarkAttributes& a = m.attrib;
        const TRect bounds = MarkBounds(a);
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
            if (m.points.size() < 2)
                break;
            const TPoint p0 = MarkPoint(a, m.points[0]), p1 = MarkPoint(a, m.points[1]);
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
            if (m.points.empty())
                break;
            std::vector<TPoint> pts;
            pts.reserve(m.points.size());
            for (const TKXImagingPoint& p : m.points)
                pts.push_back(MarkPoint(a, p));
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

void TKXImagingAnnot::CopyFromTKestrixVect(TKestrixVect* View)
{
    Clear();
    if (!View)
        return;
    const int dpiy = gSystemDPIY < 1 ? 96 : gSystemDPIY;
    for (int i = 0; i < View->GetObjCount(); ++i) {
        const int h = View->GetObjFromIndex(i);
        auto m = std::make_unique<TKXImagingObject>();
        TKXImagingMarkAttributes& a = m->attrib;
        a.dwReserved4 = 0x000FF83F;
        a.bVisible = -1;
        const TRect r = View->GetObjRect(h);
        a.lrBounds[0] = std::min(r.Left, r.Right);
        a.lrBounds[1] = std::min(r.Top, r.Bottom);
        a.lrBounds[2] = std::max(r.Left, r.Right);
        a.lrBounds[3] = std::max(r.Top, r.Bottom);
        const bool clearBrush = View->GetObjBrushStyle(h) == bsClear;
        const auto penWidth = static_cast<uint32_t>(std::max(0, View->GetObjPenWidth(h)));
        auto relative = [&](const TPoint& p) {
            return TKXImagingPoint{p.X - a.lrBounds[0], p.Y - a.lrBounds[1]};
        };
        switch (View->GetObjKind(h)) {
        case kxkLINE:
            a.uType = 3;
            PutMarkColor(a.rgbColor1, View->GetObjPenColor(h));
            a.uLineSize = penWidth;
            a.bHighlighting = View->GetObjTransparency(h) < 200 ? -1 : 0;
            m->points = {relative(Point(r.Left, r.Top)), relative(Point(r.Right, r.Bottom))};
            break;
        case kxkPOLYLINE: {
            a.uType = 4;
            PutMarkColor(a.rgbColor1, View->GetObjPenColor(h));
            a.uLineSize = penWidth;
            a.bHighlighting = View->GetObjTransparency(h) < 200 ? -1 : 0;
            const int n = View->GetObjPolylinePointsCount(h);
            for (int k = 0; k < n; ++k)
                m->points.push_back(relative(View->GetObjPolylinePoints(h, k)));
            break;
        }
        case kxkBOX:
            a.bHighlighting = View->GetObjBoxHighLight(h) ? -1 : 0;
            if (clearBrush) {
                a.uType = 5;
                PutMarkColor(a.rgbColor1, View->GetObjPenColor(h));
                a.uLineSize = penWidth;
            } else {
                a.uType = 6;
                PutMarkColor(a.rgbColor1, View->GetObjBrushColor(h));
            }
            break;
        case kxkBITMAP:
            a.uType = 1;
            if (TKXBitmap* b = View->GetObjBitmap(h)) {
                m->bitmap = std::make_unique<TKXBitmap>();
                m->bitmap->Assign(b);
            }
            break;
        case kxkTEXT:
        case kxkMEMO: {
            if (clearBrush) {
                a.uType = 7;
                PutMarkColor(a.rgbColor1, View->GetObjPenColor(h));
            } else {
                a.uType = 10;
                PutMarkColor(a.rgbColor1, View->GetObjBrushColor(h));
                PutMarkColor(a.rgbColor2, View->GetObjPenColor(h));
            }
            TKXImagingLogFont& lf = a.lfFont;
            const double height = std::nearbyint(double(View->GetObjFontHeight(h)) / dpiy * 72.0);
            lf.lfHeight = -static_cast<int32_t>(std::clamp(height, -1e6, 1e6));
            const std::string face = View->GetObjFontName(h);
            std::memcpy(lf.lfFaceName, face.data(), std::min(face.size(), sizeof(lf.lfFaceName) - 1));
            const Kxcoreutils::TFontStyles st = View->GetObjFontStyles(h);
            lf.lfWeight = (st & Kxcoreutils::fsBold) ? 700 : 400;
            lf.lfItalic = (st & Kxcoreutils::fsItalic) ? 0xFF : 0;
            lf.lfUnderline = (st & Kxcoreutils::fsUnderline) ? 0xFF : 0;
            lf.lfStrikeOut = (st & Kxcoreutils::fsStrikeOut) ? 0xFF : 0;
            m->text = TextFromView(View->GetObjText(h));
            break;
        }
        default:
            continue;
        }
        AddObject(std::move(m));
    }
}

void TKXImagingAnnot::DrawToBitmap(TKXBitmap* Bitmap, bool Antialias) const
{
    if (!Bitmap || FObjects.empty())
        return;
    TKestrixVect view;
    CopyToTKestrixVect(&view);
    // In drawing order; the graphic rendering (transparency, highlights) draws no memo
    // text, so memos are drawn on the plain canvas.
    // A memo's text stays inside its box: it is drawn on a copy and only the box copied back.
    for (int i = 0; i < view.GetObjCount(); ++i) {
        const int h = view.GetObjFromIndex(i);
        const bool memo = view.GetObjKind(h) == kxkMEMO;
        view.SetObjGraphicRender(!memo);
        if (!memo) {
            view.DrawOneObjectToBitmap(h, Bitmap, Antialias);
            continue;
        }
        const TRect r = view.GetObjRect(h);
        const int x1 = std::clamp(std::min(r.Left, r.Right), 0, Bitmap->GetWidth());
        const int y1 = std::clamp(std::min(r.Top, r.Bottom), 0, Bitmap->GetHeight());
        const int x2 = std::clamp(std::max(r.Left, r.Right), 0, Bitmap->GetWidth());
        const int y2 = std::clamp(std::max(r.Top, r.Bottom), 0, Bitmap->GetHeight());
        if (x2 <= x1 || y2 <= y1)
            continue;
        TKXBitmap copy;
        copy.Assign(Bitmap);
        view.DrawOneObjectToBitmap(h, &copy, Antialias);
        copy.CopyRectTo(Bitmap, x1, y1, x1, y1, x2 - x1, y2 - y1);
    }
}

bool KXImagingDIBToBitmap(const uint8_t* DIB, int64_t Size, TKXBitmap* Bitmap)
{
    return DIB && Bitmap && Size > 0 && Kestrixproc::_CopyDIB2BitmapEx(DIB, Size, Bitmap) != 0;
}

std::vector<uint8_t> KXImagingBitmapToDIB(TKXBitmap* Bitmap)
{
    if (!Bitmap || Bitmap->GetWidth() <= 0 || Bitmap->GetHeight() <= 0)
        return {};
    return Kestrixproc::_CopyBitmaptoDIBEx(Bitmap, 0, 0, 0, 0);
}
