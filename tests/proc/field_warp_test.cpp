// Field warp: copies for identical lines, frame counts, a translated line, formats and
// alpha, byte equality with the plain transcription at any thread count and with either
// kernel, file-kept images, an independent NumPy check and running out of memory.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "bench/warp_reference.h"
#include "core/bitmap.h"
#include "core/sysutils.h"
#include "platform/exceptions.h"
#include "proc/field_warp.h"
#include "field_warp_support.h"
#include "test_support.h"

using namespace kxwarptest;
using Kestrixproc::KXFields_warp;

TEST(FieldWarp, IdenticalLinesGiveCopiesOfSource)
{
    auto src = Noise(64, 48, 1);
    const std::string want = Pixels(src.get());
    const struct {
        const char* name;
        std::vector<TKXLine> lines;
    } cases[] = {
        {"one line", {{10, 10, 50, 30}}},
        {"twelve lines", RandomLines(12, 64, 48, 3)},
        {"with a line of length 0", {{5, 5, 5, 5}, {1, 40, 60, 2}}},
        {"only lines of length 0", {{5, 5, 5, 5}, {9, 9, 9, 9}}},
        {"no line", {}},
    };
    for (const auto& c : cases) {
        TFrames frames;
        KXFields_warp(src.get(), c.lines.data(), c.lines.data(), static_cast<int>(c.lines.size()), 16, frames);
        ASSERT_EQ(frames.size(), 15u) << c.name;
        for (size_t k = 0; k < frames.size(); ++k)
            ASSERT_TRUE(Pixels(frames[k].get()) == want) << c.name << ", frame " << k + 1;
    }
}

TEST(FieldWarp, FrameCountDecidesTheFrames)
{
    auto src = Noise(64, 48, 2);
    const TKXLine from[] = {{10, 10, 10, 40}};
    const TKXLine to[] = {{18, 10, 18, 40}};
    const struct {
        int frameCount;
        size_t added;
    } cases[] = {{INT_MIN, 0}, {-3, 0}, {0, 0}, {1, 0}, {2, 1}, {5, 4}};
    for (const auto& c : cases) {
        TFrames frames;
        frames.push_back(std::make_unique<TKXBitmap>(3, 3, kx8g));  // kept, first
        TKXBitmap* first = frames[0].get();
        KXFields_warp(src.get(), from, to, 1, c.frameCount, frames);
        ASSERT_EQ(frames.size(), 1 + c.added) << c.frameCount;
        EXPECT_EQ(frames[0].get(), first);
        EXPECT_EQ(first->GetWidth(), 3);
    }
}

// A line moved 8 pixels to the right shifts the picture by t x 8, rounded, with the left
// edge repeated.
TEST(FieldWarp, TranslatedLineShiftsTheImage)
{
    auto src = Noise(64, 48, 3);
    const TKXLine from[] = {{10, 10, 10, 40}};
    const TKXLine to[] = {{18, 10, 18, 40}};
    const struct {
        int frameCount;
        int shiftPerFrame;
    } cases[] = {{4, 2}, {2, 4}, {8, 1}};
    for (const auto& c : cases) {
        TFrames frames;
        KXFields_warp(src.get(), from, to, 1, c.frameCount, frames);
        ASSERT_EQ(frames.size(), size_t(c.frameCount - 1));
        for (int k = 1; k < c.frameCount; ++k) {
            TKXBitmap* f = frames[k - 1].get();
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 64; ++x)
                    ASSERT_EQ(f->GetPixels_kx24RGB(x, y),
                              src->GetPixels_kx24RGB(std::max(x - c.shiftPerFrame * k, 0), y))
                        << "FrameCount " << c.frameCount << ", frame " << k << " at " << x << "," << y;
        }
    }
}

TEST(FieldWarp, FramesHaveSourceSizeAndFormatAndNoAlpha)
{
    auto src = Noise(33, 17, 4);
    src->GetAlphaChannel()->SetAlpha(3, 3, 7);
    ASSERT_TRUE(src->GetHasAlphaChannel());
    const TKXLine from[] = {{1, 1, 30, 15}, {0, 16, 32, 0}};
    const TKXLine to[] = {{4, 2, 28, 12}, {2, 15, 30, 3}};
    TFrames frames;
    KXFields_warp(src.get(), from, to, 2, 3, frames);
    ASSERT_EQ(frames.size(), 2u);
    for (const auto& f : frames) {
        EXPECT_EQ(f->GetWidth(), 33);
        EXPECT_EQ(f->GetHeight(), 17);
        EXPECT_EQ(f->GetPixelFormat(), kx24RGB);
        EXPECT_FALSE(f->GetHasAlphaChannel());
    }
    EXPECT_TRUE(src->GetHasAlphaChannel());
}

TEST(FieldWarp, OtherSourcesGiveNoFrame)
{
    const TKXLine from[] = {{1, 1, 10, 10}};
    const TKXLine to[] = {{2, 1, 10, 12}};
    const struct {
        const char* name;
        std::unique_ptr<TKXBitmap> src;
    } cases[] = {
        {"kx8g", Noise(16, 16, 5, kx8g)},
        {"kx8p", Noise(16, 16, 5, kx8p)},
        {"kx1g", Noise(16, 16, 5, kx1g)},
        {"kx48RGB", Noise(16, 16, 5, kx48RGB)},
        {"kxCIELab", Noise(16, 16, 5, kxCIELab)},
        {"empty", std::make_unique<TKXBitmap>()},
        {"no rows", std::make_unique<TKXBitmap>(16, 0, kx24RGB)},
        {"none", nullptr},
    };
    for (const auto& c : cases) {
        TFrames frames;
        KXFields_warp(c.src.get(), from, to, 1, 4, frames);
        EXPECT_TRUE(frames.empty()) << c.name;
    }
}

// The warp moves pixels: frames of a non-trivial pair differ from Source and from each
// other (guards against a transcription that does nothing).
TEST(FieldWarp, AwkwardPairsMovePixels)
{
    auto src = Noise(161, 97, 6);
    const TPairs p = AwkwardPairs(161, 97);
    TFrames frames;
    KXFields_warp(src.get(), p.From.data(), p.To.data(), 20, 4, frames);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_FALSE(Pixels(frames[0].get()) == Pixels(src.get()));
    EXPECT_FALSE(Pixels(frames[0].get()) == Pixels(frames[1].get()));
}

TEST(FieldWarp, FileKeptImages)
{
    auto mem = Noise(97, 61, 8);
    const TPairs p = RandomPairs(5, 97, 61, 21);
    TFrames want;
    kxwarpref::KXFields_warp_reference(mem.get(), p.From.data(), p.To.data(), 5, 6, want);

    MinFileSizeScope scope(1);
    TKXBitmap src;
    src.Allocate(97, 61, kx24RGB);
    ASSERT_EQ(src.GetLocation(), kxFile);
    for (int y = 0; y < 61; ++y)
        std::memcpy(src.GetScanLine(y), mem->GetScanLine(y), 97 * 3);
    // A row held by the caller through GetRow stays valid and unchanged.
    uint8_t* held = src.GetRow(30);
    const std::string heldBefore(reinterpret_cast<char*>(held), 97 * 3);
    TFrames got;
    KXFields_warp(&src, p.From.data(), p.To.data(), 5, 6, got, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(held), 97 * 3), heldBefore);
    src.FreeRow(0);
    ASSERT_EQ(got.size(), 5u);
    for (const auto& f : got)
        EXPECT_EQ(f->GetLocation(), kxFile);
    ExpectSameFrames(got, want, "file-kept");
    EXPECT_TRUE(Pixels(&src) == Pixels(mem.get()));
}

// An independent float64 transcription in NumPy; pixels whose mapped coordinate sits
// within 1e-9 of a rounding boundary may take either neighbour and are listed.
TEST(FieldWarpInterop, AgreesWithNumPy)
{
    constexpr int W = 97, H = 61, F = 8;
    auto src = Noise(W, H, 9);
    TPairs p = RandomPairs(5, W, H, 31);
    p.From[4] = {20, 30, 70, 30};  // a horizontal line that moves to a slant
    p.To[4] = {25, 20, 65, 45};
    TFrames frames;
    KXFields_warp(src.get(), p.From.data(), p.To.data(), 5, F, frames);
    ASSERT_EQ(frames.size(), size_t(F - 1));

    kxtest::TempDir dir;
    kxtest::WriteFileBytes(dir.file("src.raw"), Pixels(src.get()));
    std::ostringstream lines;
    for (int i = 0; i < 5; ++i)
        lines << p.From[i].sx << ' ' << p.From[i].sy << ' ' << p.From[i].ex << ' ' << p.From[i].ey << ' '
              << p.To[i].sx << ' ' << p.To[i].sy << ' ' << p.To[i].ex << ' ' << p.To[i].ey << '\n';
    kxtest::WriteFileBytes(dir.file("lines.txt"), lines.str());
    for (int k = 1; k < F; ++k)
        kxtest::WriteFileBytes(dir.file("frame_" + std::to_string(k) + ".raw"), Pixels(frames[k - 1].get()));

    // The script sits beside this file; a relative name is relative to the build folder,
    // the parent of the test binary's folder.
    namespace fs = std::filesystem;
    fs::path script = fs::path(__FILE__).parent_path() / "field_warp_check.py";
    if (script.is_relative())
        script = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / script;
    ASSERT_TRUE(fs::exists(script)) << script;

    std::string out;
    const int rc = kxtest::RunCommand(std::string(kxtest::kPython) + " " + script.string() + " " + dir.path() +
                                          " " + std::to_string(W) + " " + std::to_string(H) + " " +
                                          std::to_string(F) + " 2>&1",
                                      &out);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("checked 7 frames"), std::string::npos) << out;
    std::printf("%s", out.c_str());
}

TEST(FieldWarp, AllocationFailureLeavesTheFramesBefore)
{
    auto src = Noise(40, 30, 10);
    const TKXLine lines[] = {{1, 1, 30, 20}};
    TFrames frames;
    frames.push_back(std::make_unique<TKXBitmap>(2, 2, kx24RGB));
    const int64_t old = kxgMaxImageBytes;
    kxgMaxImageBytes = 1000;
    EXPECT_THROW(KXFields_warp(src.get(), lines, lines, 1, 5, frames, 4), EOutOfMemory);
    kxgMaxImageBytes = old;
    EXPECT_EQ(frames.size(), 1u);
}

#if !defined(__SANITIZE_ADDRESS__)
namespace {

// Warps until the address space runs out: the exception reaches the caller and every
// frame appended before is complete.
[[noreturn]] void WarpUntilOutOfMemory()
{
    auto src = Noise(1000, 1000, 12);
    const TKXLine lines[] = {{100, 100, 900, 800}};
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(f);
    }
    const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(200) << 20);
    const rlimit r{limit, limit};
    if (pages == 0 || setrlimit(RLIMIT_AS, &r) != 0) {
        std::fprintf(stderr, "no limit\n");
        std::_Exit(3);
    }
    TFrames frames;
    try {
        KXFields_warp(src.get(), lines, lines, 1, INT_MAX, frames, 1);
    } catch (const std::exception& e) {
        // Row by row: nothing may be allocated here.
        for (const auto& f : frames)
            for (int y = 0; y < 1000; ++y)
                if (std::memcmp(f->GetScanLine(y), src->GetScanLine(y), 3000) != 0) {
                    std::fprintf(stderr, "incomplete frame\n");
                    std::_Exit(2);
                }
        std::fprintf(stderr, "%zu complete frames, then: %s\n", frames.size(), e.what());
        std::_Exit(frames.size() >= 10 ? 0 : 4);
    }
    std::_Exit(1);
}

}  // namespace

TEST(FieldWarpDeathTest, RunningOutOfMemoryKeepsCompleteFrames)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(WarpUntilOutOfMemory(), ::testing::ExitedWithCode(0), "complete frames, then");
}
#endif
