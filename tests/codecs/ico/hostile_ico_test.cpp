// Icons and cursors that are cut short, flipped or crafted: every read ends with the abort
// flag or a sound image, never outside a buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/ico/ico_support.h"

using namespace kxcodectest;

namespace {

std::string Patch(std::string s, size_t At, uint32_t V)
{
    for (int i = 0; i < 4 && At + i < s.size(); ++i)
        s[At + i] = char((V >> (8 * i)) & 0xFF);
    return s;
}

TEST(IcoHostile, TruncationsAtEveryLength)
{
    TIconEntry a, b;
    b.Bits = 32;
    b.ColorCount = 0;
    b.Width = b.Height = 8;
    const std::string file = MakeIcon({a, b});
    for (size_t n = 0; n < file.size(); ++n) {
        for (int index : {0, 1}) {
            TIconRead r;
            ReadIcon(file.substr(0, n), index, r);
            // The last entry's data run to the end of the file (its transparency rows, the
            // last 32 bytes, are not needed: its alpha bytes say it all).
            if (index == 1 && n + 32 < file.size()) {
                EXPECT_TRUE(r.aborted) << n;
            }
            TIconRead c;
            ReadIcon(file.substr(0, n), index, c, true);
            EXPECT_TRUE(c.aborted) << n;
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
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"count 65535", Patch(file, 4, 0xFFFF)},
        {"offset past the end", Patch(file, 18, 0xFFFFFFF0)},
        {"size huge", Patch(file, 14, 0xFFFFFFFF)},
        {"header width huge", Patch(file, 22 + 4, 0x7FFFFFFF)},
        {"header height negative", Patch(file, 22 + 8, 0x80000000)},
        {"header size huge", Patch(file, 22, 0xFFFFFFF0)},
        {"bit count 16", Patch(file, 22 + 14, 16)},
        {"bit count 0, no colours", Patch(Patch(file, 22 + 14, 0), 8, 0)},
        {"width byte 0, header 100000", Patch(Patch(file, 6, 0), 22 + 4, 100000)},
        {"empty", std::string()},
    };
    for (const Case& c : cases) {
        TIconRead r;
        ReadIcon(c.bytes, 0, r);
        if (!r.aborted) {
            EXPECT_LE(r.bmp.GetWidth(), 2048) << c.name;
        }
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
