// The magic wand on a 4000 x 3000 kx24RGB image whose area covers most of it: the connected
// mask fill beside a plain fill that reads every pixel through GetPixels, and the outline
// polygon. Before the table it checks that both fills give the same mask and prints the
// outline's extra peak memory. KX_BENCH_SMALL: 400 x 300.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_common.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "core/sysutils.h"
#include "proc/magicwand.h"

namespace {

int W = 4000, H = 3000;
constexpr int kSeedX = 5, kSeedY = 5, kTolerance = 8;

// Noisy grey-blue ground (within the tolerance of the seed) crossed by dark strokes.
std::unique_ptr<TKXBitmap> Picture(int w, int h)
{
    const int64_t old = Kxcoreutils::KXDefMinFileSize;
    Kxcoreutils::KXDefMinFileSize = int64_t(1) << 40;  // keep the pixels in memory
    auto b = std::make_unique<TKXBitmap>(w, h, kx24RGB);
    Kxcoreutils::KXDefMinFileSize = old;
    uint32_t s = 12345;
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<TRGB*>(b->GetScanLine(y));
        for (int x = 0; x < w; ++x) {
            s = s * 1664525u + 1013904223u;
            const int n = int(s >> 29);  // 0..7
            row[x] = {uint8_t(150 + n), uint8_t(120 + n / 2), uint8_t(90 + n)};
            const bool stroke = (x % 97 < 3 && (y / 50) % 5 != 0) || (y % 83 < 2 && (x / 40) % 7 != 0) ||
                                ((x - 60) * (x - 60) + (y - 400) * (y - 400) < 150 * 150 && (x + y) % 5 == 0);
            if (stroke)
                row[x] = {20, 20, 20};
        }
    }
    return b;
}

std::unique_ptr<TKXMask> NewMask()
{
    auto m = std::make_unique<TKXMask>();
    m->AllocateBits(W, H, 8);
    m->Fill(0);
    return m;
}

// The fill as written down: bit map of visited pixels, segment stack grown by 2 x Width
// records, each pixel read as a TRGB through GetPixels, each taken pixel set in the mask.
void PlainFill(TKXBitmap* b, int X, int Y, int Tol, TKXMask* Mask, int Intensity)
{
    const int w = b->GetWidth(), h = b->GetHeight();
    if (X < 0 || Y < 0 || X >= w || Y >= h)
        return;
    const int rowLen = w / 8 + 1;
    std::vector<uint8_t> visited(size_t(rowLen) * size_t(h), 0);
    auto getbw = [&](int x, int y) { return (visited[size_t(y) * rowLen + x / 8] >> (7 - x % 8)) & 1; };
    auto setbw = [&](int x, int y) { visited[size_t(y) * rowLen + x / 8] |= uint8_t(0x80 >> (x % 8)); };
    const TRGB s = b->GetPixels(X, Y);
    auto matches = [&](int x, int y) {
        const TRGB p = b->GetPixels(x, y);
        return std::abs(s.r - p.r) <= Tol && std::abs(s.g - p.g) <= Tol && std::abs(s.b - p.b) <= Tol;
    };
    struct Seg {
        int y, l, r, d;
    };
    std::vector<Seg> stack;
    size_t capacity = size_t(2) * w;
    stack.reserve(capacity);
    auto push = [&](int y, int l, int r, int d) {
        if (stack.size() == capacity) {
            capacity += size_t(2) * w;
            stack.reserve(capacity);
        }
        stack.push_back({y, l, r, d});
    };
    int minX = X, maxX = X, minY = Y, maxY = Y;
    auto take = [&](int x, int y) {
        if (x < 0 || x >= w || getbw(x, y) || !matches(x, y))
            return false;
        setbw(x, y);
        minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
        return true;
    };
    push(Y, X, X, 1);
    push(Y + 1, X, X, -1);
    while (!stack.empty()) {
        const Seg g = stack.back();
        stack.pop_back();
        const int y = g.y + g.d;
        if (y < 0 || y >= h)
            continue;
        int x = g.l;
        while (take(x, y))
            --x;
        int l;
        if (x < g.l) {
            l = x + 1;
            if (l < g.l)
                push(y, l, g.l - 1, -g.d);
            x = g.l + 1;
        } else {
            for (++x; x <= g.r && !take(x, y); ++x) {
            }
            if (x > g.r)
                continue;
            l = x;
            ++x;
        }
        for (;;) {
            while (take(x, y))
                ++x;
            push(y, l, x - 1, g.d);
            if (x - 1 > g.r)
                push(y, g.r + 1, x - 1, -g.d);
            for (++x; x <= g.r && !take(x, y); ++x) {
            }
            if (x > g.r)
                break;
            l = x;
            ++x;
        }
    }
    for (int y = minY; y <= maxY; ++y)
        for (int x = minX; x <= maxX; ++x)
            if (getbw(x, y))
                Mask->SetPixel(x, y, Intensity);
}

TKXBitmap* gPicture = nullptr;

void BM_PlainFill(benchmark::State& State)
{
    for (auto _ : State) {
        State.PauseTiming();
        auto m = NewMask();
        State.ResumeTiming();
        PlainFill(gPicture, kSeedX, kSeedY, kTolerance, m.get(), 255);
    }
}

void BM_ConnectedFill(benchmark::State& State)
{
    for (auto _ : State) {
        State.PauseTiming();
        auto m = NewMask();
        State.ResumeTiming();
        Kestrixproc::_MakeMagicWandPointsEx(gPicture, kSeedX, kSeedY, false, kTolerance, m.get(), 255);
    }
}

void BM_Outline(benchmark::State& State)
{
    for (auto _ : State) {
        int n = 0;
        TPoint* p = Kestrixproc::_MakeMagicWandPoints(gPicture, kSeedX, kSeedY, false, kTolerance, n);
        benchmark::DoNotOptimize(p);
        delete[] p;
    }
}

long MaxRssKiB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

class RatioReporter : public TKXTimesReporter {
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const double plain = FTimes["BM_PlainFill"], fill = FTimes["BM_ConnectedFill"];
        if (plain > 0 && fill > 0)
            std::printf("connected fill: %.2fx faster than the plain fill\n", plain / fill);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (KXBenchSmall())
        W = 400, H = 300;
    auto picture = Picture(W, H);
    gPicture = picture.get();

    // Outline first, so the peak it adds shows in the process's high-water mark.
    const long before = MaxRssKiB();
    int count = 0;
    TPoint* p = Kestrixproc::_MakeMagicWandPoints(gPicture, kSeedX, kSeedY, false, kTolerance, count);
    delete[] p;
    std::printf("outline: %d vertices, peak memory added %.1f MiB\n", count, double(MaxRssKiB() - before) / 1024);

    auto a = NewMask(), b = NewMask();
    PlainFill(gPicture, kSeedX, kSeedY, kTolerance, a.get(), 255);
    Kestrixproc::_MakeMagicWandPointsEx(gPicture, kSeedX, kSeedY, false, kTolerance, b.get(), 255);
    int64_t taken = 0;
    bool same = true;
    for (int y = 0; y < H; ++y) {
        same = same && std::memcmp(a->GetScanLine(y), b->GetScanLine(y), size_t(W)) == 0;
        for (int x = 0; x < W; ++x)
            taken += b->GetScanLine(y)[x] != 0;
    }
    std::printf("%d x %d, area %.1f%% of the image, masks %s\n", W, H, 100.0 * double(taken) / (double(W) * H),
                same ? "identical" : "DIFFER");
    if (!same)
        return 1;

    benchmark::RegisterBenchmark("BM_PlainFill", BM_PlainFill)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ConnectedFill", BM_ConnectedFill)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Outline", BM_Outline)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
