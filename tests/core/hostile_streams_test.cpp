// Stream helpers fed with lying lengths, counts, sizes and positions: they must raise
// or come up short, never allocate for bytes that do not exist, never overflow.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/streams.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace {

// A stream over a string that records the largest read it was asked for and can lie:
// about its size, about how many bytes a read delivered, or hide size and position
// like a pipe.
class TLyingStream : public TStream {
public:
    explicit TLyingStream(std::string Data) : data(std::move(Data)) {}

    int64_t Read(void* Buffer, int64_t Count) override
    {
        max_request = std::max(max_request, Count);
        if (Count <= 0 || pos < 0 || pos >= static_cast<int64_t>(data.size()))
            return 0;
        const int64_t n = std::min(Count, static_cast<int64_t>(data.size()) - pos);
        std::memcpy(Buffer, data.data() + pos, static_cast<size_t>(n));
        pos += n;
        return n + claim_extra;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override
    {
        if (!seekable)
            return -1;
        pos = Origin == soBeginning ? Offset : Origin == soCurrent ? pos + Offset : GetSize() + Offset;
        return pos;
    }
    int64_t GetSize() override
    {
        return seekable ? static_cast<int64_t>(data.size()) + size_extra : -1;
    }

    std::string data;
    int64_t pos = 0;
    int64_t max_request = 0;
    int64_t claim_extra = 0;
    int64_t size_extra = 0;
    bool seekable = true;
};

std::string Int32LE(int32_t v)
{
    const auto u = static_cast<uint32_t>(v);
    return {char(u), char(u >> 8), char(u >> 16), char(u >> 24)};
}

std::string SerializedList(const std::vector<std::string>& list)
{
    TMemoryStream m;
    Kxcoreutils::SaveStringListToStream(&m, list);
    return std::string(static_cast<const char*>(m.Memory()), static_cast<size_t>(m.GetSize()));
}

}  // namespace

// ---------------------------------------------------------------------------

TEST(HostileBufferedRead, HugeReadAllocatesOnlyTheBytesThatExist)
{
    struct Case {
        int32_t buf_size;
        int64_t start;
        int64_t count;
    } cases[] = {
        {16, 0, INT32_MAX}, {16, 1000, INT32_MAX}, {4096, 0, INT32_MAX}, {16, 0, INT64_MAX}, {16, 1024, INT32_MAX},
    };
    std::string data(1024, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 37);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "buf " << c.buf_size << " start " << c.start << " count " << c.count);
        TLyingStream src(data);
        src.pos = c.start;
        TKXBufferedReadStream s(&src, c.buf_size);
        // The read is told it may fill 2^31 bytes but only 1 KiB exists; the
        // destination is sized for what exists.
        std::vector<char> dst(2048, 0x55);
        const int64_t n = s.Read(dst.data(), c.count);
        EXPECT_EQ(n, 1024 - c.start);
        EXPECT_EQ(std::string(dst.data(), static_cast<size_t>(n)), data.substr(static_cast<size_t>(c.start)));
        EXPECT_EQ(dst[static_cast<size_t>(n)], 0x55);
        EXPECT_LE(s.GetBufSize(), std::max(c.buf_size, 1024));
        EXPECT_LE(src.max_request, std::max(c.buf_size, 1024));
    }
}

TEST(HostileBufferedRead, ExtremeSeeksSaturateAndReadNothing)
{
    const int64_t size = 1024;
    struct Case {
        TSeekOrigin origin;
        int64_t offset;
        int64_t expected;
    } cases[] = {
        {soCurrent, INT64_MAX, INT64_MAX},
        {soCurrent, INT64_MIN, INT64_MIN + 500},
        {soEnd, INT64_MIN, INT64_MAX},
        {soEnd, INT64_MAX, size - INT64_MAX},
        {soBeginning, INT64_MIN, INT64_MIN},
        {soEnd, -1, size + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "origin " << c.origin << " offset " << c.offset);
        TLyingStream src(std::string(size, 'a'));
        TKXBufferedReadStream s(&src, 64);
        s.Seek(500, soBeginning);
        EXPECT_EQ(s.Seek(c.offset, c.origin), c.expected);
        char buf[256];
        EXPECT_EQ(s.Read(buf, 1), 0);
        EXPECT_EQ(s.Read(buf, sizeof buf), 0);
        EXPECT_EQ(s.GetBufSize(), 64);
        // A further relative move from a saturated position must not wrap either.
        s.Seek(c.offset, soCurrent);
    }
}

TEST(HostileBufferedRead, LyingWrappedStreamNeitherOverrunsNorHangs)
{
    struct Case {
        const char* name;
        int64_t claim_extra;
        int64_t size_extra;
    } cases[] = {
        {"reads claim more than asked", 1000, 0},
        {"reads claim a negative count", -2000, 0},
        {"size beyond the data", 0, 4000},
        {"both", 1 << 20, 1 << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TLyingStream src(std::string(1000, 'q'));
        src.claim_extra = c.claim_extra;
        src.size_extra = c.size_extra;
        TKXBufferedReadStream s(&src, 64);
        // Room for everything the stream claims to hold.
        std::vector<char> buf(static_cast<size_t>(1000 + c.size_extra));
        int64_t total = 0;
        for (int i = 0; i < 1000; ++i) {
            const int64_t n = s.Read(buf.data(), i % 2 ? 1 : 300);
            ASSERT_GE(n, 0);
            ASSERT_LE(n, 300);
            if (n == 0)
                break;
            total += n;
        }
        EXPECT_LE(total, s.GetSize());
        // A huge read is still bounded by the claimed size, not by the request.
        s.Seek(0, soBeginning);
        EXPECT_LE(s.Read(buf.data(), INT32_MAX), s.GetSize());
        EXPECT_LE(s.GetBufSize(), std::max<int64_t>(64, s.GetSize()));
    }
}

TEST(HostileNulStream, CountsSaturateInsteadOfWrapping)
{
    TNulStream s;
    s.Write(nullptr, INT64_MAX);
    s.Write(nullptr, INT64_MAX);
    EXPECT_EQ(s.GetSize(), INT64_MAX);
    EXPECT_EQ(s.Seek(INT64_MIN, soEnd), INT64_MAX);
    EXPECT_EQ(s.Seek(INT64_MIN, soBeginning), INT64_MIN);
    EXPECT_EQ(s.Seek(INT64_MIN, soCurrent), INT64_MIN);
    EXPECT_EQ(s.GetSize(), INT64_MAX);
}

// ---------------------------------------------------------------------------

TEST(HostileStrings, BadLengthRaisesAndLeavesTheStringAlone)
{
    struct Case {
        const char* name;
        int32_t length;
        size_t payload;
    } cases[] = {
        {"2^31-1 over 10 bytes", INT32_MAX, 10},
        {"one past the end", 11, 10},
        {"negative", -1, 10},
        {"most negative", INT32_MIN, 10},
        {"length with no bytes", 4, 0},
    };
    for (bool seekable : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (seekable ? "" : ", size unknown"));
            TLyingStream src(Int32LE(c.length) + std::string(c.payload, 'p'));
            src.seekable = seekable;
            std::string s = "keep";
            EXPECT_THROW(Kxcoreutils::LoadStringFromStream(&src, s), EReadError);
            EXPECT_EQ(s, "keep");
            // Without a size the bytes are fetched in bounded pieces, never all at once.
            EXPECT_LE(src.max_request, int64_t(1) << 20);
        }
    }
    // A header cut short is a short read too.
    TLyingStream cut(std::string("\1\0", 2));
    std::string s = "keep";
    EXPECT_THROW(Kxcoreutils::LoadStringFromStream(&cut, s), EReadError);
    EXPECT_EQ(s, "keep");
}

TEST(HostileStrings, BadCountRaisesAndLeavesTheListAlone)
{
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"count 2^31-1", Int32LE(INT32_MAX) + Int32LE(0) + Int32LE(0)},
        {"count needs more length fields than fit", Int32LE(3) + Int32LE(0) + Int32LE(0) + "abc"},
        {"negative count", Int32LE(-1)},
        {"count fits but a string runs past the end", Int32LE(2) + Int32LE(1) + "a" + Int32LE(100) + "bcd"},
        {"nested negative length", Int32LE(1) + Int32LE(-5) + "abcd"},
    };
    for (bool seekable : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (seekable ? "" : ", size unknown"));
            TLyingStream src(c.bytes);
            src.seekable = seekable;
            std::vector<std::string> list = {"keep", "these"};
            EXPECT_THROW(Kxcoreutils::LoadStringListFromStream(&src, list), EReadError);
            EXPECT_EQ(list, (std::vector<std::string>{"keep", "these"}));
        }
    }
}

TEST(HostileStrings, EveryPrefixOfAListLoadsFullyOrRaisesUnchanged)
{
    const std::vector<std::string> good = {"alpha", "", "\xE2\x9C\x93", std::string(40, 'z'), "end"};
    const std::string bytes = SerializedList(good);
    const std::vector<std::string> before = {"old"};
    for (bool seekable : {true, false}) {
        for (size_t len = 0; len <= bytes.size(); ++len) {
            SCOPED_TRACE(testing::Message() << "prefix " << len << (seekable ? "" : ", size unknown"));
            TLyingStream src(bytes.substr(0, len));
            src.seekable = seekable;
            std::vector<std::string> list = before;
            if (len < bytes.size()) {
                EXPECT_THROW(Kxcoreutils::LoadStringListFromStream(&src, list), EReadError);
                EXPECT_EQ(list, before);
            } else {
                Kxcoreutils::LoadStringListFromStream(&src, list);
                EXPECT_EQ(list, good);
            }
        }
    }
}

TEST(HostileStrings, RandomBytesLoadOrRaiseReadErrorOnly)
{
    std::mt19937 rng(20240611);
    for (int round = 0; round < 3000; ++round) {
        // Small counts and lengths now and then, so some inputs get deep into the list.
        std::string bytes;
        const int fields = static_cast<int>(rng() % 6);
        for (int f = 0; f < fields; ++f) {
            bytes += rng() % 2 ? Int32LE(static_cast<int32_t>(rng() % 8)) : Int32LE(static_cast<int32_t>(rng()));
            bytes += std::string(rng() % 8, static_cast<char>(rng()));
        }
        SCOPED_TRACE(round);
        TLyingStream src(bytes);
        src.seekable = round % 3 != 0;
        // Every other input goes through the read-ahead buffer, as codecs use it.
        TKXBufferedReadStream buffered(&src, 5);
        TStream* s = round % 2 && src.seekable ? static_cast<TStream*>(&buffered) : &src;
        std::vector<std::string> list = {"x"};
        try {
            Kxcoreutils::LoadStringListFromStream(s, list);
        } catch (const EReadError&) {
            EXPECT_EQ(list, std::vector<std::string>{"x"});
        }
    }
}
