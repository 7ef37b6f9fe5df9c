// The GIF LZW decoder given broken, truncated and random code streams: it sets the stream
// back or decodes what it can, and never writes outside the pixel buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "codecs/lzw/giflzw.h"
#include "giflzw_support.h"

using namespace gifltest;

namespace {

struct TResult {
    bool Moved;  // the stream moved: the decoder took the code stream as good
    int64_t Position;
    std::vector<uint8_t> Pixels;
};

// Decodes into a buffer of exactly w x h bytes (heap, so the sanitizer sees any overrun).
TResult DecodeRun(const std::string& Code, int w, int h, bool Interlaced, uint8_t Fill = 0xEE)
{
    TMemoryStream s;
    Load(s, Code);
    const size_t n = w > 0 && h > 0 ? static_cast<size_t>(w) * static_cast<size_t>(h) : 0;
    auto buf = std::make_unique<uint8_t[]>(n ? n : 1);
    std::memset(buf.get(), Fill, n);
    Giflzw::GIFLZWDecompress(&s, h, w, Interlaced, n ? buf.get() : nullptr);
    TResult r;
    r.Position = s.GetPosition();
    r.Moved = r.Position != 0;
    r.Pixels.assign(buf.get(), buf.get() + n);
    return r;
}

std::string Encode(bool Lzw, const std::vector<uint8_t>& Px, int w, int h, bool Interlaced, int Bits)
{
    TMemoryStream s;
    (Lzw ? Giflzw::GIFLZWCompress : Giflzw::GIFNONLZWCompress)(&s, h, w, Interlaced, Px.data(), Bits);
    return StreamBytes(s);
}

}  // namespace

TEST(GifLzwHostile, BadMinimumCodeSizesAreRefused)
{
    TCodeBuilder b;
    b.Code(1, 4);
    b.Code(1, 4);
    const std::string body = b.Finish(3).substr(1);
    for (int m : {9, 12, 255}) {  // indices past a byte: giflib refuses them too
        const TResult r = DecodeRun(std::string(1, static_cast<char>(m)) + body, 4, 1, false);
        EXPECT_FALSE(r.Moved) << m;
        EXPECT_EQ(r.Pixels, std::vector<uint8_t>(4, 0xEE)) << m;
    }
    EXPECT_FALSE(DecodeRun("", 4, 1, false).Moved);  // no byte at all
}

TEST(GifLzwHostile, BrokenCodesSetTheStreamBack)
{
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> codes;  // value, width
        bool good;
    };
    const Case cases[] = {
        {"code above the next free code", {{4, 3}, {1, 3}, {7, 3}}, false},
        {"code equal to the next free code", {{4, 3}, {1, 3}, {6, 3}, {5, 3}}, true},
        {"end right after a clear, data left", {{4, 3}, {5, 3}, {1, 3}, {1, 3}, {1, 3}, {1, 3}}, false},
        {"end right after a clear, nothing left", {{4, 3}, {5, 3}}, true},
        {"clears only", {{4, 3}, {4, 3}, {4, 3}}, true},
        {"first code after a clear beyond the table", {{4, 3}, {7, 3}, {5, 3}}, true},
    };
    for (const Case& c : cases) {
        TCodeBuilder b;
        for (auto [v, w] : c.codes)
            b.Code(v, w);
        const TResult r = DecodeRun(b.Finish(2), 3, 2, false);
        EXPECT_EQ(r.Moved, c.good) << c.what;
    }
    // A first code beyond the table after a clear reads as index 0.
    TCodeBuilder b;
    b.Code(4, 3);
    b.Code(7, 3);
    b.Code(5, 3);
    EXPECT_EQ(DecodeRun(b.Finish(2), 1, 1, false).Pixels, std::vector<uint8_t>{0});
}

TEST(GifLzwHostile, EveryPrefixOfAGoodStream)
{
    const int w = 37, h = 11;
    const auto px = Noise(w, h, 5, 17);
    for (bool lzw : {true, false})
        for (bool inter : {false, true}) {
            const std::string code = Encode(lzw, px, w, h, inter, 5);
            ASSERT_GT(code.size(), 260u);  // more than one sub-block
            for (size_t n = 0; n < code.size(); ++n) {
                const TResult r = DecodeRun(code.substr(0, n), w, h, inter);
                // Moved only when the prefix ends on a sub-block boundary.
                if (r.Moved) {
                    EXPECT_EQ(r.Position, static_cast<int64_t>(n));
                }
            }
            EXPECT_EQ(DecodeRun(code, w, h, inter).Pixels, px);
        }
}

TEST(GifLzwHostile, RandomAndMutatedStreams)
{
    uint32_t s = 12345;
    auto rnd = [&]() {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    };
    const auto px = Noise(64, 16, 8, 3);
    const std::string good = Encode(true, px, 64, 16, false, 8);
    for (int i = 0; i < 3000; ++i) {
        std::string code;
        if (i % 2 == 0) {
            code = good;
            for (int k = 0, flips = 1 + rnd() % 8; k < flips; ++k)
                code[rnd() % code.size()] ^= static_cast<char>(1 << (rnd() % 8));
        } else {
            code += static_cast<char>(2 + rnd() % 7);
            for (int blocks = rnd() % 4; blocks >= 0; --blocks) {
                const int len = 1 + rnd() % 255;
                code += static_cast<char>(len);
                for (int k = 0; k < len; ++k)
                    code += static_cast<char>(rnd());
            }
            if (rnd() % 2)
                code += '\0';
        }
        const int w = static_cast<int>(rnd() % 70), h = static_cast<int>(rnd() % 20);
        DecodeRun(code, w, h, rnd() % 2 == 0);
    }
}

// Strings thousands of pixels long (each code one longer than the last) written across
// the ends of narrow rows and past the last interlace pass.
// Code streams far longer than the decoder reads at a time: cut inside a late sub-block
// (refused), cut right after one (decoded as far as it goes), and an end code followed by
// many more sub-blocks, which are read up to the terminator.
TEST(GifLzwHostile, LongCodeStreamsCutLate)
{
    const int w = 400, h = 300;
    const auto px = Noise(w, h, 8, 21);
    const std::string code = Encode(true, px, w, h, false, 8);
    ASSERT_GT(code.size(), 100000u);
    const TResult whole = DecodeRun(code + "XYZ", w, h, false);
    EXPECT_EQ(whole.Position, static_cast<int64_t>(code.size()));
    EXPECT_EQ(whole.Pixels, px);
    // Sub-block k starts at 1 + 255 k (the encoder writes blocks of 254 bytes).
    const size_t lateBlock = 1 + 255 * 300;
    EXPECT_FALSE(DecodeRun(code.substr(0, lateBlock + 100), w, h, false).Moved);
    const TResult cut = DecodeRun(code.substr(0, lateBlock), w, h, false);
    EXPECT_EQ(cut.Position, static_cast<int64_t>(lateBlock));
    const size_t decoded = static_cast<size_t>(std::mismatch(cut.Pixels.begin(), cut.Pixels.end(), px.begin()).first -
                                               cut.Pixels.begin());
    EXPECT_GT(decoded, size_t(w) * 100);

    const auto small = Noise(5, 3, 8, 2);
    std::string padded = Encode(true, small, 5, 3, false, 8);
    padded.pop_back();  // the terminator
    for (int k = 0; k < 200; ++k)
        padded += '\xff' + std::string(255, static_cast<char>(k));
    padded += '\0';
    const TResult r = DecodeRun(padded + "XYZ", 5, 3, false);
    EXPECT_EQ(r.Position, static_cast<int64_t>(padded.size()));
    EXPECT_EQ(r.Pixels, small);
    EXPECT_FALSE(DecodeRun(padded.substr(0, padded.size() - 300), 5, 3, false).Moved);
}

TEST(GifLzwHostile, LongStringsAcrossRowsAndPasses)
{
    TCodeBuilder b;
    b.Code(256, 9);
    b.Code(7, 9);
    int width = 9, next = 258;
    int64_t total = 1;
    while (next < 4096) {
        b.Code(next, width);  // the code being defined: previous string plus its first pixel
        total += next - 256;
        if (++next >= (1 << width) && width < 12)
            ++width;
    }
    b.Code(257, 12);
    const std::string code = b.Finish(8);
    for (auto [w, h, inter] : {std::tuple{7, 5, false}, std::tuple{3, 2, true}, std::tuple{1, 3, true},
                               std::tuple{4095, 2000, false}, std::tuple{5000, 1, false}}) {
        const TResult r = DecodeRun(code, w, h, inter, 0);
        EXPECT_TRUE(r.Moved);
        const int64_t filled = std::min<int64_t>(total, int64_t(w) * h);
        const size_t sevens = static_cast<size_t>(std::count(r.Pixels.begin(), r.Pixels.end(), 7));
        EXPECT_EQ(static_cast<int64_t>(sevens), filled) << w << "x" << h;
    }
}

TEST(GifLzwHostile, SizesWithoutRoom)
{
    const auto px = Noise(9, 9, 8, 1);
    const std::string code = Encode(true, px, 9, 9, false, 8);
    for (auto [w, h] : {std::pair{0, 9}, std::pair{9, 0}, std::pair{-3, 9}, std::pair{9, -1}}) {
        TMemoryStream s;
        Load(s, code);
        Giflzw::GIFLZWDecompress(&s, h, w, false, nullptr);
        EXPECT_EQ(s.GetPosition(), static_cast<int64_t>(code.size()));
    }
    // A smaller buffer than the stream fills: the rest is dropped.
    EXPECT_EQ(DecodeRun(code, 4, 2, false).Pixels, std::vector<uint8_t>(px.begin(), px.begin() + 8));
    Giflzw::GIFLZWDecompress(nullptr, 1, 1, false, nullptr);
}

// Bit counts outside 2..8 and indices above the code size still give valid streams.
TEST(GifLzwHostile, EncodersClampCodeSizeAndIndices)
{
    auto px = Noise(23, 7, 8, 9);
    for (bool lzw : {true, false})
        for (int bits : {-1, 0, 3, 9, 16, 100}) {
            const std::string code = Encode(lzw, px, 23, 7, false, bits);
            const int m = std::clamp(bits, 2, 8);
            ASSERT_EQ(code[0], static_cast<char>(m));
            const TResult r = DecodeRun(code, 23, 7, false);
            ASSERT_TRUE(r.Moved);
            for (size_t i = 0; i < px.size(); ++i)
                ASSERT_EQ(r.Pixels[i], px[i] & ((1 << m) - 1)) << bits << " " << i;
        }
}

// Pictures that fill the encoder's table many times over, at every code size: noise, and
// mostly pixel 0 (the entry for pixel 0 after prefix 0 is the one whose slot reads as
// free). Both encoders' streams decode to the indices, within the buffers.
TEST(GifLzwHostile, EncodersFillingTablesAgainAndAgain)
{
    const int w = 301, h = 203;
    for (int bits = 1; bits <= 8; ++bits)
        for (int kind = 0; kind < 3; ++kind) {
            std::vector<uint8_t> px = Noise(w, h, bits, static_cast<uint32_t>(bits * 7 + kind));
            if (kind > 0)
                for (size_t i = 0; i < px.size(); ++i)
                    if ((i * 2654435761u >> 7) % (kind == 1 ? 9 : 97) != 0)
                        px[i] = 0;
            for (bool lzw : {true, false})
                for (bool inter : {false, true}) {
                    const TResult r = DecodeRun(Encode(lzw, px, w, h, inter, bits), w, h, inter);
                    ASSERT_TRUE(r.Moved);
                    ASSERT_EQ(r.Pixels, px) << bits << " " << kind << " " << lzw << " " << inter;
                }
        }
}
