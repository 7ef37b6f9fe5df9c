// The metafile record player: structure checks at load, then the records of the played
// set drawn on a TCanvas through the mapping, world transform and object table they set.
#include "codecs/metafile/metafile.h"

#include <QImage>
#include <QRegion>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <set>

#include "codecs/lebytes.h"
#include "core/bitmap.h"
#include "core/kxview.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "proc/dibimport.h"

namespace {

constexpr int64_t kMaxFile = int64_t(256) << 20;
constexpr double kMetaFar = 1073741824.0;  // 2^30: coordinates beyond are not drawn
constexpr size_t kMaxSaves = 1000;
constexpr uint32_t kMaxHandles = 65535;

using Kxle::U16;
int16_t S16(const uint8_t* p) { return static_cast<int16_t>(U16(p)); }
using Kxle::U32;
int32_t S32(const uint8_t* p) { return static_cast<int32_t>(U32(p)); }
float F32(const uint8_t* p)
{
    const uint32_t u = U32(p);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// A COLORREF (red, green, blue bytes) is a TColor already.
TColor ColorRef(uint32_t c) { return static_cast<TColor>(c & 0xFFFFFF); }

struct TXform {
    double M11 = 1, M12 = 0, M21 = 0, M22 = 1, Dx = 0, Dy = 0;
    TXform Then(const TXform& B) const  // this, then B
    {
        return {M11 * B.M11 + M12 * B.M21, M11 * B.M12 + M12 * B.M22, M21 * B.M11 + M22 * B.M21,
                M21 * B.M12 + M22 * B.M22, Dx * B.M11 + Dy * B.M21 + B.Dx, Dx * B.M12 + Dy * B.M22 + B.Dy};
    }
    double Det() const { return M11 * M22 - M12 * M21; }
};

struct TGdiObject {
    enum TKind { okNone, okPen, okBrush, okFont, okOther } Kind = okNone;
    TColor Color = 0;
    int Style = 0;       // pen: PS_*, brush: BS_*
    int Hatch = 0;
    double Width = 0;    // pen width, logical
    double Height = 0;   // font height, logical
    int Weight = 400;
    bool Italic = false;
    std::string Face;
};

struct TDcState {
    int MapMode = 1;
    double WinOrgX = 0, WinOrgY = 0, WinExtX = 1, WinExtY = 1;
    double VpOrgX = 0, VpOrgY = 0, VpExtX = 1, VpExtY = 1;
    TXform World;
    TColor BkColor = 0xFFFFFF, TextColor = 0;
    int BkMode = 2, Rop2 = 13, TextAlign = 0;
    TGdiObject Pen{TGdiObject::okPen, 0, 0, 0, 0, 0, 400, false, ""};
    TGdiObject Brush{TGdiObject::okBrush, 0xFFFFFF, 0, 0, 0, 0, 400, false, ""};
    TGdiObject Font{TGdiObject::okFont, 0, 0, 0, 0, 0, 400, false, ""};
    bool HasClip = false;
    QRegion Clip;
    double CurX = 0, CurY = 0;
};

struct TFigure {
    std::vector<QPointF> Points;
    bool Closed = false;
};

class TPlayer {
public:
    TPlayer(TCanvas& Canvas, const TRect& Dest, bool Enhanced, bool Transparent, uint32_t Handles)
        : C(Canvas), FDest(Dest), FEnhanced(Enhanced), FTransparent(Transparent), FObjects(Handles)
    {
    }
    // Logical units onto the destination: set by the caller for the file's box.
    double BoxX = 0, BoxY = 0, BoxW = 1, BoxH = 1;
    bool Drew = false;
    std::set<uint32_t> Skipped;

    void PlayWmf(const uint8_t* Data, int64_t Size, int64_t First);
    void PlayEmf(const uint8_t* Data, int64_t Size);

private:
    TCanvas& C;
    TRect FDest;
    bool FEnhanced, FTransparent;
    TDcState S;
    std::vector<TDcState> FSaved;
    std::vector<TGdiObject> FObjects;
    bool FInPath = false;
    std::vector<TFigure> FPath;

    // The whole logical-to-destination transform; false when singular.
    bool Transform(TXform& T) const
    {
        if (S.WinExtX == 0 || S.WinExtY == 0)
            return false;
        const double left = FDest.Left, top = FDest.Top;
        if (!FEnhanced) {  // the window onto the destination
            const double sx = FDest.Width() / S.WinExtX, sy = FDest.Height() / S.WinExtY;
            T = TXform{sx, 0, 0, sy, left - S.WinOrgX * sx, top - S.WinOrgY * sy};
        } else {
            double sx = 1, sy = 1;
            if (S.MapMode == 7 || S.MapMode == 8) {
                sx = S.VpExtX / S.WinExtX;
                sy = S.VpExtY / S.WinExtY;
                if (S.MapMode == 7) {  // isotropic: the smaller scale both ways
                    const double m = std::min(std::fabs(sx), std::fabs(sy));
                    sx = sx < 0 ? -m : m;
                    sy = sy < 0 ? -m : m;
                }
            }
            const TXform page{sx, 0, 0, sy, S.VpOrgX - S.WinOrgX * sx, S.VpOrgY - S.WinOrgY * sy};
            // reference-device pixels of the frame onto the destination
            const double fx = FDest.Width() / BoxW, fy = FDest.Height() / BoxH;
            const TXform device{fx, 0, 0, fy, left - BoxX * fx, top - BoxY * fy};
            T = S.World.Then(page).Then(device);
        }
        return T.Det() != 0 && std::isfinite(T.Det());
    }
    bool Map(double X, double Y, QPointF& P) const
    {
        TXform t;
        if (!Transform(t))
            return false;
        P = QPointF(X * t.M11 + Y * t.M21 + t.Dx, X * t.M12 + Y * t.M22 + t.Dy);
        return std::fabs(P.x()) < kMetaFar && std::fabs(P.y()) < kMetaFar;
    }
    double Scale() const
    {
        TXform t;
        if (!Transform(t))
            return 0;
        return std::sqrt(std::fabs(t.Det()));
    }
    static TPoint Px(const QPointF& P) { return TPoint{static_cast<int32_t>(std::lround(P.x())), static_cast<int32_t>(std::lround(P.y()))}; }

    bool MapAll(const std::vector<QPointF>& Logical, std::vector<TPoint>& Out) const
    {
        Out.clear();
        for (const QPointF& l : Logical) {
            QPointF p;
            if (!Map(l.x(), l.y(), p))
                return false;
            Out.push_back(Px(p));
        }
        return true;
    }

    void Tools(bool Fill, bool Stroke)
    {
        TPenMode mode = pmCopy;
        if (S.Rop2 == 7)
            mode = pmXor;
        else if (S.Rop2 == 6)
            mode = pmNot;
        TPen* pen = C.GetPen();
        const int ps = S.Pen.Style & 0xF;
        static const TPenStyle kStyles[] = {psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame};
        pen->SetStyle(!Stroke ? psClear : ps <= 6 ? kStyles[ps] : psSolid);
        pen->SetColor(S.Pen.Color);
        pen->SetMode(mode);
        pen->SetWidth(std::max(1, static_cast<int>(std::lround(std::min(S.Pen.Width * Scale(), 65535.0)))));
        TBrush* brush = C.GetBrush();
        static const TBrushStyle kHatches[] = {bsHorizontal, bsVertical, bsFDiagonal, bsBDiagonal, bsCross, bsDiagCross};
        if (!Fill || S.Brush.Style == 1)
            brush->SetStyle(bsClear);
        else if (S.Brush.Style == 2)
            brush->SetStyle(S.Brush.Hatch >= 0 && S.Brush.Hatch < 6 ? kHatches[S.Brush.Hatch] : bsSolid);
        else
            brush->SetStyle(bsSolid);
        brush->SetColor(S.Brush.Color);
    }

    // ---- shapes (logical coordinates) ----
    void Poly(const std::vector<QPointF>& Points, bool Closed)
    {
        if (FInPath) {
            FPath.push_back({Points, Closed});
            return;
        }
        std::vector<TPoint> d;
        if (Points.size() < 2 || !MapAll(Points, d))
            return;
        Tools(Closed, true);
        if (Closed)
            C.Polygon(d);
        else
            C.Polyline(d);
        Drew = true;
    }
    void Box(double L, double T, double R, double B, bool Ellipse)
    {
        TXform t;
        if (!Transform(t))
            return;
        if (FInPath || t.M12 != 0 || t.M21 != 0) {  // rotated or in a path: as a polygon
            Poly(Ellipse ? ArcPoints(L, T, R, B, 0, 2 * M_PI, false) : std::vector<QPointF>{{L, T}, {R, T}, {R, B}, {L, B}}, true);
            return;
        }
        QPointF a, b;
        if (!Map(L, T, a) || !Map(R, B, b))
            return;
        const TPoint p = Px(a), q = Px(b);
        Tools(true, true);
        const int x1 = std::min(p.X, q.X), x2 = std::max(p.X, q.X), y1 = std::min(p.Y, q.Y), y2 = std::max(p.Y, q.Y);
        if (Ellipse)
            C.Ellipse(x1, y1, x2, y2);
        else
            C.Rectangle(x1, y1, x2, y2);
        Drew = true;
    }
    // Points of the ellipse in the box from angle A0 sweeping Sweep (radians, counter-clockwise
    // on the screen), with the centre first when Pie is set.
    static std::vector<QPointF> ArcPoints(double L, double T, double R, double B, double A0, double Sweep, bool Pie)
    {
        const double cx = (L + R) / 2, cy = (T + B) / 2, rx = std::fabs(R - L) / 2, ry = std::fabs(B - T) / 2;
        std::vector<QPointF> pts;
        if (Pie)
            pts.emplace_back(cx, cy);
        const int n = 64;
        for (int i = 0; i <= n; ++i) {
            const double a = A0 + Sweep * i / n;
            pts.emplace_back(cx + rx * std::cos(a), cy - ry * std::sin(a));
        }
        return pts;
    }
    void ArcShape(double L, double T, double R, double B, double X1, double Y1, double X2, double Y2, int Kind)
    {
        // The curve runs between the points where the radials (rays from the centre through
        // (X1, Y1) and (X2, Y2)) cross the ellipse: a ray's direction, stretched by the
        // radii, gives the ellipse's own angle there.
        const double cx = (L + R) / 2, cy = (T + B) / 2, rx = std::fabs(R - L) / 2, ry = std::fabs(B - T) / 2;
        const auto angle = [&](double X, double Y) { return std::atan2((cy - Y) * rx, (X - cx) * ry); };
        const double a0 = angle(X1, Y1), a1 = angle(X2, Y2);
        double sweep = a1 - a0;
        while (sweep <= 0)
            sweep += 2 * M_PI;
        std::vector<QPointF> pts = ArcPoints(L, T, R, B, a0, sweep, Kind == 2);
        Poly(pts, Kind != 0);  // 0 arc, 1 chord, 2 pie
    }
    static void Bezier(std::vector<QPointF>& Out, QPointF P0, QPointF P1, QPointF P2, QPointF P3)
    {
        for (int i = 1; i <= 16; ++i) {
            const double t = i / 16.0, u = 1 - t;
            Out.push_back(P0 * (u * u * u) + P1 * (3 * u * u * t) + P2 * (3 * u * t * t) + P3 * (t * t * t));
        }
    }
    void Text(double X, double Y, const std::u16string& Text16, const std::string& Text8)
    {
        const std::string text = Text8.empty() ? QString::fromUtf16(Text16.data(), static_cast<qsizetype>(Text16.size())).toStdString() : Text8;
        QPointF p;
        if (text.empty() || !Map(X, Y, p))
            return;
        TFont* font = C.GetFont();
        const int h = static_cast<int>(std::lround(std::min(std::fabs(S.Font.Height * Scale()), 4096.0)));
        font->SetHeight(-std::max(h, 1));
        font->SetColor(S.TextColor);
        font->SetStyle(static_cast<TFontStylesSet>((S.Font.Weight >= 600 ? fsBoldBit : 0) | (S.Font.Italic ? fsItalicBit : 0)));
        if (!S.Font.Face.empty())
            font->SetName(S.Font.Face);
        TBrush* brush = C.GetBrush();
        brush->SetStyle(S.BkMode == 2 && !FTransparent ? bsSolid : bsClear);
        brush->SetColor(S.BkColor);
        int x = Px(p).X, y = Px(p).Y;
        const int w = C.TextWidth(text), th = C.TextHeight(text);
        if ((S.TextAlign & 6) == 6)
            x -= w / 2;
        else if (S.TextAlign & 2)
            x -= w;
        if ((S.TextAlign & 24) == 24)
            y -= th * 4 / 5;  // baseline: about the ascent above
        else if (S.TextAlign & 8)
            y -= th;
        C.TextOut(x, y, text);
        Drew = true;
    }
    bool Dib(const uint8_t* Bmi, int64_t BmiSize, const uint8_t* Bits, int64_t BitsSize, double Xd, double Yd, double Wd,
             double Hd, int Xs, int Ys, int Ws, int Hs)
    {
        TKXBitmap b;
        if (!Bmi || BmiSize < 16 || Kestrixproc::_CopyDIB2BitmapEx(Bmi, BmiSize, &b, Bits, BitsSize) == 0 || b.IsEmpty())
            return false;
        if (b.GetPixelFormat() != kx24RGB)
            b.ConvertToPixelFormat(kx24RGB);
        const int bw = b.GetWidth(), bh = b.GetHeight();
        // source rows count from the bottom of a bottom-up DIB
        const bool bottomUp = S32(Bmi + 8) > 0 && U32(Bmi) >= 40;
        int sx = std::clamp(Xs, 0, bw), sw = std::clamp(Ws, 0, bw - sx);
        int sy = bottomUp ? bh - Ys - Hs : Ys, sh = Hs;
        sy = std::clamp(sy, 0, bh);
        sh = std::clamp(sh, 0, bh - sy);
        if (sw <= 0 || sh <= 0)
            return true;
        QImage img(sw, sh, QImage::Format_BGR888);
        for (int y = 0; y < sh; ++y)
            std::memcpy(img.scanLine(y), b.GetRow(sy + y) + sx * 3, static_cast<size_t>(sw) * 3);
        QPointF a, c;
        if (!Map(Xd, Yd, a) || !Map(Xd + Wd, Yd + Hd, c))
            return true;
        const TPoint p = Px(a), q = Px(c);
        C.SetCopyMode(cmSrcCopy);
        C.StretchDraw(TRect{std::min(p.X, q.X), std::min(p.Y, q.Y), std::max(p.X, q.X), std::max(p.Y, q.Y)}, img);
        Drew = true;
        return true;
    }
    void ClipRect(double L, double T, double R, double B)
    {
        QPointF a, b;
        if (!Map(L, T, a) || !Map(R, B, b))
            return;
        const TPoint p = Px(a), q = Px(b);
        const QRegion r(QRect(QPoint(std::min(p.X, q.X), std::min(p.Y, q.Y)), QPoint(std::max(p.X, q.X) - 1, std::max(p.Y, q.Y) - 1)));
        S.Clip = S.HasClip ? S.Clip.intersected(r) : r;
        S.HasClip = true;
        C.SetClipRegion(S.Clip);
    }
    bool Save()
    {
        if (FSaved.size() >= kMaxSaves)
            return false;
        FSaved.push_back(S);
        return true;
    }
    void Restore(int N)
    {
        // negative: relative to the last save; positive: that save's number
        size_t keep = N < 0 ? (static_cast<size_t>(-static_cast<int64_t>(N)) > FSaved.size() ? SIZE_MAX : FSaved.size() + N)
                            : static_cast<size_t>(N) - 1;
        if (N == 0 || keep >= FSaved.size())
            return;
        S = FSaved[keep];
        FSaved.resize(keep);
        if (S.HasClip)
            C.SetClipRegion(S.Clip);
        else
            C.ResetClip();
    }
    void Select(const TGdiObject& O)
    {
        if (O.Kind == TGdiObject::okPen)
            S.Pen = O;
        else if (O.Kind == TGdiObject::okBrush)
            S.Brush = O;
        else if (O.Kind == TGdiObject::okFont)
            S.Font = O;
    }
    void Stock(uint32_t Index)
    {
        TGdiObject o;
        switch (Index) {
        case 0: case 1: case 2: case 3: case 4: {
            static const TColor kGreys[] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0};
            o = {TGdiObject::okBrush, kGreys[Index], 0, 0, 0, 0, 400, false, ""};
            break;
        }
        case 5: o = {TGdiObject::okBrush, 0, 1, 0, 0, 0, 400, false, ""}; break;
        case 6: o = {TGdiObject::okPen, 0xFFFFFF, 0, 0, 0, 0, 400, false, ""}; break;
        case 7: o = {TGdiObject::okPen, 0, 0, 0, 0, 0, 400, false, ""}; break;
        case 8: o = {TGdiObject::okPen, 0, 5, 0, 0, 0, 400, false, ""}; break;
        default: return;
        }
        Select(o);
    }
    void PathDone(bool Fill, bool Stroke)
    {
        const std::vector<TFigure> figures = std::move(FPath);
        FPath.clear();
        FInPath = false;
        for (const TFigure& f : figures) {
            std::vector<TPoint> d;
            if (f.Points.size() < 2 || !MapAll(f.Points, d))
                continue;
            Tools(Fill, Stroke);
            if (Fill)
                C.Polygon(d);
            else
                C.Polyline(d);
            if (Stroke && Fill == false && f.Closed)
                C.Polyline(std::vector<TPoint>{d.back(), d.front()});
            Drew = true;
        }
    }
    void PathPoint(double X, double Y, bool Start)
    {
        if (Start || FPath.empty() || FPath.back().Closed)
            FPath.push_back({{QPointF(X, Y)}, false});
        else
            FPath.back().Points.emplace_back(X, Y);
    }
    void LineTo(double X, double Y)
    {
        if (FInPath) {
            if (FPath.empty() || FPath.back().Closed)
                PathPoint(S.CurX, S.CurY, true);
            PathPoint(X, Y, false);
        } else {
            QPointF a, b;
            if (Map(S.CurX, S.CurY, a) && Map(X, Y, b)) {
                Tools(false, true);
                C.MoveTo(Px(a).X, Px(a).Y);
                C.LineTo(Px(b).X, Px(b).Y);
                Drew = true;
            }
        }
        S.CurX = X;
        S.CurY = Y;
    }
    int AddObject(const TGdiObject& O, int64_t Index)
    {
        if (Index < 0) {  // WMF: the lowest free slot
            for (size_t i = 0; i < FObjects.size(); ++i)
                if (FObjects[i].Kind == TGdiObject::okNone) {
                    Index = static_cast<int64_t>(i);
                    break;
                }
        }
        if (Index < 0 || Index >= static_cast<int64_t>(FObjects.size()))
            return -1;
        FObjects[static_cast<size_t>(Index)] = O;
        return static_cast<int>(Index);
    }

    // Points of a 16- or 32-bit list at P, Count of them, inside [P, End).
    static bool ReadPoints(const uint8_t* P, const uint8_t* End, int64_t Count, bool Wide, std::vector<QPointF>& Out)
    {
        const int64_t each = Wide ? 8 : 4;
        if (Count < 0 || Count > (End - P) / each)
            return false;
        Out.clear();
        for (int64_t i = 0; i < Count; ++i, P += each)
            Out.emplace_back(Wide ? S32(P) : S16(P), Wide ? S32(P + 4) : S16(P + 2));
        return true;
    }
    void PolyPoints(const std::vector<QPointF>& Pts, int Kind)  // 0 line, 1 polygon, 2 bezier, 3 lineto, 4 bezierto
    {
        if (Kind == 2 || Kind == 4) {
            std::vector<QPointF> out;
            size_t i = 0;
            QPointF start = Kind == 4 ? QPointF(S.CurX, S.CurY) : (Pts.empty() ? QPointF() : Pts[0]);
            if (Kind == 2)
                i = 1;
            out.push_back(start);
            for (; i + 2 < Pts.size(); i += 3) {
                Bezier(out, start, Pts[i], Pts[i + 1], Pts[i + 2]);
                start = Pts[i + 2];
            }
            if (Kind == 4 && !out.empty()) {
                S.CurX = out.back().x();
                S.CurY = out.back().y();
            }
            Poly(out, false);
            return;
        }
        if (Kind == 3) {
            std::vector<QPointF> out{QPointF(S.CurX, S.CurY)};
            out.insert(out.end(), Pts.begin(), Pts.end());
            if (!Pts.empty()) {
                S.CurX = Pts.back().x();
                S.CurY = Pts.back().y();
            }
            Poly(out, false);
            return;
        }
        Poly(Pts, Kind == 1);
    }
    bool PolyPoly(const uint8_t* P, const uint8_t* End, int64_t Polys, bool Wide, bool Closed, bool CountsWide)
    {
        const int64_t cw = CountsWide ? 4 : 2;
        if (Polys < 0 || Polys > (End - P) / cw)
            return false;
        const uint8_t* pts = P + Polys * cw;
        for (int64_t k = 0; k < Polys; ++k) {
            const int64_t n = CountsWide ? U32(P + k * 4) : U16(P + k * 2);
            std::vector<QPointF> v;
            if (!ReadPoints(pts, End, n, Wide, v))
                return false;
            pts += n * (Wide ? 8 : 4);
            Poly(v, Closed);
        }
        return true;
    }

    bool WmfRecord(uint16_t Fn, const uint8_t* P, const uint8_t* End);
    bool EmfRecord(uint32_t Type, const uint8_t* R, const uint8_t* End);
};

bool TPlayer::WmfRecord(uint16_t Fn, const uint8_t* P, const uint8_t* End)
{
    const int64_t n = End - P;  // parameter bytes
    auto w = [&](int i) { return S16(P + 2 * i); };
    auto need = [&](int64_t Words) { return n >= Words * 2; };
    switch (Fn) {
    case 0x0201: if (!need(2)) return false; S.BkColor = ColorRef(U32(P)); return true;
    case 0x0102: if (!need(1)) return false; S.BkMode = w(0); return true;
    case 0x0103: if (!need(1)) return false; S.MapMode = w(0); return true;
    case 0x0104: if (!need(1)) return false; S.Rop2 = w(0); return true;
    case 0x0106: case 0x0107: return true;  // fill mode, stretch mode: one rule here
    case 0x012E: if (!need(1)) return false; S.TextAlign = U16(P); return true;
    case 0x0209: if (!need(2)) return false; S.TextColor = ColorRef(U32(P)); return true;
    case 0x020B: if (!need(2)) return false; S.WinOrgY = w(0); S.WinOrgX = w(1); return true;
    case 0x020C: if (!need(2)) return false; S.WinExtY = w(0); S.WinExtX = w(1); return true;
    case 0x020D: case 0x020E: return true;  // the viewport is the destination
    case 0x001E: return Save();
    case 0x0127: if (!need(1)) return false; Restore(w(0)); return true;
    case 0x012D: {
        if (!need(1)) return false;
        const uint16_t i = U16(P);
        if (i >= FObjects.size()) return false;
        Select(FObjects[i]);
        return true;
    }
    case 0x01F0: {
        if (!need(1)) return false;
        const uint16_t i = U16(P);
        if (i >= FObjects.size()) return false;
        FObjects[i] = TGdiObject{};
        return true;
    }
    case 0x02FA:  // pen: style, width (x, y), colour
        if (!need(5)) return false;
        return AddObject({TGdiObject::okPen, ColorRef(U32(P + 6)), U16(P), 0, static_cast<double>(w(1)), 0, 400, false, ""}, -1) >= 0;
    case 0x02FC:  // brush: style, colour, hatch
        if (!need(4)) return false;
        return AddObject({TGdiObject::okBrush, ColorRef(U32(P + 2)), U16(P), U16(P + 6), 0, 0, 400, false, ""}, -1) >= 0;
    case 0x02FB: {  // font: height, width, escapement, orientation, weight, italic, ..., face
        if (!need(9)) return false;
        std::string face(reinterpret_cast<const char*>(P + 18), static_cast<size_t>(std::min<int64_t>(n - 18, 32)));
        face = face.substr(0, face.find('\0'));
        return AddObject({TGdiObject::okFont, 0, 0, 0, 0, static_cast<double>(w(0)), w(4), P[10] != 0, face}, -1) >= 0;
    }
    case 0x00F7: case 0x01F9: case 0x06FF: case 0x0142:  // palettes, regions, pattern brushes hold a slot
        return AddObject({TGdiObject::okOther, 0, 0, 0, 0, 0, 400, false, ""}, -1) >= 0 || true;
    case 0x0214: if (!need(2)) return false; S.CurY = w(0); S.CurX = w(1); return true;
    case 0x0213: if (!need(2)) return false; LineTo(w(1), w(0)); return true;
    case 0x041B: if (!need(4)) return false; Box(w(3), w(2), w(1), w(0), false); return true;
    case 0x0418: if (!need(4)) return false; Box(w(3), w(2), w(1), w(0), true); return true;
    case 0x061C: if (!need(6)) return false; Box(w(5), w(4), w(3), w(2), false); return true;
    case 0x0817: case 0x081A: case 0x0830:
        if (!need(8)) return false;
        ArcShape(w(7), w(6), w(5), w(4), w(3), w(2), w(1), w(0), Fn == 0x0817 ? 0 : Fn == 0x0830 ? 1 : 2);
        return true;
    case 0x0324: case 0x0325: {
        if (!need(1)) return false;
        std::vector<QPointF> v;
        if (!ReadPoints(P + 2, End, U16(P), false, v)) return false;
        Poly(v, Fn == 0x0324);
        return true;
    }
    case 0x0538: if (!need(1)) return false; return PolyPoly(P + 2, End, U16(P), false, true, false);
    case 0x0416: if (!need(4)) return false; ClipRect(w(3), w(2), w(1), w(0)); return true;
    case 0x0521: {  // count, text (even length), y, x
        if (!need(1)) return false;
        const int64_t len = U16(P), padded = (len + 1) & ~int64_t(1);
        if (n < 2 + padded + 4) return false;
        Text(S16(P + 2 + padded + 2), S16(P + 2 + padded), {}, std::string(reinterpret_cast<const char*>(P + 2), static_cast<size_t>(len)));
        return true;
    }
    case 0x0A32: {  // y, x, count, options, [rectangle], text
        if (!need(4)) return false;
        const int64_t len = U16(P + 4);
        const int64_t at = 8 + ((U16(P + 6) & 6) ? 8 : 0);
        if (len == 0) return true;
        if (n < at + len) return false;
        Text(w(1), w(0), {}, std::string(reinterpret_cast<const char*>(P + at), static_cast<size_t>(len)));
        return true;
    }
    case 0x0F43: {  // rop, usage, srcH, srcW, ySrc, xSrc, destH, destW, yDst, xDst, DIB
        if (!need(12)) return false;
        return Dib(P + 24, n - 24, nullptr, 0, w(11), w(10), w(9), w(8), w(7), w(6), w(5), w(4));
    }
    case 0x0B41: {  // rop, srcH, srcW, ySrc, xSrc, destH, destW, yDst, xDst, DIB
        if (!need(11)) return false;
        return n > 22 && Dib(P + 22, n - 22, nullptr, 0, w(10), w(9), w(8), w(7), w(6), w(5), w(4), w(3));
    }
    case 0x0940: {  // rop, ySrc, xSrc, h, w, yDst, xDst, DIB
        if (!need(9)) return false;
        return n > 18 && Dib(P + 18, n - 18, nullptr, 0, w(6), w(5), w(4), w(3), w(8), w(7), w(4), w(3));
    }
    default: return false;
    }
}

bool TPlayer::EmfRecord(uint32_t Type, const uint8_t* R, const uint8_t* End)
{
    const int64_t n = End - R;
    auto i32 = [&](int64_t Off) { return S32(R + Off); };
    auto need = [&](int64_t Bytes) { return n >= Bytes; };
    auto object = [&](int64_t Off) -> int64_t { return U32(R + Off); };
    switch (Type) {
    case 9: if (!need(16)) return false; S.WinExtX = i32(8); S.WinExtY = i32(12); return true;
    case 10: if (!need(16)) return false; S.WinOrgX = i32(8); S.WinOrgY = i32(12); return true;
    case 11: if (!need(16)) return false; S.VpExtX = i32(8); S.VpExtY = i32(12); return true;
    case 12: if (!need(16)) return false; S.VpOrgX = i32(8); S.VpOrgY = i32(12); return true;
    case 17: if (!need(12)) return false; S.MapMode = i32(8); return true;
    case 18: if (!need(12)) return false; S.BkMode = i32(8); return true;
    case 19: case 21: return true;
    case 20: if (!need(12)) return false; S.Rop2 = i32(8); return true;
    case 22: if (!need(12)) return false; S.TextAlign = i32(8); return true;
    case 24: if (!need(12)) return false; S.TextColor = ColorRef(U32(R + 8)); return true;
    case 25: if (!need(12)) return false; S.BkColor = ColorRef(U32(R + 8)); return true;
    case 27: if (!need(16)) return false; S.CurX = i32(8); S.CurY = i32(12); if (FInPath) PathPoint(S.CurX, S.CurY, true); return true;
    case 54: if (!need(16)) return false; LineTo(i32(8), i32(12)); return true;
    case 30: if (!need(24)) return false; ClipRect(i32(8), i32(12), i32(16), i32(20)); return true;
    case 33: return Save();
    case 34: if (!need(12)) return false; Restore(i32(8)); return true;
    case 35: case 36: {
        if (!need(Type == 35 ? 32 : 36)) return false;
        TXform x{F32(R + 8), F32(R + 12), F32(R + 16), F32(R + 20), F32(R + 24), F32(R + 28)};
        if (Type == 35) {
            S.World = x;
        } else {
            const uint32_t mode = U32(R + 32);
            if (mode == 1) S.World = TXform{};
            else if (mode == 2) S.World = x.Then(S.World);
            else if (mode == 3) S.World = S.World.Then(x);
            else if (mode == 4) S.World = x;
        }
        return true;
    }
    case 37: {
        if (!need(12)) return false;
        const uint32_t i = U32(R + 8);
        if (i & 0x80000000u) { Stock(i & 0x7FFFFFFF); return true; }
        if (i >= FObjects.size()) return false;
        Select(FObjects[i]);
        return true;
    }
    case 40: {
        if (!need(12)) return false;
        const uint32_t i = U32(R + 8);
        if (i >= FObjects.size()) return false;
        FObjects[i] = TGdiObject{};
        return true;
    }
    case 38:  // ihPen, style, width (x, y), colour
        if (!need(28)) return false;
        return AddObject({TGdiObject::okPen, ColorRef(U32(R + 24)), static_cast<int>(U32(R + 12)), 0, static_cast<double>(i32(16)), 0, 400, false, ""}, object(8)) >= 0;
    case 95:  // ihPen, offBmi, cbBmi, offBits, cbBits, style, width, brush style, colour, hatch
        if (!need(44)) return false;
        return AddObject({TGdiObject::okPen, ColorRef(U32(R + 36)), static_cast<int>(U32(R + 24)), 0, static_cast<double>(U32(R + 28)), 0, 400, false, ""}, object(8)) >= 0;
    case 39:  // ihBrush, style, colour, hatch
        if (!need(24)) return false;
        return AddObject({TGdiObject::okBrush, ColorRef(U32(R + 16)), static_cast<int>(U32(R + 12)), static_cast<int>(U32(R + 20)), 0, 0, 400, false, ""}, object(8)) >= 0;
    case 82: {  // ihFont, LOGFONTW: height, width, escapement, orientation, weight, italic..., face (32 UTF-16)
        if (!need(12 + 28)) return false;
        std::u16string face;
        for (int64_t k = 0; k < 32 && 40 + k * 2 + 1 < n; ++k) {
            const char16_t ch = U16(R + 40 + k * 2);
            if (!ch) break;
            face += ch;
        }
        return AddObject({TGdiObject::okFont, 0, 0, 0, 0, static_cast<double>(i32(12)), i32(28), R[32] != 0,
                          QString::fromUtf16(face.data(), static_cast<qsizetype>(face.size())).toStdString()}, object(8)) >= 0;
    }
    case 93: case 94: case 48: case 49:  // pattern brushes, palettes hold their slot
        if (!need(12)) return false;
        return AddObject({TGdiObject::okOther, 0, 0, 0, 0, 0, 400, false, ""}, object(8)) >= 0 || true;
    case 42: case 43:
        if (!need(24)) return false;
        Box(i32(8), i32(12), i32(16), i32(20), Type == 42);
        return true;
    case 44: if (!need(32)) return false; Box(i32(8), i32(12), i32(16), i32(20), false); return true;
    case 45: case 46: case 47: case 55:
        if (!need(40)) return false;
        ArcShape(i32(8), i32(12), i32(16), i32(20), i32(24), i32(28), i32(32), i32(36), Type == 45 || Type == 55 ? 0 : Type == 46 ? 1 : 2);
        return true;
    case 2: case 3: case 4: case 5: case 6: case 85: case 86: case 87: case 88: case 89: {
        if (!need(28)) return false;
        const bool wide = Type < 80;
        std::vector<QPointF> v;
        if (!ReadPoints(R + 28, End, U32(R + 24), wide, v)) return false;
        const uint32_t base = wide ? Type : Type - 83;  // 16-bit forms map onto 2..6
        PolyPoints(v, base == 2 ? 2 : base == 3 ? 1 : base == 4 ? 0 : base == 5 ? 4 : 3);
        return true;
    }
    case 7: case 8: case 90: case 91: {
        if (!need(32)) return false;
        return PolyPoly(R + 32, End, U32(R + 24), Type < 80, Type == 8 || Type == 91, true);
    }
    case 59: FInPath = true; FPath.clear(); return true;
    case 60: FInPath = false; return true;
    case 61: if (!FPath.empty()) FPath.back().Closed = true; return true;
    case 62: PathDone(true, false); return true;
    case 63: PathDone(true, true); return true;
    case 64: PathDone(false, true); return true;
    case 84: {  // bounds, mode, scales, EMRTEXT: reference, chars, offString, options, rect, offDx
        if (!need(76)) return false;
        const int64_t chars = U32(R + 44), off = U32(R + 48);
        if (chars > (n - std::min(off, n)) / 2 || off > n) return false;
        std::u16string t;
        for (int64_t k = 0; k < chars; ++k)
            t += static_cast<char16_t>(U16(R + off + k * 2));
        Text(i32(36), i32(40), t, {});
        return true;
    }
    case 81: {  // StretchDIBits
        if (!need(80)) return false;
        const int64_t offBmi = U32(R + 48), cbBmi = U32(R + 52), offBits = U32(R + 56), cbBits = U32(R + 60);
        if (offBmi > n || cbBmi > n - offBmi || offBits > n || cbBits > n - offBits) return false;
        return Dib(R + offBmi, cbBmi, R + offBits, cbBits, i32(24), i32(28), i32(72), i32(76), i32(32), i32(36), i32(40), i32(44));
    }
    case 76: case 77: {  // BitBlt, StretchBlt
        if (!need(100)) return false;
        const int64_t offBmi = U32(R + 84), cbBmi = U32(R + 88), offBits = U32(R + 92), cbBits = U32(R + 96);
        if (cbBmi == 0) {  // a pattern fill of the destination
            Box(i32(24), i32(28), i32(24) + static_cast<double>(i32(32)), i32(28) + static_cast<double>(i32(36)), false);
            return true;
        }
        if (offBmi > n || cbBmi > n - offBmi || offBits > n || cbBits > n - offBits) return false;
        const bool stretch = Type == 77 && need(108);
        return Dib(R + offBmi, cbBmi, R + offBits, cbBits, i32(24), i32(28), i32(32), i32(36), i32(44), i32(48),
                   stretch ? i32(100) : i32(32), stretch ? i32(104) : i32(36));
    }
    default: return false;
    }
}

void TPlayer::PlayWmf(const uint8_t* Data, int64_t Size, int64_t First)
{
    S.WinOrgX = BoxX;
    S.WinOrgY = BoxY;
    S.WinExtX = BoxW;
    S.WinExtY = BoxH;
    for (int64_t at = First; at + 6 <= Size;) {
        const int64_t words = U32(Data + at);
        const uint16_t fn = U16(Data + at + 4);
        const int64_t end = at + words * 2;  // checked at load
        if (fn == 0)
            break;
        if (!WmfRecord(fn, Data + at + 6, Data + end))
            Skipped.insert(fn);
        at = end;
    }
}

void TPlayer::PlayEmf(const uint8_t* Data, int64_t Size)
{
    for (int64_t at = 0; at + 8 <= Size;) {
        const uint32_t type = U32(Data + at);
        const int64_t size = U32(Data + at + 4);
        if (type == 14)
            break;
        if (type != 1 && !EmfRecord(type, Data + at, Data + at + size))
            Skipped.insert(type);
        at += size;
    }
}

}  // namespace

void TMetafile::LoadFromFile(const std::string& FileName)
{
    TFileStream f(FileName, fmOpenRead);
    LoadFromStream(&f);
}

void TMetafile::LoadFromStream(TStream* Stream)
{
    const int64_t size = Stream->GetSize() - Stream->GetPosition();
    if (size < 0 || size > kMaxFile)
        throw EInvalidGraphic("Invalid metafile");
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (size > 0 && Stream->Read(bytes.data(), size) != size)
        throw EInvalidGraphic("Invalid metafile");
    LoadFromBytes(std::move(bytes));
}

void TMetafile::LoadFromBytes(std::vector<uint8_t> Bytes)
{
    const uint8_t* d = Bytes.data();
    const int64_t size = static_cast<int64_t>(Bytes.size());
    FCutShort = false;
    auto bad = [] { throw EInvalidGraphic("Invalid metafile"); };
    // A file with an EMF's or a WMF's start (the placeable key, or a plain header's type
    // and size) that ends before its header or a record ends.
    auto cut = [&] {
        const bool emf = size >= 44 && U32(d) == 1 && U32(d + 40) == 0x464D4520;
        const bool wmf = size >= 4 && (U32(d) == 0x9AC6CDD7 || ((U16(d) == 1 || U16(d) == 2) && U16(d + 2) == 9));
        FCutShort = emf || wmf;
        bad();
    };
    if (size > kMaxFile)
        bad();
    if (size < 8)
        cut();
    int64_t w = 0, h = 0;
    double bx = 0, by = 0, bw = 1, bh = 1;
    bool enhanced = false, placeable = false;
    if (U32(d) == 1) {  // EMF: the header record, then records of 8 bytes or more, 4-aligned
        enhanced = true;
        if (size >= 44 && U32(d + 40) != 0x464D4520)
            bad();
        if (size < 88)
            cut();
        const int32_t fl = S32(d + 24), ft = S32(d + 28), fr = S32(d + 32), fb = S32(d + 36);
        const int64_t devX = S32(d + 72), devY = S32(d + 76), mmX = S32(d + 80), mmY = S32(d + 84);
        w = (static_cast<int64_t>(fr) - fl) * gSystemDPIX / 2540;
        h = (static_cast<int64_t>(fb) - ft) * gSystemDPIY / 2540;
        if (devX <= 0 || devY <= 0 || mmX <= 0 || mmY <= 0)
            bad();
        bx = fl * static_cast<double>(devX) / (mmX * 100.0);
        by = ft * static_cast<double>(devY) / (mmY * 100.0);
        bw = (static_cast<double>(fr) - fl) * devX / (mmX * 100.0);
        bh = (static_cast<double>(fb) - ft) * devY / (mmY * 100.0);
        for (int64_t at = 0; at < size;) {
            if (size - at < 8)
                cut();
            const int64_t rs = U32(d + at + 4);
            if (rs < 8 || rs % 4 != 0)
                bad();
            if (rs > size - at)
                cut();
            if (U32(d + at) == 14)
                break;
            at += rs;
            if (at >= size)
                cut();  // cut before the end record
        }
        FFirstRecord = 0;
    } else {
        int64_t at = 0;
        if (U32(d) == 0x9AC6CDD7) {  // placeable header: box and units per inch
            placeable = true;
            if (size < 22 + 18)
                cut();
            const int16_t l = S16(d + 6), t = S16(d + 8), r = S16(d + 10), b = S16(d + 12);
            const int inch = U16(d + 14);
            if (inch == 0)
                bad();
            w = (static_cast<int64_t>(r) - l) * gSystemDPIX / inch;
            h = (static_cast<int64_t>(b) - t) * gSystemDPIY / inch;
            bx = l;
            by = t;
            bw = static_cast<double>(r) - l;
            bh = static_cast<double>(b) - t;
            at = 22;
        }
        if (size - at < 18)
            cut();
        if (U16(d + at + 2) != 9)
            bad();
        at += 18;
        FFirstRecord = at;
        bool extent = false, ended = false;
        while (at < size) {
            if (size - at < 6)
                cut();
            const int64_t words = U32(d + at);
            if (words < 3)
                bad();
            if (words > (size - at) / 2)
                cut();
            const uint16_t fn = U16(d + at + 4);
            if (fn == 0) {
                ended = true;
                break;
            }
            if (at + words * 2 >= size)
                cut();  // cut before the end record
            if (!placeable && !extent && fn == 0x020C && words >= 5) {
                extent = true;
                h = S16(d + at + 6);
                w = S16(d + at + 8);
                bw = static_cast<double>(w);
                bh = static_cast<double>(h);
            }
            at += words * 2;
        }
        if (!ended)
            cut();
        if (!placeable && !extent)
            w = h = 0;
    }
    w = std::llabs(w);
    h = std::llabs(h);
    if (w > 0x7FFFFFFF || h > 0x7FFFFFFF)
        bad();
    FBytes = std::move(Bytes);
    FEnhanced = enhanced;
    FPlaceable = placeable;
    FWidth = static_cast<int>(w);
    FHeight = static_cast<int>(h);
    FBoxX = bx;
    FBoxY = by;
    FBoxW = bw == 0 ? 1 : bw;
    FBoxH = bh == 0 ? 1 : bh;
}

bool TMetafile::Draw(TCanvas& Canvas, const TRect& Dest)
{
    FSkipped = false;
    if (FBytes.empty() || Dest.IsEmpty())
        return false;
    const uint32_t handles = FEnhanced ? std::min<uint32_t>(U32(FBytes.data() + 56) & 0xFFFF, kMaxHandles)
                                       : U16(FBytes.data() + FFirstRecord - 18 + 10);
    TPlayer p(Canvas, Dest, FEnhanced, FTransparent, handles);
    p.BoxX = FBoxX;
    p.BoxY = FBoxY;
    p.BoxW = FBoxW;
    p.BoxH = FBoxH;
    if (FEnhanced)
        p.PlayEmf(FBytes.data(), static_cast<int64_t>(FBytes.size()));
    else
        p.PlayWmf(FBytes.data(), static_cast<int64_t>(FBytes.size()), FFirstRecord);
    Canvas.ResetClip();
    FSkipped = !p.Skipped.empty();
    if (FSkipped) {
        std::cerr << (FEnhanced ? "EMF" : "WMF") << " records skipped:";
        for (const uint32_t k : p.Skipped)
            std::cerr << " 0x" << std::hex << k << std::dec;
        std::cerr << "\n";
    }
    return p.Drew;
}
