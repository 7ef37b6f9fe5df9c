// Geometry of the views and vector objects.
#include "core/geomutils.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/basebitmap.h"
#include "core/kxfuncs.h"

namespace Kxcoreutils {

namespace {

constexpr double kFar = 1000000.0;

__extension__ typedef __int128 Int128;

// Round half to even, saturated to the int range (NaN as 0).
int RoundSat(long double v)
{
    int r;
    if (Kestrixproc::KXIntOutOfRange(v, r))
        return r;
    const long double n = std::nearbyint(v);
    if (Kestrixproc::KXIntOutOfRange(n, r))
        return r;
    return static_cast<int>(n);
}

int TruncSat(long double v)
{
    int r;
    if (Kestrixproc::KXIntOutOfRange(v, r))
        return r;
    return static_cast<int>(v);
}

int Sat32(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int>(v));
}

}  // namespace

bool _InRect(int x, int y, int x1, int y1, int x2, int y2)
{
    return x >= x1 && x <= x2 && y >= y1 && y <= y2;
}

bool _InRectO(int x, int y, int x1, int y1, int x2, int y2)
{
    Kestrixproc::OrdCor(x1, y1, x2, y2);
    return _InRect(x, y, x1, y1, x2, y2);
}

bool _RectXRect(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4)
{
    using Kestrixproc::imax;
    using Kestrixproc::imin;
    return !(imax(x1, x2) < x3 || x4 < imin(x1, x2) || imax(y1, y2) < y3 || y4 < imin(y1, y2));
}

int _RectPRect(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4)
{
    const bool A = x1 <= x3 && x3 <= x2;
    const bool B = x1 <= x4 && x4 <= x2;
    const bool C = y1 <= y3 && y3 <= y2;
    const bool D = y1 <= y4 && y4 <= y2;
    if (((A != B) && (C || D)) || ((A || B) && (C != D)))
        return 1;
    if (A && B && C && D)
        return 2;
    return 0;
}

double _DistPoint2Point(int x1, int y1, int x2, int y2)
{
    const int64_t dx = int64_t(x2) - x1, dy = int64_t(y2) - y1;
    // Each square fits 2^66 only as a double; the sum is exact enough for a distance.
    return std::sqrt(static_cast<double>(dx) * static_cast<double>(dx) +
                     static_cast<double>(dy) * static_cast<double>(dy));
}

double _DistPoint2Line(int x, int y, int x1, int y1, int x2, int y2)
{
    if (x1 == x2 && y1 == y2)
        return _DistPoint2Point(x, y, x1, y1);  // no direction: the one point is the line
    const long double a = static_cast<long double>(y1) - y2, b = static_cast<long double>(x2) - x1;
    const long double c = static_cast<long double>(x1) * y2 - static_cast<long double>(x2) * y1;
    return static_cast<double>(std::fabs(a * x + b * y + c) / std::sqrt(a * a + b * b));
}

double _DistPoint2Seg(int x, int y, int x1, int y1, int x2, int y2)
{
    if (x1 == x2 && y1 == y2)
        return _DistPoint2Point(x, y, x1, y1);
    const long double ex = static_cast<long double>(x2) - x1, ey = static_cast<long double>(y2) - y1;
    const long double t = ((static_cast<long double>(y) - y1) * ey + (static_cast<long double>(x) - x1) * ex) /
                          (ex * ex + ey * ey);
    if (std::isnan(t))
        return kFar;
    // Beyond the ends a point more than 45000 pixels off on an axis is far (45000 squared
    // still fits 32 bits); a fixed horizon keeps far points "not near" whatever the platform.
    if (t > 1) {
        if (std::llabs(int64_t(x) - x2) <= 45000 && std::llabs(int64_t(y) - y2) <= 45000)
            return _DistPoint2Point(x, y, x2, y2);
        return kFar;
    }
    if (t < 0) {
        if (std::llabs(int64_t(x1) - x) <= 45000 && std::llabs(int64_t(y1) - y) <= 45000)
            return _DistPoint2Point(x, y, x1, y1);
        return kFar;
    }
    return _DistPoint2Line(x, y, x1, y1, x2, y2);
}

double _DistPoint2Polyline(int x, int y, std::span<const TPoint> Points, int PointCount, int OrgX, int OrgY,
                           int DstX, int DstY, double ZoomX, double ZoomY)
{
    const int64_t n = PointCount < 0 ? 0 : std::min<int64_t>(PointCount, static_cast<int64_t>(Points.size()));
    if (n < 2)
        return kFar;
    auto map = [&](const TPoint& p, int& mx, int& my) {
        mx = RoundSat((static_cast<long double>(p.X) - OrgX) * ZoomX + DstX);
        my = RoundSat((static_cast<long double>(p.Y) - OrgY) * ZoomY + DstY);
    };
    double best = kFar;
    int ax, ay;
    map(Points[0], ax, ay);
    for (int64_t i = 1; i < n; ++i) {
        int bx, by;
        map(Points[static_cast<size_t>(i)], bx, by);
        const double d = _DistPoint2Seg(x, y, ax, ay, bx, by);
        if (d < best)
            best = d;
        ax = bx;
        ay = by;
    }
    return best;
}

long double KXArcCos(long double x)
{
    // 0 rather than pi at -1: callers measure turns, and a reversal is no turn.
    if (!(x > -1 && x < 1))
        return 0;
    return std::atan2(std::sqrt(1 - x * x), x);
}

double KXAngle(int x1, int y1, int x2, int y2, int x3, int y3)
{
    const int64_t ax = int64_t(x2) - x1, ay = int64_t(y2) - y1;
    const int64_t bx = int64_t(x3) - x2, by = int64_t(y3) - y2;
    if ((ax == 0 && ay == 0) || (bx == 0 && by == 0))
        return 0;
    // Parallel vectors, the same or opposite way: exactly 0, whatever the rounding of cos.
    if (Int128(ax) * by - Int128(ay) * bx == 0)
        return 0;
    const long double dot = static_cast<long double>(ax) * bx + static_cast<long double>(ay) * by;
    const long double la = std::sqrt(static_cast<long double>(ax) * ax + static_cast<long double>(ay) * ay);
    const long double lb = std::sqrt(static_cast<long double>(bx) * bx + static_cast<long double>(by) * by);
    const long double c = dot / (la * lb);
    if (!(std::fabs(c) <= 1))
        return 0;
    return static_cast<double>(KXArcCos(c));
}

void KXBezier2D4Controls(TPoint P0, TPoint P1, TPoint P2, TPoint P3, std::span<TPoint> Points, int N)
{
    if (N <= 0)
        return;
    const size_t count = std::min<size_t>(static_cast<size_t>(N), Points.size());
    const double step = 1.0 / N;
    double t = 0;
    for (size_t i = 0; i < count; ++i) {
        t += step;
        const double u = 1 - t;
        const double w0 = u * u * u, w1 = 3 * t * u * u, w2 = 3 * t * t * u, w3 = t * t * t;
        Points[i].X = RoundSat(static_cast<long double>(P0.X * w0 + P1.X * w1 + P2.X * w2 + P3.X * w3));
        Points[i].Y = RoundSat(static_cast<long double>(P0.Y * w0 + P1.Y * w1 + P2.Y * w2 + P3.Y * w3));
    }
}

void KXFitResample(int Width, int Height, int MaxWidth, int MaxHeight, int& NewWidth, int& NewHeight)
{
    if (Width == 0 || Height == 0)
        return;
    const double f = Kestrixproc::dmin(static_cast<double>(MaxWidth) / Width, static_cast<double>(MaxHeight) / Height);
    NewWidth = TruncSat(static_cast<long double>(Width) * f);
    NewHeight = TruncSat(static_cast<long double>(Height) * f);
    if (NewWidth == 0)
        NewWidth = 1;
    if (NewHeight == 0)
        NewHeight = 1;
}

void _CastPolySelCC(int X0, int Y0, int& X, int& Y)
{
    const int64_t dx = int64_t(X0) - X, dy = int64_t(Y0) - Y;
    const int64_t e = std::llabs(dx), f = std::llabs(dy), d = std::llabs(e - f);
    if (f > e + 30) {
        X = X0;
    } else if (f < e - 30) {
        Y = Y0;
    } else if (X > X0 && Y > Y0) {
        if (f > e)
            X = Sat32(X + d);
        else
            Y = Sat32(Y + d);
    } else if (X < X0 && Y < Y0) {
        if (f > e)
            Y = Sat32(Y + d);
        else
            X = Sat32(X + d);
    } else if (X < X0) {
        if (f > e)
            X = Sat32(X - d);
        else
            Y = Sat32(Y + d);
    } else if (Y < Y0) {
        if (f > e)
            X = Sat32(X + d);
        else
            Y = Sat32(Y - d);
    }
}

bool ClipRect(TKXBaseBitmap* Bitmap, int& x1, int& y1, int& x2, int& y2)
{
    const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
    x1 = x1 < 0 ? 0 : x1;
    y1 = y1 < 0 ? 0 : y1;
    x2 = x2 > w ? w : x2;
    y2 = y2 > h ? h : y2;
    return x1 < x2 && y1 < y2;
}

}  // namespace Kxcoreutils
