// Compression streams and zlib helpers, checked against Python's zlib.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec_support.h"
#include "codecs/zstreams.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "test_support.h"

using namespace kxcodectest;

namespace {

std::string Compress(const std::string& data, TZCompressionLevel level = zcDefault)
{
    TMemoryStream dest;
    {
        TZCompressionStream z(&dest, level);
        z.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    }
    return StreamBytes(dest);
}

std::string PythonInflate(const kxtest::TempDir& dir, const std::string& packed)
{
    kxtest::WriteFileBytes(dir.file("in.z"), packed);
    EXPECT_EQ(RunTool("inflate " + dir.file("in.z") + " " + dir.file("out.bin")), 0);
    return kxtest::ReadFileBytes(dir.file("out.bin"));
}

std::string PythonDeflate(const kxtest::TempDir& dir, const std::string& data, int level = 6)
{
    kxtest::WriteFileBytes(dir.file("plain.bin"), data);
    EXPECT_EQ(RunTool("deflate " + dir.file("plain.bin") + " " + dir.file("packed.z") + " " +
                      std::to_string(level)),
              0);
    return kxtest::ReadFileBytes(dir.file("packed.z"));
}

template <class E>
std::string MessageOf(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const E& e) {
        return e.what();
    }
    return "<nothing raised>";
}

}  // namespace

TEST(ZStreamsInterop, EveryLevelInflatesInPython)
{
    kxtest::TempDir dir;
    const std::string data = Pattern(1 << 20);
    for (TZCompressionLevel level : {zcNone, zcFastest, zcDefault, zcMax}) {
        const std::string packed = Compress(data, level);
        EXPECT_EQ(PythonInflate(dir, packed), data) << "level " << level;
        if (level == zcNone)
            EXPECT_GT(packed.size(), data.size());
        else
            EXPECT_LT(packed.size(), data.size());
    }
}

TEST(ZStreamsInterop, NothingReachesTheDestinationBeforeFinish)
{
    kxtest::TempDir dir;
    TMemoryStream dest;
    const std::string data = Pattern(100);
    auto z = std::make_unique<TZCompressionStream>(&dest);
    EXPECT_EQ(z->Write(data.data(), 100), 100);
    EXPECT_EQ(dest.GetSize(), 0);
    EXPECT_EQ(z->GetPosition(), 100);
    z->Finish();
    const int64_t size = dest.GetSize();
    EXPECT_GT(size, 0);
    EXPECT_THROW(z->Write(data.data(), 1), EZCompressionError);
    z.reset();  // a finished stream writes nothing more
    EXPECT_EQ(dest.GetSize(), size);
    EXPECT_EQ(PythonInflate(dir, StreamBytes(dest)), data);
}

TEST(ZStreams, CompressionWritesAtItsOwnPositionAndReportsBlocks)
{
    // A header before the section, and an owner that looks elsewhere in between writes.
    TMemoryStream dest;
    dest.WriteBuffer("HEAD", 4);
    const std::string data = Pattern(300000, 7);
    int blocks = 0;
    TObject* sender = nullptr;
    {
        TZCompressionStream z(&dest, zcNone);
        z.OnProgress = [&](TObject* s) {
            ++blocks;
            sender = s;
        };
        z.WriteBuffer(data.data(), 1000);
        dest.SetPosition(1);
        z.WriteBuffer(data.data() + 1000, static_cast<int64_t>(data.size()) - 1000);
        EXPECT_EQ(sender, &z);
    }
    EXPECT_GE(blocks, 4);  // 300,000 stored bytes fill at least four 64 KiB blocks
    const std::string all = StreamBytes(dest);
    ASSERT_EQ(all.substr(0, 4), "HEAD");
    std::vector<uint8_t> out;
    int64_t n = 0;
    Kxzlib::ZDecompress(all.data() + 4, static_cast<int64_t>(all.size()) - 4, out, n);
    EXPECT_EQ(std::string(out.begin(), out.end()), data);
}

TEST(ZStreams, CompressionRate)
{
    TMemoryStream dest;
    TZCompressionStream z(&dest);
    EXPECT_EQ(z.GetCompressionRate(), 0.0f);
    const std::string data(1000, 'x');
    z.WriteBuffer(data.data(), 1000);
    z.Finish();
    const double expected = (1.0 - static_cast<double>(dest.GetSize()) / 1000.0) * 100.0;
    EXPECT_NEAR(z.GetCompressionRate(), expected, 1e-4);
    EXPECT_GT(z.GetCompressionRate(), 90.0f);
}

TEST(ZStreams, CompressionStreamRefusesReadAndSeeks)
{
    TMemoryStream dest;
    TZCompressionStream z(&dest);
    z.WriteBuffer("abc", 3);
    char c;
    EXPECT_EQ(MessageOf<EZCompressionError>([&] { z.Read(&c, 1); }), "Invalid ZStream operation!");
    EXPECT_EQ(MessageOf<EZCompressionError>([&] { z.Seek(0, soBeginning); }), "Invalid ZStream operation!");
    EXPECT_EQ(MessageOf<EZCompressionError>([&] { z.Seek(1, soCurrent); }), "Invalid ZStream operation!");
    EXPECT_EQ(z.Seek(0, soCurrent), 3);
}

TEST(ZStreams, ShortWriteOfTheDestinationRaises)
{
    TLimitedStream dest(1000);
    const std::string data = Pattern(200000, 3);
    auto write = [&] {
        TZCompressionStream z(&dest, zcNone);
        z.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
        z.Finish();
    };
    EXPECT_THROW(write(), EWriteError);
    // The last block alone: only Finish reports it.
    TLimitedStream small(10);
    TZCompressionStream z(&small);
    z.WriteBuffer(data.data(), 100);
    EXPECT_THROW(z.Finish(), EWriteError);
}

TEST(ZStreamsInterop, PythonDataWithTrailingBytesLeavesTheSourceAfterTheSection)
{
    kxtest::TempDir dir;
    const std::string data = Pattern(200000, 5);
    const std::string packed = PythonDeflate(dir, data);
    std::string trailer(100, '\0');
    for (int i = 0; i < 100; ++i)
        trailer[i] = static_cast<char>(i + 1);
    TMemoryStream src;
    SetBytes(src, "PREFIX" + packed + trailer);
    src.SetPosition(6);
    TZDecompressionStream z(&src);
    std::string out(data.size() + 10, '\0');
    EXPECT_EQ(z.Read(out.data(), static_cast<int64_t>(out.size())), static_cast<int64_t>(data.size()));
    out.resize(data.size());
    EXPECT_EQ(out, data);
    EXPECT_EQ(src.GetPosition(), static_cast<int64_t>(6 + packed.size()));
    uint8_t first = 0;
    src.ReadBuffer(&first, 1);
    EXPECT_EQ(first, 1);
    // Further reads return nothing and leave the caller's position alone.
    EXPECT_EQ(z.Read(out.data(), 10), 0);
    EXPECT_EQ(src.GetPosition(), static_cast<int64_t>(7 + packed.size()));
}

TEST(ZStreams, DecompressionSeeks)
{
    const std::string data = Pattern(5000, 9);
    TMemoryStream src;
    SetBytes(src, "XY" + Compress(data));
    src.SetPosition(2);
    TZDecompressionStream z(&src);
    std::string buf(1000, '\0');
    z.ReadBuffer(buf.data(), 1000);
    EXPECT_EQ(buf, data.substr(0, 1000));
    EXPECT_EQ(z.GetPosition(), 1000);
    EXPECT_EQ(MessageOf<EZDecompressionError>([&] { z.SetPosition(500); }), "Invalid ZStream operation!");
    EXPECT_EQ(MessageOf<EZDecompressionError>([&] { z.SetPosition(1000); }), "Invalid ZStream operation!");
    EXPECT_EQ(MessageOf<EZDecompressionError>([&] { z.Seek(-1, soCurrent); }), "Invalid ZStream operation!");
    EXPECT_EQ(MessageOf<EZDecompressionError>([&] { z.Write("a", 1); }), "Invalid ZStream operation!");
    EXPECT_EQ(MessageOf<EZDecompressionError>([&] { z.GetSize(); }), "Invalid ZStream operation!");
    z.SetPosition(2000);
    EXPECT_EQ(z.GetPosition(), 2000);
    z.ReadBuffer(buf.data(), 10);
    EXPECT_EQ(buf.substr(0, 10), data.substr(2000, 10));
    EXPECT_EQ(z.Seek(100, soCurrent), 2110);
    EXPECT_EQ(z.Seek(0, soEnd), 5000);
    // Past the end the forward skip runs out of data.
    EXPECT_THROW(z.Seek(1, soCurrent), EReadError);
    // Back to the start of the section (not of the source, which holds a prefix).
    EXPECT_EQ(z.Seek(0, soBeginning), 0);
    z.ReadBuffer(buf.data(), 1000);
    EXPECT_EQ(buf, data.substr(0, 1000));
}

TEST(ZStreams, FlippedByteIsADataError)
{
    const std::string data = Pattern(20000, 11);
    std::string packed = Compress(data);
    packed[packed.size() / 2] = static_cast<char>(packed[packed.size() / 2] ^ 0x5A);
    TMemoryStream src;
    SetBytes(src, packed);
    TZDecompressionStream z(&src);
    // Room beyond the data, so inflate reaches the check value at the end however the
    // damage changed the output's length.
    std::string out(data.size() * 4, '\0');
    EXPECT_EQ(MessageOf<EZDecompressionError>([&] { z.Read(out.data(), static_cast<int64_t>(out.size())); }),
              "data error");
}

TEST(ZStreamsInterop, BufferFunctionsRoundTripWhateverTheEstimate)
{
    kxtest::TempDir dir;
    const std::string data = Pattern(70000, 13);
    std::vector<uint8_t> packed;
    int64_t packedBytes = 0;
    Kxzlib::ZCompress(data.data(), static_cast<int64_t>(data.size()), packed, packedBytes, zcMax);
    ASSERT_EQ(packedBytes, static_cast<int64_t>(packed.size()));
    EXPECT_EQ(PythonInflate(dir, std::string(packed.begin(), packed.end())), data);
    for (int64_t estimate : {int64_t(0), int64_t(1), int64_t(255), static_cast<int64_t>(data.size()),
                             static_cast<int64_t>(data.size()) * 3}) {
        std::vector<uint8_t> out;
        int64_t n = -1;
        Kxzlib::ZDecompress(packed.data(), packedBytes, out, n, estimate);
        EXPECT_EQ(n, static_cast<int64_t>(data.size())) << estimate;
        EXPECT_EQ(std::string(out.begin(), out.end()), data) << estimate;
    }
    // Python's output, and the empty input.
    const std::string py = PythonDeflate(dir, data, 9);
    EXPECT_EQ(Kxzlib::ZDecompressStr(py), data);
    EXPECT_EQ(Kxzlib::ZDecompressStr(Kxzlib::ZCompressStr("")), "");
    EXPECT_EQ(Kxzlib::ZDecompressStr(Kxzlib::ZCompressStr("hello", zcFastest)), "hello");
}

TEST(ZStreams, DecompressBoundedOutput)
{
    const std::string data(1 << 20, 'z');
    const std::string packed = Kxzlib::ZCompressStr(data);
    std::vector<uint8_t> out;
    int64_t n = 0;
    // Exactly the size passes, one byte less is refused before it is held.
    Kxzlib::ZDecompress(packed.data(), static_cast<int64_t>(packed.size()), out, n, 0, 1 << 20);
    EXPECT_EQ(n, 1 << 20);
    EXPECT_EQ(MessageOf<EZDecompressionError>([&] {
                  Kxzlib::ZDecompress(packed.data(), static_cast<int64_t>(packed.size()), out, n, 0,
                                      (1 << 20) - 1);
              }),
              "buffer error");
    EXPECT_TRUE(out.empty());
}

TEST(ZStreamsInterop, StreamFunctions)
{
    kxtest::TempDir dir;
    const std::string data = Pattern(150000, 17);
    TMemoryStream in, packed, back;
    SetBytes(in, data);
    EXPECT_EQ(Kxzlib::ZCompressStream(&in, &packed, zcDefault), Z_STREAM_END);
    EXPECT_EQ(PythonInflate(dir, StreamBytes(packed)), data);
    // Trailing bytes stay unread.
    packed.WriteBuffer("TAIL", 4);
    packed.SetPosition(0);
    EXPECT_EQ(Kxzlib::ZDecompressStream(&packed, &back), Z_STREAM_END);
    EXPECT_EQ(StreamBytes(back), data);
    char tail[4];
    packed.ReadBuffer(tail, 4);
    EXPECT_EQ(std::string(tail, 4), "TAIL");
}
