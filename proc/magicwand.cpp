// Magic wand. The connected fill is a scan-line seed fill over a one-bit visited map; the
// outline traces the boundary of the area enlarged four times on a byte grid.
#include "proc/magicwand.h"

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <new>

#include "core/bitmap.h"
#include "core/mask.h"
#include "proc/resample_rows.h"

namespace Kestrixproc {

int64_t KXMagicWandGridLimit = int64_t(1) << 30;

namespace {

// The match rule as per-channel ranges: |S.c - P.c| <= T.
struct TMatch {
    uint8_t lo[3], span[3];  // b, g, r
    void Init(TRGB s, int Tolerance)
    {
        const int t = std::clamp(Tolerance, 0, 255);
        const int v[3] = {s.b, s.g, s.r};
        for (int i = 0; i < 3; ++i) {
            const int l = std::max(0, v[i] - t), h = std::min(255, v[i] + t);
            lo[i] = static_cast<uint8_t>(l);
            span[i] = static_cast<uint8_t>(h - l);
        }
    }
    bool operator()(uint8_t b, uint8_t g, uint8_t r) const
    {
        return uint8_t(b - lo[0]) <= span[0] && uint8_t(g - lo[1]) <= span[1] && uint8_t(r - lo[2]) <= span[2];
    }
    bool operator()(TRGB c) const { return (*this)(c.b, c.g, c.r); }
};

// One row's pixels: straight from the scan line for kx24RGB, else through GetPixels.
class TWandRow {
public:
    TWandRow(TKXBitmap* Bitmap, const TMatch& Match)
        : FBitmap(Bitmap), FMatch(Match), FFast(Bitmap->GetPixelFormat() == kx24RGB)
    {
    }
    void SetRow(int y)
    {
        FY = y;
        FRow = FFast ? FBitmap->GetScanLine(y) : nullptr;
    }
    bool Matches(int x) const
    {
        if (FRow) {
            const uint8_t* p = FRow + size_t(x) * 3;
            return FMatch(p[0], p[1], p[2]);
        }
        return FMatch(FBitmap->GetPixels(x, FY));
    }

private:
    TKXBitmap* FBitmap;
    const TMatch& FMatch;
    bool FFast;
    int FY = 0;
    const uint8_t* FRow = nullptr;
};

struct TVisited {
    std::vector<uint8_t> Bits;
    size_t RowLen = 0;
    int X1 = 0, Y1 = 0, X2 = -1, Y2 = -1;
    bool Get(int x, int y) const { return (Bits[size_t(y) * RowLen + (size_t(x) >> 3)] >> (7 - (x & 7))) & 1; }
    void Set(int x, int y) { Bits[size_t(y) * RowLen + (size_t(x) >> 3)] |= uint8_t(0x80 >> (x & 7)); }
};

struct TSegment {
    int32_t y, xl, xr, dy;
};

bool SeedInside(TKXBitmap* Bitmap, int X, int Y)
{
    return Bitmap && !Bitmap->IsEmpty() && X >= 0 && Y >= 0 && X < Bitmap->GetWidth() && Y < Bitmap->GetHeight();
}

// Heckbert's seed fill; every taken pixel is set in V and widens its box.
bool ConnectedFill(TKXBitmap* Bitmap, int X, int Y, int Tolerance, TVisited& V)
{
    if (!SeedInside(Bitmap, X, Y))
        return false;
    const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
    try {
        V.RowLen = size_t(w) / 8 + 1;
        V.Bits.assign(V.RowLen * size_t(h), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    detail::TAccessScope read(Bitmap, kxdRead);
    TMatch match;
    match.Init(Bitmap->GetPixels(X, Y), Tolerance);
    TWandRow row(Bitmap, match);
    V.X1 = X, V.Y1 = Y, V.X2 = X, V.Y2 = Y;
    std::vector<TSegment> stack;
    stack.reserve(size_t(2) * size_t(w));
    stack.push_back({Y, X, X, 1});
    stack.push_back({Y + 1, X, X, -1});
    int minX = X, maxX = X, minY = Y, maxY = Y;
    while (!stack.empty()) {
        const TSegment s = stack.back();
        stack.pop_back();
        const int y = s.y + s.dy;
        if (y < 0 || y >= h)
            continue;
        row.SetRow(y);
        auto take = [&](int x) { return !V.Get(x, y) && row.Matches(x); };
        int x = s.xl;
        int l;
        bool any = false;
        while (x >= 0 && take(x)) {
            V.Set(x, y);
            --x;
            any = true;
        }
        if (any) {
            l = x + 1;
            if (l < s.xl)
                stack.push_back({y, l, s.xl - 1, -s.dy});
            x = s.xl + 1;
        } else {
            for (++x; x <= s.xr && !take(x); ++x) {
            }
            if (x > s.xr)
                continue;
            l = x;
        }
        do {
            while (x < w && take(x)) {
                V.Set(x, y);
                ++x;
            }
            // [l, x - 1] is a taken run.
            minX = std::min(minX, l);
            maxX = std::max(maxX, x - 1);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
            stack.push_back({y, l, x - 1, s.dy});
            if (x - 1 > s.xr)
                stack.push_back({y, s.xr + 1, x - 1, -s.dy});
            for (++x; x <= s.xr && !take(x); ++x) {
            }
            l = x;
        } while (x <= s.xr);
    }
    V.X1 = minX, V.Y1 = minY, V.X2 = maxX, V.Y2 = maxY;
    return true;
}

constexpr int kStep[8][3] = {{1, 0, 0}, {0, -1, 2}, {-1, 0, 4}, {0, 1, 6},
                             {1, -1, 1}, {-1, -1, 3}, {-1, 1, 5}, {1, 1, 7}};
constexpr int kCode[8][2] = {{1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}};

bool Outline(const TVisited& V, bool MaxFilter, std::vector<TPoint>& Out)
{
    Out.clear();
    const int64_t wb = int64_t(V.X2) - V.X1 + 1, hb = int64_t(V.Y2) - V.Y1 + 1;
    if (wb <= 0 || hb <= 0)
        return false;
    const int64_t gw = 4 * wb + 4, gh = 4 * hb + 4;
    if (gw > KXMagicWandGridLimit / gh)  // gw * gh bytes, without overflowing
        return false;
    std::vector<uint8_t> box, grid;
    try {
        box.assign(size_t(wb * hb), 0);
        grid.assign(size_t(gw * gh), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int64_t r = 0; r < hb; ++r)
        for (int64_t c = 0; c < wb; ++c) {
            if (!V.Get(int(V.X1 + c), int(V.Y1 + r)))
                continue;
            if (!MaxFilter) {
                box[size_t(r * wb + c)] = 1;
                continue;
            }
            for (int64_t rr = std::max<int64_t>(0, r - 1); rr <= std::min(hb - 1, r + 1); ++rr)
                for (int64_t cc = std::max<int64_t>(0, c - 1); cc <= std::min(wb - 1, c + 1); ++cc)
                    box[size_t(rr * wb + cc)] = 1;
        }
    auto cell = [&](int64_t c, int64_t r) -> uint8_t& { return grid[size_t(r * gw + c)]; };
    for (int64_t r = 0; r < hb; ++r)
        for (int64_t c = 0; c < wb; ++c)
            if (box[size_t(r * wb + c)])
                for (int64_t k = 0; k < 4; ++k)
                    std::memset(&cell(4 * c + 2, 4 * r + 2 + k), 1, 4);
    box = std::vector<uint8_t>();
    // A 0 cell beside a 1 cell (the four run-end scans) is a boundary cell.
    for (int64_t r = 0; r < gh; ++r)
        for (int64_t c = 0; c < gw; ++c) {
            uint8_t& v = cell(c, r);
            if (v != 0)
                continue;
            if ((c > 0 && cell(c - 1, r) == 1) || (c + 1 < gw && cell(c + 1, r) == 1) ||
                (r > 0 && cell(c, r - 1) == 1) || (r + 1 < gh && cell(c, r + 1) == 1))
                v = 3;
        }
    int64_t minC = gw, minR = gh;
    for (int64_t r = 0; r < gh; ++r)
        for (int64_t c = 1; c < gw; ++c)
            if (cell(c, r) == 3) {
                minC = std::min(minC, c);
                minR = std::min(minR, r);
            }
    if (minC == gw)
        return false;
    int64_t sc = -1, sr = -1, best = INT64_MAX;
    for (int64_t r = 0; r < gh; ++r)
        for (int64_t c = 1; c < gw; ++c)
            if (cell(c, r) == 3) {
                const int64_t d = (c - minC) * (c - minC) + (r - minR) * (r - minR);
                if (d < best)
                    best = d, sc = c, sr = r;
            }
    cell(sc, sr) = 2;
    std::vector<uint8_t> chain;
    int64_t cc = sc, cr = sr;
    int prev = 4;
    auto marked = [&](int64_t c, int64_t r) { return c >= 0 && r >= 0 && c < gw && r < gh && cell(c, r) == 3; };
    for (;;) {
        if (marked(cc + kStep[prev][0], cr + kStep[prev][1])) {
            cc += kStep[prev][0], cr += kStep[prev][1];
            cell(cc, cr) = 2;
            chain.push_back(uint8_t(kStep[prev][2]));
        }
        int found = -1;
        for (int i = 0; i < 8; ++i)
            if (marked(cc + kStep[i][0], cr + kStep[i][1])) {
                found = i;
                break;
            }
        if (found < 0)
            break;
        cc += kStep[found][0], cr += kStep[found][1];
        cell(cc, cr) = 2;
        chain.push_back(uint8_t(kStep[found][2]));
        prev = found;
    }
    for (int i = 0; i < 8; ++i)
        if (cc + kStep[i][0] == sc && cr + kStep[i][1] == sr) {
            chain.push_back(uint8_t(kStep[i][2]));
            break;
        }
    grid = std::vector<uint8_t>();
    int64_t px = sc - 1 + 4 * int64_t(V.X1), py = sr - 1 + 4 * int64_t(V.Y1);
    std::vector<TPoint> pts;
    auto add = [&] { pts.push_back({int32_t(px >> 2), int32_t(py >> 2)}); };
    add();
    int last = chain.empty() ? 0 : chain[0];
    for (const uint8_t code : chain) {
        if (code != last)
            add();
        px += kCode[code][0], py += kCode[code][1];
        last = code;
    }
    Out = std::move(pts);
    return true;
}

}  // namespace

bool KXMagicWandPolygon(TKXBitmap* Bitmap, int X, int Y, bool MaxFilter, int Tolerance, std::vector<TPoint>& Points)
{
    Points.clear();
    TVisited v;
    if (!ConnectedFill(Bitmap, X, Y, Tolerance, v))
        return false;
    try {
        return Outline(v, MaxFilter, Points);
    } catch (const std::bad_alloc&) {
        Points.clear();
        return false;
    }
}

TPoint* _MakeMagicWandPoints(TKXBitmap* Bitmap, int X, int Y, bool MaxFilter, int Tolerance, int& Count)
{
    Count = 0;
    std::vector<TPoint> pts;
    if (!KXMagicWandPolygon(Bitmap, X, Y, MaxFilter, Tolerance, pts) || pts.empty() ||
        pts.size() > size_t(INT32_MAX))
        return nullptr;
    TPoint* out = new (std::nothrow) TPoint[pts.size()];
    if (!out)
        return nullptr;
    std::copy(pts.begin(), pts.end(), out);
    Count = int(pts.size());
    return out;
}

void _MakeMagicWandPointsEx(TKXBitmap* Bitmap, int X, int Y, bool MaxFilter, int Tolerance, TKXMask* Mask,
                            int Intensity)
{
    if (!Mask)
        return;
    TVisited v;
    if (!ConnectedFill(Bitmap, X, Y, Tolerance, v))
        return;
    const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
    if (MaxFilter) {
        for (int y = v.Y1; y <= v.Y2; ++y)
            for (int x = v.X1; x <= v.X2; ++x) {
                if (!v.Get(x, y))
                    continue;
                for (int yy = std::max(0, y - 1); yy <= std::min(h - 1, y + 1); ++yy)
                    for (int xx = std::max(0, x - 1); xx <= std::min(w - 1, x + 1); ++xx)
                        Mask->SetPixel(xx, yy, Intensity);
            }
        return;
    }
    // Runs of an 8-bit mask are filled in place; SetPixel on each run's ends keeps the
    // mask's rectangle and full flag as a pixel-by-pixel fill would.
    const bool bytes = Mask->GetBitsPerPixel() == 8;
    const int mw = Mask->GetWidth();
    for (int y = v.Y1; y <= v.Y2; ++y) {
        uint8_t* row = bytes ? Mask->GetScanLine(y) : nullptr;
        for (int x = v.X1; x <= v.X2; ++x) {
            if (!v.Get(x, y))
                continue;
            int e = x;
            while (e < v.X2 && v.Get(e + 1, y))
                ++e;
            Mask->SetPixel(x, y, Intensity);
            Mask->SetPixel(e, y, Intensity);
            if (row) {
                const int last = std::min(e - 1, mw - 1);
                if (last > x)
                    std::memset(row + x + 1, Intensity, size_t(last - x));
            } else {
                for (int k = x + 1; k < e; ++k)
                    Mask->SetPixel(k, y, Intensity);
            }
            x = e;
        }
    }
}

void _MakeMagicWandPointsEx2(TKXBitmap* Bitmap, int X, int Y, int Tolerance, TKXMask* Mask, int Intensity)
{
    if (!Mask || !SeedInside(Bitmap, X, Y))
        return;
    detail::TAccessScope read(Bitmap, kxdRead);
    TMatch match;
    match.Init(Bitmap->GetPixels(X, Y), Tolerance);
    TWandRow row(Bitmap, match);
    const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
    for (int y = 0; y < h; ++y) {
        row.SetRow(y);
        for (int x = 0; x < w; ++x)
            if (row.Matches(x))
                Mask->SetPixel(x, y, Intensity);
    }
}

bool KXMagicWandArea(TKXBitmap* Bitmap, int X, int Y, int Tolerance, TKXWandArea& Area)
{
    Area = TKXWandArea();
    TVisited v;
    if (!ConnectedFill(Bitmap, X, Y, Tolerance, v))
        return false;
    const size_t bw = size_t(v.X2 - v.X1 + 1), bh = size_t(v.Y2 - v.Y1 + 1);
    try {
        Area.Taken.assign(bw * bh, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int y = v.Y1; y <= v.Y2; ++y)
        for (int x = v.X1; x <= v.X2; ++x)
            Area.Taken[size_t(y - v.Y1) * bw + size_t(x - v.X1)] = uint8_t(v.Get(x, y));
    Area.X1 = v.X1, Area.Y1 = v.Y1, Area.X2 = v.X2, Area.Y2 = v.Y2;
    return true;
}

void KXMagicWandSelect(TKXBitmap* Bitmap, int X, int Y, TKXMagicWandMode Mode, bool MaxFilter, int Tolerance,
                       TKXMask* Mask, int Intensity)
{
    if (!Mask)
        return;
    switch (Mode) {
    case kxwInclusive: {
        std::vector<TPoint> pts;
        if (KXMagicWandPolygon(Bitmap, X, Y, MaxFilter, Tolerance, pts))
            Mask->DrawPolygon(Intensity, pts);
        else
            _MakeMagicWandPointsEx(Bitmap, X, Y, MaxFilter, Tolerance, Mask, Intensity);
        break;
    }
    case kxwExclusive:
        _MakeMagicWandPointsEx(Bitmap, X, Y, MaxFilter, Tolerance, Mask, Intensity);
        break;
    case kxwGlobal:
        _MakeMagicWandPointsEx2(Bitmap, X, Y, Tolerance, Mask, Intensity);
        break;
    }
}

}  // namespace Kestrixproc
