// The selection mask: storage, pixels, polygon fill, view drawing and copies through it.
#include "core/mask.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "core/bitmap.h"
#include "core/kxfuncs.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/exceptions.h"

using Kxcoreutils::kxbitmask1;

namespace {

// Coordinates beyond this make a polygon too large to draw: its row loop would run for
// billions of rows.
constexpr int64_t kMaxPolygonCoord = int64_t(1) << 24;

using Kxcoreutils::pixels::CopyBits;
using Kxcoreutils::pixels::GetBit;
using Kxcoreutils::pixels::PutBit;

// Trunc(v x Num / Den) for Den > 0 with v limited to -1..Den + 1: callers clamp the result
// to 0..Num - 1, which the limit does not change, and the product stays inside 64 bits.
inline int64_t ScaleClamped(int64_t v, int64_t Num, int64_t Den)
{
    v = std::clamp<int64_t>(v, -1, Den + 1);
    return v * Num / Den;
}

// The low part of the 8-bit blend: d + m/256 of the way to s.
inline uint8_t BlendByte(int m, int s, int d) { return static_cast<uint8_t>(d + ((m * 1024 * (s - d)) >> 18)); }

}  // namespace

TKXMask::TKXMask()
{
    DrawInfo.Header.biBitCount = 1;
}

TKXMask::~TKXMask() = default;

// ---------------------------------------------------------------------------
// Storage

void TKXMask::AllocateBits(int Width, int Height, int BitsPerPixel)
{
    FreeBits();
    EmptyRect();
    Full = false;
    if (Width <= 0 || Height <= 0 || (BitsPerPixel != 1 && BitsPerPixel != 8))
        return;
    const int64_t rowLen = Kxcoreutils::KXBitmapRowLen(Width, BitsPerPixel, 32);
    FBits = Kxcoreutils::KXAllocPixelBlock(rowLen, Height);  // raises with the mask still bare
    FWidth = Width;
    FHeight = Height;
    FBitsPerPixel = BitsPerPixel;
    FRowLen = static_cast<int32_t>(rowLen);
}

void TKXMask::FreeBits()
{
    FreeCache();
    FBits.reset();
    FWidth = FHeight = FBitsPerPixel = FRowLen = 0;
}

void TKXMask::Resize(int Width, int Height)
{
    if (!FBits || Width <= 0 || Height <= 0)
        return;
    const int64_t rowLen = Kxcoreutils::KXBitmapRowLen(Width, FBitsPerPixel, 32);
    Kxcoreutils::TKXPixelBlock bits = Kxcoreutils::KXAllocPixelBlock(rowLen, Height);
    const int rows = std::min(FHeight, Height);
    const int64_t bytes = std::min<int64_t>(FRowLen, rowLen);
    for (int y = 0; y < rows; ++y)
        std::memcpy(bits.get() + (Height - 1 - y) * rowLen, GetScanLine(y), static_cast<size_t>(bytes));
    FBits = std::move(bits);
    FWidth = Width;
    FHeight = Height;
    FRowLen = static_cast<int32_t>(rowLen);
    if (!IsEmpty())
        ClampRect();
    // Grown rows or columns are clear; a shrunk full mask stays full.
    SyncFull();
}

void TKXMask::Assign(TKXMask* Mask)
{
    if (!Mask || Mask == this)
        return;
    if (!Mask->FBits) {
        FreeBits();
    } else {
        Kxcoreutils::TKXPixelBlock bits = Kxcoreutils::KXAllocPixelBlock(Mask->FRowLen, Mask->FHeight);
        std::memcpy(bits.get(), Mask->FBits.get(), static_cast<size_t>(int64_t(Mask->FRowLen) * Mask->FHeight));
        FreeBits();
        FBits = std::move(bits);
        FWidth = Mask->FWidth;
        FHeight = Mask->FHeight;
        FBitsPerPixel = Mask->FBitsPerPixel;
        FRowLen = Mask->FRowLen;
    }
    X1 = Mask->X1;
    Y1 = Mask->Y1;
    X2 = Mask->X2;
    Y2 = Mask->Y2;
    Full = Mask->Full;
}

uint8_t* TKXMask::GetScanLine(int y) const
{
    if (!FBits || static_cast<unsigned>(y) >= static_cast<unsigned>(FHeight))
        return nullptr;
    return FBits.get() + int64_t(FHeight - 1 - y) * FRowLen;
}

void TKXMask::EmptyRect()
{
    X1 = Y1 = EmptyRectX1;
    X2 = Y2 = 0;
}

void TKXMask::ClampRect()
{
    X1 = Kestrixproc::ilimit(X1, 0, FWidth - 1);
    X2 = Kestrixproc::ilimit(X2, 0, FWidth - 1);
    Y1 = Kestrixproc::ilimit(Y1, 0, FHeight - 1);
    Y2 = Kestrixproc::ilimit(Y2, 0, FHeight - 1);
}

bool TKXMask::ClippedRect(int& x1, int& y1, int& x2, int& y2) const
{
    if (!FBits || IsEmpty())
        return false;
    x1 = std::max(X1, 0);
    y1 = std::max(Y1, 0);
    x2 = std::min(X2, FWidth - 1);
    y2 = std::min(Y2, FHeight - 1);
    return x1 <= x2 && y1 <= y2;
}

// ---------------------------------------------------------------------------
// Pixels

int TKXMask::GetPixel(int x, int y) const
{
    const uint8_t* row = GetScanLine(y);
    if (!row || static_cast<unsigned>(x) >= static_cast<unsigned>(FWidth))
        return 0;
    if (FBitsPerPixel == 1)
        return GetBit(row, x) ? 1 : 0;
    return row[x];
}

void TKXMask::SetPixel(int x, int y, int Value)
{
    uint8_t* row = GetScanLine(y);
    if (!row || static_cast<unsigned>(x) >= static_cast<unsigned>(FWidth))
        return;
    if (Value != 0) {
        X1 = std::min(X1, x);
        Y1 = std::min(Y1, y);
        X2 = std::max(X2, x);
        Y2 = std::max(Y2, y);
    }
    if (FBitsPerPixel == 1) {
        PutBit(row, x, Value != 0);
        Full = Full && Value != 0;
    } else {
        row[x] = static_cast<uint8_t>(Value);
        Full = Full && row[x] == 255;
    }
}

void TKXMask::Fill(uint8_t Value)
{
    if (FBits)
        std::memset(FBits.get(), Value, static_cast<size_t>(int64_t(FRowLen) * FHeight));
    Full = Value == 255;
}

void TKXMask::Empty()
{
    Fill(0);
    EmptyRect();
}

void TKXMask::SyncRect()
{
    EmptyRect();
    if (!FBits)
        return;
    const int fullBytes = FBitsPerPixel == 1 ? FWidth / 8 : FWidth;
    const int tailBits = FBitsPerPixel == 1 ? FWidth % 8 : 0;
    const uint8_t tailMask = static_cast<uint8_t>(0xFF00 >> tailBits);
    for (int y = 0; y < FHeight; ++y) {
        const uint8_t* row = GetScanLine(y);
        int first = -1, last = -1;  // pixel columns
        if (FBitsPerPixel == 8) {
            for (int i = 0; i < fullBytes; ++i)
                if (row[i]) {
                    first = i;
                    break;
                }
            if (first < 0)
                continue;
            for (int i = fullBytes - 1;; --i)
                if (row[i]) {
                    last = i;
                    break;
                }
        } else {
            auto byteAt = [&](int i) -> uint8_t { return i < fullBytes ? row[i] : row[i] & tailMask; };
            const int bytes = fullBytes + (tailBits ? 1 : 0);
            for (int i = 0; i < bytes; ++i)
                if (const uint8_t b = byteAt(i)) {
                    first = i * 8 + std::countl_zero(b);
                    break;
                }
            if (first < 0)
                continue;
            for (int i = bytes - 1;; --i)
                if (const uint8_t b = byteAt(i)) {
                    last = i * 8 + 7 - std::countr_zero(b);
                    break;
                }
        }
        X1 = std::min(X1, first);
        X2 = std::max(X2, last);
        Y1 = std::min(Y1, y);
        Y2 = y;
    }
}

void TKXMask::SyncFull()
{
    Full = true;
    if (!FBits)
        return;
    const int fullBytes = FBitsPerPixel == 1 ? FWidth / 8 : FWidth;
    const int tailBits = FBitsPerPixel == 1 ? FWidth % 8 : 0;
    const uint8_t tailMask = static_cast<uint8_t>(0xFF00 >> tailBits);
    for (int y = 0; y < FHeight; ++y) {
        const uint8_t* row = GetScanLine(y);
        for (int i = 0; i < fullBytes; ++i)
            if (row[i] != 0xFF) {
                Full = false;
                return;
            }
        if (tailBits && (row[fullBytes] & tailMask) != tailMask) {
            Full = false;
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// Drawing

bool TKXMask::DrawSpan(int Value, int64_t x1, int y, int64_t x2)
{
    uint8_t* row = GetScanLine(y);
    if (!row)
        return false;
    x1 = std::max<int64_t>(x1, 0);
    x2 = std::min<int64_t>(x2, FWidth - 1);
    if (x1 > x2)
        return false;
    if (FBitsPerPixel == 1) {
        int64_t x = x1;
        for (; x <= x2 && (x & 7); ++x)
            row[x >> 3] |= kxbitmask1[x & 7];
        if (x + 8 <= x2 + 1) {
            const int64_t bytes = (x2 + 1 - x) / 8;
            std::memset(row + (x >> 3), 0xFF, static_cast<size_t>(bytes));
            x += bytes * 8;
        }
        for (; x <= x2; ++x)
            row[x >> 3] |= kxbitmask1[x & 7];
    } else {
        std::memset(row + x1, Value & 0xFF, static_cast<size_t>(x2 - x1 + 1));
        Full = Full && (Value & 0xFF) == 255;
    }
    return true;
}

void TKXMask::DrawHorizontalLine(int Value, int x1, int y, int x2)
{
    if (!FBits)
        return;
    DrawSpan(Value, x1, Kestrixproc::ilimit(y, 0, FHeight - 1), x2);
}

void TKXMask::DrawPolygon(int Value, const TPoint* Points, int Count)
{
    if (!Points || Count <= 0)
        return;
    int start = 0;
    for (int i = 0; i < Count; ++i)
        if (Points[i].X == PolygonSeparator) {
            DrawSinglePolygon(Value, Points + start, i - start);
            start = i + 1;
        }
    DrawSinglePolygon(Value, Points + start, Count - start);
    SyncFull();
}

void TKXMask::DrawSinglePolygon(int Value, const TPoint* Points, int Count)
{
    if (!FBits || !Points || Count <= 0)
        return;
    int64_t minY = INT64_MAX, maxY = INT64_MIN;
    for (int i = 0; i < Count; ++i) {
        const int64_t x = Points[i].X, y = Points[i].Y;
        if (x < -kMaxPolygonCoord || x > kMaxPolygonCoord || y < -kMaxPolygonCoord || y > kMaxPolygonCoord)
            return;
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }

    const int32_t oldX1 = X1, oldY1 = Y1, oldX2 = X2, oldY2 = Y2;
    if (Value != 0) {
        // Right and bottom vertex coordinates are exclusive.
        for (int i = 0; i < Count; ++i) {
            X1 = std::min(X1, Points[i].X);
            Y1 = std::min(Y1, Points[i].Y);
            X2 = std::max(X2, Points[i].X - 1);
            Y2 = std::max(Y2, Points[i].Y - 1);
        }
        ClampRect();
    }

    struct Edge {
        int64_t x, yTop, yLow, dx, dy, err;
    };
    std::vector<Edge> edges;
    edges.reserve(static_cast<size_t>(Count));
    for (int i = 0; i < Count; ++i) {
        const TPoint& p = Points[i];
        const TPoint& q = Points[i + 1 < Count ? i + 1 : 0];
        if (p.Y == q.Y)
            continue;
        const TPoint& up = p.Y < q.Y ? p : q;
        const TPoint& lo = p.Y < q.Y ? q : p;
        edges.push_back({up.X, up.Y, lo.Y, int64_t(lo.X) - up.X, int64_t(lo.Y) - up.Y, 0});
    }
    std::stable_sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.yTop < b.yTop; });

    // Rows below the mask can never be drawn, so the walk stops at its last row.
    const int64_t yEnd = std::min<int64_t>(maxY, FHeight - 1);
    std::vector<Edge*> active;
    size_t next = 0;
    bool drawn = false;
    for (int64_t y = minY; y <= yEnd; ++y) {
        size_t kept = 0;
        for (Edge* e : active) {
            if (e->yLow == y)
                continue;
            const int64_t step = e->dx / e->dy;
            e->err += 2 * e->dx - 2 * step * e->dy;
            e->x += step;
            if (e->err > e->dy || e->err < -e->dy) {
                if (e->dx <= 0) {
                    e->x -= 1;
                    e->err += 2 * e->dy;
                } else {
                    e->x += 1;
                    e->err -= 2 * e->dy;
                }
            }
            active[kept++] = e;
        }
        active.resize(kept);

        for (; next < edges.size() && edges[next].yTop == y; ++next) {
            Edge* n = &edges[next];
            auto pos = active.begin();
            // Equal x: before the first edge whose slope is not smaller.
            while (pos != active.end() &&
                   ((*pos)->x < n->x || ((*pos)->x == n->x && (*pos)->dx * n->dy < n->dx * (*pos)->dy)))
                ++pos;
            active.insert(pos, n);
        }

        // Rows above the mask only move the edges on.
        if (y < 0)
            continue;
        for (size_t k = 0; k + 1 < active.size(); k += 2) {
            const Edge* a = active[k];
            const Edge* b = active[k + 1];
            if (b->x - 1 >= a->x && DrawSpan(Value, a->x, static_cast<int>(y), b->x - 1))
                drawn = true;
        }
    }

    if (!drawn) {
        X1 = oldX1;
        Y1 = oldY1;
        X2 = oldX2;
        Y2 = oldY2;
    }
}

void TKXMask::TranslateBitmap(int& dx, int& dy, bool Clip)
{
    int x1, y1, x2, y2;
    if (!ClippedRect(x1, y1, x2, y2))
        return;
    // The rows that held set pixels before the move.
    const int oldY1 = y1, oldY2 = y2;
    int64_t mx = dx, my = dy;
    if (Clip) {
        int64_t cx1 = x1, cy1 = y1, cx2 = x2, cy2 = y2;
        if (cx1 + mx < 0)
            cx1 = -mx;
        if (cx2 + mx >= FWidth)
            cx2 = FWidth - 1 - mx;
        if (cy1 + my < 0)
            cy1 = -my;
        if (cy2 + my >= FHeight)
            cy2 = FHeight - 1 - my;
        if (cx1 > cx2 || cy1 > cy2) {
            // Everything leaves the mask.
            Empty();
            return;
        }
        x1 = static_cast<int>(cx1);
        y1 = static_cast<int>(cy1);
        x2 = static_cast<int>(cx2);
        y2 = static_cast<int>(cy2);
    } else {
        if (mx + x1 < 0)
            mx = -x1;
        if (mx + x2 >= FWidth)
            mx = FWidth - 1 - x2;
        if (my + y1 < 0)
            my = -y1;
        if (my + y2 >= FHeight)
            my = FHeight - 1 - y2;
        dx = static_cast<int>(mx);
        dy = static_cast<int>(my);
    }
    X1 = x1;
    Y1 = y1;
    X2 = x2;
    Y2 = y2;
    if (mx == 0 && my == 0)
        return;

    const int w = x2 - x1 + 1, h = y2 - y1 + 1;
    if (FBitsPerPixel == 1) {
        const int64_t tempRow = (int64_t(w) + 7) / 8;
        Kxcoreutils::TKXPixelBlock temp = Kxcoreutils::KXAllocPixelBlock(tempRow, h);
        for (int y = y1; y <= y2; ++y)
            CopyBits(GetScanLine(y), x1, temp.get() + int64_t(y - y1) * tempRow, 0, w);
        // All rows that held pixels, also those cut away: nothing may stay behind.
        for (int y = oldY1; y <= oldY2; ++y)
            std::memset(GetScanLine(y), 0, static_cast<size_t>(FRowLen));
        for (int y = y1; y <= y2; ++y)
            CopyBits(temp.get() + int64_t(y - y1) * tempRow, 0, GetScanLine(static_cast<int>(y + my)), x1 + mx, w);
    } else {
        Kxcoreutils::TKXPixelBlock temp = Kxcoreutils::KXAllocPixelBlock(w, h);
        for (int y = y1; y <= y2; ++y)
            std::memcpy(temp.get() + int64_t(y - y1) * w, GetScanLine(y) + x1, static_cast<size_t>(w));
        std::memset(FBits.get(), 0, static_cast<size_t>(int64_t(FRowLen) * FHeight));
        for (int y = y1; y <= y2; ++y)
            std::memcpy(GetScanLine(static_cast<int>(y + my)) + x1 + mx, temp.get() + int64_t(y - y1) * w,
                        static_cast<size_t>(w));
    }
    X1 = static_cast<int32_t>(x1 + mx);
    X2 = static_cast<int32_t>(x2 + mx);
    Y1 = static_cast<int32_t>(y1 + my);
    Y2 = static_cast<int32_t>(y2 + my);
    ClampRect();
    // A moved selection has left a clear row or column behind.
    Full = false;
}

void TKXMask::Negative(int Value)
{
    if (!FBits || IsEmpty())
        return;
    Full = false;
    const size_t size = static_cast<size_t>(int64_t(FRowLen) * FHeight);
    uint8_t* p = FBits.get();
    if (FBitsPerPixel == 1) {
        if (Value == 0)
            std::memset(p, 0, size);
        else
            for (size_t i = 0; i < size; ++i)
                p[i] = static_cast<uint8_t>(~p[i]);
    } else {
        const uint8_t v = static_cast<uint8_t>(Value);
        for (size_t i = 0; i < size; ++i)
            p[i] = p[i] ? 0 : v;
    }
    SyncRect();
}

void TKXMask::CombineWithAlpha(TKXBitmap* Alpha, int x, int y, bool RecomputeRect)
{
    if (!Alpha || !FBits)
        return;
    const TKXPixelFormat f = Alpha->GetPixelFormat();
    if (f != kx8g && f != kx8p)
        return;
    // Image pixel (i, j) lies on mask pixel (x + i, y + j); only the overlap is combined.
    const int64_t i0 = std::max<int64_t>(0, -int64_t(x));
    const int64_t i1 = std::min<int64_t>(Alpha->GetWidth(), int64_t(FWidth) - x);
    const int64_t j0 = std::max<int64_t>(0, -int64_t(y));
    const int64_t j1 = std::min<int64_t>(Alpha->GetHeight(), int64_t(FHeight) - y);
    for (int64_t j = j0; j < j1; ++j) {
        const uint8_t* a = Alpha->GetScanLine(static_cast<int>(j));
        uint8_t* row = GetScanLine(static_cast<int>(y + j));
        for (int64_t i = i0; i < i1; ++i) {
            const int64_t mx = x + i;
            if (FBitsPerPixel == 1) {
                if (a[i] == 0)
                    PutBit(row, mx, false);
            } else if (a[i] < row[mx]) {
                row[mx] = a[i];
            }
        }
    }
    if (RecomputeRect)
        SyncRect();
    SyncFull();
}

// ---------------------------------------------------------------------------
// Drawing on a view

void TKXMask::FreeCache()
{
    FCache.reset();
    FCacheWidth = FCacheHeight = FCacheRowLen = 0;
    FCacheC0 = FCacheR0 = 0;
    FCacheFilled0 = 0;
    FCacheFilled1 = -1;
}

bool TKXMask::CacheGet(int64_t c, int64_t r) const
{
    c -= FCacheC0;
    r -= FCacheR0;
    if (c < 0 || r < 0 || c >= FCacheWidth || r >= FCacheHeight)
        return false;
    return GetBit(FCache.get() + r * FCacheRowLen, c);
}

bool TKXMask::BuildCache(const TViewGeometry& v, int64_t BitmapWidth, int64_t BitmapHeight, int64_t& rx,
                         int64_t& ry)
{
    if (!FBits || IsEmpty() || v.dxDst <= 0 || v.dyDst <= 0 || v.dxSrc <= 0 || v.dySrc <= 0)
        return false;
    // A zoom beyond 16384 times would make a step of 0; one is the finest there is.
    rx = std::max<int64_t>(1, static_cast<int64_t>(double(v.dxSrc) / v.dxDst * 16384));
    ry = std::max<int64_t>(1, static_cast<int64_t>(double(v.dySrc) / v.dyDst * 16384));

    // Only the cache pixels that land on the bitmap, plus one around them for the
    // neighbourhood test, are kept: a view far larger than its bitmap costs nothing.
    const int64_t wc0 = std::max<int64_t>(0, -int64_t(v.xDst) - 1);
    const int64_t wc1 = std::min<int64_t>(int64_t(v.dxDst) - 1, BitmapWidth - v.xDst);
    const int64_t wr0 = std::max<int64_t>(0, -int64_t(v.yDst) - 1);
    const int64_t wr1 = std::min<int64_t>(int64_t(v.dyDst) - 1, BitmapHeight - v.yDst);
    if (wc0 > wc1 || wr0 > wr1)
        return false;
    const int64_t w = wc1 - wc0 + 1, h = wr1 - wr0 + 1;

    if (!FCache || FCacheWidth != w || FCacheHeight != h) {
        FreeCache();
        const int64_t rowLen = Kxcoreutils::KXBitmapRowLen(w, 1, 32);
        FCache = Kxcoreutils::KXAllocPixelBlock(rowLen, h);
        FCacheWidth = static_cast<int32_t>(w);
        FCacheHeight = static_cast<int32_t>(h);
        FCacheRowLen = static_cast<int32_t>(rowLen);
    } else if (FCacheFilled0 <= FCacheFilled1) {
        std::memset(FCache.get() + int64_t(FCacheFilled0) * FCacheRowLen, 0,
                    static_cast<size_t>(int64_t(FCacheFilled1 - FCacheFilled0 + 1) * FCacheRowLen));
    }
    FCacheC0 = wc0;
    FCacheR0 = wr0;
    FCacheFilled0 = 0;
    FCacheFilled1 = -1;

    int x1, y1, x2, y2;
    if (!ClippedRect(x1, y1, x2, y2))
        return true;
    const int64_t r0 = std::max({ScaleClamped(int64_t(y1) - v.ySrc, v.dyDst, v.dySrc), int64_t(0), wr0});
    const int64_t r1 = std::min({ScaleClamped(int64_t(y2) - v.ySrc + 1, v.dyDst, v.dySrc), int64_t(v.dyDst) - 1, wr1});
    const int64_t c0 = std::max({ScaleClamped(int64_t(x1) - v.xSrc, v.dxDst, v.dxSrc), int64_t(0), wc0});
    const int64_t c1 = std::min({ScaleClamped(int64_t(x2) - v.xSrc + 1, v.dxDst, v.dxSrc), int64_t(v.dxDst) - 1, wc1});
    if (r0 > r1 || c0 > c1)
        return true;
    FCacheFilled0 = static_cast<int32_t>(r0 - wr0);
    FCacheFilled1 = static_cast<int32_t>(r1 - wr0);
    for (int64_t r = r0; r <= r1; ++r) {
        const int64_t my = v.ySrc + ((r * ry) >> 14);
        if (my < 0 || my >= FHeight)
            continue;
        const uint8_t* row = GetScanLine(static_cast<int>(my));
        uint8_t* cache = FCache.get() + (r - wr0) * FCacheRowLen;
        for (int64_t c = c0; c <= c1; ++c) {
            const int64_t mx = v.xSrc + ((c * rx) >> 14);
            if (mx < 0 || mx >= FWidth)
                continue;
            if (FBitsPerPixel == 1 ? GetBit(row, mx) : row[mx] != 0)
                PutBit(cache, c - wc0, true);
        }
    }
    return true;
}

void TKXMask::InvertCanvas(TCanvas* Canvas, int xDst, int yDst, int dxDst, int dyDst, int xSrc, int ySrc, int dxSrc,
                           int dySrc)
{
    if (!Canvas || FBitsPerPixel != 1 || !FBits || IsEmpty() || dxDst <= 0 || dyDst <= 0 || dxSrc <= 0 || dySrc <= 0)
        return;
    // The block is bottom-up: the raster starts at its last row and walks back.
    TRasterRef mask;
    mask.TopRow = GetScanLine(0);
    mask.Width = FWidth;
    mask.Height = FHeight;
    mask.RowStep = -int64_t(FRowLen);
    mask.BitCount = 1;
    mask.Colors = {qRgb(0, 0, 0), qRgb(255, 255, 255)};  // set pixels XOR white: inverted
    const int64_t right = int64_t(xDst) + dxDst, bottom = int64_t(yDst) + dyDst;
    const int64_t sRight = int64_t(xSrc) + dxSrc, sBottom = int64_t(ySrc) + dySrc;
    if (right > INT32_MAX || bottom > INT32_MAX || sRight > INT32_MAX || sBottom > INT32_MAX)
        return;
    const TCopyMode mode = Canvas->GetCopyMode();
    const TStretchMode stretch = Canvas->GetStretchMode();
    Canvas->SetCopyMode(cmSrcInvert);
    Canvas->SetStretchMode(smColorOnColor);
    Canvas->StretchBlt(Rect(xDst, yDst, int32_t(right), int32_t(bottom)), mask,
                       Rect(xSrc, ySrc, int32_t(sRight), int32_t(sBottom)));
    Canvas->SetCopyMode(mode);
    Canvas->SetStretchMode(stretch);
}

void TKXMask::DrawOutline(TBitmap* Canvas, int xDst, int yDst, int dxDst, int dyDst, int xSrc, int ySrc, int dxSrc,
                          int dySrc, int Phase, TColor Color1, TColor Color2)
{
    if (!Canvas || Canvas->GetPixelFormat() != pf24bit)
        return;
    const int64_t bw = Canvas->GetWidth(), bh = Canvas->GetHeight();
    int64_t rx, ry;
    if (!BuildCache({xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc}, bw, bh, rx, ry))
        return;
    int x1, y1, x2, y2;
    if (!ClippedRect(x1, y1, x2, y2))
        return;
    const TRGB c1 = Kestrixproc::TColor2TRGB(Color1);
    const TRGB c2 = Kestrixproc::TColor2TRGB(Color2);

    const int64_t r0 = std::max<int64_t>((int64_t(y1) - ySrc) * 16384 / ry, 0);
    const int64_t r1 = std::min<int64_t>((int64_t(y2) - ySrc + 1) * 16384 / ry + 1, dyDst - 1);
    const int64_t c0 = std::max<int64_t>((int64_t(x1) - xSrc) * 16384 / rx, 0);
    const int64_t c1e = std::min<int64_t>((int64_t(x2) - xSrc + 1) * 16384 / rx + 1, dxDst - 1);
    const bool leftOpen = x1 >= xSrc, topOpen = y1 >= ySrc;

    // The tested range limited to the pixels that land on the bitmap.
    const int64_t rFirst = std::max<int64_t>(r0, -int64_t(yDst)), rLast = std::min<int64_t>(r1, bh - 1 - yDst);
    const int64_t cFirst = std::max<int64_t>(c0, -int64_t(xDst)), cLast = std::min<int64_t>(c1e, bw - 1 - xDst);
    for (int64_t r = rFirst; r <= rLast; ++r) {
        const int64_t by = int64_t(yDst) + r;
        uint8_t* out = Canvas->ScanLine(static_cast<int>(by));
        const int64_t ru = std::max<int64_t>(r - 1, 0), rd = std::min<int64_t>(r + 1, dyDst - 1);
        for (int64_t c = cFirst; c <= cLast; ++c) {
            if (!CacheGet(c, r))
                continue;
            bool draw;
            if (c == 0)
                draw = leftOpen;
            else if (c == c1e)
                // At the view's edge unless the selection goes on past it.
                draw = !(((c * rx) >> 14) + xSrc < x2 && dxSrc != FWidth);
            else if (r == 0)
                draw = topOpen;
            else if (r == r1)
                draw = !(((r * ry) >> 14) + ySrc < y2 && dySrc != FHeight);
            else {
                draw = false;
                for (int64_t rr = ru; rr <= rd && !draw; ++rr)
                    for (int64_t cc = c - 1; cc <= c + 1; ++cc)
                        if (!CacheGet(cc, rr)) {
                            draw = true;
                            break;
                        }
            }
            if (!draw)
                continue;
            const int64_t bx = int64_t(xDst) + c;
            const TRGB& col = ((by + bx + Phase) & 7) < 4 ? c2 : c1;
            uint8_t* px = out + bx * 3;
            px[0] = col.b;
            px[1] = col.g;
            px[2] = col.r;
        }
    }
}

void TKXMask::DrawOuter(TBitmap* Bitmap, int xDst, int yDst, int dxDst, int dyDst, int xSrc, int ySrc, int dxSrc,
                        int dySrc)
{
    if (!Bitmap || Bitmap->GetPixelFormat() != pf24bit)
        return;
    const int64_t bw = Bitmap->GetWidth(), bh = Bitmap->GetHeight();
    int64_t rx, ry;
    if (!BuildCache({xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc}, bw, bh, rx, ry))
        return;
    const int64_t r0 = std::max<int64_t>(-int64_t(ySrc) * 16384 / ry, 0);
    const int64_t r1 = std::min({(int64_t(FHeight) - ySrc) * 16384 / ry + 1, int64_t(dyDst) - 1, bh - 1});
    const int64_t c0 = std::max<int64_t>(-int64_t(xSrc) * 16384 / rx, 0);
    const int64_t c1 = std::min({(int64_t(FWidth) - xSrc) * 16384 / rx + 1, int64_t(dxDst) - 1, bw - 1});
    // Rows and columns beyond the bitmap are skipped.
    const int64_t rFirst = std::max<int64_t>(r0, -int64_t(yDst)), rLast = std::min<int64_t>(r1, bh - 1 - yDst);
    const int64_t cFirst = std::max<int64_t>(c0, -int64_t(xDst)), cLast = std::min<int64_t>(c1, bw - 1 - xDst);
    for (int64_t r = rFirst; r <= rLast; ++r) {
        uint8_t* out = Bitmap->ScanLine(static_cast<int>(yDst + r));
        // Every second pixel: c + r even.
        for (int64_t c = cFirst + ((cFirst + r) & 1); c <= cLast; c += 2)
            if (!CacheGet(c, r))
                std::memset(out + (xDst + c) * 3, 97, 3);
    }
}

// ---------------------------------------------------------------------------
// Copies through the mask

namespace {

// The mask rows and columns to copy for a source of sw x sh at (sx, sy) and a destination
// of dw x dh at (dx, dy): pixels outside either image are skipped.
struct CopyWindow {
    int64_t x1, y1, x2, y2;
    bool Fit(int64_t mx1, int64_t my1, int64_t mx2, int64_t my2, int64_t sx, int64_t sy, int64_t sw, int64_t sh,
             int64_t dx, int64_t dy, int64_t dw, int64_t dh)
    {
        x1 = std::max({mx1, sx, dx});
        y1 = std::max({my1, sy, dy});
        x2 = std::min({mx2, sw - 1 + sx, dw - 1 + dx});
        y2 = std::min({my2, sh - 1 + sy, dh - 1 + dy});
        return x1 <= x2 && y1 <= y2;
    }
};

// Copies the source pixels under the set mask pixels of window W into the destination:
// a 1-bit mask copies, an 8-bit one blends by its value. Pixel is the bytes per pixel, 0
// for one bit. SrcRow, DstRow and MaskRow give a row's address by its index.
template <typename SrcRow, typename DstRow, typename MaskRow>
void CopyThroughMask(const CopyWindow& W, int MaskBits, int Pixel, int64_t sx, int64_t sy, int64_t dx, int64_t dy,
                     size_t RowLen, SrcRow Src, DstRow Dst, MaskRow Mask)
{
    // The source row is read out first: the source may be the destination, or a
    // file-kept image whose row address the next row call gives up.
    std::vector<uint8_t> srcRow(RowLen);
    for (int64_t my = W.y1; my <= W.y2; ++my) {
        std::memcpy(srcRow.data(), Src(static_cast<int>(my - sy)), RowLen);
        uint8_t* d = Dst(static_cast<int>(my - dy));
        const uint8_t* s = srcRow.data();
        const uint8_t* m = Mask(static_cast<int>(my));
        for (int64_t mx = W.x1; mx <= W.x2; ++mx) {
            const int v = MaskBits == 1 ? (GetBit(m, mx) ? 255 : 0) : m[mx];
            if (v == 0)
                continue;
            const int64_t xs = mx - sx, xd = mx - dx;
            if (Pixel == 0) {
                PutBit(d, xd, GetBit(s, xs));
            } else if (MaskBits == 1) {
                std::memcpy(d + xd * Pixel, s + xs * Pixel, static_cast<size_t>(Pixel));
            } else {
                for (int k = 0; k < Pixel; ++k)
                    d[xd * Pixel + k] = BlendByte(v, s[xs * Pixel + k], d[xd * Pixel + k]);
            }
        }
    }
}

}  // namespace

void TKXMask::CopyKXBitmap(TKXBitmap* Dest, TKXBitmap* Source, bool DestAtOrigin, bool SourceAtOrigin,
                           bool WithAlpha)
{
    int mx1, my1, mx2, my2;
    if (!Dest || !Source || !ClippedRect(mx1, my1, mx2, my2))
        return;
    const TKXPixelFormat fs = Source->GetPixelFormat(), fd = Dest->GetPixelFormat();
    // Bytes per pixel; 0 for a kx1g bit.
    int pixel = -1;
    if (fs == fd) {
        switch (fs) {
        case kx1g: pixel = 0; break;
        case kx24RGB:
        case kx8g:
        case kx8p: pixel = KXPixelFormatBitCount[fs] / 8; break;
        case kx16g:
        case kx32f:
        case kxCMYK:
        case kx48RGB:
        case kxCIELab:
            if (FBitsPerPixel == 1)
                pixel = KXPixelFormatBitCount[fs] / 8;
            break;
        default: break;
        }
    }
    const int64_t sx = SourceAtOrigin ? X1 : 0, sy = SourceAtOrigin ? Y1 : 0;
    const int64_t dx = DestAtOrigin ? X1 : 0, dy = DestAtOrigin ? Y1 : 0;
    CopyWindow w;
    if (pixel >= 0 && w.Fit(mx1, my1, mx2, my2, sx, sy, Source->GetWidth(), Source->GetHeight(), dx, dy,
                            Dest->GetWidth(), Dest->GetHeight()))
        CopyThroughMask(
            w, FBitsPerPixel, pixel, sx, sy, dx, dy, static_cast<size_t>(Source->GetRowLen()),
            [Source](int y) { return static_cast<const uint8_t*>(Source->GetScanLine(y)); },
            [Dest](int y) { return static_cast<uint8_t*>(Dest->GetScanLine(y)); },
            [this](int y) { return static_cast<const uint8_t*>(GetScanLine(y)); });
    if (WithAlpha)
        CopyKXBitmapAlpha(Dest, Source, DestAtOrigin, SourceAtOrigin);
}

void TKXMask::CopyKXBitmapAlpha(TKXBitmap* Dest, TKXBitmap* Source, bool DestAtOrigin, bool SourceAtOrigin)
{
    int mx1, my1, mx2, my2;
    if (!Dest || !Source || !ClippedRect(mx1, my1, mx2, my2))
        return;
    TKXBitmap* da = Dest->GetAlphaChannel();
    if (!da)
        return;
    TKXBitmap* sa = Source->GetHasAlphaChannel() ? Source->GetAlphaChannel() : nullptr;
    const int64_t sx = SourceAtOrigin ? X1 : 0, sy = SourceAtOrigin ? Y1 : 0;
    const int64_t dx = DestAtOrigin ? X1 : 0, dy = DestAtOrigin ? Y1 : 0;
    const int64_t sw = sa ? std::min(sa->GetWidth(), Source->GetWidth()) : Source->GetWidth();
    const int64_t sh = sa ? std::min(sa->GetHeight(), Source->GetHeight()) : Source->GetHeight();
    const int64_t dw = std::min(da->GetWidth(), Dest->GetWidth());
    const int64_t dh = std::min(da->GetHeight(), Dest->GetHeight());
    CopyWindow w;
    if (w.Fit(mx1, my1, mx2, my2, sx, sy, sw, sh, dx, dy, dw, dh)) {
        std::vector<uint8_t> srcRow(sa ? static_cast<size_t>(sa->GetRowLen()) : 0);
        for (int64_t my = w.y1; my <= w.y2; ++my) {
            if (sa)
                std::memcpy(srcRow.data(), sa->GetScanLine(static_cast<int>(my - sy)), srcRow.size());
            uint8_t* d = da->GetScanLine(static_cast<int>(my - dy));
            const uint8_t* m = GetScanLine(static_cast<int>(my));
            for (int64_t mx = w.x1; mx <= w.x2; ++mx) {
                const int v = FBitsPerPixel == 1 ? (GetBit(m, mx) ? 255 : 0) : m[mx];
                const int a = sa ? srcRow[static_cast<size_t>(mx - sx)] : 255;
                d[mx - dx] = static_cast<uint8_t>(v == 0 ? 0 : std::min(a, v));
            }
        }
    }
    da->Full = false;
}

void TKXMask::CopyBitmap(TBitmap* Dest, TBitmap* Source, bool DestAtOrigin, bool SourceAtOrigin)
{
    int mx1, my1, mx2, my2;
    if (!Dest || !Source || !ClippedRect(mx1, my1, mx2, my2))
        return;
    const TPixelFormat f = Source->GetPixelFormat();
    if (f != Dest->GetPixelFormat() || (f != pf24bit && f != pf1bit))
        return;
    const int64_t sx = SourceAtOrigin ? X1 : 0, sy = SourceAtOrigin ? Y1 : 0;
    const int64_t dx = DestAtOrigin ? X1 : 0, dy = DestAtOrigin ? Y1 : 0;
    CopyWindow w;
    if (!w.Fit(mx1, my1, mx2, my2, sx, sy, Source->GetWidth(), Source->GetHeight(), dx, dy, Dest->GetWidth(),
               Dest->GetHeight()))
        return;
    const int pixel = f == pf1bit ? 0 : 3;
    CopyThroughMask(
        w, FBitsPerPixel, pixel, sx, sy, dx, dy, static_cast<size_t>(Source->RowBytes()),
        [Source](int y) { return static_cast<const uint8_t*>(Source->ScanLine(y)); },
        [Dest](int y) { return static_cast<uint8_t*>(Dest->ScanLine(y)); },
        [this](int y) { return static_cast<const uint8_t*>(GetScanLine(y)); });
}
