// Measurement of TKestrixVect: units and their coefficients, the scale, lengths, areas and
// the centroid of the view's selection, object diagonals and angles, the floating measure
// hint, and the drawing of rulers and angles.
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "core/geomutils.h"
#include "core/kxfuncs.h"
#include "core/mask.h"
#include "platform/bitmap.h"
#include "view/kestrixvect.h"
#include "view/kxansi.h"
#include "view/kestrixview_internal.h"

using Kestrixview::Detail::TruncI;

namespace {

constexpr int kAtLastPos = -1000000;
// A graduated ruler with more ticks than this draws as one of zero unit length.
constexpr double kMaxRulerTicks = 10000;

using Kestrixproc::ClampInt;

using Kxansi::AnsiToUtf8;

// The face name of a log-font record, read within its 32 bytes.
std::string FaceName(const TKXLogFontA* Font)
{
    if (!Font)
        return "Arial";
    const size_t n = strnlen(Font->lfFaceName, sizeof(Font->lfFaceName));
    return std::string(Font->lfFaceName, n);
}

// Rulers and angles size their font in points from the record's height over the pixel
// ratio; the pixel height stays within 1..4096.
void SetMeasureFont(TCanvas* Canvas, const TKXLogFontA* Font, double PixY, TColor Color)
{
    TFont* f = Canvas->GetFont();
    f->SetName(FaceName(Font));
    const double h = Font ? std::abs(double(Font->lfHeight)) : 11.0;
    double pts = PixY > 0 && std::isfinite(PixY) ? std::trunc(h / PixY) : 3.0;
    if (!std::isfinite(pts))
        pts = 3;
    pts = std::clamp(pts, 3.0, 3072.0);  // 3072 points = 4096 pixels at 96 per inch
    f->SetSize(static_cast<int>(pts));
    TFontStylesSet st = 0;
    if (Font) {
        if (Font->lfWeight >= 700)
            st |= fsBoldBit;
        if (Font->lfItalic)
            st |= fsItalicBit;
        if (Font->lfUnderline)
            st |= fsUnderlineBit;
        if (Font->lfStrikeOut)
            st |= fsStrikeOutBit;
    }
    f->SetStyle(st);
    f->SetColor(Color);
    Canvas->GetBrush()->SetStyle(bsClear);
}

// Text whose cell's top-left lies at (X, Y), turned counter-clockwise by Degrees about that
// corner, in the font colour; the glyph pixels go through the canvas's own pixel writer.
void RotatedTextOut(TCanvas* Canvas, int X, int Y, const std::string& Text, double Degrees)
{
    if (Text.empty())
        return;
    if (std::abs(std::fmod(Degrees, 360.0)) < 1e-9) {
        Canvas->TextOut(X, Y, Text);
        return;
    }
    const QFont font = Canvas->GetFont()->ToQFont();
    const QFontMetrics fm(font);
    const QString s = QString::fromStdString(Text);
    const int w = fm.horizontalAdvance(s), h = fm.height();
    if (w <= 0 || h <= 0)
        return;
    // The turned text lies within r of (X, Y); only the part over the canvas is rendered.
    const int64_t r = static_cast<int64_t>(std::ceil(std::hypot(double(w), double(h)))) + 2;
    const TRect clip = Canvas->GetClipRect();
    const int64_t mx1 = std::max<int64_t>(int64_t(X) - r, clip.Left), my1 = std::max<int64_t>(int64_t(Y) - r, clip.Top);
    const int64_t mx2 = std::min<int64_t>(int64_t(X) + r, clip.Right), my2 = std::min<int64_t>(int64_t(Y) + r, clip.Bottom);
    if (mx1 >= mx2 || my1 >= my2)
        return;
    QImage mask(int(mx2 - mx1), int(my2 - my1), QImage::Format_ARGB32_Premultiplied);
    if (mask.isNull())
        return;
    mask.fill(Qt::transparent);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::TextAntialiasing, false);
        p.setFont(font);
        p.setPen(Qt::black);
        p.translate(double(int64_t(X) - mx1), double(int64_t(Y) - my1));
        p.rotate(-Degrees);  // Qt turns clockwise on a y-down surface
        p.drawText(QRect(0, 0, w, h), Qt::AlignLeft | Qt::AlignTop, s);
    }
    const TColor c = Canvas->GetFont()->GetColor();
    for (int yy = 0; yy < mask.height(); ++yy) {
        const auto* row = reinterpret_cast<const QRgb*>(mask.constScanLine(yy));
        int xx = 0;
        while (xx < mask.width()) {
            if (qAlpha(row[xx]) < 128) {
                ++xx;
                continue;
            }
            const int x0 = xx;
            while (xx < mask.width() && qAlpha(row[xx]) >= 128)
                ++xx;
            Canvas->WriteSpan(ClampInt(my1 + yy), ClampInt(mx1 + x0), ClampInt(mx1 + xx - 1), c, pmCopy);
        }
    }
}

// The counter-clockwise test of three points: 1, -1, or 0 for a point between the others.
int Ccw(TPoint p0, TPoint p1, TPoint p2)
{
    // Differences span 33 bits, their products 66: long double holds them exactly.
    const long double dx1 = (long double)p1.X - p0.X, dy1 = (long double)p1.Y - p0.Y;
    const long double dx2 = (long double)p2.X - p0.X, dy2 = (long double)p2.Y - p0.Y;
    if (dx1 * dy2 > dy1 * dx2)
        return 1;
    if (dx1 * dy2 < dy1 * dx2)
        return -1;
    if (dx1 * dx2 < 0 || dy1 * dy2 < 0)
        return -1;
    if (dx1 * dx1 + dy1 * dy1 < dx2 * dx2 + dy2 * dy2)
        return 1;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// units and scale

void TKestrixVect::SetMUnit(TKXUnits Value)
{
    if (Value > kxuLAST)
        return;
    FMUnit = Value;
    FTemplate.RulerUnit = Value;
    CalcCoef(FCoefX, FCoefY, FMUnit);
    UpdateHint(kAtLastPos, kAtLastPos);
}

void TKestrixVect::SetFloatDigits(int Value)
{
    FFloatDigits = Value;
    UpdateHint(kAtLastPos, kAtLastPos);
}

void TKestrixVect::SetFloatPrecision(int Value)
{
    FFloatPrecision = Value;
    UpdateHint(kAtLastPos, kAtLastPos);
}

void TKestrixVect::SetScale(double Value)
{
    if (!std::isfinite(Value))
        return;
    FScale = Value;
    CalcCoef(FCoefX, FCoefY, FMUnit);
    UpdateHint(kAtLastPos, kAtLastPos);
    Update();
}

void TKestrixVect::SetScaleFromPixels(double Pixels, double Value)
{
    if (!(Pixels > 0) || !std::isfinite(Value))
        return;
    // The coefficient without the scale, so that a Scale of 0 does not divide by zero.
    double cx = 1, cy = 1;
    const double old = FScale;
    FScale = 1;
    CalcCoef(cx, cy, FMUnit);
    FScale = old;
    SetScale(Value / Pixels / cx);
}

void TKestrixVect::SetScaleFromSelectionLen(double Value)
{
    const double cx = FCoefX, cy = FCoefY;
    FCoefX = FCoefY = 1;
    const double len = GetSelectionLen();
    FCoefX = cx;
    FCoefY = cy;
    SetScaleFromPixels(std::nearbyint(len), Value);
}

void TKestrixVect::SetDPIX(int Value)
{
    TKestrixView::SetDPIX(Value);
    CalcCoef(FCoefX, FCoefY, FMUnit);
    UpdateHint(kAtLastPos, kAtLastPos);
    Update();
}

void TKestrixVect::SetDPIY(int Value)
{
    TKestrixView::SetDPIY(Value);
    CalcCoef(FCoefX, FCoefY, FMUnit);
    UpdateHint(kAtLastPos, kAtLastPos);
    Update();
}

std::string TKestrixVect::FormatMeasure(double Value) const
{
    if (!std::isfinite(Value))
        return std::isnan(Value) ? "NAN" : (Value > 0 ? "INF" : "-INF");
    const int digits = std::clamp(FFloatDigits, 0, 18);
    const int precision = std::clamp(FFloatPrecision, 1, 18);
    char buf[400];
    // Beyond the precision in whole digits the number goes to the exponent form.
    if (Value != 0 && std::abs(Value) >= std::pow(10.0, precision)) {
        std::snprintf(buf, sizeof buf, "%.*E", precision - 1, Value);
        return buf;
    }
    // Rounded to the significant digits first, then written with the decimals asked for.
    std::snprintf(buf, sizeof buf, "%.*g", precision, Value);
    const double v = std::strtod(buf, nullptr);
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

// ---------------------------------------------------------------------------------------
// selection measurements

double TKestrixVect::GetSelectionLen()
{
    const int n = GetPolySelCount();
    const TPoint* p = GetPolySelArray();
    auto seg = [&](TPoint a, TPoint b) {
        const double dx = FCoefX * std::abs(double(b.X) - a.X), dy = FCoefY * std::abs(double(b.Y) - a.Y);
        return std::sqrt(dx * dx + dy * dy);
    };
    double len = 0;
    int start = 0;
    if (p && n >= 2) {
        for (int i = 0; i + 1 < n; ++i) {
            if (p[i].X == TKXMask::PolygonSeparator) {
                start = i + 1;
                continue;
            }
            if (p[i + 1].X == TKXMask::PolygonSeparator)
                len += seg(p[i], p[start]);
            else
                len += seg(p[i], p[i + 1]);
        }
    }
    // A polygon is being drawn while the polygon modes hold points but no mask yet.
    const TKXMask* mask = GetSelectionMask();
    const bool drawing = (GetMouseInteract() & (miSelectPolygon | miSelectLasso)) && n > 0 &&
                         (!mask || mask->IsEmpty());
    if (p && n > 0 && p[n - 1].X != TKXMask::PolygonSeparator) {
        if (!drawing && n > 2 && start < n)
            len += seg(p[n - 1], p[start]);
        else if (drawing && SelLenToMouse)
            len += seg(p[n - 1], TPoint{XScr2Bmp(FVRawX), YScr2Bmp(FVRawY)});
    }
    return len;
}

double TKestrixVect::GetSelectionArea()
{
    const int n = GetPolySelCount();
    const TPoint* p = GetPolySelArray();
    if (p && n > 2) {
        double sum = 0;
        int start = 0;
        for (int i = 0; i < n; ++i) {
            if (p[i].X == TKXMask::PolygonSeparator) {
                start = i + 1;
                continue;
            }
            const bool last = i + 1 >= n || p[i + 1].X == TKXMask::PolygonSeparator;
            const TPoint a = p[i], b = last ? p[start] : p[i + 1];
            sum += FCoefX * FCoefY * (double(a.X) - b.X) * (double(b.Y) + a.Y);
        }
        return std::abs(sum / 2);
    }
    TKXMask* m = GetSelectionMask();
    if (m && !m->IsEmpty() && m->GetBitsPerPixel() == 1) {
        int64_t count = 0;
        const int x1 = std::max(m->X1, 0), y1 = std::max(m->Y1, 0);
        const int x2 = std::min(m->X2, m->GetWidth() - 1), y2 = std::min(m->Y2, m->GetHeight() - 1);
        for (int y = y1; y <= y2; ++y)
            for (int x = x1; x <= x2; ++x)
                count += m->GetPixel(x, y) != 0;
        return FCoefX * FCoefY * double(count);
    }
    return 0;
}

TPoint TKestrixVect::GetSelectionCentroid()
{
    // In pixels whatever the unit; the unit is put back afterwards.
    const TKXUnits unit = FMUnit;
    SetMUnit(kxuPIXELS);
    struct TBack {
        TKestrixVect* V;
        TKXUnits U;
        ~TBack() { V->SetMUnit(U); }
    } back{this, unit};
    const int n = GetPolySelCount();
    const TPoint* p = GetPolySelArray();
    if (p && n > 2) {
        int end = 0;
        while (end < n && p[end].X != TKXMask::PolygonSeparator)
            ++end;
        long double a = 0, sx = 0, sy = 0;
        for (int i = 0; i < end; ++i) {
            const TPoint pi = p[i], pj = p[i == 0 ? end - 1 : i - 1];
            const long double e = (long double)pi.Y * pj.X - (long double)pi.X * pj.Y;
            a += e;
            sx += e * ((long double)pi.X + pj.X);
            sy += e * ((long double)pi.Y + pj.Y);
        }
        if (a != 0)
            return TPoint{TruncI(double(sx / (3 * a))), TruncI(double(sy / (3 * a)))};
        return TPoint{0, 0};
    }
    TKXMask* m = GetSelectionMask();
    if (m && !m->IsEmpty() && m->GetBitsPerPixel() == 1) {
        long double mx = 0, my = 0;
        int64_t count = 0;
        const int x1 = std::max(m->X1, 0), y1 = std::max(m->Y1, 0);
        const int x2 = std::min(m->X2, m->GetWidth() - 1), y2 = std::min(m->Y2, m->GetHeight() - 1);
        for (int y = y1; y <= y2; ++y)
            for (int x = x1; x <= x2; ++x)
                if (m->GetPixel(x, y)) {
                    mx += x;
                    my += y;
                    ++count;
                }
        if (count > 0)
            return TPoint{Kestrixview::Detail::RoundI(double(mx / count) + 1),
                          Kestrixview::Detail::RoundI(double(my / count) + 1)};
    }
    return TPoint{0, 0};
}

double TKestrixVect::GetObjDiagLen(int hobj)
{
    const TKXVObject* o = GetObj(hobj);
    if (!o)
        return 0;
    const double w = std::abs(double(o->x2) - o->x1 + 1) * FCoefX, h = std::abs(double(o->y2) - o->y1 + 1) * FCoefY;
    return std::sqrt(w * w + h * h);
}

double TKestrixVect::GetAngleValue(int hobj)
{
    const TKXVObject* o = GetObj(hobj);
    if (!o || CountAnglePoints(o->AnglePoints.data(), 2) < 3)
        return 0;
    const TPoint p0 = o->AnglePoints[0], p1 = o->AnglePoints[1], p2 = o->AnglePoints[2];
    auto dist = [](TPoint a, TPoint b) {
        const double d = std::hypot(double(a.X) - b.X, double(a.Y) - b.Y);
        return d == 0 ? 1.0 : d;
    };
    const double a = dist(p1, p2), b = dist(p0, p2), c = dist(p0, p1);
    const long double cosv = std::clamp<long double>((a * a + c * c - b * b) / (2 * a * c), -1, 1);
    double angle = double(Kxcoreutils::KXArcCos(cosv));
    if (Ccw(p0, p1, p2) == -1)
        angle = 2 * std::numbers::pi - angle;
    return angle / std::numbers::pi * 180;
}

// ---------------------------------------------------------------------------------------
// measure hint (drawn over the window copy)

void TKestrixVect::HintShow(int X, int Y)
{
    if (!FHintVisible)
        return;
    if (X == kAtLastPos || Y == kAtLastPos) {
        X = FHintX;
        Y = FHintY;
    }
    X = std::max(X, 0);
    Y = std::max(Y, 0);
    const TKXMouseInteractVt mi = FMouseInteractVt;
    double v = 0;
    std::string suffix = std::string(" ") + strunits[FMUnit];
    if (mi & miArea) {
        v = GetSelectionArea();
        suffix += "\xB2";
    } else if (mi & miLineLen) {
        v = GetSelectionLen();
    } else if ((mi & miDragLen) && FVCaptured) {
        const double dx = (double(X) - FVDownX + 1) * FCoefX * 100 / GetZoomX();
        const double dy = (double(Y) - FVDownY + 1) * FCoefY * 100 / GetZoomY();
        v = std::sqrt(dx * dx + dy * dy);
    } else {
        return;
    }
    if (v == 0)
        v = FLastMeasure;
    FLastMeasure = v;
    std::string text = FormatMeasure(v) + suffix;
    if (OnMeasureHint)
        OnMeasureHint(this, text, v);
    // Where the box settles: kept inside the client area as the hint drawing keeps it.
    TFont font;
    font.SetColor(clBlack);
    font.SetStyle(fsBoldBit);
    const QFontMetrics fm(font.ToQFont());
    const QString q = QString::fromStdString(AnsiToUtf8(text));
    const int64_t w = int64_t(fm.horizontalAdvance(q)) + 12, h = int64_t(fm.height()) + 12;
    FHintX = ClampInt(std::max<int64_t>(std::min<int64_t>(X, int64_t(GetClientWidth()) - w - 1), INT_MIN));
    FHintY = ClampInt(std::max<int64_t>(std::min<int64_t>(Y, int64_t(GetClientHeight()) - h - 1), INT_MIN));
    FHintText = text;
    FHintShown = true;
    UpdateOverlay();
}

void TKestrixVect::HintRestore()
{
    if (!FHintShown)
        return;
    FHintShown = false;
    UpdateOverlay();
}

void TKestrixVect::UpdateHint(int X, int Y)
{
    HintRestore();
    HintShow(X, Y);
}

void TKestrixVect::DrawHintOverlay(TCanvas* Canvas)
{
    if (!FHintShown || !FHintVisible || FHintText.empty() || !Canvas)
        return;
    TCanvasToolsGuard tools(Canvas);
    TFont oldFont;
    oldFont.Assign(Canvas->GetFont());
    TFont font;
    font.SetColor(clBlack);
    font.SetStyle(fsBoldBit);
    TBrush brush;
    brush.SetColor(0x60FFFF);
    brush.SetStyle(bsSolid);
    std::unique_ptr<TBitmap> save;
    int x = FHintX, y = FHintY;
    Kxcoreutils::KXDrawHint(Canvas, x, y, AnsiToUtf8(FHintText), &font, &brush, save, GetClientWidth(),
                            GetClientHeight(), 0xFFFFFF, 0x808080);
    Canvas->SetFont(&oldFont);
}

// ---------------------------------------------------------------------------------------
// angles

int TKestrixVect::CountAnglePoints(const TPoint* Points, int High)
{
    if (!Points)
        return 0;
    int n = 0;
    for (int i = 0; i <= std::min(High, 2); ++i) {
        if (Points[i].X == kxAnglePointUnset)
            break;
        ++n;
    }
    return n;
}

namespace {

// A circle arc from angle A0 counter-clockwise to A1 (radians, y up), as a polyline.
void ArcPolyline(TCanvas* Canvas, double cx, double cy, double rx, double ry, double a0, double a1)
{
    if (!(rx > 0) || !(ry > 0) || !std::isfinite(rx * ry))
        return;
    while (a1 <= a0)
        a1 += 2 * std::numbers::pi;
    const double span = a1 - a0;
    const int n = std::clamp(static_cast<int>(std::max(rx, ry) * span / 2) + 2, 2, 4096);
    std::vector<TPoint> pts;
    pts.reserve(size_t(n) + 1);
    for (int i = 0; i <= n; ++i) {
        const double t = a0 + span * i / n;
        pts.push_back(TPoint{TruncI(std::nearbyint(cx + rx * std::cos(t))), TruncI(std::nearbyint(cy - ry * std::sin(t)))});
    }
    Canvas->Polyline(pts);
}

}  // namespace

void TKestrixVect::DrawAngle(TCanvas* Canvas, const TPoint* Points, int High, TColor Color, int Width, TRect& Box,
                             bool ToScreen, int Mult, double PixX, double PixY, const TKXLogFontA* Font)
{
    if (!Canvas || !Points || High < 0 || Points[0].X == kxAnglePointUnset)
        return;
    (void)PixX;  // the font follows the vertical ratio only
    const int count = CountAnglePoints(Points, High);
    TCanvasToolsGuard tools(Canvas);
    TPen* pen = Canvas->GetPen();
    pen->SetMode(pmCopy);
    pen->SetStyle(psSolid);
    pen->SetWidth(Width);
    pen->SetColor(Color);
    SetMeasureFont(Canvas, Font, PixY, Color);
    TPoint t[3];
    for (int i = 0; i < count; ++i) {
        t[i] = TPoint{ClampInt(VXBmp2Scr(Points[i].X, ToScreen, Mult)), ClampInt(VYBmp2Scr(Points[i].Y, ToScreen, Mult))};
        Kxcoreutils::KXSetplim(Box, t[i].X, t[i].Y);
    }
    Canvas->MoveTo(t[0].X, t[0].Y);
    for (int i = 1; i < count; ++i)
        Canvas->LineTo(t[i].X, t[i].Y);
    if (count < 3)
        return;
    // The value, read from the image points.
    const TPoint p0 = Points[0], p1 = Points[1], p2 = Points[2];
    auto dist = [](TPoint a, TPoint b) {
        const double d = std::hypot(double(a.X) - b.X, double(a.Y) - b.Y);
        return d == 0 ? 1.0 : d;
    };
    const double a = dist(p1, p2), b = dist(p0, p2), c = dist(p0, p1);
    double ang = double(Kxcoreutils::KXArcCos(std::clamp<long double>((a * a + c * c - b * b) / (2 * a * c), -1, 1)));
    if (Ccw(p0, p1, p2) == -1)
        ang = 2 * std::numbers::pi - ang;
    const std::string text = AnsiToUtf8(FormatMeasure(ang / std::numbers::pi * 180) + "\xB0");
    Canvas->TextOut(t[1].X, t[1].Y, text);
    Kxcoreutils::KXSetplim(Box, ClampInt(int64_t(t[1].X) + Canvas->TextWidth(text)),
                           ClampInt(int64_t(t[1].Y) + Canvas->TextHeight(text)));
    const double l2 = std::hypot(double(t[2].X) - t[1].X, double(t[2].Y) - t[1].Y);
    const double l0 = std::hypot(double(t[0].X) - t[1].X, double(t[0].Y) - t[1].Y);
    const int64_t r = std::min(int64_t(std::min(l2, 4e18)) / 4, int64_t(std::min(l0, 4e18)) / 4);
    if (r <= 0)
        return;
    // Counter-clockwise (as the screen shows it) from the first arm to the second.
    const double a0 = std::atan2(-(double(t[0].Y) - t[1].Y), double(t[0].X) - t[1].X);
    const double a1 = std::atan2(-(double(t[2].Y) - t[1].Y), double(t[2].X) - t[1].X);
    ArcPolyline(Canvas, t[1].X, t[1].Y, double(r), double(r), a0, a1);
    Kxcoreutils::KXSetplim(Box, ClampInt(int64_t(t[1].X) - r), ClampInt(int64_t(t[1].Y) - r));
    Kxcoreutils::KXSetplim(Box, ClampInt(int64_t(t[1].X) + r), ClampInt(int64_t(t[1].Y) + r));
}

void TKestrixVect::DrawAngleInserting(TCanvas* Canvas)
{
    const TKXVObject* o = GetObj(FBuildingAngle);
    if (!o || !Canvas)
        return;
    std::array<TPoint, 3> pts = o->AnglePoints;
    const int n = CountAnglePoints(pts.data(), 2);
    if (n < 3)
        pts[size_t(n)] = TPoint{XScr2Bmp(FVLastX), YScr2Bmp(FVLastY)};
    TRect box{0, 0, 0, 0};
    DrawAngle(Canvas, pts.data(), 2, o->PenColor, o->PenWidth, box, true, 1, 100 / GetZoomX(), 100 / GetZoomY(),
              o->Font ? &*o->Font : nullptr);
}

// ---------------------------------------------------------------------------------------
// rulers

void TKestrixVect::DrawRuler(TCanvas* Canvas, int X1, int Y1, int X2, int Y2, TKXUnits Unit, TColor Color, int Width,
                             TKXVRulerType RulerType, double PixX, double PixY, TRect& Box, const TKXLogFontA* Font)
{
    if (!Canvas || (X1 == X2 && Y1 == Y2))
        return;
    TCanvasToolsGuard tools(Canvas);
    TPen* pen = Canvas->GetPen();
    pen->SetMode(pmCopy);
    pen->SetWidth(Width);
    pen->SetStyle(psSolid);
    pen->SetColor(Color);
    SetMeasureFont(Canvas, Font, PixY, Color);

    const double ddx = double(X2) - X1, ddy = double(Y2) - Y1;
    const double L = std::hypot(ddx, ddy);
    const double ux = ddx / L, uy = ddy / L;
    // (cq, sq) runs across the line, on the side the labels go.
    const double cq = X2 < X1 ? -uy : uy, sq = X2 < X1 ? ux : -ux;
    const bool upLeftDownRight = (X2 < X1 && Y2 < Y1) || (X1 < X2 && Y1 < Y2);

    Canvas->MoveTo(X1, Y1);
    Canvas->LineTo(X2, Y2);
    Kxcoreutils::KXSetplim(Box, X1, Y1);
    Kxcoreutils::KXSetplim(Box, X2, Y2);

    double coefX = 1, coefY = 1;
    CalcCoef(coefX, coefY, Unit);
    const double zy = PixY > 0 ? std::trunc(1 / PixY) : 1;
    const double zx = PixX > 0 ? std::trunc(1 / PixX) : 1;

    if (RulerType == kxrtRULER) {
        const double px = PixX * coefX * 10, py = PixY * coefY * 10;
        if (px == 0 || py == 0 || !std::isfinite(px) || !std::isfinite(py))
            return;
        const double stepX = 1 / px, stepY = 1 / py;
        // The along-line step, to bound the number of ticks before drawing any.
        const double step = std::hypot(stepX * ux, stepY * uy);
        if (!(step > 0) || !std::isfinite(step) || L / step > kMaxRulerTicks)
            return;
        const int minX = std::min(X1, X2), maxX = std::max(X1, X2), minY = std::min(Y1, Y2), maxY = std::max(Y1, Y2);
        const double alongX = X2 < X1 ? sq : -sq, alongY = X2 < X1 ? -cq : cq;
        double prev = 0;
        for (int k = 0; prev < L && k <= int(kMaxRulerTicks) + 1; ++k) {
            const double dx = k * stepX * alongX, dy = k * stepY * alongY;
            const int tx = ClampInt(int64_t(X1) + TruncI(dx)), ty = ClampInt(int64_t(Y1) + TruncI(dy));
            prev = std::trunc(std::hypot(dx, dy));
            if (tx < minX || tx > maxX || ty < minY || ty > maxY)
                continue;
            const double len = (k % 10 == 0 ? 12 : (k % 5 == 0 ? 8 : 6)) * zy;
            const int vx = ClampInt(int64_t(X1) + TruncI(cq * len + dx)), vy = ClampInt(int64_t(Y1) + TruncI(sq * len + dy));
            Canvas->MoveTo(vx, vy);
            Canvas->LineTo(ClampInt(int64_t(X1) + TruncI(-cq * len + dx)), ClampInt(int64_t(Y1) + TruncI(-sq * len + dy)));
            Kxcoreutils::KXSetplim(Box, vx, vy);
            if (k % 10 == 0) {
                const std::string label = std::to_string(k / 10);
                const double D = 2.0 * Canvas->TextHeight(label), C = Canvas->TextWidth(label) / 2.0;
                int lx, ly;
                if (upLeftDownRight) {
                    lx = TruncI(D * cq + vx - 2 * C * cq + C * sq);
                    ly = ClampInt(int64_t(TruncI(D * sq + vy - C * cq)) + 20);
                } else {
                    lx = TruncI(D * cq + vx + C * sq);
                    ly = ClampInt(int64_t(TruncI(D * sq + vy + C * cq)) + 20);
                }
                Canvas->TextOut(lx, ly, label);
                Kxcoreutils::KXSetplim(Box, ClampInt(int64_t(lx) - 15), ClampInt(int64_t(ly) - 15));
                Kxcoreutils::KXSetplim(Box, ClampInt(int64_t(lx) + 15), ClampInt(int64_t(ly) + 15));
            }
        }
        return;
    }

    // Dimension line: marks across both ends and the length written along the line.
    const int m9x = TruncI(9 * zx), m9y = TruncI(9 * zy);
    for (const TPoint e : {TPoint{X1, Y1}, TPoint{X2, Y2}}) {
        Canvas->MoveTo(ClampInt(int64_t(e.X) + TruncI(cq * m9x)), ClampInt(int64_t(e.Y) + TruncI(sq * m9y)));
        Canvas->LineTo(ClampInt(int64_t(e.X) + TruncI(-cq * m9x)), ClampInt(int64_t(e.Y) + TruncI(-sq * m9y)));
    }
    // p is the screen direction of the line (y down); the text turns by -p.
    double A = std::atan2(-ddy, ddx);
    if (A < 0)
        A += 2 * std::numbers::pi;
    const double p = 2 * std::numbers::pi - A;
    const double escapement = std::trunc(-p * 180 / std::numbers::pi * 10) / 10;
    const double wx = PixX * std::abs(ddx + 1) * coefX, wy = PixY * std::abs(ddy + 1) * coefY;
    std::string text = AnsiToUtf8(FormatMeasure(std::sqrt(wx * wx + wy * wy)) + " " + strunits[Unit <= kxuLAST ? Unit : 0]);
    if (RulerType == kxrtQUOTEBEGIN)
        text = " " + text;
    else if (RulerType == kxrtQUOTEEND)
        text += " ";
    const double W = Canvas->TextWidth(text), H = Canvas->TextHeight(text);
    int tx = X1, ty = Y1;
    if (RulerType == kxrtQUOTECENTER) {
        tx = ClampInt(int64_t(X1) + TruncI(std::cos(p) * (L - W) / 2));
        ty = ClampInt(int64_t(Y1) + TruncI(std::sin(p) * (L - W) / 2));
    } else if (RulerType == kxrtQUOTEEND) {
        tx = ClampInt(int64_t(X1) + TruncI(std::cos(p) * (L - W)));
        ty = ClampInt(int64_t(Y1) + TruncI(std::sin(p) * (L - W)));
    }
    RotatedTextOut(Canvas, tx, ty, text, escapement);
    const int fx = ClampInt(int64_t(tx) + TruncI(std::cos(p) * W - std::sin(p) * H));
    const int fy = ClampInt(int64_t(ty) + TruncI(std::sin(p) * W + std::cos(p) * H));
    for (const TPoint c : {TPoint{tx, ty}, TPoint{fx, fy}}) {
        Kxcoreutils::KXSetplim(Box, ClampInt(int64_t(c.X) - 15), ClampInt(int64_t(c.Y) - 15));
        Kxcoreutils::KXSetplim(Box, ClampInt(int64_t(c.X) + 15), ClampInt(int64_t(c.Y) + 15));
    }
}

void TKestrixVect::DrawRulerInserting(TCanvas* Canvas)
{
    if (!Canvas)
        return;
    TRect box{0, 0, 0, 0};
    DrawRuler(Canvas, FVDownX, FVDownY, FVLastX, FVLastY, FTemplate.RulerUnit, FTemplate.PenColor,
              FTemplate.PenWidth, FTemplate.RulerType, 100 / GetZoomX(), 100 / GetZoomY(), box,
              FTemplate.Font ? &*FTemplate.Font : nullptr);
}

std::string TKestrixVect::VTextUtf8(const std::string& Ansi) { return AnsiToUtf8(Ansi); }

void TKestrixVect::VRotatedTextOut(TCanvas* Canvas, int X, int Y, const std::string& Text, double Degrees)
{
    if (Canvas)
        RotatedTextOut(Canvas, X, Y, Text, Degrees);
}
