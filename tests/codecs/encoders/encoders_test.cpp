#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codecs/encoders.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "tests/codecs/codec_support.h"
#include "test_support.h"

using namespace Kxcoreutils;

namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> v)
{
    return std::vector<uint8_t>(v.begin(), v.end());
}

std::string A85(const std::vector<uint8_t>& in, int64_t* Returned = nullptr, int64_t* Digits = nullptr)
{
    std::string out = "prefix";
    const uint8_t* p = in.data();
    int64_t digits = 7;
    const int64_t n = KXASCII85EncodeBlock(p, static_cast<int64_t>(in.size()), out, digits);
    EXPECT_EQ(p, in.data() + in.size());
    EXPECT_EQ(out.compare(0, 6, "prefix"), 0);
    if (Returned)
        *Returned = n;
    if (Digits)
        *Digits = digits - 7;
    return out.substr(6);
}

std::vector<uint8_t> Rle(const std::vector<uint8_t>& in)
{
    std::vector<uint8_t> out{42};
    const int64_t n = KXPSRunLengthEncode(in.data(), static_cast<int64_t>(in.size()), out);
    EXPECT_EQ(out[0], 42);
    EXPECT_EQ(n, static_cast<int64_t>(out.size()) - 1);
    return std::vector<uint8_t>(out.begin() + 1, out.end());
}

std::vector<uint8_t> Decode85(const std::string& text)
{
    std::vector<uint8_t> out;
    const int64_t n = KXASCII85DecodeBlock(text.data(), static_cast<int64_t>(text.size()), out);
    EXPECT_EQ(n, static_cast<int64_t>(out.size()));
    return out;
}

std::string Base64(const std::string& in, int64_t From = 0, int LineLen = 76)
{
    kxtest::TBytesStream src(in);
    src.SetPosition(From);
    TMemoryStream dst;
    {
        TKXTextWriter text(&dst);
        KXencode64(&src, text, LineLen);
        text.Flush();
    }
    return kxcodectest::StreamBytes(dst);
}

// Random bytes broken by runs of zeros and of one repeated value, so every coder meets
// its special groups (ASCII85 "z", run-length repeats and literals of every length).
std::vector<uint8_t> Mixed(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v;
    while (v.size() < n) {
        const int kind = static_cast<int>(rng() % 3);
        const size_t len = 1 + rng() % 140;
        for (size_t i = 0; i < len && v.size() < n; ++i)
            v.push_back(kind == 0 ? 0 : kind == 1 ? static_cast<uint8_t>(seed) : static_cast<uint8_t>(rng()));
    }
    return v;
}

}  // namespace

TEST(TextEncoders, ASCII85Vectors)
{
    struct Case {
        std::vector<uint8_t> in;
        std::string out;
    } cases[] = {
        {Bytes({0, 0, 0, 0}), "z~>\r\n"},
        {Bytes({0}), "!!~>\r\n"},
        {Bytes({0, 0, 0, 0, 0}), "z!!~>\r\n"},
        {Bytes({}), "~>\r\n"},
        {Bytes({255, 255, 255, 255}), "s8W-!~>\r\n"},
        {Bytes({'M', 'a', 'n', ' '}), "9jqo^~>\r\n"},
        {Bytes({'s', 'u', 'r', 'e', '.'}), "F*2M7/c~>\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(A85(c.in), c.out);
}

TEST(TextEncoders, ASCII85LinesAndCounts)
{
    int64_t returned = 0, digits = 0;
    // 60 non-zero bytes: one line of 75 digits, its break, the end marker.
    std::string out = A85(std::vector<uint8_t>(60, 7), &returned, &digits);
    EXPECT_EQ(returned, 81);
    EXPECT_EQ(digits, 75);
    EXPECT_EQ(out.size(), 81u);
    EXPECT_EQ(out.substr(75), "\r\n~>\r\n");
    // "z" groups count one character on the line: 75 zero groups fill a line.
    out = A85(std::vector<uint8_t>(300, 0), &returned, &digits);
    EXPECT_EQ(out, std::string(75, 'z') + "\r\n~>\r\n");
    EXPECT_EQ(digits, 75);
    // 61 bytes: the 16th group (2 digits) starts the second line.
    out = A85(std::vector<uint8_t>(61, 7), &returned, &digits);
    EXPECT_EQ(digits, 77);
    EXPECT_EQ(returned, 75 + 2 + 2 + 4);
}

TEST(TextEncoders, ASCII85DecoderFollowsTheFilter)
{
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<uint8_t>(i);
    for (size_t n : {1u, 2u, 3u, 4u, 5u, 61u, 256u}) {
        std::vector<uint8_t> in(all.begin(), all.begin() + n);
        EXPECT_EQ(Decode85(A85(in)), in) << n;
    }
    // White space and other characters are skipped; "~" then ">" ends, even apart.
    EXPECT_EQ(Decode85("9j qo\n^ z ~ \r\n> 9jqo^"), Bytes({'M', 'a', 'n', ' ', 0, 0, 0, 0}));
    // Errors stop the data where they are.
    EXPECT_EQ(Decode85("9jqo^!~>"), Bytes({'M', 'a', 'n', ' '}));             // lone final digit
    EXPECT_EQ(Decode85("9jqo^uuuuu9jqo^~>"), Bytes({'M', 'a', 'n', ' '}));    // above 2^32 - 1
    EXPECT_EQ(Decode85("s8W-!~>"), Bytes({255, 255, 255, 255}));               // the largest group
    EXPECT_EQ(Decode85("9jqo^9jz~>"), Bytes({'M', 'a', 'n', ' '}));           // z inside a group
    EXPECT_EQ(Decode85("9jqo^~x9jqo^"), Bytes({'M', 'a', 'n', ' '}));         // ~ without >
    EXPECT_EQ(Decode85("9jqo^F*"), Bytes({'M', 'a', 'n', ' ', 's'}));         // no end marker
    EXPECT_TRUE(Decode85("").empty());
}

TEST(TextEncoders, RunLengthVectors)
{
    struct Case {
        std::vector<uint8_t> in;
        std::vector<uint8_t> out;
    } cases[] = {
        {Bytes({65, 65, 65}), Bytes({254, 65, 128})},
        {Bytes({65, 66, 66, 67}), Bytes({1, 65, 66, 1, 66, 67, 128})},
        {std::vector<uint8_t>(200, 9), Bytes({129, 9, 185, 9, 128})},
        {std::vector<uint8_t>(129, 9), Bytes({129, 9, 0, 9, 128})},
        {Bytes({}), Bytes({128})},
        {Bytes({5}), Bytes({0, 5, 128})},
        {Bytes({5, 5}), Bytes({255, 5, 128})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Rle(c.in), c.out);
    // A literal holds at most 128 bytes.
    std::vector<uint8_t> ramp(300);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<uint8_t>(i);
    const std::vector<uint8_t> out = Rle(ramp);
    ASSERT_EQ(out.size(), 300u + 3 + 1);
    EXPECT_EQ(out[0], 127);
    EXPECT_EQ(out[129], 127);
    EXPECT_EQ(out[258], 43);
    EXPECT_EQ(out.back(), 128);
    // Pairs split between literals: the longest coding, 3 bytes for every 2.
    std::vector<uint8_t> pairs{1};
    for (int i = 2; i < 200; ++i)
        pairs.insert(pairs.end(), 2, static_cast<uint8_t>(i));
    const std::vector<uint8_t> coded = Rle(pairs);
    EXPECT_EQ(coded.size(), pairs.size() + (pairs.size() + 1) / 2 + 1);
    EXPECT_EQ(std::vector<uint8_t>(coded.begin(), coded.begin() + 6), Bytes({1, 1, 2, 1, 2, 3}));
}

TEST(TextEncoders, WriteStrLnAndBase64)
{
    TMemoryStream m;
    KXWriteStrLn(&m, "");
    KXWriteStrLn(&m, "%!PS");
    EXPECT_EQ(kxcodectest::StreamBytes(m), "\r\n%!PS\r\n");
    kxcodectest::TLimitedStream full(3);
    EXPECT_THROW(KXWriteStrLn(&full, "%!PS"), EWriteError);

    EXPECT_EQ(Base64("abc"), "YWJj\r\n");
    EXPECT_EQ(Base64("a"), "YQ==\r\n");
    EXPECT_EQ(Base64("ab"), "YWI=\r\n");
    EXPECT_EQ(Base64(""), "");
    EXPECT_EQ(Base64("xyzabc", 3), "YWJj\r\n");  // from the stream's position
    EXPECT_EQ(Base64("abc", 3), "");
    // 57 bytes fill one line of 76 characters exactly; one more starts a second.
    EXPECT_EQ(Base64(std::string(57, 'a')).size(), 78u);
    EXPECT_EQ(Base64(std::string(58, 'a')).substr(76), "\r\nYQ==\r\n");
    // Line length 10 takes 3 groups (12 characters) a line.
    EXPECT_EQ(Base64(std::string(12, 'a'), 0, 10), "YWFhYWFhYWFh\r\nYWFh\r\n");
}

TEST(TextEncoders, TextWriterErrorsRaise)
{
    kxcodectest::TLimitedStream small(10);
    TKXTextWriter text(&small);
    kxtest::TBytesStream src(std::string(100, 'q'));
    KXencode64(&src, text, 76);
    EXPECT_THROW(text.Flush(), EWriteError);
    // A large text fails at the write that does not fit.
    kxcodectest::TLimitedStream small2(10);
    TKXTextWriter text2(&small2);
    kxtest::TBytesStream big(std::string(100000, 'q'));
    EXPECT_THROW(KXencode64(&big, text2, 76), EWriteError);
}

// Python's base64 module decodes our ASCII85 and checks our base64; Ghostscript's
// RunLengthDecode filter decodes our run-length data. Sizes 1..300.
TEST(TextEncodersInterop, IndependentDecodersReturnTheInput)
{
    kxtest::TempDir dir;
    const int n = 300;
    for (int i = 1; i <= n; ++i) {
        const std::vector<uint8_t> raw = Mixed(static_cast<size_t>(i), static_cast<uint32_t>(i));
        const std::string rawText(raw.begin(), raw.end());
        kxtest::WriteFileBytes(dir.file("raw_" + std::to_string(i) + ".bin"), rawText);
        kxtest::WriteFileBytes(dir.file("a85_" + std::to_string(i) + ".txt"), A85(raw));
        const std::vector<uint8_t> rle = Rle(raw);
        kxtest::WriteFileBytes(dir.file("rle_" + std::to_string(i) + ".bin"), std::string(rle.begin(), rle.end()));
        kxtest::WriteFileBytes(dir.file("b64_" + std::to_string(i) + ".txt"), Base64(rawText));
    }
    std::string out;
    const int rc = kxtest::RunCommand(std::string(kxtest::kPython) + " " +
                                          kxtest::BesideSource(__FILE__, "encoders_tool.py") + " check " +
                                          dir.path() + " " + std::to_string(n),
                                      &out);
    EXPECT_EQ(rc, 0) << out;
}
