// Icons and cursors that are cut short, flipped or crafted: every read ends with the abort
// flag or a sound image, never outside a buffer.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "codecs/codecimage.h"
#include "codecs/ico/ico_support.h"

using namespace kxcodectest;

namespace {

std::string Patch(std::string s, size_t At, uint32_t V)
{
    for (int i = 0; i < 4 && At + i < s.size(); ++i)
        s[At + i] = char((V >> (8 * i)) & 0xFF);
    return s;
}

// The colours of every pixel, row by row.
std::string Colours(TKXBitmap& B)
{
    std::string s;
    for (int y = 0; y < B.GetHeight(); ++y)
        for (int x = 0; x < B.GetWidth(); ++x) {
            const TRGB c = B.GetPixels(x, y);
            s += std::string{char(c.r), char(c.g), char(c.b)};
        }
    return std::to_string(B.GetWidth()) + "x" + std::to_string(B.GetHeight()) + ":" + s;
}

// Each image of an icon file read after its directory (ICOReadEntry), as ICOReadStream
// reads it.
void ExpectReadAlike(const std::string& Bytes, int Index, TIconRead& Alone)
{
    TMemoryStream m;
    SetBytes(m, Bytes);
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    std::vector<Bmpfilt::TICOEntry> entries;
    if (!Bmpfilt::ICOReadDirectory(&m, entries, progress)) {
        EXPECT_TRUE(Alone.aborted);
        return;
    }
    EXPECT_EQ(m.GetPosition(), 0);
    TIconRead r;
    r.params.ICO_IMAGEINDEX = Index;
    progress.OnRefuse = [&r](const std::string& Why) {
        if (r.why.empty())
            r.why = Why;
    };
    Bmpfilt::ICOReadEntry(&m, entries, &r.bmp, r.params, false, progress, r.mask, false);
    EXPECT_EQ(bool(aborting), Alone.aborted);
    EXPECT_EQ(r.why, Alone.why);
    EXPECT_EQ(Colours(r.bmp), Colours(Alone.bmp));
    EXPECT_EQ(bool(r.mask), bool(Alone.mask));
    if (r.mask && Alone.mask)
        for (int y = 0; y < r.mask->GetHeight(); ++y)
            for (int x = 0; x < r.mask->GetWidth(); ++x)
                ASSERT_EQ(r.mask->GetScanLine(y)[x], Alone.mask->GetScanLine(y)[x]);
    for (size_t i = 0; i < r.params.ICO_SIZES.size(); ++i) {
        EXPECT_EQ(r.params.ICO_SIZES[i].ww, Alone.params.ICO_SIZES[i].ww);
        EXPECT_EQ(r.params.ICO_SIZES[i].hh, Alone.params.ICO_SIZES[i].hh);
    }
    EXPECT_EQ(r.params.ICO_BITCOUNT, Alone.params.ICO_BITCOUNT);
    EXPECT_EQ(r.params.BITSPERSAMPLE, Alone.params.BITSPERSAMPLE);
    EXPECT_EQ(r.params.SAMPLESPERPIXEL, Alone.params.SAMPLESPERPIXEL);
}

TEST(IcoHostile, TruncationsAtEveryLength)
{
    TIconEntry a, b;
    b.Bits = 32;
    b.ColorCount = 0;
    b.Width = b.Height = 8;
    const std::string file = MakeIcon({a, b});
    // (The rows each image's reads tell are checked with the other readers', in
    // HostileRowsTold.)
    for (size_t n = 0; n < file.size(); ++n) {
        SCOPED_TRACE(n);
        for (int index : {0, 1}) {
            TIconRead r;
            ReadIcon(file.substr(0, n), index, r);
            // The last entry's data run to the end of the file (its transparency rows, the
            // last 32 bytes, are not needed: its alpha bytes say it all).
            if (index == 1 && n + 32 < file.size()) {
                EXPECT_TRUE(r.aborted);
            }
            // What stops a read is the cut, from the directory's first 4 bytes on.
            if (r.aborted) {
                EXPECT_EQ(r.why, n >= 4 ? Kestrixio::kxCutShort : "");
            }
            ExpectReadAlike(file.substr(0, n), index, r);
            // An icon file is no cursor, whole or cut.
            TIconRead c;
            ReadIcon(file.substr(0, n), index, c, true);
            EXPECT_TRUE(c.aborted);
            EXPECT_EQ(c.why, "");
        }
    }
    TIconRead whole;
    ReadIcon(file, 1, whole);
    EXPECT_FALSE(whole.aborted);

    // A 1-bit image whose table holds a colour beside black reads through the table; a row
    // of 9 pixels ends inside its second byte.
    TIconEntry one;
    one.Bits = 1;
    one.ColorCount = 2;
    one.Width = 9;
    one.Height = 5;
    const std::string bits = MakeIcon({one});
    for (size_t n = 0; n < bits.size(); ++n) {
        TIconRead r;
        ReadIcon(bits.substr(0, n), 0, r);
        EXPECT_TRUE(r.aborted) << n;
    }
    TIconRead two;
    ReadIcon(bits, 0, two);
    ASSERT_FALSE(two.aborted);
    EXPECT_EQ(two.bmp.GetPixels(8, 4), (TRGB{0x30, 0x20, 0x10}));
}

TEST(IcoHostile, FlippedBytesAndCraftedFields)
{
    TIconEntry a;
    a.Bits = 8;
    a.ColorCount = 0;
    const std::string file = MakeIcon({a});
    uint32_t seed = 7;
    for (int round = 0; round < 400; ++round) {
        std::string f = file;
        for (int k = 0; k < 4; ++k) {
            seed = seed * 1103515245u + 12345u;
            const size_t at = (seed >> 8) % 80;  // the directory and the header
            seed = seed * 1103515245u + 12345u;
            f[at] = char(seed >> 16);
        }
        TIconRead r;
        ReadIcon(f, 0, r);
        if (!r.aborted) {
            EXPECT_LE(int64_t(r.bmp.GetWidth()) * r.bmp.GetHeight(), 2048 * 2048);
        }
    }
    // Fields that put the directory or the data past the end read as a cut; a depth of
    // bitmaps not read says so; what else is wrong is not known for a fact.
    struct Case {
        const char* name;
        std::string bytes;
        std::string why;
    };
    const Case cases[] = {
        {"count 65535", Patch(file, 4, 0xFFFF), Kestrixio::kxCutShort},
        {"offset past the end", Patch(file, 18, 0xFFFFFFF0), Kestrixio::kxCutShort},
        {"size huge", Patch(file, 14, 0xFFFFFFFF), ""},
        {"header width huge", Patch(file, 22 + 4, 0x7FFFFFFF), ""},
        {"header height negative", Patch(file, 22 + 8, 0x80000000), ""},
        {"header size huge", Patch(file, 22, 0xFFFFFFF0), ""},
        {"bit count 16", Patch(file, 22 + 14, 16), "its image has 16-bit pixels, which are not read"},
        {"bit count 2", Patch(file, 22 + 14, 2), "its image has 2-bit pixels, which are not read"},
        {"bit count 0, no colours", Patch(Patch(file, 22 + 14, 0), 8, 0), ""},
        {"width byte 0, header 100000", Patch(Patch(file, 6, 0), 22 + 4, 100000), ""},
        {"empty", std::string(), ""},
    };
    for (const Case& c : cases) {
        TIconRead r;
        ReadIcon(c.bytes, 0, r);
        if (!r.aborted) {
            EXPECT_LE(r.bmp.GetWidth(), 2048) << c.name;
        }
        EXPECT_EQ(r.why, c.why) << c.name;
        ExpectReadAlike(c.bytes, 0, r);
        TIconRead p;
        ReadIcon(c.bytes, 0, p, false, true);
        TIconRead k;
        ReadIcon(c.bytes, 0, k, true);
    }
    TIconRead none;
    ReadIcon(std::string(), 0, none);
    EXPECT_TRUE(none.aborted);
}

}  // namespace
