// The 3 x 3 convolution against an independent NumPy transcription, its edge cases and
// progress, the preset registry, the ".flt" file, and the component's ApplyFilter.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/mask.h"
#include "kestrixproc_support.h"
#include "platform/exceptions.h"
#include "proc/filters.h"
#include "proc/kestrixproc.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace Kestrixproc;
using namespace kxproctest;

namespace {

TGraphFilter Filter(std::array<int32_t, 9> v, int32_t Divisor)
{
    TGraphFilter f;
    for (int k = 0; k < 9; ++k)
        f.Values[k / 3][k % 3] = v[static_cast<size_t>(k)];
    f.Divisor = Divisor;
    return f;
}

// The used bytes of every row, top row first.
std::string Packed(TKXBitmap* b)
{
    const int64_t n = (int64_t(b->GetWidth()) * KXPixelFormatBitCount[b->GetPixelFormat()] + 7) / 8;
    std::string s;
    for (int y = 0; y < b->GetHeight(); ++y)
        s.append(reinterpret_cast<const char*>(b->GetScanLine(y)), static_cast<size_t>(n));
    return s;
}

Img Grey8(int w, int h, uint32_t Seed)
{
    auto b = std::make_unique<TKXBitmap>(w, h, kx8g);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b->GetScanLine(y)[x] = Noise(static_cast<uint32_t>(y * w + x) + Seed * 7919u);
    return b;
}

void Apply(TKXBitmap* b, const TGraphFilter& f, int x1, int y1, int x2, int y2)
{
    TProgressRec progress;
    if (b->GetPixelFormat() == kx8g)
        _ApplyFilter8(b, f, x1, y1, x2, y2);
    else
        _ApplyFilter(b, f, x1, y1, x2, y2, progress);
}

fs::path Script(const char* Name)
{
    fs::path script = fs::path(__FILE__).parent_path() / Name;
    if (script.is_relative())
        script = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / script;
    return script;
}

uint8_t At(TKXBitmap* b, int x, int y, int c)
{
    return b->GetScanLine(y)[x * 3 + c];
}

}  // namespace

TEST(FiltersInterop, MatchPythonTranscriptionByteForByte)
{
    kxtest::TempDir dir;
    std::ostringstream cases, files;
    std::mt19937 rng(20261212);
    auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    int k = 0;
    auto run = [&](TKXPixelFormat pf, int w, int h, const TGraphFilter& f, int x1, int y1, int x2, int y2) {
        Img b = pf == kx8g ? Grey8(w, h, static_cast<uint32_t>(k)) : Make(w, h, kx24RGB, static_cast<uint32_t>(k));
        kxtest::WriteFileBytes(dir.file("img_" + std::to_string(k) + ".raw"), Packed(b.get()));
        Apply(b.get(), f, x1, y1, x2, y2);
        kxtest::WriteFileBytes(dir.file("out_" + std::to_string(k) + ".raw"), Packed(b.get()));
        cases << k << ' ' << w << ' ' << h << ' ' << (pf == kx8g ? 1 : 3) << ' ' << x1 << ' ' << y1 << ' ' << x2 << ' '
              << y2;
        for (int i = 0; i < 9; ++i)
            cases << ' ' << f.Values[i / 3][i % 3];
        cases << ' ' << f.Divisor << '\n';
        ++k;
    };
    // Every preset on both formats, whole image.
    for (int i = 0; i < 9; ++i) {
        run(kx24RGB, 23, 17, *KXGetFilter(i), 0, 0, 23, 17);
        run(kx8g, 19, 11, *KXGetFilter(i), 0, 0, 19, 11);
    }
    // Random filters, divisors (0 and negative among them) and rectangles, some reaching
    // past the far edges; one-pixel-wide and one-pixel-high images.
    for (int i = 0; i < 40; ++i) {
        std::array<int32_t, 9> v;
        for (auto& c : v)
            c = rnd(-20, 20);
        const int div = i % 8 == 0 ? 0 : (i % 8 == 1 ? -rnd(1, 5) : rnd(1, 40));
        const int w = i % 10 == 2 ? 1 : rnd(2, 30), h = i % 10 == 3 ? 1 : rnd(2, 20);
        const int x1 = rnd(0, w - 1), y1 = rnd(0, h - 1);
        run(i % 2 ? kx8g : kx24RGB, w, h, Filter(v, div), x1, y1, x1 + rnd(1, w + 3), y1 + rnd(1, h + 3));
    }
    // Coefficients at the ends of the 32-bit range: the sums need 64 bits.
    const int32_t big = std::numeric_limits<int32_t>::max(), small = std::numeric_limits<int32_t>::min();
    run(kx24RGB, 9, 7, Filter({big, big, big, big, big, big, big, big, big}, big), 0, 0, 9, 7);
    run(kx24RGB, 9, 7, Filter({small, 3, big, -7, 1, 0, big, -1, small}, 1 << 30), 1, 1, 8, 6);
    run(kx8g, 9, 7, Filter({small, small, small, small, small, small, small, small, small}, small), 0, 0, 9, 7);

    // Filter files, whose bytes Python's struct must reproduce.
    const TGraphFilter stored[] = {*KXGetFilter(3), Filter({1, -2, 3, -4, 5, -6, 7, -8, 9}, -10),
                                   Filter({big, small, 0, -1, 1, 255, 256, -256, 65536}, small)};
    for (int i = 0; i < 3; ++i) {
        const std::string name = "f" + std::to_string(i) + ".flt";
        SaveFilterToFile(dir.file(name), stored[i]);
        files << name;
        for (int j = 0; j < 9; ++j)
            files << ' ' << stored[i].Values[j / 3][j % 3];
        files << ' ' << stored[i].Divisor << '\n';
    }
    kxtest::WriteFileBytes(dir.file("cases.txt"), cases.str());
    kxtest::WriteFileBytes(dir.file("files.txt"), files.str());

    const fs::path script = Script("filters_check.py");
    ASSERT_TRUE(fs::exists(script)) << script;
    std::string text;
    const int rc =
        kxtest::RunCommand(std::string(kxtest::kPython) + " " + script.string() + " " + dir.path() + " 2>&1", &text);
    EXPECT_EQ(rc, 0) << text;
    EXPECT_NE(text.find("checked " + std::to_string(k + 3) + " cases"), std::string::npos) << text;
}

TEST(Filters, EdgeCases)
{
    // None keeps the image; Edges gives 0 and Emboss the level itself on a flat area.
    {
        Img b = Make(8, 6, kx24RGB, 3);
        const std::string before = Packed(b.get());
        Apply(b.get(), *KXGetFilter(0), 0, 0, 8, 6);
        EXPECT_EQ(Packed(b.get()), before);
    }
    for (int preset : {2, 3}) {
        Img b = Solid(5, 4, 77);
        Apply(b.get(), *KXGetFilter(preset), 0, 0, 5, 4);
        EXPECT_EQ(Packed(b.get()), Packed(Solid(5, 4, preset == 2 ? 0 : 77).get())) << preset;
    }
    // A sum of -300: its magnitude, divided and clamped.
    struct {
        int32_t Divisor;
        uint8_t Want;
    } const sums[] = {{1, 255}, {2, 150}, {3, 100}, {-1, 0}, {0, 255}};
    for (const auto& c : sums) {
        Img b = Solid(3, 3, 100);
        Apply(b.get(), Filter({0, 0, 0, 0, -3, 0, 0, 0, 0}, c.Divisor), 0, 0, 3, 3);
        EXPECT_EQ(At(b.get(), 1, 1, 0), c.Want) << c.Divisor;
    }
    // One pixel wide: the left and right neighbours are the pixel itself.
    {
        auto b = std::make_unique<TKXBitmap>(1, 3, kx24RGB);
        for (int y = 0; y < 3; ++y)
            std::memset(b->GetScanLine(y), 10 * (y + 1), 3);
        Apply(b.get(), Filter({0, 0, 0, 1, 0, 1, 0, 0, 0}, 1), 0, 0, 1, 3);
        EXPECT_EQ(At(b.get(), 0, 0, 1), 20);
        EXPECT_EQ(At(b.get(), 0, 1, 1), 40);
        EXPECT_EQ(At(b.get(), 0, 2, 1), 60);
    }
}

TEST(Filters, RectangleFormatsAndStorage)
{
    const TGraphFilter blur = *KXGetFilter(1);
    Img source = Make(12, 9, kx24RGB, 8);
    Img whole = Copy(source.get());
    Apply(whole.get(), blur, 0, 0, 12, 9);

    // Far edges past the image are clipped; an empty or inverted rectangle changes nothing.
    Img clipped = Copy(source.get());
    Apply(clipped.get(), blur, 0, 0, 1000, 1000);
    EXPECT_EQ(Packed(clipped.get()), Packed(whole.get()));
    for (auto r : {std::array{3, 3, 3, 9}, std::array{3, 3, 12, 3}, std::array{5, 5, 2, 8}, std::array{12, 0, 20, 9}}) {
        Img b = Copy(source.get());
        Apply(b.get(), blur, r[0], r[1], r[2], r[3]);
        EXPECT_EQ(Packed(b.get()), Packed(source.get())) << r[0] << "," << r[1] << "," << r[2] << "," << r[3];
    }

    // Each worker takes its own format only.
    for (TKXPixelFormat pf : {kx1g, kx8p, kx8g, kx16g, kx32f, kx48RGB, kxCMYK}) {
        Img b = Make(6, 5, pf, 2);
        const std::string before = Dump(b.get());
        TProgressRec progress;
        _ApplyFilter(b.get(), blur, 0, 0, 6, 5, progress);
        EXPECT_EQ(Dump(b.get()), before) << int(pf);
    }
    for (TKXPixelFormat pf : {kx24RGB, kx8p, kx1g, kx16g}) {
        Img b = Make(6, 5, pf, 2);
        const std::string before = Dump(b.get());
        _ApplyFilter8(b.get(), blur, 0, 0, 6, 5);
        EXPECT_EQ(Dump(b.get()), before) << int(pf);
    }

    // A file-kept image gives the same result as one in memory.
    kxtest::TempDir dir;
    kxtest::ThresholdScope onFile(0, dir.path());
    Img kept = std::make_unique<TKXBitmap>(12, 9, kx24RGB);
    ASSERT_EQ(kept->GetLocation(), kxFile);
    for (int y = 0; y < 9; ++y)
        std::memcpy(kept->GetScanLine(y), source->GetScanLine(y), 36);
    Apply(kept.get(), blur, 0, 0, 12, 9);
    EXPECT_EQ(Packed(kept.get()), Packed(whole.get()));
}

TEST(Filters, ProgressAfterEveryRow)
{
    Img b = Make(4, 12, kx24RGB, 1);
    std::vector<int> reports;
    TObject sender;
    TProgressRec progress;
    progress.Sender = &sender;
    progress.OnProgress = [&](TObject* s, int per) {
        EXPECT_EQ(s, &sender);
        reports.push_back(per);
    };
    _ApplyFilter(b.get(), *KXGetFilter(1), 0, 1, 4, 11, progress);
    std::vector<int> want;
    for (int k = 1; k <= 10; ++k)
        want.push_back(static_cast<int>(k * (100 / 9.5)));
    EXPECT_EQ(reports, want);
    EXPECT_EQ(reports.back(), 105);
    EXPECT_DOUBLE_EQ(progress.Per, 100 / 9.5);
}

TEST(Filters, RegistryPresetsAndAdditions)
{
    const char* names[] = {"None",        "Blur",        "Edges",      "Emboss",    "High Pass 1",
                           "High Pass 2", "High Pass 3", "Low Pass 1", "Low Pass 2"};
    ASSERT_GE(KXGetFiltersCount(), 9);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(KXGetFilterName(i), names[i]);
    const TGraphFilter low2 = Filter({1, 2, 1, 2, 4, 2, 1, 2, 1}, 16);
    EXPECT_EQ(std::memcmp(KXGetFilter(8), &low2, sizeof low2), 0);
    EXPECT_EQ(KXGetFilter(0)->Divisor, 0);
    EXPECT_EQ(KXGetFilter(3)->Values[1][2], 1);

    // Additions take the next index; earlier records stay where they were.
    const int count = KXGetFiltersCount();
    const TGraphFilter* blur = KXGetFilter(1);
    const int index = KXAddNewFilter(Filter({0, 0, 0, 0, 2, 0, 0, 0, 0}, 1), "Blur");
    EXPECT_EQ(index, count);
    EXPECT_EQ(KXGetFiltersCount(), count + 1);
    EXPECT_EQ(KXGetFilterName(index), "Blur");
    EXPECT_EQ(KXGetFilter(index)->Values[1][1], 2);
    EXPECT_EQ(KXGetFilter(1), blur);

    for (int bad : {-1, count + 1, std::numeric_limits<int>::min()}) {
        EXPECT_THROW(KXGetFilter(bad), EListError) << bad;
        EXPECT_THROW(KXGetFilterName(bad), EListError) << bad;
    }
}

TEST(Filters, FileRoundTrip)
{
    kxtest::TempDir dir;
    const TGraphFilter f = Filter({-1, 2, -3, 4, -5, 6, -7, 8, std::numeric_limits<int32_t>::min()}, 0x12345678);
    SaveFilterToFile(dir.file("a.flt"), f);
    const std::string bytes = kxtest::ReadFileBytes(dir.file("a.flt"));
    ASSERT_EQ(bytes.size(), 43u);
    EXPECT_EQ(bytes.substr(0, 3), std::string("\x01\x03\x03", 3));
    const TGraphFilter back = LoadFilterFromFile(dir.file("a.flt"));
    EXPECT_EQ(std::memcmp(&back, &f, sizeof f), 0);

    // Saving over a longer file truncates it; bytes after the 43rd are ignored on reading.
    kxtest::WriteFileBytes(dir.file("b.flt"), std::string(100, '\x07'));
    SaveFilterToFile(dir.file("b.flt"), f);
    EXPECT_EQ(kxtest::ReadFileBytes(dir.file("b.flt")), bytes);
    kxtest::WriteFileBytes(dir.file("c.flt"), bytes + "trailing bytes");
    const TGraphFilter longer = LoadFilterFromFile(dir.file("c.flt"));
    EXPECT_EQ(std::memcmp(&longer, &f, sizeof f), 0);

    EXPECT_THROW(SaveFilterToFile(dir.file("no/such/folder.flt"), f), EFCreateError);
    EXPECT_THROW(LoadFilterFromFile(dir.file("missing.flt")), EFOpenError);
}

TEST(Filters, ComponentAppliesToImageOrSelectionWithoutFinishing)
{
    const TGraphFilter edges = *KXGetFilter(2);
    // Converted from another format, undo saved before the conversion, no finish event.
    Img image = Make(9, 7, kx48RGB, 6);
    const Img original = Copy(image.get());
    TProbe proc;
    Events events;
    events.Hook(proc);
    proc.SetKXBitmap(image.get());
    proc.ApplyFilterPreset(2);
    Img expected = Copy(original.get());
    expected->SetPixelFormat(kx24RGB);
    Apply(expected.get(), edges, 0, 0, 9, 7);
    EXPECT_EQ(Dump(image.get()), Dump(expected.get()));
    EXPECT_EQ(events.Count("finish"), 0);
    EXPECT_EQ(events.Count("p100"), 0);
    EXPECT_EQ(events.Count("p107"), 1);  // seven rows: Trunc(7 x 100 / 6.5)
    ASSERT_EQ(proc.GetUndoCount(), 1);
    EXPECT_EQ(proc.GetUndoCaptions(0), "ApplyFilter");
    EXPECT_EQ(Dump(proc.UndoImage(0)), Dump(original.get()));

    // An unknown preset raises before anything is saved.
    proc.ClearUndo();
    EXPECT_THROW(proc.ApplyFilterPreset(KXGetFiltersCount()), EListError);
    EXPECT_EQ(proc.GetUndoCount(), 0);

    // With a selection the filter works on the box's copy: its neighbours outside the box
    // are edge pixels of the copy, and only selected pixels change.
    Img sel = Make(9, 7, kx24RGB, 11);
    const Img selBefore = Copy(sel.get());
    TKXMask mask;
    mask.AllocateBits(9, 7, 1);
    for (int y = 2; y <= 4; ++y)
        for (int x = 3; x <= 6; ++x)
            if (x != 6 || y != 4)
                mask.SetPixel(x, y, 1);
    TProbe selProc;
    selProc.SetKXBitmap(sel.get());
    selProc.Selection = &mask;
    selProc.ApplyFilter(edges);
    TKXBitmap box(4, 3, kx24RGB);
    selBefore->CopyRectTo(&box, 3, 2, 0, 0, 4, 3);
    Apply(&box, edges, 0, 0, 4, 3);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x)
            for (int c = 0; c < 3; ++c) {
                const uint8_t want = mask.GetPixel(x, y) ? At(&box, x - 3, y - 2, c) : At(selBefore.get(), x, y, c);
                EXPECT_EQ(At(sel.get(), x, y, c), want) << x << "," << y;
            }
}
