// Compression streams given cut, damaged and crafted data: they raise or stop, never
// crash, hang or hand out more than the data hold.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codec_support.h"
#include "codecs/zstreams.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

using namespace kxcodectest;

namespace {

// Reads the whole section through a decompression stream; false when it raised.
bool InflateAll(const std::string& packed, std::string& out)
{
    TMemoryStream src;
    SetBytes(src, packed);
    out.clear();
    try {
        TZDecompressionStream z(&src);
        char buf[4096];
        for (;;) {
            const int64_t n = z.Read(buf, sizeof(buf));
            if (n <= 0)
                break;
            out.append(buf, static_cast<size_t>(n));
        }
    } catch (const EZDecompressionError&) {
        return false;
    }
    return true;
}

}  // namespace

TEST(HostileZStreams, EveryTruncation)
{
    const std::string data = Pattern(3000, 21);
    const std::string packed = Kxzlib::ZCompressStr(data);
    for (size_t cut = 0; cut < packed.size(); ++cut) {
        const std::string part = packed.substr(0, cut);
        std::string out;
        InflateAll(part, out);
        // What comes out is a prefix of the data, never more.
        ASSERT_LE(out.size(), data.size()) << cut;
        EXPECT_EQ(out, data.substr(0, out.size())) << cut;
        EXPECT_THROW(Kxzlib::ZDecompressStr(part), EZDecompressionError) << cut;
        TMemoryStream in, sink;
        SetBytes(in, part);
        EXPECT_THROW(Kxzlib::ZDecompressStream(&in, &sink), EZDecompressionError) << cut;
    }
}

TEST(HostileZStreams, SeededByteFlips)
{
    const std::string data = Pattern(5000, 23);
    const std::string packed = Kxzlib::ZCompressStr(data);
    std::mt19937 rng(4242);
    int raised = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string bad = packed;
        const int flips = 1 + int(rng() % 3);
        for (int f = 0; f < flips; ++f)
            bad[rng() % bad.size()] ^= static_cast<char>(1 + rng() % 255);
        std::string out;
        if (!InflateAll(bad, out))
            ++raised;
        try {
            std::vector<uint8_t> buf;
            int64_t n = 0;
            Kxzlib::ZDecompress(bad.data(), static_cast<int64_t>(bad.size()), buf, n, 0, 1 << 20);
        } catch (const EZDecompressionError&) {
        }
    }
    EXPECT_GT(raised, 2500);
}

TEST(HostileZStreams, PresetDictionaryRaisesInsteadOfSpinning)
{
    // A zlib header with FDICT set, a dictionary id, then data.
    std::string packed = Kxzlib::ZCompressStr(Pattern(100));
    std::string dict = std::string("\x78\xBB", 2) + std::string("\x01\x02\x03\x04", 4) + packed.substr(2);
    ASSERT_EQ(((0x78 << 8) | 0xBB) % 31, 0);
    std::string out;
    EXPECT_FALSE(InflateAll(dict, out));
    try {
        Kxzlib::ZDecompressStr(dict);
        ADD_FAILURE() << "nothing raised";
    } catch (const EZDecompressionError& e) {
        EXPECT_STREQ(e.what(), "need dictionary");
    }
    TMemoryStream in, sink;
    SetBytes(in, dict);
    EXPECT_THROW(Kxzlib::ZDecompressStream(&in, &sink), EZDecompressionError);
}

TEST(HostileZStreams, BombsAndJunk)
{
    // 64 MiB of zeros in about 64 KiB: the bound stops it before it is held.
    const std::string bomb = Kxzlib::ZCompressStr(std::string(64 << 20, '\0'));
    std::vector<uint8_t> out;
    int64_t n = 0;
    EXPECT_THROW(Kxzlib::ZDecompress(bomb.data(), static_cast<int64_t>(bomb.size()), out, n, 0, 1 << 20),
                 EZDecompressionError);
    // A huge estimate is cut to the bound, not allocated.
    EXPECT_THROW(Kxzlib::ZDecompress(bomb.data(), static_cast<int64_t>(bomb.size()), out, n, int64_t(1) << 50,
                                     1 << 20),
                 EZDecompressionError);
    // Junk, empty input and junk after a valid section.
    for (const std::string& junk : {std::string(), std::string("\0", 1), std::string(1000, '\xFF')}) {
        std::string o;
        InflateAll(junk, o);
        EXPECT_TRUE(o.empty()) << junk.size();
        EXPECT_THROW(Kxzlib::ZDecompressStr(junk), EZDecompressionError);
    }
    TMemoryStream in, sink;
    SetBytes(in, Kxzlib::ZCompressStr("abc") + std::string(100000, '\x55'));
    EXPECT_EQ(Kxzlib::ZDecompressStream(&in, &sink), Z_STREAM_END);
    EXPECT_EQ(StreamBytes(sink), "abc");
}
