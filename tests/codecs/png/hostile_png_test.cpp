// The PNG reader given cut, damaged and crafted files: it flags them and never crashes.
#include <gtest/gtest.h>

#include <zlib.h>

#include <sys/wait.h>
#include <malloc.h>
#include <unistd.h>
#include <valgrind/valgrind.h>

#include <atomic>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codecs/codec_support.h"
#include "codecs/png/png_support.h"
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
    std::string why;
};

// Reads the stream into Into (or a bitmap of its own).
TOutcome ReadFrom(TStream& s, bool native = false, TKXBitmap* Into = nullptr)
{
    std::atomic<bool> aborting{false};
    TOutcome o;
    TProgressRec progress;
    progress.Aborting = &aborting;
    progress.OnRefuse = [&o](const std::string& Why) { o.why = Why; };
    Pngfilt::TPNGParams params;
    params.IsNativePixelFormat = native;
    TKXBitmap own;
    TKXBitmap& bmp = Into ? *Into : own;
    Pngfilt::ReadPNGStream(&s, &bmp, params, progress, false);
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

// Runs Read in a child process, whose peak size the kernel starts at its size when forked:
// how far the address space grew at its peak (every block allocated counts in full, written
// to or not; -1: the child did not report), and the Count numbers Read answered in Results.
// Run the same work here first, so that the child's measures the work rather than the first
// run of its code (the allocator's and, under valgrind, the translations' first blocks).
int64_t PeakInChild(const std::function<std::vector<int64_t>()>& Read, size_t Count, std::vector<int64_t>& Results)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const int64_t before = KXStatusBytes("VmSize");
        std::vector<int64_t> report = Read();
        report.resize(Count);
        report.insert(report.begin(), KXStatusBytes("VmPeak") - before);
        const ssize_t size = ssize_t(report.size() * sizeof(int64_t));
        _exit(write(fds[1], report.data(), size_t(size)) == size ? 0 : 1);
    }
    close(fds[1]);
    std::vector<int64_t> report(Count + 1, -1);
    const ssize_t size = ssize_t(report.size() * sizeof(int64_t));
    const bool reported = pid > 0 && ::read(fds[0], report.data(), size_t(size)) == size;
    close(fds[0]);
    int status = 0;
    if (pid > 0)
        waitpid(pid, &status, 0);
    Results.assign(report.begin() + 1, report.end());
    return reported ? report[0] : -1;
}

struct TMeasuredRead {
    TOutcome Outcome;
    // How far the address space grew at its peak during the read (see PeakInChild).
    int64_t Allocated = -1;
};

// Reads the bytes, from memory or as a stream that cannot tell its size, here and then in a
// child process that measures the read.
TMeasuredRead ReadMeasured(const std::string& bytes, bool unsized, bool native)
{
    auto read = [&] {
        TMemoryStream m;
        SetBytes(m, bytes);
        kxtest::TPipeStream p(bytes);
        return unsized ? ReadFrom(p, native) : ReadFrom(m, native);
    };
    read();
    std::vector<int64_t> o;
    TMeasuredRead r;
    r.Allocated = PeakInChild(
        [&] {
            const TOutcome t = read();
            return std::vector<int64_t>{t.aborted, t.truncated, t.empty};
        },
        3, o);
    if (r.Allocated >= 0) {
        r.Outcome.aborted = o[0] != 0;
        r.Outcome.truncated = o[1] != 0;
        r.Outcome.empty = o[2] != 0;
    }
    return r;
}

// What a header refused before its rows are allocated may cost: the libraries' own
// records and a few pieces of data.
constexpr int64_t kNoRows = int64_t(16) << 20;

}  // namespace

// Every cut is refused as cut short (one inside the signature says nothing). The rows the
// reader tells of each cut are checked with the other readers' (HostileRowsTold).
TEST(HostilePng, EveryTruncation)
{
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "rows in order");
        const std::string file = ValidPng(interlaced, true);
        ASSERT_FALSE(ReadBytes(file).aborted);
        for (size_t cut = 0; cut < file.size(); ++cut) {
            SCOPED_TRACE(cut);
            const TOutcome o = ReadBytes(file.substr(0, cut));
            EXPECT_TRUE(o.aborted);
            EXPECT_EQ(o.why, cut < 8 ? "" : "it is cut short");
        }
    }
}

TEST(HostilePng, SeededByteFlips)
{
    const std::string file = ValidPng(true, true);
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
    for (const std::string& f : {file, ValidPng(false, true), ValidPng(true, false)}) {
        kxtest::TPipeStream whole(f + after);
        const TOutcome o = ReadFrom(whole, false);
        EXPECT_FALSE(o.truncated || o.aborted);
        std::string rest(after.size() + 1, '\0');
        EXPECT_EQ(std::string(rest.data(), size_t(whole.Read(rest.data(), int64_t(rest.size())))), after);
    }
}

namespace {

std::string TextChunk(const std::string& Key, const std::string& Text)
{
    return Chunk("tEXt", Key + '\0' + Text);
}

std::string ZTextChunk(const std::string& Key, const std::string& Data, char Method = 0)
{
    return Chunk("zTXt", Key + '\0' + Method + Data);
}

// An international text: its compression Flag (1: Data is zlib data) and Data, with a
// language tag and an empty translated keyword.
std::string ITextChunk(const std::string& Key, char Flag, const std::string& Data)
{
    return Chunk("iTXt", Key + '\0' + Flag + '\0' + "en" + '\0' + '\0' + Data);
}

// A 5 x 4 RGB picture with Middle before its image data and After behind it.
std::string TextsPicture(const std::string& Middle, const std::string& After = "")
{
    std::string raw;
    for (int y = 0; y < 4; ++y) {
        raw += '\0';
        for (int i = 0; i < 15; ++i)
            raw += char(y * 40 + i * 7);
    }
    return kSig + Ihdr(5, 4, 8, 2) + Middle + Chunk("IDAT", Kxzlib::ZCompressStr(raw)) + After + Chunk("IEND", "");
}

void ExpectTextsPicture(TKXBitmap& Bmp)
{
    ASSERT_EQ(Bmp.GetWidth(), 5);
    ASSERT_EQ(Bmp.GetHeight(), 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)  // blue first in the image
            EXPECT_EQ(Bmp.GetScanLine(y)[3 * x], uint8_t(y * 40 + (3 * x + 2) * 7)) << x << "," << y;
}

struct TTextsRead {
    TOutcome Outcome;
    Pngfilt::TPNGParams Params;
};

TTextsRead ReadTexts(const std::string& Bytes, TKXBitmap& Bmp, bool Preview = false)
{
    TMemoryStream m;
    SetBytes(m, Bytes);
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    TTextsRead r;
    Pngfilt::ReadPNGStream(&m, &Bmp, r.Params, progress, Preview);
    r.Outcome.aborted = aborting;
    r.Outcome.truncated = r.Params.Truncated;
    r.Outcome.empty = Bmp.IsEmpty();
    return r;
}

}  // namespace

TEST(HostilePng, TextChunksAsLibpngJudgesThem)
{
    // Which text chunks are kept, and what of them: a text ends at its first NUL, an
    // international one gives its key alone; damaged ones are dropped, and those after the
    // image data are not reported.
    std::string badCrc = TextChunk("BadCrc", "x");
    badCrc.back() ^= 1;
    const std::string words = Kxzlib::ZCompressStr("compressed words");
    const std::string middle =
        TextChunk("Title", "Hello") + Chunk("tEXt", "Bare") + TextChunk("Nul", std::string("ab\0cd", 5)) +
        TextChunk("Auteur", "Ren\xe9") + badCrc + ZTextChunk("Comment", words) +
        ZTextChunk(std::string(80, 'K'), words) + ZTextChunk("Method1", words, 1) +
        ZTextChunk("Cut", words.substr(0, words.size() - 6)) + ZTextChunk("Trailing", words + "bytes after the data") +
        ZTextChunk("Dict", std::string("\x78\xbb\0\0\0\0", 6)) + ITextChunk("Plain", 0, "Gr\xc3\xbc\xc3\x9f" "e") +
        ITextChunk("Packed", 1, words) + ITextChunk("Flag2", 2, words) + ITextChunk("Damaged", 1, "\x78\x9c\xff\xff");
    const std::string file = TextsPicture(middle, TextChunk("After", "image data"));
    for (const bool preview : {false, true}) {
        TKXBitmap bmp;
        const TTextsRead r = ReadTexts(file, bmp, preview);
        EXPECT_FALSE(r.Outcome.aborted || r.Outcome.truncated);
        EXPECT_EQ(r.Params.TextKeys, (std::vector<std::string>{"Title", "Bare", "Nul", "Auteur", "Comment", "Trailing",
                                                                "Plain", "Packed"}));
        EXPECT_EQ(r.Params.TextValues, (std::vector<std::string>{"Hello", "", "ab", "Ren\xe9", "compressed words",
                                                                  "compressed words", "", ""}));
        if (!preview)
            ExpectTextsPicture(bmp);
    }
}

TEST(HostilePng, TextsPastTheirBudgetAreDroppedAndThePictureLoads)
{
    // Texts longer than kPngTextMax once inflated are dropped, and the next one is read;
    // then come texts of kPngTextMax bytes, about a kilobyte each in the file, more than
    // the budget holds: those past it are dropped, and the picture loads.
    const size_t most = size_t(Pngfilt::kPngTextMax);
    const std::string bomb = ZTextChunk("Bomb", Kxzlib::ZCompressStr(std::string(most, 'b')));
    std::string middle = TextChunk("Title", "kept") +
                         ZTextChunk("Over", Kxzlib::ZCompressStr(std::string(most + 1, 'o'))) +
                         TextChunk("Long", std::string(most + 1, 't')) +
                         ITextChunk("Intl", 1, Kxzlib::ZCompressStr(std::string(most + 1, 'i'))) +
                         TextChunk("Later", "read");
    const int bombs = int(Pngfilt::kPngTextsBudget / Pngfilt::kPngTextMax) + 16;
    for (int i = 0; i < bombs; ++i)
        middle += bomb;
    const std::string file = TextsPicture(middle + TextChunk("Late", "x"));

    // Measured first, in a process of its own: the picture and the texts kept, and nothing
    // else held at the read's peak, neither libpng's copy of a text nor one dropped. Every
    // block of a text's size is a mapping of its own there, so that the allocator has
    // nothing earlier tests freed to reuse for them. Memcheck adds its shadow of the texts
    // and holds what is freed for a while.
    TKXBitmap warm;
    ReadTexts(TextsPicture(TextChunk("Warm", "up") + ZTextChunk("Warm", Kxzlib::ZCompressStr("up"))), warm);
    std::vector<int64_t> child;
    const int64_t allocated = PeakInChild(
        [&] {
            mallopt(M_MMAP_THRESHOLD, 128 * 1024);
            TKXBitmap b;
            const TTextsRead c = ReadTexts(file, b);
            int64_t bytes = 0;
            for (size_t i = 0; i < c.Params.TextKeys.size(); ++i)
                bytes += int64_t(c.Params.TextKeys[i].size() + c.Params.TextValues[i].size());
            return std::vector<int64_t>{bytes};
        },
        1, child);
    EXPECT_GE(allocated, 0);
    EXPECT_LT(allocated, child[0] + child[0] / (RUNNING_ON_VALGRIND ? 1 : 2) + kNoRows);

    TKXBitmap bmp;
    const TTextsRead r = ReadTexts(file, bmp);
    EXPECT_FALSE(r.Outcome.aborted || r.Outcome.truncated);
    ExpectTextsPicture(bmp);
    const std::vector<std::string>& keys = r.Params.TextKeys;
    const std::vector<std::string>& values = r.Params.TextValues;
    ASSERT_EQ(keys.size(), values.size());
    ASSERT_GE(keys.size(), 2u);
    EXPECT_EQ(keys[0] + "=" + values[0], "Title=kept");
    EXPECT_EQ(keys[1] + "=" + values[1], "Later=read");
    int64_t held = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
        held += int64_t(keys[i].size() + values[i].size());
        if (i >= 2) {
            EXPECT_EQ(keys[i], "Bomb") << i;
            EXPECT_EQ(int64_t(values[i].size()), Pngfilt::kPngTextMax) << i;
        }
    }
    EXPECT_EQ(held, child[0]);
    // As many as the budget holds once it has paid for the two texts kept before them and
    // the two too long.
    EXPECT_LE(held, Pngfilt::kPngTextsBudget);
    EXPECT_GE(int64_t(keys.size()) - 2, Pngfilt::kPngTextsBudget / Pngfilt::kPngTextMax - 4);
    EXPECT_LE(r.Params.TextBytesInflated, Pngfilt::kPngTextsBudget);
}
