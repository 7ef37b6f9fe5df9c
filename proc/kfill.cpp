// Noise removal on 1-bit images.
#include "proc/kfill.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/bitmap.h"
#include "core/geomutils.h"
#include "proc/analysis_support.h"
#include "proc/reduce.h"

namespace Kestrixproc {

namespace kfill_detail {

inline bool GetBit(const uint8_t* Row, int x)
{
    return (Row[x >> 3] & (0x80 >> (x & 7))) != 0;
}

inline void SetBit(uint8_t* Row, int x, bool Value)
{
    const uint8_t m = static_cast<uint8_t>(0x80 >> (x & 7));
    if (Value)
        Row[x >> 3] |= m;
    else
        Row[x >> 3] &= static_cast<uint8_t>(~m);
}

}  // namespace kfill_detail
using namespace kfill_detail;

void _KXRemoveIsolatedPixels1Bit(TKXBitmap* Bitmap, int x1, int y1, int x2, int y2, int PixelValue, int MaxCount)
{
    if (!Bitmap || Bitmap->GetPixelFormat() != kx1g || MaxCount == 0)
        return;
    if (!Kxcoreutils::ClipRect(Bitmap, x1, y1, x2, y2))
        return;
    const bool value = PixelValue != 0;
    const int64_t cw = int64_t(x2 - x1) + 2, ch = int64_t(y2 - y1) + 2;
    KXCheckScratch(cw * ch, 1);
    std::vector<uint8_t> count(static_cast<size_t>(cw * ch));
    for (int y = y1; y < y2; ++y) {
        const uint8_t* row = Bitmap->GetScanLine(y);
        for (int x = x1; x < x2; ++x)
            if (GetBit(row, x) == value)
                for (int64_t dy = 0; dy < 3; ++dy) {
                    uint8_t* c = &count[static_cast<size_t>((y - y1 + dy) * cw + (x - x1))];
                    ++c[0];
                    ++c[1];
                    ++c[2];
                }
    }
    for (int y = y1; y < y2; ++y) {
        uint8_t* row = Bitmap->GetScanLine(y);
        const uint8_t* c = &count[static_cast<size_t>((y - y1 + 1) * cw + 1)];
        for (int x = x1; x < x2; ++x) {
            const int n = c[x - x1];
            if (n > 0 && n <= MaxCount)
                SetBit(row, x, !value);
        }
    }
}

namespace kfill_detail {

constexpr uint8_t kOn = 255;

// The fill decision of every ring pattern of one window size (bit i = ring pixel i ON).
struct TKFillTables {
    std::vector<uint8_t> OnFill, OffFill;
};

TKFillTables BuildTables(int s, bool CheckConnectivity, bool StrictOffFill)
{
    const int m = 4 * (s - 1);
    const uint32_t patterns = 1u << m;
    TKFillTables t;
    t.OnFill.resize(patterns);
    t.OffFill.resize(patterns);
    const int corners[4] = {0, s - 1, 2 * (s - 1), 3 * (s - 1)};
    for (uint32_t p = 0; p < patterns; ++p) {
        auto on = [&](int i) { return ((p >> i) & 1u) != 0; };
        const int nOn = __builtin_popcount(p), nOff = m - nOn;
        int r = 0, c = 0;
        for (int k : corners)
            r += on(k);
        for (int i = 2; i < m; ++i) {
            const int ii = i % (s - 1) == 0 ? i + 1 : i;
            if (on(ii) && !on(i - 1))
                ++c;
        }
        if (on(1) && !on(m - 1))
            ++c;
        for (int k : corners)
            if (on(k) && !on((k + m - 1) % m) && !on((k + 1) % m))
                ++c;
        const bool connected = !CheckConnectivity || c <= 1;
        const bool edge = r == 2;
        t.OnFill[p] = connected && (nOn > 3 * s - 4 || (nOn == 3 * s - 4 && edge));
        const bool offMain = StrictOffFill ? nOff == m : nOff > 3 * s - 4;
        t.OffFill[p] = connected && (offMain || (nOff == 3 * s - 4 && edge));
    }
    return t;
}

struct TRun {
    int Start, End;  // inclusive columns
};

}  // namespace kfill_detail
using namespace kfill_detail;

void _kf_kfill(TKXBitmap* Bitmap, bool CheckConnectivity, bool StrictOffFill, int MaxIterations, int K, bool Invert)
{
    if (!Bitmap || Bitmap->GetPixelFormat() != kx1g || MaxIterations < 1 || K < 3 || K > 7)
        return;
    // The markers move one step per sub-iteration from 1 and 254: beyond 252 they would meet.
    MaxIterations = std::min(MaxIterations, 252);
    const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
    if (w < 3 || h < 3)
        return;
    KXCheckScratch(int64_t(w) * h, 1);
    if (Invert)
        _Negative1BitEx(Bitmap);
    std::vector<uint8_t> st(static_cast<size_t>(w) * static_cast<size_t>(h));
    auto at = [&](int x, int y) -> uint8_t& { return st[static_cast<size_t>(y) * static_cast<size_t>(w) + x]; };
    for (int y = 1; y < h - 1; ++y) {
        const uint8_t* row = Bitmap->GetScanLine(y);
        for (int x = 1; x < w - 1; ++x)
            at(x, y) = GetBit(row, x) ? kOn : 0;
    }
    std::vector<TKFillTables> tables(static_cast<size_t>(K) + 1);
    for (int s = 3; s <= K; ++s)
        tables[static_cast<size_t>(s)] = BuildTables(s, CheckConnectivity, StrictOffFill);

    int d = 1, e = 254;
    bool offFill = true;
    std::vector<std::vector<TRun>> runs(static_cast<size_t>(h));
    std::vector<int64_t> changes;
    for (int iter = 0; iter < MaxIterations; ++iter) {
        // A pixel takes part when it is in the state the fill removes.
        auto inState = [&](uint8_t v) { return offFill ? v > d : v < e; };
        // Ring pixels count as ON with the value they had before this sub-iteration.
        auto ringOn = [&](uint8_t v) { return offFill ? v >= d : v > e; };
        const uint8_t marker = static_cast<uint8_t>(offFill ? d : e);
        int64_t changed = 0;
        auto visit = [&](int x, int y) {
            if (!inState(at(x, y)))
                return;
            // The largest window whose core is all in that state and inside the frame.
            int s = 3;
            for (int t = K; t >= 4; --t) {
                const int wx = x - (t - 1) / 2, wy = y - (t - 1) / 2;
                const int cx1 = wx + 1, cy1 = wy + 1, cx2 = wx + t - 2, cy2 = wy + t - 2;
                if (cx1 < 1 || cy1 < 1 || cx2 > w - 2 || cy2 > h - 2)
                    continue;
                bool all = true;
                for (int yy = cy1; yy <= cy2 && all; ++yy)
                    for (int xx = cx1; xx <= cx2 && all; ++xx)
                        all = inState(at(xx, yy));
                if (all) {
                    s = t;
                    break;
                }
            }
            for (int t = s; t >= std::max(s - 1, 3); --t) {
                const int wx = x - (t - 1) / 2, wy = y - (t - 1) / 2, n = t - 1;
                uint32_t p = 0;
                int i = 0;
                for (int k = 0; k < n; ++k, ++i)  // top row, left to right
                    p |= uint32_t(ringOn(at(wx + k, wy))) << i;
                for (int k = 0; k < n; ++k, ++i)  // right column, downwards
                    p |= uint32_t(ringOn(at(wx + n, wy + k))) << i;
                for (int k = 0; k < n; ++k, ++i)  // bottom row, right to left
                    p |= uint32_t(ringOn(at(wx + n - k, wy + n))) << i;
                for (int k = 0; k < n; ++k, ++i)  // left column, upwards
                    p |= uint32_t(ringOn(at(wx, wy + n - k))) << i;
                const TKFillTables& tab = tables[static_cast<size_t>(t)];
                if (!(offFill ? tab.OffFill[p] : tab.OnFill[p]))
                    continue;
                for (int yy = wy + 1; yy <= wy + t - 2; ++yy)
                    for (int xx = wx + 1; xx <= wx + t - 2; ++xx)
                        if (inState(at(xx, yy))) {
                            at(xx, yy) = marker;
                            ++changed;
                        }
                break;
            }
        };
        for (int y = 1; y < h - 1; ++y) {
            std::vector<TRun>& rowRuns = runs[static_cast<size_t>(y)];
            if (iter == 0) {
                // Runs of ON pixels, bridging gaps of up to 4 OFF pixels.
                for (int x = 1; x < w - 1; ++x) {
                    if (at(x, y) > d) {
                        if (!rowRuns.empty() && x - rowRuns.back().End - 1 <= 4)
                            rowRuns.back().End = x;
                        else
                            rowRuns.push_back({x, x});
                    }
                    visit(x, y);
                }
                // Later sub-iterations look a window's reach around each run, each
                // column once.
                std::vector<TRun> wide;
                for (const TRun& r : rowRuns) {
                    const int a = std::max(1, r.Start - (K - 2)), b = std::min(w - 2, r.End + (K - 2));
                    if (!wide.empty() && a <= wide.back().End + 1)
                        wide.back().End = std::max(wide.back().End, b);
                    else
                        wide.push_back({a, b});
                }
                rowRuns.swap(wide);
            } else {
                for (const TRun& r : rowRuns)
                    for (int x = r.Start; x <= r.End; ++x)
                        visit(x, y);
            }
        }
        changes.push_back(changed);
        if (offFill)
            --e;
        else
            ++d;
        const size_t n = changes.size();
        if (n >= 2 && changes[n - 1] == 0 && changes[n - 2] == 0)
            break;
        if (n == 1 || changes[n - 2] != 0)
            offFill = !offFill;
    }
    for (int y = 1; y < h - 1; ++y) {
        uint8_t* row = Bitmap->GetScanLine(y);
        for (int x = 1; x < w - 1; ++x) {
            const uint8_t v = at(x, y);
            if (v <= d)
                SetBit(row, x, false);
            else if (v >= e)
                SetBit(row, x, true);
        }
    }
    if (Invert)
        _Negative1BitEx(Bitmap);
}

}  // namespace Kestrixproc
