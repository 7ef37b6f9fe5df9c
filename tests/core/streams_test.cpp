// Buffered read/write streams, the memory-block and counting streams, and the
// length-prefixed string form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/streams.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "test_support.h"

namespace {

// Bytes that do not repeat every 256, so an off-by-a-block read shows.
std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + (i >> 8) * 7 + 3) & 0xFF);
    return s;
}

// A stream over a string that counts reads, can hand out short reads, can refuse
// writes past a limit, and can hide its size and position like a pipe.
class TProbeStream : public TStream {
public:
    explicit TProbeStream(std::string Data = {}) : data(std::move(Data)) {}

    int64_t Read(void* Buffer, int64_t Count) override
    {
        ++reads;
        if (Count <= 0 || pos >= static_cast<int64_t>(data.size()))
            return 0;
        const int64_t n = std::min({Count, static_cast<int64_t>(data.size()) - pos, max_chunk});
        std::memcpy(Buffer, data.data() + pos, static_cast<size_t>(n));
        pos += n;
        return n;
    }
    int64_t Write(const void* Buffer, int64_t Count) override
    {
        const int64_t n = std::max<int64_t>(0, std::min(Count, write_limit - static_cast<int64_t>(data.size())));
        data.append(static_cast<const char*>(Buffer), static_cast<size_t>(n));
        pos = static_cast<int64_t>(data.size());
        return n;
    }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override
    {
        if (!seekable)
            return -1;
        pos = Origin == soBeginning ? Offset : Origin == soCurrent ? pos + Offset : static_cast<int64_t>(data.size()) + Offset;
        return pos;
    }
    int64_t GetSize() override { return seekable ? static_cast<int64_t>(data.size()) : -1; }

    std::string data;
    int64_t pos = 0;
    int reads = 0;
    int64_t max_chunk = INT64_MAX;
    int64_t write_limit = INT64_MAX;
    bool seekable = true;
};

std::string ReadAllInChunks(TStream& s, int64_t chunk)
{
    std::string out;
    std::vector<char> buf(static_cast<size_t>(chunk));
    for (;;) {
        const int64_t n = s.Read(buf.data(), chunk);
        EXPECT_GE(n, 0);
        if (n <= 0)
            break;
        out.append(buf.data(), static_cast<size_t>(n));
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------

TEST(BufferedReadStream, DeliversTheWrappedBytesForAnyBufferAndChunkSize)
{
    const std::string data = Pattern(10007);
    struct Case {
        int32_t buf_size;
        int64_t chunk;
        int64_t wrapped_max_chunk;  // short reads from the wrapped stream
    } cases[] = {
        {1, 1, INT64_MAX},    {7, 3, INT64_MAX},   {4096, 1, INT64_MAX}, {4096, 1000, INT64_MAX},
        {0, 1, INT64_MAX},    {-5, 17, INT64_MAX}, {64, 64, INT64_MAX},  {100, 1, 3},
        {4096, 4096, 1000},   {50, 20000, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "buf " << c.buf_size << " chunk " << c.chunk << " wrapped "
                                        << c.wrapped_max_chunk);
        TProbeStream src(data);
        src.max_chunk = c.wrapped_max_chunk;
        TKXBufferedReadStream s(&src, c.buf_size);
        EXPECT_GT(s.GetBufSize(), 0);
        EXPECT_EQ(ReadAllInChunks(s, c.chunk), data);
        EXPECT_EQ(s.GetPosition(), static_cast<int64_t>(data.size()));
        char b;
        EXPECT_EQ(s.Read(&b, 1), 0);
    }
}

TEST(BufferedReadStream, StartsAtTheWrappedStreamsPosition)
{
    const std::string data = Pattern(1000);
    TProbeStream src(data);
    src.Seek(100, soBeginning);
    TKXBufferedReadStream s(&src, 64);
    EXPECT_EQ(s.GetPosition(), 100);
    EXPECT_EQ(s.GetSize(), 1000);
    char b = 0;
    ASSERT_EQ(s.Read(&b, 1), 1);
    EXPECT_EQ(b, data[100]);
}

TEST(BufferedReadStream, ReadLargerThanTheBufferGrowsItAndKeepsTheBytesRight)
{
    const std::string data = Pattern(10000);
    TProbeStream src(data);
    TKXBufferedReadStream s(&src, 16);
    char head[10];
    ASSERT_EQ(s.Read(head, 10), 10);
    std::string big(5000, '\0');
    ASSERT_EQ(s.Read(big.data(), 5000), 5000);
    EXPECT_EQ(s.GetBufSize(), 5000);
    EXPECT_EQ(big, data.substr(10, 5000));
    // Near the end the buffer grows only to what is left, and the read comes up short.
    s.Seek(9000, soBeginning);
    std::string tail(8000, '\0');
    EXPECT_EQ(s.Read(tail.data(), 8000), 1000);
    EXPECT_EQ(s.GetBufSize(), 5000);
    EXPECT_EQ(tail.substr(0, 1000), data.substr(9000));
}

TEST(BufferedReadStream, SeekOriginsAndTheBytesAfterThem)
{
    const std::string data = Pattern(3000);
    const int64_t size = 3000;
    struct Case {
        TSeekOrigin origin;
        int64_t offset;
        int64_t expected;
    } cases[] = {
        {soBeginning, 10, 10},
        {soCurrent, -5, 45},
        {soCurrent, 1000, 1050},
        // From the end this stream counts backwards.
        {soEnd, 0, size},
        {soEnd, 10, size - 10},
        {soEnd, size, 0},
        // Positions keep all 64 bits.
        {soBeginning, int64_t(5) << 32, int64_t(5) << 32},
        {soBeginning, -7, -7},
        {static_cast<TSeekOrigin>(3), 123, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "origin " << c.origin << " offset " << c.offset);
        TProbeStream src(data);
        TKXBufferedReadStream s(&src, 64);
        s.Seek(50, soBeginning);
        EXPECT_EQ(s.Seek(c.offset, c.origin), c.expected);
        EXPECT_EQ(s.GetPosition(), c.expected);
        char b = 0;
        if (c.expected >= 0 && c.expected < size) {
            ASSERT_EQ(s.Read(&b, 1), 1);
            EXPECT_EQ(b, data[static_cast<size_t>(c.expected)]);
        } else {
            EXPECT_EQ(s.Read(&b, 1), 0);
        }
    }
}

TEST(BufferedReadStream, PositionAndSizeQueriesDoNotTouchTheWrappedStream)
{
    TProbeStream src(Pattern(500));
    TKXBufferedReadStream s(&src, 64);
    char b[10];
    s.Read(b, 10);
    const int reads = src.reads;
    EXPECT_EQ(s.GetPosition(), 10);
    EXPECT_EQ(s.GetSize(), 500);
    EXPECT_EQ(s.Seek(10, soBeginning), 10);
    EXPECT_EQ(src.reads, reads);
    // Bytes within the buffer come without another wrapped read.
    s.Read(b, 10);
    EXPECT_EQ(src.reads, reads);
}

TEST(BufferedReadStream, UsesTheSizeTakenAtCreation)
{
    TProbeStream src(Pattern(100));
    TKXBufferedReadStream s(&src, 16);
    src.data += Pattern(50);
    EXPECT_EQ(ReadAllInChunks(s, 7).size(), 100u);
}

TEST(BufferedReadStream, RefusesToWrite)
{
    TProbeStream src(Pattern(10));
    TKXBufferedReadStream s(&src, 16);
    try {
        s.Write("x", 1);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "TKXBufferedReadStream cannot write!");
    }
}

TEST(BufferedReadStream, OverAFileStream)
{
    kxtest::TempDir dir;
    const std::string data = Pattern(200000);
    kxtest::WriteFileBytes(dir.file("a.bin"), data);
    TFileStream f(dir.file("a.bin"), fmOpenRead);
    TKXBufferedReadStream s(&f, 65536);
    std::string out(data.size(), '\0');
    for (size_t i = 0; i < data.size(); ++i)
        ASSERT_EQ(s.Read(&out[i], 1), 1);
    EXPECT_EQ(out, data);
}

// ---------------------------------------------------------------------------

TEST(BufferedWriteStream, SmallWritesWaitForFlushSeekOrDestroy)
{
    enum Trigger { kDestroy, kSeek, kFlush };
    for (Trigger t : {kDestroy, kSeek, kFlush}) {
        SCOPED_TRACE(t);
        TProbeStream dst;
        auto s = std::make_unique<TKXBufferedWriteStream>(&dst, 64);
        EXPECT_EQ(s->Write("0123456789", 10), 10);
        EXPECT_EQ(dst.data, "");
        EXPECT_EQ(s->GetUsed(), 10);
        switch (t) {
        case kDestroy: s.reset(); break;
        case kSeek: EXPECT_EQ(s->Seek(0, soCurrent), 10); break;
        case kFlush: s->FlushData(); break;
        }
        EXPECT_EQ(dst.data, "0123456789");
    }
}

TEST(BufferedWriteStream, PassesBytesOnInWholeBuffers)
{
    const std::string data = Pattern(5000);
    struct Case {
        int32_t buf_size;
        size_t piece;
    } cases[] = {{1, 1}, {8, 3}, {64, 64}, {64, 1000}, {4096, 7}, {0, 13}, {-1, 5000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "buf " << c.buf_size << " piece " << c.piece);
        TProbeStream dst;
        {
            TKXBufferedWriteStream s(&dst, c.buf_size);
            const size_t buf = static_cast<size_t>(s.GetBufSize());
            for (size_t i = 0; i < data.size(); i += c.piece) {
                const size_t n = std::min(c.piece, data.size() - i);
                ASSERT_EQ(s.Write(data.data() + i, static_cast<int64_t>(n)), static_cast<int64_t>(n));
                // Only full buffers have gone out so far.
                EXPECT_EQ(dst.data.size(), (i + n) / buf * buf);
            }
        }
        EXPECT_EQ(dst.data, data);
    }
}

TEST(BufferedWriteStream, ShortFlushShowsInTheReturnedCount)
{
    struct Case {
        int64_t limit;                   // bytes the wrapped stream takes in all
        std::vector<int64_t> writes;     // sizes of successive Write calls
        std::vector<int64_t> returned;   // what each call reports
    } cases[] = {
        // Buffer of 8: the second flush takes 2 of 8.
        {10, {20}, {10}},
        // 5 bytes wait; the next call fills the buffer with 3 of its own and the flush
        // takes 6: one of this call's bytes went out.
        {6, {5, 10}, {5, 1}},
        // The flush loses bytes of an earlier call only: this call reports nothing.
        {3, {5, 10}, {5, 0}},
        // Once bytes are lost the stream accepts nothing more.
        {14, {12, 6, 1}, {12, 2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit);
        TProbeStream dst;
        dst.write_limit = c.limit;
        TKXBufferedWriteStream s(&dst, 8);
        const std::string data = Pattern(100);
        size_t at = 0;
        for (size_t i = 0; i < c.writes.size(); ++i) {
            EXPECT_EQ(s.Write(data.data() + at, c.writes[i]), c.returned[i]) << "write " << i;
            at += static_cast<size_t>(c.writes[i]);
        }
        EXPECT_EQ(dst.data, data.substr(0, dst.data.size()));
    }
}

TEST(BufferedWriteStream, WriteBufferRaisesOnAFullDisk)
{
    TProbeStream dst;
    dst.write_limit = 5;
    TKXBufferedWriteStream s(&dst, 4);
    EXPECT_THROW(s.WriteBuffer(Pattern(12).data(), 12), EWriteError);
}

TEST(BufferedWriteStream, DestructorSwallowsAFailingFlush)
{
    class TThrowingStream : public TProbeStream {
    public:
        int64_t Write(const void*, int64_t) override { throw EWriteError("disk gone"); }
    } dst;
    EXPECT_NO_THROW({
        TKXBufferedWriteStream s(&dst, 64);
        s.Write("abc", 3);
    });
}

TEST(BufferedWriteStream, RefusesToReadAndSeeksTheWrappedStream)
{
    TProbeStream dst;
    TKXBufferedWriteStream s(&dst, 64);
    s.Write("abcdef", 6);
    EXPECT_EQ(s.Seek(0, soEnd), 6);
    EXPECT_EQ(s.Seek(2, soBeginning), 2);
    char b;
    try {
        s.Read(&b, 1);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "TKXBufferedWriteStream cannot read!");
    }
}

// ---------------------------------------------------------------------------

TEST(MemStream, ReadsTheCallersBlockAndRefusesChanges)
{
    std::string block = "hello world";
    TKXMemStream s(block.data(), static_cast<int64_t>(block.size()));
    EXPECT_EQ(s.GetSize(), 11);
    EXPECT_EQ(s.Memory(), block.data());
    char b[5];
    ASSERT_EQ(s.Read(b, 5), 5);
    EXPECT_EQ(std::string(b, 5), "hello");
    EXPECT_EQ(s.Seek(-5, soEnd), 6);
    EXPECT_EQ(s.Read(b, 5), 5);
    EXPECT_EQ(std::string(b, 5), "world");
    EXPECT_EQ(s.Read(b, 5), 0);

    s.Seek(0, soBeginning);
    EXPECT_EQ(s.Write("HELLO", 5), 0);
    EXPECT_THROW(s.WriteBuffer("HELLO", 5), EWriteError);
    s.SetSize(2);
    EXPECT_EQ(s.GetSize(), 11);
    EXPECT_EQ(block, "hello world");
}

TEST(MemStream, NullOrNegativeBlockIsEmpty)
{
    TKXMemStream a(nullptr, 100);
    TKXMemStream b(reinterpret_cast<void*>(&a), -4);
    char c;
    for (TKXMemStream* s : {&a, &b}) {
        EXPECT_EQ(s->GetSize(), 0);
        EXPECT_EQ(s->Read(&c, 1), 0);
    }
}

// ---------------------------------------------------------------------------

TEST(NulStream, CountsPositionAndHighestSize)
{
    enum Op { kWrite, kRead, kSeekBeg, kSeekCur, kSeekEnd, kSeekBad };
    struct Step {
        Op op;
        int64_t n;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int64_t position, size;
    } cases[] = {
        {"rewrite over the start", {{kWrite, 10}, {kSeekBeg, 0}, {kWrite, 4}}, 4, 10},
        {"reads count too", {{kRead, 6}, {kWrite, 3}}, 9, 9},
        {"seek forward raises size", {{kWrite, 2}, {kSeekCur, 8}}, 10, 10},
        {"seek back keeps size", {{kWrite, 10}, {kSeekCur, -7}}, 3, 10},
        {"from the end counts back", {{kWrite, 10}, {kSeekEnd, 3}}, 7, 10},
        {"seek from the end leaves size", {{kWrite, 10}, {kSeekEnd, -5}}, 15, 10},
        {"unknown origin moves nothing", {{kWrite, 10}, {kSeekBad, 3}}, 10, 10},
        {"non-positive counts are no-ops", {{kWrite, 5}, {kWrite, -3}, {kRead, 0}}, 5, 5},
        {"64-bit sizes", {{kSeekBeg, int64_t(3) << 32}, {kWrite, 1}}, (int64_t(3) << 32) + 1, (int64_t(3) << 32) + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TNulStream s;
        for (const Step& st : c.steps) {
            switch (st.op) {
            case kWrite: EXPECT_EQ(s.Write(nullptr, st.n), std::max<int64_t>(st.n, 0)); break;
            case kRead: EXPECT_EQ(s.Read(nullptr, st.n), std::max<int64_t>(st.n, 0)); break;
            case kSeekBeg: s.Seek(st.n, soBeginning); break;
            case kSeekCur: s.Seek(st.n, soCurrent); break;
            case kSeekEnd: s.Seek(st.n, soEnd); break;
            case kSeekBad: s.Seek(st.n, static_cast<TSeekOrigin>(3)); break;
            }
        }
        // Size first: asking for the position seeks from the current one, which may
        // raise the size to a position set from the end.
        EXPECT_EQ(s.GetSize(), c.size);
        EXPECT_EQ(s.GetPosition(), c.position);
    }
}

TEST(NulStream, MeasuresWhatAnEncoderWouldWrite)
{
    TNulStream s;
    Kxcoreutils::SaveStringListToStream(&s, {"ab", "", "cde"});
    EXPECT_EQ(s.GetSize(), 4 + (4 + 2) + 4 + (4 + 3));
}

// ---------------------------------------------------------------------------

TEST(StringStream, LayoutIsLittleEndianLengthThenBytes)
{
    struct Case {
        std::string s;
        std::string header;
    } cases[] = {
        {"", std::string("\0\0\0\0", 4)},
        {"abc", std::string("\3\0\0\0", 4)},
        {std::string(300, 'x'), std::string("\x2C\x01\0\0", 4)},
        {std::string(70000, 'y'), std::string("\x70\x11\x01\0", 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.s.size());
        TMemoryStream m;
        Kxcoreutils::SaveStringToStream(&m, c.s);
        const std::string bytes(static_cast<const char*>(m.Memory()), static_cast<size_t>(m.GetSize()));
        EXPECT_EQ(bytes, c.header + c.s);
    }
}

TEST(StringStream, RoundTripsOverKnownAndUnknownSizes)
{
    const std::string strings[] = {"", "a", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93", std::string("nul\0inside", 10),
                                   Pattern(3 << 20)};
    for (bool seekable : {true, false}) {
        for (const std::string& str : strings) {
            SCOPED_TRACE(testing::Message() << "seekable " << seekable << " size " << str.size());
            TProbeStream m;
            Kxcoreutils::SaveStringToStream(&m, str);
            Kxcoreutils::SaveStringToStream(&m, "next");
            m.pos = 0;
            m.seekable = seekable;
            std::string got = "old", next;
            Kxcoreutils::LoadStringFromStream(&m, got);
            Kxcoreutils::LoadStringFromStream(&m, next);
            EXPECT_EQ(got, str);
            EXPECT_EQ(next, "next");
        }
    }
}

TEST(StringStream, ListsRoundTripAndReplaceTheOldContent)
{
    const std::vector<std::vector<std::string>> lists = {
        {}, {""}, {"one"}, {"a", "", "b\nc", std::string(1000, 'z'), "\xE2\x9C\x93"}};
    for (const auto& list : lists) {
        SCOPED_TRACE(list.size());
        TMemoryStream m;
        Kxcoreutils::SaveStringListToStream(&m, list);
        m.SetPosition(0);
        std::vector<std::string> got = {"stale", "entries"};
        Kxcoreutils::LoadStringListFromStream(&m, got);
        EXPECT_EQ(got, list);
        EXPECT_EQ(m.GetPosition(), m.GetSize());
    }
}

TEST(StringStream, ListLayoutIsCountThenStrings)
{
    TMemoryStream m;
    Kxcoreutils::SaveStringListToStream(&m, {"ab", ""});
    const std::string bytes(static_cast<const char*>(m.Memory()), static_cast<size_t>(m.GetSize()));
    EXPECT_EQ(bytes, std::string("\2\0\0\0" "\2\0\0\0ab" "\0\0\0\0", 14));
}

TEST(StringStream, ThroughTheBufferedStreams)
{
    TProbeStream file;
    {
        TKXBufferedWriteStream w(&file, 16);
        Kxcoreutils::SaveStringListToStream(&w, {"alpha", Pattern(100), "omega"});
        Kxcoreutils::SaveStringToStream(&w, "tail");
    }
    file.pos = 0;
    TKXBufferedReadStream r(&file, 16);
    std::vector<std::string> list;
    std::string tail;
    Kxcoreutils::LoadStringListFromStream(&r, list);
    Kxcoreutils::LoadStringFromStream(&r, tail);
    EXPECT_EQ(list, (std::vector<std::string>{"alpha", Pattern(100), "omega"}));
    EXPECT_EQ(tail, "tail");
}
