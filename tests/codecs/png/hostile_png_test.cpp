// The PNG reader given cut, damaged and crafted files: it flags them and never crashes.
#include <gtest/gtest.h>

#include <zlib.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <string>

#include "codecs/codec_support.h"
#include "codecs/png/png.h"
#include "codecs/zstreams.h"
#include "core/mask.h"
#include "core/bitmap.h"
#include "core/coredefs.h"
#include "platform/stream.h"
#include "test_support.h"

using namespace kxcodectest;

namespace {

std::string BE32(uint32_t v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string Chunk(const std::string& kind, const std::string& data)
{
    const std::string body = kind + data;
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    return BE32(static_cast<uint32_t>(data.size())) + body + BE32(crc);
}

std::string Ihdr(uint32_t w, uint32_t h, int depth, int ctype, int interlace = 0)
{
    return Chunk("IHDR", BE32(w) + BE32(h) + std::string{char(depth), char(ctype), 0, 0, char(interlace)});
}

const std::string kSig("\x89PNG\r\n\x1a\n", 8);

std::string Png(const std::string& ihdr, const std::string& middle, const std::string& raw)
{
    return kSig + ihdr + middle + Chunk("IDAT", Kxzlib::ZCompressStr(raw)) + Chunk("IEND", "");
}

struct TOutcome {
    bool aborted = false;
    bool truncated = false;
    bool empty = true;
};

// Reads the stream into Into (or a bitmap of its own).
TOutcome ReadFrom(TStream& s, bool native = false, TKXBitmap* Into = nullptr)
{
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    Pngfilt::TPNGParams params;
    params.IsNativePixelFormat = native;
    TKXBitmap own;
    TKXBitmap& bmp = Into ? *Into : own;
    Pngfilt::ReadPNGStream(&s, &bmp, params, progress, false);
    TOutcome o;
    o.aborted = aborting;
    o.truncated = params.Truncated;
    o.empty = bmp.IsEmpty();
    return o;
}

TOutcome ReadBytes(const std::string& bytes, bool native = false, TKXBitmap* Into = nullptr)
{
    TMemoryStream m;
    SetBytes(m, bytes);
    return ReadFrom(m, native, Into);
}

struct TMeasuredRead {
    TOutcome Outcome;
    // How far the address space grew at its peak during the read: every block allocated
    // counts in full, written to or not. -1: the child did not report.
    int64_t Allocated = -1;
};

// Reads the bytes, from memory or as a stream that cannot tell its size, in a child
// process: the kernel starts a child's peak size at its size when forked. The same read
// runs here first, so the child's measures the read rather than the first run of its code
// (the allocator's and, under valgrind, the translations' first blocks).
TMeasuredRead ReadMeasured(const std::string& bytes, bool unsized, bool native)
{
    auto read = [&] {
        TMemoryStream m;
        SetBytes(m, bytes);
        kxtest::TPipeStream p(bytes);
        return unsized ? ReadFrom(p, native) : ReadFrom(m, native);
    };
    read();
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const int64_t before = KXStatusBytes("VmSize");
        const TOutcome o = read();
        const int64_t report[] = {KXStatusBytes("VmPeak") - before, o.aborted, o.truncated, o.empty};
        _exit(write(fds[1], report, sizeof report) == ssize_t(sizeof report) ? 0 : 1);
    }
    close(fds[1]);
    int64_t report[4] = {};
    TMeasuredRead r;
    if (pid > 0 && ::read(fds[0], report, sizeof report) == ssize_t(sizeof report)) {
        r.Allocated = report[0];
        r.Outcome = TOutcome{report[1] != 0, report[2] != 0, report[3] != 0};
    }
    close(fds[0]);
    int status = 0;
    if (pid > 0)
        waitpid(pid, &status, 0);
    return r;
}

// What a header refused before its rows are allocated may cost: the libraries' own
// records and a few pieces of data.
constexpr int64_t kNoRows = int64_t(16) << 20;

std::string Valid(bool interlaced, bool alpha)
{
    auto bmp = std::make_unique<TKXBitmap>(23, 17, kx24RGB);
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 23; ++x) {
            bmp->SetPixels_kx24RGB(x, y, TRGB{uint8_t(x * 11), uint8_t(y * 15), uint8_t(x * y)});
            if (alpha)
                bmp->SetAlpha(x, y, x * 10);
        }
    TKXMask mask;
    if (alpha) {
        mask.AllocateBits(23, 17, 8);
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 23; ++x)
                mask.GetScanLine(y)[x] = uint8_t(x * 10);
        mask.SyncFull();
    }
    Pngfilt::TPNGParams params;
    params.Interlaced = interlaced;
    params.TextKeys = {"k"};
    params.TextValues = {"v"};
    TMemoryStream m;
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    Pngfiltw::WritePNGStream(&m, bmp.get(), params, progress, alpha ? &mask : nullptr);
    return StreamBytes(m);
}

}  // namespace

TEST(HostilePng, EveryTruncation)
{
    for (bool interlaced : {false, true}) {
        const std::string file = Valid(interlaced, true);
        ASSERT_FALSE(ReadBytes(file).aborted);
        for (size_t cut = 0; cut < file.size(); ++cut) {
            const TOutcome o = ReadBytes(file.substr(0, cut));
            EXPECT_TRUE(o.aborted || o.truncated) << cut;
        }
    }
}

TEST(HostilePng, SeededByteFlips)
{
    const std::string file = Valid(true, true);
    std::mt19937 rng(777);
    int flagged = 0;
    for (int i = 0; i < 2000; ++i) {
        std::string bad = file;
        bad[8 + rng() % (bad.size() - 8)] ^= static_cast<char>(1 + rng() % 255);
        const TOutcome o = ReadBytes(bad, i % 2 == 0);
        flagged += o.aborted || o.truncated;
    }
    // CRCs catch nearly every flip.
    EXPECT_GT(flagged, 1900);
}

TEST(HostilePng, CraftedFiles)
{
    const std::string row3(1 + 3, '\0');
    struct Case {
        const char* name;
        std::string bytes;
        bool aborted;
    };
    std::string corruptIdat = kSig + Ihdr(1, 1, 8, 2) + Chunk("IDAT", std::string("\x78\x9C\xFF\xFF\xFF\xFF", 6)) +
                              Chunk("IEND", "");
    const Case cases[] = {
        {"60000 x 60000", Png(Ihdr(60000, 60000, 8, 2), "", row3), true},
        {"past the pixel limit", Png(Ihdr(20000, 20000, 8, 6), "", row3), true},
        {"width 2^31-1", Png(Ihdr(0x7FFFFFFF, 1, 8, 0), "", row3), true},
        {"width 0", Png(Ihdr(0, 1, 8, 2), "", row3), true},
        {"bad depth", Png(Ihdr(1, 1, 3, 2), "", row3), true},
        {"bad colour type", Png(Ihdr(1, 1, 8, 5), "", row3), true},
        {"corrupt deflate data", corruptIdat, true},
        {"palette of 300 entries", Png(Ihdr(1, 1, 8, 3), Chunk("PLTE", std::string(900, '\x10')), "\0\x05"), true},
        {"palette length not a multiple of 3", Png(Ihdr(1, 1, 8, 3), Chunk("PLTE", std::string(7, '\x10')), "\0\x05"),
         true},
        {"palette missing", Png(Ihdr(1, 1, 8, 3), "", std::string("\0\x05", 2)), true},
    };
    for (const Case& c : cases) {
        for (bool native : {false, true}) {
            const TOutcome o = ReadBytes(c.bytes, native);
            EXPECT_EQ(o.aborted, c.aborted) << c.name;
        }
    }
    // Indexes past a short palette read without touching memory outside it.
    const std::string pal2 = Png(Ihdr(4, 1, 8, 3), Chunk("PLTE", std::string(6, '\x40')),
                                 std::string("\0\x00\x01\xC8\xFF", 5));
    ReadBytes(pal2, true);
    ReadBytes(pal2, false);
    // Far too much image data (64 MiB of zeros for a 1 x 1 image) is not held anywhere.
    const TOutcome bomb = ReadBytes(Png(Ihdr(1, 1, 8, 2), "", std::string(64 << 20, '\0')));
    EXPECT_FALSE(bomb.empty);
    // Too little image data: the rows stop there.
    const TOutcome shortData = ReadBytes(Png(Ihdr(4, 4, 8, 2), "", std::string(13, '\0')));
    EXPECT_TRUE(shortData.aborted || shortData.truncated);
}

TEST(HostilePng, HeadersTheDataCannotFillAllocateNothing)
{
    // deflate gives at most 1,032 bytes from one: a header naming 32 times more rows than
    // the data left could inflate to is a short file, flagged so, and nothing is allocated
    // for it, by libpng (a row or two of the file's width) or for the picture. A stream that
    // cannot tell its size is judged by the data it delivers.
    const std::string fewRows(3 * (1 + 16384 * 3), '\0');
    // 50 bytes of the data of 4 MiB of zeros.
    const std::string zerosData = Kxzlib::ZCompressStr(std::string(4 << 20, '\0')).substr(0, 50);
    struct Case {
        const char* Name;
        std::string Bytes;
    };
    const Case cases[] = {
        {"16384 x 16384 RGB", Png(Ihdr(16384, 16384, 8, 2), "", fewRows)},
        {"16384 x 16384 RGB interlaced", Png(Ihdr(16384, 16384, 8, 2, 1), "", fewRows)},
        {"16384 x 16384 at 1 bit", Png(Ihdr(16384, 16384, 1, 0), "", fewRows)},
        {"8192 x 8192 RGBA at 16 bits", Png(Ihdr(8192, 8192, 16, 6), "", fewRows)},
        {"16384 x 16384 without image data", kSig + Ihdr(16384, 16384, 8, 2) + Chunk("IEND", "")},
        // Within the pixel limit, but libpng's rows alone were gigabytes.
        {"268435455 x 1 RGBA at 16 bits", Png(Ihdr(268435455, 1, 16, 6), "", std::string(40, '\0'))},
        {"100000000 x 1 RGB", Png(Ihdr(100000000, 1, 8, 2), "", std::string(40, '\0'))},
        {"67108912 x 93, past the pixel limit", Png(Ihdr(67108912, 93, 8, 0), "", fewRows.substr(0, 300))},
        {"4210992 x 40 in 107 bytes", kSig + Ihdr(4210992, 40, 8, 0) + Chunk("IDAT", zerosData) + Chunk("IEND", "")},
    };
    for (const Case& c : cases)
        for (const bool unsized : {false, true})
            for (const bool native : {false, true}) {
                SCOPED_TRACE(std::string(c.Name) + (unsized ? ", size unknown" : "") + (native ? ", native" : ""));
                const TMeasuredRead r = ReadMeasured(c.Bytes, unsized, native);
                EXPECT_TRUE(r.Outcome.truncated || r.Outcome.aborted);
                EXPECT_TRUE(r.Outcome.empty);
                EXPECT_GE(r.Allocated, 0);
                EXPECT_LT(r.Allocated, kNoRows);
            }
    // 2048 rows of zeros squeeze to about 1/1030 of their size, near deflate's densest: read
    // whole. The same data under a header of four times the rows is read as a file cut
    // short; under one of 64 times the rows it could not fill a 32nd of them. The same
    // through a stream that cannot tell its size.
    const std::string zeros(size_t(2048) * (1 + 2048), '\0');
    const std::string wholeFile = Png(Ihdr(2048, 2048, 8, 0), "", zeros);
    const std::string tallerFile = Png(Ihdr(2048, 4 * 2048, 8, 0), "", zeros);
    const std::string tallFile = Png(Ihdr(2048, 64 * 2048, 8, 0), "", zeros);
    for (const bool unsized : {false, true}) {
        SCOPED_TRACE(unsized ? "size unknown" : "in memory");
        auto read = [&](const std::string& file) {
            kxtest::TPipeStream p(file);
            return unsized ? ReadFrom(p, true) : ReadBytes(file, true);
        };
        const TOutcome whole = read(wholeFile);
        EXPECT_FALSE(whole.aborted || whole.truncated);
        EXPECT_FALSE(whole.empty);
        const TOutcome taller = read(tallerFile);
        EXPECT_TRUE(taller.truncated || taller.aborted);
        EXPECT_FALSE(taller.empty);
        const TMeasuredRead tall = ReadMeasured(tallFile, unsized, true);
        EXPECT_TRUE(tall.Outcome.truncated);
        EXPECT_TRUE(tall.Outcome.empty);
        EXPECT_GE(tall.Allocated, 0);
        EXPECT_LT(tall.Allocated, kNoRows);
    }
}

TEST(HostilePng, CutFilesOfPlausibleSizeKeepTheirRows)
{
    // Noise does not compress: a file cut inside its image data keeps the rows libpng
    // inflated from the blocks it read before the end.
    std::string noise;
    uint32_t seed = 5;
    for (int i = 0; i < 128 * (1 + 128 * 3); ++i) {
        seed = seed * 1103515245u + 12345u;
        noise += (i % (1 + 128 * 3)) == 0 ? '\0' : char(seed >> 16);
    }
    const std::string file = Png(Ihdr(128, 128, 8, 2), "", noise);
    const std::string cut = file.substr(0, file.size() / 2);
    TKXBitmap bmp;
    EXPECT_TRUE(ReadBytes(cut, false, &bmp).truncated);
    ASSERT_EQ(bmp.GetWidth(), 128);
    ASSERT_EQ(bmp.GetHeight(), 128);
    // Row 10 as stored (RGB in the file, blue first in the image).
    const uint8_t* row = bmp.GetScanLine(10);
    const size_t at = size_t(10) * (1 + 128 * 3) + 1;
    for (int x = 0; x < 128; x += 7)
        EXPECT_EQ(row[3 * x + 2], uint8_t(noise[at + 3 * x])) << x;
    // A stream that cannot tell its size keeps the same rows.
    kxtest::TPipeStream pipe(cut);
    TKXBitmap fromPipe;
    EXPECT_TRUE(ReadFrom(pipe, false, &fromPipe).truncated);
    ASSERT_EQ(fromPipe.GetWidth(), 128);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(fromPipe.GetScanLine(10)), 128 * 3),
              std::string(reinterpret_cast<char*>(bmp.GetScanLine(10)), 128 * 3));
    // Judging it reads only what a file that passes holds: nothing after its end.
    const std::string after = "the next thing in the stream";
    for (const std::string& f : {file, Valid(false, true), Valid(true, false)}) {
        kxtest::TPipeStream whole(f + after);
        const TOutcome o = ReadFrom(whole, false);
        EXPECT_FALSE(o.truncated || o.aborted);
        std::string rest(after.size() + 1, '\0');
        EXPECT_EQ(std::string(rest.data(), size_t(whole.Read(rest.data(), int64_t(rest.size())))), after);
    }
}
