// The core unit's helpers: safe writes, 64-bit halves, number texts, folders, windows,
// system memory, GUIDs, parameter-file texts, grey palettes and the callback sort.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/coreutils.h"
#include "core/sysutils.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "platform/system.h"
#include "test_support.h"

using namespace Kxcoreutils;

namespace {

// Sets a process locale for the scope; restores the previous one after.
class ScopedLocale {
public:
    explicit ScopedLocale(const char* Name)
    {
        FOld = std::setlocale(LC_ALL, nullptr);
        FOk = std::setlocale(LC_ALL, Name) != nullptr;
    }
    ~ScopedLocale() { std::setlocale(LC_ALL, FOld.c_str()); }
    bool ok() const { return FOk; }

private:
    std::string FOld;
    bool FOk = false;
};

bool HasCommaDecimal(const char* Name)
{
    ScopedLocale probe(Name);
    return probe.ok() && std::localeconv()->decimal_point[0] == ',';
}

// A locale whose decimal separator is a comma: an installed one, else one compiled into a
// private folder when the locale compiler and its sources are there.
const char* CommaLocale()
{
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "it_IT.UTF-8", "nl_NL.UTF-8"})
        if (HasCommaDecimal(name))
            return name;
    static kxtest::TempDir dir;
    kxtest::RunCommand("localedef -i de_DE -f UTF-8 " + dir.path() + "de_DE.UTF-8 >/dev/null 2>&1");
    setenv("LOCPATH", dir.path().c_str(), 1);
    return HasCommaDecimal("de_DE.UTF-8") ? "de_DE.UTF-8" : nullptr;
}

}  // namespace

TEST(KxSafeStreamWrite, ShortWriteSetsAbortingAndNeverClearsIt)
{
    const char data[4096] = {1, 2, 3};
    {
        TFileStream full("/dev/full", fmOpenWrite);
        std::atomic<bool> aborting{false};
        SafeStreamWrite(&full, aborting, data, sizeof data);
        EXPECT_TRUE(aborting.load());
    }
    kxtest::TempDir dir;
    TFileStream file(dir.file("ok.bin"), fmCreate);
    std::atomic<bool> aborting{false};
    SafeStreamWrite(&file, aborting, data, sizeof data);
    EXPECT_FALSE(aborting.load());
    EXPECT_EQ(file.GetSize(), int64_t(sizeof data));
    // A complete write after an earlier failure leaves the flag set.
    aborting = true;
    SafeStreamWrite(&file, aborting, data, 16);
    EXPECT_TRUE(aborting.load());
}

TEST(KxArith64, AddGreaterMul)
{
    struct AddCase {
        uint32_t alo, ahi, blo, bhi, rlo, rhi;
        bool carry;
    };
    const AddCase adds[] = {
        {0xFFFFFFFFu, 0xFFFFFFFFu, 1, 0, 0, 0, true},
        {0xFFFFFFFFu, 0, 1, 0, 0, 1, false},   // carry from the low into the high word
        {1, 2, 3, 4, 4, 6, false},
        {0, 0x80000000u, 0, 0x80000000u, 0, 0, true},
        {0x00FF00FFu, 0, 0x00010001u, 0, 0x01000100u, 0, false},  // carries between bytes
    };
    for (const AddCase& c : adds) {
        uint32_t lo = 7, hi = 7;
        EXPECT_EQ(KXAdd64(c.alo, c.ahi, c.blo, c.bhi, lo, hi), c.carry);
        EXPECT_EQ(lo, c.rlo);
        EXPECT_EQ(hi, c.rhi);
    }

    struct GreaterCase {
        uint32_t alo, ahi, blo, bhi;
        bool greater;
    };
    const GreaterCase greaters[] = {
        {5, 5, 5, 5, false},
        {6, 5, 5, 5, true},
        {0, 6, 0xFFFFFFFFu, 5, true},       // high words decide first
        {0xFFFFFFFFu, 5, 0, 6, false},
        {0x80000000u, 0, 0x7FFFFFFFu, 0, true},  // unsigned, not signed
        {0, 0x80000000u, 0, 0x7FFFFFFFu, true},
    };
    for (const GreaterCase& c : greaters)
        EXPECT_EQ(KXGreater64(c.alo, c.ahi, c.blo, c.bhi), c.greater) << c.alo << " " << c.ahi;

    uint32_t lo, hi;
    KXMul64(0xFFFFFFFFu, 0xFFFFFFFFu, lo, hi);
    EXPECT_EQ(lo, 1u);
    EXPECT_EQ(hi, 0xFFFFFFFEu);
    KXMul64(0x10000u, 0x10000u, lo, hi);
    EXPECT_EQ(lo, 0u);
    EXPECT_EQ(hi, 1u);
}

TEST(KxSystem, VersionAnswersAsNewestNtLine)
{
    EXPECT_TRUE(KXIs_Win2000_ME_XP());
    EXPECT_FALSE(KXIs_XP());
    EXPECT_FALSE(KXIs_98());
    EXPECT_FALSE(KXIsRemoteSession());
#if defined(__x86_64__)
    EXPECT_TRUE(KXMMXSupported());
#endif
}

TEST(KxStrToFloatDef, TextsAndDefault)
{
    const long double def = -99;
    struct Case {
        const char* text;
        long double expected;
    };
    const Case cases[] = {
        {"1.5", 1.5L},
        {"1,5", 1.5L},
        {" 2.25 ", 2.25L},
        {"-3", -3},
        {"+4e2", 400},
        {"1E-3", 0.001L},
        {".5", 0.5L},
        {"5.", 5},
        {"1,5.3", def},    // both separators: neither swap parses
        {"1,000,000", def},
        {"", def},
        {"abc", def},
        {"1.5x", def},
        {"0x10", def},
        {"inf", def},
        {"-Infinity", def},
        {"NaN", def},
        {"1e", def},
        {"1e99999", def},
        {"-", def},
        {"1 5", def},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KXStrToFloatDef(c.text, def), c.expected) << '"' << c.text << '"';
}

TEST(KxStrToFloatDef, IndependentOfProcessLocale)
{
    const char* comma = CommaLocale();
    if (!comma)
        GTEST_SKIP() << "no locale with a decimal comma installed";
    ScopedLocale scope(comma);
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5");  // the C library now writes a decimal comma
    EXPECT_EQ(KXStrToFloatDef("1,5", 0), 1.5L);
    EXPECT_EQ(KXStrToFloatDef("-2.25e1", 0), -22.5L);
    EXPECT_EQ(KXStrToFloatDef("1.5", 0), 1.5L);
    EXPECT_EQ(KXFloatToStr(1.5L), "1.5");
}

TEST(KxFloatToStr, GeneralFormatWithPoint)
{
    struct Case {
        long double value;
        const char* text;
    };
    const Case cases[] = {
        {1.5L, "1.5"},
        {100, "100"},
        {0.1, "0.1"},  // the double nearest 0.1 prints short at 15 digits
        {1e20L, "1E20"},
        {-2.5L, "-2.5"},
        {0, "0"},
        {123456789012345.0L, "123456789012345"},
        {1e15L, "1E15"},
        {1234567890123456789.0L, "1.23456789012346E18"},
        {0.0001L, "0.0001"},
        {0.00001L, "1E-5"},
        {1.5e-7L, "1.5E-7"},
        {1.0L / 3, "0.333333333333333"},
        {2.0L / 3, "0.666666666666667"},
        {0.3L, "0.3"},
        {std::numeric_limits<long double>::infinity(), "INF"},
        {-std::numeric_limits<long double>::infinity(), "-INF"},
        {std::numeric_limits<long double>::quiet_NaN(), "NAN"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KXFloatToStr(c.value), c.text) << static_cast<double>(c.value);
    // Texts written by one come back through the other.
    for (long double v : {1.5L, 0.1L, 1e20L, -123.456L, 1.5e-7L})
        EXPECT_NEAR(static_cast<double>(KXStrToFloatDef(KXFloatToStr(v), 0)), static_cast<double>(v),
                    std::fabs(static_cast<double>(v)) * 1e-14);
}

TEST(KxForceDirectories, CreatesNestedFolders)
{
    kxtest::TempDir tmp;
    const std::string base = tmp.path();  // ends with "/"
    for (const std::string tail : {"a/b/c", "x/y/z/"}) {
        const std::string dir = base + tail;
        KXForceDirectories(dir);
        EXPECT_TRUE(KXDirectoryExists(dir)) << dir;
        const std::string first = base + tail.substr(0, 1);
        EXPECT_TRUE(KXDirectoryExists(first)) << first;
        // Calling again on an existing folder is harmless.
        EXPECT_NO_THROW(KXForceDirectories(dir));
    }
    EXPECT_NO_THROW(KXForceDirectories("/"));
}

TEST(KxForceDirectories, EmptyRaisesAndRelativeNameIsCreated)
{
    try {
        KXForceDirectories("");
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Cannot Create Directory");
    }

    kxtest::TempDir tmp;
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(tmp.path().c_str()), 0);
    EXPECT_NO_THROW(KXForceDirectories("plain"));
    EXPECT_NO_THROW(KXForceDirectories("rel/deeper/"));
    const bool plain = KXDirectoryExists(tmp.path() + "plain");
    const bool deeper = KXDirectoryExists(tmp.path() + "rel/deeper");
    ASSERT_EQ(chdir(old), 0);
    EXPECT_TRUE(plain);
    EXPECT_TRUE(deeper);
}

TEST(KxForceDirectories, FailureIsSilent)
{
    kxtest::TempDir tmp;
    kxtest::WriteFileBytes(tmp.file("file"), "x");
    // A file stands where a parent folder should be: nothing is created, nothing raised.
    EXPECT_NO_THROW(KXForceDirectories(tmp.file("file/sub/dir")));
    EXPECT_FALSE(KXDirectoryExists(tmp.file("file/sub")));
    EXPECT_FALSE(KXDirectoryExists(tmp.file("file")));
}

TEST(KxFiles, FileSize)
{
    kxtest::TempDir tmp;
    kxtest::WriteFileBytes(tmp.file("five"), "12345");
    kxtest::WriteFileBytes(tmp.file("empty"), "");
    EXPECT_EQ(_getfilesize(tmp.file("five")), 5);
    EXPECT_EQ(_getfilesize(tmp.file("empty")), 0);
    EXPECT_EQ(_getfilesize(tmp.file("missing")), -1);
    EXPECT_EQ(_getfilesize(tmp.path()), -1);
}

TEST(KxCenterWindow, CentresOrDefersToHook)
{
    ASSERT_EQ(KXDefDialogCenter, nullptr);
    EXPECT_EQ(KXDefMinFileSize, -1);
    QWidget w;
    w.resize(200, 100);
    KXCenterWindow(&w);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect frame = w.frameGeometry();
    EXPECT_EQ(frame.x(), area.x() + (area.width() - frame.width()) / 2);
    EXPECT_EQ(frame.y(), area.y() + (area.height() - frame.height()) / 3);
    EXPECT_EQ(w.width(), 200);
    EXPECT_EQ(w.height(), 100);

    QWidget* seen = nullptr;
    KXDefDialogCenter = [&](QWidget* p) {
        seen = p;
        p->move(7, 9);
    };
    KXCenterWindow(&w);
    KXDefDialogCenter = nullptr;
    EXPECT_EQ(seen, &w);
    EXPECT_EQ(w.pos(), QPoint(7, 9));
    KXCenterWindow(nullptr);  // no window: nothing to do
}

TEST(KxSystemMemory, AllocFreeWithoutSize)
{
    EXPECT_GT(KXGetFreeMemory(), 0);
    for (int64_t size : {int64_t(1), int64_t(4096 - 32), int64_t(4096), int64_t(3) << 20}) {
        void* p = KXSystemAlloc(size);
        ASSERT_NE(p, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
        auto* bytes = static_cast<uint8_t*>(p);
        EXPECT_EQ(bytes[0], 0);
        EXPECT_EQ(bytes[size - 1], 0);
        std::memset(p, 0xAB, static_cast<size_t>(size));
        KXSystemFree(p);
        EXPECT_EQ(p, nullptr);
    }
    EXPECT_EQ(KXSystemAlloc(0), nullptr);
    EXPECT_EQ(KXSystemAlloc(-5), nullptr);
    EXPECT_EQ(KXSystemAlloc(std::numeric_limits<int64_t>::max()), nullptr);
    void* none = nullptr;
    KXSystemFree(none);
    EXPECT_EQ(none, nullptr);
}

TEST(KxFonts, StylesFromLogFont)
{
    EXPECT_EQ(KXExtractStylesFromLogFont(nullptr), 0);
    struct Case {
        int weight;
        uint8_t italic, underline, strike;
        TFontStyles expected;
    };
    const Case cases[] = {
        {400, 0, 0, 0, 0},
        {699, 0, 0, 0, 0},
        {700, 0, 0, 0, fsBold},
        {900, 1, 0, 0, fsBold | fsItalic},
        {400, 0, 255, 0, fsUnderline},
        {400, 0, 0, 1, fsStrikeOut},
        {1000, 2, 3, 4, fsBold | fsItalic | fsUnderline | fsStrikeOut},
    };
    for (const Case& c : cases) {
        TLogFont lf;
        lf.lfWeight = c.weight;
        lf.lfItalic = c.italic;
        lf.lfUnderline = c.underline;
        lf.lfStrikeOut = c.strike;
        EXPECT_EQ(KXExtractStylesFromLogFont(&lf), c.expected) << c.weight;
    }
}

TEST(KxGuid, TextRoundTripAndMalformed)
{
    TGUID g;
    g.D1 = 0x01234567;
    g.D2 = 0x89AB;
    g.D3 = 0xCDEF;
    const uint8_t d4[8] = {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    std::memcpy(g.D4, d4, 8);
    const std::string text = KXConvertGUIDToString(g);
    EXPECT_EQ(text, "{01234567-89ab-cdef-fedc-ba9876543210}");
    TGUID back;
    KXConvertStringToGUID(text, back);
    EXPECT_EQ(back, g);
    KXConvertStringToGUID("{01234567-89AB-CDEF-FEDC-BA9876543210}", back);
    EXPECT_EQ(back, g);

    const char* malformed[] = {
        "",
        "{01234567-89ab-cdef-fedc-ba987654321}",    // one digit short
        "{01234567-89ab-cdef-fedc-ba98765432100}",  // one too many
        "{0123456G-89ab-cdef-fedc-ba9876543210}",
        "{01234567-89ab-cdef-fedc-ba987654321x}",
        "(01234567-89ab-cdef-fedc-ba9876543210)",
        "{01234567+89ab-cdef-fedc-ba9876543210}",
    };
    for (const char* s : malformed) {
        TGUID r = g;
        KXConvertStringToGUID(s, r);
        EXPECT_EQ(r, TGUID()) << s;
    }
}

TEST(KxTexts, RgbBoolAndControlChars)
{
    EXPECT_EQ(KXrgb2str(TRGB{0, 128, 255}), "255,128,0");  // fields b, g, r in memory order
    struct Case {
        const char* text;
        int r, g, b;
    };
    const Case cases[] = {
        {" 10 , 20,30", 10, 20, 30},
        {"1,x,3", 1, 0, 3},
        {"1,2,3,4", 1, 2, 3},
        {"7,8", 7, 8, 0},
        {"", 0, 0, 0},
        {"300,-1,99999999999", 44, 255, 0},  // bytes keep the low bits; overflow is a bad field
        {",,", 0, 0, 0},
        {"+5, 6 ,7 ", 5, 6, 7},
    };
    for (const Case& c : cases) {
        const TRGB v = KXstr2rgb(c.text);
        EXPECT_EQ(v.r, c.r) << c.text;
        EXPECT_EQ(v.g, c.g) << c.text;
        EXPECT_EQ(v.b, c.b) << c.text;
    }
    const TRGB some{3, 2, 1};
    EXPECT_EQ(KXstr2rgb(KXrgb2str(some)), some);

    EXPECT_EQ(KXbool2str(true), "1");
    EXPECT_EQ(KXbool2str(false), "0");
    for (const char* t : {"1", "TRUE", "true", "TrUe", "t", "T"})
        EXPECT_TRUE(KXstr2bool(t)) << t;
    for (const char* t : {"yes", "0", "", " 1", "false", "tru", "2"})
        EXPECT_FALSE(KXstr2bool(t)) << t;

    EXPECT_EQ(KXRemoveCtrlChars(std::string("a\tb\nc\x7f" "d\x1f" "e \xc3\xa9", 12)), "abcde \xc3\xa9");
}

TEST(KxPalette, GrayPaletteOnPlatformBitmap)
{
    TBitmap bmp;
    bmp.SetSize(4, 4);
    bmp.SetPixelFormat(pf8bit);
    ASSERT_EQ(bmp.GetPaletteCount(), 256);
    KXSetGrayPalette(&bmp);
    EXPECT_TRUE(KXIsGrayPalette(&bmp));
    const auto pal = bmp.GetPaletteEntries();
    EXPECT_EQ(pal[200].Red, 200);
    EXPECT_EQ(pal[200].Blue, 200);

    TPaletteEntry off{10, 11, 10, 0};
    bmp.SetPaletteEntries(10, &off, 1);
    EXPECT_FALSE(KXIsGrayPalette(&bmp));

    TBitmap bw;
    bw.SetSize(2, 2);
    bw.SetPixelFormat(pf1bit);
    KXSetGrayPalette(&bw);  // a two-entry table takes the first two entries
    EXPECT_TRUE(KXIsGrayPalette(&bw));
    EXPECT_EQ(bw.GetPaletteEntries()[1].Red, 1);

    TBitmap rgb;
    rgb.SetSize(2, 2);
    rgb.SetPixelFormat(pf24bit);
    EXPECT_TRUE(KXIsGrayPalette(&rgb));  // no table
}

namespace {

std::vector<int> SortWithQuickSort(std::vector<int> v, int* compares = nullptr, int* swaps = nullptr)
{
    int c = 0, s = 0;
    KXQuickSort(
        static_cast<int>(v.size()),
        [&](int i, int j) {
            ++c;
            EXPECT_TRUE(i >= 0 && j >= 0 && i < int(v.size()) && j < int(v.size()));
            return v[i] < v[j] ? -1 : (v[i] > v[j] ? 1 : 0);
        },
        [&](int i, int j) {
            ++s;
            std::swap(v[i], v[j]);
        });
    if (compares)
        *compares = c;
    if (swaps)
        *swaps = s;
    return v;
}

}  // namespace

TEST(KxQuickSort, MatchesStdSortOnAllPermutations)
{
    std::vector<int> p(7);
    std::iota(p.begin(), p.end(), 0);
    int count = 0;
    do {
        ASSERT_EQ(SortWithQuickSort(p), std::vector<int>({0, 1, 2, 3, 4, 5, 6}));
        ++count;
    } while (std::next_permutation(p.begin(), p.end()));
    EXPECT_EQ(count, 5040);
}

TEST(KxQuickSort, MatchesStdSortWithDuplicates)
{
    // Every array of length 0..7 over {0, 1, 2}.
    for (int n = 0; n <= 7; ++n) {
        int total = 1;
        for (int i = 0; i < n; ++i)
            total *= 3;
        for (int code = 0; code < total; ++code) {
            std::vector<int> v(static_cast<size_t>(n));
            for (int i = 0, c = code; i < n; ++i, c /= 3)
                v[static_cast<size_t>(i)] = c % 3;
            std::vector<int> expected = v;
            std::sort(expected.begin(), expected.end());
            ASSERT_EQ(SortWithQuickSort(v), expected) << "n=" << n << " code=" << code;
        }
    }
}

TEST(KxQuickSort, NothingToDoForTinyCounts)
{
    for (int n : {-1, 0, 1}) {
        int compares = -1, swaps = -1;
        KXQuickSort(
            n, [&](int, int) { return ++compares, 0; }, [&](int, int) { ++swaps; });
        EXPECT_EQ(compares, -1) << n;
        EXPECT_EQ(swaps, -1) << n;
    }
}
